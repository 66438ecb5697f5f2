// Cutting to a rectangle and removing feeder run-out rows.

#include "GeometryTestSupport.hpp"

#include "processing/Crop.hpp"

#include <gtest/gtest.h>

using namespace geometry;

namespace {

// The w x h rectangle of `source` at (x, y), which lies inside it.
Image rectangleOf(const Image& source, const Format& format, int x, int y, int w, int h)
{
    // Builds the expected result sample by sample through level(), independently of crop(). There
    // is no bounds check, so the caller must pass a rectangle that is already clamped.
    return makeImage(format, w, h, [&](int i, int j, int c) { return level(source, x + i, y + j, c); });
}

}  // namespace

// A negative origin moves to 0 and the size shrinks by the same amount: y = -5 with h = 10 keeps 5
// rows. The sides differ: an origin past the right or bottom edge is pulled back to the last
// column or row, while a rectangle wholly to the left ends up with width 0.
TEST(Crop, KeepsTheClampedRectangleInEveryFormat)
{
    // At 61 pixels, rows of 1, 2 or 4 bits per pixel end in the middle of a byte.
    const int W = 61, H = 23;
    const struct {
        const char* why;
        int x, y;
        unsigned w, h;
        int keptX, keptY, keptW, keptH;
    } cases[] = {
        {"inside", 7, 3, 20, 9, 7, 3, 20, 9},
        {"odd x, one pixel wide", 13, 5, 1, 4, 13, 5, 1, 4},
        {"x = -10, w = 50: 40 wide from column 0", -10, 2, 50, 6, 0, 2, 40, 6},
        {"origin right of the image: the last column", 70, 0, 5, 3, W - 1, 0, 1, 3},
        {"origin below the image: the last row", 4, 99, 5, 3, 4, H - 1, 5, 1},
        {"too wide: trimmed to the image", 50, 0, 100, 4, 50, 0, W - 50, 4},
        {"negative y", 2, -5, 4, 10, 2, 0, 4, 5},
        {"wholly left of the image: nothing kept", -20, 0, 5, 3, 0, 0, 0, 3},
        {"only rows at the bottom go", 0, 0, unsigned(W), 10, 0, 0, W, 10},
    };
    for (const auto& format : kFormats)
        for (unsigned padding : {0u, 3u})
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << c.why << ", " << format.name << ", padding " << padding);
                // crop() works in place, so a second, identical image serves as the reference.
                const Image source = makeImage(format, W, H, pattern, padding);
                Image image = makeImage(format, W, H, pattern, padding);
                // The two resolutions differ so that swapping them would be noticed.
                image.setResolution(300, 200);
                const uint32_t strideBefore = image.rowstride;
                crop(image, c.x, c.y, c.w, c.h);
                ASSERT_EQ(image.w, c.keptW);
                ASSERT_EQ(image.h, c.keptH);
                EXPECT_EQ(image.bps, format.bps);
                EXPECT_TRUE(image.modified);
                EXPECT_EQ(image.xres, 300);
                EXPECT_EQ(image.yres, 200);
                // Cutting only the bottom keeps the buffer as it is.
                EXPECT_EQ(image.rowstride, c.keptW == W ? strideBefore : 0u);
                std::string why;
                EXPECT_TRUE(samePixels(image, rectangleOf(source, format, c.keptX, c.keptY, c.keptW, c.keptH), &why))
                    << why;
            }
}

TEST(Crop, TheWholeImageAndEmptyImagesAreLeftAlone)
{
    // Both start values are tried because a cut that removes nothing must neither set nor clear
    // the flag.
    for (bool modified : {false, true}) {
        Image image = makeImage(kGray8, 6, 4, pattern);
        image.modified = modified;
        crop(image, 0, 0, 6, 4);
        crop(image, -3, 0, 9, 40);  // clamps to the whole image
        EXPECT_EQ(image.modified, modified);
        EXPECT_TRUE(samePixels(image, makeImage(kGray8, 6, 4, pattern)));
    }
    Image empty;
    empty.spp = 1, empty.bps = 8;
    // Pulling the origin back to the last column would give -1 here, so an empty image has to be
    // handled before clamping.
    crop(empty, 1, 1, 2, 2);
    EXPECT_EQ(empty.w, 0);
    EXPECT_FALSE(empty.modified);
}

// Clamping comes before the offer: 50 columns from -10 leave 40 from 0, and 100 rows from 4 leave
// 16.
TEST(Crop, TheAttachedCodecIsOfferedTheClampedRectangle)
{
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "declined");
        Image image = makeImage(kGray8, 60, 20, pattern);
        auto* codec = new RecordingCodec(&image, accept);
        image.setCodec(codec);
        crop(image, -10, 4, 50, 100);
        EXPECT_EQ(codec->offers, std::vector<std::string>{"crop 0 4 40 16"});
        // The recording codec accepts without resizing anything, so a width still at 60 shows that
        // crop() leaves the pixels alone after an acceptance. When declined, it cuts them itself.
        EXPECT_EQ(image.w, accept ? 60 : 40);
    }
    Image image = makeImage(kGray8, 60, 20, pattern);
    auto* codec = new RecordingCodec(&image, true);
    image.setCodec(codec);
    // After setRawData() the codec no longer stands for the pixels, so it must not be offered the
    // cut even though it would accept.
    image.setRawData();
    crop(image, 1, 1, 5, 5);
    EXPECT_TRUE(codec->offers.empty());
    EXPECT_EQ(image.w, 5);
}

// A lazily loaded image whose codec declines the cut is decoded first: a
// decode after the cut would bring back the full height.
TEST(Crop, ALazilyLoadedImageKeepsItsCut)
{
    const Image pixels = makeImage(kGray8, 8, 10, pattern);
    // At x = 0 the full width stays and only rows go, which keeps the buffer; x = 2 forces the
    // rows to be copied. Both ways must decode first.
    for (int x : {0, 2}) {
        SCOPED_TRACE(x ? "rectangle" : "bottom rows only");
        Image image;
        attachLazily(image, pixels, new RecordingCodec(&image, false));
        crop(image, x, 0, 8 - unsigned(x), 6);
        // Asking for the pixels would trigger a decode that is still pending and bring the height
        // back to 10, so this must come before the checks.
        image.getRawData();
        EXPECT_EQ(image.h, 6);
        std::string why;
        EXPECT_TRUE(samePixels(image, rectangleOf(pixels, kGray8, x, 0, 8 - x, 6), &why)) << why;
    }
}

// The whole run goes, including the last row itself: 37 equal rows out of 60 leave 23. A run needs
// at least two rows, and one that reaches the top is kept, as nothing would remain.
TEST(FastAutoCrop, RemovesTheRunOfRowsEqualToTheLast)
{
    const int H = 60;
    const struct {
        const char* why;
        int runFrom;  // rows from here on equal the last row (H: none)
        int keptH;
    } cases[] = {
        {"37 identical rows at the bottom go", H - 37, H - 37},
        {"a run of two goes", H - 2, H - 2},
        {"the last row alone is content and stays", H - 1, H},
        {"a uniform page stays whole", 0, H},
    };
    for (const auto& format : kFormats)
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.why << ", " << format.name);
            Image image = makeImage(format, 19, H, [&](int x, int y, int ch) {
                return y >= c.runFrom ? 5 : pattern(x, y, ch);
            });
            fastAutoCrop(image);
            EXPECT_EQ(image.h, c.keptH);
            // The flag may be set only when rows were really removed.
            EXPECT_EQ(image.modified, c.keptH != H);
        }

    Image oneRow = makeImage(kGray8, 5, 1, pattern);
    fastAutoCrop(oneRow);
    EXPECT_EQ(oneRow.h, 1);
    Image noPixels;
    // Dimensions without a pixel buffer: the function must notice this before it compares rows.
    noPixels.spp = 1, noPixels.bps = 8, noPixels.w = 5, noPixels.h = 9;
    fastAutoCrop(noPixels);
    EXPECT_EQ(noPixels.h, 9);
}

// Rows 6 to 9 are all 0 and row 5 is not, so six rows remain. The recorded offer shows that the
// removal takes the same route as crop(), giving the codec the first chance to do it.
TEST(FastAutoCrop, GoesThroughTheCodecsCut)
{
    Image image = makeImage(kGray8, 4, 10, [](int x, int y, int) { return y >= 6 ? 0 : x + y; });
    auto* codec = new RecordingCodec(&image, true);
    image.setCodec(codec);
    fastAutoCrop(image);
    EXPECT_EQ(codec->offers, std::vector<std::string>{"crop 0 0 4 6"});
}
