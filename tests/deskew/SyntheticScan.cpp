// Synthetic scans for the deskew tests.

#include "SyntheticScan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace synthetic {

// Builds repeatable test images of a turned sheet and measures how far a reported rectangle lies
// from the true one. makeScan converts each pixel to sheet coordinates, derives a level from
// coverage, shadow and text, and passes that function to makeImage, which packs the levels into
// the chosen format. sample undoes the packing, and toPnm writes images out through it.
// centredSheet and corners negate the angle because y grows downward: a positive skew must raise
// the right end of the top edge.
const std::vector<Format> kFormats = {
    {"gray1", 1, 1}, {"gray2", 1, 2}, {"gray4", 1, 4}, {"gray8", 1, 8},
    {"gray16", 1, 16}, {"rgb8", 3, 8}, {"rgba8", 4, 8}, {"rgb16", 3, 16},
};

// The reference points into kFormats and stays valid as long as that table does. An unknown name
// throws instead of falling back to some format.
const Format& format(const std::string& name)
{
    for (const Format& f : kFormats)
        if (name == f.name)
            return f;
    throw std::invalid_argument(name);
}

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kTint[3] = {0, -6, 6};

// Small deterministic noise in -2 .. 2.
int noiseAt(int x, int y, int c)
{
    // Unsigned multiplication wraps by definition, so a pixel and channel get the same noise on
    // every run.
    uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(c) * 83492791u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    return int(v % 5) - 2;
}

}  // namespace

Sheet centredSheet(double cx, double cy, int width, int height, double angle)
{
    const double a = -angle / 180 * kPi;
    // The centre is the corner plus half the width along (cos a, sin a) and half the height along
    // (-sin a, cos a); both are subtracted here. At angle 0, a 40 x 20 sheet centred on (50, 50)
    // starts at (30, 40).
    return Sheet{cx - width / 2.0 * std::cos(a) + height / 2.0 * std::sin(a),
                 cy - width / 2.0 * std::sin(a) - height / 2.0 * std::cos(a), width, height, angle};
}

std::array<std::array<double, 2>, 4> corners(double x, double y, double width, double height, double angle)
{
    const double a = -angle / 180 * kPi, c = std::cos(a), s = std::sin(a);
    return {{{x, y}, {x + width * c, y + width * s}, {x - height * s, y + height * c},
             {x + width * c - height * s, y + width * s + height * c}}};
}

std::array<double, 4> cornerDistances(const deskew_rect& record, const Sheet& sheet)
{
    const auto found = corners(record.x, record.y, record.width, record.height, record.angle);
    const auto truth = corners(sheet.x, sheet.y, sheet.width, sheet.height, sheet.angle);
    std::array<double, 4> distances;
    for (size_t k = 0; k < 4; ++k)
        distances[k] = std::hypot(found[k][0] - truth[k][0], found[k][1] - truth[k][1]);
    return distances;
}

Image makeImage(const Format& format, int w, int h, const std::function<std::array<int, 3>(int, int)>& f)
{
    Image image;
    image.spp = uint8_t(format.spp);
    image.bps = uint8_t(format.bps);
    image.resize(w, h, 0);
    uint8_t* data = image.getRawData();
    if (!data)
        return image;
    // Sub-byte pixels are OR-ed into their byte below, so the rows must start out as zeros.
    std::memset(data, 0, size_t(image.stride()) * size_t(h));
    for (int y = 0; y < h; ++y) {
        uint8_t* row = data + size_t(y) * image.stride();
        for (int x = 0; x < w; ++x) {
            std::array<int, 3> l = f(x, y);
            for (int& v : l)
                v = std::clamp(v, 0, 255);
            if (format.bps < 8) {
                const int perByte = 8 / format.bps;
                // Pixels fill a byte from its top bits down: at 2 bits, x = 1 gives shift 8 - 2 *
                // 2 = 4.
                const int shift = 8 - format.bps * (x % perByte + 1);
                const int gray = (11 * l[0] + 16 * l[1] + 5 * l[2]) / 32;
                row[x / perByte] |= uint8_t((gray >> (8 - format.bps)) << shift);
            } else if (format.bps == 8) {
                if (format.spp == 1) {
                    row[x] = uint8_t((11 * l[0] + 16 * l[1] + 5 * l[2]) / 32);
                } else {
                    for (int c = 0; c < 3; ++c)
                        row[x * format.spp + c] = uint8_t(l[size_t(c)]);
                    if (format.spp == 4)
                        row[x * 4 + 3] = 255;
                }
            } else {
                uint16_t* row16 = reinterpret_cast<uint16_t*>(row);
                if (format.spp == 1)
                    row16[x] = uint16_t((11 * l[0] + 16 * l[1] + 5 * l[2]) / 32 * 257);
                else
                    for (int c = 0; c < 3; ++c)
                        row16[x * 3 + c] = uint16_t(l[size_t(c)] * 257);
            }
        }
    }
    image.setRawData();
    return image;
}

Image makeScan(const Format& format, int w, int h, const Sheet& sheet, const Shades& shades, int dpi, bool noise)
{
    const double a = sheet.angle / 180 * kPi, c = std::cos(a), s = std::sin(a);
    const int margin = sheet.width / 8, lineHeight = 9, lineGap = 22;
    Image image = makeImage(format, w, h, [&](int x, int y) {
        // Sheet coordinates of the pixel: the inverse of the apply step's map.
        const double dx = x - sheet.x, dy = y - sheet.y;
        // i runs along the top edge and j down the left one, both from the sheet's top-left
        // corner.
        const double i = dx * c - dy * s, j = dx * s + dy * c;
        auto inside = [](double d) { return std::clamp(d + 0.5, 0.0, 1.0); };
        // A pixel centred on one edge is covered by 0.5, one on a corner by 0.25.
        const double cover = inside(i) * inside(sheet.width - i) * inside(j) * inside(sheet.height - j);
        double level = shades.backing + cover * (shades.paper - shades.backing);
        // The sheet's shadow on the backing: a band kShadowWidth wide along
        // the outside of its edge, anti-aliased on both sides like the sheet.
        if (shades.shadow) {
            const double outside = std::max({-i, i - sheet.width, -j, j - sheet.height});
            // Overlap of the pixel's unit span with the band from 0 to 3: outside = 0 gives 0.5, 1
            // gives 1, 3 gives 0.5 again.
            const double shade =
                std::clamp(std::min(outside + 0.5, kShadowWidth) - std::max(outside - 0.5, 0.0), 0.0, 1.0);
            level += shade * (shades.shadow - shades.backing);
        }
        const bool text = i >= margin && i < sheet.width - margin && j >= margin && j < sheet.height - margin &&
                          int(j - margin) % lineGap < lineHeight && int(i) % 40 < 33;
        if (text)
            level = shades.ink;
        std::array<int, 3> l;
        for (int k = 0; k < 3; ++k)
            l[size_t(k)] = int(std::lround(level)) + kTint[k] * (format.spp > 1) + (noise ? noiseAt(x, y, k) : 0);
        return l;
    });
    image.setResolution(dpi, dpi);
    return image;
}

int sample(const Image& image, int x, int y, int c)
{
    const uint8_t* row = image.getRawData() + size_t(y) * image.stride();
    if (image.bps < 8) {
        const int perByte = 8 / image.bps;
        return (row[x / perByte] >> (8 - image.bps * (x % perByte + 1))) & ((1 << image.bps) - 1);
    }
    if (image.bps == 8)
        return row[x * image.spp + c];
    uint16_t v;
    // Copying the bytes avoids assuming that the row is aligned for 16-bit reads.
    std::memcpy(&v, row + 2 * (x * image.spp + c), 2);
    return v;
}

std::string toPnm(const Image& image)
{
    // Alpha is left out: four-channel images still write three samples per pixel.
    const bool colour = image.spp >= 3;
    std::string out = std::string(colour ? "P6" : "P5") + "\n" + std::to_string(image.w) + " " +
                      std::to_string(image.h) + "\n255\n";
    for (int y = 0; y < image.h; ++y)
        for (int x = 0; x < image.w; ++x)
            for (int c = 0; c < (colour ? 3 : 1); ++c)
                out += char(sample(image, x, y, c));
    return out;
}

}  // namespace synthetic
