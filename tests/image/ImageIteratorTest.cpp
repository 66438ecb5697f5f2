// Typed cursors, format dispatch and the run-time-typed cursors.

#include "image/ImageIterator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how cursors read, store and move over the pixel layouts, mostly by comparing them with
// bytes and offsets worked out by hand. The dispatch test passes small functors to codegen and
// codegen_return, which instantiate them with the cursor type that fits the image's spp and bps.
// The typed cursor tests then use those types directly, and the run-time tests use Image::iterator
// and Image::const_iterator, which pick the layout while running. Most tests start from a zeroed
// image, so any bit that is set comes from the test itself.
Image blank(int w, int h, int spp, int bps)
{
    Image image;
    image.spp = uint8_t(spp), image.bps = uint8_t(bps);
    image.resize(w, h);
    if (uint8_t* p = image.getRawData())
        std::fill(p, p + uint64_t(image.stride()) * h, 0);
    return image;
}

template <typename Cursor>
struct name_of {
    std::string operator()(Image&) const
    {
        // A cursor type outside this list ends at "?", which no row of the dispatch table expects,
        // so a wrong choice shows up as a mismatch.
        if constexpr (std::is_same_v<Cursor, bit_iterator<1u>>) return "bit1";
        if constexpr (std::is_same_v<Cursor, bit_iterator<2u>>) return "bit2";
        if constexpr (std::is_same_v<Cursor, bit_iterator<4u>>) return "bit4";
        if constexpr (std::is_same_v<Cursor, gray_iterator>) return "gray";
        if constexpr (std::is_same_v<Cursor, gray16_iterator>) return "gray16";
        if constexpr (std::is_same_v<Cursor, rgb_iterator>) return "rgb";
        if constexpr (std::is_same_v<Cursor, rgba_iterator>) return "rgba";
        if constexpr (std::is_same_v<Cursor, rgb16_iterator>) return "rgb16";
        return "?";
    }
};

// A type of its own, so that has_rgba_instance can be specialized for it while the naming stays
// inherited.
template <typename Cursor>
struct name_of_without_rgba : name_of<Cursor> {};

template <typename Cursor>
struct count_calls {
    // The counter is taken by reference, so the test also needs codegen to forward its extra
    // argument without copying it.
    void operator()(Image&, int& calls) const { ++calls; }
};

}  // namespace

// Has to stand before the first codegen_return with this functor, since a template cannot be
// specialized after it has been implicitly instantiated. With it, a 4x8 image is dispatched to the
// gray cursor instead of the rgba one.
template <>
struct has_rgba_instance<name_of_without_rgba> : std::false_type {};

TEST(Dispatch, ChoosesTheCursorForEveryLayout)
{
    struct Case {
        int spp, bps;
        const char* cursor;          // "" = not dispatched
        const char* withoutRgba;
    } const cases[] = {
        {1, 1, "bit1", "bit1"},   {1, 2, "bit2", "bit2"},     {1, 4, "bit4", "bit4"},
        {1, 8, "gray", "gray"},   {1, 16, "gray16", "gray16"}, {3, 8, "rgb", "rgb"},
        {3, 16, "rgb16", "rgb16"}, {4, 8, "rgba", "gray"},
        // Layouts outside the eight formats are never handed to a cursor.
        {3, 1, "", ""}, {3, 2, "", ""}, {3, 4, "", ""}, {3, 12, "", ""}, {4, 16, "", ""},
        {2, 8, "", ""}, {1, 32, "", ""}, {0, 8, "", ""}, {4, 4, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spp << "x" << c.bps);
        // No pixels are allocated: the choice depends on spp and bps alone, and the functors never
        // touch the cursor's data.
        Image image;
        image.spp = uint8_t(c.spp), image.bps = uint8_t(c.bps);
        testing::internal::CaptureStderr();
        EXPECT_EQ((codegen_return<std::string, name_of>(image)), c.cursor);
        EXPECT_EQ((codegen_return<std::string, name_of_without_rgba>(image)), c.withoutRgba);
        int calls = 0;
        codegen<count_calls>(image, calls);
        // The first character of "" is the terminating zero, so undispatched layouts expect no
        // call at all.
        EXPECT_EQ(calls, *c.cursor ? 1 : 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(image.modified);
    }
}

TEST(TypedCursor, BitSamplesReadAndStoreOnTheEightBitScale)
{
    Image image = blank(4, 1, 1, 4);
    // The high nibble 15 reads as 15 * 17 = 255 and the low nibble 8 as 8 * 17 = 136. Storing 200
    // puts 12 (0xC) in the low nibble and must leave the high one alone, giving 0xFC.
    image.getRawData()[0] = 0xF8;
    bit_iterator<4u> c(image);
    EXPECT_EQ((*c)[0], 255);
    ++c;
    EXPECT_EQ((*c)[0], 136);
    c.set(pixel_value<1>(200));
    EXPECT_EQ(image.getRawData()[0], 0xFC);

    Image bits = blank(8, 1, 1, 1);
    bit_iterator<1u> b(bits);
    // One bit splits the scale in the middle: 127 stores 0 and 128 stores 1. The first pixel is
    // the top bit of its byte, hence 0x80.
    b.set(pixel_value<1>(127));
    EXPECT_EQ(bits.getRawData()[0], 0x00);
    b.set(pixel_value<1>(128));
    EXPECT_EQ(bits.getRawData()[0], 0x80);
}

TEST(TypedCursor, BitCursorStartsEachRowOnANewByte)
{
    // Ten one-bit pixels take two bytes per row, with six unused bits at the end. bitpos runs from
    // 7 for the leftmost pixel of a byte down to 0.
    Image image = blank(10, 2, 1, 1);
    uint8_t* p = image.getRawData();
    bit_iterator<1u> c(image);
    for (int x = 0; x < 7; ++x)
        ++c;
    EXPECT_EQ(c.ptr, p);
    ++c;  // column 7 -> 8 enters the second byte
    EXPECT_EQ(c.ptr, p + 1);
    EXPECT_EQ(c.bitpos, 7);
    ++c;
    ++c;  // past column 9: the next row
    EXPECT_EQ(c.ptr, p + 2);
    EXPECT_EQ(c.column, 0);

    // Row 1 starts at byte 2; column 9 is the second pixel of that row's second byte, so byte 3,
    // bit 6.
    c.at(9, 1);
    EXPECT_EQ(c.ptr, p + 3);
    EXPECT_EQ(c.bitpos, 6);
    --c;
    --c;  // back across the byte boundary
    EXPECT_EQ(c.ptr, p + 2);
    EXPECT_EQ(c.bitpos, 0);
}

TEST(TypedCursor, ByteCursorsAddressPixels)
{
    Image image = blank(3, 2, 3, 16);
    rgb16_iterator c(image);
    c.at(2, 1);
    // A pixel is 3 * 2 = 6 bytes and a row 18, so column 2 of row 1 lies at 18 + 12.
    EXPECT_EQ(c.ptr, image.getRawData() + 18 + 12);
    pixel_value<3> v;
    v[0] = 65535, v[1] = 1, v[2] = 300;
    c.set(v);
    EXPECT_EQ(*c, v);
    // The weights 11, 16 and 5 add up to 32; the integer division gives 722401 / 32 = 22575.
    EXPECT_EQ(v.gray(), (11 * 65535 + 16 * 1 + 5 * 300) / 32);
}

TEST(TypedCursor, RgbaSetRgbKeepsAlpha)
{
    pixel_value<4> v(9);
    v.setRGB(1, 2, 3);
    EXPECT_EQ(v[3], 9);
    pixel_value<1> g;
    g.setRGB(255, 255, 255);
    // Because the weights sum to the divisor, white stays exactly 255.
    EXPECT_EQ(g[0], 255);
}

TEST(RuntimeCursor, LuminanceAndColourViews)
{
    Image rgb = blank(2, 1, 3, 8);
    uint8_t* p = rgb.getRawData();
    p[0] = p[1] = p[2] = 255;
    p[5] = 255;
    Image::const_iterator c(&rgb, false);
    EXPECT_EQ((*c).getL(), 255);
    ++c;
    // The second pixel is pure blue. getL gives it about 7% of 255, which is 18, whereas the 5/32
    // weight of pixel_value's gray() would give 39; the two luminances are not interchangeable.
    EXPECT_EQ((*c).getL(), 18);

    Image gray16 = blank(1, 1, 1, 16);
    reinterpret_cast<uint16_t*>(gray16.getRawData())[0] = 65535;
    Image::const_iterator g(&gray16, false);
    double r, gg, b;
    (*g).getRGB(r, gg, b);
    // The double form of getRGB scales to 0..1, while getL stays on the sample's own scale, here
    // up to 65535.
    EXPECT_EQ(r, 1.0);
    EXPECT_EQ(gg, 1.0);
    EXPECT_EQ(b, 1.0);
    EXPECT_EQ(g.getL(), 65535);
}

TEST(RuntimeCursor, SetStoresInEveryFormat)
{
    struct Case {
        int spp, bps;
        int r, g, b;
        // Gray layouts store a luminance: pure red 255 gives about 54, which four bits keep as 3
        // and read back as 3 * 17 = 51.
        int expectRed;  // the first channel read back
    } const cases[] = {
        {1, 1, 255, 255, 255, 255}, {1, 2, 200, 200, 200, 255}, {1, 4, 255, 0, 0, 51},
        {1, 8, 10, 20, 30, 18},     {1, 16, 0, 65535, 0, 46868}, {3, 8, 1, 2, 3, 1},
        {4, 8, 4, 5, 6, 4},         {3, 16, 60000, 1, 2, 60000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spp << "x" << c.bps);
        Image image = blank(3, 1, c.spp, c.bps);
        Image::iterator it(&image, false);
        it = it.at(2, 0);
        it.setRGB(c.r, c.g, c.b);
        it.setA(77);
        // setRGB and setA change only the value the iterator holds; set() writes it to the image.
        // The check therefore reads through a second iterator.
        it.set();
        Image::iterator back = Image::iterator(&image, false).at(2, 0);
        *back;
        int r, g, b;
        back.getRGB(r, g, b);
        EXPECT_EQ(r, c.expectRed);
        // Only the four-channel layout stores alpha. The others report full opacity on their own
        // scale.
        EXPECT_EQ(back.getA(), c.spp == 4 ? 77 : (c.bps == 16 ? 65535 : 255));
    }
}

TEST(RuntimeCursor, DownWalksColumnByColumn)
{
    Image image = blank(3, 2, 3, 8);
    const uint8_t* p = image.getRawData();
    Image::const_iterator c(&image, false);
    const Image::const_iterator end(&image, true);
    std::vector<long> visited;
    // The step limit ends the loop even if down() never meets the end iterator.
    for (int steps = 0; c != end && steps < 10; ++steps, c.down())
        visited.push_back(c.ptr - p);
    // Pixels are 3 bytes and rows 9, so column 0 gives 0 and 9, column 1 gives 3 and 12, column 2
    // gives 6 and 15.
    EXPECT_EQ(visited, (std::vector<long>{0, 9, 3, 12, 6, 15}));

    // All three columns of a row share one byte here, so the pointer alone cannot tell them apart
    // and the steps are counted instead.
    Image bits = blank(3, 2, 1, 1);
    Image::const_iterator b(&bits, false);
    const Image::const_iterator bitsEnd(&bits, true);
    int count = 0;
    for (; b != bitsEnd && count < 10; b.down())
        ++count;
    EXPECT_EQ(count, 6);
}

TEST(RuntimeCursor, IncrementPastThePackedImageEqualsEnd)
{
    // Five pixels fill 5, 10 or 20 bits, never a whole number of bytes, so each row end has to
    // skip padding for 15 steps to land on the end.
    for (int bps : {1, 2, 4}) {
        Image image = blank(5, 3, 1, bps);
        Image::iterator it(&image, false);
        const Image::iterator end(&image, true);
        for (int i = 0; i < 15; ++i)
            ++it;
        EXPECT_TRUE(it == end) << bps;
    }
}

TEST(RuntimeCursor, UnhandledLayoutsReportTheirMember)
{
    Image image = blank(2, 2, 1, 8);
    // Changed after the buffer was allocated, so the image still has its 8-bit pixels.
    image.bps = 12;  // spp x bps = 12: a layout outside the eight formats
    testing::internal::CaptureStderr();
    Image::iterator it(&image, false);
    const std::string construct = testing::internal::GetCapturedStderr();
    EXPECT_EQ(construct, "unhandled spp/bps in /Sources/unified/image/Image:265\n");

    // The number is part of the message text and differs for each member, so it shows which one
    // reported. All steps share one iterator, and lambdas without captures convert to the plain
    // function pointer.
    struct Step {
        const char* what;
        int line;
        void (*call)(Image::iterator&);
    } const steps[] = {
        {"at", 128, [](Image::iterator& i) { i.at(1, 1); }},
        {"load", 178, [](Image::iterator& i) { *i; }},
        {"increment", 481, [](Image::iterator& i) { ++i; }},
        {"decrement", 622, [](Image::iterator& i) { --i; }},
        {"getL", 651, [](Image::iterator& i) { EXPECT_EQ(i.getL(), 0); }},
        {"getRGB int", 679, [](Image::iterator& i) { int r, g, b; i.getRGB(r, g, b); }},
        {"getRGB double", 710, [](Image::iterator& i) { double r, g, b; i.getRGB(r, g, b); }},
        {"setRGB int", 791, [](Image::iterator& i) { i.setRGB(1, 2, 3); }},
        {"setRGB double", 824, [](Image::iterator& i) { i.setRGB(0.1, 0.2, 0.3); }},
        {"set", 889, [](Image::iterator& i) { i.set(); }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        uint8_t* before = it.ptr;
        testing::internal::CaptureStderr();
        s.call(it);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "unhandled spp/bps in /Sources/unified/image/ImageIterator:" + std::to_string(s.line) + "\n");
        // An operation on an unhandled layout must leave the cursor where it was.
        EXPECT_EQ(it.ptr, before);
    }
    Image::const_iterator c(&image, false);
    testing::internal::CaptureStderr();
    c.down();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unhandled spp/bps in /Sources/unified/image/ImageIterator:580\n");
}
