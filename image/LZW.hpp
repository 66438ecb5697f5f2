// LZW and PackBits decompressors of TIFF strips (and of the script API's LZW
// filter).
//
// The LZW decoder works on bytes in memory: the TIFF reader decodes a strip
// straight into the image's rows, the stream form below collects the bytes
// for its caller. PackBits reads from a stream. Neither keeps state between
// calls.

#ifndef ONDREL_IMAGE_LZW_HPP
#define ONDREL_IMAGE_LZW_HPP

#include <cstddef>
#include <cstdint>
#include <iosfwd>

// How an LZW decode into a buffer ended.
struct LzwResult {
    size_t written = 0;  // bytes written to the buffer
    bool ok = true;      // false after a bad code ("Error: bad code ..." on standard error)
    bool full = false;   // the buffer filled up before the data ended
};

// Decodes one LZW stream of `size` bytes at `data` into `out`, at most
// `capacity` bytes, until the end-of-information code, the end of the data,
// a bad code or a full buffer (the string that overflows is written as far
// as it fits). With `earlyChange` the code width grows one code earlier
// (TIFF 6.0 and PDF's default); `lsbFirst` takes the bits of each byte from
// the lowest up (the old-style LZW of early TIFF writers). An undefined code
// in the very last bits of the data ends it quietly.
LzwResult DecodeLZW(const uint8_t* data, size_t size, uint8_t* out, size_t capacity, bool earlyChange,
                    bool lsbFirst);

// The same decoding from the rest of `in` to `out`. True when decoding ended
// normally, false after a bad code or when `out` does not take the bytes.
bool DecodeLZW(std::ostream& out, std::istream& in, bool earlyChange, bool lsbFirst);

// Decodes at most `sourceLength` bytes of PackBits data from `in` into `rows`
// rows of `rowWidth` bytes at `destination`, rows `rowWidth` bytes apart.
// Bytes of a run beyond the end of its row are dropped; destination bytes the
// data does not reach keep their values. Nothing is written outside the rows.
void UnpackBits(unsigned char* destination, int rowWidth, int rows, std::istream* in, int sourceLength);

#endif
