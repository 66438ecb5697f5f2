// Fuzz harness: a reader's rows given band by band (ImageRows over a lazily
// read page) against the same page decoded whole. They must be the same
// pixels, damaged data included; a difference aborts.

#include FUZZ_CODEC_HEADER
#include "image/FileInput.hpp"
#include "image/Image.hpp"
#include "image/ImageRows.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The bytes as an open file: the readers keep only files for later decoding.
int fileOf(const std::string& bytes)
{
    const int fd = memfd_create("fuzz_rows", MFD_CLOEXEC);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    FileInput streamedIn(fileOf(bytes)), wholeIn(fileOf(bytes));
    Image streamed, whole;
    if (!FUZZ_CODEC().readImage(&streamedIn, streamed, "") || !FUZZ_CODEC().readImage(&wholeIn, whole, ""))
        return 0;
    const uint8_t* pixels = whole.getRawData();
    ImageRows rows(streamed);
    if (!pixels || !rows.ready())
        return 0;
    const size_t bits = size_t(whole.w) * whole.spp * whole.bps;
    const size_t full = bits / 8;
    const uint8_t lastMask = uint8_t(0xFF00 >> (bits % 8));
    uint32_t y = 0;
    for (ImageRows::Band band = rows.next(); band.count; band = rows.next())
        for (uint32_t r = 0; r < band.count; ++r, ++y) {
            const uint8_t* a = band.first + size_t(r) * band.stride;
            const uint8_t* b = pixels + size_t(y) * whole.stride();
            if (y >= uint32_t(whole.h) || std::memcmp(a, b, full) != 0 ||
                (lastMask && ((a[full] ^ b[full]) & lastMask))) {
                std::cerr << "row " << y << " differs" << std::endl;
                std::abort();
            }
        }
    if (y != uint32_t(whole.h)) {
        std::cerr << y << " rows of " << whole.h << std::endl;
        std::abort();
    }
    return 0;
}
