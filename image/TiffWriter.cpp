// TIFF writer: field writers, the page writer and the multi-page writer.
//
// A page is laid out as strip data, out-of-line values, an alignment byte when
// needed, and the IFD. The 4 bytes just before the page are the next-IFD field
// that will point to it: the header's first-IFD field for a new file, the
// previous IFD's next-IFD field when this stream's previous page was written
// just before. When appending to a file written elsewhere, the chain is
// walked instead, the page goes to the end of the file, and the field
// patched is the one that really ends the chain.
//
// Nothing is written before every check that can refuse the page has passed,
// so a refused page leaves the stream as it was.

#include "image/TIFFCodec.hpp"

#include "image/CCITT.hpp"
#include "image/Image.hpp"
#include "image/ImageRows.hpp"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

// TIFF field types (TIFF 6.0 numbering) that the writer uses.
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;

constexpr uint16_t kCompressionNone = 1;
constexpr uint16_t kCompressionGroup4 = 4;
constexpr uint16_t kCompressionDeflate = 8;

constexpr uint16_t kWhiteIsZero = 0;
constexpr uint16_t kBlackIsZero = 1;
constexpr uint16_t kRGB = 2;

constexpr uint32_t kMultiPageSubfile = 2;   // NewSubfileType: a page of a multi-page document
constexpr uint16_t kUnassociatedAlpha = 2;  // ExtraSamples of RGBA pages

// Every offset in a classic TIFF file is 32 bits.
constexpr uint64_t kMaxFileSize = uint64_t(1) << 32;
constexpr size_t kDeflateChunk = 16384;  // compressed bytes written per compressor call
constexpr uint64_t kHeaderSize = 8;
constexpr uint64_t kEntrySize = 12;

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

// The option words, split at ',', ';' and '|' and lower-cased in the C locale.
std::set<std::string> optionWords(const std::string& options)
{
    std::set<std::string> words;
    std::string word;
    for (const char c : options + ",") {
        if (c == ',' || c == ';' || c == '|') {
            if (!word.empty())
                words.insert(word);
            word.clear();
        } else {
            word += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        }
    }
    return words;
}

bool refuse(const char* why)
{
    std::cerr << "tiff: " << why << std::endl;
    return false;
}

// Compression level from quality: 9 at quality 0 down to 0 from quality 89.
int deflateLevel(int quality)
{
    return int(9.0 + double(float(quality)) / -11.11111111111111);
}

// One row of samples in the page's byte order: 16-bit samples are swapped
// into `scratch` when that order is not the machine's.
const uint8_t* rowInFileOrder(const uint8_t* row, size_t bytes, bool swap, std::vector<uint8_t>& scratch)
{
    if (!swap)
        return row;
    scratch.resize(bytes);
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        scratch[i] = row[i + 1];
        scratch[i + 1] = row[i];
    }
    return scratch.data();
}

void writeBytes(std::ostream& out, const void* bytes, size_t size)
{
    out.write(static_cast<const char*>(bytes), std::streamsize(size));
}

// Deflates the rows as one zlib stream into the output, 16384 bytes a call.
void deflateRows(std::ostream& out, z_stream& z, const Image& image, ImageRows& rows, bool swap)
{
    const size_t fill = image.stridefill();
    std::vector<uint8_t> scratch;
    uint8_t chunk[kDeflateChunk];
    auto pump = [&](int flush) {
        int status;
        do {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            status = deflate(&z, flush);
            writeBytes(out, chunk, sizeof chunk - z.avail_out);
        } while (status == Z_OK && z.avail_out == 0);
    };
    for (ImageRows::Band band = rows.next(); band.count; band = rows.next())
        for (uint32_t r = 0; r < band.count; ++r) {
            const uint8_t* row = rowInFileOrder(band.first + size_t(r) * band.stride, fill, swap, scratch);
            z.next_in = const_cast<Bytef*>(row);
            z.avail_in = uInt(fill);
            pump(Z_NO_FLUSH);
        }
    z.next_in = nullptr;
    z.avail_in = 0;
    pump(Z_FINISH);
}

// Writes the rows uncompressed; rows that follow each other in memory as the
// file stores them go out in one write.
void writeRows(std::ostream& out, const Image& image, ImageRows& rows, bool swap)
{
    const size_t fill = image.stridefill();
    std::vector<uint8_t> scratch;
    for (ImageRows::Band band = rows.next(); band.count; band = rows.next()) {
        if (!swap && band.stride == fill) {
            writeBytes(out, band.first, fill * band.count);
            continue;
        }
        for (uint32_t r = 0; r < band.count; ++r)
            writeBytes(out, rowInFileOrder(band.first + size_t(r) * band.stride, fill, swap, scratch), fill);
    }
}

// Owns an initialised compressor until the page is done.
struct Deflater {
    z_stream z{};
    bool ready = false;
    ~Deflater()
    {
        if (ready)
            deflateEnd(&z);
    }
};

uint64_t streamSize(std::iostream& io)
{
    io.clear();
    const std::streampos here = io.tellg();
    io.seekg(0, std::ios::end);
    const std::streamoff size = io.tellg();
    io.seekg(here);
    return size < 0 ? 0 : uint64_t(size);
}

// The page writer. `fileBigEndian`, when given, is the byte order of the
// file the page joins; `bigEndian` returns the order the page was written in.
bool writePage(std::ostream* stream, const Image& image, int quality, const std::string& compress, int index,
               const bool* fileBigEndian, bool& bigEndian);

}  // namespace

template <typename T>
std::streampos tiffWrite(std::ostream* stream, bool bigEndian, const T& value, int width)
{
    if (width != 0 && width != int(sizeof(T)))
        std::cerr << "warning: unimplemented short write!" << std::endl;
    const std::streampos before = stream->tellp();
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (bigEndian != (std::endian::native == std::endian::big))
        std::reverse(bytes, bytes + sizeof(T));
    stream->write(reinterpret_cast<const char*>(bytes), sizeof(T));
    if (!*stream)
        throw std::runtime_error("write error");
    return before;
}

template std::streampos tiffWrite<short>(std::ostream*, bool, const short&, int);
template std::streampos tiffWrite<int>(std::ostream*, bool, const int&, int);
template std::streampos tiffWrite<double>(std::ostream*, bool, const double&, int);
template std::streampos tiffWrite<float>(std::ostream*, bool, const float&, int);
template std::streampos tiffWrite<signed char>(std::ostream*, bool, const signed char&, int);
template std::streampos tiffWrite<unsigned int>(std::ostream*, bool, const unsigned int&, int);
template std::streampos tiffWrite<unsigned short>(std::ostream*, bool, const unsigned short&, int);
template std::streampos tiffWrite<unsigned char>(std::ostream*, bool, const unsigned char&, int);

std::streampos tiffWriteArray(std::ostream* stream, bool bigEndian, int type, const std::vector<double>& values)
{
    const std::streampos first = stream->tellp();
    for (const double v : values) {
        switch (type) {
        case 1: tiffWrite(stream, bigEndian, (unsigned char)(v)); break;
        case 3: tiffWrite(stream, bigEndian, (unsigned short)(v)); break;
        case 4: tiffWrite(stream, bigEndian, (unsigned int)(v)); break;
        case 5:
            tiffWrite(stream, bigEndian, (unsigned int)(v));
            tiffWrite(stream, bigEndian, 1u);
            break;
        case 6: tiffWrite(stream, bigEndian, (signed char)(v)); break;
        case 8: tiffWrite(stream, bigEndian, (short)(v)); break;
        case 9: tiffWrite(stream, bigEndian, int(v)); break;
        case 10:
            tiffWrite(stream, bigEndian, int(v));
            tiffWrite(stream, bigEndian, 1);
            break;
        case 11: tiffWrite(stream, bigEndian, float(v)); break;
        case 12: tiffWrite(stream, bigEndian, v); break;
        default: std::cerr << "unsupported vector type " << type << std::endl; break;
        }
    }
    return first;
}

TIFF2Codec::TIFF2Codec()
    : _stream(nullptr), _append(false), _started(false), _bigEndian(false), _columns(0), _rows(0), _blackIs1(false)
{
}

TIFF2Codec::TIFF2Codec(std::ostream* stream, bool append)
    : _stream(stream), _append(append), _started(false), _bigEndian(false), _columns(0), _rows(0), _blackIs1(false)
{
}

std::string TIFF2Codec::getID()
{
    return "TIF";
}

bool TIFF2Codec::writeImage(std::ostream* stream, Image& image, int quality, const std::string& compress)
{
    return writeImageImpl(stream, image, quality, compress, 0);
}

ImageCodec* TIFF2Codec::instanciateForWrite(std::ostream* stream, const std::string& compress)
{
    if (!optionWords(compress).count("append"))
        return new TIFF2Codec(stream, false);
    auto* io = dynamic_cast<std::iostream*>(stream);
    if (!io) {
        refuse("appending needs a stream open for reading too");
        return nullptr;
    }
    if (streamSize(*io) == 0)
        return new TIFF2Codec(stream, true);  // nothing to append to: a new file
    TiffChain chain;
    if (!walkTiffChain(*io, chain))
        return nullptr;
    return new TIFF2Codec(stream, true);
}

bool TIFF2Codec::Write(Image& image, int quality, const std::string& compress, int index)
{
    if (!_stream)
        return false;
    bool bigEndian = false;
    const bool written = writePage(_stream, image, quality, _append ? compress + ",append" : compress, index,
                                   _started ? &_bigEndian : nullptr, bigEndian);
    if (written) {
        _started = true;
        _bigEndian = bigEndian;
    }
    return written;
}

bool TIFF2Codec::writeImageImpl(std::ostream* stream, const Image& image, int quality, const std::string& compress,
                                int index)
{
    bool bigEndian = false;
    return writePage(stream, image, quality, compress, index, nullptr, bigEndian);
}

namespace {

bool writePage(std::ostream* stream, const Image& image, int quality, const std::string& compress, int index,
               const bool* fileBigEndian, bool& bigEndian)
{
    const std::set<std::string> words = optionWords(compress);
    const auto has = [&words](const char* w) { return words.count(w) != 0; };
    bigEndian = fileBigEndian ? *fileBigEndian : !has("littleendian") && has("bigendian");
    const bool append = has("append");

    // The image: one of the eight pixel formats, with pixels.
    if (image.w <= 0 || image.h <= 0 || image.Type() == 0)
        return refuse("cannot write an image without a known pixel format and size");

    uint16_t compression = image.bps == 1 ? kCompressionGroup4 : kCompressionDeflate;
    uint16_t photometric = image.spp == 1 ? kBlackIsZero : kRGB;
    if (has("g4") || has("group4")) {
        compression = kCompressionGroup4;
        photometric = kWhiteIsZero;
    } else if (has("deflate") || has("zip")) {
        compression = kCompressionDeflate;
    } else if (has("none")) {
        compression = kCompressionNone;
    } else if (compression == kCompressionGroup4) {
        photometric = kWhiteIsZero;
    }
    if (compression == kCompressionGroup4 && image.bps != 1)
        return refuse("group 4 compression needs a 1-bit image");
    // The fax coder takes the whole page; the other codings take rows in
    // order, streamed from a lazily read image's codec when it can.
    const uint8_t* pixels = nullptr;
    std::optional<ImageRows> rows;
    if (compression == kCompressionGroup4)
        pixels = image.getRawData();
    else
        rows.emplace(image);
    if (rows ? !rows->ready() : !pixels)
        return refuse("cannot write an image without pixels");

    Deflater deflater;
    if (compression == kCompressionDeflate) {
        if (deflateInit(&deflater.z, deflateLevel(quality)) != Z_OK) {
            std::cerr << "failed to init zlib encoder" << std::endl;
            return false;
        }
        deflater.ready = true;
    }

    // Where the page goes and which next-IFD field will point to it.
    uint64_t nextField = 4;
    if (append) {
        auto* io = dynamic_cast<std::iostream*>(stream);
        if (!io)
            return refuse("appending needs a stream open for reading too");
        if (streamSize(*io) == 0) {
            io->seekp(0);
        } else {
            TiffChain chain;
            if (!walkTiffChain(*io, chain))
                return false;
            bigEndian = chain.bigEndian;
            nextField = chain.lastNextField;
            io->seekp(0, std::ios::end);
        }
    }
    const std::streamoff start = stream->tellp();
    if (start < 0)
        return refuse("cannot write to a stream without a position");
    // Uncompressed pages are refused before any byte is written when they
    // cannot fit; compressed ones once their size is known.
    const uint64_t rawBytes = uint64_t(image.stridefill()) * uint64_t(image.h);
    const uint64_t dataStart = start == 0 ? kHeaderSize : uint64_t(start);
    if (compression == kCompressionNone && dataStart + rawBytes > kMaxFileSize)
        return refuse("the file would pass 4 GiB");
    if (start == 0) {
        if (index != 0 && !append)
            std::cerr << "Warning: TIFF file not started with page 0, is: " << index << std::endl;
        stream->write(bigEndian ? "MM" : "II", 2);
        tiffWrite(stream, bigEndian, uint16_t(42));
        tiffWrite(stream, bigEndian, uint32_t(0));
        nextField = 4;
    } else if (!append) {
        nextField = uint64_t(start) - 4;
    }

    const uint64_t stripOffset = uint64_t(stream->tellp());
    const bool swap = image.bps == 16 && bigEndian != (std::endian::native == std::endian::big);
    switch (compression) {
    case kCompressionNone:
        writeRows(*stream, image, *rows, swap);
        break;
    case kCompressionGroup4:
        EncodeCCITT(*stream, pixels, image.w, image.h, int(image.stride()), false);
        break;
    default:
        deflateRows(*stream, deflater.z, image, *rows, swap);
        break;
    }
    if (!*stream)
        throw std::runtime_error("write error");
    const uint64_t stripBytes = uint64_t(stream->tellp()) - stripOffset;

    std::vector<Entry> entries;
    if (index > 0 || append)
        entries.push_back({254, kLong, 1, kMultiPageSubfile});
    entries.push_back({256, kLong, 1, uint32_t(image.w)});
    entries.push_back({257, kLong, 1, uint32_t(image.h)});
    if (image.spp == 1) {
        entries.push_back({258, kShort, 1, image.bps});
    } else {
        const std::vector<double> depths(image.spp, image.bps);
        entries.push_back({258, kShort, image.spp, uint32_t(tiffWriteArray(stream, bigEndian, kShort, depths))});
    }
    if (compression != kCompressionNone)
        entries.push_back({259, kShort, 1, compression});
    entries.push_back({262, kShort, 1, photometric});
    entries.push_back({273, kLong, 1, uint32_t(stripOffset)});
    if (image.spp > 1)
        entries.push_back({277, kShort, 1, image.spp});
    entries.push_back({279, kLong, 1, uint32_t(stripBytes)});
    if (image.xres > 0)
        entries.push_back(
            {282, kRational, 1, uint32_t(tiffWriteArray(stream, bigEndian, kRational, {double(image.xres)}))});
    if (image.yres > 0)
        entries.push_back(
            {283, kRational, 1, uint32_t(tiffWriteArray(stream, bigEndian, kRational, {double(image.yres)}))});
    if (image.spp == 4)
        entries.push_back({338, kShort, 1, kUnassociatedAlpha});

    uint64_t ifdOffset = uint64_t(stream->tellp());
    if (ifdOffset & 1) {
        tiffWrite(stream, bigEndian, uint8_t(0));
        ++ifdOffset;
    }
    if (ifdOffset + 2 + kEntrySize * entries.size() + 4 > kMaxFileSize)
        return refuse("the file would pass 4 GiB");

    tiffWrite(stream, bigEndian, uint16_t(entries.size()));
    for (const Entry& e : entries) {
        tiffWrite(stream, bigEndian, e.tag);
        tiffWrite(stream, bigEndian, e.type);
        tiffWrite(stream, bigEndian, e.count);
        if (e.count == 1 && tiffTypeSize(e.type) == 1) {
            tiffWrite(stream, bigEndian, uint8_t(e.value));
            tiffWrite(stream, bigEndian, uint8_t(0));
            tiffWrite(stream, bigEndian, uint16_t(0));
        } else if (e.count == 1 && tiffTypeSize(e.type) == 2) {
            tiffWrite(stream, bigEndian, uint16_t(e.value));
            tiffWrite(stream, bigEndian, uint16_t(0));
        } else {
            tiffWrite(stream, bigEndian, e.value);
        }
    }
    tiffWrite(stream, bigEndian, uint32_t(0));

    const std::streampos end = stream->tellp();
    stream->seekp(std::streamoff(nextField));
    tiffWrite(stream, bigEndian, uint32_t(ifdOffset));
    stream->seekp(end);
    return true;
}

}  // namespace

ImageCodec* tiff2Loader()
{
    static TIFF2Codec tiff2_loader;
    return &tiff2_loader;
}
