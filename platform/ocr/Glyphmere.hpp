// The OCR program Glyphmere: recognises the text of one page image with
// tesseract and writes it as compact hOCR or plain text.
//
//   Glyphmere -l CODE -f hocr|text -o OUTPUT INPUT [--dotmatrix|--fax] [--speller]
//
// The result replaces OUTPUT whole; when OUTPUT is INPUT (the image handed
// in and the text handed back in one file, which the application holds
// locked: HandOverFiles.hpp) it is written over the file in place, so the
// file stays the one the application holds. Nothing is written when
// recognition fails. Its own messages go to standard error as "Glyphmere:
// ..." lines; tesseract, its child, writes its lines there as they are (its
// notes on a page it recognised, or what went wrong). SIGTERM (which the
// program gets when the application that started it dies) ends tesseract
// with it.

#ifndef ONDREL_PLATFORM_OCR_GLYPHMERE_HPP
#define ONDREL_PLATFORM_OCR_GLYPHMERE_HPP

#include <string>
#include <vector>

namespace platform {

// What begins each line of the program's own messages.
constexpr const char* kGlyphmereMessage = "Glyphmere: ";

// Exit statuses: 0 the result is written, 1 recognition or writing failed,
// 2 the command line is wrong or names an unknown language, 69 (sysexits'
// EX_UNAVAILABLE) recognition is unavailable: tesseract or the language's
// data is not installed, or the result's folder is full or read-only, so no
// other page will fare better.
int runGlyphmere(const std::vector<std::string>& arguments);

}  // namespace platform

#endif
