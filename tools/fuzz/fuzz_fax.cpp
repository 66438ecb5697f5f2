// Fuzz harness: the TIFF strip decoders (CCITT fax, LZW, PackBits) on
// arbitrary data, parameters taken from the first bytes.

#include "image/CCITT.hpp"
#include "image/LZW.hpp"

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// The first byte is split by bits: 0-1 pick the decoder, 2-3 give K, 4-6 the switches, and 7
// alters the stride or the byte count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Three parameter bytes and at least one of body, so bodySize is never 0.
    if (size < 4)
        return 0;
    const uint8_t mode = data[0];
    // Ranges from -2 to 2045; the low three bits of data[2] are the high part, its other five give
    // rows, -1 to 30.
    const int columns = int(data[1]) + int(data[2] & 7) * 256 - 2;  // a few below 1 too
    const int rows = int(data[2] >> 3) - 1;
    const int K = int(mode >> 2 & 3) - 1;
    const bool align = mode & 16, blackIs1 = mode & 32, flag = mode & 64;
    const uint8_t* body = data + 3;
    const size_t bodySize = size - 3;
    switch (mode & 3) {
    case 0: {
        std::istringstream in(std::string(reinterpret_cast<const char*>(body), bodySize));
        DecodeCCITT(in, columns, rows, K, align, blackIs1, flag);
        break;
    }
    case 1: {
        // A row count of -1 would turn into a huge size_t in the buffer's size.
        if (columns < 1 || rows < 1)
            break;
        // Whole bytes per row, plus a spare one if bit 7 is set: 9 columns give 2 or 3.
        const size_t stride = (size_t(columns) + 7) / 8 + (mode >> 7);
        std::vector<uint8_t> out(stride * size_t(rows));
        DecodeCCITT(body, bodySize, columns, rows, K, align, blackIs1, out.data(), stride);
        break;
    }
    case 2: {
        // 0 to 4080 bytes, whatever the data would decode to.
        std::vector<uint8_t> out(size_t(data[1]) * 16);
        DecodeLZW(body, bodySize, out.data(), out.size(), flag, align);
        std::ostringstream sink;
        std::istringstream in(std::string(reinterpret_cast<const char*>(body), bodySize));
        DecodeLZW(sink, in, flag, align);
        break;
    }
    case 3: {
        const int width = int(data[1]) - 1;
        // Negative sizes count as 0 here but still reach UnpackBits unclamped.
        std::vector<unsigned char> out(size_t(std::max(width, 0)) * size_t(std::max(rows, 0)));
        std::istringstream in(std::string(reinterpret_cast<const char*>(body), bodySize));
        UnpackBits(out.data(), width, rows, &in, int(bodySize) - int(mode >> 7));
        break;
    }
    }
    return 0;
}
