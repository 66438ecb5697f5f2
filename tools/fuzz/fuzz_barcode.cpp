// Fuzz harness: the barcode readers on arbitrary page pixels, module grids
// and codewords. The first byte picks the reader, the rest is its input.

#include "barcode/DataMatrix.hpp"
#include "barcode/DataMatrixText.hpp"
#include "barcode/MatrixTools.hpp"
#include "barcode/PageSearch.hpp"
#include "barcode/QrCode.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kModulePixels = 4;

// An 8-bit gray image of `w` x `h` pixels: one bit of the input a pixel,
// dark for a set bit, repeating the input when it runs out.
Image bitImage(const uint8_t* data, size_t size, int w, int h, int cell)
{
    Image image;
    image.spp = 1;
    image.bps = 8;
    image.resize(w * cell, h * cell);
    uint8_t* pixels = image.getRawData();
    for (int y = 0; y < h * cell; ++y)
        for (int x = 0; x < w * cell; ++x) {
            const size_t bit = size_t(y / cell) * size_t(w) + size_t(x / cell);
            const bool dark = size && (data[(bit / 8) % size] >> (bit % 8) & 1);
            pixels[size_t(y) * image.stride() + size_t(x)] = dark ? 0 : 255;
        }
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t mode = data[0], a = data[1], b = data[2];
    const uint8_t* body = data + 3;
    const size_t bodySize = size - 3;
    std::string text;
    switch (mode % 6) {
    case 0:
        Zebrin::interpretDataMatrix(body, bodySize, text);
        break;
    case 1: {
        std::vector<uint8_t> block(body, body + bodySize);
        const int E = a % 70, D = int(bodySize) - E;
        if (D >= 0)
            Zebrin::correctReedSolomon(block.data(), D, E, b & 1 ? 0x12D : 0x11D, b >> 1 & 1);
        break;
    }
    case 2: {
        const bool micro = b & 1;
        const int n = micro ? 11 + 2 * (a % 4) : 21 + 4 * (a % 9);
        Image symbol = bitImage(body, bodySize, n, n, kModulePixels);
        Zebrin::decodeQR(symbol, n, n, text, micro, text);
        break;
    }
    case 3: {
        const int n = 10 + 2 * (a % 40);
        Image symbol = bitImage(body, bodySize, n, n, kModulePixels);
        Zebrin::decodeDataMatrix(symbol, n, n, text);
        break;
    }
    case 4:
    case 5: {
        // A page of bars: the input's bits as columns one to three pixels wide.
        const int w = 8 + a % 120, h = 4 + b % 24;
        Image page = bitImage(body, bodySize, w, mode % 6 == 4 ? 1 : h, 1 + mode / 8 % 3);
        if (mode % 6 == 4) {
            page.resize(page.w, h);  // bars: every row repeats the first
            for (int y = 1; y < h; ++y)
                std::memcpy(page.getRawData() + size_t(y) * page.stride(), page.getRawData(), page.stride());
        }
        Zebrin::barcode_map_t found;
        Zebrin::searchBarcodes(page, 0x7FFF, 1 + b % 4, 1 + a % 3, 15, found);
        break;
    }
    }
    return 0;
}
