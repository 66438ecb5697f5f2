// Glyph names, WinAnsiEncoding codes and extent flags by code point, and the
// glyph widths of the standard fonts.
//
// The tables cover U+0000 to U+2122, the last character of WinAnsiEncoding; a
// code point at or above unicode_map_size has no entry. They are constant and
// built at compile time, so any thread may read them.

#ifndef ONDREL_PDF_UNICODE_MAP_HPP
#define ONDREL_PDF_UNICODE_MAP_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr unsigned unicode_map_size = 8483;

// Extent flags: how a glyph extends vertically.
enum ExtentFlag : uint8_t {
    kExtentAscender = 1,      // reaches the ascender or capital height
    kExtentDescender = 2,     // descends below the baseline
    kExtentNoBody = 4,        // no letter body: spaces, punctuation, accents, dashes
    kExtentAboveCapitals = 8  // reaches above the capital height
};

struct unicode_entry {
    const char* glyph_name;  // the Adobe Glyph List name, or null
    uint8_t winansi_code;    // the WinAnsiEncoding code, 0 for none
    uint8_t extent_flags;
};

extern const std::array<unicode_entry, unicode_map_size> unicode_map;

// Widths in thousandths of the text size. The Courier tables hold one entry
// (every glyph is 600 wide); the Helvetica tables one per code point, 0 where
// there is no width.
extern const std::array<uint16_t, 1> courier_metrics, courierBold_metrics, courierOblique_metrics,
    courierBoldOblique_metrics;
extern const std::array<uint16_t, unicode_map_size> helvetica_metrics, helveticaBold_metrics,
    helveticaOblique_metrics, helveticaBoldOblique_metrics;

struct WidthTable {
    const uint16_t* widths;
    size_t count;
};

// The table of one of the eight standard font names; {nullptr, 0} for others.
WidthTable widthTable(const std::string& fontName);
// The entry for `c` when it is inside the table and not 0, else entry 0.
uint16_t glyphWidth(const WidthTable& table, uint32_t c);

#endif
