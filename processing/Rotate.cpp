// Mirroring and turning an image in place.
//
// The mirrors work in the image's own buffer. The quarter turn and the
// resampling fill a new buffer and install it only when it is complete, so an
// allocation failure leaves the image as it was; the resampling fills its
// rows in bands over the cores. Bits beyond the last pixel of
// a sub-byte row carry no meaning after any of these operations.

#include "processing/Rotate.hpp"

#include "image/ImageCodec.hpp"
#include "processing/Background.hpp"
#include "processing/Bands.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace {

constexpr double kPi = 3.141592653589793;
// Bilinear weights are fixed-point fractions of 1/256 on each axis.
constexpr int kWeightOne = 256;

// True when the codec attached to an unmodified image may do the work.
bool codecMayWork(Image& image)
{
    return !image.modified && image.getCodec();
}

bool isSubByte(int bitsPerPixel)
{
    return bitsPerPixel == 1 || bitsPerPixel == 2 || bitsPerPixel == 4;
}

bool isWholeBytes(int bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 8:
    case 16:
    case 24:
    case 32:
    case 48: return true;
    }
    return false;
}

// Level of pixel x in a row of packed `bits`-bit samples, most significant first.
int packedLevel(const uint8_t* row, int x, int bits)
{
    const int perByte = 8 / bits;
    const int shift = 8 - bits * (x % perByte + 1);
    return (row[x / perByte] >> shift) & ((1 << bits) - 1);
}

// ORs a level into a row that was cleared beforehand.
void orPackedLevel(uint8_t* row, int x, int bits, int level)
{
    const int perByte = 8 / bits;
    const int shift = 8 - bits * (x % perByte + 1);
    row[x / perByte] = uint8_t(row[x / perByte] | (level << shift));
}

// Byte value -> the same byte with its 8 / bits pixels in reverse order.
std::array<uint8_t, 256> reversedPixelsTable(int bits)
{
    std::array<uint8_t, 256> table{};
    const int perByte = 8 / bits;
    const int mask = (1 << bits) - 1;
    for (int v = 0; v < 256; ++v) {
        int out = 0;
        for (int k = 0; k < perByte; ++k)
            out |= ((v >> (k * bits)) & mask) << ((perByte - 1 - k) * bits);
        table[size_t(v)] = uint8_t(out);
    }
    return table;
}

void flipSubByteRows(Image& image, uint8_t* pixels)
{
    const int bits = image.bps * image.spp;
    const uint32_t n = image.stridefill();
    const uint32_t stride = image.stride();
    const auto table = reversedPixelsTable(bits);
    // After the byte reversal the row's pixels end at its last position; the
    // unused positions of the last byte now lead and are shifted out.
    const uint64_t positions = uint64_t(n) * 8 / bits;
    const int shift = int((positions - uint64_t(image.w)) * bits);  // below 8
    for (int y = 0; y < image.h; ++y) {
        uint8_t* row = pixels + uint64_t(y) * stride;
        for (uint32_t k = 0; k < n / 2; ++k) {
            const uint8_t left = table[row[k]];
            row[k] = table[row[n - 1 - k]];
            row[n - 1 - k] = left;
        }
        if (n % 2)
            row[n / 2] = table[row[n / 2]];
        if (shift > 0 && n > 0) {
            for (uint32_t k = 0; k + 1 < n; ++k)
                row[k] = uint8_t((row[k] << shift) | (row[k + 1] >> (8 - shift)));
            row[n - 1] = uint8_t(row[n - 1] << shift);
        }
    }
}

void flipWholeBytePixels(Image& image, uint8_t* pixels)
{
    const int bytes = image.bps * image.spp / 8;
    const uint32_t stride = image.stride();
    for (int y = 0; y < image.h; ++y) {
        uint8_t* row = pixels + uint64_t(y) * stride;
        for (int64_t l = 0, r = int64_t(image.w) - 1; l < r; ++l, --r)
            std::swap_ranges(row + l * bytes, row + (l + 1) * bytes, row + r * bytes);
    }
}

// A quarter turn of whole-byte pixels reads source rows and writes
// destination rows that lie a whole page apart; walking the page in square
// tiles keeps both sets of rows of a tile in cache, so the time grows with the
// pixels and not faster.
constexpr int kTurnTile = 32;

// `bytes` is a constant for the usual pixel sizes, so that the copy of
// each pixel becomes a move of that many bytes. Within a tile the turned page
// is written one destination row after the other.
template <typename Bytes>
void turnPixelsOf(const uint8_t* pixels, uint32_t stride, int w, int h, Bytes bytes, bool clockwise,
                  uint8_t* turned, uint64_t newRow)
{
    for (int ty = 0; ty < h; ty += kTurnTile) {
        const int yEnd = std::min(h, ty + kTurnTile);
        for (int tx = 0; tx < w; tx += kTurnTile) {
            const int xEnd = std::min(w, tx + kTurnTile);
            for (int x = tx; x < xEnd; ++x) {
                uint8_t* out = turned + uint64_t(clockwise ? x : w - 1 - x) * newRow;
                const uint8_t* in = pixels + uint64_t(x) * bytes;
                for (int y = ty; y < yEnd; ++y)
                    std::memcpy(out + uint64_t(clockwise ? h - 1 - y : y) * bytes, in + uint64_t(y) * stride,
                                size_t(bytes));
            }
        }
    }
}

void turnWholeBytePixels(const uint8_t* pixels, uint32_t stride, int w, int h, int bytes, bool clockwise,
                         uint8_t* turned, uint64_t newRow)
{
    const auto turn = [&](auto size) { turnPixelsOf(pixels, stride, w, h, size, clockwise, turned, newRow); };
    switch (bytes) {
    case 1: turn(std::integral_constant<int, 1>()); break;
    case 2: turn(std::integral_constant<int, 2>()); break;
    case 3: turn(std::integral_constant<int, 3>()); break;
    case 4: turn(std::integral_constant<int, 4>()); break;
    case 6: turn(std::integral_constant<int, 6>()); break;
    default: turn(bytes);  // sub-byte samples in many channels
    }
}

// The single-stage bilinear resampling of a turn by `angle` (normalised,
// degrees) about the centre pixel (w / 2, h / 2), in single precision.
template <typename Cursor>
struct rotate_template {
    void operator()(Image& image, double angle, const Image::iterator& background)
    {
        if (!image.getRawData())
            return;  // nothing to turn
        using Value = typename Cursor::value_type;
        const double r = angle / 180 * kPi;
        const float s = float(std::sin(r));
        const float c = float(std::cos(r));
        const int w = image.w, h = image.h;

        const pixel_value<4> bg4 = backgroundValue(background, image.Type());
        Value bg;
        for (int k = 0; k < Cursor::samples; ++k)
            bg[k] = bg4[k];

        Image result;
        result.copyMeta(image);
        result.resize(w, h, 0);
        if (uint64_t(result.stride()) * uint64_t(h) == 0)
            return;
        if constexpr (Cursor::bits < 8)
            std::memset(result.getRawData(), 0, uint64_t(result.stride()) * h);

        const Cursor source(image), target(result);
        forEachBand(h, w, [&](int first, int end) { turnRows(source, target, first, end, w, h, s, c, bg); });
        image.copyTransferOwnership(result);  // frees the old buffer, marks modified
    }

    // Rows [first, end) of the turned page. Everything comes by value, so the
    // compiler keeps it in registers rather than reloading it past every
    // store of a pixel.
    static void turnRows(Cursor src, Cursor dst, int first, int end, int w, int h, float s, float c,
                         typename Cursor::value_type bg)
    {
        using Value = typename Cursor::value_type;
        const int cx = w / 2, cy = h / 2;
        for (int y = first; y < end; ++y) {
            const float dy = float(y - cy);
            dst.at(0, y);
            for (int x = 0; x < w; ++x, ++dst) {
                const float dx = float(x - cx);
                const float sx = (dx * c + s * dy) + float(cx);
                const float sy = (float(cx - x) * s + c * dy) + float(cy);
                if (!(sx >= 0 && sy >= 0 && sx < float(w) && sy < float(h))) {
                    dst.set(bg);
                    continue;
                }
                // Both are at least 0 here, where truncation is the floor (without a
                // call into the maths library).
                const int x0 = int(sx), y0 = int(sy);
                const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
                const int64_t fx = int64_t((sx - float(x0)) * 256.0f);
                const int64_t fy = int64_t((sy - float(y0)) * 256.0f);
                const Value tl = *src.at(x0, y0), tr = *src.at(x1, y0);
                const Value bl = *src.at(x0, y1), br = *src.at(x1, y1);
                Value v;
                // 16-bit channels reach 65535 x 65536: the sum needs 64 bits.
                for (int k = 0; k < Cursor::samples; ++k)
                    v[k] = int32_t((tl[k] * (kWeightOne - fx) * (kWeightOne - fy) + tr[k] * fx * (kWeightOne - fy) +
                                    bl[k] * (kWeightOne - fx) * fy + br[k] * fx * fy) /
                                   (kWeightOne * kWeightOne));
                dst.set(v);
            }
        }
    }
};

}  // namespace

void flipY(Image& image)
{
    if (codecMayWork(image) && image.getCodec()->flipY(image))
        return;
    uint8_t* pixels = image.getRawData();
    if (!pixels)
        return;
    const uint32_t stride = image.stride();
    for (int y = 0; y < image.h / 2; ++y) {
        uint8_t* top = pixels + uint64_t(y) * stride;
        std::swap_ranges(top, top + stride, pixels + uint64_t(image.h - 1 - y) * stride);
    }
    image.setRawData();
}

void flipX(Image& image)
{
    if (codecMayWork(image) && image.getCodec()->flipX(image))
        return;
    uint8_t* pixels = image.getRawData();
    const int bitsPerPixel = image.spp * image.bps;
    if (isWholeBytes(bitsPerPixel)) {
        if (pixels)
            flipWholeBytePixels(image, pixels);
    } else if (isSubByte(bitsPerPixel)) {
        if (pixels)
            flipSubByteRows(image, pixels);
    } else {
        std::fprintf(stderr, "flipX: unsupported depth.\n");
        return;
    }
    if (pixels)
        image.setRawData();
}

void rot90(Image& image, int angle)
{
    const bool clockwise = angle == 90;
    const uint8_t* pixels = image.getRawData();
    const int bitsPerPixel = image.spp * image.bps;
    if (!isWholeBytes(bitsPerPixel) && !isSubByte(bitsPerPixel)) {
        std::fprintf(stderr, "rot90: unsupported depth. spp: %d, bpp:%d\n", image.spp, image.bps);
        return;
    }
    const int w = image.w, h = image.h;
    if (!pixels && int64_t(w) * h != 0)
        return;  // pixels that cannot be decoded: nothing to turn
    const uint32_t stride = image.stride();
    const uint64_t newRow = (uint64_t(bitsPerPixel) * uint64_t(h) + 7) / 8;
    if (newRow > UINT32_MAX)
        throw std::overflow_error("stride overflow");
    const uint64_t size = newRow * uint64_t(w);
    // Sub-byte destinations are built by OR-ing levels into cleared bytes.
    auto* turned = static_cast<uint8_t*>(std::calloc(size_t(std::max<uint64_t>(size, 1)), 1));
    if (!turned)
        throw std::bad_alloc();

    if (isSubByte(bitsPerPixel)) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = pixels + uint64_t(y) * stride;
            for (int x = 0; x < w; ++x) {
                const int dx = clockwise ? h - 1 - y : y;
                const int dy = clockwise ? x : w - 1 - x;
                orPackedLevel(turned + uint64_t(dy) * newRow, dx, bitsPerPixel, packedLevel(row, x, bitsPerPixel));
            }
        }
    } else {
        turnWholeBytePixels(pixels, stride, w, h, (image.bps + 7) / 8 * image.spp, clockwise, turned, newRow);
    }

    image.w = h;
    image.h = w;
    image.setResolution(image.yres, image.xres);
    image.rowstride = 0;
    image.setRawData(turned);
}

void rotate(Image& image, double angle, const Image::iterator& background)
{
    if (!std::isfinite(angle)) {
        // fmod would give NaN, and every pixel would turn into background.
        std::fprintf(stderr, "rotate: angle is not a finite number\n");
        return;
    }
    double a = std::fmod(angle, 360);
    if (a < 0)
        a += 360;
    if (a == 0)
        return;
    if (codecMayWork(image) && image.getCodec()->rotate(image, a))
        return;
    if (a == 180) {
        // Each mirror offers itself to a codec that could not turn.
        flipX(image);
        flipY(image);
    } else if (a == 90 || a == 270) {
        rot90(image, int(a));
    } else {
        image.getRawData();  // decode first: the decoded format picks the instance
        codegen<rotate_template>(image, a, background);
    }
}

void exif_rotate(Image& image, unsigned orientation)
{
    // Right angles never read the background; building it decodes the image.
    const Image::iterator background(&image, false);
    switch (orientation) {
    case 0:
    case 1: break;
    case 2: flipX(image); break;
    case 3: rotate(image, 180, background); break;
    case 4: flipY(image); break;
    case 5:
        rotate(image, 90, background);
        flipX(image);
        break;
    case 6: rotate(image, 90, background); break;
    case 7:
        rotate(image, -90, background);
        flipX(image);
        break;
    case 8: rotate(image, -90, background); break;
    default: std::fprintf(stderr, "unknown exif orientation: %u\n", orientation);
    }
}
