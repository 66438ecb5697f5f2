// Sub-pixel blending: the worked spreads of a single coverage, clipping at
// the row ends, the interior of a long opaque run, and untouched pixels
// under zero coverage.

#include "drawing/LcdPixelFormat.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

typedef std::array<int, 4> PixelBytes;

// One row of four-byte pixels. The buffer points into the vector, so the vector must not be
// resized, and a copied Row would still draw into the original's bytes.
struct Row {
    explicit Row(unsigned pixels, agg::int8u fill = 0)
        : bytes(pixels * 4, fill), rows(bytes.data(), pixels, 1, int(pixels * 4))
    {
    }
    // Sub-pixel s is byte s % 3 of pixel s / 3; the fourth byte is alpha and is not a sub-pixel.
    PixelBytes pixel(unsigned i) const { return {bytes[4 * i], bytes[4 * i + 1], bytes[4 * i + 2], bytes[4 * i + 3]}; }
    agg::pixfmt_rgba32_lcd format() { return agg::pixfmt_rgba32_lcd(rows, lcd_subpix_lut.data()); }

    // Must stay declared before the buffer, which is initialised from its data pointer.
    std::vector<agg::int8u> bytes;
    agg::rendering_buffer rows;
};

const agg::rgba8 kWhite(255, 255, 255, 255);

TEST(LcdPixelFormat, DistributionTableHoldsTheRoundedDownWeights)
{
    // floor(5i/11), floor((2i - 1)/11), floor((i - 1)/11): multiples of 11
    // land one below the plain fractions.
    for (unsigned i = 1; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lcd_subpix_lut[i], 5 * i / 11);
        EXPECT_EQ(lcd_subpix_lut[256 + i], (2 * i - 1) / 11);
        EXPECT_EQ(lcd_subpix_lut[512 + i], (i - 1) / 11);
    }
    EXPECT_EQ(lcd_subpix_lut[0] + lcd_subpix_lut[256] + lcd_subpix_lut[512], 0);
    EXPECT_EQ(lcd_subpix_lut[255], 115);
    EXPECT_EQ(lcd_subpix_lut[256 + 255], 46);
    EXPECT_EQ(lcd_subpix_lut[512 + 255], 23);
}

TEST(LcdPixelFormat, OneCoverageSpreadsOverFiveSubpixels)
{
    Row row(4);
    const agg::int8u cover = 255;
    row.format().blend_solid_hspan(6, 0, 1, kWhite, &cover);
    EXPECT_EQ(row.pixel(0), (PixelBytes{0, 0, 0, 0}));
    // Sub-pixel 6 is the red of pixel 2, so the spread covers sub-pixels 4 to 8 with 23, 46, 115,
    // 46, 23. Blending white over 0 rounds down: (255 * 255 * 23) >> 16 = 22. Alpha follows the
    // coverage of the blue sub-pixel, 46 here, which gives 45.
    EXPECT_EQ(row.pixel(1), (PixelBytes{0, 22, 45, 45}));
    EXPECT_EQ(row.pixel(2), (PixelBytes{114, 45, 22, 22}));
    EXPECT_EQ(row.pixel(3), (PixelBytes{0, 0, 0, 0}));
}

TEST(LcdPixelFormat, SpreadsAreCutAtTheRowEnds)
{
    const agg::int8u cover = 255;
    {
        SCOPED_TRACE("span at sub-pixel 0: the two entries left of the row are lost");
        Row row(2);
        row.format().blend_solid_hspan(0, 0, 1, kWhite, &cover);
        EXPECT_EQ(row.pixel(0), (PixelBytes{114, 45, 22, 22}));
        EXPECT_EQ(row.pixel(1), (PixelBytes{0, 0, 0, 0}));
    }
    {
        SCOPED_TRACE("span at sub-pixel 1");
        Row row(2);
        row.format().blend_solid_hspan(1, 0, 1, kWhite, &cover);
        EXPECT_EQ(row.pixel(0), (PixelBytes{45, 114, 45, 45}));
        // Red is touched but blue is not, so alpha stays 0.
        EXPECT_EQ(row.pixel(1), (PixelBytes{22, 0, 0, 0}));
    }
    {
        SCOPED_TRACE("span ending at the last sub-pixel writes nothing beyond the row");
        std::vector<agg::int8u> bytes(3 * 4, 0);
        bytes.push_back(99);  // a guard byte past the row
        agg::rendering_buffer rows(bytes.data(), 3, 1, 12);
        agg::pixfmt_rgba32_lcd lcd(rows, lcd_subpix_lut.data());
        const agg::int8u covers[2] = {255, 255};
        lcd.blend_solid_hspan(7, 0, 2, kWhite, covers);
        // Sub-pixel 8 (pixel 2's blue) gathers 46 + 115; 9 and 10 fall off the row.
        EXPECT_EQ(bytes[10], 159);
        // Alpha is scaled once, (161 * 255) >> 8 = 160, while the colour is scaled twice, (161 *
        // 255 * 255) >> 16 = 159.
        EXPECT_EQ(bytes[11], 160);
        EXPECT_EQ(bytes[12], 99);
    }
}

TEST(LcdPixelFormat, LongOpaqueRunGathersTwoHundredFiftyThree)
{
    Row row(8, 255);
    // Here the third argument is a length in sub-pixels: 24 fills all 8 pixels.
    row.format().blend_hline(0, 0, 24, agg::rgba8(0, 0, 0, 255), 255);
    // 23 + 46 + 115 + 46 + 23 = 253 of 255: ((0 - 255) * 255 * 253 + 255 * 65536) >> 16 = 3.
    for (unsigned i = 1; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(row.pixel(i), (PixelBytes{3, 3, 3, 255}));
    }
}

TEST(LcdPixelFormat, ZeroCoverageChangesNothing)
{
    Row row(4);
    for (unsigned k = 0; k < row.bytes.size(); ++k)
        row.bytes[k] = agg::int8u(k * 7);
    const std::vector<agg::int8u> before = row.bytes;
    const std::vector<agg::int8u> covers(12, 0);
    // The colour is opaque white, so only the zero coverage can keep the bytes, which all differ,
    // from changing.
    row.format().blend_solid_hspan(0, 0, 12, kWhite, covers.data());
    row.format().blend_hline(0, 0, 12, kWhite, 0);
    EXPECT_EQ(row.bytes, before);
}

}  // namespace
