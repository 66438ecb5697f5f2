// Page text as plain UTF-8 text, HTML or RTF body text.
//
// Each run carries one standard font and one underline state; the font picks
// the markup (HTML elements, RTF control words) and the underline state adds
// its own inside it. RTF is written in ASCII: other characters as \u control
// words with their UTF-16 value, as a signed 16-bit number.

#include "pdf/TextExport.hpp"

#include "pdf/UTF8.hpp"

#include <cstdint>
#include <iostream>

namespace {

struct FontMarkup {
    const char* font;
    const char* htmlOpen;
    const char* htmlClose;
    const char* rtf;
};

const FontMarkup kFontMarkup[] = {
    {"Helvetica", "", "", ""},
    {"Helvetica-Bold", "<b>", "</b>", "\\b"},
    {"Helvetica-Oblique", "<i>", "</i>", "\\i"},
    {"Helvetica-BoldOblique", "<b><i>", "</i></b>", "\\b\\i"},
    {"Courier", "<tt>", "</tt>", ""},
    {"Courier-Bold", "<tt><b>", "</b></tt>", "\\b"},
    {"Courier-Oblique", "<tt><i>", "</i></tt>", "\\i"},
    {"Courier-BoldOblique", "<tt><b><i>", "</i></b></tt>", "\\b\\i"},
};

const FontMarkup* markupOf(const std::string& font, const char* format)
{
    for (const FontMarkup& markup : kFontMarkup)
        if (font == markup.font)
            return &markup;
    std::cerr << "Unmatched font during " << format << " writing: " << font << std::endl;
    return nullptr;
}

// The glyphs to write and the separator that ends a line.
struct Body {
    size_t count;
    const char* separator;
};

Body bodyOf(const TextRun& run)
{
    if (run.continues && run.lineEnd && run.glyphs.back() == kSoftHyphen)
        return {run.glyphs.size() - 1, ""};
    return {run.glyphs.size(), " "};
}

void writeText(std::ostream& out, const TextRun& run, const Body& body)
{
    std::string text;
    for (size_t i = 0; i < body.count; ++i)
        appendGlyph(run.glyphs[i], text);
    out << (run.separate ? " " : "") << text;
    if (run.lineEnd)
        out << (run.continues ? body.separator : "\n");
}

void writeHtml(std::ostream& out, const TextRun& run, const Body& body)
{
    const FontMarkup* markup = markupOf(run.font, "HTML");
    std::string open = markup ? markup->htmlOpen : "";
    std::string close = markup ? markup->htmlClose : "";
    if (run.underline) {
        open += "<u>";
        close = "</u>" + close;
    }
    std::string text;
    for (size_t i = 0; i < body.count; ++i) {
        switch (run.glyphs[i]) {
        case '&': text += "&amp;"; break;
        case '<': text += "&lt;"; break;
        case '>': text += "&gt;"; break;
        case '"': text += "&quot;"; break;
        default: appendGlyph(run.glyphs[i], text);
        }
    }
    out << open << (run.separate ? " " : "") << text << close;
    if (run.lineEnd)
        out << (run.continues ? body.separator : "<br>");
}

void writeUnicodeWord(std::ostream& out, unsigned unit, bool& announced)
{
    if (!announced)
        out << "\\uc0";  // no fallback characters follow the \u words
    announced = true;
    out << "\\u" << int16_t(uint16_t(unit)) << ' ';
}

void writeRtf(std::ostream& out, const TextRun& run, const Body& body)
{
    const FontMarkup* markup = markupOf(run.font, "RTF");
    std::string words = markup ? markup->rtf : "";
    if (run.underline)
        words += "\\ul";
    if (!words.empty())
        out << '{' << words << ' ';
    if (run.separate)
        out << ' ';
    bool announced = false;
    for (size_t i = 0; i < body.count; ++i) {
        const unsigned cp = run.glyphs[i];
        if (cp == '{' || cp == '}' || cp == '\\') {
            out << '\\' << char(cp);
        } else if (cp < 0x80) {
            out << char(cp);
        } else if (cp <= 0xFFFF) {
            writeUnicodeWord(out, cp, announced);
        } else if (cp <= kLastCodePoint) {
            // \u takes UTF-16 units: a surrogate pair beyond the BMP.
            writeUnicodeWord(out, 0xD800 + ((cp - 0x10000) >> 10), announced);
            writeUnicodeWord(out, 0xDC00 + ((cp - 0x10000) & 0x3FF), announced);
        } else {
            std::cerr << "RTF: can not encode unicode point: " << std::hex << cp << std::dec << std::endl;
        }
    }
    if (!words.empty())
        out << '}';
    if (run.lineEnd)
        out << (run.continues ? body.separator : "\\\n");
}

}  // namespace

void appendGlyph(unsigned cp, std::string& out)
{
    if (!EncodeUtf8(cp, out))
        std::cerr << "invalid glyph_code: " << cp << std::endl;
}

void writeTextRun(std::ostream& out, const std::string& format, const TextRun& run)
{
    if (run.glyphs.empty())
        return;
    const Body body = bodyOf(run);
    if (format == "txt")
        writeText(out, run, body);
    else if (format == "html")
        writeHtml(out, run, body);
    else if (format == "rtf")
        writeRtf(out, run, body);
    else
        std::cerr << "unknown txt fmt: " << format << std::endl;
}

void writePageBreak(std::ostream& out, const std::string& format, int page)
{
    if (page > 1 && format == "rtf")
        out << "\\page ";
}
