// Lookup tables and colour dropout.
//
// Tables are 256 entries of 8 bits, indexed by an 8-bit sample. For 16-bit
// samples each given table is widened once per call to 65536 entries, read at
// the two neighbouring 8-bit positions and interpolated in steps of 1/256,
// always truncating, so the inner loop is one table read per sample.

#include "processing/Lut.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kWideTableSize = 65536;

std::vector<uint16_t> widenTable(const unsigned char* table)
{
    std::vector<uint16_t> wide(kWideTableSize);
    for (int v = 0; v < kWideTableSize; ++v) {
        const double x = v * 255.0 / 65535.0;
        const int i0 = int(std::floor(x));
        const uint32_t f = uint32_t((x - i0) * 256.0);
        const uint32_t lo = table[i0] * 257u;
        const uint32_t hi = table[int(std::ceil(x))] * 257u;
        wide[v] = uint16_t((lo * (256 - f) + hi * f) >> 8);
    }
    return wide;
}

// Samples of 16 bits may sit at odd addresses when a row stride is odd.
uint16_t load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void store16(uint8_t* p, uint16_t v)
{
    std::memcpy(p, &v, 2);
}

bool isMappedLayout(const Image& image)
{
    switch (image.spp) {
    case 1: return image.bps == 8 || image.bps == 16;
    case 3: return image.bps == 8 || image.bps == 16;
    case 4: return image.bps == 8;
    }
    return false;
}

template <typename Cursor>
struct dropout_template {
    void operator()(Image& image, double cr, double cg, double cb, double tolerance) const
    {
        constexpr int spp = Cursor::samples;
        constexpr int32_t M = Cursor::max;
        const int w = image.w, h = image.h;
        if (w <= 0 || h <= 0 || !image.getRawData())
            return;
        Cursor cursor(image);
        for (int y = 0; y < h; ++y) {
            cursor.at(0, y);
            for (int x = 0; x < w; ++x, ++cursor) {
                auto v = *cursor;
                int32_t r, g, b;
                v.getRGB(r, g, b);
                const double d = std::fabs(double(r) / M - cr) + std::fabs(double(g) / M - cg) +
                                 std::fabs(double(b) / M - cb);
                if (tolerance > d) {
                    for (int c = 0; c < (spp == 4 ? 3 : spp); ++c)
                        v[c] = M;
                    cursor.set(v);
                }
            }
        }
        image.setRawData();
    }
};

}  // namespace

void lut(Image& image, const unsigned char* red, const unsigned char* green, const unsigned char* blue,
         Image* source)
{
    if (!red)
        return;
    if (source && source != &image) {
        if (!source->getRawData())
            return;
        image = *source;
    }
    if (!isMappedLayout(image) || image.w <= 0 || image.h <= 0)
        return;
    uint8_t* data = image.getRawData();
    if (!data)
        return;

    const int spp = image.spp;
    const int channels = spp >= 3 ? 3 : 1;
    // A colour channel without a table of its own goes through the red one.
    const unsigned char* tables[3] = {red, green ? green : red, blue ? blue : red};
    const size_t w = size_t(image.w);
    const size_t stride = image.stride();

    if (image.bps == 8) {
        for (int y = 0; y < image.h; ++y) {
            uint8_t* p = data + y * stride;
            for (size_t x = 0; x < w; ++x, p += spp)
                for (int c = 0; c < channels; ++c)
                    p[c] = tables[c][p[c]];
        }
    } else {
        std::vector<uint16_t> wide[3];
        for (int c = 0; c < channels; ++c) {
            for (int e = 0; e < c && wide[c].empty(); ++e)
                if (tables[e] == tables[c])
                    wide[c] = wide[e];
            if (wide[c].empty())
                wide[c] = widenTable(tables[c]);
        }
        for (int y = 0; y < image.h; ++y) {
            uint8_t* p = data + y * stride;
            for (size_t x = 0; x < w; ++x, p += 2 * spp)
                for (int c = 0; c < channels; ++c)
                    store16(p + 2 * c, wide[c][load16(p + 2 * c)]);
        }
    }
    image.setRawData();
}

void dropout(Image& image, const Image::iterator& reference, float tolerance)
{
    if (reference.type == 0)
        return;  // its colour means nothing
    double cr = 0, cg = 0, cb = 0;
    reference.getRGB(cr, cg, cb);
    codegen<dropout_template>(image, cr, cg, cb, double(tolerance));
}
