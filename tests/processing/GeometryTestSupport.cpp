// Helpers of the geometry tests.

#include "GeometryTestSupport.hpp"

#include "TestSupport.hpp"

#include <cstring>
#include <sstream>

namespace geometry {

// Builds, reads and compares test images one stored sample at a time. makeImage() fills an image
// through setLevel() and samePixels() reads it through level(); both rely on the same layout, with
// samples under 8 bits packed from the high bits down, so a change to one needs the same change in
// the other. The codec helpers hold pixels back until they are asked for, and the PNM functions
// exchange 8-bit images as files.
const std::vector<Format> kFormats = {
    {"gray1", 1, 1}, {"gray2", 1, 2}, {"gray4", 1, 4}, {"gray8", 1, 8},
    {"gray16", 1, 16}, {"rgb8", 3, 8}, {"rgba8", 4, 8}, {"rgb16", 3, 16},
};

const Format kGray8{"gray8", 1, 8};

int maxLevel(const Image& image)
{
    return (1 << image.bps) - 1;
}

int level(const Image& image, int x, int y, int c)
{
    const uint8_t* row = image.getRawData() + uint64_t(y) * image.stride();
    if (image.bps < 8) {
        // Pixel 5 at 2 bits: four pixels per byte, so it is in byte 1, shifted right by 8 - 2 * 2
        // = 4. The channel plays no part below 8 bits.
        const int perByte = 8 / image.bps;
        return (row[x / perByte] >> (8 - image.bps * (x % perByte + 1))) & maxLevel(image);
    }
    const uint64_t index = uint64_t(x) * image.spp + c;
    if (image.bps == 8)
        return row[index];
    uint16_t v;
    std::memcpy(&v, row + index * 2, 2);
    return v;
}

void setLevel(Image& image, int x, int y, int c, int value)
{
    uint8_t* row = image.getRawData() + uint64_t(y) * image.stride();
    // Masking lets callers pass any int, and keeps a packed value inside its own bits: pattern(2,
    // 1, 0) = 204 is stored as 12 in 4-bit gray.
    value &= maxLevel(image);
    if (image.bps < 8) {
        const int perByte = 8 / image.bps;
        const int shift = 8 - image.bps * (x % perByte + 1);
        uint8_t& b = row[x / perByte];
        b = uint8_t((b & ~(maxLevel(image) << shift)) | (value << shift));
        return;
    }
    const uint64_t index = uint64_t(x) * image.spp + c;
    if (image.bps == 8) {
        row[index] = uint8_t(value);
        return;
    }
    const uint16_t v = uint16_t(value);
    std::memcpy(row + index * 2, &v, 2);
}

Image makeImage(const Format& format, int w, int h, const std::function<int(int, int, int)>& f, unsigned padding)
{
    Image image;
    image.spp = uint8_t(format.spp);
    image.bps = uint8_t(format.bps);
    // stridefill() is asked before resize() has run, so width and format must already be set.
    image.w = w;
    image.resize(w, h, padding ? image.stridefill() + padding : 0);
    // An empty image may have no buffer, and memset needs a valid pointer even for zero bytes.
    if (uint64_t(image.stride()) * h != 0)
        std::memset(image.getRawData(), 0xA5, uint64_t(image.stride()) * h);  // padding is noise
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < format.spp; ++c)
                setLevel(image, x, y, c, f(x, y, c));
    image.modified = false;
    return image;
}

// Unequal factors make swapped axes show: (1, 2, 0) gives 268 and (2, 1, 0) gives 204. Results
// outgrow the sample range and rely on setLevel() to mask them.
int pattern(int x, int y, int c)
{
    return x * 37 + y * 101 + c * 59 + x * y * 13 + 3;
}

bool samePixels(const Image& a, const Image& b, std::string* why)
{
    std::ostringstream out;
    // Geometry is settled first because the loops below use a's bounds for both images. Stride and
    // padding may differ.
    if (a.w != b.w || a.h != b.h || a.spp != b.spp || a.bps != b.bps) {
        out << "geometry " << a.w << "x" << a.h << " " << int(a.spp) << "x" << int(a.bps) << " vs " << b.w << "x"
            << b.h << " " << int(b.spp) << "x" << int(b.bps);
        if (why)
            *why = out.str();
        return false;
    }
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x)
            for (int c = 0; c < (a.bps < 8 ? 1 : a.spp); ++c)
                if (level(a, x, y, c) != level(b, x, y, c)) {
                    out << "pixel (" << x << ", " << y << ") channel " << c << ": " << level(a, x, y, c) << " vs "
                        << level(b, x, y, c);
                    if (why)
                        *why = out.str();
                    return false;
                }
    return true;
}

// The levels repeat over the channels, so {0} fills all three of RGB; the list must not be empty,
// as its size is the divisor. The struct declares pixel before the iterator, so the image exists
// when its address is taken.
Background::Background(const Format& format, std::vector<int> levels)
    : pixel(makeImage(format, 1, 1, [&](int, int, int c) { return levels[size_t(c) % levels.size()]; })),
      it(&pixel, false)
{
    *it;
}

void RecordingCodec::decodeNow(Image* image)
{
    if (!stored)
        return;
    image->copyMeta(*stored);
    image->resize(stored->w, stored->h, 0);
    // Copied row by row, because the stored image may have padding while the target was sized with
    // stride 0.
    for (int y = 0; y < stored->h; ++y)
        std::memcpy(image->getRawData() + uint64_t(y) * image->stride(),
                    stored->getRawData() + uint64_t(y) * stored->stride(), image->stridefill());
}

void attachLazily(Image& image, const Image& pixels, RecordingCodec* codec)
{
    codec->stored = std::make_unique<Image>();
    *codec->stored = pixels;
    image.setRawData(nullptr);
    image.copyMeta(pixels);
    image.setCodec(codec);
}

void writePnm(const std::string& path, const Image& image)
{
    std::ostringstream out;
    out << (image.spp == 1 ? "P5" : "P6") << "\n" << image.w << " " << image.h << "\n255\n";
    for (int y = 0; y < image.h; ++y)
        out.write(reinterpret_cast<const char*>(image.getRawData()) + uint64_t(y) * image.stride(),
                  std::streamsize(image.w) * image.spp);
    testsupport::writeFile(path, out.str());
}

Image readPnm(const std::string& path)
{
    const std::string bytes = testsupport::readFile(path);
    std::istringstream in(bytes);
    std::string magic;
    int w = 0, h = 0, max = 0;
    Image image;
    if (!(in >> magic >> w >> h >> max) || (magic != "P5" && magic != "P6") || max != 255)
        return image;
    // Skipping more than one byte could eat pixel data, since samples such as 10 or 32 look like
    // white space too.
    in.get();  // the single white space after the header
    image.spp = magic == "P5" ? 1 : 3;
    image.bps = 8;
    image.resize(w, h);
    const std::streamsize n = std::streamsize(w) * h * image.spp;
    // Short pixel data gives back a fresh empty image, not the partly filled one.
    if (!in.read(reinterpret_cast<char*>(image.getRawData()), n))
        return Image();
    return image;
}

}  // namespace geometry
