// Cutting an image down to a rectangle, in place.
//
// Rows move towards the start of the buffer in increasing order, each with
// an overlapping block move, so no source row is overwritten before it is
// read. Sub-byte gray goes through 8-bit gray: the expansion spreads the
// levels evenly over 0..255 and the packing takes the top bits back, which
// returns every level unchanged and spares a bit-shifting cut.

#include "processing/Crop.hpp"

#include "image/Colorspace.hpp"
#include "image/Image.hpp"
#include "image/ImageCodec.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The row run at the bottom of a page must be at least this long before
// fastAutoCrop takes it for feeder run-out; a single last row is content.
constexpr int kMinRunOutRows = 2;
// The 8-bit gray level that packs back into a set 1-bit pixel lies above it.
constexpr uint8_t kBilevelThreshold = 127;

struct Rect {
    int x, y;
    unsigned w, h;
};

// Clamps one axis: a negative origin shortens the length (to nothing when
// the span ends before 0), an origin past the end moves onto the last
// position, and the length is trimmed to what remains.
void clampAxis(int& origin, unsigned& length, int size)
{
    if (origin < 0) {
        const uint64_t cut = uint64_t(-int64_t(origin));
        length = length > cut ? unsigned(length - cut) : 0;
        origin = 0;
    }
    origin = std::min(origin, size - 1);
    length = std::min(length, unsigned(size - origin));
}

Rect clampToImage(const Image& image, int x, int y, unsigned w, unsigned h)
{
    Rect r{x, y, w, h};
    clampAxis(r.x, r.w, image.w);
    clampAxis(r.y, r.h, image.h);
    return r;
}

bool isWhole(const Rect& r, const Image& image)
{
    return r.x == 0 && r.y == 0 && r.w == unsigned(image.w) && r.h == unsigned(image.h);
}

bool isSubByteGray(const Image& image)
{
    return image.spp == 1 && (image.bps == 1 || image.bps == 2 || image.bps == 4);
}

void packBackTo(Image& image, int bps)
{
    switch (bps) {
    case 1: colorspace_gray8_to_gray1(image, kBilevelThreshold); break;
    case 2: colorspace_gray8_to_gray2(image); break;
    case 4: colorspace_gray8_to_gray4(image); break;
    }
}

}  // namespace

void crop(Image& image, int x, int y, unsigned w, unsigned h)
{
    if (image.w <= 0 || image.h <= 0)
        return;  // nothing to cut
    Rect r = clampToImage(image, x, y, w, h);
    if (isWhole(r, image))
        return;
    if (!image.modified && image.getCodec() && image.getCodec()->crop(image, unsigned(r.x), unsigned(r.y), r.w, r.h))
        return;

    // Decode before cutting: a lazily loaded image would otherwise restore
    // its full height on its first decode, and the decode may correct a
    // geometry the reader could only guess.
    const int guessedW = image.w, guessedH = image.h;
    uint8_t* pixels = image.getRawData();
    if (image.w != guessedW || image.h != guessedH) {
        if (image.w <= 0 || image.h <= 0)
            return;
        r = clampToImage(image, x, y, w, h);
        if (isWhole(r, image))
            return;
    }

    if (r.x == 0 && r.y == 0 && r.w == unsigned(image.w)) {
        // Only rows at the bottom go: the buffer and its row stride stay.
        image.setRawData();
        image.h = int(r.h);
        return;
    }
    if (!pixels) {
        // No pixels to move (nothing could be decoded): only the geometry.
        image.setRawData();
        image.rowstride = 0;
        image.w = int(r.w);
        image.h = int(r.h);
        return;
    }

    const int bps = image.bps;
    if (isSubByteGray(image)) {
        colorspace_grayX_to_gray8(image);
        pixels = image.getRawData();
    } else if (image.bps % 8 != 0) {
        return;  // no layout of the system packs several samples of under 8 bits
    }
    const uint64_t stride = image.stride();
    const uint64_t pixelBytes = uint64_t(image.spp) * image.bps / 8;
    const uint64_t rowBytes = uint64_t(r.w) * pixelBytes;
    for (uint64_t row = 0; row < r.h; ++row)
        std::memmove(pixels + row * rowBytes, pixels + (r.y + row) * stride + uint64_t(r.x) * pixelBytes,
                     size_t(rowBytes));
    image.setRawData();
    image.rowstride = 0;
    image.w = int(r.w);
    image.h = int(r.h);
    packBackTo(image, bps);
}

void fastAutoCrop(Image& image)
{
    const uint8_t* pixels = image.getRawData();
    if (!pixels || image.h < 2)
        return;
    const uint64_t stride = image.stride();
    const size_t n = image.stridefill();
    const uint8_t* last = pixels + uint64_t(image.h - 1) * stride;
    int r = image.h - 2;
    while (r >= 0 && std::memcmp(pixels + uint64_t(r) * stride, last, n) == 0)
        --r;
    if (r < 0)
        return;  // a uniform page is left whole
    if (image.h - 1 - r < kMinRunOutRows)
        return;
    crop(image, 0, 0, unsigned(image.w), unsigned(r + 1));
}
