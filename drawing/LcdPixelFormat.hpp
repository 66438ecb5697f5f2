// A pixel format that draws into RGBA rows at three times the horizontal
// resolution, for sub-pixel (LCD) text and fills.
//
// Every pixel counts as three sub-pixels, its R, G and B bytes in that order;
// a span of coverages is spread over five neighbouring sub-pixels with the
// weights of lcd_subpix_lut, so colour fringes stay soft. AGG's renderer base
// and scanline renderers drive it like any pixel format: they clip spans to
// 0 .. 3 * width - 1 before calling it, and the format itself drops whatever
// the spread carries beyond the row. Alpha bytes are updated from the blue
// sub-pixel's share. The format owns nothing and keeps no state between
// calls.

#ifndef ONDREL_DRAWING_LCD_PIXEL_FORMAT_HPP
#define ONDREL_DRAWING_LCD_PIXEL_FORMAT_HPP

#include <agg_basics.h>
#include <agg_color_rgba.h>
#include <agg_rendering_buffer.h>

#include <array>

// Coverage weights of one sub-pixel on itself (primary), on its neighbours
// (secondary) and on the sub-pixels next to those (tertiary): 5/11, 2/11 and
// 1/11, each written as the double the table was first computed from, so the
// multiples of 11 land one lower than the plain fractions give.
constexpr double kLcdPrimaryWeight = 0.45454545454545453;
constexpr double kLcdSecondaryWeight = 0.1818181818181818;
constexpr double kLcdTertiaryWeight = 0.090909090909090898;

// 3 x 256 bytes: entry i of each part is i times its weight, rounded down.
typedef std::array<agg::int8u, 768> LcdDistribution;

constexpr LcdDistribution makeLcdDistribution()
{
    LcdDistribution lut{};
    for (unsigned i = 0; i < 256; ++i) {
        lut[i] = agg::int8u(i * kLcdPrimaryWeight);
        lut[256 + i] = agg::int8u(i * kLcdSecondaryWeight);
        lut[512 + i] = agg::int8u(i * kLcdTertiaryWeight);
    }
    return lut;
}

inline constexpr LcdDistribution lcd_subpix_lut = makeLcdDistribution();

namespace agg {

class pixfmt_rgba32_lcd
{
public:
    typedef rgba8 color_type;
    typedef rendering_buffer::row_data row_data;

    // `lut` is a table laid out as lcd_subpix_lut.
    pixfmt_rgba32_lcd(rendering_buffer& rows, const int8u* lut) : rows(&rows), lut(lut) {}

    unsigned width() const { return rows->width() * 3; }
    unsigned height() const { return rows->height(); }

    // Spreads `len` coverages starting at sub-pixel x of row y and blends
    // colour c with them.
    void blend_solid_hspan(int x, int y, unsigned len, const rgba8& c, const int8u* covers);
    // The same with `len` equal coverages.
    void blend_hline(int x, int y, unsigned len, const rgba8& c, int8u cover);

private:
    rendering_buffer* rows;
    const int8u* lut;
};

}  // namespace agg

#endif
