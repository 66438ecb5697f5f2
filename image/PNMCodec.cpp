// PNM reading and writing: P1 to P6.
//
// A file's samples are 0..maxval. The reader maps them onto the image's depth
// (rescaling with rounding when maxval is not the depth's top value, and
// clamping samples above maxval) one row at a time, so any maximum value
// lands in one of the eight pixel formats. Before allocating, the stream must
// still hold at least what the header's geometry needs.

#include "image/PNMCodec.hpp"

#include "image/CodecIO.hpp"
#include "image/CodecNotes.hpp"
#include "image/KeptFile.hpp"
#include "image/Image.hpp"
#include "image/ImageRows.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <iostream>
#include <vector>

namespace {

// The largest maximum value of the format; samples above 255 take two bytes.
constexpr int kMaxValue = 65535;
constexpr int kMaxByteValue = 255;

struct Layout {
    int kind = 0;  // the type digit, 1..6
    int width = 0;
    int height = 0;
    int maxval = 1;
    int spp = 1;
    int bps = 1;
    bool plain() const { return kind <= 3; }
    bool bitmap() const { return kind == 1 || kind == 4; }
    int top() const { return (1 << bps) - 1; }
    // Bytes of one raw file row.
    uint64_t fileRowBytes() const
    {
        if (bitmap())
            return (uint64_t(width) + 7) / 8;
        return uint64_t(width) * spp * (maxval > kMaxByteValue ? 2 : 1);
    }
};

// The image depth for a file's maximum value: the exact depths keep their
// samples, anything else is rescaled to 8 or 16 bits.
int depthFor(int maxval, int spp)
{
    if (spp == 1)
        switch (maxval) {
        case 1: return 1;
        case 3: return 2;
        case 15: return 4;
        }
    return maxval <= kMaxByteValue ? 8 : 16;
}

unsigned sampleAt(const uint8_t* row, size_t i, int bps)
{
    switch (bps) {
    case 16: {
        uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        return v;
    }
    case 8: return row[i];
    default: {
        const size_t bit = i * size_t(bps);
        return (row[bit / 8] >> (8 - bps - bit % 8)) & ((1u << bps) - 1);
    }
    }
}

// Clears a row of samples of fewer than 8 bits before storeSample fills it
// bit by bit, so the bits past its last pixel are 0 and never what the
// memory held before.
void clearPackedRow(uint8_t* row, const Layout& l)
{
    if (l.bps < 8)
        std::memset(row, 0, (size_t(l.width) * size_t(l.spp) * size_t(l.bps) + 7) / 8);
}

void storeSample(uint8_t* row, size_t i, int bps, unsigned v)
{
    switch (bps) {
    case 16: {
        const uint16_t s = uint16_t(v);
        std::memcpy(row + 2 * i, &s, 2);
        return;
    }
    case 8: row[i] = uint8_t(v); return;
    default: {
        const size_t bit = i * size_t(bps);
        const unsigned shift = unsigned(8 - bps - bit % 8), mask = (1u << bps) - 1;
        row[bit / 8] = uint8_t((row[bit / 8] & ~(mask << shift)) | (v & mask) << shift);
    }
    }
}

// A file sample on the image's scale.
unsigned toImageScale(unsigned v, const Layout& l)
{
    v = std::min(v, unsigned(l.maxval));
    if (l.maxval == l.top())
        return v;
    return (v * unsigned(l.top()) + unsigned(l.maxval) / 2) / unsigned(l.maxval);
}

bool readHeader(std::istream& in, Layout& l)
{
    l.width = getNextHeaderNumber(&in);
    l.height = getNextHeaderNumber(&in);
    l.maxval = l.bitmap() ? 1 : getNextHeaderNumber(&in);
    if (l.width < 0 || l.height < 0 || l.maxval < 0) {
        std::cerr << "PNM: damaged header\n";
        return false;
    }
    if (l.width == 0 || l.height == 0) {
        std::cerr << "PNM: bad image dimensions\n";
        return false;
    }
    if (l.maxval <= 0 || l.maxval > kMaxValue) {
        std::cerr << "PNM: maximum value " << l.maxval << " outside 1.." << kMaxValue << "\n";
        return false;
    }
    // Exactly one white-space character separates the header from raw rows.
    if (!std::isspace(in.get())) {
        std::cerr << "PNM: no white space after the header\n";
        return false;
    }
    l.spp = l.kind == 3 || l.kind == 6 ? 3 : 1;
    l.bps = depthFor(l.maxval, l.spp);
    return true;
}

// Reads `count` raw file rows into `into`, rows `stride` bytes apart, and
// returns how many were read whole: fewer when the file ends first.
uint32_t readRawRows(std::istream& in, const Layout& l, uint8_t* into, size_t stride, uint32_t count)
{
    const size_t fileRow = size_t(l.fileRowBytes());
    const size_t samples = size_t(l.width) * size_t(l.spp);
    const bool wide = l.maxval > kMaxByteValue;
    const bool direct = l.bitmap() || (l.bps == 8 && l.maxval == kMaxByteValue);
    // Packed rows taken as stored come in one read, like the writer's one write.
    if (direct && !l.bitmap() && stride == fileRow) {
        in.read(reinterpret_cast<char*>(into), std::streamsize(fileRow * count));
        return uint32_t(size_t(in.gcount()) / fileRow);
    }
    std::vector<uint8_t> buffer(fileRow);
    for (uint32_t y = 0; y < count; ++y) {
        uint8_t* row = into + size_t(y) * stride;
        uint8_t* target = direct ? row : buffer.data();
        if (!readExact(in, target, fileRow))
            return y;
        if (l.bitmap()) {
            for (size_t i = 0; i < fileRow; ++i)
                row[i] = uint8_t(~row[i]);  // PBM's set bit is black
            continue;
        }
        if (direct)
            continue;
        clearPackedRow(row, l);
        for (size_t i = 0; i < samples; ++i) {
            const unsigned v = wide ? unsigned(target[2 * i] << 8 | target[2 * i + 1]) : target[i];
            storeSample(row, i, l.bps, toImageScale(v, l));
        }
    }
    return count;
}

// Reads the rows of a kept file in order, from a stream of its own. A file
// that changed since the page was read (cut, rewritten in place) gives no
// more rows: the rest of the page is white, with one line on standard
// error, rather than rows of two files. A file that ends all the same
// gives black rows from there on.
class PnmRowDecoder : public RowDecoder
{
public:
    PnmRowDecoder(const KeptFile& kept, const Layout& layout, int64_t offset)
        : kept(kept), file(kept.reader()), layout(layout)
    {
        file->seekg(std::streamoff(offset));
    }

    uint32_t bandRows() const override { return 1; }

    // Checks the file once a call: a stat for every row would cost more than
    // the reads themselves.
    void decodeRows(uint8_t* into, size_t stride, uint32_t count) override
    {
        if (!lost && !kept.readable(*file, "PNM", row))
            lost = true;
        row += count;
        if (lost) {
            std::memset(into, 0xFF, size_t(count) * stride);  // every depth's white is all ones
            return;
        }
        const uint32_t done = ended ? 0 : readRawRows(*file, layout, into, stride, count);
        if (done < count) {
            if (!ended)
                std::cerr << "PNM: the file ended before its pixel data, the rest left black\n";
            ended = true;
            std::memset(into + size_t(done) * stride, 0, size_t(count - done) * stride);
        }
    }

private:
    const KeptFile& kept;
    std::unique_ptr<std::istream> file;
    const Layout layout;
    uint32_t row = 0;    // the page row decoded next
    bool lost = false;   // whether the kept file changed
    bool ended = false;  // whether the file ended early
};

// The next plain sample: one digit for P1 (digits need no separator there),
// a decimal number otherwise. -1 when none follows.
long nextPlainSample(std::istream& in, bool bitmap)
{
    int c;
    while ((c = in.get()) != EOF && std::isspace(c))
        ;
    if (c == EOF || !std::isdigit(c))
        return -1;
    if (bitmap)
        return c - '0' <= 1 ? c - '0' : -1;
    long v = c - '0';
    while (std::isdigit(in.peek())) {
        v = std::min<long>(v * 10 + (in.get() - '0'), LONG_MAX / 20);
    }
    return v;
}

bool readPlainRows(std::istream& in, const Layout& l, Image& image)
{
    const size_t samples = size_t(l.width) * size_t(l.spp);
    for (int y = 0; y < l.height; ++y) {
        uint8_t* row = image.getRawData() + size_t(y) * image.stride();
        clearPackedRow(row, l);
        for (size_t i = 0; i < samples; ++i) {
            const long v = nextPlainSample(in, l.bitmap());
            if (v < 0)
                return false;
            const unsigned clamped = unsigned(std::min<long>(v, kMaxValue));
            storeSample(row, i, l.bps, l.bitmap() ? 1 - clamped : toImageScale(clamped, l));
        }
    }
    return true;
}

void putNumber(std::string& out, unsigned v)
{
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, end);
}

// The layout of a kept file of `kind` and `maxval` whose page is
// `width` x `height`, as readHeader makes it.
Layout keptLayout(int kind, int maxval, int width, int height)
{
    Layout l;
    l.kind = kind;
    l.width = width;
    l.height = height;
    l.maxval = maxval;
    l.spp = kind == 3 || kind == 6 ? 3 : 1;
    l.bps = depthFor(maxval, l.spp);
    return l;
}

}  // namespace

PNMCodec::PNMCodec() = default;

PNMCodec::PNMCodec(Image* image, std::unique_ptr<KeptFile> file, int kind, int maxval, int64_t offset)
    : ImageCodec(image), _file(std::move(file)), _kind(kind), _maxval(maxval), _offset(offset)
{
}

PNMCodec::~PNMCodec() = default;

ImageCodec& pnm_loader()
{
    static PNMCodec prototype;
    return prototype;
}

int getNextHeaderNumber(std::istream* stream)
{
    int c;
    for (;;) {
        c = stream->get();
        if (c == '#') {
            while ((c = stream->get()) != EOF && c != '\n' && c != '\r')
                ;
            continue;
        }
        if (c == EOF || !std::isspace(c))
            break;
    }
    if (c == EOF || !std::isdigit(c))
        return -1;
    long long v = c - '0';
    while (std::isdigit(stream->peek())) {
        v = v * 10 + (stream->get() - '0');
        if (v > INT_MAX)
            return -1;
    }
    return int(v);
}

int PNMCodec::readImage(std::istream* stream, Image& image, const std::string&)
{
    if (stream->peek() != 'P')
        return 0;
    stream->get();
    const int digit = stream->peek();
    if (digit < '1' || digit > '6') {
        stream->unget();
        return 0;
    }
    stream->get();
    Layout l;
    l.kind = digit - '0';
    if (!readHeader(*stream, l))
        return 0;

    // Every plain sample takes at least one character, every raw row its bytes.
    const uint64_t needed = l.plain() ? uint64_t(l.width) * uint64_t(l.height) * uint64_t(l.spp)
                                      : l.fileRowBytes() * uint64_t(l.height);
    const int64_t left = bytesLeft(*stream);
    if (left >= 0 && uint64_t(left) < needed) {
        CodecImplausible() << "PNM: truncated pixel data: " << left << " bytes for " << needed;
        return 0;
    }

    image.spp = uint8_t(l.spp);
    image.bps = uint8_t(l.bps);
    image.setResolution(0, 0);
    // Raw rows from a file are read when they are needed, from a
    // descriptor of the codec's own; past the bound on kept files, now.
    const std::streamoff offset = stream->tellg();
    if (!l.plain() && offset >= 0) {
        if (std::unique_ptr<KeptFile> kept = KeptFile::hold(*stream)) {
            image.setRawData(nullptr);
            image.w = l.width;
            image.h = l.height;
            image.rowstride = 0;
            image.setCodec(new PNMCodec(&image, std::move(kept), l.kind, l.maxval, offset));
            return 1;
        }
    }
    image.resize(l.width, l.height);
    const bool read = l.plain() ? readPlainRows(*stream, l, image)
                                : readRawRows(*stream, l, image.getRawData(), image.stride(), uint32_t(l.height)) ==
                                      uint32_t(l.height);
    if (!read) {
        std::cerr << "PNM: truncated or damaged pixel data\n";
        return 0;
    }
    image.setRawData();
    return 1;
}

void PNMCodec::decodeNow(Image* image)
{
    if (!_file || image != _image)
        return;
    const Layout l = keptLayout(_kind, _maxval, image->w, image->h);
    image->spp = uint8_t(l.spp);
    image->bps = uint8_t(l.bps);
    image->rowstride = 0;
    image->resize(l.width, l.height);
    PnmRowDecoder(*_file, l, _offset).decodeRows(image->getRawData(), image->stride(), uint32_t(l.height));
    _file.reset();  // the pixels are the image's now
}

bool PNMCodec::decodesInOrder(const Image& image)
{
    const Layout l = keptLayout(_kind, _maxval, image.w, image.h);
    return _file && &image == _image && image.spp == l.spp && image.bps == l.bps;
}

std::unique_ptr<RowDecoder> PNMCodec::decodeInOrder(Image& image)
{
    if (!decodesInOrder(image))
        return nullptr;
    return std::make_unique<PnmRowDecoder>(*_file, keptLayout(_kind, _maxval, image.w, image.h), _offset);
}

bool PNMCodec::writeImage(std::ostream* stream, Image& image, int, const std::string& compress)
{
    const bool gray = image.spp == 1 && (image.bps == 1 || image.bps == 2 || image.bps == 4 || image.bps == 8 ||
                                         image.bps == 16);
    const bool rgb = image.spp == 3 && (image.bps == 8 || image.bps == 16);
    if (!gray && !rgb) {
        std::cerr << "Not (yet?) supported PBM format.\n";
        return false;
    }
    ImageRows rows(image);
    if (!rows.ready() || image.w <= 0 || image.h <= 0) {
        std::cerr << "PNM: no pixels to write\n";
        return false;
    }
    std::string options = compress;
    for (char& ch : options)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    const bool plain = options == "plain" || options == "ascii";
    const bool bitmap = image.bps == 1 && gray;
    const int type = (bitmap ? 1 : gray ? 2 : 3) + (plain ? 0 : 3);
    const unsigned maxval = (1u << image.bps) - 1;

    std::string header = "P";
    putNumber(header, unsigned(type));
    header += "\n# created by Ondrel\n";
    putNumber(header, unsigned(image.w));
    header += ' ';
    putNumber(header, unsigned(image.h));
    header += '\n';
    if (!bitmap) {
        putNumber(header, maxval);
        header += '\n';
    }
    stream->write(header.data(), std::streamsize(header.size()));

    const size_t samples = size_t(image.w) * image.spp;
    const size_t packedRow = image.stridefill();
    // Raw 8-bit rows are the file's rows; the others are converted a row at
    // a time: plain text, PBM's inverted bits, 2- and 4-bit samples a byte
    // each, 16-bit samples most significant byte first.
    const bool asStored = !plain && !bitmap && image.bps == 8;
    std::string row;
    for (ImageRows::Band band = rows.next(); band.count; band = rows.next()) {
        // Packed rows stored as they are go out in one write: the system then
        // fills the file's cache in large pieces, which takes half the time
        // of one write per row on a page.
        if (asStored && band.stride == packedRow) {
            if (!stream->write(reinterpret_cast<const char*>(band.first), std::streamsize(packedRow * band.count)))
                return false;
            continue;
        }
        for (uint32_t r = 0; r < band.count; ++r) {
            const uint8_t* src = band.first + size_t(r) * band.stride;
            if (asStored) {
                if (!stream->write(reinterpret_cast<const char*>(src), std::streamsize(packedRow)))
                    return false;
                continue;
            }
            row.clear();
            if (plain) {
                for (size_t i = 0; i < samples; ++i) {
                    if (i)
                        row += ' ';
                    const unsigned v = sampleAt(src, i, image.bps);
                    putNumber(row, bitmap ? 1 - v : v);  // P1's 1 is black
                }
                row += '\n';
            } else if (bitmap) {
                row.resize(packedRow);
                for (size_t i = 0; i < packedRow; ++i)
                    row[i] = char(~src[i]);
            } else if (image.bps == 16) {
                row.resize(2 * samples);
                for (size_t i = 0; i < samples; ++i) {
                    const unsigned v = sampleAt(src, i, 16);
                    row[2 * i] = char(v >> 8);
                    row[2 * i + 1] = char(v);
                }
            } else {
                row.resize(samples);
                for (size_t i = 0; i < samples; ++i)
                    row[i] = char(sampleAt(src, i, image.bps));
            }
            if (!stream->write(row.data(), std::streamsize(row.size())))
                return false;
        }
    }
    stream->flush();
    return bool(*stream);
}
