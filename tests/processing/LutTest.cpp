// Lookup tables and colour dropout.

#include "FilterImages.hpp"

#include "processing/Lut.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace filtertest;

namespace {

using Table = std::array<unsigned char, 256>;

// Small images are mapped through lut() or whitened by dropout(), and their samples are compared
// with values worked out by hand. makeTable() turns a function of 0..255 into a 256-entry table,
// and the lookup tests share the constants built from it. Those tables give different results for
// the same input, so a wrong sample shows which table a channel went through. lut() works in
// place, or from a source image when its last argument is not null.
Table makeTable(int (*f)(int))
{
    Table t;
    for (int i = 0; i < 256; ++i)
        t[i] = (unsigned char)f(i);
    return t;
}

const Table kIdentity = makeTable([](int i) { return i; });
const Table kInverse = makeTable([](int i) { return 255 - i; });
const Table kWhite = makeTable([](int) { return 255; });
const Table kHalf = makeTable([](int i) { return i / 2; });
// Without the cap, 256 would wrap to 0 in the cast to unsigned char.
const Table kPlusOne = makeTable([](int i) { return i < 255 ? i + 1 : 255; });

}  // namespace

TEST(Lut, SixteenBitTablesInterpolateAndTruncate)
{
    // Table entry i stands for the 16-bit level i * 257, so 514 is exactly entry 2 and keeps its
    // value. 258 lies between entries 1 and 2, and its offset from the lower entry comes out one
    // short, giving 257. The inverse table shows the same shortfall from above: 1 gives 65535, not
    // 65534.
    struct Case {
        const char* why;
        const Table* table;
        std::vector<int> in, out;
    } const cases[] = {
        {"identity keeps multiples of 257 and lowers the rest by one", &kIdentity,
         {0, 1, 256, 257, 258, 514, 65534, 65535}, {0, 0, 255, 257, 257, 514, 65533, 65535}},
        {"inverse maps 0 and 1 to 65535", &kInverse, {0, 1, 65535}, {65535, 65535, 0}},
        {"constant white", &kWhite, {0, 12345, 65535}, std::vector<int>(3, 65535)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image image = makeImage(int(c.in.size()), 1, 1, 16, c.in);
        lut(image, c.table->data(), nullptr, nullptr, nullptr);
        EXPECT_EQ(samplesOf(image), c.out);
    }
}

TEST(Lut, ChannelsTakeTheirOwnTables)
{
    {
        SCOPED_TRACE("RGBA8 through three tables keeps alpha");
        Image image = makeImage(2, 1, 4, 8, {10, 20, 30, 40, 200, 100, 0, 255});
        lut(image, kInverse.data(), kHalf.data(), kPlusOne.data(), nullptr);
        EXPECT_EQ(samplesOf(image), (std::vector<int>{245, 10, 31, 40, 55, 50, 1, 255}));
    }
    {
        SCOPED_TRACE("RGB16 through three tables");
        Image image = makeImage(1, 1, 3, 16, {65535, 65535, 0});
        lut(image, kInverse.data(), kHalf.data(), kPlusOne.data(), nullptr);
        // 65535 falls on entry 255, which kHalf maps to 127, and 0 falls on entry 0, which
        // kPlusOne maps to 1. A table result v is v * 257 in 16 bits.
        EXPECT_EQ(samplesOf(image), (std::vector<int>{0, 127 * 257, 257}));
    }
    {
        SCOPED_TRACE("a colour image given only the red table maps every colour channel with it");
        Image image = makeImage(2, 1, 3, 8, {10, 20, 30, 40, 50, 60});
        lut(image, kInverse.data(), nullptr, nullptr, nullptr);
        EXPECT_EQ(samplesOf(image), (std::vector<int>{245, 235, 225, 215, 205, 195}));
    }
    {
        SCOPED_TRACE("a gray image uses the red table for every sample, at its own stride");
        // Three pixels sit in rows of 8 bytes, so reading the buffer as packed would take padding
        // for the second row. If kHalf were used there, 4 would become 2 instead of 251.
        Image image = makeImage(3, 2, 1, 8, {0, 1, 2, 3, 4, 5}, 8);
        lut(image, kInverse.data(), kHalf.data(), kHalf.data(), nullptr);
        EXPECT_EQ(samplesOf(image), (std::vector<int>{255, 254, 253, 252, 251, 250}));
        EXPECT_EQ(image.rowstride, 8u);
        EXPECT_TRUE(image.modified);
    }
}

TEST(Lut, BitImagesAndMissingRedTableStayUnchanged)
{
    const auto bits = noise(10, 3);
    Image image = makeImage(10, 1, 1, 2, bits);
    image.modified = false;
    lut(image, kInverse.data(), nullptr, nullptr, nullptr);
    EXPECT_EQ(samplesOf(image), bits);
    EXPECT_FALSE(image.modified);

    Image gray = makeImage(2, 1, 1, 8, {1, 2});
    // The green and blue tables do not stand in for the missing red one, or 1 would become 254.
    lut(gray, nullptr, kInverse.data(), kInverse.data(), nullptr);
    EXPECT_EQ(samplesOf(gray), (std::vector<int>{1, 2}));
}

TEST(Lut, FromASourceImage)
{
    {
        SCOPED_TRACE("the destination takes geometry, resolution and mapped pixels, packed");
        Image source = makeImage(3, 2, 1, 8, {0, 10, 20, 30, 40, 50}, 16);
        source.xres = 300, source.yres = 150;
        // The destination starts with another size, channel count and depth, so these have to come
        // from the source.
        Image dest = uniform(1, 1, 3, 16, 7);
        lut(dest, kInverse.data(), nullptr, nullptr, &source);
        EXPECT_EQ(dest.w, 3);
        EXPECT_EQ(dest.h, 2);
        EXPECT_EQ(dest.spp, 1);
        EXPECT_EQ(dest.bps, 8);
        EXPECT_EQ(dest.rowstride, 0u);
        EXPECT_EQ(dest.xres, 300);
        EXPECT_EQ(dest.yres, 150);
        EXPECT_EQ(samplesOf(dest), (std::vector<int>{255, 245, 235, 225, 215, 205}));
        EXPECT_EQ(samplesOf(source), (std::vector<int>{0, 10, 20, 30, 40, 50}));
        EXPECT_EQ(source.rowstride, 16u);
    }
    {
        SCOPED_TRACE("alpha and bit images come over unmapped");
        Image rgba = makeImage(1, 1, 4, 8, {1, 2, 3, 99});
        Image dest;
        // A mapped alpha would be 255 - 99 = 156.
        lut(dest, kInverse.data(), kInverse.data(), kInverse.data(), &rgba);
        EXPECT_EQ(samplesOf(dest), (std::vector<int>{254, 253, 252, 99}));

        const auto bits = noise(12, 1);
        Image bilevel = makeImage(12, 1, 1, 1, bits);
        Image copy;
        lut(copy, kInverse.data(), nullptr, nullptr, &bilevel);
        EXPECT_EQ(copy.bps, 1);
        EXPECT_EQ(samplesOf(copy), bits);
    }
}

TEST(Dropout, WhitensNearTheReference)
{
    // A pixel turns white when its distance is strictly below the tolerance, so at 0 even an exact
    // match stays. Gray counts its difference three times: 3 * 8 / 255 = 0.094 is under 0.1, 3 * 9
    // / 255 = 0.106 is not. Alpha takes no part: in the RGBA case 33 against 0 would already be
    // 0.13, yet the pixel is whitened.
    struct Case {
        const char* why;
        int spp, bps;
        std::vector<int> pixels, reference;  // reference: one pixel of the same format
        float tolerance;
        std::vector<int> expected;
    } const cases[] = {
        {"gray: three times the gray difference; 8 of 255 is inside 0.1, 9 is not", 1, 8,
         {91, 92, 100, 108, 109}, {100}, 0.1f, {91, 255, 255, 255, 109}},
        {"a distance equal to the tolerance stays", 3, 8, {255, 0, 0, 0, 0, 0}, {0, 0, 0}, 1.0f,
         {255, 0, 0, 255, 255, 255}},
        {"tolerance 0 changes nothing", 3, 8, {5, 6, 7}, {5, 6, 7}, 0.0f, {5, 6, 7}},
        {"negative tolerance changes nothing", 1, 16, {500}, {500}, -1.0f, {500}},
        {"bilevel with a black reference turns all white", 1, 1, {0, 1, 0, 0, 1}, {0}, 0.01f, {1, 1, 1, 1, 1}},
        {"RGB16 near red", 3, 16, {65535, 1000, 0, 0, 65535, 0}, {65535, 0, 0}, 0.05f,
         {65535, 65535, 65535, 0, 65535, 0}},
        {"RGBA keeps alpha", 4, 8, {10, 200, 10, 33, 200, 10, 10, 44}, {10, 200, 10, 0}, 0.1f,
         {255, 255, 255, 33, 200, 10, 10, 44}},
        {"4-bit gray stores all bits set", 1, 4, {3, 9}, {3}, 0.1f, {15, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The sample count must be a multiple of spp, as the image is a single row of whole
        // pixels.
        const int w = int(c.pixels.size()) / c.spp;
        Image image = makeImage(w, 1, c.spp, c.bps, c.pixels);
        Image ref = makeImage(1, 1, c.spp, c.bps, c.reference);
        // The iterator is built on ref, which has to outlive the dropout() call, and is
        // dereferenced once before it is handed over as the reference colour.
        Image::iterator colour(&ref, false);
        *colour;
        dropout(image, colour, c.tolerance);
        EXPECT_EQ(samplesOf(image), c.expected);
    }
}
