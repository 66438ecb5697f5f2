// Fuzz harness: the scanner filters' JPEG decoder fed a stream in pieces as
// they would arrive (EzjStream, its worker thread waiting for each) against
// the decode of the whole stream. The result, the size and every pixel must
// be the same, damaged data included, and so must the rows as they were when
// the stream first said they were made; a difference aborts. The input's
// first byte seeds the piece sizes, the rest is the stream.

#include "scanners/filters/Ezj.hpp"
#include "scanners/filters/EzjStream.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <string>

namespace {

[[noreturn]] void differs(const char* what)
{
    std::cerr << "fed decode differs: " << what << std::endl;
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::minstd_rand pieces(data[0]);
    ++data;
    --size;

    ezjContext* whole = ezjInit();
    const std::unique_ptr<EzjStream> stream = EzjStream::begin();
    if (!whole || !stream)
        std::abort();
    const int result = ezjDecode(whole, data, size);
    // The rows made while the stream still arrived, copied when made.
    std::string early;
    int earlyRows = 0;
    for (size_t at = 0; at < size;) {
        const size_t n = std::min<size_t>(1 + pieces() % (pieces() % 2 ? 7 : 4096), size - at);
        stream->add(data + at, n);
        at += n;
        const EzjStream::Progress made = stream->progress(earlyRows, false);
        const size_t stride = size_t(made.width) * (made.colour ? 3 : 1);
        early.append(reinterpret_cast<const char*>(made.image) + size_t(earlyRows) * stride,
                     size_t(made.rows - earlyRows) * stride);
        earlyRows = made.rows;
    }
    stream->end();
    EzjStream::Progress p = stream->progress(0, true);
    while (!p.done)
        p = stream->progress(p.rows, true);
    if (p.result != result)
        differs("result");
    if (result == kEzjDecoded || result == kEzjTruncated) {
        if (p.width != ezjGetWidth(whole) || p.height != ezjGetHeight(whole) || p.colour != bool(ezjIsColor(whole)))
            differs("size");
        const size_t bytes = size_t(p.width) * size_t(p.height) * (p.colour ? 3 : 1);
        if (std::memcmp(p.image, ezjGetImage(whole), bytes) != 0)
            differs("pixels");
        if (early.size() > bytes || std::memcmp(early.data(), ezjGetImage(whole), early.size()) != 0)
            differs("rows made early");
    } else if (earlyRows > 0) {
        differs("rows made of a stream that cannot be decoded");
    }
    ezjDone(whole);
    return 0;
}
