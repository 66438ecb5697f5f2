// Page composition: stacking and placing images, moving pixel rectangles,
// splitting book scans and filling borders.
//
// append2 and aside grow the first image in place with one reallocation and
// move its rows inside the same buffer; the rows are packed first, so a grown
// row never starts before its old place and rows can be moved from the last
// one up. Whole-byte formats move rows as bytes; the 1-, 2- and 4-bit formats
// go through the bit cursors wherever a row does not start on a byte.

#include "processing/Composition.hpp"

#include "image/Colorspace.hpp"
#include "image/ImageIterator.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Threshold for bringing a deeper second image down to 1 bit.
constexpr uint8_t kBilevelThreshold = 127;

// White in every format: all bits set (1-bit white is a set bit, alpha opaque).
constexpr uint8_t kWhiteByte = 0xFF;

bool fitsInt(int64_t v)
{
    return v <= std::numeric_limits<int32_t>::max();
}

// Brings `image` to the pixel format of `model`. False when `model` is not one
// of the eight formats or the conversion failed, so callers never mix bytes of
// two layouts.
bool matchFormat(Image& image, Image& model)
{
    const char* name = colorspace_name(model);
    if (!*name)
        return false;
    if (image.spp == model.spp && image.bps == model.bps)
        return true;
    return colorspace_by_name(image, name, kBilevelThreshold) && image.spp == model.spp &&
           image.bps == model.bps;
}

// Sets every bit of `row` from bit `fromBit` to the end of its `bytes` bytes.
void whitenFrom(uint8_t* row, uint64_t fromBit, uint32_t bytes)
{
    uint64_t i = fromBit / 8;
    if (i >= bytes)
        return;
    if (fromBit % 8) {
        row[i] |= uint8_t(kWhiteByte >> (fromBit % 8));
        ++i;
    }
    std::memset(row + i, kWhiteByte, bytes - i);
}

// Packs a padded image's rows so that a later resize keeps every row in place.
void packRows(Image& image)
{
    if (image.stride() != image.stridefill())
        image.restride(image.stridefill());
}

template <typename Cursor>
struct aside_template {
    // `a` already has its new width; its old rows, `oldFill` bytes each and
    // `oldW` pixels wide, lie packed at the start of the buffer.
    void operator()(Image& a, Image& b, int oldW, uint32_t oldFill) const
    {
        uint8_t* pixels = a.getRawData();
        const uint8_t* right = b.getRawData();
        if (!pixels)
            return;
        const uint32_t stride = a.stride();
        const uint64_t oldBits = uint64_t(oldW) * Cursor::bits * Cursor::samples;
        // From the bottom: a row's new place never reaches below the old
        // places of the rows after it, which have been moved already.
        for (int y = a.h - 1; y >= 0; --y) {
            uint8_t* row = pixels + uint64_t(y) * stride;
            std::memmove(row, pixels + uint64_t(y) * oldFill, oldFill);
            whitenFrom(row, oldBits, stride);
            if (y >= b.h || !right)
                continue;
            if constexpr (Cursor::bits >= 8) {
                std::memcpy(row + oldBits / 8, right + uint64_t(y) * b.stride(), b.stridefill());
            } else {
                Cursor d(a), s(b);
                d.at(oldW, y);
                s.at(0, y);
                for (int x = 0; x < b.w; ++x, ++d, ++s)
                    d.set(*s);
            }
        }
    }
};

template <typename Cursor>
struct copy_template {
    // The rectangle is already clipped to both images.
    void operator()(Image& dst, int x, int y, int w, int h, Image& src, int sx, int sy) const
    {
        // A source that starts before the destination in raster order is read
        // from its end, so an overlapping copy within one image reads every
        // pixel before overwriting it.
        const bool backwards = sy < y || (sy == y && sx < x);
        if constexpr (Cursor::bits >= 8) {
            constexpr int bytesPerPixel = Cursor::bits / 8 * Cursor::samples;
            uint8_t* to = dst.getRawData() + uint64_t(x) * bytesPerPixel;
            const uint8_t* from = src.getRawData() + uint64_t(sx) * bytesPerPixel;
            for (int i = 0; i < h; ++i) {
                const int r = backwards ? h - 1 - i : i;
                std::memmove(to + uint64_t(y + r) * dst.stride(), from + uint64_t(sy + r) * src.stride(),
                             uint64_t(w) * bytesPerPixel);
            }
        } else {
            Cursor d(dst), s(src);
            for (int i = 0; i < h; ++i) {
                const int r = backwards ? h - 1 - i : i;
                d.at(backwards ? x + w - 1 : x, y + r);
                s.at(backwards ? sx + w - 1 : sx, sy + r);
                for (int j = 0; j < w; ++j) {
                    d.set(*s);
                    if (j + 1 == w)
                        break;  // never step off the row's first pixel
                    if (backwards)
                        --d, --s;
                    else
                        ++d, ++s;
                }
            }
        }
    }
};

template <typename Cursor>
struct borderfill_template {
    void operator()(Image& image, int bw, int bh) const
    {
        const int W = image.w, H = image.h;
        blit(image, 0, 0, 2 * bw, 2 * bh, bw, bh, -1, -1);
        blit(image, W - bw, 0, W - bw - 2, 2 * bh, bw, bh, -1, -1);
        blit(image, 0, H - bh, 2 * bw, H - bh - 2, bw, bh, -1, -1);
        blit(image, W - bw, H - bh, W - bw - 2, H - bh - 2, bw, bh, -1, -1);
        blit(image, bw, 0, bw, 2 * bh, W - 2 * bw, bh, +1, -1);
        blit(image, 0, bh, 2 * bw, bh, bw, H - 2 * bh, -1, +1);
        blit(image, W - bw, bh, W - bw - 2, bh, bw, H - 2 * bh, -1, +1);
        blit(image, bw, H - bh, bw, H - bh - 2, W - 2 * bw, bh, +1, -1);
    }

    // Pixel (dx + j, dy + i) = pixel (sx + j * xdir, sy + i * ydir) for the
    // w x h block, row by row from the top and from the destination's left.
    void blit(Image& image, int dx, int dy, int sx, int sy, int w, int h, int xdir, int ydir) const
    {
        Cursor d(image), s(image);
        for (int i = 0; i < h; ++i) {
            d.at(dx, dy + i);
            s.at(sx, sy + i * ydir);
            for (int j = 0; j < w; ++j) {
                d.set(*s);
                if (j + 1 == w)
                    break;
                ++d;
                if (xdir > 0)
                    ++s;
                else
                    --s;
            }
        }
    }
};

// The border size on one axis: within 0 .. (size - 1) / 2.
int borderSize(int requested, int size)
{
    const int limit = size > 0 ? (size - 1) / 2 : 0;
    return std::clamp(requested, 0, limit);
}

}  // namespace

void append2(Image& a, Image& b)
{
    if (&a == &b) {
        // Growing a would grow b with it while its rows are being read.
        Image twin(b);
        append2(a, twin);
        return;
    }
    a.getRawData();
    a.setRawData();
    const int h0 = a.h;
    if (b.h <= 0 || h0 < 0 || !fitsInt(int64_t(h0) + b.h))
        return;
    const bool sameFormat = matchFormat(b, a);
    packRows(a);
    a.resize(a.w, h0 + b.h, 0);
    uint8_t* pixels = a.getRawData();
    if (!pixels)
        return;
    const uint32_t stride = a.stride();
    const uint8_t* below = sameFormat ? b.getRawData() : nullptr;
    const uint32_t bytes = below ? std::min(stride, b.stridefill()) : 0;
    const uint64_t bits = below ? std::min(uint64_t(b.w) * b.spp * b.bps, uint64_t(bytes) * 8) : 0;
    for (int i = 0; i < b.h; ++i) {
        uint8_t* row = pixels + uint64_t(h0 + i) * stride;
        if (bytes)
            std::memcpy(row, below + uint64_t(i) * b.stride(), bytes);
        whitenFrom(row, bits, stride);
    }
}

void aside(Image& a, Image& b)
{
    if (&a == &b) {
        Image twin(b);
        aside(a, twin);
        return;
    }
    a.getRawData();
    if (b.w <= 0 || a.w < 0 || !fitsInt(int64_t(a.w) + b.w))
        return;
    if (!matchFormat(b, a))
        return;
    packRows(a);
    const int oldW = a.w;
    const uint32_t oldFill = a.stride();
    a.resize(oldW + b.w, a.h, 0);
    codegen<aside_template>(a, b, oldW, oldFill);
    a.setRawData();
}

void copy(Image& dst, int x, int y, int w, int h, Image& src, int sx, int sy)
{
    // Clipped in 64 bits: hostile offsets and sizes must not wrap.
    int64_t X = x, Y = y, W = w, H = h, SX = sx, SY = sy;
    if (X < 0)
        W += X, SX -= X, X = 0;
    if (Y < 0)
        H += Y, SY -= Y, Y = 0;
    if (SX < 0)
        W += SX, X -= SX, SX = 0;
    if (SY < 0)
        H += SY, Y -= SY, SY = 0;
    if (X + W > dst.w)
        W = dst.w - X;
    if (Y + H > dst.h)
        H = dst.h - Y;
    if (SX + W > src.w)
        W = src.w - SX;
    if (SY + H > src.h)
        H = src.h - SY;
    if (W < 1 || H < 1)
        return;
    if (!src.getRawData() || !matchFormat(dst, src) || !dst.getRawData())
        return;
    codegen<copy_template>(dst, int(X), int(Y), int(W), int(H), src, int(SX), int(SY));
    dst.setRawData();
}

Image* splitBook(Image& image)
{
    image.getRawData();
    const int half = image.w > 0 ? image.w / 2 : 0;
    const int height = image.h > 0 ? image.h : 0;
    auto right = std::make_unique<Image>();
    right->copyMeta(image);
    right->resize(half, height, 0);
    if (uint8_t* pixels = right->getRawData())
        std::memset(pixels, kWhiteByte, uint64_t(right->stride()) * height);
    copy(*right, 0, 0, half, height, image, half, 0);
    // The left page keeps the old row stride, so not a single row moves.
    const uint32_t stride = image.stride();
    image.resize(half, height, stride);
    image.setRawData();
    return right.release();
}

void borderfill(Image& image, int w, int h)
{
    if (!image.getRawData() || !*colorspace_name(image))
        return;
    codegen<borderfill_template>(image, borderSize(w, image.w), borderSize(h, image.h));
    image.setRawData();
}
