// The raster image of the whole program.
//
// An Image owns one pixel buffer, allocated with the C allocator so that the
// in-place converters can grow and shrink it with realloc and keep the
// leading bytes. Rows run top to bottom, `stride()` bytes apart; samples of
// 1, 2 and 4 bits are packed most significant bit first and every row starts
// on a byte boundary; 16-bit samples are in the machine's byte order; 0 is
// black and in a 1-bit image a set bit is white.
//
// An image may carry the codec that read it. Such a codec keeps the encoded
// data: the pixels are decoded on the first getRawData() (even through a const
// accessor, so an image must never be read from two threads at once), and
// while `modified` is false the codec may write that data back unchanged or
// transform it without decoding. Every operation that changes pixels in
// place therefore ends with setRawData(), and every resolution change goes
// through setResolution().
//
// Failures: a row length beyond 32 bits throws std::overflow_error("stride
// overflow"); a failed allocation in resize() throws std::bad_alloc and
// leaves the image as it was.

#ifndef ONDREL_IMAGE_IMAGE_HPP
#define ONDREL_IMAGE_IMAGE_HPP

#include <cstdint>
#include <string>

class ImageCodec;

// The pixel formats the system handles; spp * bps alone decides the code.
enum PixelType {
    GRAY1 = 1,
    GRAY2,
    GRAY4,
    GRAY8,
    GRAY16,
    RGB8,
    RGBA8,
    RGB16,
};

class Image
{
public:
    class iterator;
    class const_iterator;

    Image();
    Image(Image& other);
    Image& operator=(const Image& other);
    ~Image();

    // Copies geometry, sample format, row stride and resolution (assumed or
    // not); nothing else.
    void copyMeta(const Image& other);
    // Moves the pixels of `other` into this image; `other` is left without a
    // buffer and marked modified. Both keep their own codecs.
    void copyTransferOwnership(Image& other);

    // The pixel buffer, decoding a lazily loaded image first. A fresh decode
    // leaves `modified` false. Null when there is nothing to decode.
    uint8_t* getRawData() const;
    // One past the last row.
    uint8_t* getRawDataEnd() const;
    // Marks the pixels changed.
    void setRawData();
    // Takes ownership of `buffer`, freeing the current one when it differs.
    void setRawData(uint8_t* buffer);
    // Takes ownership of `buffer` without freeing the current one.
    void setRawDataWithoutDelete(uint8_t* buffer);

    // Minimal row length in bytes: (w * spp * bps + 7) / 8.
    uint32_t stridefill() const;
    uint32_t stride() const { return rowstride ? rowstride : stridefill(); }

    // New geometry with realloc semantics: the first min(old, new) bytes are
    // kept. A zero-sized result leaves the buffer alone. Always true.
    bool resize(int w, int h, unsigned stride = 0);
    // Changes the row stride in place, keeping every pixel. Throws
    // std::overflow_error("new stride too small for fill") below stridefill().
    void restride(unsigned stride);

    // The pixel type code, or 0 (with a diagnostic) for any other layout.
    int Type() const;

    ImageCodec* getCodec() const { return codec; }
    // Whether the pixel buffer exists (false while a lazily read image waits
    // for its first getRawData()).
    bool isDecoded() const { return data != nullptr; }
    // Deletes the previous codec unless it is the same one; a non-null codec
    // clears both change flags.
    void setCodec(ImageCodec* codec);
    void setDecoderID(const std::string& id) { decoderID = id; }

    void setResolution(int x, int y)
    {
        if (x != xres || y != yres)
            meta_modified = true;
        xres = x;
        yres = y;
    }

    bool modified;
    bool meta_modified;
    int32_t xres;
    int32_t yres;
    // The resolution is a stand-in given to a page whose file stated none
    // (an import takes such a page at 72 dpi), not one it was taken at. It
    // goes with the resolution wherever that is copied or scaled.
    bool resolution_assumed;
    std::string decoderID;

private:
    ImageCodec* codec;
    uint8_t* data;

public:
    int32_t w;
    int32_t h;
    uint8_t bps;
    uint8_t spp;
    uint32_t rowstride;
};

// The largest page a reader accepts, in pixels. An A3 sheet at 1200 dpi is
// 14032 x 19843 = 278 million pixels; the limit leaves room for the overscan
// of larger beds. A file claiming more is damaged or hostile and is refused
// before anything is allocated for it.
constexpr uint64_t kMaxImagePixels = uint64_t(1) << 29;

// Empty when a page of w x h pixels stays within kMaxImagePixels, else the
// message that refuses it ("image of W x H pixels exceeds the limit of N
// pixels"); readers print it with their own prefix.
std::string pixelLimitMessage(uint64_t w, uint64_t h);

// Whether spp and bps form one of the eight pixel formats above (the
// product alone, as Type() takes it, would also admit 2 samples of 4 bits).
inline bool isPixelFormat(const Image& image)
{
    switch (image.spp) {
    case 1: return image.bps == 1 || image.bps == 2 || image.bps == 4 || image.bps == 8 || image.bps == 16;
    case 3: return image.bps == 8 || image.bps == 16;
    case 4: return image.bps == 8;
    }
    return false;
}

// Writes the "unhandled spp/bps in <header>:<line>" diagnostic.
void reportUnhandledLayout(const char* header, int line);

#endif
