// Text for the operator panel: UTF-8 to UTF-16 code units, and text drawn
// into bitmap blocks with the panel font.
//
// Both walk the text with one decoder. Malformed UTF-8 is reported and
// decoded anyway, as the panels show something rather than nothing; a
// sequence the terminator cuts short ends the text, so nothing past the
// terminator is ever read.

#include "scanners/driver/OperatorPanel.hpp"

#include <cstdio>

namespace {

// One decoded character: its code, or `end` at the terminator (also when a
// sequence is cut short by it).
struct decoded {
    std::uint32_t code = 0;
    bool end = false;
};

decoded next_character(const unsigned char*& at)
{
    decoded d;
    const unsigned char lead = *at;
    if (lead == 0) {
        d.end = true;
        return d;
    }
    ++at;
    if (lead < 0x80) {
        d.code = lead;
        return d;
    }
    int length = 0;
    while (length < 8 && (lead & (0x80u >> length)))
        ++length;
    if (length < 2 || length > 4) {
        std::fprintf(stderr, "invalid utf-8 count: %d\n", length);
        d.code = lead;
        return d;
    }
    d.code = lead & (0xFFu >> (length + 1));
    for (int i = 1; i < length; ++i) {
        const unsigned char follower = *at;
        if (follower == 0) {
            d.end = true;
            return d;
        }
        ++at;
        if ((follower & 0xC0) != 0x80)
            std::fprintf(stderr, "incorrect utf-8 multi-byte mark: 0x%02x\n", follower);
        d.code = d.code * 64 + (follower & 0x3F);
    }
    return d;
}

const std::uint8_t* glyph_of(std::uint32_t code)
{
    if (code < kPanelFontCodes)
        return panel_font[code];
    for (const panel_glyph& glyph : panel_extra_glyphs) {
        if (glyph.code_point == code)
            return glyph.rows;
        if (glyph.code_point > code)
            break;
    }
    std::fprintf(stderr, "glyph out-of-bounds: %x\n", static_cast<unsigned>(code));
    return panel_font[0];
}

}  // namespace

std::size_t utf8to16(std::uint8_t* out, const char* text, int byte_order)
{
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    std::size_t written = 0;
    for (decoded d = next_character(at); !d.end; d = next_character(at)) {
        const auto high = static_cast<std::uint8_t>(d.code >> 8);
        const auto low = static_cast<std::uint8_t>(d.code);
        out[written++] = byte_order == 0 ? high : low;
        out[written++] = byte_order == 0 ? low : high;
    }
    return written;
}

std::size_t blitStr(std::uint8_t* block, const char* text, int w, int h)
{
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    // A glyph's last row is blank: rows past the block's own (13-row blocks)
    // would only OR zeros into the next block, so they are not written.
    const int rows = h < kPanelGlyphRows ? h : kPanelGlyphRows;
    for (int column = 0; column < w; ++column) {
        const decoded d = next_character(at);
        if (d.end)
            break;
        const std::uint8_t* glyph = glyph_of(d.code);
        for (int row = 0; row < rows; ++row)
            block[row * w + column] |= glyph[row];
    }
    return static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
}
