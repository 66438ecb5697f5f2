// The BMP codec, registered as "bmp".
//
// Reads Windows and OS/2 bitmaps of every common info-header size: palette
// images of 1, 2, 4 and 8 bits (expanded to gray or RGB, a black-and-white
// palette staying 1-bit), run-length coded 4- and 8-bit images, 16-, 24- and
// 32-bit images with or without bit-field masks (8-bit RGB, or RGBA where the
// file carries alpha) and 48-bit images (16-bit RGB). Rows are read straight
// into the image, whose row stride is widened to the file's padded rows. A
// read image is fully decoded; no codec stays attached.
//
// Writes uncompressed bitmaps in the depths every reader takes: gray of 1, 4
// and 8 bits with a gray-ramp palette (2-bit gray as 4-bit with four entries,
// 16-bit gray as 8-bit from the high bytes), 24-bit RGB (16-bit RGB from the
// high bytes) and 32-bit RGBA as bit fields with an alpha mask. Reads return
// 1 or 0 and writes true or false, with a line on standard error for every
// failure.

#ifndef ONDREL_IMAGE_BMP_CODEC_HPP
#define ONDREL_IMAGE_BMP_CODEC_HPP

#include "image/ImageCodec.hpp"

#include <cstdint>

// The 14-byte file header; multi-byte fields are little-endian in the file.
struct BMPFileHeader {
    uint16_t type;  // "BM"
    uint32_t size;  // the reader puts the stream's length here
    uint16_t reserved1;
    uint16_t reserved2;
    uint32_t offset;  // start of the pixel data, from the start of the file
};

class BMPCodec : public ImageCodec
{
public:
    std::string getID() override { return "BMP"; }
    int readImage(std::istream* stream, Image& image, const std::string& decompress) override;
    bool writeImage(std::ostream* stream, Image& image, int quality, const std::string& compress) override;

    // Reads the info header (at offset 14 of the stream) and the pixels, with
    // the file header `readImage` has filled in.
    int readImageWithoutFileHeader(std::istream* stream, Image& image, const std::string& decompress,
                                   BMPFileHeader* header);
};

// The registry's prototype.
ImageCodec& bmp_loader();

#endif
