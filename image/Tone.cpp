// Tone and colour adjustments: invert, hue/saturation/lightness,
// brightness/contrast/gamma, histogram and level normalisation.
//
// Each adjustment is one functor template over the typed cursors, chosen by
// codegen. A template reads `Cursor::max` as its value scale M, so the 1-, 2-
// and 4-bit instances compute on the 8-bit scale and their cursors store the
// top bits. 16-bit instances compute in 64-bit integers where products of two
// samples occur.

#include "image/Tone.hpp"

#include "image/ImageIterator.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Share of the pixels that the automatic levels of normalize cut off.
constexpr unsigned kLowCutDivisor = 200;   // 0.5 % from the dark end
constexpr unsigned kHighCutDivisor = 100;  // 1 % from the bright end
constexpr int kNormalizeBins = 256;

// Walks every pixel of the image row by row, replacing it by fn(value).
template <typename Cursor, typename Fn>
void forEachPixel(Image& image, Fn fn)
{
    if (!image.getRawData())
        return;
    Cursor it(image);
    for (int y = 0; y < image.h; ++y) {
        it.at(0, y);
        for (int x = 0; x < image.w; ++x, ++it) {
            typename Cursor::value_type v = *it;
            fn(v);
            it.set(v);
        }
    }
    image.setRawData();
}


// trunc(v) limited to lo..hi; NaN gives lo. Converting a double beyond the
// integer's range is undefined, so the limit comes first.
int64_t truncateInto(double v, int64_t lo, int64_t hi)
{
    if (!(v > double(lo)))
        return lo;
    return v >= double(hi) ? hi : int64_t(v);
}

template <typename Cursor>
struct brightness_contrast_gamma_template {
    void operator()(Image& image, double brightness, double contrast, double gamma) const
    {
        constexpr int M = Cursor::max;
        // Gray and RGB take every channel; RGBA leaves alpha. Arguments out
        // of their ranges give results held at 0 and M, never wrapped.
        constexpr int colours = Cursor::samples == 4 ? 3 : Cursor::samples;
        forEachPixel<Cursor>(image, [&](auto& v) {
            for (int c = 0; c < colours; ++c)
                v[c] = int32_t(truncateInto(convert(double(v[c]) / M, brightness, contrast, gamma) * M, 0, M));
        });
    }
};

template <typename Cursor>
struct hue_saturation_lightness_template {
    void operator()(Image& image, double hue, double saturation, double lightness) const
    {
        constexpr int64_t M = Cursor::max;
        constexpr int64_t D = M + 1;
        constexpr int64_t sixth = M / 6;
        double turn = std::isfinite(hue) ? std::fmod(hue, 360.0) : 0;
        if (turn < 0)
            turn += 360;
        const int64_t shift = truncateInto(turn * double(M) / 360, 0, M);

        forEachPixel<Cursor>(image, [&](auto& px) {
            int32_t r32, g32, b32;
            px.getRGB(r32, g32, b32);
            const int64_t r = r32, g = g32, b = b32;
            const int64_t max = std::max({r, g, b});
            const int64_t min = std::min({r, g, b});

            int64_t h = 0, s = 0;
            if (max != min) {
                s = max == 0 ? 0 : M - min * M / max;
                if (r == max)
                    h = (g < b ? M : 0) + (g - b) * sixth / (max - min);
                else if (g == max)
                    h = (b - r) * sixth / (max - min) + M / 3;
                else
                    h = (r - g) * sixth / (max - min) + M * 240 / 360;
            }
            const int64_t v = max;

            s = truncateInto(double(s) + saturation * double(s), 0, M);
            h += shift;
            if (h >= M)
                h -= M;
            const int64_t val = truncateInto(double(v) + lightness * double(v), 0, M);

            const int64_t h6 = h * 6;
            const int64_t sector = h6 / D;
            const int64_t f = h6 % D;
            const int64_t p = val * (M - s) / D;
            const int64_t q = val * (M - s * f / D) / D;
            const int64_t t = val * (M - s * (M - f) / D) / D;
            int64_t out[3];
            switch (sector) {
            case 0: out[0] = val, out[1] = t, out[2] = p; break;
            case 1: out[0] = q, out[1] = val, out[2] = p; break;
            case 2: out[0] = p, out[1] = val, out[2] = t; break;
            case 3: out[0] = p, out[1] = q, out[2] = val; break;
            case 4: out[0] = t, out[1] = p, out[2] = val; break;
            default: out[0] = val, out[1] = p, out[2] = q; break;
            }
            px.setRGB(int32_t(out[0]), int32_t(out[1]), int32_t(out[2]));
        });
    }
};

using Histogram = std::vector<std::vector<unsigned>>;

template <typename Cursor>
struct histogram_template {
    Histogram operator()(Image& image, int bins) const
    {
        Histogram counts(Cursor::samples, std::vector<unsigned>(size_t(std::max(bins, 0)), 0));
        if (bins <= 0 || !image.getRawData())
            return counts;
        Cursor it(image);
        for (int y = 0; y < image.h; ++y) {
            it.at(0, y);
            for (int x = 0; x < image.w; ++x, ++it) {
                const typename Cursor::value_type v = *it;
                for (int c = 0; c < Cursor::samples; ++c) {
                    const int64_t bin = int64_t(bins - 1) * v[c] / Cursor::max;
                    ++counts[size_t(c)][size_t(std::clamp<int64_t>(bin, 0, bins - 1))];
                }
            }
        }
        return counts;
    }
};

template <typename Cursor>
struct normalize_template {
    void operator()(Image& image, int lo, int hi) const
    {
        if constexpr (Cursor::max == 255) {
            const int32_t k = 65280 / (hi - lo);
            forEachPixel<Cursor>(image, [&](auto& v) {
                for (int c = 0; c < v.channels; ++c)
                    v[c] = std::clamp<int32_t>(k * (v[c] - lo) / 255, 0, 255);
            });
        } else {
            const int64_t k = int64_t(16776960) / (int64_t(hi - lo) * 65535 / 255);
            const int64_t lo16 = int64_t(lo) * 65535 / 255;
            forEachPixel<Cursor>(image, [&](auto& v) {
                for (int c = 0; c < v.channels; ++c)
                    v[c] = int32_t(std::clamp<int64_t>(k * (v[c] - lo16) / 255, 0, 65535));
            });
        }
    }
};

// The first bin, walking from `first` by `step`, at which the running
// per-pixel count exceeds `limit`; 0 when there is none.
int level(const Histogram& counts, int first, int step, uint64_t limit)
{
    const size_t channels = counts.size();
    uint64_t running = 0;
    for (int i = first; i >= 0 && i < kNormalizeBins; i += step) {
        uint64_t sum = 0;
        for (const auto& channel : counts)
            sum += channel[size_t(i)];
        running += sum / channels;
        if (running > limit)
            return i;
    }
    return 0;
}

}  // namespace

double convert(double v, double brightness, double contrast, double gamma)
{
    if (brightness < 0)
        v = v * (1 + brightness);
    else if (brightness > 0)
        v = v + (1 - v) * brightness;

    if (contrast != 0) {
        double d = v <= 0.5 ? v : 1 - v;
        d = d < 0 ? 0 : 2 * d;
        const double e = contrast < 0 ? 1 + contrast : contrast == 1 ? 127 : 1 / (1 - contrast);
        const double k = std::pow(d, e) * 0.5;
        v = v > 0.5 ? 1 - k : k;
    }

    if (gamma != 1)
        v = std::pow(v, 1 / gamma);
    return v;
}

void invert(Image& image)
{
    // max - v is every bit of v flipped, in every format: whole bytes at
    // once, and the pixel bits of a row's last byte.
    if (!isPixelFormat(image))
        return;
    uint8_t* pixels = image.getRawData();
    if (!pixels)
        return;
    const uint32_t fill = image.stridefill();
    const unsigned tailBits = unsigned(uint64_t(image.w) * image.spp * image.bps % 8);
    const size_t whole = tailBits ? fill - 1 : fill;
    const uint8_t tail = uint8_t(0xFF << (8 - tailBits));
    for (int y = 0; y < image.h; ++y) {
        uint8_t* row = pixels + uint64_t(y) * image.stride();
        for (size_t i = 0; i < whole; ++i)
            row[i] = uint8_t(~row[i]);
        if (tailBits)
            row[whole] ^= tail;
    }
    image.setRawData();
}

void hue_saturation_lightness(Image& image, double hue, double saturation, double lightness)
{
    codegen<hue_saturation_lightness_template>(image, hue, saturation, lightness);
}

void brightness_contrast_gamma(Image& image, double brightness, double contrast, double gamma)
{
    codegen<brightness_contrast_gamma_template>(image, brightness, contrast, gamma);
}

Histogram histogram(Image& image, int bins)
{
    return codegen_return<Histogram, histogram_template>(image, bins);
}

void normalize(Image& image, uint8_t low, uint8_t high)
{
    const Histogram counts = histogram(image, kNormalizeBins);
    if (counts.empty())
        return;
    const uint32_t total = uint32_t(image.w) * uint32_t(image.h);
    const int lo = low ? low : level(counts, 0, 1, total / kLowCutDivisor);
    const int hi = high ? high : level(counts, kNormalizeBins - 1, -1, total / kHighCutDivisor);
    // An empty or reversed range has no stretch to apply (the factor would
    // divide by zero or turn the levels over).
    if (hi <= lo)
        return;
    codegen<normalize_template>(image, lo, hi);
}
