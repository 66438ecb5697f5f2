// Colour-space conversion: every pair of pixel formats, the single steps and
// the codec's gray fast path.

#include "image/Colorspace.hpp"

#include "image/ImageCodec.hpp"

#include "NetpbmJudge.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Checks the colour-space steps on small images whose samples are written and read back one at a
// time, so that the expected values come from arithmetic in the tests. makeImage packs samples
// into rows, a conversion changes the image in place, readPixels unpacks it, and either expected
// or a table of worked cases says what must come out. A stub codec counts how often it is asked
// for gray, and Netpbm tools judge a few widening conversions. The format names double as
// conversion targets and trace labels.
struct PixelFormat {
    const char* name;
    int spp;
    int bps;
};

// Used as source and as target, the table gives 64 pairs, among them eight where nothing has to
// change.
const PixelFormat kPixelFormats[] = {
    {"gray1", 1, 1}, {"gray2", 1, 2}, {"gray4", 1, 4},  {"gray8", 1, 8},
    {"gray16", 1, 16}, {"rgb8", 3, 8}, {"rgba8", 4, 8}, {"rgb16", 3, 16},
};

using Pixel = std::vector<int>;  // samples on the format's own scale

// Writes samples into an image of the given layout, rows `stride` bytes apart
// (0: packed); 16-bit samples in the machine's order.
Image makeImage(int w, int h, int spp, int bps, const std::vector<Pixel>& pixels, unsigned stride = 0)
{
    Image image;
    // resize takes no layout arguments, so spp and bps have to be in place before it works out the
    // row length.
    image.spp = uint8_t(spp), image.bps = uint8_t(bps);
    image.resize(w, h, stride);
    uint8_t* data = image.getRawData();
    // Samples below 8 bits are ORed in further down, which needs a zeroed buffer. It also fixes
    // the padding, so that bytesOf can compare whole rows.
    std::memset(data, 0, size_t(image.stride()) * h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = data + size_t(y) * image.stride();
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < spp; ++c) {
                const int v = pixels[size_t(y) * w + x][c];
                const int i = x * spp + c;
                if (bps == 16) {
                    const uint16_t s = uint16_t(v);
                    std::memcpy(row + 2 * i, &s, 2);
                } else if (bps == 8) {
                    row[i] = uint8_t(v);
                } else {
                    // The first sample of a byte sits in its top bits: at 1 bit, i 9 lands in byte
                    // 1, shifted left by 8 - 1 - 1 = 6, which sets 0x40.
                    row[i * bps / 8] |= uint8_t(v << (8 - bps - (i * bps) % 8));
                }
            }
    }
    return image;
}

// Reverses makeImage by the layout the image has now, not the one a test asked for, so a wrong
// sample count shows up as pixels of the wrong length.
std::vector<Pixel> readPixels(Image& image)
{
    std::vector<Pixel> out;
    const uint8_t* data = image.getRawData();
    const int spp = image.spp, bps = image.bps;
    for (int y = 0; y < image.h; ++y) {
        const uint8_t* row = data + size_t(y) * image.stride();
        for (int x = 0; x < image.w; ++x) {
            Pixel p;
            for (int c = 0; c < spp; ++c) {
                const int i = x * spp + c;
                if (bps == 16) {
                    uint16_t s;
                    std::memcpy(&s, row + 2 * i, 2);
                    p.push_back(s);
                } else if (bps == 8) {
                    p.push_back(row[i]);
                } else {
                    // The mask drops the samples to the left, which the shift leaves in the higher
                    // bits.
                    p.push_back((row[i * bps / 8] >> (8 - bps - (i * bps) % 8)) & ((1 << bps) - 1));
                }
            }
            out.push_back(p);
        }
    }
    return out;
}

// A gradient with distinct channels, on the format's scale.
Pixel gradient(const PixelFormat& f, int i)
{
    const int top = f.bps == 16 ? 65535 : (1 << f.bps) - 1;
    Pixel p;
    // The channel number enters both a factor and an offset, so swapped channels are noticed. For
    // rgb8, pixel 1 is 7950, 35880 and 63810 modulo 256, that is {14, 40, 66}.
    for (int c = 0; c < f.spp; ++c)
        p.push_back(int((int64_t(i) * 7919 * (c + 1) + c * 20011 + i * i * 31) % (int64_t(top) + 1)));
    return p;
}

// Integer division truncates. The weights add up to 100, so equal channels come back unchanged,
// and 16-bit samples stay well within an int.
int weighted(int r, int g, int b)
{
    return (30 * r + 59 * g + 11 * b) / 100;
}

// What a conversion of `p` from `from` to `to` must give: 16-bit targets keep
// 16-bit precision (8-bit sources widen by 257 before mixing), every other
// target works on 8-bit values, and 1-bit results threshold at 127.
Pixel expected(const PixelFormat& from, const PixelFormat& to, const Pixel& p)
{
    const bool colour = from.spp >= 3;
    if (to.bps == 16) {
        int v[3];
        for (int c = 0; c < 3; ++c) {
            // A gray source feeds its one sample to all three channels.
            const int s = p[colour ? c : 0];
            // Shallow samples go to 8 bits first and are then widened: a gray2 sample of 2 becomes
            // 2 * 255 / 3 = 170, then 170 * 257 = 43690.
            v[c] = from.bps == 16 ? s : from.bps == 8 ? s * 257 : s * 255 / ((1 << from.bps) - 1) * 257;
        }
        if (to.spp == 1)
            return {colour ? weighted(v[0], v[1], v[2]) : v[0]};
        return {v[0], v[1], v[2]};
    }
    int v[3];
    for (int c = 0; c < 3; ++c) {
        const int s = p[colour ? c : 0];
        // A 16-bit sample gives its high byte, cut off and not rounded: 0x12FF becomes 0x12.
        v[c] = from.bps == 16 ? s >> 8 : from.bps == 8 ? s : s * 255 / ((1 << from.bps) - 1);
    }
    const int gray = colour ? weighted(v[0], v[1], v[2]) : v[0];
    // Bits per pixel tell the remaining targets apart: 1 to 8 are gray, 24 is rgb8, and rgba8 with
    // 32 falls to the return below. gray16 would be 16, but has already returned.
    switch (to.bps * to.spp) {
    case 1: return {gray > 127 ? 1 : 0};
    case 2: return {gray >> 6};
    case 4: return {gray >> 4};
    case 8: return {gray};
    case 24: return {v[0], v[1], v[2]};
    }
    // Only an rgba8 source has an alpha of its own to keep; every other one becomes opaque.
    return {v[0], v[1], v[2], from.spp == 4 ? p[3] : 255};
}

TEST(Colorspace, ConvertsEveryPairOfFormats)
{
    const int w = 7, h = 3;  // odd width: partial bytes at every row end
    for (const PixelFormat& from : kPixelFormats)
        for (const PixelFormat& to : kPixelFormats) {
            SCOPED_TRACE(std::string(from.name) + " -> " + to.name);
            std::vector<Pixel> src;
            for (int i = 0; i < w * h; ++i)
                src.push_back(gradient(from, i));
            Image image = makeImage(w, h, from.spp, from.bps, src);
            // Cleared after the image is built, so that the check below sees only what the
            // conversion did.
            image.modified = false;
            EXPECT_TRUE(colorspace_by_name(image, to.name, 127));
            ASSERT_EQ(image.spp, to.spp);
            ASSERT_EQ(image.bps, to.bps);
            // Conversions must leave packed rows, with no more bytes than the pixels need.
            EXPECT_EQ(image.stride(), image.stridefill());
            // Converting a format to itself may leave the flag clear; any real change has to set
            // it.
            EXPECT_TRUE(image.modified || std::string(from.name) == to.name);
            const std::vector<Pixel> got = readPixels(image);
            for (int i = 0; i < w * h; ++i)
                ASSERT_EQ(got[i], expected(from, to, src[i])) << "pixel " << i;
        }
}

TEST(Colorspace, ConvertsRowsWithPadding)
{
    // Every step reads its source with the old stride and writes packed rows.
    for (const PixelFormat& from : kPixelFormats)
        for (const char* to : {"gray1", "gray8", "rgb8", "rgba8", "rgb16"}) {
            SCOPED_TRACE(std::string(from.name) + " -> " + to);
            const PixelFormat* target = nullptr;
            // The names in the list above all occur in the table, so target is set before it is
            // dereferenced.
            for (const PixelFormat& f : kPixelFormats)
                if (std::string(f.name) == to)
                    target = &f;
            std::vector<Pixel> src;
            for (int i = 0; i < 15; ++i)
                src.push_back(gradient(from, i));
            // Five pixels need at most 30 bytes, for rgb16. With rows 64 bytes apart, a step that
            // took them for packed would read zero padding as pixels from the second row on.
            Image image = makeImage(5, 3, from.spp, from.bps, src, 64);
            EXPECT_TRUE(colorspace_by_name(image, to, 127));
            const std::vector<Pixel> got = readPixels(image);
            for (int i = 0; i < 15; ++i)
                ASSERT_EQ(got[i], expected(from, *target, src[i])) << "pixel " << i;
        }
}

TEST(Colorspace, WorkedValues)
{
    struct Case {
        const char* why;
        PixelFormat from;
        Pixel in;
        const char* to;
        Pixel out;
    };
    // The numbers follow by hand: 0xA * 255 / 15 = 170, 30 * 255 / 100 = 76 and 11 * 255 / 100 =
    // 28, both cut off. The targets GRAY and RGB also pin that names match in capitals.
    const Case cases[] = {
        {"gray4 0xA", {"gray4", 1, 4}, {0xA}, "gray8", {170}},
        {"gray16 high byte", {"gray16", 1, 16}, {0x1234}, "gray8", {0x12}},
        {"gray8 1 widens", {"gray8", 1, 8}, {1}, "gray16", {257}},
        {"gray8 255 widens", {"gray8", 1, 8}, {255}, "gray16", {65535}},
        {"red weight", {"rgb8", 3, 8}, {255, 0, 0}, "gray", {76}},
        {"blue weight", {"rgb8", 3, 8}, {0, 0, 255}, "GRAY", {28}},
        {"alpha dropped by rgb", {"rgba8", 4, 8}, {1, 2, 3, 4}, "RGB", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Image image = makeImage(1, 1, c.from.spp, c.from.bps, {c.in});
        EXPECT_TRUE(colorspace_by_name(image, c.to, 127));
        EXPECT_EQ(readPixels(image)[0], c.out);
    }

    // 127 and 128 lie on either side of the threshold: a value equal to it stays black.
    Image gray = makeImage(4, 1, 1, 8, {{0}, {127}, {128}, {255}});
    EXPECT_TRUE(colorspace_by_name(gray, "bw", 127));
    EXPECT_EQ(gray.getRawData()[0], 0x30);  // bits 0 0 1 1, zeros below
}

TEST(Colorspace, RejectsUnknownNamesAndLayouts)
{
    Image image = makeImage(2, 1, 3, 8, {{1, 2, 3}, {4, 5, 6}});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(colorspace_by_name(image, "cmyk", 127));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Requested colorspace conversion not yet implemented.\n");
    // An unknown name must leave both layout and samples as they were.
    EXPECT_EQ(image.spp, 3);
    EXPECT_EQ(readPixels(image)[1], (Pixel{4, 5, 6}));

    // Two samples per pixel is no format of ours: the layout is taken, unconverted.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(colorspace_convert(image, 2, 8, 127));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Incomplete colorspace conversion. Requested: spp: 2, bps: 8 - now at spp: 3, bps: 8\n");
    EXPECT_EQ(image.spp, 2);
    // Two pixels of two 8-bit samples: the row length follows the layout that was taken.
    EXPECT_EQ(image.stride(), 4u);

    // Two samples of 8 bits make 16 bits per pixel, and the test pins gray16 as the name for that;
    // five samples have no name.
    EXPECT_STREQ(colorspace_name(image), "gray16");
    image.spp = 5;
    EXPECT_STREQ(colorspace_name(image), "");
}

TEST(Colorspace, ImageWithoutPixelsTakesTheLayout)
{
    Image image;
    // The fields are set by hand without a resize, so there is no buffer. The conversion then has
    // only the layout to change and must not allocate pixels.
    image.w = 10, image.h = 10, image.spp = 1, image.bps = 1;
    EXPECT_TRUE(colorspace_by_name(image, "rgb", 127));
    EXPECT_EQ(image.spp, 3);
    EXPECT_EQ(image.bps, 8);
    EXPECT_EQ(image.getRawData(), nullptr);
}

// A codec whose toGray hands back an 8-bit gray image of value 42.
class GrayingCodec : public ImageCodec
{
public:
    // The counter belongs to the test and not to the codec, so it can be read after the conversion
    // whatever has become of the codec by then.
    GrayingCodec(Image* image, int* offers) : ImageCodec(image), offers(offers) {}
    std::string getID() override { return "GRAYING"; }
    bool writeImage(std::ostream*, Image&, int, const std::string&) override { return false; }
    // Fills in 200 when the pixels are first needed. A result derived from 200 therefore shows
    // that the ordinary steps ran, while 42 shows that toGray answered.
    void decodeNow(Image* image) override
    {
        image->resize(image->w, image->h);
        std::memset(image->getRawData(), 200, size_t(image->stride()) * image->h);
    }
    bool toGray(Image& image) override
    {
        ++*offers;
        image.spp = 1, image.bps = 8;
        image.setRawData(nullptr);
        image.resize(image.w, image.h);
        std::memset(image.getRawData(), 42, size_t(image.stride()) * image.h);
        // True says that the image already holds the gray pixels, so no further step may run over
        // them.
        return true;
    }

private:
    int* offers;
};

TEST(Colorspace, OffersGray8ToTheCodecOnly)
{
    struct Case {
        const char* target;
        bool modified;
        int offers;
        Pixel first;
    };
    // Equal channels of 200 weigh to 200, so gray16 must read 200 * 257 = 51400 and bw must read
    // 1. Only an unmodified image going to gray8 may end up with the codec's 42.
    const Case cases[] = {
        {"gray8", false, 1, {42}},
        {"gray16", false, 0, {weighted(200, 200, 200) * 257}},  // must not come back 8-bit
        {"bw", false, 0, {1}},
        {"rgb16", false, 0, {200 * 257, 200 * 257, 200 * 257}},
        {"gray", true, 0, {weighted(200, 200, 200)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        int offers = 0;
        Image image;
        // The image gets a size and a layout but no pixels, which leaves the decoding to the
        // codec.
        image.w = 3, image.h = 2, image.spp = 3, image.bps = 8;
        image.setCodec(new GrayingCodec(&image, &offers));
        if (c.modified) {
            // Fetching the pixels makes the codec decode them, and handing them back declares them
            // changed. From then on the codec's own data may differ from the image, so it must not
            // be asked for gray.
            image.getRawData();
            image.setRawData();
        }
        EXPECT_TRUE(colorspace_by_name(image, c.target, 127));
        EXPECT_EQ(offers, c.offers);
        EXPECT_EQ(readPixels(image)[0], c.first);
    }
}

// Unlike readPixels this takes in padding bytes and unused bits, so a stray write within the rows
// shows as well.
std::vector<int> bytesOf(Image& image)
{
    const uint8_t* data = image.getRawData();
    return std::vector<int>(data, data + size_t(image.stride()) * image.h);
}

// Palette tables of 16-bit entries from 8-bit colours, as the codecs build them.
struct Tables {
    // Either all colours of a palette have a fourth value or none has: a mixture would leave `a`
    // shorter than the entry count that apply passes on.
    std::vector<uint16_t> r, g, b, a;
    explicit Tables(const std::vector<Pixel>& colours)
    {
        for (const Pixel& c : colours) {
            // Multiplying by 257 repeats the byte, so 255 becomes 65535 and the high byte is still
            // the 8-bit colour.
            r.push_back(uint16_t(c[0] * 257));
            g.push_back(uint16_t(c[1] * 257));
            b.push_back(uint16_t(c[2] * 257));
            if (c.size() > 3)
                a.push_back(uint16_t(c[3] * 257));
        }
    }
    void apply(Image& image)
    {
        // A null alpha table marks a palette without alpha. The count is the real number of
        // colours, which may be less than the index depth could address.
        colorspace_de_palette(image, int(r.size()), r.data(), g.data(), b.data(), a.empty() ? nullptr : a.data());
    }
};

TEST(Colorspace, DePalette)
{
    // Entry i is gray i, so an 8-bit index already equals its colour and the image needs no
    // change.
    std::vector<Pixel> ramp;
    for (int i = 0; i < 256; ++i)
        ramp.push_back({i, i, i});
    struct Case {
        const char* why;
        PixelFormat index;
        std::vector<Pixel> palette;
        std::vector<Pixel> in;  // indexes
        PixelFormat out;
        std::vector<Pixel> expected;
        bool modified;
    };
    // The palette decides the result: black and white give 1 bit, other grays gray8, colours rgb8
    // and an alpha table rgba8. Where the indexes already mean the right samples, the image must
    // not be marked as modified either.
    const Case cases[] = {
        {"1 bit black then white: untouched", {"", 1, 1}, {{0, 0, 0}, {255, 255, 255}}, {{0}, {1}, {1}},
         {"", 1, 1}, {{0}, {1}, {1}}, false},
        {"1 bit white then black: inverted", {"", 1, 1}, {{255, 255, 255}, {0, 0, 0}}, {{0}, {1}, {1}},
         {"", 1, 1}, {{1}, {0}, {0}}, true},
        {"identity ramp: untouched", {"", 1, 8}, ramp, {{0}, {77}, {255}}, {"", 1, 8}, {{0}, {77}, {255}}, false},
        {"8 bit black and white: to 1 bit", {"", 1, 8}, {{0, 0, 0}, {255, 255, 255}}, {{1}, {0}, {1}},
         {"", 1, 1}, {{1}, {0}, {1}}, true},
        {"2 bit two entries: to 1 bit", {"", 1, 2}, {{0, 0, 0}, {255, 255, 255}}, {{0}, {1}, {1}},
         {"", 1, 1}, {{0}, {1}, {1}}, true},
        {"gray palette to gray8", {"", 1, 4}, {{9, 9, 9}, {50, 50, 50}, {200, 200, 200}}, {{2}, {0}, {1}},
         {"", 1, 8}, {{200}, {9}, {50}}, true},
        {"colours", {"", 1, 2}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}, {{3}, {0}, {2}},
         {"", 3, 8}, {{10, 11, 12}, {1, 2, 3}, {7, 8, 9}}, true},
        {"index beyond the entries reads black", {"", 1, 8}, {{1, 2, 3}, {4, 5, 6}}, {{1}, {2}, {255}},
         {"", 3, 8}, {{4, 5, 6}, {0, 0, 0}, {0, 0, 0}}, true},
        {"alpha table", {"", 1, 1}, {{1, 2, 3, 4}, {5, 6, 7, 8}}, {{1}, {0}, {1}}, {"", 4, 8},
         {{5, 6, 7, 8}, {1, 2, 3, 4}, {5, 6, 7, 8}}, true},
        {"16-bit indexes to gray", {"", 1, 16}, {{9, 9, 9}, {50, 50, 50}, {70, 70, 70}}, {{2}, {1}, {0}},
         {"", 1, 8}, {{70}, {50}, {9}}, true},
        {"16-bit indexes to colour", {"", 1, 16}, {{1, 2, 3}, {4, 5, 6}}, {{1}, {0}, {40000}},
         {"", 3, 8}, {{4, 5, 6}, {1, 2, 3}, {0, 0, 0}}, true},
    };
    // Three pixels leave a partly filled byte at each row end below 8 bits, so height 3 also shows
    // whether every row starts on its own byte.
    for (const Case& c : cases)
        for (int height : {1, 3}) {
            SCOPED_TRACE(std::string(c.why) + ", height " + std::to_string(height));
            std::vector<Pixel> in, expected;
            for (int y = 0; y < height; ++y) {
                // Every row repeats the same pixels, so a row that is skipped or shifted differs
                // from its expected copy.
                in.insert(in.end(), c.in.begin(), c.in.end());
                expected.insert(expected.end(), c.expected.begin(), c.expected.end());
            }
            Image image = makeImage(3, height, 1, c.index.bps, in);
            image.modified = false;
            Tables(c.palette).apply(image);
            ASSERT_EQ(image.spp, c.out.spp);
            ASSERT_EQ(image.bps, c.out.bps);
            EXPECT_EQ(image.modified, c.modified);
            EXPECT_EQ(readPixels(image), expected);
        }
}

TEST(Colorspace, PackLine)
{
    // Planar row 1 interleaves into row 0.
    Image rgb = makeImage(3, 2, 3, 8, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 2, 3}, {11, 12, 13}, {21, 22, 23}});
    // The source row is read as one plane after the other: 1 2 3, 11 12 13, 21 22 23. Pixel 0
    // takes the first of each, {1, 11, 21}, and pixel 2 the last.
    colorspace_pack_line(rgb, 0, 1);
    EXPECT_EQ(readPixels(rgb)[0], (Pixel{1, 11, 21}));
    EXPECT_EQ(readPixels(rgb)[2], (Pixel{3, 13, 23}));

    Image wide = makeImage(2, 2, 3, 16, {{0, 0, 0}, {0, 0, 0}, {100, 200, 300}, {400, 500, 600}});
    // The same with 16-bit samples: the planes are 100 200, 300 400 and 500 600.
    colorspace_pack_line(wide, 0, 1);
    EXPECT_EQ(readPixels(wide)[0], (Pixel{100, 300, 500}));
    EXPECT_EQ(readPixels(wide)[1], (Pixel{200, 400, 600}));

    Image rgba = makeImage(2, 2, 4, 8, {{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 2, 3, 4}, {5, 6, 7, 8}});
    // Four planes of two samples: 1 2, 3 4, 5 6 and 7 8.
    colorspace_pack_line(rgba, 0, 1);
    EXPECT_EQ(readPixels(rgba)[0], (Pixel{1, 3, 5, 7}));

    Image gray16 = makeImage(2, 2, 1, 16, {{0}, {0}, {65535}, {7}});
    // With a single channel planar and interleaved order are the same, so the row arrives as it
    // was.
    colorspace_pack_line(gray16, 0, 1);
    EXPECT_EQ(readPixels(gray16)[1], (Pixel{7}));

    // 1-bit rows: one 8-bit value per pixel in, top bits out.
    Image bits = makeImage(9, 8, 1, 1, std::vector<Pixel>(72, Pixel{0}));
    uint8_t* data = bits.getRawData();
    const uint8_t values[9] = {255, 0, 128, 127, 200, 1, 0, 255, 130};
    // Nine pixels of 1 bit take 2 bytes, so the eight rows hold 16. The nine source values run
    // from offset 4 to 13, over several rows but within the buffer.
    std::memcpy(data + 2 * bits.stride(), values, 9);
    colorspace_pack_line(bits, 0, 2);
    // The top bits of the first eight values are 1 0 1 0 1 0 0 1, that is 0xA9; the ninth, 130,
    // opens the second byte with 0x80.
    EXPECT_EQ(data[0], 0xA9);
    EXPECT_EQ(data[1], 0x80);

    // Rows outside the image, or a source row running past the buffer, do nothing.
    const std::vector<int> before = bytesOf(bits);
    colorspace_pack_line(bits, 0, 8);
    colorspace_pack_line(bits, -1, 0);
    // Row 7 exists, but nine values from offset 14 would end at 23, beyond the 16 bytes.
    colorspace_pack_line(bits, 0, 7);
    EXPECT_EQ(bytesOf(bits), before);
}

TEST(Colorspace, DeIeee)
{
    const float floats[] = {-3.5f, 0.0f, 127.9f, 255.0f, 1e30f, std::numeric_limits<float>::quiet_NaN()};
    Image image;
    image.spp = 3, image.bps = 32;
    image.resize(1, 2, 16);  // padded rows: 12 bytes of floats in 16
    uint8_t* data = image.getRawData();
    std::memcpy(data, floats, 12);
    // The second row begins at the stride of 16, not right after the 12 bytes of the first.
    std::memcpy(data + 16, floats + 3, 12);
    colorspace_de_ieee(image);
    EXPECT_EQ(image.bps, 8);
    EXPECT_EQ(image.stride(), 3u);
    // Values are limited to 0..255 and cut off: -3.5 gives 0, 127.9 gives 127 and 1e30 gives 255.
    // NaN fits no range and must come out as 0.
    EXPECT_EQ(readPixels(image), (std::vector<Pixel>{{0, 0, 127}, {255, 255, 0}}));

    const double doubles[] = {12.7, 300.0};
    Image wide;
    wide.spp = 1, wide.bps = 64;
    wide.resize(2, 1);
    std::memcpy(wide.getRawData(), doubles, sizeof doubles);
    colorspace_de_ieee(wide);
    // Doubles follow the same rule: 12.7 is cut off to 12 and 300 is limited to 255.
    EXPECT_EQ(readPixels(wide), (std::vector<Pixel>{{12}, {255}}));

    Image other = makeImage(1, 1, 1, 16, {{5}});
    testing::internal::CaptureStderr();
    colorspace_de_ieee(other);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "colorspace_de_ieee: unsupported bps: 16\n");
    // A depth that is not handled leaves the image alone apart from the message.
    EXPECT_EQ(other.bps, 16);
}

// A picture of 0 and 255 as text, one string per row ('#' white).
Image picture(const std::vector<std::string>& rows)
{
    std::vector<Pixel> pixels;
    for (const std::string& row : rows)
        for (char c : row)
            pixels.push_back({c == '#' ? 255 : c == '+' ? 128 : 0});
    return makeImage(int(rows[0].size()), int(rows.size()), 1, 8, pixels);
}

TEST(Colorspace, DenoiseNeighbours)
{
    struct Case {
        const char* why;
        bool eight;
        std::vector<std::string> in, out;
    };
    // In the 2 by 2 checkerboard each pixel has two neighbours of the other colour, so all four
    // flip together; a pass that saw its own results would not give that. With two black
    // neighbours out of eight, the centre sums to 6 * 255 = 1530, short of the 7 * 255 = 1785 that
    // would whiten it.
    const Case cases[] = {
        {"lone white pixel", false, {"...", ".#.", "..."}, {"...", "...", "..."}},
        {"lone black pixel", false, {"###", "#.#", "###"}, {"###", "###", "###"}},
        {"border pixel with 3 white neighbours", false, {"#.#", ".#.", "..."}, {".#.", "...", "..."}},
        {"mixed neighbours keep the pixel", false, {"+#.", "...", "..."}, {"+#.", "...", "..."}},
        {"decisions read the old pixels", false, {"#.", ".#"}, {".#", "#."}},
        {"eight: one white neighbour is noise", true, {"#..", ".#.", "..."}, {"...", "...", "..."}},
        {"eight: one black neighbour is tolerated", true, {".##", "#.#", "###"}, {"###", "###", "###"}},
        {"eight: two black neighbours keep", true, {"..#", "#.#", "###"}, {"...", "#.#", "###"}},
        {"a single pixel has no neighbours", false, {"#"}, {"#"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Image image = picture(c.in);
        colorspace_gray8_denoise_neighbours(image, c.eight);
        Image expected = picture(c.out);
        EXPECT_EQ(bytesOf(image), bytesOf(expected));
    }
    // Larger pages: every pixel by the rule, counted out here neighbour by
    // neighbour (clipped at the edges), on black and on white pages with
    // specks of the other and of grey, where single neighbours decide.
    for (const auto& [w, h] : {std::pair{1, 7}, std::pair{7, 1}, std::pair{2, 5}, std::pair{37, 11}})
        for (const bool eight : {false, true})
            for (const int ground : {0, 255}) {
                SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + (eight ? ", eight" : ", four") +
                             (ground ? ", white" : ", black"));
                std::vector<Pixel> pixels;
                // 7919 leaves 2 modulo 7 and 7 modulo 23. The opposite colour thus falls on every
                // seventh pixel and grey on pixels 10, 33 and so on; at 56 both match and the
                // first test wins.
                for (int i = 0; i < w * h; ++i)
                    pixels.push_back({i * 7919 % 7 == 0 ? 255 - ground : i * 7919 % 23 == 1 ? 128 : ground});
                Image image = makeImage(w, h, 1, 8, pixels);
                // The rule is worked out on the old pixels, and the call below changes the image
                // in place.
                const std::vector<Pixel> before = readPixels(image);
                colorspace_gray8_denoise_neighbours(image, eight);
                const std::vector<Pixel> after = readPixels(image);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        int n = 0, sum = 0;
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx) {
                                const int nx = x + dx, ny = y + dy;
                                // The centre never counts as its own neighbour, and without
                                // `eight` one of dx and dy has to be zero, which rules out
                                // diagonals. A corner is left with 3 neighbours of eight, or 2 of
                                // four.
                                if ((dx || dy) && (eight || !dx || !dy) && nx >= 0 && ny >= 0 && nx < w && ny < h) {
                                    ++n;
                                    sum += before[size_t(ny * w + nx)][0];
                                }
                            }
                        int expected = before[size_t(y * w + x)][0];
                        // With eight neighbours one deviating pixel is tolerated: a single white
                        // one sums to 255, while two greys of 128 reach 256 and block it. The
                        // order counts at the ends of a page one pixel wide: with n = 1 both
                        // conditions hold for any neighbour, and black wins.
                        if (n > 0 && (eight ? sum < 256 : sum == 0))
                            expected = 0;
                        else if (n > 0 && (eight ? sum >= (n - 1) * 255 : sum == n * 255))
                            expected = 255;
                        EXPECT_EQ(after[size_t(y * w + x)][0], expected) << x << "," << y;
                    }
            }

    Image bits = makeImage(3, 1, 1, 1, {{1}, {0}, {1}});
    colorspace_gray8_denoise_neighbours(bits, false);  // 8-bit gray only
    EXPECT_EQ(readPixels(bits), (std::vector<Pixel>{{1}, {0}, {1}}));
}

TEST(Colorspace, OtherSingleSteps)
{
    Image cmyk = makeImage(2, 1, 4, 8, {{10, 20, 30, 40}, {200, 0, 0, 100}});
    // Each channel is 255 minus ink minus black, not below 0: 255 - 10 - 40 = 205, while 255 - 200
    // - 100 gives 0.
    colorspace_cmyk_to_rgb(cmyk);
    EXPECT_EQ(cmyk.spp, 3);
    EXPECT_EQ(readPixels(cmyk), (std::vector<Pixel>{{205, 195, 185}, {0, 155, 155}}));

    Image cmyk16 = makeImage(1, 1, 4, 16, {{1000, 2000, 60000, 10000}});
    // At 16 bits the same sum starts from 65535: 65535 - 1000 - 10000 = 54535.
    colorspace_cmyk_to_rgb(cmyk16);
    EXPECT_EQ(readPixels(cmyk16), (std::vector<Pixel>{{54535, 53535, 0}}));

    Image argb = makeImage(2, 1, 4, 8, {{9, 1, 2, 3}, {9, 4, 5, 6}});
    // The leading alpha byte of each pixel is dropped and the other three keep their order.
    colorspace_argb8_to_rgb8(argb);
    EXPECT_EQ(readPixels(argb), (std::vector<Pixel>{{1, 2, 3}, {4, 5, 6}}));

    Image dropout = makeImage(2, 1, 3, 8, {{10, 20, 30}, {40, 50, 60}});
    // The last three numbers weigh red, green and blue; 0, 100, 0 keeps green alone, so 20 and 50.
    colorspace_rgb8_to_gray8(dropout, 3, 0, 100, 0);
    EXPECT_EQ(readPixels(dropout), (std::vector<Pixel>{{20}, {50}}));
    Image noWeights = makeImage(1, 1, 3, 8, {{10, 20, 30}});
    colorspace_rgb8_to_gray8(noWeights, 3, 0, 0, 0);  // would divide by zero
    EXPECT_EQ(noWeights.spp, 3);

    Image threshold = makeImage(3, 1, 1, 8, {{100}, {101}, {255}});
    // Only values above the threshold turn white, so 100 itself becomes 0.
    colorspace_gray8_threshold(threshold, 100);
    EXPECT_EQ(readPixels(threshold), (std::vector<Pixel>{{0}, {255}, {255}}));

    // Padded rows keep their proportion when alpha is added.
    Image padded = makeImage(3, 2, 3, 8, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}, {16, 17, 18}},
                             16);
    colorspace_rgb8_to_rgba8(padded, 99);
    // The old stride of 16 grows with the pixel size from 3 to 4 bytes: 16 * 4 / 3 = 21, cut off.
    // The packed row would need only 12.
    EXPECT_EQ(padded.rowstride, 21u);
    EXPECT_EQ(readPixels(padded)[5], (Pixel{16, 17, 18, 99}));

    Image gray = makeImage(3, 1, 1, 8, {{0}, {1}, {255}});
    colorspace_8_to_16(gray);
    // Packed rows double with the sample size, from 3 bytes to 6.
    EXPECT_EQ(gray.rowstride, 6u);
    EXPECT_EQ(readPixels(gray), (std::vector<Pixel>{{0}, {257}, {65535}}));
}

TEST(Colorspace, HostileWidthIsRefusedBeforeAnyChange)
{
    // Three samples of this width no longer fit a 32-bit row length; the
    // step must refuse before it grows the buffer, not write past it.
    Image image;
    image.spp = 1, image.bps = 8;
    // One byte per pixel makes 1610612736 bytes a row, which fits 32 bits; three would make
    // 4831838208, which exceeds 4294967295.
    image.resize(0x60000000, 1);  // untouched, so only address space is used
    const uint8_t* before = image.getRawData();
    EXPECT_THROW(colorspace_gray8_to_rgb8(image), std::overflow_error);
    EXPECT_EQ(image.spp, 1);
    // The same pointer and spp show that the refusal came before any change to the buffer or the
    // layout.
    EXPECT_EQ(image.getRawData(), before);
}

TEST(Colorspace, NetpbmAgrees)
{
    struct Case {
        PixelFormat from;
        const char* to;
        const char* judge;
    };
    // These steps multiply by a whole number (85, 17 or 257) or copy gray into three channels.
    // Nothing is rounded, so both programs must agree on every sample.
    const Case cases[] = {
        {{"gray2", 1, 2}, "gray8", "pamdepth 255"},    {{"gray4", 1, 4}, "gray8", "pamdepth 255"},
        {{"gray8", 1, 8}, "gray16", "pamdepth 65535"}, {{"rgb8", 3, 8}, "rgb16", "pamdepth 65535"},
        {{"gray8", 1, 8}, "rgb8", "ppmtoppm"},         {{"gray16", 1, 16}, "rgb16", "ppmtoppm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from.name) + " -> " + c.to + " judged by " + c.judge);
        std::vector<Pixel> src;
        for (int i = 0; i < 40; ++i)
            src.push_back(gradient(c.from, i));
        Image image = makeImage(8, 5, c.from.spp, c.from.bps, src);
        // The judge gets its copy before our conversion, which overwrites the image in place.
        const NetpbmPicture judged = netpbmJudge(c.judge, toNetpbm(image));
        // Stops here when the judge's picture has no depth, as the comparisons below would then
        // say nothing about our conversion.
        ASSERT_NE(judged.depth, 0);
        ASSERT_TRUE(colorspace_by_name(image, c.to, 127));
        const NetpbmPicture ours = netpbmSamples(image);
        EXPECT_EQ(ours.depth, judged.depth);
        EXPECT_EQ(ours.maxval, judged.maxval);
        EXPECT_EQ(ours.samples, judged.samples);
    }
}

}  // namespace
