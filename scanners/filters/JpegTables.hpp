// Fixed JPEG tables shared by the decoder and the JFIF assembler: the zigzag
// order, the quantisation tables scanners encode headerless data with, and
// the typical Huffman tables of ITU T.81 Annex K.3 as ready DHT segments.

#ifndef ONDREL_SCANNERS_FILTERS_JPEG_TABLES_HPP
#define ONDREL_SCANNERS_FILTERS_JPEG_TABLES_HPP

#include <array>
#include <cstddef>
#include <cstdint>

// Zigzag index to natural (row-major) index within an 8 x 8 block.
extern const uint8_t ZzToOrg[64];

// Luminance then chrominance quantisation table, 64 values each in natural
// order.
extern const uint8_t jpeg_quant_tables[128];

// Four DHT segments, marker included: luminance DC (class 0, id 0),
// luminance AC (1, 0), chrominance DC (0, 1), chrominance AC (1, 1). The
// first kHuffmanLuminanceBytes serve gray images.
constexpr size_t kHuffmanLuminanceBytes = 216;
constexpr size_t kHuffmanStuffBytes = 432;
extern const std::array<uint8_t, kHuffmanStuffBytes> HuffmanStuff;

#endif
