// Span blending into every pixel format: copy, blend, clipping.

#include "drawing/ImageRenderer.hpp"

#include "Pictures.hpp"
#include "drawing/Path.hpp"

#include <gtest/gtest.h>

#include <vector>

using pictures::blank;
using pictures::Pixel;
using pictures::pixel;

namespace {

// Covers the pixels (1, 1) .. (4, 2) of an 8 x 5 image fully: filling a
// rectangle, or stroking a line 2 pixels wide through their middle.
void paintBlock(Image& image, double r, double g, double b, Path::filling_rule_t rule)
{
    // The stroke reaches one unit either side of y = 2, so it spans y 1 to 3 and x 1 to 5, the
    // same area as the rectangle.
    Path path;
    // Both styles take the fill colour, so one colour setting serves the rectangle and the stroke.
    path.setFillColor(r, g, b, 1.0);
    if (rule == Path::fill_stroke) {
        path.setLineWidth(2);
        path.moveTo(1, 2);
        path.addLineTo(5, 2);
    } else {
        path.addRect(1, 1, 5, 3);
    }
    path.draw(image, rule, agg::trans_affine());
}

}  // namespace

TEST(ImageRenderer, OpaqueFillsAndStrokesBecomeTheColourInEveryFormat)
{
    struct Case {
        const char* format;
        // Values are as read back, spread to the full range. Green's luminance 182 keeps 2 in
        // gray2 (2 * 85 = 170) and 11 in gray4 (11 * 17 = 187). Red in gray16 is 13937, not 54 *
        // 257 = 13878, because its luminance is not cut to 8 bits first.
        Pixel red, green, white;
    } const cases[] = {
        // Gray formats store the truncated luminance, cut to their top bits.
        {"gray1", {0, 0, 0, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}},
        {"gray2", {0, 0, 0, 255}, {170, 170, 170, 255}, {255, 255, 255, 255}},
        {"gray4", {51, 51, 51, 255}, {187, 187, 187, 255}, {255, 255, 255, 255}},
        {"gray8", {54, 54, 54, 255}, {182, 182, 182, 255}, {255, 255, 255, 255}},
        // 8-bit colours reach 16-bit images scaled by 257, so white stays white.
        {"gray16", {13937, 13937, 13937, 65535}, {46868, 46868, 46868, 65535}, {65535, 65535, 65535, 65535}},
        {"rgb8", {255, 0, 0, 255}, {0, 255, 0, 255}, {255, 255, 255, 255}},
        {"rgba8", {255, 0, 0, 255}, {0, 255, 0, 255}, {255, 255, 255, 255}},
        {"rgb16", {65535, 0, 0, 65535}, {0, 65535, 0, 65535}, {65535, 65535, 65535, 65535}},
    };
    for (const auto& f : pictures::kFormats) {
        const Case* c = nullptr;
        for (const Case& candidate : cases)
            if (std::string(candidate.format) == f.name)
                c = &candidate;
        // A format listed in kFormats without a row in the table above stops the test here, so it
        // cannot go unnoticed.
        ASSERT_NE(c, nullptr);
        const struct {
            double r, g, b;
            Pixel expected;
        } colours[] = {{1, 0, 0, c->red}, {0, 1, 0, c->green}, {1, 1, 1, c->white}};
        for (const auto& colour : colours) {
            for (Path::filling_rule_t rule : {Path::fill_non_zero, Path::fill_stroke}) {
                SCOPED_TRACE(testing::Message() << f.name << " colour " << colour.r << colour.g << colour.b << " rule "
                                                << int(rule));
                Image image = blank(8, 5, f.spp, f.bps);
                paintBlock(image, colour.r, colour.g, colour.b, rule);
                // (1, 1) and (4, 2) are opposite corners of the block, so a shape shifted or too
                // small by a pixel misses one of them.
                EXPECT_EQ(pixel(image, 1, 1), colour.expected);
                EXPECT_EQ(pixel(image, 4, 2), colour.expected);
                // Outside the block nothing changed, also in the same packed byte.
                const Pixel zero{0, 0, 0, f.spp == 4 ? 0 : pixel(image, 0, 0).a};
                // Without an alpha channel the expected alpha is taken from pixel (0, 0) itself,
                // as it depends on the sample depth; only four-sample images must read 0.
                EXPECT_EQ(pixel(image, 0, 0), zero);
                // In gray4, pixels 4 and 5 share a byte, so writing whole bytes at the end of a
                // run would show here.
                EXPECT_EQ(pixel(image, 5, 1), zero);
                EXPECT_EQ(pixel(image, 2, 3), zero);
                EXPECT_TRUE(image.modified);
            }
        }
    }
}

TEST(ImageRenderer, BlendsWithTheEffectiveAlpha)
{
    const agg::int8u full = 255;
    {
        SCOPED_TRACE("alpha 0 changes nothing, whatever the covers");
        Image image = blank(4, 1, 3, 8, 77);
        renderer_velt_image ren(image);
        const agg::int8u covers[4] = {255, 255, 255, 255};
        const agg::rgba8 colours[4] = {{1, 2, 3, 0}, {1, 2, 3, 0}, {1, 2, 3, 0}, {1, 2, 3, 0}};
        // The third argument of blend_hline is the last x, inclusive, whereas the span calls take
        // a length: 0 to 3 and length 4 both cover the whole row.
        ren.blend_hline(0, 0, 3, agg::rgba8(9, 9, 9, 0), full);
        ren.blend_solid_hspan(0, 0, 4, agg::rgba8(9, 9, 9, 0), covers);
        ren.blend_color_hspan(0, 0, 4, colours, covers, full);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixel(image, x, 0), (Pixel{77, 77, 77, 255}));
    }
    {
        SCOPED_TRACE("gray results are truncated: 15 blended with alpha 0 stores 14");
        Image image = blank(1, 1, 1, 8, 15);
        renderer_velt_image ren(image);
        // Effective alpha is (alpha * (cover + 1)) >> 8, here (100 * 2) >> 8 = 0. The colour's own
        // alpha is not 0, so the pixel is still rewritten and passes through the truncating
        // luminance.
        ren.blend_hline(0, 0, 0, agg::rgba8(255, 255, 255, 100), 1);
        EXPECT_EQ(pixel(image, 0, 0).r, 14);
    }
    {
        SCOPED_TRACE("a 1-bit pixel turns white at a blended gray of 128, not at 127");
        Image image = blank(2, 1, 1, 1, 0);
        renderer_velt_image ren(image);
        // Over black the blend gives (255 * alpha) >> 8: 32640 >> 8 = 127 for alpha 128, and 32895
        // >> 8 = 128 for alpha 129.
        ren.blend_hline(0, 0, 0, agg::rgba8(255, 255, 255, 128), full);  // gray 127
        ren.blend_hline(1, 0, 1, agg::rgba8(255, 255, 255, 129), full);  // gray 128
        EXPECT_EQ(pixel(image, 0, 0).r, 0);
        EXPECT_EQ(pixel(image, 1, 0).r, 255);
    }
    {
        SCOPED_TRACE("RGBA8 composes alpha");
        Image image = blank(2, 1, 4, 8, 0);
        image.getRawData()[3] = 255;  // pixel 0 opaque, pixel 1 transparent
        renderer_velt_image ren(image);
        ren.blend_hline(0, 0, 1, agg::rgba8(200, 100, 50, 200), 127);  // effective alpha 100
        // Both pixels start black, so their colours agree: (200 * 100) >> 8 = 78, then 39 and 19.
        // Only alpha differs: 100 over 255 stays 255, and 100 over 0 becomes 100. The colour is
        // not divided by the resulting alpha.
        EXPECT_EQ(pixel(image, 0, 0), (Pixel{78, 39, 19, 255}));
        EXPECT_EQ(pixel(image, 1, 0), (Pixel{78, 39, 19, 100}));
    }
    {
        SCOPED_TRACE("16-bit pixels blend on their top 8 bits and are written back scaled");
        Image image = blank(1, 1, 1, 16, 0xFF);
        renderer_velt_image ren(image);
        // The top byte of the white pixel is 255, and blending black over it at alpha 128 leaves
        // (255 * 256 - 255 * 128) >> 8 = 127.
        ren.blend_hline(0, 0, 0, agg::rgba8(0, 0, 0, 128), full);
        EXPECT_EQ(pixel(image, 0, 0).r, 127 * 257);
    }
    {
        SCOPED_TRACE("only alpha 255 with cover 255 copies");
        Image image = blank(3, 1, 3, 8, 0);
        renderer_velt_image ren(image);
        const agg::rgba8 colours[3] = {{255, 255, 255, 255}, {255, 255, 255, 254}, {255, 255, 255, 255}};
        const agg::int8u covers[3] = {255, 255, 254};
        // Where a covers array is given, its entries count, not the single cover. Alpha 254 with
        // cover 255 and alpha 255 with cover 254 both give effective alpha 254, hence (255 * 254)
        // >> 8 = 253.
        ren.blend_color_hspan(0, 0, 3, colours, covers, full);
        EXPECT_EQ(pixel(image, 0, 0).r, 255);
        EXPECT_EQ(pixel(image, 1, 0).r, 253);
        EXPECT_EQ(pixel(image, 2, 0).r, 253);
    }
}

TEST(ImageRenderer, ClipsEverySpanToTheImage)
{
    const agg::rgba8 white(255, 255, 255, 255);
    {
        SCOPED_TRACE("runs entirely outside draw nothing");
        Image image = blank(4, 3, 1, 8, 0);
        renderer_velt_image ren(image);
        // The runs lie just past each edge: rows -1 and 3 of a 3-row image, x from 4 in a 4-pixel
        // row, and x up to -1. An off-by-one in the clipping would colour an edge pixel.
        ren.blend_hline(0, -1, 3, white, 255);
        ren.blend_hline(0, 3, 3, white, 255);
        ren.blend_hline(4, 1, 9, white, 255);
        ren.blend_hline(-9, 1, -1, white, 255);
        const agg::int8u covers[8] = {255, 255, 255, 255, 255, 255, 255, 255};
        // Eight pixels from x = -8 end at x = -1, so no cover belongs to the image.
        ren.blend_solid_hspan(-8, 1, 8, white, covers);
        ren.blend_solid_hspan(4, 1, 8, white, covers);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(pixel(image, x, y).r, 0) << x << "," << y;
    }
    {
        SCOPED_TRACE("x1 > x2 draws the run with its ends swapped; the run is clipped at both ends");
        Image image = blank(6, 2, 1, 8, 0);
        renderer_velt_image ren(image);
        ren.blend_hline(4, 0, 1, white, 255);
        ren.blend_hline(-5, 1, 50, white, 255);
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(pixel(image, x, 0).r, x >= 1 && x <= 4 ? 255 : 0) << x;
            EXPECT_EQ(pixel(image, x, 1).r, 255) << x;
        }
    }
    {
        SCOPED_TRACE("a span left of the image keeps its covers aligned to their pixels");
        Image image = blank(4, 1, 1, 8, 0);
        renderer_velt_image ren(image);
        const agg::int8u covers[5] = {255, 255, 63, 127, 255};
        // The two covers left of the image must be skipped along with their pixels, so pixel 0
        // takes covers[2]. Starting again at covers[0] would make it 255.
        ren.blend_solid_hspan(-2, 0, 5, white, covers);
        // Cover 63: alpha 63, blended gray 62, stored luminance 61; cover 127: 126.
        EXPECT_EQ(pixel(image, 0, 0).r, 61);
        EXPECT_EQ(pixel(image, 1, 0).r, 126);
        EXPECT_EQ(pixel(image, 2, 0).r, 255);
        // The span ends before x = -2 + 5 = 3, so the last pixel stays black.
        EXPECT_EQ(pixel(image, 3, 0).r, 0);
    }
    {
        SCOPED_TRACE("a colour span reaching out on both sides is clipped like a solid one");
        Image image = blank(3, 1, 3, 8, 0);
        renderer_velt_image ren(image);
        std::vector<agg::rgba8> colours;
        for (int i = 0; i < 9; ++i)
            colours.emplace_back(agg::int8u(i * 10), 0, 0, 255);
        // Without covers the single cover 255 applies to the whole span. Red is ten times the
        // index, so pixel 0 shows entry 2 (20) and pixel 2 entry 4 (40).
        ren.blend_color_hspan(-2, 0, 9, colours.data(), nullptr, 255);
        EXPECT_EQ(pixel(image, 0, 0).r, 20);
        EXPECT_EQ(pixel(image, 2, 0).r, 40);
        ren.blend_color_hspan(1, -1, 9, colours.data(), nullptr, 255);
        // Row -1 is outside, so 30 from the first span remains; drawing on row 0 instead would
        // have stored entry 0, red 0, here.
        EXPECT_EQ(pixel(image, 1, 0).r, 30);
    }
}

TEST(ImageRenderer, LeavesImagesOfOtherLayoutsAndWithoutPixelsAlone)
{
    Image twelveBits = blank(3, 1, 3, 4, 5);  // 12 bits per pixel: no pixel type
    Image empty;
    // Capturing starts before the renderers are built and ends after they are destroyed, so the
    // message is caught whichever step writes it.
    testing::internal::CaptureStderr();
    {
        renderer_velt_image ren(twelveBits);
        ren.blend_hline(0, 0, 2, agg::rgba8(255, 255, 255, 255), 255);
        // An image without pixels must also accept a draw call and have nothing written.
        renderer_velt_image none(empty);
        none.blend_hline(0, 0, 2, agg::rgba8(255, 255, 255, 255), 255);
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unhandled spp/bps in "), std::string::npos);
    // Three pixels of 12 bits make 36 bits, which take 5 bytes, so this checks the whole row.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(twelveBits.getRawData()[i], 5);
}
