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
//
// A stream whose bytes arrive while it is decoded goes through
// ezjDecodeFed instead (scanners/filters/EzjStream.hpp runs it on a thread
// of its own): the decoder takes bytes as it needs them and hands on rows as
// they become final. It sees the same bytes and decides as ezjDecode does, so
// both give the same image and the same result.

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
    kEzjStopped = 7,      // ezjDecodeFed only: the feed asked the decode to stop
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

// Where ezjDecodeFed takes its bytes from and tells its progress to. Both
// are called on the decoding thread.
class ezjFeed
{
public:
    // The decoder has read up to `position` and wants bytes past the `left`
    // it holds there. Waits for them and answers true with `position` and
    // `left` covering every byte given so far from the decoder's offset (the
    // bytes may have moved), or answers false when none will come: the
    // stream is complete, or the decode is to stop.
    virtual bool more(const uint8_t*& position, size_t& left) = 0;
    // The image's first `rows` rows are made (ezjGetImage, rows packed) and
    // no later byte changes them; the frame's size is known. Called after
    // every row of units of the scan (`rows` may not have grown) and once
    // at its end. False asks the decode to stop.
    virtual bool rowsMade(const ezjContext* context, int rows) = 0;

protected:
    ~ezjFeed() = default;
};

// Decodes the stream `feed` brings, as ezjDecode decodes the whole of it;
// kEzjStopped when the feed asked it to stop.
int ezjDecodeFed(ezjContext* context, ezjFeed& feed);

#endif
