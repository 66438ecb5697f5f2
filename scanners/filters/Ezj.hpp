// ezj: the small baseline JPEG decoder of the scanner filters (ITU T.81
// sequential DCT, Huffman coding, 8-bit samples, one or three components).
//
// A context serves one decode: ezjInit, ezjDecode, then the accessors, then
// ezjDone. The image is the gray plane (width x height bytes) or, for three
// components, RGB (width x height x 3 bytes), rows packed. Buffers are C
// allocations: one given to ezjSetImage must come from malloc, and the
// context frees it.
//
// Contexts share nothing, so decodes may run on several threads at once.

#ifndef ONDREL_SCANNERS_FILTERS_EZJ_HPP
#define ONDREL_SCANNERS_FILTERS_EZJ_HPP

#include <cstddef>
#include <cstdint>

struct ezjContext;

// ezjDecode's results.
enum : int {
    kEzjDecoded = 0,
    kEzjNotJpeg = 1,      // fewer than 2 bytes, or no FF D8 at the start
    kEzjUnsupported = 2,  // a marker, precision, component count or sampling this decoder does not take
    kEzjOutOfMemory = 3,  // also a frame past the pixel limit of image/Image.hpp
    kEzjSyntaxError = 5,  // a segment or the data end early, bad tables, no marker where one belongs
    kEzjTruncated = 6,    // the coded data broke off: the image holds the whole rows of units decoded
};

// A new zero-filled context, null when out of memory.
ezjContext* ezjInit();
// Decodes one JPEG stream; one of the results above. Callers treat
// kEzjTruncated like kEzjDecoded.
int ezjDecode(ezjContext* context, const uint8_t* data, size_t size);
int ezjGetWidth(const ezjContext* context);
int ezjGetHeight(const ezjContext* context);
// Nonzero when the image has three components.
int ezjIsColor(const ezjContext* context);
// The decoded image (see above), null before a decode succeeded.
uint8_t* ezjGetImage(const ezjContext* context);
// Replaces the image buffer (freeing the old one); the context owns `buffer`.
void ezjSetImage(ezjContext* context, uint8_t* buffer);
// Frees the planes, the image and the context.
void ezjDone(ezjContext* context);

#endif
