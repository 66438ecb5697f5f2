// RGBA composition: an image's colour with another image's luminance as
// alpha, and a 1-bit mask as a one-colour RGBA image.
//
// rgbaFromImage widens the 3-byte pixels to 4 bytes in the image's own
// buffer, working from the end so that every pixel is read before anything
// overwrites it. Whatever must happen first (a conversion to 8-bit RGB, a
// scaling) happens on a copy that replaces the image only once the result is
// complete, so a failure never leaves the image half converted.

#include "colour/RGBAComposition.hpp"

#include "image/Colorspace.hpp"
#include "image/Image.hpp"
#include "image/ImageIterator.hpp"
#include "processing/Scale.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>

namespace {

constexpr uint8_t kOpaque = 255;

// Grows (or shrinks) the buffer of a packed-or-padded 8-bit RGB image to
// packed 8-bit RGBA and fills in alpha from `alpha` where it has pixels.
void widenToRGBA(Image& image, Image& alpha, bool invert)
{
    const size_t w = size_t(image.w), h = size_t(image.h);
    if (uint64_t(w) * 4 > UINT32_MAX)
        throw std::overflow_error("stride overflow");
    const size_t stride = image.stride(), packed = w * 3, wide = w * 4;
    const size_t oldSize = stride * h, newSize = wide * h;
    uint8_t* data = image.getRawData();
    if (newSize > oldSize) {
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(data, newSize));
        if (!grown)
            throw std::bad_alloc();
        image.setRawDataWithoutDelete(grown);
        data = grown;
    }
    // Padded rows are packed first: widening in place assumes 3 bytes per
    // pixel from the buffer's start.
    if (stride != packed)
        for (size_t y = 1; y < h; ++y)
            std::memmove(data + y * packed, data + y * stride, packed);

    const bool alphaHasPixels = alpha.getRawData() != nullptr;
    const int alphaW = alphaHasPixels ? alpha.w : 0, alphaH = alphaHasPixels ? alpha.h : 0;
    const int shift = alpha.bps == 16 ? 8 : 0;  // a 16-bit luminance gives its high byte
    const Image::const_iterator first(&alpha, false);
    for (size_t y = h; y-- > 0;) {
        const bool rowHasAlpha = int(y) < alphaH;
        const int lastAlphaColumn = std::min(int(w), alphaW) - 1;
        Image::const_iterator source = first;
        if (rowHasAlpha && lastAlphaColumn >= 0)
            source = first.at(lastAlphaColumn, int(y));
        for (size_t x = w; x-- > 0;) {
            const uint8_t* in = data + y * packed + x * 3;
            uint8_t* out = data + y * wide + x * 4;
            const uint8_t r = in[0], g = in[1], b = in[2];
            uint8_t a = kOpaque;
            if (rowHasAlpha && int(x) < alphaW) {
                const uint8_t level = uint8_t((*source).getL() >> shift);
                a = invert ? uint8_t(255 - level) : level;
                if (x > 0)
                    --source;
            }
            out[0] = r, out[1] = g, out[2] = b, out[3] = a;
        }
    }

    if (newSize < oldSize) {
        // Giving back the rest is optional: a refused shrink keeps the buffer.
        if (uint8_t* shrunk = static_cast<uint8_t*>(std::realloc(data, newSize)))
            image.setRawDataWithoutDelete(shrunk);
    }
    image.spp = 4;
    image.rowstride = 0;
    image.setRawData();
}

}  // namespace

void rgbaFromImage(Image& image, Image& alpha, bool invert)
{
    if (!isPixelFormat(image) || !isPixelFormat(alpha)) {
        std::cerr << "rgbaFromImage: unsupported pixel format (spp " << int(image.spp) << ", bps "
                  << int(image.bps) << "; alpha spp " << int(alpha.spp) << ", bps " << int(alpha.bps)
                  << "), image left unchanged\n";
        return;
    }
    if (!image.getRawData())
        return;  // nothing to compose

    const int w = alpha.w, h = alpha.h;
    const bool convert = !(image.spp == 3 && image.bps == 8);
    const bool scaleImage = image.w < w || image.h < h;
    const bool scaleAlpha = !scaleImage && (image.w > w || image.h > h);

    Image work;
    Image* target = &image;
    if (convert || scaleImage) {
        work = image;
        target = &work;
    }
    if (convert)
        colorspace_by_name(work, "rgb", 127);
    if (scaleImage)
        bilinear_scale(work, w, h, true);

    Image scaledAlpha;
    Image* source = &alpha;
    if (scaleAlpha) {
        scaledAlpha = alpha;
        bilinear_scale(scaledAlpha, target->w, target->h, true);
        source = &scaledAlpha;
    }
    if (source->w != target->w || source->h != target->h)
        std::cerr << "warning: imprecise scaling! " << target->w << " " << target->h << " " << source->w << " "
                  << source->h << "\n";

    widenToRGBA(*target, *source, invert);
    if (target == &work)
        image.copyTransferOwnership(work);
}

void mask2rgba(Image& image, uint8_t r, uint8_t g, uint8_t b)
{
    if (image.spp != 1 || image.bps != 1) {
        std::cerr << "no 1 bit mask\n";
        return;
    }
    // The RGBA pixels are built beside the mask, so a failed allocation
    // leaves the mask as it was.
    Image rgba;
    rgba.copyMeta(image);
    rgba.spp = 4;
    rgba.bps = 8;
    rgba.rowstride = 0;
    rgba.resize(image.w, image.h, 0);
    uint8_t* out = rgba.getRawData();
    if (out && image.getRawData()) {
        bit_iterator<1u> mask(image);
        for (int y = 0; y < image.h; ++y) {
            mask.at(0, y);
            for (int x = 0; x < image.w; ++x, ++mask) {
                *out++ = r, *out++ = g, *out++ = b;
                *out++ = (*mask)[0] ? kOpaque : 0;
            }
        }
    }
    image.copyTransferOwnership(rgba);
}
