// Automatic colour mode, inversion, whitening and the connected components
// they share.

#include "FilterImages.hpp"

#include "TestSupport.hpp"
#include "image/ImageCodec.hpp"
#include "processing/AutoColor.hpp"
#include "processing/Cluster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace filtertest;

namespace {

// A page of `background` with a rectangle of `level` at (x, y), 8-bit gray or
// (with spp 3 or 4) the same gray in every colour channel, alpha opaque.
Image page(int w, int h, int spp, int background, int x, int y, int rw, int rh, int level, int resolution)
{
    std::vector<int> samples;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const bool inside = c >= x && c < x + rw && r >= y && r < y + rh;
            for (int s = 0; s < spp; ++s)
                samples.push_back(s == 3 ? 255 : inside ? level : background);
        }
    Image image = makeImage(w, h, spp, 8, samples);
    image.setResolution(resolution, resolution);
    return image;
}

struct Printed {
    std::string out, err;
};

Printed autoWhiteOutput(Image& image)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    autoWhite(image);
    Printed p;
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

}  // namespace

TEST(AutoColor, ClassifiesPixelsAndDecides)
{
    struct Case {
        const char* why;
        int spp, bps;
        std::vector<int> samples;
        double colourLimit;
        const char* expected;  // null: keep
    } const cases[] = {
        {"1 bit, whatever it holds", 1, 1, {0, 1, 0, 1}, 0.2, nullptr},
        {"4 bits, whatever it holds", 1, 4, {0, 7, 9, 15}, 0.2, nullptr},
        {"pure red is coloured", 3, 8, {255, 0, 0, 255, 255, 255}, 0.2, nullptr},
        {"pure red below a 60 % limit", 3, 8, {255, 0, 0, 255, 255, 255}, 60, "bw"},
        {"dark bluish is dark, judged by red", 3, 8, {20, 20, 60, 255, 255, 255}, 0.2, "bw"},
        {"pure blue is coloured, however dark", 3, 8, {0, 0, 255, 255, 255, 255}, 0.2, nullptr},
        {"navy is coloured", 3, 8, {0, 0, 128, 255, 255, 255}, 0.2, nullptr},
        {"dark green is coloured", 3, 8, {0, 100, 0, 255, 255, 255}, 0.2, nullptr},
        {"16-bit navy is coloured", 3, 16, {0, 0, 32896, 65535, 65535, 65535}, 0.2, nullptr},
        {"gray tinted by 3 levels is not", 3, 8, {131, 128, 125, 255, 255, 255}, 0.2, "gray"},
        {"16-bit red is coloured", 3, 16, {65535, 0, 0, 65535, 65535, 65535}, 0.2, nullptr},
        {"RGBA ignores alpha", 4, 8, {255, 255, 255, 0, 0, 0, 0, 17}, 0.2, "bw"},
        {"gray keeps colour only below a negative limit", 1, 8, {0, 255}, -1, nullptr},
        {"gray with a mid-tone", 1, 8, {0, 128}, 0.2, "gray"},
        {"16-bit gray mid-tone", 1, 16, {0, 32768}, 0.2, "gray"},
        {"16-bit light and dark", 1, 16, {13107, 52428}, 0.2, "bw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image image = makeImage(int(c.samples.size()) / c.spp, 1, c.spp, c.bps, c.samples);
        const char* result = autoColor(image, c.colourLimit, 4);
        if (!c.expected)
            EXPECT_EQ(result, nullptr) << result;
        else
            EXPECT_STREQ(result, c.expected);
    }
}

TEST(AutoColor, PagesOfDarkColoursStayInColourAndTintedGrayPagesTurnGray)
{
    // Pages drawn by ImageMagick and read through the codecs: dark saturated
    // colours and a blue ball-pen signature keep the page in colour, black
    // print on white is bilevel.
    registerStandardCodecs();
    testsupport::TempDir dir;
    const std::string signature =
        "-fill none -stroke 'rgb(25,40,130)' -strokewidth 3 -draw \"path 'M 60,150 C 100,40 140,220 180,120 "
        "S 260,60 300,160 S 380,80 420,140 S 500,120 540,100'\"";
    const struct {
        const char* why;
        std::string page;
        const char* expected;  // null: keep the colour
    } pages[] = {
        {"pure blue", "xc:'rgb(0,0,255)'", nullptr},
        {"navy", "xc:navy", nullptr},
        {"dark green", "xc:darkgreen", nullptr},
        {"blue signature on white", "xc:white " + signature, nullptr},
        {"black print on white", "xc:white -fill black -draw 'rectangle 40,40 560,60 rectangle 40,90 400,110'", "bw"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.why);
        const std::string path = dir.file("page.ppm");
        const auto made =
            testsupport::run("convert -size 600x250 " + p.page + " -depth 8 " + testsupport::quoted(path), true);
        ASSERT_EQ(made.status, 0) << made.output;
        Image image;
        ASSERT_GT(ImageCodec::Read(path, image), 0);
        ASSERT_EQ(image.spp, 3);
        const char* result = autoColor(image, 0.2, 4);
        if (!p.expected)
            EXPECT_EQ(result, nullptr) << result;
        else
            EXPECT_STREQ(result, p.expected);
    }

    // A mid-gray page as a colour scanner gives it: tinted (131, 128, 125)
    // and every channel a few levels off, up to 3 each way, is gray.
    std::vector<int> samples;
    uint32_t noise = 12345;
    for (int i = 0; i < 200 * 100; ++i)
        for (const int level : {131, 128, 125}) {
            noise = noise * 1103515245u + 12345u;
            samples.push_back(level + int(noise >> 16) % 7 - 3);
        }
    Image tinted = makeImage(200, 100, 3, 8, samples);
    EXPECT_STREQ(autoColor(tinted, 0.2, 4), "gray");
}

TEST(AutoColor, MidToneShareAgainstTheGrayLimitAndAnEmptyImage)
{
    // 5 of 100 pixels mid-tone is more than 4 %; 4 of 100 is not.
    for (int mids : {4, 5}) {
        std::vector<int> samples(100, 255);
        std::fill(samples.begin(), samples.begin() + mids, 128);
        Image image = makeImage(10, 10, 1, 8, samples);
        EXPECT_STREQ(autoColor(image, 0.2, 4), mids == 5 ? "gray" : "bw");
    }
    Image empty = uniform(1, 1, 1, 8, 0);
    empty.resize(1, 0);  // keeps its buffer: an empty page, not a missing one
    EXPECT_STREQ(autoColor(empty, 0.2, 4), "bw");
    Image none;
    none.spp = 1;
    none.bps = 8;
    EXPECT_EQ(autoColor(none, 0.2, 4), nullptr);
}

TEST(AutoInvert, InvertsOnlyWhenMoreThanHalfIsNotWhite)
{
    struct Format {
        int spp, bps, white;
    } const formats[] = {{1, 1, 1}, {1, 2, 3}, {1, 4, 15}, {1, 8, 255}, {1, 16, 65535}, {3, 8, 255}, {3, 16, 65535}};
    for (const auto& f : formats)
        for (int black : {2, 3}) {
            SCOPED_TRACE("spp " + std::to_string(f.spp) + " bps " + std::to_string(f.bps) + " black " +
                         std::to_string(black));
            std::vector<int> samples(size_t(4 * f.spp), f.white);
            std::fill(samples.begin(), samples.begin() + black * f.spp, 0);
            Image image = makeImage(2, 2, f.spp, f.bps, samples);
            autoInvert(image);
            std::vector<int> expected = samples;
            if (black == 3)
                for (int& v : expected)
                    v = f.white - v;
            EXPECT_EQ(samplesOf(image), expected);
        }
}

TEST(Cluster, TakesTheEightConnectedComponentWithinTheRange)
{
    // Values 0 and 1 are in range, 7 is not. The component winds left, down
    // and back up (so it needs the stack, not just the walk to the right) and
    // reaches (3, 4) only diagonally; the two groups on the right stay apart.
    const int w = 6, h = 5;
    uint8_t pixels[h][w] = {
        {0, 7, 7, 7, 7, 0},
        {1, 7, 0, 0, 7, 7},
        {0, 7, 0, 7, 7, 7},
        {0, 0, 0, 7, 7, 0},
        {7, 7, 7, 1, 7, 0},
    };
    std::vector<uint8_t> visited(w * h, 0);
    cluster c(&pixels[0][0], visited.data(), w, w, w, h, 3, 1);
    c.advance(3, 1, 0, 1);
    EXPECT_EQ(c.points.size(), 10u);
    EXPECT_EQ(c.points.front(), std::make_pair(3, 1));
    EXPECT_EQ(std::make_pair(c.x1, c.y1), std::make_pair(0, 0));
    EXPECT_EQ(std::make_pair(c.x2, c.y2), std::make_pair(3, 4));
    EXPECT_EQ(c.anchor, nullptr);
    for (const auto& [x, y] : c.points)
        EXPECT_EQ(visited[size_t(y) * w + x], 2) << x << "," << y;

    // A second cluster of the same map cannot take those pixels again.
    cluster again(&pixels[0][0], visited.data(), w, w, w, h, 0, 3);
    again.advance(0, 3, 0, 1);
    EXPECT_TRUE(again.points.empty()) << "its seed was taken already";
    cluster corner(&pixels[0][0], visited.data(), w, w, w, h, 5, 3);
    corner.advance(5, 3, 0, 1);
    EXPECT_EQ(corner.points.size(), 2u);
}

TEST(AutoWhite, MeasuresThePictureAndStretchesThePage)
{
    // 300 dpi: a region of 495 x 637 is accepted, the sample is 371 x 477 and
    // its central half 185 x 238. The single pixels of 25, 127 and 229 are
    // too small to be pictures and show the stretch 25..229.
    for (int spp : {1, 3, 4}) {
        SCOPED_TRACE("spp " + std::to_string(spp));
        Image image = page(560, 700, spp, 240, 30, 40, 495, 637, 128, 300);
        const int probes[][3] = {{5, 5, 25}, {9, 5, 127}, {13, 5, 229}};
        for (const auto& p : probes)
            for (int s = 0; s < std::min(spp, 3); ++s)
                storeSample(image, p[1], p[0] * spp + s, p[2]);
        const Printed printed = autoWhiteOutput(image);
        EXPECT_EQ(printed.out, "44030 px\n127 129\n25 229\n");
        EXPECT_EQ(printed.err, "");
        EXPECT_EQ(loadSample(image, 5, 5 * spp), 0);
        EXPECT_EQ(loadSample(image, 5, 9 * spp), 127);
        EXPECT_EQ(loadSample(image, 5, 13 * spp), 255);
        EXPECT_EQ(loadSample(image, 0, 0), 255) << "background 240";
        EXPECT_EQ(loadSample(image, 100, 100 * spp), 128) << "128 * 1.25 - 31.25";
        if (spp == 4) {
            EXPECT_EQ(loadSample(image, 0, 3), 255) << "alpha kept";
        }
    }
}

TEST(AutoWhite, RegionsTooBigOrNoneLeaveThePageAlone)
{
    struct Case {
        const char* why;
        int rw, rh, resolution;
        const char* err;
    } const cases[] = {
        {"one column too wide", 496, 637, 300, "best cluster too big\n"},
        {"one row too tall", 495, 638, 300, "best cluster too big\n"},
        {"no resolution", 100, 100, 0, "best cluster too big\n"},
        {"region below the smallest size", 31, 200, 300, ""},
        {"blank page", 0, 0, 300, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image image = page(560, 700, 1, 240, 30, 40, c.rw, c.rh, 128, 300);
        image.setResolution(c.resolution, c.resolution);
        const auto before = samplesOf(image);
        const Printed printed = autoWhiteOutput(image);
        EXPECT_EQ(printed.out, "");
        EXPECT_EQ(printed.err, c.err);
        EXPECT_EQ(samplesOf(image), before);
    }

    Image bilevel = uniform(64, 64, 1, 1, 0);
    bilevel.setResolution(300, 300);
    const Printed printed = autoWhiteOutput(bilevel);
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(samplesOf(bilevel), samplesOf(uniform(64, 64, 1, 1, 0)));
}

TEST(AutoWhite, SampleNearTheBorderStaysOnThePage)
{
    // A region in the top-left corner: the sample centred on it would reach
    // off the page, so it is moved inside and counts 185 x 238 page pixels:
    // 100 x 130 of the region's level, the rest background.
    Image image = page(400, 500, 1, 240, 0, 0, 100, 130, 128, 300);
    const Printed printed = autoWhiteOutput(image);
    EXPECT_EQ(printed.out, "44030 px\n127 241\n25 241\n");
}
