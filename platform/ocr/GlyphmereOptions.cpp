// The OCR program's command line and its languages.

#include "platform/ocr/GlyphmereOptions.hpp"

namespace platform {

namespace {

// Turns the argument list into a GlyphmereOptions strictly by position, so a flag out of order is
// refused, not skipped. The language code is looked up in a constant table, and the options keep a
// pointer into it, valid for the whole run. That lookup comes last, so a malformed command line
// gets the usage text even when its code is unknown too.
constexpr const char* kDigits = "0123456789";
// Numbers as they are written in tables and forms: signs, separators,
// fractions, dates, times and brackets.
constexpr const char* kDigitsPlus = "0123456789+-.,/:%()";

// Codes must stay unique, as the first match wins; tesseract names may repeat: both digit codes
// share "eng" and differ only in whitelist.
constexpr OcrLanguage kLanguages[] = {
    {"en", "eng", nullptr},     {"fr", "fra", nullptr}, {"de", "deu", nullptr}, {"it", "ita", nullptr},
    {"pt", "por", nullptr},     {"es", "spa", nullptr}, {"sv", "swe", nullptr}, {"da", "dan", nullptr},
    {"no", "nor", nullptr},     {"pl", "pol", nullptr}, {"ru", "rus", nullptr}, {"tr", "tur", nullptr},
    {"bg", "bul", nullptr},     {"cs", "ces", nullptr}, {"et", "est", nullptr}, {"hu", "hun", nullptr},
    {"hr", "hrv", nullptr},     {"lv", "lav", nullptr}, {"lt", "lit", nullptr}, {"ro", "ron", nullptr},
    {"sl", "slv", nullptr},     {"uk", "ukr", nullptr}, {"sr", "srp", nullptr}, {"fi", "fin", nullptr},
    {"nl", "nld", nullptr},     {"digits", "eng", kDigits}, {"digits+", "eng", kDigitsPlus},
};

constexpr const char* kUsage =
    "usage: Glyphmere -l CODE -f hocr|text -o OUTPUT INPUT [--dotmatrix|--fax] [--speller]";

}  // namespace

const OcrLanguage* findOcrLanguage(std::string_view code)
{
    for (const OcrLanguage& language : kLanguages)
        if (code == language.code)
            return &language;
    return nullptr;
}

std::string languagePackage(const OcrLanguage& language)
{
    return std::string("tesseract-ocr-") + language.tesseract;
}

std::optional<GlyphmereOptions> parseGlyphmereOptions(const std::vector<std::string>& arguments, std::string& error)
{
    // The reason for each early return until the language lookup replaces it.
    error = kUsage;
    // Seven arguments are the fixed part, nine add a filter and --speller; testing the size first
    // keeps the indexes below in range.
    if (arguments.size() < 7 || arguments.size() > 9 || arguments[0] != "-l" || arguments[2] != "-f" ||
        arguments[4] != "-o")
        return std::nullopt;
    GlyphmereOptions options;
    if (arguments[3] == "text")
        options.format = OcrFormat::Text;
    else if (arguments[3] != "hocr")
        return std::nullopt;
    options.output = arguments[5];
    options.input = arguments[6];
    if (options.output.empty() || options.input.empty())
        return std::nullopt;
    auto next = arguments.begin() + 7;
    // Takes one filter at most: after "--dotmatrix --fax", next still stands at "--fax", which the
    // end check refuses.
    if (next != arguments.end() && (*next == "--dotmatrix" || *next == "--fax"))
        options.filter = *next++ == "--fax" ? PreFilter::Fax : PreFilter::DotMatrix;
    if (next != arguments.end() && *next == "--speller") {
        options.speller = true;
        ++next;
    }
    if (next != arguments.end())
        return std::nullopt;
    options.language = findOcrLanguage(arguments[1]);
    if (!options.language) {
        error = "unknown language code \"" + arguments[1] + "\"";
        return std::nullopt;
    }
    error.clear();
    return options;
}

}  // namespace platform
