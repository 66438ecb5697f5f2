// Page composition: append2, aside, copy, splitBook and borderfill.

#include "FilterImages.hpp"
#include "PnmFiles.hpp"
#include "TestSupport.hpp"

#include "processing/Composition.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace filtertest;

namespace {

// max is also white in each format: the tests compare the areas that append2 and aside fill
// against it, so it has to stay 2^bps - 1, for instance 15 for 4 bits.
struct SampleFormat {
    int spp, bps, max;  // max: the largest raw sample value
};

// The sub-byte formats have one channel each, so a pixel can start inside a byte only there; the
// others cover one to four channels of whole bytes.
const SampleFormat kSampleFormats[] = {{1, 1, 1},  {1, 2, 3},   {1, 4, 15},  {1, 8, 255},
                                       {1, 16, 65535}, {3, 8, 255}, {4, 8, 255}, {3, 16, 65535}};

std::string nameOf(const SampleFormat& f)
{
    return "spp " + std::to_string(f.spp) + " bps " + std::to_string(f.bps);
}

// The seed decides the content: images of equal size and format with the same seed are equal,
// which the Borderfill tests rely on, while different seeds let a misplaced row or column show.
Image noisy(int w, int h, const SampleFormat& f, uint32_t seed)
{
    return makeImage(w, h, f.spp, f.bps, noise(size_t(w) * h * f.spp, f.max, seed));
}

// Raw samples of the w x h rectangle at (x, y).
std::vector<int> window(const Image& image, int x, int y, int w, int h)
{
    // The order is row by row with channels interleaved, as in samplesOf, so the two can be
    // compared directly. The sample index counts channels: x = 3, w = 2 with 3 channels reads
    // samples 9 to 14 of each row. Nothing is clipped, so the rectangle must lie inside the image.
    std::vector<int> out;
    for (int r = y; r < y + h; ++r)
        for (int i = x * image.spp; i < (x + w) * image.spp; ++i)
            out.push_back(loadSample(image, r, i));
    return out;
}

std::vector<int> column(const Image& image, int x)
{
    return window(image, x, 0, 1, image.h);
}

std::vector<int> rawRow(const Image& image, int y)
{
    return window(image, 0, y, image.w, 1);
}

}  // namespace

TEST(Append2, StacksRowsCutsWiderAndWhitensNarrowerRows)
{
    for (const auto& f : kSampleFormats) {
        SCOPED_TRACE(nameOf(f));
        Image a = noisy(5, 2, f, 1);
        // Taken before the call, because append2 grows a itself.
        const auto upper = samplesOf(a);
        Image narrow = noisy(3, 2, f, 2);
        append2(a, narrow);
        ASSERT_EQ(a.w, 5);
        ASSERT_EQ(a.h, 4);
        EXPECT_TRUE(a.modified);
        EXPECT_EQ(window(a, 0, 0, 5, 2), upper);
        EXPECT_EQ(window(a, 0, 2, 3, 2), samplesOf(narrow));
        // Rows 2 and 3 came from an image 3 pixels wide, which leaves columns 3 and 4 to be
        // filled: 2 x 2 pixels of spp samples.
        EXPECT_EQ(window(a, 3, 2, 2, 2), std::vector<int>(size_t(2 * 2 * f.spp), f.max)) << "white beyond b";

        // A wider b is cut at a's row length (whole bytes: sub-byte rows keep
        // the bits that share a's last byte).
        Image wide = noisy(16, 1, f, 3);
        append2(a, wide);
        ASSERT_EQ(a.h, 5);
        EXPECT_EQ(window(a, 0, 4, 5, 1), window(wide, 0, 0, 5, 1));
    }
}

TEST(Append2, ConvertsBPacksAPaddedAAndTakesAnEmptyB)
{
    // Rows of 3 bytes are stored 7 bytes apart, so appending by the old stride or treating the
    // padding as pixels would show in the samples.
    Image a = makeImage(3, 2, 1, 8, {1, 2, 3, 4, 5, 6}, 7);
    // Pure black and white give exact grays, 0 and 255, so the expected values do not depend on
    // how the channels are weighted.
    Image colour = makeImage(3, 1, 3, 8, {255, 255, 255, 0, 0, 0, 255, 255, 255});
    append2(a, colour);
    // b is converted in place: the caller's image has a's format after the call.
    EXPECT_EQ(colour.spp, 1);
    EXPECT_EQ(colour.bps, 8);
    EXPECT_EQ(samplesOf(a), (std::vector<int>{1, 2, 3, 4, 5, 6, 255, 0, 255}));

    Image empty = makeImage(3, 1, 1, 8, {0, 0, 0});
    empty.resize(3, 0);
    // Cleared because the first append already set it; the check below shows that even an append
    // of no rows marks the page.
    a.modified = false;
    append2(a, empty);
    EXPECT_TRUE(a.modified);
    EXPECT_EQ(a.h, 3);
    EXPECT_EQ(samplesOf(a), (std::vector<int>{1, 2, 3, 4, 5, 6, 255, 0, 255}));
}

TEST(Aside, PlacesBRightOfABitContiguouslyInEveryFormat)
{
    for (const auto& f : kSampleFormats) {
        SCOPED_TRACE(nameOf(f));
        // Widths 5 and 3 put b's first pixel in the middle of a byte for the
        // sub-byte formats; b is shorter, then taller than a.
        Image a = noisy(5, 3, f, 4);
        // aside widens a in place, so the left part is compared with this copy.
        Image before(a);
        Image b = noisy(3, 2, f, 5);
        aside(a, b);
        ASSERT_EQ(a.w, 8);
        // The height is a's in both joins: a shorter b is filled up with white, and of the 6 rows
        // of the taller one only the first 3 are taken.
        ASSERT_EQ(a.h, 3);
        EXPECT_TRUE(a.modified);
        EXPECT_EQ(window(a, 0, 0, 5, 3), samplesOf(before));
        EXPECT_EQ(window(a, 5, 0, 3, 2), samplesOf(b));
        EXPECT_EQ(window(a, 5, 2, 3, 1), std::vector<int>(size_t(3 * f.spp), f.max)) << "below b is white";

        // a is now 8 pixels wide, so this join starts on a byte boundary in every format, unlike
        // the first one.
        Image tall = noisy(2, 6, f, 6);
        aside(a, tall);
        ASSERT_EQ(a.w, 10);
        ASSERT_EQ(a.h, 3);
        EXPECT_EQ(window(a, 0, 0, 5, 3), samplesOf(before));
        EXPECT_EQ(window(a, 8, 0, 2, 3), window(tall, 0, 0, 2, 3));
    }
}

TEST(Aside, OnePixelRowsAreBitContiguousAndAPaddedStrideIsPacked)
{
    // a: 3 pixels (black white black); b: 6 pixels: the result's first byte
    // holds a's 3 bits and b's first 5.
    Image a = makeImage(3, 1, 1, 1, {0, 1, 0}, 4);
    Image b = makeImage(6, 1, 1, 1, {1, 1, 0, 1, 0, 0});
    aside(a, b);
    ASSERT_EQ(a.w, 9);
    EXPECT_EQ(a.stride(), 2u);
    // From the top bit down: a's 010, then b's 11010.
    EXPECT_EQ(a.getRawData()[0], 0b01011010);
    // b's sixth pixel, black, is the top bit of the second byte. The other 7 bits lie past the
    // row's end and are masked out.
    EXPECT_EQ(a.getRawData()[1] & 0x80, 0);

    // A deeper b comes in through the 1-bit threshold.
    Image gray = makeImage(2, 1, 1, 8, {200, 20});
    aside(a, gray);
    EXPECT_EQ(gray.bps, 1);
    EXPECT_EQ(window(a, 9, 0, 2, 1), (std::vector<int>{1, 0}));
}

TEST(Composition, AnImageJoinedToItselfIsReadBeforeItGrows)
{
    // Both arguments are the same object, so its height, width and rows change under the source as
    // the destination grows. Two rows must become four, with the first two repeated.
    Image a = makeImage(3, 2, 1, 8, {1, 2, 3, 4, 5, 6});
    append2(a, a);
    EXPECT_EQ(a.h, 4);
    EXPECT_EQ(samplesOf(a), (std::vector<int>{1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}));
    // Two 4-bit pixels fill one byte, so joining doubles the row length and moves the second row
    // while it is still needed as source.
    Image b = makeImage(2, 2, 1, 4, {1, 2, 3, 4});
    aside(b, b);
    EXPECT_EQ(b.w, 4);
    EXPECT_EQ(samplesOf(b), (std::vector<int>{1, 2, 1, 2, 3, 4, 3, 4}));
}

TEST(Aside, AgreesWithPnmcat)
{
    testsupport::TempDir dir;
    // Equal heights here, and a stacked on itself below, leave no area to fill, so the comparison
    // does not depend on the tool's choice of background.
    Image a = noisy(37, 20, {1, 8, 255}, 7);
    Image b = noisy(23, 20, {1, 8, 255}, 8);
    testsupport::writeFile(dir.file("a.pgm"), pnmtest::pgmBytes(a));
    testsupport::writeFile(dir.file("b.pgm"), pnmtest::pgmBytes(b));
    const auto lr = testsupport::run("pnmcat -lr " + testsupport::quoted(dir.file("a.pgm")) + " " +
                                     testsupport::quoted(dir.file("b.pgm")) + " | pamtopnm");
    const auto tb = testsupport::run("pnmcat -tb " + testsupport::quoted(dir.file("a.pgm")) + " " +
                                     testsupport::quoted(dir.file("a.pgm")) + " | pamtopnm");
    ASSERT_EQ(lr.status, 0);
    ASSERT_EQ(tb.status, 0);
    // Both copies are taken before aside widens a; the stacked result has to start from the page
    // that was written to a.pgm.
    Image stacked(a);
    Image again(a);
    aside(a, b);
    EXPECT_EQ(pnmtest::pgmBytes(a), lr.output);
    append2(stacked, again);
    EXPECT_EQ(pnmtest::pgmBytes(stacked), tb.output);
}

TEST(Copy, ClipsEveryEdgeAsRequested)
{
    // Cutting at the left or top moves both rectangles together: x = -3, w = 5, sx = 1 becomes x =
    // 0, w = 2, sx = 4. A negative source offset moves the destination in the same way. In the
    // last case x + w is 4294966000, more than a 32-bit int holds.
    struct Case {
        const char* why;
        int x, y, w, h, sx, sy;
        int ex, ey, ew, eh, esx, esy;  // the rectangle left after clipping; ew 0: nothing
    } const cases[] = {
        {"inside", 1, 1, 3, 2, 2, 3, 1, 1, 3, 2, 2, 3},
        {"x = -3 skips three columns", -3, 0, 5, 2, 1, 1, 0, 0, 2, 2, 4, 1},
        {"y = -1 skips a row", 0, -1, 2, 3, 0, 0, 0, 0, 2, 2, 0, 1},
        {"source left of the image", 2, 0, 4, 1, -2, 0, 4, 0, 2, 1, 0, 0},
        {"source above the image", 0, 2, 1, 3, 0, -1, 0, 3, 1, 2, 0, 0},
        {"beyond the destination's right and bottom", 4, 4, 9, 9, 0, 0, 4, 4, 2, 2, 0, 0},
        {"beyond the source's right and bottom", 0, 0, 9, 9, 5, 4, 0, 0, 3, 3, 5, 4},
        {"clips to nothing", 6, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0},
        {"negative size", 0, 0, -1, 2, 0, 0, 0, 0, 0, 0, 0, 0},
        {"hostile offsets", 2147483000, 0, 2147483000, 1, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    const SampleFormat gray{1, 8, 255};
    // 8 x 7 against the destination's 6 x 6, so a limit taken from the wrong image gives a
    // different rectangle.
    Image src = noisy(8, 7, gray, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image dst = noisy(6, 6, gray, 10);
        Image expected(dst);
        Image source(src);
        dst.modified = false;
        copy(dst, c.x, c.y, c.w, c.h, source, c.sx, c.sy);
        // A copy clipped to nothing must leave the flag clear.
        EXPECT_EQ(dst.modified, c.ew > 0);
        for (int i = 0; i < c.eh; ++i)
            for (int j = 0; j < c.ew; ++j)
                storeSample(expected, c.ey + i, c.ex + j, loadSample(src, c.esy + i, c.esx + j));
        EXPECT_EQ(samplesOf(dst), samplesOf(expected));
    }
}

TEST(Copy, OverlappingCopiesWithinOneImageDoNotSmear)
{
    // Shifts by one pixel in each direction, and by more than a byte of
    // sub-byte pixels, against a copy taken from an untouched snapshot.
    const int shifts[][2] = {{1, 1}, {-1, -1}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {9, -2}, {-9, 2}};
    for (const auto& f : kSampleFormats)
        for (const auto& s : shifts) {
            SCOPED_TRACE(nameOf(f) + " shift " + std::to_string(s[0]) + "," + std::to_string(s[1]));
            Image image = noisy(30, 9, f, 11);
            Image snapshot(image);
            const int x = 10 + s[0], y = 3 + s[1];
            copy(image, x, y, 10, 4, image, 10, 3);
            Image expected(snapshot);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 10 * f.spp; ++j)
                    storeSample(expected, y + i, x * f.spp + j, loadSample(snapshot, 3 + i, 10 * f.spp + j));
            EXPECT_EQ(samplesOf(image), samplesOf(expected));
        }
}

TEST(Copy, ConvertsTheWholeDestinationOnlyWhenSomethingIsCopied)
{
    Image src = makeImage(2, 1, 3, 8, {10, 20, 30, 40, 50, 60});
    Image dst = makeImage(3, 1, 1, 8, {7, 8, 9});
    copy(dst, 5, 0, 2, 1, src, 0, 0);
    EXPECT_EQ(dst.spp, 1) << "clipped to nothing: the format stays";
    // One pixel is enough to turn the whole destination to RGB: the grays 7 and 9 beside it become
    // equal triples.
    copy(dst, 1, 0, 1, 1, src, 1, 0);
    ASSERT_EQ(dst.spp, 3);
    EXPECT_EQ(samplesOf(dst), (std::vector<int>{7, 7, 7, 40, 50, 60, 9, 9, 9}));
}

TEST(SplitBook, HalvesTheColumnsAndDropsAnOddLastOne)
{
    for (const auto& f : {SampleFormat{1, 8, 255}, SampleFormat{1, 1, 1}, SampleFormat{3, 16, 65535}})
        for (int width : {100, 101, 1}) {
            SCOPED_TRACE(nameOf(f) + " width " + std::to_string(width));
            Image image = noisy(width, 3, f, 12);
            Image before(image);
            const uint32_t stride = image.stride();
            // splitBook returns a raw pointer that the caller owns.
            std::unique_ptr<Image> right(splitBook(image));
            ASSERT_TRUE(right);
            const int half = width / 2;
            EXPECT_EQ(image.w, half);
            EXPECT_EQ(image.h, 3);
            EXPECT_EQ(image.stride(), stride) << "no row moves";
            EXPECT_EQ(right->w, half);
            EXPECT_EQ(right->h, 3);
            EXPECT_EQ(right->spp, f.spp);
            EXPECT_EQ(right->bps, f.bps);
            EXPECT_EQ(samplesOf(image), window(before, 0, 0, half, 3));
            // The right half starts at column 50 for both larger widths; at 1 bit that is bit 2 of
            // byte 6, so its rows have to be shifted, not just copied by bytes.
            EXPECT_EQ(samplesOf(*right), window(before, half, 0, half, 3));
        }
}

TEST(Borderfill, MirrorsAboutTheFirstAndLastInteriorColumnAndRow)
{
    for (const auto& f : kSampleFormats) {
        SCOPED_TRACE(nameOf(f));
        Image image = noisy(13, 9, f, 13);
        Image before(image);
        borderfill(image, 3, 2);
        const int W = image.w, H = image.h;
        EXPECT_TRUE(image.modified);
        // With a border of 3 the axis is column 3, which is not repeated itself: column x takes 6
        // - x, so 0 takes 6 and 2 takes 4. On the right the axis is column 9 of 13, and 12 takes
        // 6, that is W - 7. Rows work the same about rows 2 and 6.
        EXPECT_EQ(column(image, 0), column(image, 6));
        EXPECT_EQ(column(image, 2), column(image, 4));
        EXPECT_EQ(column(image, W - 1), column(image, W - 7));
        EXPECT_EQ(column(image, W - 3), column(image, W - 5));
        EXPECT_EQ(rawRow(image, 0), rawRow(image, 4));
        EXPECT_EQ(rawRow(image, H - 1), rawRow(image, H - 5));
        EXPECT_EQ(window(image, 3, 2, W - 6, H - 4), window(before, 3, 2, W - 6, H - 4)) << "interior kept";
        // The corner comes from the interior, not from an already mirrored strip.
        EXPECT_EQ(window(image, 0, 0, 1, 1), window(before, 6, 4, 1, 1));
    }
}

TEST(Borderfill, ZeroSizeChangesNothingAndOversizeIsHeldInside)
{
    const SampleFormat gray{1, 8, 255};
    Image image = noisy(7, 6, gray, 14);
    const auto values = samplesOf(image);
    borderfill(image, 0, 0);
    EXPECT_EQ(samplesOf(image), values);

    Image large = noisy(7, 6, gray, 14);
    // Same seed as large, so both start from equal pixels and differ only in the border asked for.
    Image limited = noisy(7, 6, gray, 14);
    borderfill(large, 50, 4);
    borderfill(limited, 3, 2);  // (7 - 1) / 2 and (6 - 1) / 2
    EXPECT_EQ(samplesOf(large), samplesOf(limited));

    Image tiny = noisy(1, 1, gray, 15);
    // A negative border counts as none, and the limit for a single row is (1 - 1) / 2 = 0, so the
    // only pixel keeps its value.
    borderfill(tiny, -4, 9);
    EXPECT_EQ(samplesOf(tiny), samplesOf(noisy(1, 1, gray, 15)));
}
