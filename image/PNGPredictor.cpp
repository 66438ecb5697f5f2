// PNG row filters, the TIFF horizontal predictor and zlib inflation.
//
// Filters work on bytes: the left neighbour is `distance` bytes back in the
// same row and the up neighbour the byte at the same place in the row above,
// both taken from unfiltered data, so filtering and unfiltering meet exactly.

#include "image/PNGPredictor.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <memory>

namespace {

// zlib's output step; also the size the PNG and TIFF readers inflate in.
constexpr size_t kInflateStep = 16384;

enum FilterType : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// The Paeth predictor: whichever of left, up and upper-left is nearest to
// left + up - upper-left; ties go to left, then up.
inline int paeth(int left, int up, int upperLeft)
{
    const int p = left + up - upperLeft;
    const int pa = std::abs(p - left);
    const int pb = std::abs(p - up);
    const int pc = std::abs(p - upperLeft);
    if (pa <= pb && pa <= pc)
        return left;
    if (pb <= pc)
        return up;
    return upperLeft;
}

// The prediction of byte i of a row from its left neighbour, the byte above
// and the one above-left; `prev` is null for the first row.
inline uint8_t predict(uint8_t type, const uint8_t* row, const uint8_t* prev, size_t i, size_t distance)
{
    const int left = i >= distance ? row[i - distance] : 0;
    const int up = prev ? prev[i] : 0;
    const int upperLeft = prev && i >= distance ? prev[i - distance] : 0;
    switch (type) {
    case Sub: return uint8_t(left);
    case Up: return uint8_t(up);
    case Average: return uint8_t((left + up) / 2);
    case Paeth: return uint8_t(paeth(left, up, upperLeft));
    default: return 0;
    }
}

}  // namespace

bool unfilterPNGRow(const uint8_t* src, uint8_t* row, const uint8_t* prev, size_t rowBytes, size_t distance)
{
    // One loop a filter type, so the common ones run without a branch a byte.
    // In place a row lands before its source, so every source byte is read
    // before anything is written over it.
    const uint8_t type = src[0];
    ++src;
    distance = std::max<size_t>(distance, 1);
    const size_t lead = std::min(distance, rowBytes);
    switch (type) {
    case None:
        std::memmove(row, src, rowBytes);
        return true;
    case Sub:
        std::memmove(row, src, lead);
        for (size_t i = lead; i < rowBytes; ++i)
            row[i] = uint8_t(src[i] + row[i - distance]);
        return true;
    case Up:
        if (!prev) {
            std::memmove(row, src, rowBytes);
            return true;
        }
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = uint8_t(src[i] + prev[i]);
        return true;
    case Average:
        for (size_t i = 0; i < lead; ++i)
            row[i] = uint8_t(src[i] + (prev ? prev[i] : 0) / 2);
        for (size_t i = lead; i < rowBytes; ++i)
            row[i] = uint8_t(src[i] + (row[i - distance] + (prev ? prev[i] : 0)) / 2);
        return true;
    case Paeth:
        if (!prev) {
            // Without a row above, Paeth predicts the left neighbour.
            std::memmove(row, src, lead);
            for (size_t i = lead; i < rowBytes; ++i)
                row[i] = uint8_t(src[i] + row[i - distance]);
            return true;
        }
        for (size_t i = 0; i < lead; ++i)
            row[i] = uint8_t(src[i] + prev[i]);
        for (size_t i = lead; i < rowBytes; ++i)
            row[i] = uint8_t(src[i] + paeth(row[i - distance], prev[i], prev[i - distance]));
        return true;
    }
    std::memmove(row, src, rowBytes);
    return false;
}

void unfilterPNG(uint8_t* in, uint8_t* out, size_t rows, size_t rowBytes, size_t distance)
{
    uint8_t* dst = out ? out : in;
    for (size_t r = 0; r < rows; ++r) {
        uint8_t* row = dst + r * rowBytes;
        const uint8_t* src = in + r * (rowBytes + 1);
        if (!unfilterPNGRow(src, row, r ? row - rowBytes : nullptr, rowBytes, distance))
            std::fprintf(stderr, "unimplemented PNG filter: %d, row: %zu\n", int(src[0]), r);
    }
}

namespace {

// Samples of 16, 32 or 64 bits, big-endian as stored, become the sums in the
// machine's order; the sums wrap as unsigned integers of that width (the
// predictor knows nothing of floating point).
template <typename Word>
void undoWideDifferencing(uint8_t* in, size_t rows, size_t rowBytes, size_t distance)
{
    const size_t samples = rowBytes / sizeof(Word);
    for (size_t r = 0; r < rows; ++r) {
        uint8_t* row = in + r * rowBytes;
        for (size_t s = 0; s < samples; ++s) {
            Word v = 0;
            for (size_t b = 0; b < sizeof(Word); ++b)
                v = Word(v << 8 | row[sizeof(Word) * s + b]);
            if (s >= distance) {
                Word left;
                std::memcpy(&left, row + sizeof(Word) * (s - distance), sizeof left);
                v = Word(v + left);
            }
            std::memcpy(row + sizeof(Word) * s, &v, sizeof v);
        }
    }
}

void undoHorizontalDifferencing(uint8_t* in, size_t rows, size_t rowBytes, size_t distance, int bits)
{
    if (bits == 8) {
        for (size_t r = 0; r < rows; ++r) {
            uint8_t* row = in + r * rowBytes;
            for (size_t i = distance; i < rowBytes; ++i)
                row[i] = uint8_t(row[i] + row[i - distance]);
        }
        return;
    }
    if (bits == 16)
        undoWideDifferencing<uint16_t>(in, rows, rowBytes, distance);
    else if (bits == 32)
        undoWideDifferencing<uint32_t>(in, rows, rowBytes, distance);
    else
        undoWideDifferencing<uint64_t>(in, rows, rowBytes, distance);
}

}  // namespace

void predictPNG(const Image& image, std::string& out, int predictor)
{
    const uint8_t* pixels = image.getRawData();
    if (!pixels || image.w <= 0 || image.h <= 0)
        return;
    const size_t rowBytes = image.stridefill();
    const size_t stride = image.stride();
    const size_t distance = std::max(1, (image.bps * image.spp + 7) / 8);
    out.reserve(out.size() + (rowBytes + 1) * size_t(image.h));

    for (int y = 0; y < image.h; ++y) {
        const uint8_t type = predictor >= None && predictor <= Paeth ? uint8_t(predictor) : uint8_t(y == 0 ? Sub : Up);
        const uint8_t* row = pixels + size_t(y) * stride;
        const uint8_t* prev = y ? row - stride : nullptr;
        out.push_back(char(type));
        for (size_t i = 0; i < rowBytes; ++i)
            out.push_back(char(uint8_t(row[i] - predict(type, row, prev, i, distance))));
    }
}

void unpredictPNG(uint8_t* in, uint8_t* out, int size, int rowBytes, int predictor, int distance, int swapRedBlue,
                  int bits)
{
    if (!in || size <= 0 || rowBytes <= 0)
        return;
    const size_t step = size_t(std::max(distance, 1));
    uint8_t* result = in;
    size_t rows;
    if (predictor == -8) {
        if (bits != 8 && bits != 16 && bits != 32 && bits != 64) {
            std::fprintf(stderr, "TIFF unpredict unsupported bits: %d\n", bits);
            return;
        }
        rows = size_t(size) / size_t(rowBytes);
        undoHorizontalDifferencing(in, rows, size_t(rowBytes), step, bits);
    } else {
        rows = size_t(size) / (size_t(rowBytes) + 1);
        unfilterPNG(in, out, rows, size_t(rowBytes), step);
        if (out)
            result = out;
    }
    if (swapRedBlue)
        for (size_t r = 0; r < rows; ++r)
            for (uint8_t* p = result + r * size_t(rowBytes); p + 4 <= result + (r + 1) * size_t(rowBytes); p += 4)
                std::swap(p[0], p[2]);
}

template <typename T>
bool DecodeZlib(std::ostream& out, const T& data, unsigned long length, int windowBits, z_stream* stream)
{
    z_stream own{};
    z_stream* z = stream ? stream : &own;
    if (!stream && inflateInit2(&own, windowBits) != Z_OK)
        return false;

    const Bytef* next = reinterpret_cast<const Bytef*>(data);
    unsigned long remaining = length;
    z->avail_in = 0;
    unsigned char buffer[kInflateStep];
    bool ok = true;
    for (;;) {
        // zlib counts its input in 32 bits: longer data goes in slices.
        if (z->avail_in == 0 && remaining > 0) {
            const uInt slice = uInt(std::min<unsigned long>(remaining, UINT_MAX));
            z->next_in = const_cast<Bytef*>(next);
            z->avail_in = slice;
            next += slice;
            remaining -= slice;
        }
        z->next_out = buffer;
        z->avail_out = kInflateStep;
        const int ret = inflate(z, Z_SYNC_FLUSH);
        if (ret == Z_BUF_ERROR)
            break;  // no progress possible: the input ended before the stream did
        if (ret != Z_OK && ret != Z_STREAM_END) {
            ok = false;
            break;
        }
        const size_t produced = kInflateStep - z->avail_out;
        if (produced && !out.write(reinterpret_cast<const char*>(buffer), std::streamsize(produced))) {
            ok = false;
            break;
        }
        // A full output step may leave output inside zlib, so the input being
        // used up ends the loop only once a step came back short.
        if (ret == Z_STREAM_END || (z->avail_in == 0 && remaining == 0 && z->avail_out != 0))
            break;
    }
    if (!stream)
        inflateEnd(&own);
    return ok;
}

template bool DecodeZlib<uint8_t*>(std::ostream&, uint8_t* const&, unsigned long, int, z_stream*);
template bool DecodeZlib<const uint8_t*>(std::ostream&, const uint8_t* const&, unsigned long, int, z_stream*);
template bool DecodeZlib<char*>(std::ostream&, char* const&, unsigned long, int, z_stream*);
template bool DecodeZlib<const char*>(std::ostream&, const char* const&, unsigned long, int, z_stream*);

namespace {

// Inflates a whole zlib stream in one call, as libtiff does with a whole
// strip: some twice as fast as zlib's inflate. False, with `out` holding
// anything, for every stream it does not decode completely (damaged, cut
// short, or larger than the buffer), which zlib then decodes as far as it
// goes.
bool inflateWhole(const uint8_t* data, size_t length, uint8_t* out, size_t capacity, size_t& written)
{
    struct Free {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    const std::unique_ptr<libdeflate_decompressor, Free> inflater(libdeflate_alloc_decompressor());
    return inflater &&
           libdeflate_zlib_decompress(inflater.get(), data, length, out, capacity, &written) == LIBDEFLATE_SUCCESS;
}

}  // namespace

bool DecodeZlib(const uint8_t* data, size_t length, uint8_t* out, size_t capacity, size_t& written)
{
    if (inflateWhole(data, length, out, capacity, written))
        return true;
    written = 0;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    // zlib counts in 32 bits: longer input and output go in slices.
    size_t inputLeft = length, outputLeft = capacity;
    z.next_in = const_cast<Bytef*>(data);
    z.next_out = out;
    int status = Z_OK;
    while (status == Z_OK) {
        if (z.avail_in == 0 && inputLeft > 0) {
            z.avail_in = uInt(std::min<size_t>(inputLeft, UINT_MAX));
            inputLeft -= z.avail_in;
        }
        if (z.avail_out == 0 && outputLeft > 0) {
            z.avail_out = uInt(std::min<size_t>(outputLeft, UINT_MAX));
            outputLeft -= z.avail_out;
        }
        status = inflate(&z, Z_NO_FLUSH);
    }
    written = capacity - outputLeft - z.avail_out;
    inflateEnd(&z);
    // No progress (Z_BUF_ERROR): the input or the buffer ran out, no damage.
    return status == Z_STREAM_END || status == Z_BUF_ERROR || written == capacity;
}

BoundedSink::BoundedSink(size_t limit, size_t reserve) : limit(limit)
{
    data.reserve(std::min(reserve, limit));
}

BoundedSink::int_type BoundedSink::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    if (data.size() >= limit)
        return traits_type::eof();
    data.push_back(traits_type::to_char_type(c));
    return c;
}

std::streamsize BoundedSink::xsputn(const char* s, std::streamsize n)
{
    const size_t room = limit - data.size();
    const size_t taken = std::min(room, size_t(n));
    data.append(s, taken);
    return std::streamsize(taken);
}
