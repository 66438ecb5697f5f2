// The raster image: buffer ownership, stride rules and lazy decoding.

#include "image/Image.hpp"

#include "image/ImageCodec.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

void reportUnhandledLayout(const char* header, int line)
{
    std::fprintf(stderr, "unhandled spp/bps in %s:%d\n", header, line);
}

std::string pixelLimitMessage(uint64_t w, uint64_t h)
{
    // Either side alone may exceed 32 bits in a hostile header; the product
    // of two sides up to 2^32 still fits 64 bits.
    const uint64_t side = uint64_t(1) << 32;
    if (w < side && h < side && w * h <= kMaxImagePixels)
        return {};
    return "image of " + std::to_string(w) + " x " + std::to_string(h) + " pixels exceeds the limit of " +
           std::to_string(kMaxImagePixels) + " pixels";
}

Image::Image()
    : modified(false), meta_modified(false), xres(0), yres(0), resolution_assumed(false), codec(nullptr),
      data(nullptr), w(0), h(0), bps(0), spp(0), rowstride(0)
{
}

Image::Image(Image& other) : Image()
{
    *this = other;
}

Image& Image::operator=(const Image& other)
{
    if (this == &other)
        return *this;
    const uint8_t* src = other.getRawData();
    copyMeta(other);
    resize(w, h, 0);  // the copy always has packed rows
    if (src && data) {
        const uint32_t srcStride = other.stride();
        const uint32_t dstStride = stride();
        for (int y = 0; y < h; ++y)
            std::memcpy(data + uint64_t(y) * dstStride, src + uint64_t(y) * srcStride, dstStride);
    }
    setRawData();
    return *this;
}

Image::~Image()
{
    delete codec;
    std::free(data);
}

void Image::copyMeta(const Image& other)
{
    w = other.w;
    h = other.h;
    bps = other.bps;
    spp = other.spp;
    rowstride = other.rowstride;
    xres = other.xres;
    yres = other.yres;
    resolution_assumed = other.resolution_assumed;
}

void Image::copyTransferOwnership(Image& other)
{
    copyMeta(other);
    uint8_t* pixels = other.getRawData();
    other.setRawDataWithoutDelete(nullptr);
    setRawData(pixels);
}

uint8_t* Image::getRawData() const
{
    if (!data && codec) {
        // Decoding fills the buffer of an image its callers see as unchanged.
        Image* self = const_cast<Image*>(this);
        codec->decodeNow(self);
        if (self->data)
            self->modified = false;
    }
    return data;
}

uint8_t* Image::getRawDataEnd() const
{
    return getRawData() + uint64_t(stride()) * uint64_t(h > 0 ? h : 0);
}

void Image::setRawData()
{
    modified = true;
}

void Image::setRawData(uint8_t* buffer)
{
    if (buffer != data && data)
        std::free(data);
    setRawDataWithoutDelete(buffer);
}

void Image::setRawDataWithoutDelete(uint8_t* buffer)
{
    data = buffer;
    modified = true;
}

uint32_t Image::stridefill() const
{
    const int64_t bits = int64_t(w) * spp * bps;
    const int64_t bytes = (bits + 7) / 8;
    if (bytes < 0 || bytes > int64_t(UINT32_MAX))
        throw std::overflow_error("stride overflow");
    return uint32_t(bytes);
}

bool Image::resize(int newW, int newH, unsigned newStride)
{
    const int oldW = w, oldH = h;
    const uint32_t oldStride = rowstride;
    w = newW;
    h = newH;
    rowstride = newStride;
    int64_t size;
    try {
        if (newStride != 0 && newStride == stridefill())
            rowstride = 0;
        size = int64_t(stride()) * int64_t(h);
    } catch (...) {
        w = oldW, h = oldH, rowstride = oldStride;
        throw;
    }

    if (size == 0)
        return true;
    // Ordinary pages: asked for huge ones (MADV_HUGEPAGE), a page image was
    // mapped faster on most runs, but on virtual machines that hand free
    // memory back to their host one decode in three stalled for up to a second.
    uint8_t* block = size > 0 ? static_cast<uint8_t*>(std::realloc(data, size_t(size))) : nullptr;
    if (!block) {
        if (uint32_t(w) * uint32_t(h) == 0)
            return true;
        w = oldW, h = oldH, rowstride = oldStride;
        throw std::bad_alloc();
    }
    setRawDataWithoutDelete(block);
    return true;
}

void Image::restride(unsigned newStride)
{
    const uint32_t fill = stridefill();
    if (newStride < fill)
        throw std::overflow_error("new stride too small for fill");
    const uint32_t old = stride();
    if (old == newStride)
        return;

    if (old > newStride) {
        uint8_t* pixels = getRawData();
        if (pixels)
            for (int y = 1; y < h; ++y)
                std::memmove(pixels + uint64_t(y) * newStride, pixels + uint64_t(y) * old, fill);
        rowstride = newStride;
        return;
    }

    getRawData();  // decode before the buffer grows, or the rows would be lost
    resize(w, h, newStride);
    uint8_t* pixels = data;
    if (pixels)
        for (int y = h - 1; y >= 1; --y)
            std::memmove(pixels + uint64_t(y) * newStride, pixels + uint64_t(y) * old, fill);
}

int Image::Type() const
{
    switch (spp * bps) {
    case 1: return GRAY1;
    case 2: return GRAY2;
    case 4: return GRAY4;
    case 8: return GRAY8;
    case 16: return GRAY16;
    case 24: return RGB8;
    case 32: return RGBA8;
    case 48: return RGB16;
    }
    reportUnhandledLayout("/Sources/unified/image/Image", 265);
    return 0;
}

void Image::setCodec(ImageCodec* newCodec)
{
    if (newCodec == codec)
        return;
    delete codec;
    codec = newCodec;
    if (codec)
        modified = meta_modified = false;
}
