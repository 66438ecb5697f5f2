// RGBA composition: colour from one image and alpha from another's
// luminance, and one-colour RGBA from a 1-bit mask.

#include "colour/RGBAComposition.hpp"

#include "ColourTestSupport.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace icctest;
using Pixels = std::vector<std::vector<int>>;

// Lists the pixels row by row from the left, the order in which makeImage is given them. Each
// entry has one value per sample, so comparing two lists also catches a changed number of
// channels, not just changed values.
Pixels allPixels(const Image& image)
{
    Pixels pixels;
    for (int y = 0; y < image.h; ++y)
        for (int x = 0; x < image.w; ++x)
            pixels.push_back(pixelAt(image, x, y));
    return pixels;
}

TEST(RgbaFromImage, AlphaIsTheOtherImagesLuminance)
{
    struct Case {
        const char* why;
        Image colour;
        Image alpha;
        bool invert;
        Pixels expected;
    };
    // The RGB alpha works out as 42.534 + 71.516 + 3.6085 = 117.66, truncated to 117. The 16-bit
    // samples 0x12FF and 0x00FF are picked to tell truncation from rounding: their high bytes are
    // 0x12 and 0x00, where rounding would give 0x13 and 0x01.
    Case cases[] = {
        {"grey alpha, inverted: white gives 0, black 255", makeImage(2, 1, 3, 8, {{1, 2, 3}, {4, 5, 6}}),
         makeImage(2, 1, 1, 8, {{255}, {0}}), true, {{1, 2, 3, 0}, {4, 5, 6, 255}}},
        {"RGB alpha: trunc(0.21267 R + 0.71516 G + 0.07217 B)", makeImage(1, 1, 3, 8, {{9, 9, 9}}),
         makeImage(1, 1, 3, 8, {{200, 100, 50}}), false, {{9, 9, 9, 117}}},
        {"1-bit alpha scaled to 0..255", makeImage(2, 1, 3, 8, {{1, 1, 1}, {2, 2, 2}}),
         makeImage(2, 1, 1, 1, {{1}, {0}}), false, {{1, 1, 1, 255}, {2, 2, 2, 0}}},
        {"16-bit alpha gives its high byte", makeImage(2, 1, 3, 8, {{1, 1, 1}, {2, 2, 2}}),
         makeImage(2, 1, 1, 16, {{0x12FF}, {0xFF01}}), false, {{1, 1, 1, 0x12}, {2, 2, 2, 0xFF}}},
        {"grey colour image becomes RGB", makeImage(2, 1, 1, 8, {{100}, {7}}), makeImage(2, 1, 1, 8, {{10}, {20}}),
         false, {{100, 100, 100, 10}, {7, 7, 7, 20}}},
        {"16-bit colour image becomes 8-bit", makeImage(1, 1, 3, 16, {{0x1234, 0xABCD, 0x00FF}}),
         makeImage(1, 1, 1, 8, {{33}}), false, {{0x12, 0xAB, 0x00, 33}}},
    };
    // The reference is not const because rgbaFromImage converts the colour image in place.
    for (Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Taken before the call, to show that the alpha source keeps its own format and values
        // even where its luminance had to be derived from RGB, 1-bit or 16-bit samples.
        const Pixels alphaBefore = allPixels(c.alpha);
        rgbaFromImage(c.colour, c.alpha, c.invert);
        EXPECT_EQ(c.colour.spp, 4);
        EXPECT_EQ(c.colour.bps, 8);
        EXPECT_EQ(allPixels(c.colour), c.expected);
        EXPECT_TRUE(c.colour.modified);
        EXPECT_EQ(allPixels(c.alpha), alphaBefore);
    }
}

TEST(RgbaFromImage, SizesAreMatchedByScaling)
{
    {
        SCOPED_TRACE("alpha twice as wide: the colour image grows to its size");
        // The colour is uniform, so enlarging it cannot change it whichever way pixels are
        // interpolated. The alpha values all differ and must arrive exactly, which they would not
        // if the alpha image were scaled instead.
        Image colour = makeImage(2, 1, 3, 8, {{10, 20, 30}, {10, 20, 30}});
        Image alpha = makeImage(4, 1, 1, 8, {{1}, {2}, {3}, {4}});
        rgbaFromImage(colour, alpha, false);
        EXPECT_EQ(allPixels(colour), (Pixels{{10, 20, 30, 1}, {10, 20, 30, 2}, {10, 20, 30, 3}, {10, 20, 30, 4}}));
        EXPECT_EQ(alpha.w, 4);
        EXPECT_EQ(allPixels(alpha), (Pixels{{1}, {2}, {3}, {4}}));
    }
    {
        SCOPED_TRACE("colour image larger: a scaled copy of the alpha source");
        Image colour = makeImage(2, 2, 3, 8, Pixels(4, {5, 6, 7}));
        // A single pixel scaled to 2 x 2 is 90 everywhere, so the expected alpha does not depend
        // on the scaling method.
        Image alpha = makeImage(1, 1, 1, 8, {{90}});
        rgbaFromImage(colour, alpha, false);
        EXPECT_EQ(allPixels(colour), Pixels(4, {5, 6, 7, 90}));
        // The scaling must work on a copy; the caller's image is still 1 x 1 afterwards.
        EXPECT_EQ(alpha.w, 1);
        EXPECT_EQ(allPixels(alpha), (Pixels{{90}}));
    }
}

TEST(RgbaFromImage, PaddedRowsArePackedFirst)
{
    // Rows of 2 RGB pixels (6 bytes) 11 bytes apart.
    Image colour = makeImage(2, 3, 3, 8, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}, {16, 17, 18}}, 11);
    // The alpha rows have no padding while each colour row has 5 spare bytes. Every sample
    // differs, so a row read at the wrong distance shows up as wrong numbers.
    Image alpha = makeImage(2, 3, 1, 8, {{101}, {102}, {103}, {104}, {105}, {106}});
    rgbaFromImage(colour, alpha, false);
    // A stride of 0 stands for rows without padding, here 2 * 4 = 8 bytes apart.
    EXPECT_EQ(colour.rowstride, 0u);
    EXPECT_EQ(allPixels(colour), (Pixels{{1, 2, 3, 101}, {4, 5, 6, 102}, {7, 8, 9, 103}, {10, 11, 12, 104},
                                         {13, 14, 15, 105}, {16, 17, 18, 106}}));
}

TEST(RgbaFromImage, UnsupportedLayoutsChangeNothing)
{
    struct Case {
        const char* why;
        Image colour;
        Image alpha;
    };
    // In the second case the colour image is a valid grey one and only the alpha source is
    // unsupported. It must still be grey afterwards, so both layouts have to be accepted before
    // the colour image is converted.
    Case cases[] = {
        {"two-sample colour image", makeImage(1, 1, 2, 8, {{1, 2}}), makeImage(1, 1, 1, 8, {{3}})},
        {"two-sample alpha source", makeImage(1, 1, 1, 8, {{1}}), makeImage(1, 1, 2, 8, {{3, 4}})},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Pixels before = allPixels(c.colour);
        const int spp = c.colour.spp;
        TraceCapture trace;
        rgbaFromImage(c.colour, c.alpha, false);
        // Searches for the message instead of comparing the whole trace, so further text around it
        // is allowed.
        EXPECT_NE(trace.text().find("rgbaFromImage: unsupported pixel format"), std::string::npos);
        EXPECT_EQ(c.colour.spp, spp);
        EXPECT_EQ(allPixels(c.colour), before);
    }
}

TEST(Mask2Rgba, OneColourWithTheMaskAsAlpha)
{
    {
        SCOPED_TRACE("2 x 1 mask, bits 1 and 0");
        // A set bit becomes alpha 255 and a clear bit alpha 0; the colour is the same in both,
        // even where the pixel is fully transparent.
        Image mask = makeImage(2, 1, 1, 1, {{1}, {0}});
        mask2rgba(mask, 10, 20, 30);
        EXPECT_EQ(mask.spp, 4);
        EXPECT_EQ(mask.bps, 8);
        EXPECT_EQ(allPixels(mask), (Pixels{{10, 20, 30, 255}, {10, 20, 30, 0}}));
    }
    {
        SCOPED_TRACE("rows of 3 pixels in 2 bytes each");
        // Three 1-bit pixels fit in one byte, so the stride of 2 adds a padding byte to each row.
        // The second row is right only if that byte is skipped.
        Image mask = makeImage(3, 2, 1, 1, {{0}, {1}, {1}, {1}, {0}, {0}}, 2);
        mask2rgba(mask, 1, 2, 3);
        EXPECT_EQ(mask.rowstride, 0u);
        EXPECT_EQ(allPixels(mask), (Pixels{{1, 2, 3, 0}, {1, 2, 3, 255}, {1, 2, 3, 255}, {1, 2, 3, 255}, {1, 2, 3, 0},
                                           {1, 2, 3, 0}}));
    }
}

TEST(Mask2Rgba, OtherFormatsAndFailuresLeaveTheImage)
{
    Image grey = makeImage(1, 1, 1, 8, {{200}});
    {
        TraceCapture trace;
        mask2rgba(grey, 1, 2, 3);
        // The mask conversion accepts 1-bit images only; anything else is reported and returned as
        // it was.
        EXPECT_EQ(trace.text(), "no 1 bit mask\n");
    }
    EXPECT_EQ(grey.spp, 1);
    EXPECT_EQ(allPixels(grey), (Pixels{{200}}));

    // A strip whose RGBA rows would not fit 32 bits: the mask stays a mask.
    Image strip;
    strip.spp = 1;
    strip.bps = 1;
    // 2^30 pixels of 4 bytes make a row of 2^32 bytes, one more than 32 bits can hold, while the
    // 1-bit row of 2^27 bytes fits. No pixel memory is allocated here, so the exception has to
    // come before any pixel is touched.
    strip.w = 1 << 30;
    strip.h = 1;
    EXPECT_THROW(mask2rgba(strip, 1, 2, 3), std::overflow_error);
    // The fields may not already describe RGBA when the exception leaves, or the image would no
    // longer match its data.
    EXPECT_EQ(strip.spp, 1);
    EXPECT_EQ(strip.bps, 1);
}

}  // namespace
