// Stream encoders of the PDF writer: Flate, ASCII base-85 and ASCII hex.

#include "pdf/PDFEncoders.hpp"

#include <ostream>
#include <zlib.h>

namespace {

// Compressed output leaves in pieces of this size, so a page image is never
// held twice in memory.
constexpr size_t kFlateChunk = 16384;
// zlib counts input in 32-bit units, so larger data goes in slices.
constexpr size_t kFlateSlice = size_t(1) << 30;
// Lines of the text encodings stay printable in any editor.
constexpr int kASCII85Line = 80;
constexpr size_t kHexBytesPerLine = 40;

constexpr char nibble[] = "0123456789abcdef";

// One deflater per thread, reset between streams: setting zlib up at level 9
// takes and clears some 270 KB, which costs more than compressing a page's
// content stream of a few dozen bytes. A reset leaves the same state as a new
// set-up, so the output does not change.
class Deflater
{
public:
    Deflater() { ready = deflateInit(&z, 9) == Z_OK; }
    ~Deflater()
    {
        if (ready)
            deflateEnd(&z);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The stream, reset for new input; null when zlib could not be set up.
    z_stream* fresh()
    {
        if (!ready || deflateReset(&z) != Z_OK)
            return nullptr;
        return &z;
    }

private:
    z_stream z{};
    bool ready = false;
};

}  // namespace

bool EncodeFlate(std::ostream& out, const uint8_t* data, size_t length)
{
    thread_local Deflater deflater;
    z_stream* z = deflater.fresh();
    if (!z)
        return false;
    unsigned char buffer[kFlateChunk];
    int status = Z_OK;
    size_t left = length;
    const uint8_t* next = data;
    do {
        const uInt slice = uInt(left > kFlateSlice ? kFlateSlice : left);
        z->next_in = const_cast<Bytef*>(next);
        z->avail_in = slice;
        next += slice;
        left -= slice;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z->next_out = buffer;
            z->avail_out = kFlateChunk;
            status = deflate(z, flush);
            if (status == Z_STREAM_ERROR)
                break;
            out.write(reinterpret_cast<const char*>(buffer), std::streamsize(kFlateChunk - z->avail_out));
        } while (z->avail_out == 0);
    } while (left > 0 && status != Z_STREAM_ERROR);
    return status == Z_STREAM_END;
}

template <typename T>
void EncodeASCII85(std::ostream& out, const T& data, size_t length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    int column = 0;
    auto put = [&](char c) {
        out.put(c);
        if (++column == kASCII85Line) {
            out.put('\n');
            column = 0;
        }
    };
    for (size_t i = 0; i < length; i += 4) {
        const size_t k = length - i < 4 ? length - i : 4;
        uint32_t value = 0;
        for (size_t j = 0; j < 4; ++j)
            value = value << 8 | (j < k ? bytes[i + j] : 0);
        if (value == 0 && k == 4) {
            put('z');
            continue;
        }
        char digits[5];
        for (int j = 4; j >= 0; --j) {
            digits[j] = char('!' + value % 85);
            value /= 85;
        }
        for (size_t j = 0; j <= k; ++j)
            put(digits[j]);
    }
    if (column == kASCII85Line - 1)
        out.put('\n');
    out << "~>";
}

template <typename T>
void EncodeHex(std::ostream& out, const T& data, size_t length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    for (size_t i = 0; i < length; ++i) {
        out.put(nibble[bytes[i] >> 4]);
        out.put(nibble[bytes[i] & 15]);
        if ((i + 1) % kHexBytesPerLine == 0 && i + 1 < length)
            out.put('\n');
    }
}

template void EncodeASCII85<unsigned char*>(std::ostream&, unsigned char* const&, size_t);
template void EncodeASCII85<const unsigned char*>(std::ostream&, const unsigned char* const&, size_t);
template void EncodeHex<unsigned char*>(std::ostream&, unsigned char* const&, size_t);
template void EncodeHex<const unsigned char*>(std::ostream&, const unsigned char* const&, size_t);
template void EncodeHex<const char*>(std::ostream&, const char* const&, size_t);
