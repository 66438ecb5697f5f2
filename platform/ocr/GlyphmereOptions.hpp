// The OCR program's command line and its languages.
//
//   Glyphmere -l CODE -f hocr|text -o OUTPUT INPUT [--dotmatrix|--fax] [--speller]
//
// exactly in this order. CODE is one of the application's 25 language codes,
// "digits" or "digits+"; each maps to a tesseract language (the digit codes
// to English with a character whitelist) whose data comes in a Debian
// package of its own.

#ifndef ONDREL_PLATFORM_OCR_GLYPHMERE_OPTIONS_HPP
#define ONDREL_PLATFORM_OCR_GLYPHMERE_OPTIONS_HPP

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct OcrLanguage {
    const char* code;       // the application's code ("de")
    const char* tesseract;  // tesseract's language ("deu")
    const char* whitelist;  // the only characters to recognise; null for all
};

// The language of a code; null for an unknown one.
const OcrLanguage* findOcrLanguage(std::string_view code);
// The Debian package holding the language's data: "tesseract-ocr-deu".
std::string languagePackage(const OcrLanguage& language);

enum class OcrFormat { Hocr, Text };
// A clean-up of the page before recognition.
enum class PreFilter {
    None,
    DotMatrix,  // closes the gaps between the dots of a dot-matrix print
    Fax,        // a 3 x 3 majority vote: specks and jagged edges of a fax go
};

struct GlyphmereOptions {
    const OcrLanguage* language = nullptr;
    OcrFormat format = OcrFormat::Hocr;
    std::string output;
    std::string input;
    PreFilter filter = PreFilter::None;
    bool speller = false;  // tesseract's dictionaries off
};

// The options of the arguments after the program's name; nothing, with the
// reason in `error`, for any other command line or an unknown language code.
std::optional<GlyphmereOptions> parseGlyphmereOptions(const std::vector<std::string>& arguments, std::string& error);

}  // namespace platform

#endif
