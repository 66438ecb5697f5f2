// Automatic colour mode, inversion of negative scans and level stretch from
// a picture region.
//
// The censuses of autoColor and autoInvert run once over the raw samples with
// integer arithmetic (luminance as (11 R + 16 G + 5 B) >> 5). autoWhite marks
// mid-tone and coloured pixels in a mask, takes its 8-connected dark regions
// as picture candidates and reads the levels from the centre of the largest.

#include "processing/AutoColor.hpp"

#include "image/Colorspace.hpp"
#include "image/ImageIterator.hpp"
#include "image/Tone.hpp"
#include "processing/Cluster.hpp"
#include "processing/Composition.hpp"
#include "processing/Lut.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Pixel classes of autoColor on the 8-bit scale, with their 16-bit twins: 20 %
// and 80 % of the range, and a colourfulness above 20 %. Colourfulness is the
// sum of the channels' distances from the luminance, not weighted by the
// luminance: a weighted measure calls pure blue, navy, dark green and blue
// ball-pen ink dark, and a page of them black and white.
constexpr int kColourful8 = 51, kColourful16 = 13107;
constexpr int kDark8 = 51, kDark16 = 13107;
constexpr int kLight8 = 204, kLight16 = 52428;

template <typename Cursor>
struct autoColor_template {
    const char* operator()(Image& image, double colour_limit, double gray_limit) const
    {
        if constexpr (Cursor::bits < 8) {
            return nullptr;
        } else {
            constexpr bool wide = Cursor::max > 255;
            constexpr int colourful = wide ? kColourful16 : kColourful8;
            constexpr int dark = wide ? kDark16 : kDark8;
            constexpr int light = wide ? kLight16 : kLight8;
            uint64_t coloured = 0, darks = 0, lights = 0, mids = 0;
            Cursor it(image);
            for (int y = 0; y < image.h; ++y) {
                it.at(0, y);
                for (int x = 0; x < image.w; ++x, ++it) {
                    const typename Cursor::value_type v = *it;
                    int level = v[0];
                    if constexpr (Cursor::samples >= 3) {
                        const int64_t l = (11 * v[0] + 16 * v[1] + 5 * v[2]) >> 5;
                        const int64_t deviation = std::abs(l - v[0]) + std::abs(l - v[1]) + std::abs(l - v[2]);
                        if (deviation > colourful) {
                            ++coloured;
                            continue;
                        }
                    }
                    // Colour pixels are judged by their red sample.
                    if (level <= dark)
                        ++darks;
                    else if (level >= light)
                        ++lights;
                    else
                        ++mids;
                }
            }
            const double total = double(coloured + darks + lights + mids);
            if (coloured / total > colour_limit / 100)
                return nullptr;
            return mids / total > gray_limit / 100 ? "gray" : "bw";
        }
    }
};

template <typename Cursor>
struct autoInvert_template {
    void operator()(Image& image) const
    {
        uint64_t notWhite = 0;
        Cursor it(image);
        for (int y = 0; y < image.h; ++y) {
            it.at(0, y);
            for (int x = 0; x < image.w; ++x, ++it)
                notWhite += (*it).gray() != Cursor::max;
        }
        if (notWhite > uint64_t(image.w) * uint64_t(image.h) / 2)
            invert(image);
    }
};

// autoWhite's mask: bright for near-white and near-black gray, dark for
// mid-tones and colours.
template <typename Cursor>
struct whiteMask_template {
    void operator()(Image& image, Image& mask) const
    {
        Cursor it(image);
        uint8_t* out = mask.getRawData();
        for (int y = 0; y < image.h; ++y) {
            it.at(0, y);
            uint8_t* row = out + uint64_t(y) * mask.stride();
            for (int x = 0; x < image.w; ++x, ++it) {
                double r, g, b;
                int32_t ri, gi, bi;
                (*it).getRGB(ri, gi, bi);
                r = ri / double(Cursor::max), g = gi / double(Cursor::max), b = bi / double(Cursor::max);
                const double a = (r + g + b) / 3;
                double v = 0.75 * (1 - 2 * std::fabs((a - 0.25) * 2 - 0.5)) + std::fabs(a - r) + std::fabs(a - g) +
                           std::fabs(a - b);
                v = std::clamp(v, 0.0, 1.0);
                row[x] = uint8_t(int(255 - 255 * v));
            }
        }
    }
};

// Mask values at or below this are picture candidates.
constexpr uint8_t kMaskThreshold = 100;

// A picture candidate has at least this many pixels, this width and height,
// and this sum of width and height.
constexpr size_t kMinRegionPoints = 64;
constexpr int kMinRegionSide = 32;
constexpr int kMinRegionPerimeter = 128;

// The picture region looked for is 35 mm x 45 mm; a region up to 1.2 times
// that is accepted, and the levels are read from the central half of a window
// of 0.9 times it.
constexpr double kRegionWidthMm = 35, kRegionHeightMm = 45, kMmPerInch = 25.4;
constexpr double kRegionSlack = 1.2, kWindowShare = 0.9;

// Share of the sample's pixels beyond the darkest and brightest level taken.
constexpr double kLevelShare = 0.1;
// The stretch never starts above this level nor ends below this one.
constexpr int kHighestLow = 25, kLowestHigh = 229;
constexpr int kBins = 256;

struct Box {
    int x1, y1, x2, y2;
};

// The dark regions of the mask that are large enough to be a picture, in the
// order found.
std::vector<Box> pictureRegions(Image& mask)
{
    const int w = mask.w, h = mask.h;
    uint8_t* pixels = mask.getRawData();
    std::vector<uint8_t> visited(size_t(w) * size_t(h), 0);
    std::vector<Box> regions;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (pixels[uint64_t(y) * mask.stride() + x] != 0 || visited[size_t(y) * w + x] != 0)
                continue;
            cluster c(pixels, visited.data(), int(mask.stride()), w, w, h, x, y);
            c.advance(x, y, 0, 0);
            const int cw = c.clusterWidth(), ch = c.clusterHeight();
            if (c.points.size() >= kMinRegionPoints && cw >= kMinRegionSide && ch >= kMinRegionSide &&
                cw + ch >= kMinRegionPerimeter)
                regions.push_back({c.x1, c.y1, c.x2, c.y2});
        }
    return regions;
}

// One side of the sample: the central half of a window of `window` pixels
// centred on [lo, hi], held inside the page so that every sample pixel is a
// page pixel.
void sampleSpan(int lo, int hi, int64_t window, int page, int& start, int& length)
{
    length = int(std::min<int64_t>(window / 2, page));
    const int64_t first = lo + (hi + 1 - lo) / 2 - window / 2 + window / 4;
    start = int(std::clamp<int64_t>(first, 0, page - length));
}

}  // namespace

const char* autoColor(Image& image, double colour_limit, double gray_limit)
{
    if (!image.getRawData() || image.bps < 8)
        return nullptr;
    if (int64_t(image.w) * image.h < 1)
        return "bw";
    return codegen_return<const char*, autoColor_template>(image, colour_limit, gray_limit);
}

void autoInvert(Image& image)
{
    if (!image.getRawData())
        return;
    codegen<autoInvert_template>(image);
}

void autoWhite(Image& image)
{
    if (image.bps < 2 || image.w <= 0 || image.h <= 0 || !image.getRawData() || !image.Type())
        return;

    Image mask;
    mask.spp = 1;
    mask.bps = 8;
    mask.resize(image.w, image.h, 0);
    codegen<whiteMask_template>(image, mask);
    colorspace_gray8_threshold(mask, kMaskThreshold);
    colorspace_gray8_denoise_neighbours(mask, true);
    std::vector<Box> regions = pictureRegions(mask);
    if (regions.empty())
        return;

    auto diagonal = [](const Box& b) {
        const double dx = b.x2 - b.x1 + 1, dy = b.y2 - b.y1 + 1;
        return int64_t(std::sqrt(dx * dx + dy * dy));
    };
    size_t best = 0;
    for (size_t i = 1; i < regions.size(); ++i)
        if (diagonal(regions[i]) > diagonal(regions[best]))
            best = i;

    // Resolutions are widened before the product so that hostile values
    // cannot overflow.
    const int64_t regionW = int64_t(double(image.xres) * kRegionWidthMm / kMmPerInch);
    const int64_t regionH = int64_t(double(image.yres) * kRegionHeightMm / kMmPerInch);
    const double limitX = kRegionSlack * double(regionW), limitY = kRegionSlack * double(regionH);
    Box box = regions[best];
    if (box.x2 - box.x1 + 1 > limitX || box.y2 - box.y1 + 1 > limitY) {
        std::fputs("best cluster too big\n", stderr);
        return;
    }
    for (size_t i = 0; i < regions.size(); ++i) {
        if (i == best)
            continue;
        const Box& r = regions[i];
        const Box merged{std::min(box.x1, r.x1), std::min(box.y1, r.y1), std::max(box.x2, r.x2),
                         std::max(box.y2, r.y2)};
        if (merged.x2 - merged.x1 < limitX && merged.y2 - merged.y1 < limitY)
            box = merged;
    }

    const int64_t windowW = int64_t(kWindowShare * double(regionW));
    const int64_t windowH = int64_t(kWindowShare * double(regionH));
    int sx, sy, sw, sh;
    sampleSpan(box.x1, box.x2, windowW, image.w, sx, sw);
    sampleSpan(box.y1, box.y2, windowH, image.h, sy, sh);
    if (sw < 1 || sh < 1)
        return;
    Image sample;
    sample.copyMeta(image);
    sample.resize(sw, sh, 0);
    copy(sample, 0, 0, sw, sh, image, sx, sy);

    const auto channels = histogram(sample, kBins);
    const uint64_t count = uint64_t(sw) * uint64_t(sh);
    std::printf("%llu px\n", static_cast<unsigned long long>(count));
    // Alpha says nothing about the levels: only the colour channels count.
    const size_t colourChannels = std::min<size_t>(channels.size(), 3);
    std::vector<uint64_t> levels(kBins, 0);
    for (size_t c = 0; c < colourChannels; ++c)
        for (int k = 0; k < kBins; ++k)
            levels[size_t(k)] += channels[c][size_t(k)];
    const double enough = kLevelShare * double(count);

    int low = 0, high = kBins - 1;
    uint64_t sum = 0;
    for (int k = 0; k < kBins; ++k)
        if ((sum += levels[size_t(k)]) >= enough) {
            low = k > 0 ? k - 1 : 0;
            break;
        }
    sum = 0;
    for (int k = kBins - 1; k >= 0; --k)
        if ((sum += levels[size_t(k)]) >= enough) {
            high = k < kBins - 1 ? k + 1 : kBins - 1;
            break;
        }
    std::printf("%d %d\n", low, high);
    low = std::min(low, kHighestLow);
    high = std::max(high, kLowestHigh);
    std::printf("%d %d\n", low, high);
    std::fflush(stdout);

    const double s = 255.0 / (high - low);
    unsigned char table[kBins];
    for (int j = 0; j < kBins; ++j)
        table[j] = (unsigned char)(int(std::min(255.0, std::max(0.0, j * s - low * s))));
    lut(image, table, table, table);
}
