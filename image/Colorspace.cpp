// Colour-space conversion: the single steps and the chain that joins them.
//
// A step that shrinks the pixels writes forward in place: its output position
// never passes the input position it still has to read. A step that grows
// them first brings the rows together (packed), grows the buffer, and then
// expands from the last pixel of the last row backwards, for the mirror
// reason. Buffers come from the C allocator, as Image keeps them; a failed
// allocation throws std::bad_alloc before anything about the image changes.
// 16-bit samples are read and written through memcpy, so an odd explicit row
// stride cannot cause a misaligned access.

#include "image/Colorspace.hpp"

#include "image/ImageCodec.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// Luma weights of the chain's colour-to-gray steps, in percent.
constexpr int kWeightR = 30, kWeightG = 59, kWeightB = 11;

// A 16-bit palette entry is gray or white by its high byte.
constexpr uint16_t kWhiteEntry = 65280;

uint16_t load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store16(uint8_t* p, uint16_t v)
{
    std::memcpy(p, &v, sizeof v);
}

// A C-allocator buffer for Image::setRawData; throws instead of returning null.
uint8_t* allocate(uint64_t bytes)
{
    void* block = bytes <= SIZE_MAX ? std::malloc(size_t(bytes ? bytes : 1)) : nullptr;
    if (!block)
        throw std::bad_alloc();
    return static_cast<uint8_t*>(block);
}

uint32_t checkedStride(uint64_t bytes)
{
    if (bytes > UINT32_MAX)
        throw std::overflow_error("stride overflow");
    return uint32_t(bytes);
}

bool isGray(const Image& image, int bps)
{
    return image.spp == 1 && image.bps == bps;
}

// Closes the gaps of an explicit row stride, so that an expansion running
// backwards from the end never writes over a source row it has yet to read.
void packRows(Image& image)
{
    const uint32_t fill = image.stridefill();
    if (image.rowstride && image.rowstride != fill)
        image.restride(fill);
    image.rowstride = 0;
}

// One sub-byte sample of a row, most significant bits first.
unsigned bitSample(const uint8_t* row, int x, int bits)
{
    const int bit = x * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// Packs samples of `bits` bits most significant first; a row's partial last
// byte keeps zeros below its samples.
class BitPacker
{
public:
    BitPacker(uint8_t* out, int bits) : out(out), bits(bits) {}

    void put(unsigned sample)
    {
        acc = uint8_t(acc | (sample << (8 - bits - filled)));
        filled += bits;
        if (filled == 8)
            flush();
    }
    void finishRow()
    {
        if (filled)
            flush();
    }

private:
    void flush()
    {
        *out++ = acc;
        acc = 0;
        filled = 0;
    }

    uint8_t* out;
    int bits;
    int filled = 0;
    uint8_t acc = 0;
};

// 1-bit gray to 2 or 4 bits into a new buffer.
void expandBilevel(Image& image, int bits)
{
    if (!isGray(image, 1))
        return;
    const uint8_t* old = image.getRawData();
    if (!old)
        return;
    const uint32_t oldStride = image.stride();
    const uint64_t newStride = (uint64_t(image.w) * bits + 7) / 8;
    checkedStride(newStride);
    uint8_t* out = allocate(newStride * uint64_t(image.h));
    const unsigned top = (1u << bits) - 1;
    for (int y = 0; y < image.h; ++y) {
        const uint8_t* row = old + uint64_t(y) * oldStride;
        BitPacker pack(out + uint64_t(y) * newStride, bits);
        for (int x = 0; x < image.w; ++x)
            pack.put(bitSample(row, x, 1) ? top : 0);
        pack.finishRow();
    }
    image.bps = uint8_t(bits);
    image.rowstride = 0;
    image.setRawData(out);
}

// 8-bit gray to 1, 2 or 4 bits, forward in place; `sample` maps a byte to
// the packed sample.
template <typename Map>
void packGray8(Image& image, int bits, Map sample)
{
    if (!isGray(image, 8))
        return;
    uint8_t* data = image.getRawData();
    if (!data)
        return;
    const uint32_t oldStride = image.stride();
    const uint64_t newStride = (uint64_t(image.w) * bits + 7) / 8;
    for (int y = 0; y < image.h; ++y) {
        const uint8_t* row = data + uint64_t(y) * oldStride;
        BitPacker pack(data + uint64_t(y) * newStride, bits);
        for (int x = 0; x < image.w; ++x)
            pack.put(sample(row[x]));
        pack.finishRow();
    }
    image.bps = uint8_t(bits);
    image.resize(image.w, image.h, 0);
    image.setRawData();
}

// Gray of `Bytes` bytes per sample to three samples of the same width.
template <int Bytes>
void grayToRGB(Image& image)
{
    if (!isGray(image, Bytes * 8) || !image.getRawData())
        return;
    packRows(image);
    const uint64_t srcStride = uint64_t(image.w) * Bytes;
    const uint32_t dstStride = checkedStride(srcStride * 3);
    image.resize(image.w, image.h, dstStride);
    uint8_t* data = image.getRawData();
    for (int y = image.h - 1; y >= 0; --y) {
        const uint8_t* src = data + uint64_t(y) * srcStride;
        uint8_t* dst = data + uint64_t(y) * dstStride;
        for (int x = image.w - 1; x >= 0; --x) {
            uint8_t sample[Bytes];
            std::memcpy(sample, src + x * Bytes, Bytes);
            for (int c = 0; c < 3; ++c)
                std::memcpy(dst + (x * 3 + c) * Bytes, sample, Bytes);
        }
    }
    image.spp = 3;
    image.rowstride = 0;
    image.setRawData();
}

// 8-bit pixels of `from` bytes to `to` bytes (to < from), forward in place,
// keeping bytes [skip, skip + to) of each pixel.
void dropBytes(Image& image, int from, int to, int skip)
{
    if (image.spp != from || image.bps != 8)
        return;
    uint8_t* data = image.getRawData();
    if (!data)
        return;
    const uint32_t oldStride = image.stride();
    const uint64_t newStride = uint64_t(image.w) * to;
    for (int y = 0; y < image.h; ++y) {
        const uint8_t* src = data + uint64_t(y) * oldStride + skip;
        uint8_t* dst = data + uint64_t(y) * newStride;
        for (int x = 0; x < image.w; ++x)
            std::memmove(dst + x * to, src + x * from, size_t(to));
    }
    image.spp = uint8_t(to);
    image.resize(image.w, image.h, 0);
    image.setRawData();
}

// The weighted gray of three samples, kept inside 0..max even for odd weights.
int64_t weighted(int64_t r, int64_t g, int64_t b, int wR, int wG, int wB, int64_t max)
{
    const int64_t gray = (wR * r + wG * g + wB * b) / (int64_t(wR) + wG + wB);
    return std::clamp<int64_t>(gray, 0, max);
}

// The palette lookups of colorspace_de_palette; an index beyond the table
// reads black, so a damaged file cannot make us read past the caller's table.
struct Palette {
    int entries;
    const uint16_t* r;
    const uint16_t* g;
    const uint16_t* b;
    const uint16_t* a;

    bool black(int i) const { return r[i] == 0 && g[i] == 0 && b[i] == 0; }
    bool white(int i) const { return r[i] >= kWhiteEntry && g[i] >= kWhiteEntry && b[i] >= kWhiteEntry; }
    bool blackThenWhite() const { return entries == 2 && black(0) && white(1); }

    void write(unsigned index, uint8_t* out, int spp) const
    {
        const bool known = index < unsigned(entries);
        out[0] = known ? uint8_t(r[index] >> 8) : 0;
        if (spp == 1)
            return;
        out[1] = known ? uint8_t(g[index] >> 8) : 0;
        out[2] = known ? uint8_t(b[index] >> 8) : 0;
        if (spp == 4)
            out[3] = known ? uint8_t(a[index] >> 8) : 0xff;
    }
};

unsigned paletteIndex(const uint8_t* row, int x, int bps)
{
    switch (bps) {
    case 16: return load16(row + 2 * x);
    case 8: return row[x];
    default: return bitSample(row, x, bps);
    }
}

// How floating-point samples become bytes: (v - minimum) * factor +
// rounding, clamped to 0..255 and truncated.
struct FloatToByte {
    double minimum;
    double factor;
    double rounding;
};

// Converts one float sample to a byte; NaN counts as 0.
template <typename Float>
uint8_t ieeeToByte(const uint8_t* p, const FloatToByte& to)
{
    Float v;
    std::memcpy(&v, p, sizeof v);
    const double scaled = (double(v) - to.minimum) * to.factor + to.rounding;
    if (!(scaled > 0))
        return 0;
    return scaled >= 255 ? 255 : uint8_t(scaled);
}

template <typename Float>
void ieeeToBytes(Image& image, uint8_t* data, const FloatToByte& to)
{
    const uint32_t oldStride = image.stride();
    const uint64_t samples = uint64_t(image.w) * image.spp;
    for (int y = 0; y < image.h; ++y) {
        const uint8_t* src = data + uint64_t(y) * oldStride;
        uint8_t* dst = data + uint64_t(y) * samples;
        for (uint64_t i = 0; i < samples; ++i)
            dst[i] = ieeeToByte<Float>(src + i * sizeof(Float), to);
    }
}

}  // namespace

const char* colorspace_name(Image& image)
{
    switch (image.spp * image.bps) {
    case 1: return "gray1";
    case 2: return "gray2";
    case 4: return "gray4";
    case 8: return "gray8";
    case 16: return "gray16";
    case 24: return "rgb8";
    case 32: return "rgba8";
    case 48: return "rgb16";
    }
    return "";
}

bool colorspace_by_name(Image& image, const std::string& target, uint8_t threshold)
{
    struct Target {
        const char* name;
        int spp;
        int bps;
    };
    static constexpr Target kTargets[] = {
        {"bw", 1, 1},     {"bilevel", 1, 1}, {"gray1", 1, 1}, {"gray2", 1, 2},  {"gray4", 1, 4},
        {"gray", 1, 8},   {"gray8", 1, 8},   {"gray16", 1, 16}, {"rgb", 3, 8},  {"rgb8", 3, 8},
        {"rgba", 4, 8},   {"rgba8", 4, 8},   {"rgb16", 3, 16},
    };
    std::string name = target;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const Target& t : kTargets)
        if (name == t.name)
            return colorspace_convert(image, t.spp, t.bps, threshold);
    std::cerr << "Requested colorspace conversion not yet implemented." << std::endl;
    return false;
}

// The chain runs each step at most once, in an order that reaches every one
// of the eight formats from every other: gray16 becomes 8-bit colour through
// gray8 and RGB16 directly (keeping its precision), and RGBA8 drops its alpha
// before it widens to 16 bits, as there is no 16-bit RGBA.
bool colorspace_convert(Image& image, int spp, int bps, uint8_t threshold)
{
    // Only an 8-bit gray result may come from the codec: its toGray yields
    // nothing else.
    if (!image.modified && image.getCodec() && spp == 1 && bps == 8 && image.getCodec()->toGray(image))
        return true;

    if (!image.getRawData()) {
        image.spp = uint8_t(spp);
        image.bps = uint8_t(bps);
        return true;
    }

    // Sub-byte gray.
    if (image.bps == 1 && bps == 2)
        colorspace_gray1_to_gray2(image);
    else if (image.bps == 1 && bps == 4)
        colorspace_gray1_to_gray4(image);
    else if (image.bps <= 7 && bps > 7)
        colorspace_grayX_to_gray8(image);
    if (image.bps <= 7 && image.bps != bps)
        colorspace_grayX_to_gray8(image);

    // Gray to colour, keeping the sample width where the target has it.
    if (image.spp == 1 && spp > 2) {
        if (image.bps == 8)
            colorspace_gray8_to_rgb8(image);
        else if (image.bps == 16 && bps == 16)
            grayToRGB<2>(image);
    }
    if (image.spp == 4 && image.bps == 8 && spp <= 3 && bps == 16)
        colorspace_rgba8_to_rgb8(image);

    if (image.bps == 8 && bps == 16)
        colorspace_8_to_16(image);
    if (image.bps == 16 && bps <= 15)
        colorspace_16_to_8(image);
    if (image.spp == 1 && image.bps == 8 && spp > 2)
        colorspace_gray8_to_rgb8(image);

    if (image.spp == 4 && spp <= 3 && image.bps == 8) {
        if (spp == 3)
            colorspace_rgba8_to_rgb8(image);
        else
            colorspace_rgb8_to_gray8(image, 4, kWeightR, kWeightG, kWeightB);
    }
    if (image.spp == 3 && spp == 4 && image.bps == 8)
        colorspace_rgb8_to_rgba8(image, 0xff);

    if (spp == 1) {
        if (image.spp == 3 && image.bps == 8)
            colorspace_rgb8_to_gray8(image, 3, kWeightR, kWeightG, kWeightB);
        else if (image.spp == 3 && image.bps == 16)
            colorspace_rgb16_to_gray16(image, kWeightR, kWeightG, kWeightB);
        if (bps < image.bps && image.bps == 8) {
            if (bps == 1)
                colorspace_gray8_to_gray1(image, threshold);
            else if (bps == 2)
                colorspace_gray8_to_gray2(image);
            else if (bps == 4)
                colorspace_gray8_to_gray4(image);
        }
    }

    if (image.spp == spp && image.bps == bps)
        return true;
    std::cerr << "Incomplete colorspace conversion. Requested: spp: " << spp << ", bps: " << bps
              << " - now at spp: " << int(image.spp) << ", bps: " << int(image.bps) << std::endl;
    image.spp = uint8_t(spp);
    image.bps = uint8_t(bps);
    image.resize(image.w, image.h, 0);
    return false;
}

void colorspace_grayX_to_gray8(Image& image)
{
    const int bits = image.bps;
    if (image.spp != 1 || (bits != 1 && bits != 2 && bits != 4))
        return;
    const uint8_t* old = image.getRawData();
    if (!old)
        return;
    const int top = (1 << bits) - 1;
    uint8_t level[16];
    for (int i = 0; i <= top; ++i)
        level[i] = uint8_t(i * 255 / top);
    const uint32_t oldStride = image.stride();
    const uint64_t newStride = uint64_t(image.w);
    uint8_t* out = allocate(newStride * uint64_t(image.h));
    for (int y = 0; y < image.h; ++y) {
        const uint8_t* row = old + uint64_t(y) * oldStride;
        uint8_t* dst = out + uint64_t(y) * newStride;
        for (int x = 0; x < image.w; ++x)
            dst[x] = level[bitSample(row, x, bits)];
    }
    image.bps = 8;
    image.rowstride = 0;
    image.setRawData(out);
}

void colorspace_gray1_to_gray2(Image& image)
{
    expandBilevel(image, 2);
}

void colorspace_gray1_to_gray4(Image& image)
{
    expandBilevel(image, 4);
}

void colorspace_gray8_to_gray1(Image& image, uint8_t threshold)
{
    packGray8(image, 1, [threshold](uint8_t v) { return v > threshold ? 1u : 0u; });
}

void colorspace_gray8_to_gray2(Image& image)
{
    packGray8(image, 2, [](uint8_t v) { return unsigned(v >> 6); });
}

void colorspace_gray8_to_gray4(Image& image)
{
    packGray8(image, 4, [](uint8_t v) { return unsigned(v >> 4); });
}

void colorspace_gray8_threshold(Image& image, uint8_t threshold)
{
    if (!isGray(image, 8))
        return;
    uint8_t* data = image.getRawData();
    if (!data)
        return;
    const uint32_t stride = image.stride();
    for (int y = 0; y < image.h; ++y) {
        uint8_t* row = data + uint64_t(y) * stride;
        for (int x = 0; x < image.w; ++x)
            row[x] = row[x] > threshold ? 255 : 0;
    }
    image.setRawData();
}

void colorspace_gray8_to_rgb8(Image& image)
{
    grayToRGB<1>(image);
}

void colorspace_8_to_16(Image& image)
{
    if (image.bps != 8 || !image.getRawData())
        return;
    const uint32_t oldStride = image.stride();
    const uint32_t newStride = checkedStride(uint64_t(oldStride) * 2);
    image.resize(image.w, image.h, newStride);
    uint8_t* data = image.getRawData();
    for (int y = image.h - 1; y >= 0; --y) {
        const uint8_t* src = data + uint64_t(y) * oldStride;
        uint8_t* dst = data + uint64_t(y) * newStride;
        for (int64_t i = int64_t(oldStride) - 1; i >= 0; --i)
            store16(dst + 2 * i, uint16_t(src[i] * 257));
    }
    image.bps = 16;
    image.rowstride = newStride;
    image.setRawData();
}

void colorspace_16_to_8(Image& image)
{
    if (image.bps != 16)
        return;
    uint8_t* data = image.getRawData();
    if (!data)
        return;
    const uint32_t oldStride = image.stride();
    const uint64_t samples = uint64_t(image.w) * image.spp;
    for (int y = 0; y < image.h; ++y) {
        const uint8_t* src = data + uint64_t(y) * oldStride;
        uint8_t* dst = data + uint64_t(y) * samples;
        for (uint64_t i = 0; i < samples; ++i)
            dst[i] = uint8_t(load16(src + 2 * i) >> 8);
    }
    image.bps = 8;
    image.resize(image.w, image.h, 0);
    image.setRawData();
}

void colorspace_rgb8_to_gray8(Image& image, int bytes, int wR, int wG, int wB)
{
    // Weights summing to 0 would divide by zero; such a call converts nothing.
    if ((bytes != 3 && bytes != 4) || image.spp != bytes || image.bps != 8 || int64_t(wR) + wG + wB == 0)
        return;
    uint8_t* data = image.getRawData();
    if (!data)
        return;
    const uint32_t oldStride = image.stride();
    for (int y = 0; y < image.h; ++y) {
        const uint8_t* src = data + uint64_t(y) * oldStride;
        uint8_t* dst = data + uint64_t(y) * image.w;
        for (int x = 0; x < image.w; ++x, src += bytes)
            dst[x] = uint8_t(weighted(src[0], src[1], src[2], wR, wG, wB, 255));
    }
    image.spp = 1;
    image.resize(image.w, image.h, 0);
    image.setRawData();
}

void colorspace_rgb16_to_gray16(Image& image, int wR, int wG, int wB)
{
    if (image.spp != 3 || image.bps != 16 || int64_t(wR) + wG + wB == 0)
        return;
    uint8_t* data = image.getRawData();
    if (!data)
        return;
    const uint32_t oldStride = image.stride();
    for (int y = 0; y < image.h; ++y) {
        const uint8_t* src = data + uint64_t(y) * oldStride;
        uint8_t* dst = data + uint64_t(y) * image.w * 2;
        for (int x = 0; x < image.w; ++x, src += 6)
            store16(dst + 2 * x,
                    uint16_t(weighted(load16(src), load16(src + 2), load16(src + 4), wR, wG, wB, 65535)));
    }
    image.spp = 1;
    image.resize(image.w, image.h, 0);
    image.setRawData();
}

void colorspace_rgba8_to_rgb8(Image& image)
{
    dropBytes(image, 4, 3, 0);
}

void colorspace_argb8_to_rgb8(Image& image)
{
    dropBytes(image, 4, 3, 1);
}

void colorspace_rgb8_to_rgba8(Image& image, uint8_t alpha)
{
    if (image.spp != 3 || image.bps != 8 || !image.getRawData())
        return;
    const bool packed = image.rowstride == 0 || image.rowstride == image.stridefill();
    const uint32_t oldStride = image.stride();
    // Padded rows keep their proportion; packed rows become exactly 4w.
    const uint32_t newStride = checkedStride(uint64_t(oldStride) * 4 / 3);
    image.resize(image.w, image.h, newStride);
    uint8_t* data = image.getRawData();
    for (int y = image.h - 1; y >= 0; --y) {
        const uint8_t* src = data + uint64_t(y) * oldStride;
        uint8_t* dst = data + uint64_t(y) * newStride;
        for (int x = image.w - 1; x >= 0; --x) {
            dst[4 * x + 3] = alpha;
            dst[4 * x + 2] = src[3 * x + 2];
            dst[4 * x + 1] = src[3 * x + 1];
            dst[4 * x + 0] = src[3 * x + 0];
        }
    }
    image.spp = 4;
    image.rowstride = packed ? 0 : newStride;
    image.setRawData();
}

void colorspace_cmyk_to_rgb(Image& image)
{
    if (image.spp != 4 || (image.bps != 8 && image.bps != 16))
        return;
    uint8_t* data = image.getRawData();
    if (!data)
        return;
    const bool wide = image.bps == 16;
    const int bytes = wide ? 2 : 1;
    const int max = wide ? 65535 : 255;
    const uint32_t oldStride = image.stride();
    const uint64_t newStride = uint64_t(image.w) * 3 * bytes;
    for (int y = 0; y < image.h; ++y) {
        const uint8_t* src = data + uint64_t(y) * oldStride;
        uint8_t* dst = data + uint64_t(y) * newStride;
        for (int x = 0; x < image.w; ++x, src += 4 * bytes, dst += 3 * bytes) {
            int s[4];
            for (int c = 0; c < 4; ++c)
                s[c] = wide ? load16(src + 2 * c) : src[c];
            for (int c = 0; c < 3; ++c) {
                const int v = max - std::min(max, s[c] + s[3]);
                if (wide)
                    store16(dst + 2 * c, uint16_t(v));
                else
                    dst[c] = uint8_t(v);
            }
        }
    }
    image.spp = 3;
    image.resize(image.w, image.h, 0);
    image.setRawData();
}

void colorspace_gray8_denoise_neighbours(Image& image, bool eight)
{
    if (!isGray(image, 8))
        return;
    const uint8_t* old = image.getRawData();
    if (!old)
        return;
    const uint32_t stride = image.stride();
    const uint64_t size = uint64_t(stride) * uint64_t(image.h);
    uint8_t* out = allocate(size);
    const int w = image.w, h = image.h;
    // The new value of a pixel whose `n` neighbours sum to `sum`: black or
    // white when (nearly) all of them are, else the pixel as it was.
    const auto decide = [eight](int n, int sum, uint8_t pixel) -> uint8_t {
        if (eight) {
            if (sum < 256)
                return 0;
            if (sum >= (n - 1) * 255)
                return 255;
        } else {
            if (sum == 0)
                return 0;
            if (sum == n * 255)
                return 255;
        }
        return pixel;
    };
    // Any pixel, its neighbours clipped at the edges.
    const auto atEdge = [&](int x, int y) -> uint8_t {
        int n = 0, sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if ((dx == 0 && dy == 0) || (!eight && dx != 0 && dy != 0))
                    continue;
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                    continue;
                ++n;
                sum += old[uint64_t(ny) * stride + nx];
            }
        // A pixel without neighbours (a 1 x 1 image) has nothing to agree with.
        const uint8_t pixel = old[uint64_t(y) * stride + x];
        return n == 0 ? pixel : decide(n, sum, pixel);
    };
    for (int y = 0; y < h; ++y) {
        uint8_t* row = out + uint64_t(y) * stride;
        // Bytes past the row's pixels stay as they were.
        std::memcpy(row + w, old + uint64_t(y) * stride + w, stride - uint32_t(w));
        if (y == 0 || y == h - 1 || w < 3) {
            for (int x = 0; x < w; ++x)
                row[x] = atEdge(x, y);
            continue;
        }
        // Inside the page every pixel has all its neighbours: no clipping.
        const uint8_t* above = old + uint64_t(y - 1) * stride;
        const uint8_t* here = above + stride;
        const uint8_t* below = here + stride;
        row[0] = atEdge(0, y);
        // The rule of `decide` for all neighbours, written out as selects,
        // which the compiler turns into vector code.
        if (eight) {
            for (int x = 1; x < w - 1; ++x) {
                const unsigned sum = above[x - 1] + above[x] + above[x + 1] + here[x - 1] + here[x + 1] +
                                     below[x - 1] + below[x] + below[x + 1];
                row[x] = sum < 256 ? 0 : sum >= 7 * 255 ? 255 : here[x];
            }
        } else {
            for (int x = 1; x < w - 1; ++x) {
                const unsigned sum = above[x] + here[x - 1] + here[x + 1] + below[x];
                row[x] = sum == 0 ? 0 : sum == 4 * 255 ? 255 : here[x];
            }
        }
        row[w - 1] = atEdge(w - 1, y);
    }
    image.setRawData(out);
}

void colorspace_de_palette(Image& image, int entries, const uint16_t* rmap, const uint16_t* gmap,
                           const uint16_t* bmap, const uint16_t* amap)
{
    const int bps = image.bps;
    if (image.spp != 1 || (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16) || !rmap || !gmap || !bmap)
        return;
    uint8_t* data = image.getRawData();
    if (!data)
        return;
    const Palette palette{std::max(entries, 0), rmap, gmap, bmap, amap};
    const int n = palette.entries;

    if (bps == 1 && n > 1 && !amap) {
        if (palette.black(0) && palette.white(1))
            return;  // a set bit already means white
        if (palette.white(0) && palette.black(1)) {
            const uint64_t size = uint64_t(image.stride()) * uint64_t(image.h);
            for (uint64_t i = 0; i < size; ++i)
                data[i] = uint8_t(~data[i]);
            image.setRawData();
            return;
        }
    }

    bool gray = false;
    if (n > 1 && !amap) {
        gray = true;
        for (int i = 0; i < n && gray; ++i)
            gray = rmap[i] >> 8 == gmap[i] >> 8 && rmap[i] >> 8 == bmap[i] >> 8;
        if (gray && (bps == 2 || bps == 4 || bps == 8) && n == 1 << bps) {
            bool ramp = true;
            for (int i = 0; i < n && ramp; ++i)
                ramp = rmap[i] >> 8 == 255 * i / (n - 1);
            if (ramp)
                return;  // the indexes already are the gray values
        }
    }

    const int outSpp = gray ? 1 : amap ? 4 : 3;
    const uint32_t oldStride = image.stride();
    const uint64_t packed = uint64_t(image.w) * outSpp;
    const uint32_t newStride = checkedStride(std::max<uint64_t>(packed, oldStride));
    image.spp = uint8_t(outSpp);
    image.bps = 8;
    try {
        image.resize(image.w, image.h, newStride);
    } catch (...) {
        image.spp = 1;
        image.bps = uint8_t(bps);
        throw;
    }
    data = image.getRawData();

    // Output pixels no smaller than the indexes expand backwards; 16-bit
    // indexes to one gray byte shrink and run forward, rows staying in place.
    const bool forward = outSpp * 8 < bps;
    for (int i = 0; i < image.h; ++i) {
        const int y = forward ? i : image.h - 1 - i;
        const uint8_t* src = data + uint64_t(y) * oldStride;
        uint8_t* dst = data + uint64_t(y) * newStride;
        for (int j = 0; j < image.w; ++j) {
            const int x = forward ? j : image.w - 1 - j;
            palette.write(paletteIndex(src, x, bps), dst + x * outSpp, outSpp);
        }
    }
    image.setRawData();

    if (gray && palette.blackThenWhite())
        colorspace_by_name(image, "bw", 127);
}

void colorspace_de_ieee(Image& image)
{
    colorspace_de_ieee(image, 0, 255);
}

void colorspace_de_ieee(Image& image, double minimum, double maximum)
{
    if (image.bps != 32 && image.bps != 64) {
        std::cerr << "colorspace_de_ieee: unsupported bps: " << int(image.bps) << std::endl;
        return;
    }
    uint8_t* data = image.getRawData();
    if (!data)
        return;
    // Samples that are bytes already are truncated, as they always were; a
    // range scaled to bytes is rounded, so that 8-bit values stored as v / 255
    // come back as v.
    FloatToByte to{0, 1, 0};
    if ((minimum != 0 || maximum != 255) && maximum > minimum)
        to = FloatToByte{minimum, 255 / (maximum - minimum), 0.5};
    if (image.bps == 32)
        ieeeToBytes<float>(image, data, to);
    else
        ieeeToBytes<double>(image, data, to);
    // The bytes now sit packed at the front; the buffer keeps its size.
    image.bps = 8;
    image.rowstride = 0;
    image.setRawData();
}

void colorspace_pack_line(Image& image, int dst, int src)
{
    if (dst < 0 || src < 0 || dst >= image.h || src >= image.h)
        return;
    uint8_t* data = image.getRawData();
    if (!data)
        return;
    const uint32_t stride = image.stride();
    const uint64_t end = uint64_t(stride) * uint64_t(image.h);
    const int w = image.w;
    uint8_t* out = data + uint64_t(dst) * stride;
    const uint64_t from = uint64_t(src) * stride;

    if (image.spp == 1 && image.bps < 8) {
        // One byte per pixel in the source row, which for packed bit rows
        // reaches into the following rows: it must stay inside the buffer.
        if (from + uint64_t(w) > end || !(image.bps == 1 || image.bps == 2 || image.bps == 4))
            return;
        const std::vector<uint8_t> row(data + from, data + from + w);
        BitPacker pack(out, image.bps);
        for (int x = 0; x < w; ++x)
            pack.put(unsigned(row[x] >> (8 - image.bps)));
        pack.finishRow();
    } else if (image.spp == 1 && (image.bps == 8 || image.bps == 16)) {
        std::memmove(out, data + from, size_t(w) * (image.bps / 8));
    } else if ((image.spp == 3 && (image.bps == 8 || image.bps == 16)) || (image.spp == 4 && image.bps == 8)) {
        const int bytes = image.bps / 8;
        const int spp = image.spp;
        const std::vector<uint8_t> row(data + from, data + from + uint64_t(w) * spp * bytes);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < spp; ++c)
                std::memcpy(out + (uint64_t(x) * spp + c) * bytes, row.data() + (uint64_t(c) * w + x) * bytes,
                            size_t(bytes));
    } else {
        return;
    }
    image.setRawData();
}
