// Run-time-typed pixel cursors.
//
// Each member that meets a layout outside the eight pixel formats reports it
// with the source position that scripts and logs have always quoted, and
// then does nothing.

#include "image/ImageIterator.hpp"

#include <cstring>

namespace {

const char* const kIteratorHeader = "/Sources/unified/image/ImageIterator";

// Source positions quoted by the unhandled-layout diagnostic, per member.
enum UnhandledLine {
    kLineAt = 128,
    kLineLoad = 178,
    kLineIncrement = 481,
    kLineDown = 580,
    kLineDecrement = 622,
    kLineGetL = 651,
    kLineGetRGBInt = 679,
    kLineGetRGBDouble = 710,
    kLineSetRGBInt = 791,
    kLineSetRGBDouble = 824,
    kLineSet = 889,
};

void unhandled(int line)
{
    reportUnhandledLayout(kIteratorHeader, line);
}

// Bit formats and unknown layouts give 0, so callers branch off the bit formats before they use
// the result as a step; a step of 0 would leave the cursor where it is.
int bytesPerPixel(int type)
{
    switch (type) {
    case GRAY8: return 1;
    case GRAY16: return 2;
    case RGB8: return 3;
    case RGBA8: return 4;
    case RGB16: return 6;
    }
    return 0;
}

uint16_t load16(const uint8_t* p)
{
    // Copying bytewise allows for a 16-bit sample at an odd address; the sample is taken in the
    // machine's own byte order.
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void store16(uint8_t* p, int32_t v)
{
    // Keeps only the low 16 bits, so 65536 is stored as 0 and -1 as 65535.
    const uint16_t s = uint16_t(v);
    std::memcpy(p, &s, 2);
}

}  // namespace

template <typename ImagePtr>
int basic_image_iterator<ImagePtr>::bitsPerPixel() const
{
    // Any type other than GRAY1 and GRAY2 yields 4, so the answer holds only once the caller knows
    // it has a bit format.
    return type == GRAY1 ? 1 : type == GRAY2 ? 2 : 4;
}

template <typename ImagePtr>
basic_image_iterator<ImagePtr>::basic_image_iterator(ImagePtr img, bool end)
    : image(img), type(img->Type()), stride(int(img->stride())), width(img->w), column(0), value{}, ptr(nullptr),
      bitpos(7)
{
    if (end) {
        ptr = img->getRawDataEnd();
        column = width;
    } else {
        ptr = img->getRawData();
    }
}

template <typename ImagePtr>
basic_image_iterator<ImagePtr>& basic_image_iterator<ImagePtr>::operator*()
{
    switch (type) {
    case GRAY1:
    case GRAY2:
    case GRAY4: {
        const int n = bitsPerPixel();
        // bitpos is the index of the pixel's top bit within its byte. For GRAY2 with bitpos 5 the
        // shift is 4, which picks bits 5 and 4; a sample of 2 then becomes 170.
        const int sample = (*ptr >> (bitpos - n + 1)) & ((1 << n) - 1);
        value[0] = sample * (n == 1 ? 255 : n == 2 ? 85 : 17);
        break;
    }
    case GRAY8: value[0] = *ptr; break;
    case GRAY16: value[0] = load16(ptr); break;
    case RGB8: value[0] = ptr[0], value[1] = ptr[1], value[2] = ptr[2]; break;
    case RGBA8: value[0] = ptr[0], value[1] = ptr[1], value[2] = ptr[2], value[3] = ptr[3]; break;
    case RGB16: value[0] = load16(ptr), value[1] = load16(ptr + 2), value[2] = load16(ptr + 4); break;
    default: unhandled(kLineLoad);
    }
    return *this;
}

template <typename ImagePtr>
basic_image_iterator<ImagePtr> basic_image_iterator<ImagePtr>::at(int x, int y) const
{
    // The copy keeps the value loaded before the move; apply operator* to it to read the new
    // pixel.
    basic_image_iterator copy = *this;
    if (type == 0) {
        unhandled(kLineAt);
        return copy;
    }
    uint8_t* row = image->getRawData() + int64_t(y) * stride;
    if (isBitFormat()) {
        const int n = bitsPerPixel();
        const int perByte = 8 / n;
        // For GRAY2 and x = 6 there are 4 pixels per byte, so this gives byte 1 of the row and
        // bitpos 7 - 2 * 2 = 3.
        copy.ptr = row + x / perByte;
        copy.bitpos = 7 - n * (x % perByte);
        copy.column = x;
    } else {
        copy.ptr = row + int64_t(x) * bytesPerPixel(type);
    }
    return copy;
}

template <typename ImagePtr>
basic_image_iterator<ImagePtr>& basic_image_iterator<ImagePtr>::operator++()
{
    if (type == 0) {
        unhandled(kLineIncrement);
    } else if (isBitFormat()) {
        bitpos -= bitsPerPixel();
        ++column;
        // A row ends inside a byte when its width does not fill it. With GRAY1 and width 10, the
        // step after pixel 9 drops the 6 unused bits and goes to the next byte. Further padding
        // bytes are not skipped, so with a wider stride each row has to be entered through at.
        if (bitpos < 0 || column == width) {
            bitpos = 7;
            ++ptr;
            if (column == width)
                column = 0;
        }
    } else {
        ptr += bytesPerPixel(type);
    }
    return *this;
}

template <typename ImagePtr>
basic_image_iterator<ImagePtr>& basic_image_iterator<ImagePtr>::operator--()
{
    if (type == 0) {
        unhandled(kLineDecrement);
    } else if (isBitFormat()) {
        const int n = bitsPerPixel();
        bitpos += n;
        --column;
        // Passing the top of a byte leads to the last sample of the byte before it: for GRAY4,
        // bitpos 7 becomes 11 and then 3, the low four bits.
        if (bitpos > 7) {
            bitpos = n - 1;
            --ptr;
        }
    } else {
        ptr -= bytesPerPixel(type);
    }
    return *this;
}

template <typename ImagePtr>
uint16_t basic_image_iterator<ImagePtr>::getL() const
{
    switch (type) {
    case GRAY1:
    case GRAY2:
    case GRAY4:
    case GRAY8:
    case GRAY16: return uint16_t(value[0]);
    case RGB8:
    case RGBA8:
    // The result stays in the format's own scale, 0..255 or 0..65535; pure red in RGB8 gives 54.
    case RGB16: return uint16_t(int(0.21267 * value[0] + 0.71516 * value[1] + 0.07217 * value[2]));
    }
    unhandled(kLineGetL);
    return 0;
}

template <typename ImagePtr>
void basic_image_iterator<ImagePtr>::getRGB(double& r, double& g, double& b) const
{
    switch (type) {
    case GRAY1:
    case GRAY2:
    case GRAY4:
    // operator* has already widened the bit formats to 0..255, so they share the divisor of GRAY8;
    // a GRAY2 sample of 1 reads as 85 and gives one third.
    case GRAY8: r = g = b = value[0] / 255.0; return;
    case GRAY16: r = g = b = value[0] / 65535.0; return;
    case RGB8:
    case RGBA8: r = value[0] / 255.0, g = value[1] / 255.0, b = value[2] / 255.0; return;
    case RGB16: r = value[0] / 65535.0, g = value[1] / 65535.0, b = value[2] / 65535.0; return;
    }
    unhandled(kLineGetRGBDouble);
}

template <typename ImagePtr>
void basic_image_iterator<ImagePtr>::getRGB(int& r, int& g, int& b) const
{
    switch (type) {
    case GRAY1:
    case GRAY2:
    case GRAY4:
    case GRAY8:
    case GRAY16: r = g = b = value[0]; return;
    case RGB8:
    case RGBA8:
    case RGB16: r = value[0], g = value[1], b = value[2]; return;
    }
    unhandled(kLineGetRGBInt);
}

// The member templates are defined in this source file and the header declares both instances
// extern, so another ImagePtr type would not link without a line here.
template class basic_image_iterator<Image*>;
template class basic_image_iterator<const Image*>;

int Image::iterator::getA() const
{
    switch (type) {
    case RGBA8: return value[3];
    case GRAY16:
    case RGB16: return 65535;
    }
    // Unknown layouts end up here too, without a diagnostic.
    return 255;
}

void Image::iterator::setRGB(int r, int g, int b)
{
    // Takes channels in the format's own scale and changes only the held value; the pixel itself
    // changes when set() is called. For RGBA8 the held alpha is kept.
    switch (type) {
    case GRAY1:
    case GRAY2:
    case GRAY4:
    case GRAY8:
    case GRAY16: value[0] = int(0.21267 * r + 0.71516 * g + 0.07217 * b); return;
    case RGB8:
    case RGBA8:
    case RGB16: value[0] = r, value[1] = g, value[2] = b; return;
    }
    unhandled(kLineSetRGBInt);
}

void Image::iterator::setRGB(double r, double g, double b)
{
    const double l = 0.21267 * r + 0.71516 * g + 0.07217 * b;
    switch (type) {
    case GRAY1:
    case GRAY2:
    case GRAY4:
    // Truncates and does not limit: 0.5 becomes 127, while 1.01 becomes 257, which set() would
    // store in GRAY8 as 1. Callers bring components into 0..1 first.
    case GRAY8: value[0] = int(l * 255); return;
    case GRAY16: value[0] = int(l * 65535); return;
    case RGB8:
    case RGBA8: value[0] = int(r * 255), value[1] = int(g * 255), value[2] = int(b * 255); return;
    case RGB16: value[0] = int(r * 65535), value[1] = int(g * 65535), value[2] = int(b * 65535); return;
    }
    unhandled(kLineSetRGBDouble);
}

void Image::iterator::setA(int a)
{
    if (type == RGBA8)
        value[3] = a;
}

void Image::iterator::set()
{
    switch (type) {
    case GRAY1:
    case GRAY2:
    case GRAY4: {
        const int n = bitsPerPixel();
        const int mask = (1 << n) - 1;
        // Neighbouring pixels share the byte, so only the bits under the shifted mask are
        // replaced.
        const int shift = bitpos - n + 1;
        // Inverts the widening done by operator*: for GRAY2, 170 >> 6 gives back 2. For GRAY1 the
        // threshold is 128.
        const int sample = (value[0] >> (8 - n)) & mask;
        *ptr = uint8_t((*ptr & ~(mask << shift)) | (sample << shift));
        return;
    }
    case GRAY8: *ptr = uint8_t(value[0]); return;
    case GRAY16: store16(ptr, value[0]); return;
    case RGB8: ptr[0] = uint8_t(value[0]), ptr[1] = uint8_t(value[1]), ptr[2] = uint8_t(value[2]); return;
    case RGBA8:
        ptr[0] = uint8_t(value[0]), ptr[1] = uint8_t(value[1]), ptr[2] = uint8_t(value[2]);
        ptr[3] = uint8_t(value[3]);
        return;
    case RGB16: store16(ptr, value[0]), store16(ptr + 2, value[1]), store16(ptr + 4, value[2]); return;
    }
    unhandled(kLineSet);
}

Image::const_iterator& Image::const_iterator::down()
{
    if (type == 0) {
        unhandled(kLineDown);
        return *this;
    }
    uint8_t* buffer = image->getRawData();
    uint8_t* end = image->getRawDataEnd();
    // Only a cursor on the last row reaches or passes the end by adding a stride.
    if (ptr + stride < end) {
        ptr += stride;
        return *this;
    }
    // On the last row: back to row 0, one column to the right.
    if (!isBitFormat()) {
        const int bpp = bytesPerPixel(type);
        // From the last pixel of the last row the walk finishes at the end position. Otherwise the
        // sum below is the offset within the row plus one pixel: for RGB8 with stride 12 and 3
        // rows, offset 27 gives 27 + 12 - 36 + 3 = 6, the third pixel of row 0.
        if (ptr + bpp >= end)
            ptr = end;
        else
            ptr = buffer + (ptr + stride - end) + bpp;
        return *this;
    }
    ptr = buffer + (ptr + stride - end);
    bitpos -= bitsPerPixel();
    // Steps down a column leave the column count alone, so it advances only here, and it must be
    // right at the start of the walk.
    ++column;
    if (bitpos < 0) {
        bitpos = 7;
        ++ptr;
    }
    // Unused bits may follow the last pixel, so the column count decides when the walk is over.
    // bitpos returns to 7 because comparison includes it for bit formats, and the end cursor is
    // built with 7.
    if (column >= width) {
        ptr = end;
        bitpos = 7;
    }
    return *this;
}
