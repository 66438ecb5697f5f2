// The OCR program's results, made from tesseract's TSV output.
//
// Compact hOCR: the page as one element with its box, then one paragraph
// element per text line and one span per word, each with a double-quoted
// "bbox left top right bottom" title in pixels of the page image; the words
// of a line are separated by one space; text is UTF-8 with &, <, > and "
// written as entities; no declaration and no head:
//
//   <div class="ocr_page" title="bbox 0 0 2480 3508">
//   <p title="bbox 201 263 1014 311"><span title="bbox 201 264 285 301">The</span> ...</p>
//   </div>
//
// Plain text: the words of a line separated by one space, a line feed after
// each line, an empty line between paragraphs and a form feed after the
// page, as tesseract's own text output has it. Neither result is ever empty.

#ifndef ONDREL_PLATFORM_OCR_COMPACT_HOCR_HPP
#define ONDREL_PLATFORM_OCR_COMPACT_HOCR_HPP

#include <string>

namespace platform {

// Rows of the TSV that are not levels 1 (page), 4 (line) or 5 (word) with
// numbers in their place are passed by.
std::string compactHocr(const std::string& tsv);
std::string plainText(const std::string& tsv);

}  // namespace platform

#endif
