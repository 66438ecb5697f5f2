// Tone and colour adjustments: worked values per format, round trips and
// degenerate arguments.

#include "image/Tone.hpp"

#include "NetpbmJudge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

// An image of the given layout from bytes (16-bit samples from values).
Image bytesImage(int w, int h, int spp, int bps, const std::vector<int>& samples)
{
    // Samples are laid down one after another without regard to the stride, so the sizes used must
    // give rows without padding. Below 8 bits a "sample" is a whole packed byte: {0xA5} fills
    // eight 1-bit pixels.
    Image image;
    image.spp = uint8_t(spp), image.bps = uint8_t(bps);
    image.resize(w, h);
    uint8_t* data = image.getRawData();
    if (bps == 16) {
        for (size_t i = 0; i < samples.size(); ++i) {
            const uint16_t v = uint16_t(samples[i]);
            // Copied in the machine's own byte order, the order samplesOf reads back; memcpy also
            // avoids any question of alignment.
            std::memcpy(data + 2 * i, &v, 2);
        }
    } else {
        for (size_t i = 0; i < samples.size(); ++i)
            data[i] = uint8_t(samples[i]);
    }
    // Cleared so that a test can tell whether the function under test set the flag itself.
    image.modified = false;
    return image;
}

// The reverse of bytesImage: values for 16-bit images and raw bytes for the rest, so several small
// pixels come back as one number.
std::vector<int> samplesOf(Image& image)
{
    const size_t bytes = size_t(image.stride()) * image.h;
    const uint8_t* data = image.getRawData();
    std::vector<int> out;
    if (image.bps == 16) {
        for (size_t i = 0; i < bytes; i += 2) {
            uint16_t v;
            std::memcpy(&v, data + i, 2);
            out.push_back(v);
        }
    } else {
        out.assign(data, data + bytes);
    }
    return out;
}

struct Layout {
    const char* name;
    int spp;
    int bps;
};

const Layout kLayouts[] = {
    {"gray1", 1, 1}, {"gray2", 1, 2},  {"gray4", 1, 4},  {"gray8", 1, 8},
    {"gray16", 1, 16}, {"rgb8", 3, 8}, {"rgba8", 4, 8}, {"rgb16", 3, 16},
};

Image noise(const Layout& l, int w, int h)
{
    Image image;
    image.spp = uint8_t(l.spp), image.bps = uint8_t(l.bps);
    image.resize(w, h);
    uint8_t* data = image.getRawData();
    // A fixed formula instead of random numbers, so runs are repeatable: byte 0 is 41, byte 1 is
    // 114.
    for (size_t i = 0; i < size_t(image.stride()) * h; ++i)
        data[i] = uint8_t(i * 73 + 41 + i / 7);
    return image;
}

TEST(Tone, InvertTwiceRestoresEveryFormat)
{
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        Image image = noise(l, 8, 3);  // whole bytes: no padding bits to compare
        const std::vector<int> before = samplesOf(image);
        image.modified = false;
        invert(image);
        EXPECT_TRUE(image.modified);
        const std::vector<int> once = samplesOf(image);
        // For packed pixels the comparison is made on whole bytes: inverting all bits of 0xA5
        // (165) gives 0x5A (90), which is 255 - 165.
        const int max = l.bps == 16 ? 65535 : 255;
        for (size_t i = 0; i < before.size(); ++i)
            ASSERT_EQ(once[i], max - before[i]) << i;  // also the complement of packed bits
        invert(image);
        EXPECT_EQ(samplesOf(image), before);
    }
    // Inverting includes the alpha channel, 40 becoming 215, unlike the brightness and hue
    // functions below, which keep alpha.
    Image rgba = bytesImage(1, 1, 4, 8, {10, 20, 30, 40});
    invert(rgba);
    EXPECT_EQ(samplesOf(rgba), (std::vector<int>{245, 235, 225, 215}));

    // Two samples per pixel is not a supported layout. Such an image must come back unchanged and
    // without the modified flag.
    Image odd = bytesImage(1, 1, 2, 8, {1, 2});  // no format of ours
    invert(odd);
    EXPECT_FALSE(odd.modified);
    EXPECT_EQ(samplesOf(odd), (std::vector<int>{1, 2}));
}

TEST(Tone, InvertAgreesWithPnminvert)
{
    for (const Layout& l : kLayouts) {
        if (l.spp == 4)
            continue;  // no alpha in PGM or PPM
        SCOPED_TRACE(l.name);
        Image image = noise(l, 8, 3);
        // The picture has to be handed to the judge before invert changes the image in place;
        // afterwards the two would be inverted once and twice.
        const NetpbmPicture judged = netpbmJudge("pnminvert", toNetpbm(image));
        ASSERT_NE(judged.depth, 0);
        invert(image);
        EXPECT_EQ(netpbmSamples(image).samples, judged.samples);
    }
}

TEST(Tone, ConvertTransferFunction)
{
    // The numbers can be checked by hand. The first agrees with 0.5 * (2 * 0.25)^2 for a contrast
    // of 0.5, the second with 0.25 halved by brightness -0.5, the third with 0.5 going half of the
    // way to 1, and the last with 0.25^(1 / 0.5).
    EXPECT_DOUBLE_EQ(convert(0.25, 0, 0.5, 1), 0.125);
    EXPECT_DOUBLE_EQ(convert(0.25, -0.5, 0, 1), 0.125);
    EXPECT_DOUBLE_EQ(convert(0.5, 0.5, 0, 1), 0.75);
    EXPECT_DOUBLE_EQ(convert(0.25, 0, 0, 0.5), 0.0625);
}

TEST(Tone, BrightnessContrastGamma)
{
    struct Case {
        const char* why;
        double b, c, g;
        std::vector<int> out;
    };
    // 102 and 153 mirror each other around the middle, as do 127 and 128. Full contrast drives the
    // outer pair to the ends and the inner pair apart, to 77 and 177. That 153 gives 254 and not
    // 255 shows results being cut down, not rounded.
    const std::vector<int> in{0, 102, 127, 128, 153, 255};
    const Case cases[] = {
        {"identity", 0, 0, 1, in},
        {"full brightness", 1, 0, 1, {255, 255, 255, 255, 255, 255}},
        {"no brightness", -1, 0, 1, {0, 0, 0, 0, 0, 0}},
        {"contrast 1", 0, 1, 1, {0, 0, 77, 177, 254, 255}},
        // Out of range: held at the ends, never wrapped or undefined.
        {"brightness beyond 1", 2, 0, 1, {255, 255, 255, 255, 255, 255}},
        {"gamma 0", 0, 0, 0, {0, 0, 0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Image image = bytesImage(6, 1, 1, 8, in);
        brightness_contrast_gamma(image, c.b, c.c, c.g);
        // The flag is expected even for the identity settings, where no sample changes.
        EXPECT_TRUE(image.modified);
        EXPECT_EQ(samplesOf(image), c.out);
    }

    // The alpha value is 128 on purpose: treated as a colour it would become 177, as in the table
    // above.
    Image rgba = bytesImage(1, 1, 4, 8, {102, 127, 153, 128});
    brightness_contrast_gamma(rgba, 0, 1, 1);
    EXPECT_EQ(samplesOf(rgba), (std::vector<int>{0, 77, 254, 128}));  // alpha kept

    Image wide = bytesImage(2, 1, 3, 16, {0, 32768, 65535, 65535, 0, 1});
    brightness_contrast_gamma(wide, 1, 0, 1);
    EXPECT_EQ(samplesOf(wide), (std::vector<int>(6, 65535)));

    // 0xA5 holds ones and zeros among its eight pixels, so a result of 0 shows that the packed
    // ones were really cleared.
    Image bits = bytesImage(8, 1, 1, 1, {0xA5});
    brightness_contrast_gamma(bits, -1, 0, 1);
    EXPECT_EQ(samplesOf(bits), (std::vector<int>{0}));
}

TEST(Tone, HueSaturationLightness)
{
    struct Case {
        const char* why;
        int spp;
        std::vector<int> in;
        double h, s, l;
        std::vector<int> out;
    };
    // With neutral settings the channels below the largest still lose one step or so, and the
    // table pins this down. Full lightness scales 200 to 255 and takes the others along: 99 * 255
    // / 200 gives 126. With huge saturation the lowest channel falls to 0 and the middle one keeps
    // its share, (100 - 50) / (200 - 50), a third of 200, or 66.
    const Case cases[] = {
        {"gray moves down by the fixed point", 1, {100}, 0, 0, 0, {99}},
        {"orange", 3, {200, 100, 50}, 0, 0, 0, {200, 99, 49}},
        {"green", 3, {0, 255, 0}, 0, 0, 0, {1, 255, 0}},
        {"blue", 3, {0, 0, 255}, 0, 0, 0, {0, 3, 255}},
        {"desaturated", 3, {200, 100, 50}, 0, -1, 0, {200, 199, 199}},
        {"alpha kept", 4, {200, 100, 50, 7}, 0, 0, 0, {200, 99, 49, 7}},
        {"hue turned a third", 3, {255, 0, 0}, 120, 0, 0, {1, 255, 0}},
        {"negative hue wraps", 3, {255, 0, 0}, -240, 0, 0, {1, 255, 0}},
        {"lightness clamps", 3, {200, 100, 50}, 0, 0, 1, {255, 126, 62}},
        {"huge saturation clamps", 3, {200, 100, 50}, 0, 1e300, 0, {200, 66, 0}},
        {"hue not a number turns nothing", 3, {200, 100, 50}, std::nan(""), 0, 0, {200, 99, 49}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Image image = bytesImage(1, 1, c.spp, 8, c.in);
        hue_saturation_lightness(image, c.h, c.s, c.l);
        EXPECT_TRUE(image.modified);
        EXPECT_EQ(samplesOf(image), c.out);
    }

    // 16 bits: the same fixed point on the 0..65535 scale.
    Image wide = bytesImage(1, 1, 1, 16, {25700});
    hue_saturation_lightness(wide, 0, 0, 0);
    EXPECT_EQ(samplesOf(wide), (std::vector<int>{25699}));
}

TEST(Tone, Histogram)
{
    std::vector<int> ramp(256);
    std::iota(ramp.begin(), ramp.end(), 0);
    Image gray = bytesImage(256, 1, 1, 8, ramp);
    const auto full = histogram(gray, 256);
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0], std::vector<unsigned>(256, 1));
    EXPECT_FALSE(gray.modified);

    // The counts fit a bin number of level * 15 / 255, rounded down: level 16 still falls into bin
    // 0, level 17 starts bin 1, and 255 alone reaches bin 15.
    const auto sixteen = histogram(gray, 16);
    EXPECT_EQ(sixteen[0][0], 17u);  // 0..16
    EXPECT_EQ(sixteen[0][15], 1u);  // 255 alone

    // Channel 1 is 255 in the first pixel and 0 in the second, so its two bins hold one pixel
    // each.
    Image rgba = bytesImage(2, 1, 4, 8, {0, 255, 128, 9, 0, 0, 0, 9});
    const auto channels = histogram(rgba, 2);
    ASSERT_EQ(channels.size(), 4u);
    EXPECT_EQ(channels[1], (std::vector<unsigned>{1, 1}));

    // 0xF0 is four set and four clear pixels. One-bit levels are spread over the full range, so
    // they land in the first and last bin with nothing between.
    Image bits = bytesImage(8, 1, 1, 1, {0xF0});
    EXPECT_EQ(histogram(bits, 4)[0], (std::vector<unsigned>{4, 0, 0, 4}));

    Image odd = bytesImage(1, 1, 2, 8, {1, 2});
    EXPECT_TRUE(histogram(odd, 256).empty());
    // Asking for no bins still returns an entry for the gray channel, but an empty one; an
    // unsupported layout gives no channels at all.
    EXPECT_EQ(histogram(gray, 0), (std::vector<std::vector<unsigned>>{{}}));
}

TEST(Tone, NormalizeStretchesTheAutomaticLevels)
{
    // 200 pixels: 2 at level 20 pass the 0.5 % cut (1 pixel), 3 at 230 the 1 % cut (2).
    std::vector<int> rgb;
    for (int i = 0; i < 200; ++i) {
        const int v = i < 2 ? 20 : i < 5 ? 230 : 125;
        rgb.insert(rgb.end(), {v, v, v});
    }
    Image image = bytesImage(20, 10, 3, 8, rgb);
    normalize(image);
    const std::vector<int> out = samplesOf(image);
    EXPECT_EQ(out[0], 0);      // 20
    // Pixels 0 and 1 are 20, 2 to 4 are 230 and the rest 125, with three samples per pixel, hence
    // the indices. The factor is 255 * 255 / 210 rounded to 310; level 125 then gives 105 * 310 /
    // 255 = 127.
    EXPECT_EQ(out[3 * 2], 255);  // 230: factor 310, 310 * 210 / 255
    EXPECT_EQ(out[3 * 5], 127);  // 125
    EXPECT_TRUE(image.modified);

    // The limits are 8-bit levels even for 16-bit images, so the samples are scaled by 257 to
    // match. The middle one becomes 105 * 257 * 310 / 255 = 32805, slightly above half because the
    // factor was rounded up; the top one would be 65610 and is held at 65535.
    Image wide = bytesImage(3, 1, 1, 16, {20 * 257, 125 * 257, 230 * 257});
    normalize(wide, 20, 230);
    EXPECT_EQ(samplesOf(wide), (std::vector<int>{0, 32805, 65535}));
}

TEST(Tone, NormalizeWithoutARangeDoesNothing)
{
    struct Case {
        const char* why;
        std::vector<int> in;
        uint8_t lo, hi;
    };
    // Limits of 0 and 0 ask for the automatic levels, which coincide in a uniform image. Equal or
    // reversed limits leave no range to stretch either, and dividing by it has to be avoided.
    const Case cases[] = {
        {"uniform image", std::vector<int>(16, 90), 0, 0},
        {"equal arguments", {10, 50, 90, 200}, 77, 77},
        {"reversed arguments", {10, 50, 90, 200}, 200, 100},
        {"all black", std::vector<int>(16, 0), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Image image = bytesImage(int(c.in.size()), 1, 1, 8, c.in);
        normalize(image, c.lo, c.hi);
        EXPECT_EQ(samplesOf(image), c.in);
    }
}

}  // namespace
