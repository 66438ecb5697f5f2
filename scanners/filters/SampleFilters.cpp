// Sample conversion: error diffusion, software shading and gamma, and
// bilinear scaling.
//
// The arithmetic is kept exactly as the drivers' lines expect it: the dither
// in single precision with its error clamp, shading in 32-bit unsigned
// arithmetic, scaling positions in single precision with 256-step weights.
// Scaling streams with two lines of memory, so it works on pages of any
// length; its position tables are worked out once at init.

#include "scanners/filters/Filter.hpp"

#include "scanners/filters/FilterSupport.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

struct dither_filter : filter {
    int pixels = 0;
    signed char direction = 1;
    std::unique_ptr<float[]> current;  // error carried into this line
    std::unique_ptr<float[]> below;    // error carried into the next line
};

void filter_dither_write(filter* self, uint8_t* data, int)
{
    auto* f = static_cast<dither_filter*>(self);
    const int n = f->pixels;
    float* cur = f->current.get();
    float* nxt = f->below.get();
    std::fill(nxt, nxt + n, 0.0f);
    if (f->direction != 1)
        f->direction = -1;
    const int d = f->direction;
    const float step = 1.0f / 255.0f;  // the quantiser's factor, in single precision
    for (int j = 0; j < n; ++j) {
        const int x = d == 1 ? j : n - 1 - j;
        const float v = float(data[x]) + cur[x];
        const float q = std::floor(v * step + 0.5f) / step;
        const uint8_t out = q > 255.0f ? 255 : q < 0.0f ? 0 : uint8_t(std::lround(q));
        data[x] = out;
        float e = v - float(out);
        // Large errors (a run of saturated samples) are clamped so that they
        // do not smear along the line.
        if (e > 63.0f)
            e = 63.0f;
        else if (e < -63.0f)
            e = -63.0f;
        nxt[x] += e * 5.0f / 16.0f;
        const int ahead = x + d;
        if (ahead >= 0 && ahead < n) {
            cur[ahead] += e * 7.0f / 16.0f;
            nxt[ahead] += e * 1.0f / 16.0f;
        }
        const int behind = x - d;
        if (behind >= 0 && behind < n)
            nxt[behind] += e * 3.0f / 16.0f;
    }
    f->direction = static_cast<signed char>(-f->direction);
    std::swap(f->current, f->below);
    f->next->write(f->next, data, n);
}

struct soft_shade_filter : filter {
    int lineLength = 0;
    unsigned divisor = 0;
    int multiplier = 0;
    int depth = 0;
    std::vector<uint16_t> black;  // one per sample, or empty
    std::vector<uint16_t> white;
};

void filter_soft_shade_write(filter* self, uint8_t* data, int)
{
    auto* f = static_cast<soft_shade_filter*>(self);
    const int bytes = f->depth / 8;
    const int samples = f->lineLength / bytes;
    for (int i = 0; i < samples; ++i) {
        const uint32_t black = f->black.empty() ? 0 : f->black[size_t(i)];
        const uint32_t white = f->white.empty() ? f->divisor : f->white[size_t(i)];
        uint32_t in16;
        if (bytes == 2) {
            uint16_t s;
            std::memcpy(&s, data + 2 * i, 2);
            in16 = s;
        } else {
            in16 = data[i] * 257u;
        }
        const uint32_t scaled = in16 * uint32_t(f->multiplier);
        const uint32_t above = scaled > black ? scaled - black : 0;
        const uint32_t result = std::min<uint32_t>(65535, above * white / f->divisor);
        if (bytes == 2) {
            const uint16_t s = uint16_t(result);
            std::memcpy(data + 2 * i, &s, 2);
        } else {
            data[i] = uint8_t(result >> 8);
        }
    }
    f->next->write(f->next, data, f->lineLength);
}

struct soft_gamma_filter : filter {
    int depth = 0;
    int lineLength = 0;
    std::vector<uint32_t> table;
};

void filter_soft_gamma_write(filter* self, uint8_t* data, int)
{
    auto* f = static_cast<soft_gamma_filter*>(self);
    const uint32_t* table = f->table.data();
    switch (f->depth) {
    case 8:
        for (int i = 0; i < f->lineLength; ++i)
            data[i] = uint8_t(table[data[i]]);
        break;
    case 24:
        for (int i = 0; i < f->lineLength; ++i)
            data[i] = uint8_t(table[(i % 3) * 256 + data[i]]);
        break;
    case 16:
    case 48:
        for (int i = 0; i < f->lineLength / 2; ++i) {
            uint16_t s;
            std::memcpy(&s, data + 2 * i, 2);
            const int channel = f->depth == 48 ? i % 3 : 0;
            s = uint16_t(uint8_t(table[channel * 256 + (s >> 8)]) * 257);
            std::memcpy(data + 2 * i, &s, 2);
        }
        break;
    default:
        std::fprintf(stderr, "soft_gamma: unsupported bitdepth: %d\n", f->depth);
        break;
    }
    f->next->write(f->next, data, f->lineLength);
}

// Where one output position falls between two input positions: the lower
// index, the upper (the same at the last input), and the weight of the upper
// in 256 steps.
struct Tap {
    int lower = 0;
    int upper = 0;
    int weight = 0;
};

Tap tapAt(int o, int outputCount, int inputCount)
{
    Tap t;
    const float s = outputCount > 1 ? float(o) / float(outputCount - 1) * float(inputCount - 1) : 0.0f;
    t.lower = int(std::floor(s));
    t.weight = int((s - float(t.lower)) * 256.0f);
    t.upper = t.lower == inputCount - 1 ? t.lower : t.lower + 1;
    return t;
}

struct soft_scale_filter : filter {
    int inputLength = 0;
    int outputLength = 0;
    int bits = 0;
    int inputLines = 0;
    int outputLines = 0;
    int received = 0;
    int produced = 0;
    std::unique_ptr<uint8_t[]> previous;
    std::unique_ptr<uint8_t[]> output;
    std::vector<Tap> columns;  // one per output pixel
};

// One output sample from the two lines and the two taps; the sum of four
// 16-bit samples with 16-bit weights needs 64 bits.
inline uint64_t blend(uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1, const Tap& x, int fy)
{
    const uint64_t fx = uint64_t(x.weight);
    return (a0 * (256 - fx) + a1 * fx) * uint64_t(256 - fy) + (b0 * (256 - fx) + b1 * fx) * uint64_t(fy);
}

void scaleLine(const soft_scale_filter& f, const uint8_t* l0, const uint8_t* l1, int fy, uint8_t* out)
{
    const int count = int(f.columns.size());
    switch (f.bits) {
    case 1: {
        auto bit = [](const uint8_t* line, int x) -> uint32_t { return line[x / 8] >> (7 - x % 8) & 1; };
        uint8_t byte = 0;
        for (int x = 0; x < count; ++x) {
            const Tap& t = f.columns[size_t(x)];
            const uint64_t v = blend(bit(l0, t.lower), bit(l0, t.upper), bit(l1, t.lower), bit(l1, t.upper), t, fy);
            byte = uint8_t(byte << 1 | (v / 257 >= 128 ? 1 : 0));
            if (x % 8 == 7)
                out[x / 8] = byte;
        }
        break;
    }
    case 8:
    case 24: {
        const int channels = f.bits / 8;
        for (int x = 0; x < count; ++x) {
            const Tap& t = f.columns[size_t(x)];
            for (int c = 0; c < channels; ++c) {
                const int a = t.lower * channels + c, b = t.upper * channels + c;
                out[x * channels + c] = uint8_t(blend(l0[a], l0[b], l1[a], l1[b], t, fy) / 65536);
            }
        }
        break;
    }
    case 16:
    case 48: {
        const int channels = f.bits / 16;
        auto sample = [](const uint8_t* line, int i) -> uint32_t {
            uint16_t s;
            std::memcpy(&s, line + 2 * i, 2);
            return s;
        };
        for (int x = 0; x < count; ++x) {
            const Tap& t = f.columns[size_t(x)];
            for (int c = 0; c < channels; ++c) {
                const int a = t.lower * channels + c, b = t.upper * channels + c;
                const uint16_t s = uint16_t(
                    blend(sample(l0, a), sample(l0, b), sample(l1, a), sample(l1, b), t, fy) / 65536);
                std::memcpy(out + 2 * (x * channels + c), &s, 2);
            }
        }
        break;
    }
    default:
        break;  // other depths produce no pixels: the output line stays blank
    }
}

// The taps of every output pixel, worked out once; false when memory runs
// out.
bool placeColumns(soft_scale_filter& f) noexcept
{
    const int inputPixels = int(int64_t(f.inputLength) * 8 / f.bits);
    const int outputPixels = int(int64_t(f.outputLength) * 8 / f.bits);
    if (inputPixels <= 0)
        return true;  // nothing to take pixels from: blank lines
    try {
        f.columns.resize(size_t(std::max(outputPixels, 0)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int x = 0; x < outputPixels; ++x)
        f.columns[size_t(x)] = tapAt(x, outputPixels, inputPixels);
    return true;
}

void filter_soft_scale_write(filter* self, uint8_t* data, int)
{
    auto* f = static_cast<soft_scale_filter*>(self);
    const int k = f->received;
    // Lines k - 1 (the previous one) and k (this one) are at hand; every
    // output line that lies between lines at hand is made now.
    while (k > 0) {
        const Tap y = tapAt(f->produced, f->outputLines, f->inputLines);
        if (y.lower > k || y.upper > k)
            break;
        const uint8_t* l0 = y.lower == k ? data : f->previous.get();
        const uint8_t* l1 = y.upper == k ? data : f->previous.get();
        scaleLine(*f, l0, l1, y.weight, f->output.get());
        f->next->write(f->next, f->output.get(), f->outputLength);
        ++f->produced;
    }
    std::memcpy(f->previous.get(), data, size_t(f->inputLength));
    ++f->received;
}

}  // namespace

filter* filter_dither_init(filter* next, int pixels)
{
    auto* f = newFilter<dither_filter>(next, filter_dither_write);
    if (!f)
        return nullptr;
    f->pixels = std::max(pixels, 0);
    f->current.reset(new (std::nothrow) float[size_t(f->pixels)]());
    f->below.reset(new (std::nothrow) float[size_t(f->pixels)]());
    return madeIf(f, f->current && f->below);
}

filter* filter_soft_shade_init(filter* next, int lineLength, unsigned divisor, int multiplier, int depth,
                               const uint16_t* black, const uint16_t* white)
{
    if (depth != 8 && depth != 16) {
        std::fprintf(stderr, "filter_soft_shade_init: unsupported bit-depth: %d, not added\n", depth);
        return next;
    }
    if (divisor == 0) {
        std::fprintf(stderr, "filter_soft_shade_init: divisor 0, not added\n");
        return next;
    }
    auto* f = newFilter<soft_shade_filter>(next, filter_soft_shade_write);
    if (!f)
        return nullptr;
    f->lineLength = std::max(lineLength, 0);
    f->divisor = divisor;
    f->multiplier = multiplier;
    f->depth = depth;
    const size_t samples = size_t(f->lineLength / (depth / 8));
    return madeIf(f, (!black || copyValues(f->black, black, samples)) &&
                         (!white || copyValues(f->white, white, samples)));
}

filter* filter_soft_gamma_init(filter* next, int lineLength, int depth, const uint32_t* table)
{
    auto* f = newFilter<soft_gamma_filter>(next, filter_soft_gamma_write);
    if (!f)
        return nullptr;
    f->depth = depth;
    f->lineLength = std::max(lineLength, 0);
    const size_t entries = depth == 24 || depth == 48 ? 3 * 256 : depth == 8 || depth == 16 ? 256 : 0;
    return madeIf(f, copyValues(f->table, table, entries));
}

filter* filter_soft_scale_init(filter* next, int inputLength, int outputLength, int bitsPerPixel, int inputLines,
                               int outputLines)
{
    // Positions are worked out as o / (count - 1): one line is no range.
    if (inputLines < 2 || outputLines < 2) {
        std::fprintf(stderr, "filter_soft_scale_init: needs two lines or more, got %d to %d, not added\n",
                     inputLines, outputLines);
        return next;
    }
    auto* f = newFilter<soft_scale_filter>(next, filter_soft_scale_write);
    if (!f)
        return nullptr;
    f->inputLength = std::max(inputLength, 0);
    f->outputLength = std::max(outputLength, 0);
    f->bits = bitsPerPixel;
    f->inputLines = inputLines;
    f->outputLines = outputLines;
    f->previous = newBytes(f->inputLength);
    f->output = newBytes(f->outputLength);
    const bool known = bitsPerPixel == 1 || bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 24 ||
                       bitsPerPixel == 48;
    return madeIf(f, f->previous && f->output && (!known || placeColumns(*f)));
}
