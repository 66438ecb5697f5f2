// Standard fonts with per-document single-byte encodings and ToUnicode maps.
//
// Each font keeps its own assignment of code points to byte codes for the
// whole document: a WinAnsiEncoding character keeps its standard code while
// that code is free, any other character gets a free code. A font whose codes
// are all standard is written as a plain WinAnsiEncoding font; any other gets
// /Differences, a /ToUnicode map and /Widths. When all codes of a font are
// taken, a further font of the same base font carries the new characters, so
// no text is dropped.

#include "pdf/PDF.hpp"

#include "pdf/PDFEncoders.hpp"
#include "pdf/UTF8.hpp"
#include "pdf/UnicodeMap.hpp"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <ostream>

namespace {

// Code 0 is never handed out; 255 codes remain per font.
constexpr int kCodes = 256;

// The width is a minimum: setw pads short values with zeros but cuts nothing off, so 0x1F600 asked
// for with 4 digits comes out as five.
std::string hex(uint32_t value, int digits, bool upper = false)
{
    std::ostringstream text;
    text << std::setfill('0') << std::setw(digits) << (upper ? std::uppercase : std::nouppercase) << std::hex
         << value;
    return text.str();
}

// 0 stands for "no standard code", also for code points past the end of the map. It can't be
// mistaken for a real code, because codeFor never assigns 0.
uint8_t standardCode(uint32_t c)
{
    return c < unicode_map_size ? unicode_map[c].winansi_code : 0;
}

// A code point as UTF-16BE hexadecimal: four digits, or a surrogate pair.
std::string utf16(uint32_t c)
{
    if (c < 0x10000)
        return hex(c, 4);
    // U+1F600, for example, leaves 0xF600, whose upper ten bits are 0x3D and lower ten 0x200,
    // giving "d83dde00".
    c -= 0x10000;
    return hex(0xD800 + (c >> 10), 4) + hex(0xDC00 + (c & 0x3FF), 4);
}

std::string utf8(uint32_t c)
{
    std::string s;
    EncodeUtf8(c, s);
    return s;
}

}  // namespace

// The counter is shared through the pointer, so a font created later by fontFor takes the next
// free resource number. Both the counter and the table must outlive the font.
PDFFont::PDFFont(PDFXref& table, const std::string& base, int& fontCount)
    : PDFObject(table), registry(&table), encoding(nullptr), toUnicode(nullptr), name(base),
      index(unsigned(++fontCount)), used{}, overflow(nullptr), counter(&fontCount)
{
}

// A font owns its two helper objects and the next font of its chain, so deleting the first font
// frees the whole chain.
PDFFont::~PDFFont()
{
    delete toUnicode;
    delete encoding;
    delete overflow;
}

std::string PDFFont::resourceName() const
{
    return "/F" + std::to_string(index);
}

std::string PDFFont::resourceType() const
{
    return "/Font";
}

// Returns the code already assigned to c or assigns one for good; 0 means this font has no code
// left for it, and fontFor then moves on to the next font.
uint8_t PDFFont::codeFor(uint32_t c)
{
    if (const auto known = codes.find(c); known != codes.end())
        return known->second;
    uint8_t code = 0;
    // A standard code may already have gone to another character through the search below; c then
    // has to take a searched code itself.
    if (const uint8_t d = standardCode(c); d != 0) {
        if (!used[d])
            code = d;
        else
            std::cerr << "default mapping already remapped, in use" << std::endl;
    }
    // The search leaves the printable ASCII codes for last, since text in most
    // documents uses them with their standard meaning.
    for (int k = 1; code == 0 && k <= 31; ++k)
        if (!used[k])
            code = uint8_t(k);
    for (int k = 254; code == 0 && k >= 126; --k)
        if (!used[k])
            code = uint8_t(k);
    // Codes 32 and 255 lie outside all three search ranges, so they are only ever given out as a
    // character's standard code.
    for (int k = 33; code == 0 && k <= 125; ++k)
        if (!used[k])
            code = uint8_t(k);
    if (code == 0)
        return 0;
    // Both records must change together: writeImpl finds the code range through used and the
    // widths through codes.
    used[code] = 1;
    codes[c] = code;
    return code;
}

// Looks through the whole chain before assigning anything. Without that pass, a character held by
// a later font would repeat the search, and possibly its message, in each full font before it.
PDFFont& PDFFont::fontFor(uint32_t c, uint8_t& code)
{
    for (PDFFont* font = this; font; font = font->overflow)
        if (const auto known = font->codes.find(c); known != font->codes.end()) {
            code = known->second;
            return *font;
        }
    PDFFont* font = this;
    // The loop ends at the latest with a newly created font, where every code is still free.
    while ((code = font->codeFor(c)) == 0) {
        if (!font->overflow) {
            std::cerr << "PDFCodec: all codes of font " << font->resourceName() << " (" << name
                      << ") are taken; continuing in a new font resource" << std::endl;
            font->overflow = new PDFFont(*registry, name, *counter);
        }
        font = font->overflow;
    }
    return *font;
}

// Without advances each run of text becomes a string with Tj; with them the strings and
// adjustments form TJ arrays. Entries of advances are matched to code points, not bytes, and line
// feeds count too.
void PDFContentStream::showText(PDFFont& first, const std::string& utf8Text, double size,
                                const std::vector<int>* advances, double scale)
{
    if (scale != horizontalScale) {
        text << quantize(scale, 1) << " Tz\n";
        horizontalScale = scale;
    }
    PDFFont* font = nullptr;
    bool stringOpen = false, arrayOpen = false, leadingWritten = false;
    auto select = [&](PDFFont& chosen) {
        font = &chosen;
        addResource(chosen);
        const std::string resource = chosen.resourceName();
        // The last font and size are kept between calls, so Tf is written only on a change, while
        // the resource is registered for this stream either way.
        if (fontName != resource || fontSize != size) {
            text << resource << ' ' << quantize(size, 1) << " Tf\n";
            fontName = resource;
            fontSize = size;
        }
    };
    // The string must close before the array around it. With nothing open this writes nothing, so
    // callers need not check first.
    auto closeShow = [&](const char* separator) {
        if (stringOpen) {
            text << ')';
            stringOpen = false;
            if (!advances)
                text << "Tj" << separator;
        }
        if (arrayOpen) {
            text << "]TJ" << separator;
            arrayOpen = false;
        }
    };

    select(first);
    const std::vector<unsigned> points = DecodeUtf8(utf8Text);
    for (size_t i = 0; i < points.size(); ++i) {
        const uint32_t c = points[i];
        if (c == '\n') {
            closeShow(" ");
            // The leading is set once per call, just before the first T* that depends on it: size
            // 12 gives "18 TL".
            if (!leadingWritten) {
                std::ostringstream leading;
                leading.imbue(std::locale::classic());
                leading << (std::isfinite(size) ? 1.5 * size : 0);
                text << leading.str() << " TL ";
                leadingWritten = true;
            }
            text << "T*\n";
        } else {
            uint8_t code = 0;
            PDFFont& carrier = first.fontFor(c, code);
            // Tf can't stand inside a string or array, so the open one is finished before the font
            // changes. The next character held by the first font switches back the same way.
            if (&carrier != font) {
                closeShow("\n");
                select(carrier);
            }
            if (advances && !arrayOpen) {
                text << '[';
                arrayOpen = true;
            }
            if (!stringOpen) {
                text << '(';
                stringOpen = true;
            }
            // Low codes do occur, since codeFor hands out 1 to 31 first. A raw carriage return in
            // a PDF literal string would be read as a line feed, and a bare parenthesis or
            // backslash could break the string.
            switch (code) {
            case 8: text << "\\b"; break;
            case 9: text << "\\t"; break;
            case 10: text << "\\n"; break;
            case 12: text << "\\f"; break;
            case 13: text << "\\r"; break;
            case '(': case ')': case '\\': text << '\\' << char(code); break;
            default: text << char(code);
            }
        }
        // The adjustment follows its character and stands outside the string: "AB" with advances
        // -50 and 0 becomes [(A)-50(B)]TJ. Zero or missing entries leave the string open.
        if (advances && i < advances->size() && (*advances)[i] != 0) {
            if (stringOpen) {
                text << ')';
                stringOpen = false;
            }
            if (!arrayOpen) {
                text << '[';
                arrayOpen = true;
            }
            text << (*advances)[i];
        }
    }
    closeShow("\n");
}

void PDFFont::writeImpl(std::ostream& out)
{
    // Runs at writing time, when the assignments are read as they stand; the first non-standard
    // one creates both helper objects.
    for (const auto& [c, code] : codes) {
        if (standardCode(c) == code)
            continue;
        if (!encoding) {
            encoding = new PDFFontEncoding(*registry);
            toUnicode = new PDFToUnicode(*registry, *encoding);
        }
        encoding->differences[code] = c;
    }
    out << "<</Type/Font/Subtype/Type1/BaseFont/" << pdfName(name) << "/Encoding";
    if (!encoding) {
        out << "/WinAnsiEncoding>>";
        return;
    }
    out << ' ' << encoding->indirectRef() << "/ToUnicode " << toUnicode->indirectRef();
    const WidthTable table = widthTable(name);
    if (!table.widths)
        std::cerr << "unknown font widths: " << name << std::endl;
    std::array<uint16_t, kCodes> widths;
    widths.fill(600);
    for (const auto& [c, code] : codes)
        widths[code] = glyphWidth(table, c);
    // At least one code is in use here, because a font without any has returned above, so first
    // never exceeds last.
    int first = kCodes, last = 0;
    for (int code = 1; code < kCodes; ++code)
        if (used[code]) {
            first = std::min(first, code);
            last = code;
        }
    out << "/FirstChar " << first << "/LastChar " << last << "/Widths[";
    // PDF expects one width for every code in the range, so gaps are filled: codes 1 and 65 alone
    // still give 65 entries.
    for (int code = first; code <= last; ++code)
        out << (code == first ? "" : " ") << (used[code] ? widths[code] : 600);
    out << "]>>";
    pending.push_back(encoding);
    pending.push_back(toUnicode);
}

void PDFFontEncoding::writeImpl(std::ostream& out)
{
    out << "<</Type/Encoding/BaseEncoding/WinAnsiEncoding/Differences[";
    // Starting at -2 makes the first code always print its number. After that only a gap does:
    // codes 1, 2 and 200 give one number for the first two names and another for the third.
    int previous = -2;
    bool firstEntry = true;
    for (const auto& [code, c] : differences) {
        if (code != previous + 1)
            out << (firstEntry ? "" : " ") << int(code);
        previous = code;
        firstEntry = false;
        const char* glyph = c < unicode_map_size ? unicode_map[c].glyph_name : nullptr;
        if (glyph) {
            out << '/' << glyph;
        } else {
            std::cerr << "Adobe glyph name missing for: 0x" << hex(c, 1) << ": " << utf8(c) << std::endl;
            out << "/u" << hex(c, 4, true);
        }
    }
    out << "]>>";
}

void PDFToUnicode::writeStreamTagsImpl(std::ostream& out)
{
    if (!filter.empty())
        out << "/Filter" << filter;
}

void PDFToUnicode::writeStreamImpl(std::ostream& out)
{
    std::ostringstream cmap;
    cmap.imbue(std::locale::classic());
    cmap << "<<\n/CIDInit\n/ProcSet findresource begin 12 dict begin begincmap\n/CIDSystemInfo\n<<\n"
            "/Registry (VK)\n/Ordering(UCS)\n/Supplement 0\n>> def\n/CMapName /VK def\n"
            "1 begincodespacerange\n<00> <ff>\nendcodespacerange\n"
         << encoding->differences.size() << " beginbfrange\n";
    // Each range covers a single code, so code 1 for U+03B1 becomes "<01> <01> <03b1>". Characters
    // at their standard codes are not in differences and get no line.
    for (const auto& [code, c] : encoding->differences)
        cmap << '<' << hex(code, 2) << "> <" << hex(code, 2) << "> <" << utf16(c) << ">\n";
    cmap << "endbfrange\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n>>\n";
    const std::string body = cmap.str();
    // This test must agree with the one in writeStreamTagsImpl, or the dictionary would announce a
    // different coding from the data. A failed compression marks the stream bad before it is
    // checked.
    if (filter.empty())
        out << body;
    else if (!EncodeFlate(out, reinterpret_cast<const uint8_t*>(body.data()), body.size()))
        out.setstate(std::ios_base::badbit);
    checkStream(out, *xref);
}
