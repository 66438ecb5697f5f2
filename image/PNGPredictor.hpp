// PNG row filters, the TIFF horizontal predictor and zlib inflation.
//
// The PNG and TIFF codecs, the PDF writer and the script API share these.
// None keeps state between calls. Rows are filtered byte by byte, so 16-bit
// samples are filtered in whatever byte order they are handed over; the PNG
// writer and the TIFF reader convert between big-endian and the machine's
// order themselves (except where unpredictPNG says otherwise).
//
// Inflation writes to a caller's stream. A stream that refuses further bytes
// (see BoundedSink) makes DecodeZlib stop and return false, which is how the
// readers keep a hostile deflate stream from inflating past the size they
// expect.

#ifndef ONDREL_IMAGE_PNG_PREDICTOR_HPP
#define ONDREL_IMAGE_PNG_PREDICTOR_HPP

#include "image/Image.hpp"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <zlib.h>

// Appends the image's rows to `out`, each as a PNG filter-type byte followed by
// the packed row filtered with that filter. Predictor 0..4 (None, Sub, Up,
// Average, Paeth) filters every row; any other value filters the first row
// with Sub and all others with Up. The left neighbour is one pixel back
// ((bps * spp + 7) / 8 bytes, 1 below 8 bits per pixel); the row above the
// first counts as zeros.
void predictPNG(const Image& image, std::string& out, int predictor);

// Undoes PNG row filters, or with predictor -8 the TIFF horizontal predictor.
//
// PNG mode (any predictor but -8): `in` holds size / (rowBytes + 1) rows, each
// a filter-type byte and rowBytes filtered bytes; the rebuilt rows of rowBytes
// bytes go to `out`, or to the start of `in` when `out` is null. `distance` is
// the bytes per pixel. A filter type above 4 writes "unimplemented PNG
// filter: T, row: R" to standard error and copies the row unchanged.
//
// TIFF mode (predictor -8): in place on `in`, rows of rowBytes bytes,
// `distance` samples per pixel; 8-bit samples are summed modulo 256, 16-,
// 32- and 64-bit samples (integers or the bits of floating-point numbers) are
// first converted from big-endian to the machine's order and summed modulo
// 2^bits. Any other `bits` writes "TIFF unpredict unsupported bits: B" and
// changes nothing.
//
// `swapRedBlue` exchanges bytes 0 and 2 of every 4-byte pixel of the result.
// Sizes and counts that make no sense (negative, zero row length) do nothing;
// nothing outside the `size` bytes of `in` (and the rows written to `out`) is
// ever touched.
void unpredictPNG(uint8_t* in, uint8_t* out, int size, int rowBytes, int predictor, int distance, int swapRedBlue,
                  int bits);

// PNG mode of unpredictPNG for buffers of any size: unfilters `rows` rows
// (each a filter-type byte and rowBytes bytes) from `in` into packed rows at
// `out`, or in place when `out` is null. `distance` is the bytes per pixel.
void unfilterPNG(uint8_t* in, uint8_t* out, size_t rows, size_t rowBytes, size_t distance);

// One row of unfilterPNG: `src` is the filter-type byte followed by rowBytes
// filtered bytes, `prev` the rebuilt row above (null for the first row).
// False for a filter type above 4, whose row is copied unchanged.
bool unfilterPNGRow(const uint8_t* src, uint8_t* row, const uint8_t* prev, size_t rowBytes, size_t distance);

// Inflates `length` bytes at `data` into `out` in steps of 16384 output bytes
// (Z_SYNC_FLUSH) until the end of the compressed stream or of the input.
// Without a caller's `stream` an own one is set up with `windowBits` (15 zlib,
// -15 raw deflate, 31 gzip) and ended before returning; a caller's stream is
// used as it is and never ended. False when zlib reports an error (a preset
// dictionary included), the initialisation fails or `out` fails; input that
// ends before the compressed stream does is no failure. T is a pointer to
// bytes: uint8_t*, const uint8_t*, char* or const char*.
template <typename T>
bool DecodeZlib(std::ostream& out, const T& data, unsigned long length, int windowBits, z_stream* stream = nullptr);

// Inflates the zlib data of `length` bytes at `data` straight into `out`, at
// most `capacity` bytes, until the end of the compressed stream, of the input
// or of the buffer; `written` tells how many bytes it holds. False when zlib
// reports an error (a preset dictionary included) before the buffer is full.
bool DecodeZlib(const uint8_t* data, size_t length, uint8_t* out, size_t capacity, size_t& written);

// Deflate cannot expand data by more than about 1032:1: readers reserve no
// more than that many times the compressed size up front, and refuse pages
// that so much compressed data could not fill.
constexpr uint64_t kMaxDeflateRatio = 1032;

// An in-memory output buffer that accepts at most `limit` bytes; a write past
// the limit fails the stream. Readers inflate into it so that a deflate stream
// stops at the size the image needs: after DecodeZlib reports false, full()
// tells a complete image (the surplus was refused) from a damaged stream.
class BoundedSink : public std::streambuf
{
public:
    // `reserve` is an allocation hint, capped at the limit.
    explicit BoundedSink(size_t limit, size_t reserve = 0);

    const std::string& bytes() const { return data; }
    std::string& bytes() { return data; }
    bool full() const { return data.size() == limit; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    std::string data;
    size_t limit;
};

#endif
