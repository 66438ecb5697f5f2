// Fuzz harness: a small image of any of the eight pixel formats written by a
// lossless writer and read back through the registry. When the file reads
// back in the same format, its pixels must be the ones written; a
// difference aborts.

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Sends one image through a writer and a reader in memory and compares the two ends. Four bytes
// choose the format, writer, width and height, and the rest become pixels. A writer may refuse the
// image, but once it accepts, the file must read back at the same size. Pixels are compared only
// if the format also survived.
struct Format {
    uint8_t spp;
    uint8_t bps;
};
constexpr Format kFormats[] = {{1, 1}, {1, 2}, {1, 4}, {1, 8}, {1, 16}, {3, 8}, {3, 16}, {4, 8}};

struct Writer {
    const char* codec;
    const char* compress;
};
// Only lossless combinations belong here, since the pixels are compared exactly.
constexpr Writer kWriters[] = {{"png", ""},        {"tif", ""},    {"tif", "none"}, {"tif", "deflate"},
                               {"tif", "g4"},      {"pnm", ""},    {"pnm", "plain"}, {"bmp", ""},
                               {"tif", "bigendian"}};

// Both images must already agree in size and format: the row length comes from `a` alone, while
// each keeps its own stride.
bool samePixels(const Image& a, const Image& b)
{
    const size_t bits = size_t(a.w) * a.spp * a.bps;
    const size_t full = bits / 8;
    // Keeps the used high bits of a partly filled last byte: a row of 3 bits gives 0xE0. For whole
    // bytes the mask is 0, so nothing past the row is read.
    const uint8_t lastMask = uint8_t(0xFF00 >> (bits % 8));
    for (int y = 0; y < a.h; ++y) {
        const uint8_t* p = a.getRawData() + size_t(y) * a.stride();
        const uint8_t* q = b.getRawData() + size_t(y) * b.stride();
        if (std::memcmp(p, q, full) != 0 || (lastMask && ((p[full] ^ q[full]) & lastMask)))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    registerStandardCodecs();
    if (size < 4)
        return 0;
    const Format format = kFormats[data[0] % std::size(kFormats)];
    const Writer writer = kWriters[data[1] % std::size(kWriters)];
    const int w = 1 + data[2] % 64, h = 1 + data[3] % 16;
    Image image;
    image.spp = format.spp;
    image.bps = format.bps;
    image.resize(w, h);
    image.setResolution(300, 300);
    uint8_t* pixels = image.getRawData();
    // Padding bits get input data too, which is why samePixels leaves them out.
    for (size_t i = 0; i < size_t(image.stride()) * size_t(h); ++i)
        pixels[i] = size > 4 ? data[4 + i % (size - 4)] : 0;

    std::stringstream file;
    if (!ImageCodec::Write(&file, image, writer.codec, writer.codec, 100, writer.compress))
        return 0;
    file.seekg(0);
    Image back;
    if (!ImageCodec::Read(&file, back, "", "", 0) || !back.getRawData()) {
        std::cerr << writer.codec << " " << writer.compress << ": written file does not read back" << std::endl;
        std::abort();
    }
    if (back.w != w || back.h != h) {
        std::cerr << writer.codec << " " << writer.compress << ": size differs" << std::endl;
        std::abort();
    }
    // The size check above and the format tests here establish what samePixels requires.
    if (back.spp == format.spp && back.bps == format.bps && !samePixels(image, back)) {
        std::cerr << writer.codec << " " << writer.compress << ": pixels differ" << std::endl;
        std::abort();
    }
    return 0;
}
