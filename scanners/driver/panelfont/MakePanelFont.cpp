// make-panel-font: writes the operator panel's 8 × 14 font as C++ tables,
// taken from a PC Screen Font (version 1, with its Unicode table) such as
// console-setup's Lat15-VGA14.psf.gz.
//
//   make-panel-font FONT.psf.gz OUT.cpp
//
// The panel font has 128 glyphs for the codes 0 to 127 and eleven more for
// the non-ASCII letters the panels show. Panels draw glyphs of at most 7
// pixels side by side in 8-pixel columns, so the eighth pixel column is
// cleared; the first and last rows must be blank already, since a 13-row
// panel block shares its last row with the next block. Code 0 is a box that
// stands for characters without a glyph; the codes outside 33 to 126, and
// 39, are blank. A font that lacks a glyph or breaks the row rule is refused.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 14;
constexpr unsigned kPsf1Magic0 = 0x36;
constexpr unsigned kPsf1Magic1 = 0x04;
constexpr unsigned kPsf1Has512 = 0x01;
constexpr unsigned kPsf1HasTable = 0x02;
constexpr std::uint16_t kSequenceStart = 0xFFFE;
constexpr std::uint16_t kEntryEnd = 0xFFFF;
constexpr std::uint8_t kSevenColumns = 0xFE;

// The letters beyond ASCII, in ascending order: Ä Ö Ü ß ä è é ñ ö ü €.
constexpr std::uint32_t kExtraCodePoints[] = {0xC4, 0xD6, 0xDC, 0xDF, 0xE4, 0xE8, 0xE9, 0xF1, 0xF6, 0xFC, 0x20AC};

using Glyph = std::vector<std::uint8_t>;

bool readAll(const char* path, std::vector<std::uint8_t>& data)
{
    gzFile file = gzopen(path, "rb");
    if (!file)
        return false;
    std::uint8_t chunk[4096];
    int got = 0;
    while ((got = gzread(file, chunk, sizeof chunk)) > 0)
        data.insert(data.end(), chunk, chunk + got);
    const bool ok = got == 0;
    gzclose(file);
    return ok;
}

struct Font {
    std::map<std::uint32_t, Glyph> byCodePoint;
};

bool parse(const std::vector<std::uint8_t>& data, Font& font, std::string& why)
{
    if (data.size() < 4 || data[0] != kPsf1Magic0 || data[1] != kPsf1Magic1) {
        why = "not a PC Screen Font of version 1";
        return false;
    }
    const unsigned mode = data[2];
    const std::size_t height = data[3];
    const std::size_t glyphs = (mode & kPsf1Has512) ? 512 : 256;
    if (height != kRows || !(mode & kPsf1HasTable)) {
        why = "the font must be 14 rows high and carry a Unicode table";
        return false;
    }
    const std::size_t tableAt = 4 + glyphs * height;
    if (data.size() < tableAt) {
        why = "the glyphs end early";
        return false;
    }
    std::size_t at = tableAt;
    for (std::size_t glyph = 0; glyph < glyphs; ++glyph) {
        const Glyph shape(data.begin() + static_cast<std::ptrdiff_t>(4 + glyph * height),
                          data.begin() + static_cast<std::ptrdiff_t>(4 + (glyph + 1) * height));
        bool inSequence = false;
        for (;;) {
            if (at + 2 > data.size()) {
                why = "the Unicode table ends early";
                return false;
            }
            const std::uint16_t unit = static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
            at += 2;
            if (unit == kEntryEnd)
                break;
            if (unit == kSequenceStart)
                inSequence = true;  // combining sequences are not single characters
            else if (!inSequence)
                font.byCodePoint.emplace(unit, shape);
        }
    }
    return true;
}

bool panelGlyph(const Font& font, std::uint32_t codePoint, Glyph& glyph, std::string& why)
{
    const auto found = font.byCodePoint.find(codePoint);
    if (found == font.byCodePoint.end()) {
        why = "no glyph for U+" + std::to_string(codePoint);
        return false;
    }
    glyph = found->second;
    if (glyph.front() != 0 || glyph.back() != 0) {
        why = "the glyph of U+" + std::to_string(codePoint) + " uses its first or last row";
        return false;
    }
    for (std::uint8_t& row : glyph)
        row &= kSevenColumns;
    return true;
}

Glyph box()
{
    Glyph glyph(kRows, 0x82);
    glyph[0] = glyph[kRows - 1] = 0;
    glyph[1] = glyph[kRows - 2] = kSevenColumns;
    return glyph;
}

void writeRows(std::FILE* out, const Glyph& glyph)
{
    std::fprintf(out, "{");
    for (int row = 0; row < kRows; ++row)
        std::fprintf(out, "%s0x%02X", row ? ", " : "", glyph[static_cast<std::size_t>(row)]);
    std::fprintf(out, "}");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make-panel-font FONT.psf.gz OUT.cpp\n");
        return 2;
    }
    std::vector<std::uint8_t> data;
    if (!readAll(argv[1], data)) {
        std::fprintf(stderr, "make-panel-font: cannot read %s\n", argv[1]);
        return 1;
    }
    Font font;
    std::string why;
    if (!parse(data, font, why)) {
        std::fprintf(stderr, "make-panel-font: %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    std::vector<Glyph> ascii(128, Glyph(kRows, 0));
    ascii[0] = box();
    for (std::uint32_t code = 33; code <= 126; ++code) {
        if (code != '\'' && !panelGlyph(font, code, ascii[code], why)) {
            std::fprintf(stderr, "make-panel-font: %s: %s\n", argv[1], why.c_str());
            return 1;
        }
    }
    std::vector<Glyph> extra;
    for (const std::uint32_t codePoint : kExtraCodePoints) {
        Glyph glyph;
        if (!panelGlyph(font, codePoint, glyph, why)) {
            std::fprintf(stderr, "make-panel-font: %s: %s\n", argv[1], why.c_str());
            return 1;
        }
        extra.push_back(glyph);
    }

    const std::string temporary = std::string(argv[2]) + ".part";
    std::FILE* out = std::fopen(temporary.c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "make-panel-font: cannot write %s\n", temporary.c_str());
        return 1;
    }
    std::fprintf(out, "// Made by make-panel-font from %s; not edited by hand.\n\n", argv[1]);
    std::fprintf(out, "#include \"scanners/driver/OperatorPanel.hpp\"\n\n");
    std::fprintf(out, "const std::uint8_t panel_font[kPanelFontCodes][kPanelGlyphRows] = {\n");
    for (const Glyph& glyph : ascii) {
        std::fprintf(out, "    ");
        writeRows(out, glyph);
        std::fprintf(out, ",\n");
    }
    std::fprintf(out, "};\n\nconst panel_glyph panel_extra_glyphs[kPanelExtraGlyphs] = {\n");
    for (std::size_t i = 0; i < extra.size(); ++i) {
        std::fprintf(out, "    {0x%04X, ", static_cast<unsigned>(kExtraCodePoints[i]));
        writeRows(out, extra[i]);
        std::fprintf(out, "},\n");
    }
    std::fprintf(out, "};\n");
    const bool written = std::fflush(out) == 0 && !std::ferror(out);
    if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "make-panel-font: cannot write %s\n", argv[2]);
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
