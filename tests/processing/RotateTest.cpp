// Mirrors, quarter turns, resampled turns and Exif orientation.

#include "GeometryTestSupport.hpp"

#include "processing/Rotate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using namespace geometry;

namespace {

// Where source pixel (x, y) of a w x h image lands.
using Mapping = std::function<std::pair<int, int>(int x, int y, int w, int h)>;

// Every pixel of `result` is the source pixel that `mapping` sends there.
void expectMapped(const Image& source, const Image& result, const Mapping& mapping)
{
    // The loops run over the source, and each mapping sends different source pixels to different
    // places. With the result's size checked by the caller, this covers the whole result.
    for (int y = 0; y < source.h; ++y)
        for (int x = 0; x < source.w; ++x)
            for (int c = 0; c < (source.bps < 8 ? 1 : source.spp); ++c) {
                const auto [rx, ry] = mapping(x, y, source.w, source.h);
                // A failed ASSERT leaves only this helper; the calling test goes on with its next
                // case.
                ASSERT_EQ(level(result, rx, ry, c), level(source, x, y, c))
                    << "source (" << x << ", " << y << ") channel " << c << " -> (" << rx << ", " << ry << ")";
            }
}

// The mappings take the size of the source, not of the result. Turned clockwise, the result is h
// wide, so the source's bottom row, y = h - 1, becomes column 0.
const Mapping kClockwise = [](int x, int y, int, int h) { return std::pair{h - 1 - y, x}; };
const Mapping kCounterClockwise = [](int x, int y, int w, int) { return std::pair{y, w - 1 - x}; };
const Mapping kMirrorX = [](int x, int y, int w, int) { return std::pair{w - 1 - x, y}; };
const Mapping kMirrorY = [](int x, int y, int, int h) { return std::pair{x, h - 1 - y}; };
// A half turn equals both mirrors in either order, which is why it can also be done as flipX
// followed by flipY.
const Mapping kHalfTurn = [](int x, int y, int w, int h) { return std::pair{w - 1 - x, h - 1 - y}; };

}  // namespace

TEST(Rotate, QuarterTurnOf3x2PutsTheOriginAtColumn1)
{
    // The pixels are 1 2 3 over 11 12 13, so the value tells row and column. Turned clockwise they
    // read 11 1, 12 2, 13 3.
    Image image = makeImage({"gray8", 1, 8}, 3, 2, [](int x, int y, int) { return 10 * y + x + 1; });
    Background bg({"gray8", 1, 8}, {0});
    rotate(image, 90, bg.it);
    // These must stop the test on failure, since the reads below rely on a 2 x 3 result.
    ASSERT_EQ(image.w, 2);
    ASSERT_EQ(image.h, 3);
    EXPECT_EQ(level(image, 1, 0), 1);   // source (0, 0)
    EXPECT_EQ(level(image, 0, 0), 11);  // source (0, 1)
    EXPECT_EQ(level(image, 1, 2), 3);   // source (2, 0)
}

// Right angles and mirrors move every pixel, in every format, also when the
// last byte of a sub-byte row is partly filled and the rows are padded.
TEST(Rotate, RightAnglesAndMirrorsMapEveryPixelInEveryFormat)
{
    struct Op {
        const char* name;
        // The background is passed to every operation, also to those that ignore it, so that one
        // loop can run them all.
        std::function<void(Image&, const Image::iterator&)> apply;
        Mapping mapping;
        // True when width and height change places.
        bool turns;
    };
    // Angles outside 0 to 359 must be reduced first: 450 is 360 + 90, and -90 has to give the same
    // result as 270.
    const Op ops[] = {
        {"rotate 90", [](Image& i, const Image::iterator& b) { rotate(i, 90, b); }, kClockwise, true},
        {"rotate 450", [](Image& i, const Image::iterator& b) { rotate(i, 450, b); }, kClockwise, true},
        {"rotate -90", [](Image& i, const Image::iterator& b) { rotate(i, -90, b); }, kCounterClockwise, true},
        {"rotate 270", [](Image& i, const Image::iterator& b) { rotate(i, 270, b); }, kCounterClockwise, true},
        {"rot90 with 270", [](Image& i, const Image::iterator&) { rot90(i, 270); }, kCounterClockwise, true},
        {"rotate 180", [](Image& i, const Image::iterator& b) { rotate(i, 180, b); }, kHalfTurn, false},
        {"flipX", [](Image& i, const Image::iterator&) { flipX(i); }, kMirrorX, false},
        {"flipY", [](Image& i, const Image::iterator&) { flipY(i); }, kMirrorY, false},
    };
    // In 1-bit rows, 10 and 13 pixels spill into a second byte and 7 don't fill the first. The 1 x
    // 4 image turns into a single row.
    const struct {
        int w, h;
        unsigned padding;
    } sizes[] = {{10, 13, 0}, {7, 5, 0}, {13, 9, 5}, {1, 4, 0}, {70, 37, 3}};  // the last spans several tiles
    for (const auto& format : kFormats)
        for (const auto& size : sizes)
            for (const auto& op : ops) {
                SCOPED_TRACE(testing::Message() << op.name << " of " << format.name << " " << size.w << "x"
                                                << size.h << " padding " << size.padding);
                // The untouched source is built a second time from the same pattern, so the
                // comparison doesn't depend on how an Image is copied.
                Image source = makeImage(format, size.w, size.h, pattern, size.padding);
                Image image = makeImage(format, size.w, size.h, pattern, size.padding);
                Background bg(format, {0});
                op.apply(image, bg.it);
                EXPECT_EQ(image.w, op.turns ? size.h : size.w);
                EXPECT_EQ(image.h, op.turns ? size.w : size.h);
                EXPECT_TRUE(image.modified);
                expectMapped(source, image, op.mapping);
            }
}

TEST(Rotate, TurnsAndMirrorsUndoThemselves)
{
    for (const auto& format : kFormats) {
        SCOPED_TRACE(format.name);
        const Image source = makeImage(format, 10, 13, pattern);
        Image image = makeImage(format, 10, 13, pattern);
        rot90(image, 90);
        // The second turn starts from the 13 x 10 result of the first, so rows of both widths are
        // read and written.
        rot90(image, -90);
        std::string why;
        EXPECT_TRUE(samePixels(image, source, &why)) << "rot90 there and back: " << why;
        flipX(image);
        flipX(image);
        EXPECT_TRUE(samePixels(image, source, &why)) << "flipX twice: " << why;
    }
}

TEST(Rotate, FullTurnsChangeNothing)
{
    // Each of these is a multiple of 360, including negative zero, and must return before any
    // pixel or codec work.
    for (double angle : {0.0, -0.0, 360.0, -360.0, 720.0}) {
        SCOPED_TRACE(angle);
        Image image = makeImage({"rgb8", 3, 8}, 5, 3, pattern);
        // This codec would accept any offer, so an empty list shows that none was made. The test
        // keeps the pointer only to read the offers.
        auto* codec = new RecordingCodec(&image, true);
        image.setCodec(codec);
        Background bg({"rgb8", 3, 8}, {0});
        rotate(image, angle, bg.it);
        EXPECT_FALSE(image.modified);
        EXPECT_TRUE(codec->offers.empty());
        EXPECT_EQ(image.w, 5);
    }
}

TEST(Rotate, QuarterTurnExchangesTheResolutions)
{
    Image image = makeImage({"gray1", 1, 1}, 9, 4, pattern);
    image.setResolution(300, 600);
    // Cleared after setResolution, so that the flag checked below can only come from the turn.
    image.meta_modified = false;
    rot90(image, 90);
    EXPECT_EQ(image.xres, 600);
    EXPECT_EQ(image.yres, 300);
    EXPECT_TRUE(image.meta_modified);
}

TEST(Rotate, UnsupportedDepthsAreReportedAndLeftAlone)
{
    const struct {
        const char* what;
        std::function<void(Image&)> apply;
        const char* message;
    } cases[] = {
        {"flipX", [](Image& i) { flipX(i); }, "flipX: unsupported depth.\n"},
        {"rot90", [](Image& i) { rot90(i, 90); }, "rot90: unsupported depth. spp: 3, bpp:4\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        // Depth and channel count have to be set before resize, because the row size follows from
        // them: 6 pixels of 12 bits take 9 bytes.
        image.spp = 3, image.bps = 4;  // 12 bits per pixel: no format of the system
        image.resize(6, 2);
        // Cleared after the setup, so that the check below sees only what the operation does.
        image.modified = false;
        testing::internal::CaptureStderr();
        c.apply(image);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(image.w, 6);
        EXPECT_FALSE(image.modified);
    }
}

TEST(Rotate, FreeAngleFillsCornersWithTheBackgroundAndKeepsTheCentre)
{
    const struct {
        Format format;
        int fill, bgLevel, expectBg;
    } cases[] = {
        {{"gray8", 1, 8}, 200, 30, 30},   {{"gray16", 1, 16}, 50000, 1000, 1000},
        {{"rgb8", 3, 8}, 90, 255, 255},   {{"rgba8", 4, 8}, 90, 20, 20},
        {{"rgb16", 3, 16}, 9000, 65535, 65535}, {{"gray1", 1, 1}, 0, 1, 1},
        {{"gray2", 1, 2}, 1, 3, 3},       {{"gray4", 1, 4}, 5, 12, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.name);
        // A uniform image makes interpolation between inner pixels return the fill value exactly,
        // so any other value must come from the background.
        Image image = makeImage(c.format, 21, 15, [&](int, int, int) { return c.fill; });
        Background bg(c.format, {c.bgLevel});
        rotate(image, 45, bg.it);
        // A free angle keeps the page size; the parts turned beyond it are cut off.
        EXPECT_EQ(image.w, 21);
        EXPECT_EQ(image.h, 15);
        EXPECT_TRUE(image.modified);
        // A corner lies 10 columns and 7 rows from the centre. Turned back by 45 degrees it is
        // about 12 pixels away along one axis and 2 along the other, outside the source, so only
        // background can appear there.
        for (auto [x, y] : {std::pair{0, 0}, {20, 0}, {0, 14}, {20, 14}})
            EXPECT_EQ(level(image, x, y), c.expectBg) << "corner " << x << ", " << y;
        // Odd sizes give an exact centre pixel, (10, 7), which the turn maps onto itself.
        EXPECT_EQ(level(image, 10, 7), c.fill);
    }
}

// The 16-bit weighted sum reaches 65535 x 65536, past 32 signed bits: a
// narrower sum would break white areas into garbage.
TEST(Rotate, SixteenBitWhiteStaysWhiteInsideAResampledTurn)
{
    for (const Format& format : {Format{"gray16", 1, 16}, Format{"rgb16", 3, 16}}) {
        SCOPED_TRACE(format.name);
        Image image = makeImage(format, 31, 31, [](int, int, int) { return 65535; });
        Background bg(format, {0});
        rotate(image, 30, bg.it);
        // These pixels lie at most 4.3 from the centre (15, 15), so their source positions stay
        // well inside the image and no black background blends in.
        for (int y = 12; y <= 18; ++y)
            for (int x = 12; x <= 18; ++x)
                ASSERT_EQ(level(image, x, y, format.spp - 1), 65535) << x << ", " << y;
    }
}

// A 1-bit page turned a little: the picture stays 1-bit, a pixel is set
// where its interpolated value reaches 128, and the turn goes clockwise.
TEST(Rotate, SmallTurnOfABilevelPageMovesTheTopRightCornerDown)
{
    // A white vertical bar on black at columns 10..13 of a 24 x 24 page.
    Image image = makeImage({"gray1", 1, 1}, 24, 24, [](int x, int, int) { return x >= 10 && x <= 13; });
    Background bg({"gray1", 1, 1}, {0});
    rotate(image, 10, bg.it);
    EXPECT_EQ(image.bps, 1);
    // Clockwise: the bar's top leans right and its bottom left.
    int topCentre = 0, bottomCentre = 0, topCount = 0, bottomCount = 0;
    // Rows 2 and 21 are equally far from the centre, 9.5 rows. At 10 degrees the bar shifts there
    // by about 9.5 * 0.18 = 1.7 columns, to the right above and to the left below.
    for (int x = 0; x < 24; ++x) {
        if (level(image, x, 2))
            topCentre += x, ++topCount;
        if (level(image, x, 21))
            bottomCentre += x, ++bottomCount;
    }
    // Both counts are divisors below, so an empty row must end the test here.
    ASSERT_GT(topCount, 0);
    ASSERT_GT(bottomCount, 0);
    EXPECT_GT(topCentre / topCount, bottomCentre / bottomCount);
}

TEST(Rotate, NonFiniteAngleLeavesThePage)
{
    Image image = makeImage({"gray8", 1, 8}, 8, 8, pattern);
    const Image before = makeImage({"gray8", 1, 8}, 8, 8, pattern);
    Background bg({"gray8", 1, 8}, {0});
    testing::internal::CaptureStderr();
    // NaN compares unequal to everything, so no test for a particular angle would catch it; it
    // needs a check of its own.
    rotate(image, std::nan(""), bg.it);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("rotate:"));
    EXPECT_TRUE(samePixels(image, before));
    EXPECT_FALSE(image.modified);
}

TEST(Rotate, ExifOrientationsBringTheImageUpright)
{
    // Stored 4 x 3; the mapping says where stored pixel (x, y) ends.
    const struct {
        unsigned orientation;
        bool turns;
        // Orientation 5 swaps x and y, which is a clockwise turn followed by flipX; 7 is a
        // clockwise turn followed by flipY.
        Mapping mapping;
    } cases[] = {
        {0, false, [](int x, int y, int, int) { return std::pair{x, y}; }},
        {1, false, [](int x, int y, int, int) { return std::pair{x, y}; }},
        {2, false, kMirrorX},
        {3, false, kHalfTurn},
        {4, false, kMirrorY},
        {5, true, [](int x, int y, int, int) { return std::pair{y, x}; }},
        {6, true, kClockwise},
        {7, true, [](int x, int y, int w, int h) { return std::pair{h - 1 - y, w - 1 - x}; }},
        {8, true, kCounterClockwise},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "orientation " << c.orientation);
        // Unequal sides let the width check tell the four turning orientations from the others.
        const Image stored = makeImage({"rgb8", 3, 8}, 4, 3, pattern);
        Image image = makeImage({"rgb8", 3, 8}, 4, 3, pattern);
        exif_rotate(image, c.orientation);
        EXPECT_EQ(image.w, c.turns ? 3 : 4);
        expectMapped(stored, image, c.mapping);
    }

    Image image = makeImage({"rgb8", 3, 8}, 4, 3, pattern);
    testing::internal::CaptureStderr();
    // Exif defines 1 to 8. Anything above is reported and leaves the pixels alone, while 0 counts
    // as upright without a message.
    exif_rotate(image, 9);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unknown exif orientation: 9\n");
    EXPECT_TRUE(samePixels(image, makeImage({"rgb8", 3, 8}, 4, 3, pattern)));
}

// The codec of an unmodified image is offered each operation first; when it
// accepts, the pixels stay as they were; when it declines, they turn.
TEST(Rotate, TheAttachedCodecIsOfferedTheWorkFirst)
{
    const struct {
        const char* name;
        std::function<void(Image&, const Image::iterator&)> apply;
        // The offers in order when each is declined. An accepting codec gets only the first,
        // because nothing is left to do after it. Angles arrive reduced, so -90 is offered as 270.
        std::vector<std::string> offersWhenDeclined;
    } cases[] = {
        {"flipX", [](Image& i, const Image::iterator&) { flipX(i); }, {"flipX"}},
        {"flipY", [](Image& i, const Image::iterator&) { flipY(i); }, {"flipY"}},
        {"rotate 90", [](Image& i, const Image::iterator& b) { rotate(i, 90, b); }, {"rotate 90"}},
        {"rotate -90", [](Image& i, const Image::iterator& b) { rotate(i, -90, b); }, {"rotate 270"}},
        // The first pixel mirror marks the image: the second is not offered.
        {"rotate 180", [](Image& i, const Image::iterator& b) { rotate(i, 180, b); }, {"rotate 180", "flipX"}},
        {"rotate 33", [](Image& i, const Image::iterator& b) { rotate(i, 33, b); }, {"rotate 33"}},
    };
    for (const auto& c : cases)
        for (bool accept : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (accept ? " accepted" : " declined"));
            Image image = makeImage({"gray8", 1, 8}, 6, 4, pattern);
            auto* codec = new RecordingCodec(&image, accept);
            image.setCodec(codec);
            Background bg({"gray8", 1, 8}, {0});
            c.apply(image, bg.it);
            if (accept) {
                EXPECT_EQ(codec->offers, std::vector<std::string>{c.offersWhenDeclined.front()});
                // The recording codec only notes the offer, so unchanged pixels show that rotate
                // did no pixel work of its own after the acceptance.
                EXPECT_TRUE(samePixels(image, makeImage({"gray8", 1, 8}, 6, 4, pattern)));
            } else {
                EXPECT_EQ(codec->offers, c.offersWhenDeclined);
                EXPECT_TRUE(image.modified);
            }
        }

    // A codec that mirrors but cannot turn does a half turn as two mirrors.
    {
        Image image = makeImage({"gray8", 1, 8}, 6, 4, pattern);
        auto* codec = new RecordingCodec(&image, true);
        // The turn is refused but both mirrors are accepted. Since flipX is then done by the
        // codec, the image stays unmodified and flipY is offered too, unlike in the declined case
        // above.
        codec->declineTurns = true;
        image.setCodec(codec);
        Background bg({"gray8", 1, 8}, {0});
        rotate(image, 180, bg.it);
        EXPECT_EQ(codec->offers, (std::vector<std::string>{"rotate 180", "flipX", "flipY"}));
        EXPECT_FALSE(image.modified);
    }

    // A modified image is never offered to its codec.
    Image image = makeImage({"gray8", 1, 8}, 6, 4, pattern);
    auto* codec = new RecordingCodec(&image, true);
    image.setCodec(codec);
    image.setRawData();
    flipX(image);
    EXPECT_TRUE(codec->offers.empty());
    // Column 0 now holds the pixel from column 5, the last of six. The mask cuts the pattern's
    // value to the 8 bits that the image stores.
    EXPECT_EQ(level(image, 0, 0), pattern(5, 0, 0) & 255);
}
