// Colour-space conversion: every pair of pixel formats, the single steps and
// the codec's gray fast path.

#include "image/Colorspace.hpp"

#include "image/ImageCodec.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Format {
    const char* name;
    int spp;
    int bps;
};

const Format kFormats[] = {
    {"gray1", 1, 1}, {"gray2", 1, 2}, {"gray4", 1, 4},  {"gray8", 1, 8},
    {"gray16", 1, 16}, {"rgb8", 3, 8}, {"rgba8", 4, 8}, {"rgb16", 3, 16},
};

using Pixel = std::vector<int>;  // samples on the format's own scale

// Writes samples into an image of the given layout, rows `stride` bytes apart
// (0: packed); 16-bit samples in the machine's order.
Image makeImage(int w, int h, int spp, int bps, const std::vector<Pixel>& pixels, unsigned stride = 0)
{
    Image image;
    image.spp = uint8_t(spp), image.bps = uint8_t(bps);
    image.resize(w, h, stride);
    uint8_t* data = image.getRawData();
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
                    row[i * bps / 8] |= uint8_t(v << (8 - bps - (i * bps) % 8));
                }
            }
    }
    return image;
}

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
                    p.push_back((row[i * bps / 8] >> (8 - bps - (i * bps) % 8)) & ((1 << bps) - 1));
                }
            }
            out.push_back(p);
        }
    }
    return out;
}

// A gradient with distinct channels, on the format's scale.
Pixel gradient(const Format& f, int i)
{
    const int top = f.bps == 16 ? 65535 : (1 << f.bps) - 1;
    Pixel p;
    for (int c = 0; c < f.spp; ++c)
        p.push_back(int((int64_t(i) * 7919 * (c + 1) + c * 20011 + i * i * 31) % (int64_t(top) + 1)));
    return p;
}

int weighted(int r, int g, int b)
{
    return (30 * r + 59 * g + 11 * b) / 100;
}

// What a conversion of `p` from `from` to `to` must give: 16-bit targets keep
// 16-bit precision (8-bit sources widen by 257 before mixing), every other
// target works on 8-bit values, and 1-bit results threshold at 127.
Pixel expected(const Format& from, const Format& to, const Pixel& p)
{
    const bool colour = from.spp >= 3;
    if (to.bps == 16) {
        int v[3];
        for (int c = 0; c < 3; ++c) {
            const int s = p[colour ? c : 0];
            v[c] = from.bps == 16 ? s : from.bps == 8 ? s * 257 : s * 255 / ((1 << from.bps) - 1) * 257;
        }
        if (to.spp == 1)
            return {colour ? weighted(v[0], v[1], v[2]) : v[0]};
        return {v[0], v[1], v[2]};
    }
    int v[3];
    for (int c = 0; c < 3; ++c) {
        const int s = p[colour ? c : 0];
        v[c] = from.bps == 16 ? s >> 8 : from.bps == 8 ? s : s * 255 / ((1 << from.bps) - 1);
    }
    const int gray = colour ? weighted(v[0], v[1], v[2]) : v[0];
    switch (to.bps * to.spp) {
    case 1: return {gray > 127 ? 1 : 0};
    case 2: return {gray >> 6};
    case 4: return {gray >> 4};
    case 8: return {gray};
    case 24: return {v[0], v[1], v[2]};
    }
    return {v[0], v[1], v[2], from.spp == 4 ? p[3] : 255};
}

TEST(Colorspace, ConvertsEveryPairOfFormats)
{
    const int w = 7, h = 3;  // odd width: partial bytes at every row end
    for (const Format& from : kFormats)
        for (const Format& to : kFormats) {
            SCOPED_TRACE(std::string(from.name) + " -> " + to.name);
            std::vector<Pixel> src;
            for (int i = 0; i < w * h; ++i)
                src.push_back(gradient(from, i));
            Image image = makeImage(w, h, from.spp, from.bps, src);
            image.modified = false;
            EXPECT_TRUE(colorspace_by_name(image, to.name, 127));
            ASSERT_EQ(image.spp, to.spp);
            ASSERT_EQ(image.bps, to.bps);
            EXPECT_EQ(image.stride(), image.stridefill());
            EXPECT_TRUE(image.modified || std::string(from.name) == to.name);
            const std::vector<Pixel> got = readPixels(image);
            for (int i = 0; i < w * h; ++i)
                ASSERT_EQ(got[i], expected(from, to, src[i])) << "pixel " << i;
        }
}

TEST(Colorspace, ConvertsRowsWithPadding)
{
    // Every step reads its source with the old stride and writes packed rows.
    for (const Format& from : kFormats)
        for (const char* to : {"gray1", "gray8", "rgb8", "rgba8", "rgb16"}) {
            SCOPED_TRACE(std::string(from.name) + " -> " + to);
            const Format* target = nullptr;
            for (const Format& f : kFormats)
                if (std::string(f.name) == to)
                    target = &f;
            std::vector<Pixel> src;
            for (int i = 0; i < 15; ++i)
                src.push_back(gradient(from, i));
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
        Format from;
        Pixel in;
        const char* to;
        Pixel out;
    };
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
    EXPECT_EQ(image.spp, 3);
    EXPECT_EQ(readPixels(image)[1], (Pixel{4, 5, 6}));

    // Two samples per pixel is no format of ours: the layout is taken, unconverted.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(colorspace_convert(image, 2, 8, 127));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Incomplete colorspace conversion. Requested: spp: 2, bps: 8 - now at spp: 3, bps: 8\n");
    EXPECT_EQ(image.spp, 2);
    EXPECT_EQ(image.stride(), 4u);

    EXPECT_STREQ(colorspace_name(image), "gray16");
    image.spp = 5;
    EXPECT_STREQ(colorspace_name(image), "");
}

TEST(Colorspace, ImageWithoutPixelsTakesTheLayout)
{
    Image image;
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
    GrayingCodec(Image* image, int* offers) : ImageCodec(image), offers(offers) {}
    std::string getID() override { return "GRAYING"; }
    bool writeImage(std::ostream*, Image&, int, const std::string&) override { return false; }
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
        image.w = 3, image.h = 2, image.spp = 3, image.bps = 8;
        image.setCodec(new GrayingCodec(&image, &offers));
        if (c.modified) {
            image.getRawData();
            image.setRawData();
        }
        EXPECT_TRUE(colorspace_by_name(image, c.target, 127));
        EXPECT_EQ(offers, c.offers);
        EXPECT_EQ(readPixels(image)[0], c.first);
    }
}

}  // namespace
