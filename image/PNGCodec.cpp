// PNG reading and writing with our own chunk layer over zlib.
//
// The reader gathers the chunks first and allocates pixels only once the
// compressed data has inflated to the size the header promises: inflation
// runs into a sink that refuses anything beyond that size, so neither a
// hostile IHDR nor a deflate bomb makes it reserve memory the file cannot
// fill, and a page beyond the readers' pixel limit is refused at its header.
// Every pass of an interlaced image is sized from the header and
// checked against the inflated data before its rows are placed.

#include "image/PNGCodec.hpp"

#include "image/CodecIO.hpp"
#include "image/CodecNotes.hpp"
#include "image/Colorspace.hpp"
#include "image/Image.hpp"
#include "image/PNGPredictor.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

namespace {

constexpr uint8_t magic[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The PNG standard limits a chunk's length to 2^31 - 1 bytes.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
// zlib's output step when deflating.
constexpr size_t kDeflateStep = 16384;
// pHYs unit 1 is the metre; 254 / 10000 metres make an inch (times 100).
constexpr uint8_t kUnitMetre = 1;

constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> crc32tab = makeCrcTable();

// Continues a CRC-32 over the bytes; start with 0.
unsigned calc_crc32(const uint8_t* data, unsigned length, unsigned crc)
{
    uint32_t c = ~uint32_t(crc);
    for (unsigned i = 0; i < length; ++i)
        c = crc32tab[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

enum ColourType : uint8_t { Gray = 0, Truecolour = 2, Indexed = 3, GrayAlpha = 4, TruecolourAlpha = 6 };

struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t depth = 0;
    uint8_t colourType = 0;
    uint8_t interlace = 0;
};

}  // namespace

// What the chunk loop gathers for decoding.
struct PNG2Codec::Chunks {
    bool haveHeader = false;
    Header header;
    std::string palette;
    std::string compressed;
    bool physSeen = false;
    int xres = 0;
    int yres = 0;
    bool cgbi = false;
};

namespace {

using Chunks = PNG2Codec::Chunks;

// A pass of the Adam7 scheme, or the whole image as one pass.
struct Pass {
    uint32_t row, column, rowStep, columnStep;
};

constexpr Pass kWholeImage = {0, 0, 1, 1};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                            {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};

uint32_t passExtent(uint32_t size, uint32_t start, uint32_t step)
{
    return size > start ? (size - start + step - 1) / step : 0;
}

bool validDepth(uint8_t colourType, uint8_t depth)
{
    switch (colourType) {
    case Gray: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case Indexed: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case Truecolour:
    case GrayAlpha:
    case TruecolourAlpha: return depth == 8 || depth == 16;
    }
    return false;
}

int samplesOf(uint8_t colourType)
{
    return (colourType & 2 ? 3 : 1) + (colourType & 4 ? 1 : 0);
}

bool parseHeader(const std::string& data, Header& h)
{
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    h.width = loadBE32(p);
    h.height = loadBE32(p + 4);
    h.depth = p[8];
    h.colourType = p[9];
    h.interlace = p[12];
    if (h.width == 0 || h.height == 0 || h.width > INT32_MAX || h.height > INT32_MAX) {
        std::cerr << "PNG: bad image dimensions " << h.width << " x " << h.height << "\n";
        return false;
    }
    // Refused here, before any inflation: the data of a page beyond the
    // limit would be held in memory whole, and a few megabytes of deflate
    // data inflate to gigabytes.
    if (const std::string limit = pixelLimitMessage(h.width, h.height); !limit.empty()) {
        CodecImplausible() << "PNG: " << limit;
        return false;
    }
    if (!validDepth(h.colourType, h.depth)) {
        std::cerr << "PNG: bad bit depth " << int(h.depth) << " for colour type " << int(h.colourType) << "\n";
        return false;
    }
    if (h.interlace > 1) {
        std::cerr << "PNG: unknown interlace method " << int(h.interlace) << "\n";
        return false;
    }
    return true;
}

void readSignificantBits(const std::string& data, const Chunks& c)
{
    const int spp = c.haveHeader ? samplesOf(c.header.colourType) : 0;
    if (int(data.size()) != spp)
        CodecNote() << "PNG: sBIT length != spp";
    for (size_t i = 0; i < data.size(); ++i)
        if (uint8_t(data[i]) != c.header.depth)
            CodecNote() << "PNG: NYI: sBIT ch: " << i << " " << int(uint8_t(data[i]));
}

// The chunk loop. False for a file that must be refused; a stream that ends
// early ends the loop, and decoding then finds the data short.
bool collectChunks(std::istream& in, Chunks& c)
{
    static const char* const kIgnored[] = {"iCCP", "cHRM", "gAMA", "sRGB", "bKGD", "hIST",
                                           "sPLT", "tIME", "tEXt", "zTXt", "iTXt"};
    for (;;) {
        uint8_t head[8];
        if (!readExact(in, head, sizeof head))
            return true;
        const uint32_t length = loadBE32(head);
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        if (length > kMaxChunkLength) {
            std::cerr << "PNG: chunk " << type << " of length " << length << " exceeds the format's limit\n";
            return true;
        }
        const bool fixed = type == "IHDR" || type == "pHYs" || type == "IEND";
        const uint32_t fixedLength = type == "IHDR" ? 13 : type == "pHYs" ? 9 : 0;
        if (fixed && length != fixedLength) {
            std::cerr << "length mismatch\n";
            return false;
        }

        if (type == "IDAT" || type == "IHDR" || type == "PLTE" || type == "pHYs" || type == "sBIT") {
            std::string data;
            std::string& target = type == "IDAT" ? c.compressed : data;
            if (!readAppend(in, length, target))
                return true;  // truncated: what arrived of IDAT stays collected
            in.ignore(4);     // CRC
            if (type == "IHDR") {
                if (!parseHeader(data, c.header))
                    return false;
                c.haveHeader = true;
            } else if (type == "PLTE") {
                c.palette = std::move(data);
            } else if (type == "pHYs") {
                const auto* p = reinterpret_cast<const uint8_t*>(data.data());
                // Only metres convert to inches; other units leave no resolution.
                if (p[8] == kUnitMetre) {
                    const auto dpi = [](uint32_t perMetre) {
                        return int(std::min<uint64_t>((uint64_t(perMetre) * 254 + 5000) / 10000, INT32_MAX));
                    };
                    c.xres = dpi(loadBE32(p));
                    c.yres = dpi(loadBE32(p + 4));
                    c.physSeen = true;
                }
            } else if (type == "sBIT") {
                readSignificantBits(data, c);
            }
            continue;
        }

        if (type == "CgBI")
            c.cgbi = true;
        else if (type == "tRNS")
            CodecNote() << "PNG: tRNS chunk ignored";
        else if (type != "IEND" && std::find(std::begin(kIgnored), std::end(kIgnored), type) == std::end(kIgnored))
            CodecNote() << "PNG: unknown / unimplemented chunk type: " << type << ", length: " << length;
        in.ignore(std::streamsize(length) + 4);
        // Whatever follows IEND is not part of the image.
        if (type == "IEND")
            return true;
    }
}

// Places the unfiltered rows of one pass (rows of `passRowBytes`) into the
// packed image rows.
void placePass(const uint8_t* rows, size_t passRowBytes, const Pass& pass, uint32_t passWidth, uint32_t passHeight,
               unsigned bitsPerPixel, Image& image)
{
    uint8_t* pixels = image.getRawData();
    const size_t stride = image.stride();
    const size_t pixelBytes = bitsPerPixel / 8;
    const unsigned mask = (1u << (bitsPerPixel & 7)) - 1;
    for (uint32_t j = 0; j < passHeight; ++j) {
        const uint8_t* src = rows + size_t(j) * passRowBytes;
        uint8_t* dst = pixels + (size_t(pass.row) + size_t(j) * pass.rowStep) * stride;
        for (uint32_t i = 0; i < passWidth; ++i) {
            const size_t x = pass.column + size_t(i) * pass.columnStep;
            if (bitsPerPixel >= 8) {
                std::memcpy(dst + x * pixelBytes, src + size_t(i) * pixelBytes, pixelBytes);
                continue;
            }
            const size_t from = size_t(i) * bitsPerPixel, to = x * bitsPerPixel;
            const unsigned value = (src[from / 8] >> (8 - bitsPerPixel - from % 8)) & mask;
            const unsigned shift = unsigned(8 - bitsPerPixel - to % 8);
            dst[to / 8] = uint8_t((dst[to / 8] & ~(mask << shift)) | value << shift);
        }
    }
}

// Gray with alpha and 16-bit RGBA have no pixel format of their own: opaque
// gray with alpha drops the alpha, anything else becomes 8-bit RGBA.
void reduceAlphaLayout(Image& image)
{
    uint8_t* p = image.getRawData();
    const size_t n = size_t(image.w) * size_t(image.h);
    if (image.spp == 4 && image.bps == 16) {
        for (size_t i = 0; i < 4 * n; ++i) {
            uint16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            p[i] = uint8_t(v >> 8);
        }
        image.bps = 8;
        image.resize(image.w, image.h);
        return;
    }
    if (image.spp != 2)
        return;

    if (image.bps == 8) {
        bool opaque = true;
        for (size_t i = 0; i < n && opaque; ++i)
            opaque = p[2 * i + 1] == 0xFF;
        if (opaque) {
            for (size_t i = 0; i < n; ++i)
                p[i] = p[2 * i];
            image.spp = 1;
            image.resize(image.w, image.h);
            return;
        }
        image.spp = 4;
        image.resize(image.w, image.h);
        p = image.getRawData();
        for (size_t i = n; i-- > 0;) {  // backwards: every pixel doubles in size
            const uint8_t g = p[2 * i], a = p[2 * i + 1];
            p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = g;
            p[4 * i + 3] = a;
        }
        return;
    }

    bool opaque = true;
    for (size_t i = 0; i < n && opaque; ++i) {
        uint16_t a;
        std::memcpy(&a, p + 4 * i + 2, 2);
        opaque = a == 0xFFFF;
    }
    if (opaque) {
        for (size_t i = 0; i < n; ++i)
            std::memmove(p + 2 * i, p + 4 * i, 2);
        image.spp = 1;
        image.resize(image.w, image.h);
        return;
    }
    for (size_t i = 0; i < n; ++i) {  // four bytes in, four bytes out
        uint16_t g, a;
        std::memcpy(&g, p + 4 * i, 2);
        std::memcpy(&a, p + 4 * i + 2, 2);
        p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = uint8_t(g >> 8);
        p[4 * i + 3] = uint8_t(a >> 8);
    }
    image.spp = 4;
    image.bps = 8;
    image.setRawData();
}

// What an inflation that ended before the image was complete says.
void reportShort(bool zlibFailed, uint64_t inflated, uint64_t expected)
{
    if (zlibFailed)
        std::cerr << "error in defalte stream\n";
    else
        std::cerr << "uncompressed deflate stream too short? " << inflated << " " << expected << "\n";
}

// A plain image inflated at once into its own pixel buffer, made a byte a
// row larger for the filter bytes, and unfiltered there in place: no copy of
// the inflated data is held beside the page. False (reported) for damaged or
// short data.
bool decodeInPlace(const Chunks& c, uint64_t expected, uint64_t rowBytes, size_t pixelBytes, Image& image)
{
    const Header& h = c.header;
    image.resize(int(h.width), int(h.height), unsigned(rowBytes + 1));
    uint8_t* pixels = image.getRawData();
    size_t inflated = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(c.compressed.data());
    if (!DecodeZlib(data, c.compressed.size(), pixels, size_t(expected), inflated)) {
        reportShort(true, inflated, expected);
        return false;
    }
    if (inflated < expected) {
        reportShort(false, inflated, expected);
        return false;
    }
    unfilterPNG(pixels, nullptr, h.height, size_t(rowBytes), pixelBytes);
    image.resize(int(h.width), int(h.height));  // packed rows: the filter bytes' room goes
    image.setRawData();
    return true;
}

// Any other image (interlaced, raw deflate data, or less compressed data than
// could fill the page): inflated into a buffer that grows only as the data
// arrives, then unfiltered pass by pass into the page.
bool decodeGrowing(const Chunks& c, const std::vector<Pass>& passes, uint64_t expected, unsigned bitsPerPixel,
                  size_t pixelBytes, Image& image)
{
    const Header& h = c.header;
    BoundedSink sink(expected, std::min<uint64_t>(expected, c.compressed.size() * kMaxDeflateRatio));
    {
        std::ostream out(&sink);
        const int windowBits = c.cgbi ? -15 : 15;  // CgBI files hold raw deflate data
        const auto* data = reinterpret_cast<const uint8_t*>(c.compressed.data());
        if (!DecodeZlib(out, data, c.compressed.size(), windowBits) && !sink.full()) {
            reportShort(true, 0, expected);
            return false;
        }
    }
    std::string& inflated = sink.bytes();
    if (inflated.size() < expected) {
        reportShort(false, inflated.size(), expected);
        return false;
    }
    image.resize(int(h.width), int(h.height));
    uint8_t* in = reinterpret_cast<uint8_t*>(inflated.data());
    if (!h.interlace) {
        unfilterPNG(in, image.getRawData(), h.height, image.stridefill(), pixelBytes);
        image.setRawData();
        return true;
    }
    std::vector<uint8_t> rows;
    for (const Pass& p : passes) {
        const uint32_t pw = passExtent(h.width, p.column, p.columnStep);
        const uint32_t ph = passExtent(h.height, p.row, p.rowStep);
        if (!pw || !ph)
            continue;  // a pass without pixels has no bytes, not even filter bytes
        const size_t passRowBytes = (size_t(pw) * bitsPerPixel + 7) / 8;
        rows.resize(passRowBytes * ph);
        unfilterPNG(in, rows.data(), ph, passRowBytes, pixelBytes);
        placePass(rows.data(), passRowBytes, p, pw, ph, bitsPerPixel, image);
        in += (passRowBytes + 1) * ph;
    }
    image.setRawData();
    return true;
}

// The sizes the header gives the image's data.
struct Layout {
    int fileSamples;
    unsigned bitsPerPixel;
    size_t pixelBytes;
    uint64_t rowBytes;
    std::vector<Pass> passes;
    // The inflated size of every pass's rows with their filter bytes.
    uint64_t expected = 0;
};

Layout layoutOf(const Header& h)
{
    Layout l;
    l.fileSamples = h.colourType == Indexed ? 1 : samplesOf(h.colourType);
    l.bitsPerPixel = unsigned(l.fileSamples) * h.depth;
    l.pixelBytes = std::max(1u, l.bitsPerPixel / 8);
    l.rowBytes = (uint64_t(h.width) * l.bitsPerPixel + 7) / 8;
    if (h.interlace)
        l.passes.assign(std::begin(kAdam7), std::end(kAdam7));
    else
        l.passes.push_back(kWholeImage);
    for (const Pass& p : l.passes) {
        const uint64_t pw = passExtent(h.width, p.column, p.columnStep);
        const uint64_t ph = passExtent(h.height, p.row, p.rowStep);
        if (pw && ph)
            l.expected += ph * ((pw * l.bitsPerPixel + 7) / 8 + 1);
    }
    return l;
}

// Whether the data inflates straight into the page's own buffer: a plain
// image whose data could fill it (deflate cannot expand beyond
// kMaxDeflateRatio), so the page is not allocated whole before the data
// shows it.
bool inflatesInPlace(const Chunks& c, const Layout& l)
{
    return !c.header.interlace && !c.cgbi && l.rowBytes < UINT32_MAX &&
           l.expected <= c.compressed.size() * kMaxDeflateRatio;
}

// Whether the image may wait for its first getRawData() to be decoded: one
// whose pixel format the header settles (grey or RGB: palettes and alpha are
// reduced by what the pixels hold) and whose data inflates in place.
bool decodesLater(const Chunks& c)
{
    if (!c.haveHeader || (c.header.colourType != Gray && c.header.colourType != Truecolour))
        return false;
    return inflatesInPlace(c, layoutOf(c.header));
}

// Whether the rows' zlib stream inflates, whole and checksummed, to exactly
// the rows the header gives, each behind a filter type PNG defines. The rows
// are inflated a slice at a time and dropped.
bool rowsInflateCleanly(const Chunks& c)
{
    const Layout l = layoutOf(c.header);
    if (c.header.interlace || c.cgbi)
        return false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(c.compressed.data()));
    z.avail_in = uInt(std::min<size_t>(c.compressed.size(), UINT_MAX));
    const uint64_t rowLength = l.rowBytes + 1;
    uint64_t inflated = 0;
    std::vector<uint8_t> slice(size_t(1) << 16);
    int status = Z_OK;
    bool clean = c.compressed.size() <= UINT_MAX;
    while (clean && status == Z_OK) {
        z.next_out = slice.data();
        z.avail_out = uInt(slice.size());
        status = inflate(&z, Z_NO_FLUSH);
        const uint64_t produced = slice.size() - z.avail_out;
        if (inflated + produced > l.expected) {
            clean = false;
            break;
        }
        // The filter bytes that fall into this slice.
        for (uint64_t next = (inflated + rowLength - 1) / rowLength * rowLength; next < inflated + produced;
             next += rowLength)
            clean = clean && slice[size_t(next - inflated)] <= 4;
        inflated += produced;
    }
    inflateEnd(&z);
    return clean && status == Z_STREAM_END && inflated == l.expected;
}

int decode(const Chunks& c, Image& image)
{
    if (!c.haveHeader) {
        std::cerr << "PNG: no IHDR chunk\n";
        return 0;
    }
    const Header& h = c.header;
    const bool indexed = h.colourType == Indexed;
    const Layout l = layoutOf(h);
    const int fileSamples = l.fileSamples;
    const unsigned bitsPerPixel = l.bitsPerPixel;
    const size_t pixelBytes = l.pixelBytes;
    const uint64_t rowBytes = l.rowBytes;
    if (rowBytes > UINT32_MAX) {
        CodecImplausible() << "PNG: rows of " << rowBytes << " bytes are too long";
        return 0;
    }
    if (indexed) {
        if (c.palette.empty()) {
            std::cerr << "indexed PNG but no palette\n";
            return 0;
        }
        if (c.palette.size() % 3 || c.palette.size() > 3 * 256) {
            std::cerr << "PNG: bad palette length " << c.palette.size() << "\n";
            return 0;
        }
    }

    image.spp = uint8_t(fileSamples);
    image.bps = h.depth;
    const bool decoded = inflatesInPlace(c, l) ? decodeInPlace(c, l.expected, rowBytes, pixelBytes, image)
                                               : decodeGrowing(c, l.passes, l.expected, bitsPerPixel, pixelBytes, image);
    if (!decoded) {
        Image nothing;  // no half-read image is left behind
        image.copyTransferOwnership(nothing);
        return 0;
    }

    uint8_t* pixels = image.getRawData();
    if (c.cgbi && fileSamples == 4 && h.depth == 8)
        for (size_t i = 0; i < size_t(h.width) * h.height; ++i)
            std::swap(pixels[4 * i], pixels[4 * i + 2]);  // BGRA to RGBA
    if (h.depth == 16)
        swapSamples16(pixels, rowBytes * h.height / 2);
    image.setRawData();

    if (indexed) {
        const int entries = int(c.palette.size() / 3);
        std::vector<uint16_t> red(entries), green(entries), blue(entries);
        for (int i = 0; i < entries; ++i) {
            red[i] = uint16_t(uint8_t(c.palette[3 * i]) * 257);
            green[i] = uint16_t(uint8_t(c.palette[3 * i + 1]) * 257);
            blue[i] = uint16_t(uint8_t(c.palette[3 * i + 2]) * 257);
        }
        colorspace_de_palette(image, entries, red.data(), green.data(), blue.data());
    }
    reduceAlphaLayout(image);
    image.setResolution(c.physSeen ? c.xres : 0, c.physSeen ? c.yres : 0);
    return 1;
}

void putChunk(std::ostream& out, const char* type, const uint8_t* data, size_t length)
{
    uint8_t head[8];
    storeBE32(head, uint32_t(length));
    std::memcpy(head + 4, type, 4);
    unsigned crc = calc_crc32(head + 4, 4, 0);
    // calc_crc32 takes 32-bit lengths; chunks stay below 2^31 bytes.
    crc = calc_crc32(data, unsigned(length), crc);
    uint8_t tail[4];
    storeBE32(tail, crc);
    out.write(reinterpret_cast<const char*>(head), 8);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(length));
    out.write(reinterpret_cast<const char*>(tail), 4);
}

bool deflateAll(const std::string& in, int level, std::string& out)
{
    z_stream z{};
    if (deflateInit(&z, level) != Z_OK)
        return false;
    const auto* next = reinterpret_cast<const Bytef*>(in.data());
    size_t remaining = in.size();
    unsigned char buffer[kDeflateStep];
    int ret = Z_OK;
    while (ret != Z_STREAM_END) {
        if (z.avail_in == 0 && remaining > 0) {
            const uInt slice = uInt(std::min<size_t>(remaining, UINT_MAX));
            z.next_in = const_cast<Bytef*>(next);
            z.avail_in = slice;
            next += slice;
            remaining -= slice;
        }
        z.next_out = buffer;
        z.avail_out = kDeflateStep;
        ret = deflate(&z, remaining == 0 && z.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (ret == Z_STREAM_ERROR)
            break;
        out.append(reinterpret_cast<const char*>(buffer), kDeflateStep - z.avail_out);
    }
    deflateEnd(&z);
    return ret == Z_STREAM_END;
}

}  // namespace

ImageCodec& png2_loader()
{
    static PNG2Codec prototype;
    return prototype;
}

int PNG2Codec::readImage(std::istream* stream, Image& image, const std::string&)
{
    uint8_t signature[sizeof magic];
    if (!readExact(*stream, signature, sizeof signature) || std::memcmp(signature, magic, sizeof magic) != 0) {
        stream->clear();
        stream->seekg(0);
        return 0;
    }
    auto chunks = std::make_unique<Chunks>();
    if (!collectChunks(*stream, *chunks))
        return 0;
    if (!decodesLater(*chunks))
        return decode(*chunks, image);
    const Header& h = chunks->header;
    image.setRawData(nullptr);
    image.w = int(h.width);
    image.h = int(h.height);
    image.spp = uint8_t(samplesOf(h.colourType));
    image.bps = h.depth;
    image.rowstride = 0;
    image.setResolution(chunks->physSeen ? chunks->xres : 0, chunks->physSeen ? chunks->yres : 0);
    image.setCodec(new PNG2Codec(&image, std::move(chunks)));
    return 1;
}

PNG2Codec::PNG2Codec() = default;

PNG2Codec::PNG2Codec(Image* image, std::unique_ptr<Chunks> chunks) : ImageCodec(image), kept(std::move(chunks)) {}

PNG2Codec::~PNG2Codec() = default;

const std::string* PNG2Codec::keptFlate(const Image& image) const
{
    if (!kept || &image != _image || image.modified || image.w != int(kept->header.width) ||
        image.h != int(kept->header.height) || image.bps != kept->header.depth ||
        image.spp != samplesOf(kept->header.colourType))
        return nullptr;
    if (!keptFlateClean)
        keptFlateClean = rowsInflateCleanly(*kept);
    return *keptFlateClean ? &kept->compressed : nullptr;
}

void PNG2Codec::decodeNow(Image* image)
{
    if (!kept || image != _image)
        return;
    // The resolution is the image's since the read: one a caller gave a page
    // the file gave none (the import's 72 dpi) stays.
    const int xres = image->xres, yres = image->yres;
    const bool metaModified = image->meta_modified;
    // A failed decode (damaged data) is said once; the image stays without pixels.
    if (!decode(*kept, *image))
        kept.reset();
    image->xres = xres;
    image->yres = yres;
    image->meta_modified = metaModified;
}

bool PNG2Codec::writeImage(std::ostream* stream, Image& image, int quality, const std::string&)
{
    uint8_t colourType;
    switch (image.spp) {
    case 1: colourType = Gray; break;
    case 3: colourType = Truecolour; break;
    case 4: colourType = TruecolourAlpha; break;
    default: std::cerr << "unsupported PNG sample count\n"; return false;
    }
    if (!validDepth(colourType, image.bps)) {
        std::cerr << "PNG: " << int(image.bps) << " bits per sample cannot be written\n";
        return false;
    }
    if (image.w <= 0 || image.h <= 0 || !image.getRawData()) {
        std::cerr << "PNG: no pixels to write\n";
        return false;
    }

    std::string filtered;
    predictPNG(image, filtered, -1);
    if (image.bps == 16) {
        // The filters act on bytes at even distances, so filtering the
        // machine's words and then swapping gives the big-endian result.
        const size_t rowBytes = image.stridefill();
        for (size_t at = 0; at < filtered.size(); at += rowBytes + 1)
            swapSamples16(reinterpret_cast<uint8_t*>(filtered.data() + at + 1), rowBytes / 2);
    }
    const float q = float(std::clamp(quality, 0, 100));
    const int level = int(9 - q / 11.11111111111111);
    std::string compressed;
    if (!deflateAll(filtered, level, compressed)) {
        std::cerr << "PNG: deflate failed\n";
        return false;
    }
    std::string().swap(filtered);

    stream->write(reinterpret_cast<const char*>(magic), sizeof magic);
    uint8_t ihdr[13];
    storeBE32(ihdr, uint32_t(image.w));
    storeBE32(ihdr + 4, uint32_t(image.h));
    ihdr[8] = image.bps;
    ihdr[9] = colourType;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filters, no interlace
    putChunk(*stream, "IHDR", ihdr, sizeof ihdr);
    if (image.xres > 0 && image.yres > 0) {
        // Rounded to nearest so that the dots per inch read back unchanged.
        uint8_t phys[9];
        storeBE32(phys, uint32_t((uint64_t(image.xres) * 10000 + 127) / 254));
        storeBE32(phys + 4, uint32_t((uint64_t(image.yres) * 10000 + 127) / 254));
        phys[8] = kUnitMetre;
        putChunk(*stream, "pHYs", phys, sizeof phys);
    }
    const auto* data = reinterpret_cast<const uint8_t*>(compressed.data());
    for (size_t at = 0; at < compressed.size(); at += kMaxChunkLength)
        putChunk(*stream, "IDAT", data + at, std::min<size_t>(compressed.size() - at, kMaxChunkLength));
    putChunk(*stream, "IEND", nullptr, 0);
    stream->flush();
    return bool(*stream);
}
