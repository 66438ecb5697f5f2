// Small images for the filter tests, built from and read back as raw sample
// values (the N-bit value for 1-, 2- and 4-bit gray), row by row.

#ifndef ONDREL_TESTS_PROCESSING_FILTER_IMAGES_HPP
#define ONDREL_TESTS_PROCESSING_FILTER_IMAGES_HPP

#include "image/Image.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

namespace filtertest {

// Sample i of row y at its place in the buffer.
inline void storeSample(Image& image, int y, int i, int value)
{
    uint8_t* row = image.getRawData() + uint64_t(y) * image.stride();
    switch (image.bps) {
    case 16: {
        const uint16_t v = uint16_t(value);
        std::memcpy(row + 2 * i, &v, 2);
        break;
    }
    case 8: row[i] = uint8_t(value); break;
    default: {
        const int perByte = 8 / image.bps, mask = (1 << image.bps) - 1;
        const int shift = 8 - image.bps * (i % perByte + 1);
        row[i / perByte] = uint8_t((row[i / perByte] & ~(mask << shift)) | ((value & mask) << shift));
    }
    }
}

inline int loadSample(const Image& image, int y, int i)
{
    const uint8_t* row = image.getRawData() + uint64_t(y) * image.stride();
    switch (image.bps) {
    case 16: {
        uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        return v;
    }
    case 8: return row[i];
    default: {
        const int perByte = 8 / image.bps, mask = (1 << image.bps) - 1;
        return (row[i / perByte] >> (8 - image.bps * (i % perByte + 1))) & mask;
    }
    }
}

// A w x h image of `spp` samples of `bps` bits holding `samples` (w * spp per
// row); a padded row stride is filled with 0xA5 so stray reads show.
inline Image makeImage(int w, int h, int spp, int bps, const std::vector<int>& samples, unsigned stride = 0)
{
    Image image;
    image.spp = uint8_t(spp);
    image.bps = uint8_t(bps);
    image.resize(w, h, stride);
    std::memset(image.getRawData(), 0xA5, uint64_t(image.stride()) * h);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * spp; ++i)
            storeSample(image, y, i, samples[size_t(y) * w * spp + i]);
    return image;
}

inline Image uniform(int w, int h, int spp, int bps, int value)
{
    return makeImage(w, h, spp, bps, std::vector<int>(size_t(w) * h * spp, value));
}

inline std::vector<int> samplesOf(const Image& image)
{
    std::vector<int> out;
    for (int y = 0; y < image.h; ++y)
        for (int i = 0; i < image.w * image.spp; ++i)
            out.push_back(loadSample(image, y, i));
    return out;
}

// Deterministic pseudo-random samples in 0..max.
inline std::vector<int> noise(size_t count, int max, uint32_t seed = 12345)
{
    std::vector<int> out(count);
    for (auto& v : out) {
        seed = seed * 1664525u + 1013904223u;
        v = int((seed >> 8) % uint32_t(max + 1));
    }
    return out;
}

}  // namespace filtertest

#endif
