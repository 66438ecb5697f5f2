// BMP reading and writing.
//
// The info header is read into a zeroed buffer as long as its stated size, so
// fields a short header lacks read as 0. Uncompressed and bit-field rows go
// straight into image rows whose stride is at least the file's padded row;
// bit fields then expand in place, forwards or backwards so that no pixel is
// overwritten before it is read. Run-length data is decoded with every write
// checked against the image. Every size is checked against the pixel limit
// and the file's length before anything is allocated for it.

#include "image/BMPCodec.hpp"

#include "image/CodecIO.hpp"
#include "image/CodecNotes.hpp"
#include "image/Colorspace.hpp"
#include "image/Image.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;     // OS/2 1.x: 16-bit sizes, 3-byte palette entries
constexpr uint32_t kOs2ShortHeaderSize = 16; // OS/2 2.x cut short after the bit count
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kV3HeaderSize = 56;       // the 40-byte fields and four masks
constexpr uint32_t kLargestHeaderSize = 124; // BITMAPV5HEADER
constexpr uint32_t kKnownHeaderSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};

enum Compression : uint32_t { Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3, AlphaBitFields = 6 };

// Run-length data writes at most 255 pixels per two bytes (a literal run
// fewer). Its escapes may skip pixels unwritten, but writers code every row,
// so data too short to write the page is damaged or hostile: a few bytes
// must not cost the memory of a page of a hundred million pixels.
constexpr uint64_t kMaxRunLengthPixelsPerByte = 255 / 2 + 1;
// The format's size fields are 32 bits wide.
constexpr uint64_t kMaxFileSize = UINT32_MAX;

struct InfoHeader {
    uint32_t size = 0;
    int64_t width = 0;
    int64_t height = 0;
    uint32_t bitCount = 0;
    uint32_t compression = Rgb;
    int32_t xPerMetre = 0;
    int32_t yPerMetre = 0;
    uint32_t coloursUsed = 0;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
};

int32_t loadLE32s(const uint8_t* p)
{
    return int32_t(loadLE32(p));
}

// Swaps the first and third sample of each pixel: BGR to RGB and back.
void rearrangePixels(uint8_t* pixels, unsigned count, unsigned bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 24:
        for (unsigned i = 0; i < count; ++i)
            std::swap(pixels[3 * i], pixels[3 * i + 2]);
        break;
    case 32:
        for (unsigned i = 0; i < count; ++i)
            std::swap(pixels[4 * i], pixels[4 * i + 2]);
        break;
    case 48:
        for (unsigned i = 0; i < count; ++i) {
            uint8_t* p = pixels + 6 * size_t(i);
            std::swap(p[0], p[4]);
            std::swap(p[1], p[5]);
        }
        break;
    }
}

int dpiFromPerMetre(int32_t perMetre)
{
    return perMetre > 0 ? int(perMetre * 2.54 / 100 + 0.5) : 0;
}

int32_t perMetreFromDpi(int32_t dpi)
{
    return dpi > 0 ? int32_t(std::min(dpi * 100.0 / 2.54 + 0.5, double(INT32_MAX))) : 0;
}

bool readInfoHeader(std::istream& in, InfoHeader& h)
{
    uint8_t raw[kLargestHeaderSize] = {};
    in.seekg(kFileHeaderSize);
    if (!readExact(in, raw, 4)) {
        std::cerr << "BMPCodec: truncated info header\n";
        return false;
    }
    h.size = loadLE32(raw);
    if (std::find(std::begin(kKnownHeaderSizes), std::end(kKnownHeaderSizes), h.size) ==
        std::end(kKnownHeaderSizes)) {
        std::cerr << "Unknown header size: " << h.size << "\n";
        return false;
    }
    if (!readExact(in, raw + 4, h.size - 4)) {
        std::cerr << "BMPCodec: truncated info header\n";
        return false;
    }
    if (h.size == kCoreHeaderSize) {
        h.width = int16_t(loadLE16(raw + 4));
        h.height = int16_t(loadLE16(raw + 6));
        h.bitCount = loadLE16(raw + 10);
        return true;
    }
    h.width = loadLE32s(raw + 4);
    h.height = loadLE32s(raw + 8);
    h.bitCount = loadLE16(raw + 14);
    h.compression = loadLE32(raw + 16);
    h.xPerMetre = loadLE32s(raw + 24);
    h.yPerMetre = loadLE32s(raw + 28);
    h.coloursUsed = loadLE32(raw + 32);
    if (h.size >= 52) {
        for (int i = 0; i < 4; ++i)
            h.masks[i] = loadLE32(raw + 40 + 4 * i);
    } else if (h.compression == BitFields || h.compression == AlphaBitFields) {
        // A 40-byte header keeps its masks right after it.
        const int count = h.compression == AlphaBitFields ? 4 : 3;
        uint8_t masks[16];
        if (!readExact(in, masks, size_t(4 * count))) {
            std::cerr << "BMPCodec: truncated bit-field masks\n";
            return false;
        }
        for (int i = 0; i < count; ++i)
            h.masks[i] = loadLE32(masks + 4 * i);
    }
    return true;
}

// Expands one row of bit-field pixels in place to `samples` bytes per pixel.
class BitFieldExpander
{
public:
    BitFieldExpander(const uint32_t (&masks)[4], int samples, unsigned bitCount)
        : samples(samples), bitCount(bitCount)
    {
        for (int c = 0; c < 4; ++c) {
            mask[c] = masks[c];
            const int bits = std::popcount(masks[c]);
            // The lowest set bit of a contiguous mask.
            shift[c] = masks[c] ? std::bit_width(masks[c]) - bits : 0;
            top[c] = bits ? (uint64_t(1) << bits) - 1 : 1;
        }
    }

    void operator()(uint8_t* row, size_t width) const
    {
        // Pixels that grow are expanded from the last, pixels that shrink
        // from the first, so none is overwritten before it is read.
        if (bitCount < 8u * unsigned(samples))
            for (size_t x = width; x-- > 0;)
                expand(row, x);
        else
            for (size_t x = 0; x < width; ++x)
                expand(row, x);
    }

private:
    void expand(uint8_t* row, size_t x) const
    {
        const uint8_t* p = row + bitCount * x / 8;
        const uint32_t value = bitCount == 16 ? loadLE16(p) : loadLE32(p);
        uint8_t out[4];
        for (int c = 0; c < samples; ++c) {
            const uint64_t v = (uint64_t(value & mask[c]) >> shift[c]) * 255 / top[c];
            out[c] = uint8_t(std::min<uint64_t>(v, 255));
        }
        std::memcpy(row + x * size_t(samples), out, size_t(samples));
    }

    int samples;
    unsigned bitCount;
    uint32_t mask[4];
    int shift[4];
    uint64_t top[4];
};

// Decodes RLE8 or RLE4 data into an image of one palette index per byte,
// from the bottom row upwards. Every write is checked against the image.
void decodeRunLength(const uint8_t* d, size_t size, bool nibbles, Image& image)
{
    const int64_t w = image.w;
    uint8_t* pixels = image.getRawData();
    const size_t stride = image.stride();
    int64_t y = image.h - 1, x = 0;
    size_t pos = 0;
    auto put = [&](uint8_t index) {
        if (x < w && y >= 0)
            pixels[size_t(y) * stride + size_t(x)] = index;
        ++x;
    };
    while (y >= 0 && pos + 1 < size) {
        const uint8_t count = d[pos], value = d[pos + 1];
        pos += 2;
        if (count > 0) {
            for (int k = 0; k < count && x < w; ++k)
                put(nibbles ? (k & 1 ? value & 0x0F : value >> 4) : value);
            continue;
        }
        if (value == 0) {  // end of row
            --y;
            x = 0;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta
            if (pos + 2 > size)
                break;
            x += d[pos];
            y -= d[pos + 1];
            pos += 2;
        } else {  // `value` literal pixels, padded to an even byte count
            const size_t bytes = nibbles ? (value + 1u) / 2 : value;
            for (int k = 0; k < value && x < w; ++k) {
                const size_t at = pos + (nibbles ? size_t(k) / 2 : size_t(k));
                if (at >= size)
                    break;
                put(nibbles ? (k & 1 ? d[at] & 0x0F : d[at] >> 4) : d[at]);
            }
            pos += bytes + (bytes & 1);
        }
    }
}

}  // namespace

ImageCodec& bmp_loader()
{
    static BMPCodec prototype;
    return prototype;
}

int BMPCodec::readImage(std::istream* stream, Image& image, const std::string& decompress)
{
    uint8_t raw[kFileHeaderSize];
    if (!readExact(*stream, raw, 2) || raw[0] != 'B' || raw[1] != 'M') {
        stream->clear();
        stream->seekg(0);
        return 0;
    }
    if (!readExact(*stream, raw + 2, kFileHeaderSize - 2)) {
        std::cerr << "BMPCodec: truncated file header\n";
        return 0;
    }
    BMPFileHeader header;
    header.type = loadLE16(raw);
    header.reserved1 = loadLE16(raw + 6);
    header.reserved2 = loadLE16(raw + 8);
    header.offset = loadLE32(raw + 10);
    // The stream's length, whatever the header's size field says.
    stream->seekg(0);
    const int64_t length = bytesLeft(*stream);
    header.size = length < 0 ? 0 : uint32_t(std::min<int64_t>(length, kMaxFileSize));
    return readImageWithoutFileHeader(stream, image, decompress, &header);
}

int BMPCodec::readImageWithoutFileHeader(std::istream* stream, Image& image, const std::string&,
                                         BMPFileHeader* fileHeader)
{
    InfoHeader h;
    if (!readInfoHeader(*stream, h))
        return 0;
    const uint64_t fileSize = fileHeader->size;
    const uint64_t dataOffset = fileHeader->offset;

    if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN) {
        CodecImplausible() << "BMPCodec: bad image dimensions " << h.width << " x " << h.height;
        return 0;
    }
    const int width = int(h.width);
    const int height = int(h.height < 0 ? -h.height : h.height);
    if (const std::string limit = pixelLimitMessage(uint64_t(width), uint64_t(height)); !limit.empty()) {
        CodecImplausible() << "BMPCodec: " << limit;
        return 0;
    }

    int spp = 3, bps = 8;
    bool palette = false;
    uint32_t compression = h.compression;
    uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
    switch (h.bitCount) {
    case 1:
    case 2:
    case 4:
    case 8:
        spp = 1, bps = int(h.bitCount), palette = true;
        break;
    case 48:
        bps = 16;
        break;
    case 16:
    case 24:
    case 32:
        if (compression == AlphaBitFields || (compression == BitFields && h.size >= 52 && masks[3]) ||
            (compression == Rgb && h.bitCount == 32))
            spp = 4;
        if (compression == Rgb && h.bitCount == 16) {
            compression = BitFields;  // 5-5-5
            masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F, masks[3] = 0;
        }
        break;
    default:
        std::cerr << "BMPCodec:: Cannot read " << h.bitCount << " bit files.\n";
        return 0;
    }
    if (compression != Rgb && compression != Rle8 && compression != Rle4 && compression != BitFields &&
        compression != AlphaBitFields) {
        std::cerr << "BMPCodec: unsupported compression: " << compression << "\n";
        return 0;
    }
    // Each coding fits one pixel size; any other pairing would write past
    // the image's rows.
    const bool bitFields = compression == BitFields || compression == AlphaBitFields;
    if ((compression == Rle8 && h.bitCount != 8) || (compression == Rle4 && h.bitCount != 4) ||
        (bitFields && h.bitCount != 16 && h.bitCount != 32)) {
        std::cerr << "BMPCodec: compression " << compression << " does not fit " << h.bitCount
                  << " bit pixels\n";
        return 0;
    }

    std::vector<uint16_t> red, green, blue;
    if (palette) {
        uint64_t entries = uint64_t(1) << h.bitCount;
        if (h.coloursUsed && h.coloursUsed < entries)
            entries = h.coloursUsed;
        const uint64_t entryBytes = h.size == kCoreHeaderSize ? 3 : 4;
        const uint64_t start = kFileHeaderSize + h.size;
        // The palette ends where the pixels begin (or, with a bogus offset, at
        // the end of the file).
        const uint64_t end = dataOffset > start && dataOffset < fileSize ? dataOffset : fileSize;
        const uint64_t stored = end > start ? (end - start) / entryBytes : 0;
        entries = std::min(entries, stored);  // indexes beyond the stored entries read black
        if (entries == 0) {
            std::cerr << "BMPCodec: the palette is missing\n";
            return 0;
        }
        std::vector<uint8_t> raw(entries * entryBytes);
        stream->clear();
        stream->seekg(std::streamoff(start));
        if (!readExact(*stream, raw.data(), raw.size())) {
            std::cerr << "BMPCodec:: Can't allocate space for color table\n";
            return 0;
        }
        red.resize(entries), green.resize(entries), blue.resize(entries);
        for (size_t i = 0; i < entries; ++i) {
            blue[i] = uint16_t(raw[i * entryBytes] * 257);
            green[i] = uint16_t(raw[i * entryBytes + 1] * 257);
            red[i] = uint16_t(raw[i * entryBytes + 2] * 257);
        }
    }

    image.setResolution(dpiFromPerMetre(h.xPerMetre), dpiFromPerMetre(h.yPerMetre));
    image.spp = uint8_t(spp);
    image.bps = uint8_t(bps);

    if (compression == Rle8 || compression == Rle4) {
        const uint64_t codedBytes = dataOffset < fileSize ? fileSize - dataOffset : 0;
        if (uint64_t(width) * uint64_t(height) > codedBytes * kMaxRunLengthPixelsPerByte) {
            CodecImplausible() << "BMPCodec: " << codedBytes << " bytes of run-length data cannot code " << width
                               << " x " << height << " pixels";
            return 0;
        }
        std::string coded;
        stream->clear();
        stream->seekg(std::streamoff(dataOffset));
        readAppend(*stream, size_t(codedBytes), coded);
        image.bps = 8;  // one palette index per byte
        image.resize(width, height);
        std::memset(image.getRawData(), 0, size_t(width) * size_t(height));
        decodeRunLength(reinterpret_cast<const uint8_t*>(coded.data()), coded.size(), compression == Rle4, image);
    } else {
        const uint64_t packedRow = (uint64_t(h.bitCount) * uint64_t(width) + 7) / 8;
        const uint64_t fileRow = (packedRow + 3) & ~uint64_t(3);
        // The last row may lack its padding.
        const uint64_t needed = dataOffset + fileRow * uint64_t(height - 1) + packedRow;
        if (needed > fileSize) {
            CodecImplausible() << "BMPCodec: truncated pixel data: " << fileSize << " bytes for " << needed;
            return 0;
        }
        const uint64_t imageRow = (uint64_t(width) * unsigned(spp * bps) + 7) / 8;
        const uint64_t stride = std::max(imageRow, fileRow);
        if (stride > UINT32_MAX) {
            CodecImplausible() << "BMPCodec: rows of " << stride << " bytes are too long";
            return 0;
        }
        image.resize(width, height, unsigned(stride));
        const BitFieldExpander expand(masks, spp, h.bitCount);
        uint8_t* pixels = image.getRawData();
        stream->clear();
        for (int r = 0; r < height; ++r) {
            const uint64_t target = dataOffset + uint64_t(r) * fileRow;
            stream->seekg(std::streamoff(target));
            uint8_t* row = pixels + size_t(h.height > 0 ? height - 1 - r : r) * size_t(stride);
            if (!readExact(*stream, row, size_t(packedRow))) {
                std::cerr << "bmp read error: scanline " << r << "\n";
                return 0;
            }
            if (bitFields)
                expand(row, size_t(width));
            else
                rearrangePixels(row, unsigned(width), h.bitCount);
        }
    }
    image.setRawData();

    if (palette)
        colorspace_de_palette(image, int(red.size()), red.data(), green.data(), blue.data());
    else if (spp == 4 && compression == Rgb && h.size < 52)
        colorspace_rgba8_to_rgb8(image);  // the fourth byte of a plain 32-bit row is padding
    return 1;
}

bool BMPCodec::writeImage(std::ostream* stream, Image& image, int, const std::string&)
{
    const bool gray = image.spp == 1 && (image.bps == 1 || image.bps == 2 || image.bps == 4 || image.bps == 8 ||
                                         image.bps == 16);
    const bool colour = (image.spp == 3 && (image.bps == 8 || image.bps == 16)) || (image.spp == 4 && image.bps == 8);
    if (!gray && !colour) {
        std::cerr << "BMPCodec: " << int(image.bps) << " bits and " << int(image.spp) << " samples not supported.\n";
        return false;
    }
    const uint8_t* pixels = image.getRawData();
    if (!pixels || image.w <= 0 || image.h <= 0) {
        std::cerr << "BMPCodec: no pixels to write\n";
        return false;
    }

    // Depths other readers do not take are widened or narrowed: 16-bit gray
    // becomes an 8-bit palette image and 16-bit RGB 24-bit RGB, both from the
    // samples' high bytes; 2-bit gray becomes a 4-bit image with four palette
    // entries.
    const unsigned fileBps = image.bps == 16 ? 8 : image.bps == 2 ? 4 : image.bps;
    const unsigned bitCount = image.spp * fileBps;
    const uint64_t packedRow = (uint64_t(bitCount) * uint64_t(image.w) + 7) / 8;
    const uint64_t fileRow = (packedRow + 3) & ~uint64_t(3);
    const uint32_t infoSize = image.spp == 4 ? kV3HeaderSize : kInfoHeaderSize;
    const uint32_t entries = image.spp == 1 ? 1u << std::min<unsigned>(image.bps, 8) : 0;
    const uint64_t dataOffset = kFileHeaderSize + infoSize + 4 * uint64_t(entries);
    const uint64_t fileSize = dataOffset + fileRow * uint64_t(image.h);
    if (fileSize > kMaxFileSize) {
        std::cerr << "BMPCodec: " << fileSize << " bytes exceed the format's size limit\n";
        return false;
    }

    std::vector<uint8_t> head(dataOffset, 0);
    uint8_t* p = head.data();
    p[0] = 'B', p[1] = 'M';
    storeLE32(p + 2, uint32_t(fileSize));
    storeLE32(p + 10, uint32_t(dataOffset));
    p += kFileHeaderSize;
    storeLE32(p, infoSize);
    storeLE32(p + 4, uint32_t(image.w));
    storeLE32(p + 8, uint32_t(image.h));  // positive: rows stored bottom to top
    storeLE16(p + 12, 1);
    storeLE16(p + 14, uint16_t(bitCount));
    // RGBA goes out as bit fields with an alpha mask, which readers honour;
    // a plain 32-bit row's fourth byte counts as padding.
    storeLE32(p + 16, image.spp == 4 ? BitFields : Rgb);
    storeLE32(p + 20, uint32_t(fileRow * uint64_t(image.h)));
    storeLE32(p + 24, uint32_t(perMetreFromDpi(image.xres)));
    storeLE32(p + 28, uint32_t(perMetreFromDpi(image.yres)));
    storeLE32(p + 32, entries);
    if (image.spp == 4) {
        storeLE32(p + 40, 0x00FF0000);
        storeLE32(p + 44, 0x0000FF00);
        storeLE32(p + 48, 0x000000FF);
        storeLE32(p + 52, 0xFF000000);
    }
    p += infoSize;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t v = uint8_t(255 * i / (entries - 1));
        p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = v;
    }
    stream->write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));

    std::vector<uint8_t> row(fileRow, 0);
    const size_t stride = image.stride();
    for (int y = image.h - 1; y >= 0; --y) {
        const uint8_t* src = pixels + size_t(y) * stride;
        const size_t samples = size_t(image.w) * image.spp;
        if (image.bps == 16) {
            for (size_t i = 0; i < samples; ++i) {
                uint16_t v;
                std::memcpy(&v, src + 2 * i, 2);
                row[i] = uint8_t(v >> 8);
            }
        } else if (image.bps == 2) {
            for (size_t i = 0; i < samples; ++i) {
                const unsigned v = (src[i / 4] >> (6 - 2 * (i % 4))) & 3;
                row[i / 2] = uint8_t(i % 2 ? (row[i / 2] & 0xF0) | v : v << 4);
            }
        } else {
            std::memcpy(row.data(), src, size_t(packedRow));
        }
        rearrangePixels(row.data(), unsigned(image.w), bitCount);
        if (!stream->write(reinterpret_cast<const char*>(row.data()), std::streamsize(fileRow))) {
            std::cerr << "scanline " << y << " write error\n";
            return false;
        }
    }
    stream->flush();
    return bool(*stream);
}
