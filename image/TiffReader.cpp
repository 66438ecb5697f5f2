// TIFF reader: one page of a TIFF file into an Image, decoded at once.
//
// The page's IFD is read entry by entry into a PageSettings; the checks then
// decide whether the page can be read at all: within the pixel limit, and
// with strip data that can hold it (a few bytes claiming a huge page are
// refused before anything is allocated). The pixel buffer is allocated once
// at its final size (whole tiles for a tiled page) in an image of its own,
// handed to the caller's image only when the page was read, and cleared to
// the page's white, so strips that are missing or damaged show as white and
// never as stale memory. Every offset and byte count from the file is
// bounded by the file's size before use, and every chain walk remembers the
// IFDs it has seen, so damaged or hostile files end with a diagnostic
// instead of a loop or an access outside a buffer.

#include "image/TIFFCodec.hpp"

#include "image/CCITT.hpp"
#include "image/CodecNotes.hpp"
#include "image/CodecIO.hpp"
#include "image/Colorspace.hpp"
#include "image/Image.hpp"
#include "image/ImageRows.hpp"
#include "image/KeptFile.hpp"
#include "image/LZW.hpp"
#include "image/PNGPredictor.hpp"
#include "image/Tone.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

namespace {

constexpr int kMaxType = 12;
constexpr uint64_t kEntrySize = 12;
// A page side beyond any scan (87 m at 300 dpi); keeps all geometry in int.
constexpr uint64_t kMaxSide = uint64_t(1) << 20;
// The largest pixel buffer a page may ask for; larger claims are damage.
constexpr uint64_t kMaxPixelBytes = uint64_t(1) << 32;
// Decoded bytes per coded byte: a PackBits run of two bytes writes 128, and
// an LZW code of at least 9 bits yields at most 4096 bytes.
constexpr uint64_t kMaxPackBitsRatio = 64;
constexpr uint64_t kMaxLzwRatio = 4096 * 8 / 9;
// No coding makes a strip larger than this many times its pixel bytes plus
// the slack (Group 3 with an EOL per row comes closest); bounding the bytes
// read per strip keeps a hostile list of strips and counts from reading the
// file again for every strip.
constexpr uint64_t kMaxCodedGrowth = 8;
constexpr uint64_t kCodedSlack = 1024;
// Values shown per entry in the "debug" listing.
constexpr size_t kListedValues = 10;

constexpr int kCompressionNone = 1;
constexpr int kCompressionModifiedHuffman = 2;
constexpr int kCompressionGroup3 = 3;
constexpr int kCompressionGroup4 = 4;
constexpr int kCompressionLZW = 5;
constexpr int kCompressionDeflate = 8;
constexpr int kCompressionPackBits = 32773;
constexpr int kCompressionDeflateOld = 32946;

constexpr int kWhiteIsZero = 0;
constexpr int kBlackIsZero = 1;
constexpr int kSeparated = 5;  // CMYK
constexpr int kYCbCr = 6;
constexpr int kCIELab = 8;
constexpr int kICCLab = 9;
constexpr int kITULab = 10;

constexpr int kSampleFloat = 3;
constexpr int kPredictorFloat = 3;  // floating-point differencing
constexpr int kFillLsbFirst = 2;
constexpr int kT4TwoDimensional = 1;  // T4Options bit: mixed one- and two-dimensional lines
constexpr int kT4FillBits = 4;        // T4Options bit: EOLs end on byte boundaries
constexpr uint16_t kResolutionCentimetre = 3;

constexpr double kCentimetresPerInch = 2.54;

const char* const kTypeNames[kMaxType + 1] = {"",      "BYTE",  "ASCII", "SHORT",     "LONG",  "RATIONAL", "SBYTE",
                                              "UNDEFINED", "SSHORT", "SLONG", "SRATIONAL", "FLOAT", "DOUBLE"};

const char* tagName(int tag)
{
    switch (tag) {
    case 254: return "NewSubfileType";
    case 255: return "SubfileType";
    case 256: return "ImageWidth";
    case 257: return "ImageLength";
    case 258: return "BitsPerSample";
    case 259: return "Compression";
    case 262: return "Photometric";
    case 266: return "FillOrder";
    case 269: return "DocumentName";
    case 270: return "ImageDescription";
    case 273: return "StripOffsets";
    case 274: return "Orientation";
    case 277: return "SamplesPerPixel";
    case 278: return "RowsPerStrip";
    case 279: return "StripByteCounts";
    case 282: return "XResolution";
    case 283: return "YResolution";
    case 284: return "PlanarConfiguration";
    case 292: return "T4Options";
    case 293: return "T6Options";
    case 296: return "ResolutionUnit";
    case 297: return "PageNumber";
    case 305: return "Software";
    case 306: return "DateTime";
    case 315: return "Artist";
    case 316: return "HostComputer";
    case 317: return "Predictor";
    case 318: return "WhitePoint";
    case 319: return "PrimaryChromatics";
    case 320: return "ColorMap";
    case 338: return "ExtraSamples";
    case 339: return "SampleFormat";
    default: return nullptr;
    }
}

// A field value as an unsigned integer, truncated; NaN and negative values
// give 0 and values past the range its maximum, so no file value can make
// the conversion undefined.
template <typename T>
T toUnsigned(double v)
{
    if (!(v > 0))
        return 0;
    if (v >= double(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return T(v);
}

int toInt(double v)
{
    if (std::isnan(v))
        return 0;
    return int(std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

// The option words, split at ',', ';' and '|' and lower-cased in the C locale.
bool hasOption(const std::string& options, const std::string& key)
{
    std::string word;
    for (const char c : options + ",") {
        if (c == ',' || c == ';' || c == '|') {
            if (word == key)
                return true;
            word.clear();
        } else {
            word += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        }
    }
    return false;
}

struct Field {
    int tag = 0;
    int type = 0;
    uint32_t count = 0;
    bool outOfLine = false;
    uint32_t offset = 0;
    std::vector<double> values;
    std::vector<std::string> strings;

    double value() const { return values.empty() ? 0 : values.front(); }
};

void listField(std::ostream& out, const Field& f)
{
    if (const char* name = tagName(f.tag))
        out << name << "(" << f.tag << ")";
    else
        out << f.tag;
    const int size = tiffTypeSize(f.type);
    out << "\ttype: " << kTypeNames[f.type] << "(" << f.type << ")";
    out << "\tsize: " << size << " #" << f.count << " =" << uint64_t(size) * f.count << " ";
    if (f.outOfLine)
        out << "\t@" << f.offset;
    const size_t n = f.type == 2 ? f.strings.size() : f.values.size();
    auto item = [&](size_t i) -> std::ostream& {
        return f.type == 2 ? out << f.strings[i] : out << f.values[i];
    };
    if (n == 0) {
        out << "\tnot read?\n";
    } else if (n == 1) {
        out << "\t";
        item(0);
    } else {
        out << "\t[";
        for (size_t i = 0; i < std::min(n, kListedValues); ++i) {
            if (i)
                out << ", ";
            item(i);
        }
        if (n > kListedValues)
            out << ", ...";
        out << "]\n";
    }
    out << std::endl;
}

// The settings of one page, as its IFD sets them.
struct PageSettings {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<double> bitsPerSample{1};
    int compression = kCompressionNone;
    int photometric = kWhiteIsZero;
    int fillOrder = 1;
    std::vector<double> stripOffsets;
    int samplesPerPixel = 1;
    uint32_t rowsPerStrip = 4294967295u;
    std::vector<double> stripByteCounts;
    int planar = 1;
    int predictor = 1;
    std::vector<uint16_t> colourMap;
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    int sampleFormat = 1;
    // The range of floating-point samples, SMinSampleValue to
    // SMaxSampleValue: 0 to 1 unless the file says otherwise, as ImageMagick,
    // libvips and most writers store them.
    double floatRange[2] = {0, 1};
    int t4Options = 0;
    int t6Options = 0;
    double xres = 0, yres = 0;
    int resolutionUnit = 2;

    int bps() const { return toInt(bitsPerSample.front()); }
    bool ccitt() const
    {
        return compression == kCompressionModifiedHuffman || compression == kCompressionGroup3 ||
               compression == kCompressionGroup4;
    }
    // Whether one-sample pages are inverted after decoding: they are stored
    // WhiteIsZero (set bits white is the image's convention).
    bool invertAfterDecoding() const
    {
        return !ccitt() && samplesPerPixel == 1 && colourMap.empty() && photometric != kBlackIsZero;
    }
    // The fax decoder's BlackIs1, which sets the polarity at once: coded
    // black is a set bit (white) for BlackIsZero pages, and a palette page's
    // indexes are the file's sample values, 1 where the coding says black.
    bool faxBlackIs1() const { return !colourMap.empty() || photometric != kWhiteIsZero; }
    // The byte that fills the buffer before decoding: white once the page is
    // finished (0 for floating-point samples, which would otherwise be NaN).
    char whiteByte() const { return sampleFormat == kSampleFloat || invertAfterDecoding() ? 0x00 : char(0xFF); }
};

// Reads the entries of one IFD into the page's settings.
struct IfdReader {
    std::istream* in;
    bool bigEndian;
    bool debug;
    uint64_t fileSize;
    PageSettings page;
    std::string refusal;  // the one message of a tag that refuses the page

    void readEntry();
    void handle(const Field& f);
};

void IfdReader::readEntry()
{
    Field f;
    f.tag = tiffRead<unsigned short>(in, bigEndian, 0);
    f.type = tiffRead<unsigned short>(in, bigEndian, 0);
    f.count = tiffRead<unsigned int>(in, bigEndian, 0);
    const std::streamoff valueField = in->tellg();
    if (f.type == 0 || f.type > kMaxType)
        throw std::runtime_error("unkown type: " + std::to_string(f.type));
    // A field larger than the file cannot be read; failing here spares
    // building a vector of billions of values first.
    const uint64_t bytes = uint64_t(tiffTypeSize(f.type)) * f.count;
    if (bytes > fileSize)
        throw std::runtime_error("read error");
    if (bytes > 4) {
        f.outOfLine = true;
        f.offset = tiffRead<unsigned int>(in, bigEndian, 0);
        in->seekg(f.offset);
        if (in->fail())
            CodecWarning() << "seek failed @" << f.offset << std::endl;
    }
    if (f.type == 2)
        f.strings = tiffReadStrArray(in, bigEndian, f.type, int(f.count));
    else
        f.values = tiffReadArray(in, bigEndian, f.type, int(f.count));
    handle(f);
    if (debug)
        listField(std::cerr, f);
    in->clear();
    in->seekg(valueField + 4);
}

void IfdReader::handle(const Field& f)
{
    const double v = f.value();
    auto nyi = [&](const char* what) { CodecNote() << what << v << std::endl; };
    switch (f.tag) {
    case 254: case 255: case 263: case 269: case 270: case 271: case 272: case 274: case 280: case 281:
    case 297: case 305: case 306: case 315: case 316: case 318: case 319: case 321: case 532:
    case 32995: case 32996: case 32997: case 32998: case 33432: case 34675:
        break;
    case 256: page.width = toUnsigned<uint32_t>(v); break;
    case 257: page.height = toUnsigned<uint32_t>(v); break;
    case 258:
        if (!f.values.empty())
            page.bitsPerSample = f.values;
        break;
    case 259: page.compression = toInt(v); break;
    case 262: page.photometric = toInt(v); break;
    case 266:
        // Data filled lowest bit first (2) is brought into order before
        // decoding, whatever its compression.
        if (v != 1 && v != kFillLsbFirst)
            CodecNote() << "FillOrder: " << v << std::endl;
        page.fillOrder = toInt(v);
        break;
    case 273: page.stripOffsets = f.values; break;
    case 277: page.samplesPerPixel = toInt(v); break;
    case 278: page.rowsPerStrip = toUnsigned<uint32_t>(v); break;
    case 279: page.stripByteCounts = f.values; break;
    case 282: page.xres = v; break;
    case 283: page.yres = v; break;
    case 284: page.planar = toInt(v); break;
    case 286: if (v != 0) nyi("NYI: XPosition: "); break;
    case 287: if (v != 0) nyi("NYI: YPosition: "); break;
    case 292:
        // Two-dimensional lines and fill bits are decoded; uncompressed
        // mode is not.
        page.t4Options = toInt(v);
        if (page.t4Options & ~(kT4TwoDimensional | kT4FillBits))
            nyi("NYI: T4Options ");
        break;
    case 293:
        page.t6Options = toInt(v);
        if (v != 0)
            nyi("NYI: T6Options ");
        break;
    case 296: page.resolutionUnit = toInt(v); break;
    case 317: page.predictor = toInt(v); break;
    case 320: {
        const int bps = std::clamp(page.bps(), 0, 32);
        const uint64_t required = 3 * (uint64_t(1) << bps);
        if (f.values.size() < required) {
            CodecWarning() << "non matching cmap count " << bps << " " << f.values.size() << " " << required
                      << std::endl;
            page.colourMap.clear();
        } else {
            page.colourMap.resize(f.values.size());
            std::transform(f.values.begin(), f.values.end(), page.colourMap.begin(), toUnsigned<uint16_t>);
        }
        break;
    }
    case 322: page.tileWidth = toUnsigned<uint32_t>(v); break;
    case 323: page.tileLength = toUnsigned<uint32_t>(v); break;
    case 324:
        if (!page.stripOffsets.empty())
            CodecWarning() << "Warning: StripOffsets should not be combined with TileOffsets" << std::endl;
        page.stripOffsets = f.values;
        break;
    case 325:
        if (!page.stripByteCounts.empty())
            CodecWarning() << "Warning: StripByteCounts should not be combined with TileByteCounts" << std::endl;
        page.stripByteCounts = f.values;
        break;
    case 326: nyi("NYI: BadFaxLines "); break;
    case 327: nyi("NYI: CleanFaxData "); break;
    case 328: nyi("NYI: ConsecutiveBadFaxlines "); break;
    case 332: if (v != 1) nyi("NYI: InkSet: "); break;
    case 338: if (v != 0 && v != 1 && v != 2) nyi("NYI: ExtraSamples "); break;
    case 340:
    case 341: {
        // One value per sample; the widest range covers them all.
        std::vector<double> limits;
        std::copy_if(f.values.begin(), f.values.end(), std::back_inserter(limits),
                     [](double limit) { return std::isfinite(limit); });
        if (!limits.empty())
            page.floatRange[f.tag - 340] = f.tag == 340 ? *std::min_element(limits.begin(), limits.end())
                                                        : *std::max_element(limits.begin(), limits.end());
        break;
    }
    case 339:
        page.sampleFormat = toInt(v);
        if (page.sampleFormat != 1 && page.sampleFormat != kSampleFloat)
            CodecNote() << "NYI: SampleFormat: " << page.sampleFormat << std::endl;
        break;
    case 347: refusal = "NYI: JPEGTables"; break;
    case 512: refusal = "NYI: JPEGProc"; break;
    case 513: case 514: refusal = "NYI: JPEGInterchangeFormat"; break;
    case 515: refusal = "NYI: JPEGRestartInterval"; break;
    case 519: refusal = "NYI: JPEGQTables"; break;
    case 520: refusal = "NYI: JPEGDCTables"; break;
    case 521: refusal = "NYI: JPEGACTables"; break;
    case 529: case 530: case 531: {
        std::ostringstream message;
        message << (f.tag == 529 ? "NYI: YCbCrCoefficients" : f.tag == 530 ? "NYI: YCbCrSubSampling"
                                                                           : "NYI: YCbCrPositioning");
        const size_t shown = f.tag == 529 ? 3 : f.tag == 530 ? 2 : 1;
        for (size_t i = 0; i < std::min(shown, f.values.size()); ++i)
            message << " " << f.values[i];
        refusal = message.str();
        break;
    }
    case 34665: CodecNote() << "NYI: EXIF" << std::endl; break;
    default: {
        CodecNote note;
        note << "UNHANDLED: ";
        listField(note.stream(), f);
    }
    }
}

// The first failed check's message, or empty when the page can be read.
std::string checkPage(const PageSettings& page)
{
    std::ostringstream m;
    const int bps = page.bps();
    const int spp = page.samplesPerPixel;
    if (page.width == 0)
        return "ImageWidth zero";
    if (page.height == 0)
        return "ImageLength zero";
    if (spp != 1 && spp != 3 && spp != 4)
        return (m << "NYI SamplesPerPixel: " << spp, m.str());
    switch (page.compression) {
    case kCompressionNone: case kCompressionModifiedHuffman: case kCompressionGroup3: case kCompressionGroup4:
    case kCompressionLZW: case kCompressionDeflate: case kCompressionPackBits: case kCompressionDeflateOld:
        break;
    default: return (m << "NYI Compression: " << page.compression, m.str());
    }
    for (const double b : page.bitsPerSample)
        if (b != page.bitsPerSample.front())
            return "NYI varing BitsPerSample";
    // Depths the buffer arithmetic and the converters handle; any other would
    // give an image no other part of the program can read.
    const bool floating = page.sampleFormat == kSampleFloat;
    if (floating ? (bps != 32 && bps != 64) : (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16))
        return (m << "NYI BitsPerSample: " << bps << (floating ? " floating point" : ""), m.str());
    if (page.ccitt() && (spp != 1 || bps != 1))
        return "NYI: CCITT data of more than one bit per pixel";
    // Colours that would need a conversion this reader lacks are refused
    // rather than shown wrong.
    if (page.photometric == kYCbCr || page.photometric == kCIELab || page.photometric == kICCLab ||
        page.photometric == kITULab)
        return (m << "NYI Photometric: " << page.photometric, m.str());
    if (page.planar == 2 && spp > 1 && bps < 8)
        return (m << "NYI: separate planes of " << bps << " bits per sample", m.str());
    const bool tiled = page.tileWidth != 0 && page.tileLength != 0;
    if (tiled && uint64_t(page.tileWidth) * (page.planar == 2 ? 1 : spp) * bps % 8 != 0)
        return "NYI: tiles that do not end on a byte boundary";
    return {};
}

// The message that refuses a page of an implausible size, or empty.
std::string checkSize(const PageSettings& page)
{
    if (page.width > kMaxSide || page.height > kMaxSide || page.tileWidth > kMaxSide || page.tileLength > kMaxSide)
        return "image exceeds the largest page side";
    if (std::string limit = pixelLimitMessage(page.width, page.height); !limit.empty())
        return "tiff: " + limit;
    return {};
}

// Decoded bytes per coded byte that no strip of the page's compression can
// exceed; fax coding needs at least one bit per row.
uint64_t maxExpansion(const PageSettings& page, uint32_t stripRow)
{
    switch (page.compression) {
    case kCompressionNone: return 1;
    case kCompressionPackBits: return kMaxPackBitsRatio;
    case kCompressionLZW: return kMaxLzwRatio;
    case kCompressionDeflate:
    case kCompressionDeflateOld: return kMaxDeflateRatio;
    default: return 8 * uint64_t(stripRow);
    }
}

// Empty when the page's strip data can hold its `pageBytes` bytes, else the
// message that refuses it: an uncompressed page that the file does not hold,
// or a few coded bytes that claim a huge page. Checked before anything is
// allocated for the page.
std::string checkStripData(const PageSettings& page, uint64_t fileSize, uint64_t strips, uint64_t pageBytes,
                           uint32_t stripRow)
{
    const uint64_t ratio = maxExpansion(page, stripRow);
    const uint64_t needed = (pageBytes + ratio - 1) / ratio;  // coded bytes at the highest ratio
    uint64_t available = 0;
    for (size_t k = 0; k < std::min<uint64_t>(strips, page.stripOffsets.size()) && available < needed; ++k) {
        const uint64_t offset = toUnsigned<uint32_t>(page.stripOffsets[k]);
        uint64_t bytes = offset < fileSize ? fileSize - offset : 0;
        if (k < page.stripByteCounts.size())
            bytes = std::min(bytes, toUnsigned<uint64_t>(page.stripByteCounts[k]));
        available += std::min(bytes, needed);
    }
    if (available >= needed)
        return {};
    std::ostringstream m;
    m << "tiff: " << available << " bytes of strip data cannot hold a page of " << pageBytes << " bytes";
    return m.str();
}

// Brings bytes filled lowest bit first into the usual order.
void reverseBits(uint8_t* p, size_t size)
{
    for (uint8_t* end = p + size; p != end; ++p) {
        uint8_t b = *p;
        b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
        b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
        *p = uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
    }
}

// The bytes strip k at `offset` takes: its byte count, or the rest of the
// file when the page lists no byte count for it, bounded by the file and by
// what any coding of `expected` bytes can take.
uint64_t codedStripSize(const PageSettings& page, uint64_t fileSize, size_t k, uint64_t offset, uint64_t expected)
{
    const uint64_t rest = offset < fileSize ? fileSize - offset : 0;
    uint64_t count = std::min(rest, expected * kMaxCodedGrowth + kCodedSlack);
    if (k < page.stripByteCounts.size())
        count = std::min(count, toUnsigned<uint64_t>(page.stripByteCounts[k]));
    return count;
}

// Reads strip k, at `offset` where the stream stands, into `coded`.
void readStrip(std::istream& in, const PageSettings& page, uint64_t fileSize, size_t k, uint64_t offset,
               uint64_t expected, std::string& coded)
{
    const uint64_t count = codedStripSize(page, fileSize, k, offset, expected);
    coded.resize(size_t(count));
    in.read(coded.data(), std::streamsize(count));
    coded.resize(size_t(in.gcount()));
    if (page.fillOrder == kFillLsbFirst)
        reverseBits(reinterpret_cast<uint8_t*>(coded.data()), coded.size());
}

// Whether Group 4 data ends with its end-of-block code (two EOLs), followed
// by nothing but fill bits: data that does not may have been cut short.
bool endsWithEOFB(const std::string& data)
{
    constexpr uint64_t kEOFB = 0x001001;
    constexpr int kEOFBLength = 24;
    size_t end = data.size();
    while (end > 0 && data[end - 1] == 0)
        --end;
    const size_t start = end >= sizeof(uint64_t) ? end - sizeof(uint64_t) : 0;
    uint64_t last = 0;
    for (size_t i = start; i < end; ++i)
        last = last << 8 | uint8_t(data[i]);
    if (last == 0)
        return false;
    const int fill = std::countr_zero(last);
    return int(end - start) * 8 - fill >= kEOFBLength && ((last >> fill) & 0xFFFFFF) == kEOFB;
}

// Whether a page is read lazily: a bilevel page of one Group 4 strip in the
// order fax data is written in, which PDF's CCITTFaxDecode takes as it is.
bool keepsGroup4(const PageSettings& page, uint64_t strips)
{
    return page.compression == kCompressionGroup4 && page.samplesPerPixel == 1 && page.bps() == 1 && strips == 1 &&
           page.stripOffsets.size() == 1 && page.tileWidth == 0 && page.tileLength == 0 &&
           page.fillOrder != kFillLsbFirst && page.colourMap.empty() && page.t6Options == 0 && page.predictor == 1 &&
           page.sampleFormat == 1;
}

// Decodes the strips and tiles of a page into the image's buffer: every
// decoder writes straight into the strip's rows when they follow each other
// in the buffer (a page in strips), and into one reused strip buffer whose
// rows are then placed when they do not (a tiled page).
class StripDecoder
{
public:
    StripDecoder(std::istream& in, const PageSettings& page, uint64_t fileSize, uint8_t* buffer, uint64_t bufferSize,
                 uint32_t planeRow, uint32_t stripRow, int columns)
        : in(in), page(page), fileSize(fileSize), buffer(buffer), bufferSize(bufferSize), planeRow(planeRow),
          stripRow(stripRow), columns(columns)
    {
    }

    // Decodes strip k (`rows` rows) to `destination` bytes into the buffer.
    void decode(size_t k, uint64_t destination, uint32_t rows);
    // Decodes into `buffer` from now on (rows planeRow bytes apart).
    void setBuffer(uint8_t* to, uint64_t size)
    {
        buffer = to;
        bufferSize = size;
    }
    // Whether a read from the file failed.
    bool streamFailed = false;
    // Whether fax data ended before the rows of its strip: the page is then
    // damaged beyond what white rows could stand in for.
    bool rowsRanOut = false;

private:
    // Reads the strip's compressed bytes into `coded`: its byte count, or the
    // rest of the file when the page lists no byte count for it, bounded by
    // the file and by what any coding of `expected` bytes can take.
    void readCoded(size_t k, uint64_t offset, uint64_t expected);
    // Where `bytes` decoded bytes go: the buffer at `destination` when the
    // strip's rows follow each other there, else `decoded`.
    uint8_t* target(uint64_t destination, uint64_t bytes);
    // Copies rows of `decoded`, as far as `bytes` reach, to their places.
    void place(uint64_t bytes, uint64_t destination, uint32_t rows);
    // Makes bytes `from` to `to` of the strip white: what its data did not
    // reach, so that no stale memory shows.
    void whiten(uint64_t destination, uint64_t from, uint64_t to);

    std::istream& in;
    const PageSettings& page;
    const uint64_t fileSize;
    uint8_t* buffer;
    uint64_t bufferSize;
    const uint32_t planeRow;
    const uint32_t stripRow;
    const int columns;
    bool warnedOldLZW = false;
    std::string coded;             // the current strip as the file holds it
    std::vector<uint8_t> decoded;  // a tile's rows before they are placed
};

void StripDecoder::readCoded(size_t k, uint64_t offset, uint64_t expected)
{
    readStrip(in, page, fileSize, k, offset, expected, coded);
}

uint8_t* StripDecoder::target(uint64_t destination, uint64_t bytes)
{
    if (planeRow == stripRow && destination + bytes <= bufferSize)
        return buffer + destination;
    decoded.resize(size_t(bytes));
    return decoded.data();
}

void StripDecoder::place(uint64_t bytes, uint64_t destination, uint32_t rows)
{
    for (uint32_t r = 0; r < rows && uint64_t(r) * stripRow < bytes; ++r) {
        const uint64_t from = uint64_t(r) * stripRow;
        const uint64_t to = destination + uint64_t(r) * planeRow;
        const uint64_t n = std::min<uint64_t>(stripRow, bytes - from);
        if (to + n <= bufferSize)
            std::memcpy(buffer + to, decoded.data() + from, size_t(n));
    }
}

void StripDecoder::whiten(uint64_t destination, uint64_t from, uint64_t to)
{
    while (from < to) {
        const uint64_t row = from / stripRow, column = from % stripRow;
        const uint64_t at = destination + row * planeRow + column;
        const uint64_t n = std::min<uint64_t>(stripRow - column, to - from);
        if (at + n <= bufferSize)
            std::memset(buffer + at, page.whiteByte(), size_t(n));
        from += n;
    }
}

void StripDecoder::decode(size_t k, uint64_t destination, uint32_t rows)
{
    const uint64_t offset = toUnsigned<uint32_t>(page.stripOffsets[k]);
    in.clear();
    in.seekg(std::streamoff(offset));
    const uint64_t expected = uint64_t(rows) * stripRow;
    uint64_t written = 0;  // bytes of the strip that hold decoded data
    switch (page.compression) {
    case kCompressionNone:
        for (uint32_t r = 0; r < rows && in; ++r) {
            const uint64_t to = destination + uint64_t(r) * planeRow;
            if (to + stripRow > bufferSize)
                break;
            in.read(reinterpret_cast<char*>(buffer + to), stripRow);
            written += uint64_t(in.gcount());
            if (page.fillOrder == kFillLsbFirst)
                reverseBits(buffer + to, size_t(in.gcount()));
        }
        break;
    case kCompressionModifiedHuffman:
    case kCompressionGroup3:
    case kCompressionGroup4: {
        readCoded(k, offset, expected);
        const auto* data = reinterpret_cast<const uint8_t*>(coded.data());
        // Modified Huffman rows start on byte boundaries; Group 3 data says
        // in its T4Options whether it mixes in two-dimensional lines. Rows
        // are planeRow bytes apart in the buffer, tiles included.
        const int K = page.compression == kCompressionGroup4 ? -1
                      : page.compression == kCompressionGroup3 && (page.t4Options & kT4TwoDimensional) ? 1
                                                                                                         : 0;
        if (destination + uint64_t(rows - 1) * planeRow + stripRow > bufferSize)
            break;
        const FaxRows fax = DecodeCCITT(data, coded.size(), columns, int(rows), K,
                                        page.compression == kCompressionModifiedHuffman, page.faxBlackIs1(),
                                        buffer + destination, planeRow);
        written = uint64_t(fax.completed + (fax.partial ? 1 : 0)) * stripRow;
        if (uint32_t(fax.completed) < rows) {
            CodecWarning() << "decompression error!? " << written << " " << expected << std::endl;
            rowsRanOut = true;
        }
        break;
    }
    case kCompressionPackBits: {
        readCoded(k, offset, expected);
        std::istringstream source(coded);
        // Only the rows the data can reach are decoded and placed.
        const uint64_t reach = std::min<uint64_t>(uint64_t(coded.size()) * kMaxPackBitsRatio, expected);
        const uint32_t reached = uint32_t((reach + stripRow - 1) / stripRow);
        decoded.assign(size_t(reached) * stripRow, uint8_t(page.whiteByte()));
        UnpackBits(decoded.data(), int(stripRow), int(reached), &source,
                   int(std::min<size_t>(coded.size(), std::numeric_limits<int>::max())));
        written = decoded.size();
        place(written, destination, reached);
        break;
    }
    default: {  // LZW and deflate
        readCoded(k, offset, expected);
        const auto* data = reinterpret_cast<const uint8_t*>(coded.data());
        // The decoders stop once the strip is full, so a hostile stream
        // cannot write past the strip's size.
        uint8_t* out = target(destination, expected);
        bool ok;
        bool full;
        if (page.compression == kCompressionLZW) {
            const bool oldStyle = coded.size() >= 2 && data[0] == 0 && (data[1] & 1);
            if (oldStyle && !warnedOldLZW) {
                CodecNote() << "Warning: legacy TIFF LZW compression not recommended" << std::endl;
                warnedOldLZW = true;
            }
            const LzwResult lzw = DecodeLZW(data, coded.size(), out, size_t(expected), !oldStyle, oldStyle);
            ok = lzw.ok;
            full = lzw.full;
            written = lzw.written;
        } else {
            size_t inflated = 0;
            ok = DecodeZlib(data, coded.size(), out, size_t(expected), inflated);
            written = inflated;
            full = written == expected;
        }
        if (!ok && !full)
            CodecWarning() << "decompression error!" << std::endl;
        if (written < expected)
            CodecWarning() << "not enough decompressed data: " << written << " " << expected << std::endl;
        if (out != buffer + destination)
            place(written, destination, rows);
        break;
    }
    }
    whiten(destination, std::min(written, expected), expected);
    if (in.fail())
        streamFailed = true;
}

// Reverses the bytes of every `width`-byte sample.
void swapSamples(uint8_t* p, uint64_t bytes, int width)
{
    for (uint64_t i = 0; i + width <= bytes; i += uint64_t(width))
        std::reverse(p + i, p + i + width);
}

// Undoes floating-point differencing (Predictor 3) on one row of `bytes`
// bytes, as libtiff writes it: each byte of the row is stored as its
// difference from the byte `distance` before it, and the bytes lie in
// planes, one plane per byte of a sample, the last byte of the file's order
// in the first plane (the most significant in a little-endian file). The
// differences are summed up and the planes gathered back into samples of
// `sampleBytes` bytes in the file's order.
void undoFloatPredictor(uint8_t* row, uint32_t bytes, int distance, int sampleBytes, std::vector<uint8_t>& planes)
{
    for (uint32_t i = uint32_t(distance); i < bytes; ++i)
        row[i] = uint8_t(row[i] + row[i - uint32_t(distance)]);
    const uint32_t samples = bytes / uint32_t(sampleBytes);
    planes.assign(row, row + bytes);
    for (uint32_t n = 0; n < samples; ++n)
        for (int b = 0; b < sampleBytes; ++b)
            row[n * uint32_t(sampleBytes) + uint32_t(sampleBytes - 1 - b)] = planes[size_t(b) * samples + n];
}

// The steps after decoding that work on the samples as stored, row by row,
// on `rows` decoded rows of `planeRow` bytes (each `across` tiles of
// `stripRow` bytes): the predictor undone, and samples of more than 8 bits
// brought to the machine's order. `distance` is the samples from one
// pixel's sample to the next one's.
void undoStoredOrder(uint8_t* pixels, uint64_t rows, uint32_t planeRow, uint32_t across, uint32_t stripRow,
                     int distance, const PageSettings& page, bool bigEndian)
{
    const int bps = page.bps();
    if (page.predictor == kPredictorFloat && page.sampleFormat == kSampleFloat) {
        // Like the horizontal predictor, the differencing starts afresh in
        // every tile; its bytes lie as many apart as a pixel has samples.
        std::vector<uint8_t> planes;
        for (uint64_t y = 0; y < rows; ++y)
            for (uint32_t t = 0; t < across; ++t)
                undoFloatPredictor(pixels + y * planeRow + uint64_t(t) * stripRow, stripRow, distance, bps / 8,
                                   planes);
        if (bigEndian != (std::endian::native == std::endian::big))
            swapSamples(pixels, rows * planeRow, bps / 8);
        return;
    }
    if (bps > 8) {
        // The predictor takes big-endian samples and leaves them in the
        // machine's order.
        const bool wantBig = page.predictor == 2 || std::endian::native == std::endian::big;
        if (bigEndian != wantBig)
            swapSamples(pixels, rows * planeRow, bps / 8);
    }
    if (page.predictor == 2) {
        // Depths other than 8 to 64 bits are reported by unpredictPNG: once is enough.
        const uint64_t predicted = bps >= 8 ? rows : 1;
        for (uint64_t y = 0; y < predicted; ++y)
            for (uint32_t t = 0; t < across; ++t)
                unpredictPNG(pixels + y * planeRow + uint64_t(t) * stripRow, nullptr, int(stripRow), int(stripRow),
                             -8, distance, 0, bps);
    } else if (page.predictor != 1) {
        CodecWarning() << "unsupported predictor: " << page.predictor << std::endl;
    }
}

// Whether a page decodes in row order from its kept strips: strips of whole
// pixels (no tiles, no planes) of a coding that decodes strip by strip, and
// no step after decoding but those of undoStoredOrder on 8-bit and wider
// samples. Every strip must be listed: missing ones would make the page
// white first.
bool decodesInRows(const PageSettings& page, uint64_t strips)
{
    const int spp = page.samplesPerPixel;
    const int bps = page.bps();
    const bool stripCoding = page.compression == kCompressionNone || page.compression == kCompressionLZW ||
                             page.compression == kCompressionDeflate ||
                             page.compression == kCompressionDeflateOld ||
                             page.compression == kCompressionPackBits;
    return stripCoding && page.tileWidth == 0 && page.tileLength == 0 && (page.planar != 2 || spp == 1) &&
           page.sampleFormat != kSampleFloat && page.colourMap.empty() && !page.invertAfterDecoding() &&
           page.photometric != kSeparated && !(spp == 4 && bps == 16) && strips <= page.stripOffsets.size() &&
           (page.predictor == 1 || (page.predictor == 2 && bps >= 8));
}

}  // namespace

// A page's strips kept for decoding in row order. Read from a regular file,
// the page keeps the file and reads each strip again, into one reused
// buffer, whenever it decodes: the strips are never all in memory. Read from
// anything else (or when too many pages hold files), it keeps a copy of the
// strips as the page decoder reads them (bounded the same way, uncompressed
// strips to the rows they hold) one after another in `data`, with the page's
// offsets and byte counts pointing into `data` and the fill order made the
// usual one (the kept bytes are in it already). Either way decoding gives
// what decoding the file at once gives.
struct TiffKeptStrips {
    PageSettings page;
    std::unique_ptr<KeptFile> file;  // null when the strips are in `data`
    std::string data;
    // Bounds every strip as the file's size bounded it when the page was read.
    uint64_t fileSize = 0;
    bool bigEndian = false;
    uint32_t rowBytes = 0;
    uint32_t stripHeight = 0;  // rows of every strip but perhaps the last
};

namespace {

// The strips of a page kept as TiffKeptStrips, or null when they add up to
// more than the file holds: strips that share their bytes (which a hostile
// file may ask for many times over) are decoded at once, one strip in memory
// at a time, instead.
std::shared_ptr<const TiffKeptStrips> keepStrips(std::istream& in, const PageSettings& page, uint64_t fileSize,
                                                 uint64_t strips, uint32_t rowBytes, uint32_t stripHeight,
                                                 bool bigEndian)
{
    // Kept offsets are 32-bit like the file's.
    const uint64_t most = std::min<uint64_t>(fileSize, UINT32_MAX);
    auto kept = std::make_shared<TiffKeptStrips>();
    kept->page = page;
    kept->bigEndian = bigEndian;
    kept->rowBytes = rowBytes;
    kept->stripHeight = std::min(stripHeight, page.height);
    // What each strip's read takes, summed first so that copied strips go
    // straight into one buffer of their whole size: a growing buffer would
    // copy them, and touch about twice their size in fresh memory.
    std::vector<uint64_t> sizes(strips);
    uint64_t total = 0;
    uint32_t y = 0;
    for (uint64_t k = 0; k < strips; ++k, y += kept->stripHeight) {
        const uint64_t expected = uint64_t(std::min(kept->stripHeight, page.height - y)) * rowBytes;
        const uint64_t offset = toUnsigned<uint32_t>(page.stripOffsets[k]);
        // The page decoder reads uncompressed rows as far as the file goes,
        // whatever the byte counts say.
        sizes[k] = page.compression == kCompressionNone
                       ? std::min(expected, offset < fileSize ? fileSize - offset : 0)
                       : codedStripSize(page, fileSize, k, offset, expected);
        total += sizes[k];
        if (total > most)
            return nullptr;
    }
    kept->fileSize = fileSize;
    if ((kept->file = KeptFile::hold(in)))
        return kept;
    kept->data.reserve(size_t(total));
    std::vector<double> offsets, counts;
    for (uint64_t k = 0; k < strips; ++k) {
        in.clear();
        in.seekg(std::streamoff(toUnsigned<uint32_t>(page.stripOffsets[k])));
        const size_t start = kept->data.size();
        readAppend(in, size_t(sizes[k]), kept->data);
        if (page.fillOrder == kFillLsbFirst)
            reverseBits(reinterpret_cast<uint8_t*>(kept->data.data() + start), kept->data.size() - start);
        offsets.push_back(double(start));
        counts.push_back(double(kept->data.size() - start));
    }
    kept->page.stripOffsets = std::move(offsets);
    kept->page.stripByteCounts = std::move(counts);
    kept->page.fillOrder = 1;
    kept->fileSize = kept->data.size();
    return kept;
}

// The stream a decoder reads kept strips from: the copied bytes, or a
// stream of its own on the kept file.
std::unique_ptr<std::istream> keptSource(const TiffKeptStrips& kept)
{
    if (!kept.file)
        return std::make_unique<MemoryInput>(kept.data);
    return kept.file->reader();
}

// Decodes kept strips in row order into the caller's rows, a strip at a
// time, with the steps the page decoder takes after decoding. A kept file
// that changed since the page was read (cut, rewritten) or that cannot be
// read again gives no more strips: the rows from there on are white, with
// one line on standard error, rather than a page pieced together from two
// files.
class TiffRowDecoder : public RowDecoder
{
public:
    explicit TiffRowDecoder(std::shared_ptr<const TiffKeptStrips> strips)
        : kept(std::move(strips)), source(keptSource(*kept)),
          decoder(*source, kept->page, kept->fileSize, nullptr, 0, kept->rowBytes, kept->rowBytes,
                  int(kept->page.width))
    {
    }

    uint32_t bandRows() const override { return kept->stripHeight; }

    // `stride` is the page's row bytes: the kept strips decode to packed rows.
    void decodeRows(uint8_t* into, size_t stride, uint32_t count) override
    {
        const PageSettings& page = kept->page;
        decoder.setBuffer(into, uint64_t(count) * stride);
        uint32_t y = 0;
        // Checked once a band: a stat for every strip would cost more than
        // the reads themselves where strips are a row or two.
        const bool readable = stripsReadable();
        while (readable && y < count && row + y < page.height) {
            const uint32_t rows = std::min(kept->stripHeight, page.height - (row + y));
            decoder.decode(strip++, uint64_t(y) * stride, rows);
            y += rows;
        }
        undoStoredOrder(into, y, uint32_t(stride), 1, uint32_t(stride), page.samplesPerPixel, page, kept->bigEndian);
        if (y < count)
            std::memset(into + uint64_t(y) * stride, page.whiteByte(), size_t(uint64_t(count - y) * stride));
        row += count;
        if (row >= page.height && decoder.streamFailed)
            CodecWarning() << "stream error!" << std::endl;
    }

private:
    // Whether the strips from the next row on can be read as the page was
    // read; says once when they cannot.
    bool stripsReadable()
    {
        if (!lost && kept->file && !kept->file->readable(*source, "tiff", row))
            lost = true;
        return !lost;
    }

    std::shared_ptr<const TiffKeptStrips> kept;
    std::unique_ptr<std::istream> source;
    StripDecoder decoder;
    uint32_t row = 0;  // the page row decoded next
    size_t strip = 0;  // the strip decoded next
    bool lost = false;  // whether the kept file gave out
};

// Interleaves a page stored plane after plane (plane p's row y at row
// p * height + y of rows of `planeRow` bytes) into whole pixels.
void interleavePlanes(Image& image, int height)
{
    Image planes;
    planes.copyTransferOwnership(image);
    image.copyMeta(planes);
    image.resize(planes.w, height + 1);
    const uint32_t stride = image.stride();
    const uint32_t planeRow = stride / image.spp;
    const uint8_t* from = planes.getRawData();
    uint8_t* to = image.getRawData();
    for (int y = 0; y < height; ++y) {
        for (int p = 0; p < image.spp; ++p)
            std::memcpy(to + uint64_t(y + 1) * stride + uint64_t(p) * planeRow,
                        from + (uint64_t(p) * height + y) * planeRow, planeRow);
        colorspace_pack_line(image, y, y + 1);
    }
    image.h = height;
    image.setRawData();
}

// Counts the IFDs from the one at `offset` to the end of the chain, leaving
// the stream after the last next-IFD field. A revisited IFD ends the count
// (with a diagnostic), and so does a chain cut off by the end of the file.
int countPages(std::istream& in, bool bigEndian, uint32_t offset)
{
    std::unordered_set<uint32_t> visited{offset};
    in.clear();
    in.seekg(offset);
    int pages = 1;
    try {
        while (uint32_t next = seekNextIFD(&in, bigEndian, true)) {
            if (!visited.insert(next).second) {
                CodecWarning() << "tiff: IFD chain loops at " << next << std::endl;
                break;
            }
            if (uint32_t(pages) >= kMaxTiffPages) {
                CodecWarning() << "tiff: IFD chain longer than " << kMaxTiffPages << " pages" << std::endl;
                break;
            }
            ++pages;
        }
    } catch (const std::runtime_error&) {
        CodecWarning() << "tiff: IFD chain cut off after " << pages << " pages" << std::endl;
    }
    return pages;
}

// The page's resolution, in dots per inch whatever unit the file uses.
void setResolution(Image& image, const PageSettings& page)
{
    const double scale = page.resolutionUnit == kResolutionCentimetre ? kCentimetresPerInch : 1.0;
    image.setResolution(toInt(std::round(double(toInt(page.xres)) * scale)),
                        toInt(std::round(double(toInt(page.yres)) * scale)));
}

// The result of a page read: the number of pages for page 0, else 1, with
// the stream back at offset 0.
int pagesRead(std::istream& in, bool bigEndian, uint32_t ifd, int index)
{
    const int result = index > 0 ? 1 : countPages(in, bigEndian, ifd);
    in.clear();
    in.seekg(0);
    return result;
}

int refuse(std::istream& in, const std::string& message)
{
    if (!message.empty())
        codecWarning(message);
    in.clear();
    in.seekg(0);
    return 0;
}

// Refuses a page that cannot be what it claims (a size beyond the limits,
// more pixels than its data can code).
int refuseImplausible(std::istream& in, const std::string& message)
{
    codecImplausible(message);
    return refuse(in, "");
}

}  // namespace

template <typename T>
T tiffRead(std::istream* stream, bool bigEndian, int width)
{
    if (width != 0 && width != int(sizeof(T)))
        CodecNote() << "warning: unimplemented short read!" << std::endl;
    unsigned char b[sizeof(T)];
    stream->read(reinterpret_cast<char*>(b), sizeof b);
    if (stream->bad() || stream->fail())
        throw std::runtime_error("read error");
    using Bits = std::conditional_t<sizeof(T) == 1, uint8_t,
                                    std::conditional_t<sizeof(T) == 2, uint16_t,
                                                       std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    Bits bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        bits = Bits(bits << 4 << 4 | b[bigEndian ? i : sizeof(T) - 1 - i]);
    return std::bit_cast<T>(bits);
}

template int tiffRead<int>(std::istream*, bool, int);
template short tiffRead<short>(std::istream*, bool, int);
template double tiffRead<double>(std::istream*, bool, int);
template float tiffRead<float>(std::istream*, bool, int);
template signed char tiffRead<signed char>(std::istream*, bool, int);
template unsigned int tiffRead<unsigned int>(std::istream*, bool, int);
template unsigned short tiffRead<unsigned short>(std::istream*, bool, int);
template unsigned char tiffRead<unsigned char>(std::istream*, bool, int);

std::vector<double> tiffReadArray(std::istream* stream, bool bigEndian, int type, int count)
{
    std::vector<double> values;
    for (int i = 0; i < count; ++i) {
        switch (type) {
        case 1: values.push_back(tiffRead<unsigned char>(stream, bigEndian, 0)); break;
        case 3: values.push_back(tiffRead<unsigned short>(stream, bigEndian, 0)); break;
        case 4: values.push_back(tiffRead<unsigned int>(stream, bigEndian, 0)); break;
        case 5: {
            const unsigned n = tiffRead<unsigned int>(stream, bigEndian, 0);
            const unsigned d = tiffRead<unsigned int>(stream, bigEndian, 0);
            // A zero denominator has no value; 0 keeps the page readable.
            values.push_back(d ? double(n / d) : 0.0);
            break;
        }
        case 6: values.push_back(tiffRead<signed char>(stream, bigEndian, 0)); break;
        case 7: values.push_back(std::numeric_limits<double>::quiet_NaN()); break;
        case 8: values.push_back(tiffRead<short>(stream, bigEndian, 0)); break;
        case 9: values.push_back(tiffRead<int>(stream, bigEndian, 0)); break;
        case 10: {
            const int n = tiffRead<int>(stream, bigEndian, 0);
            const int d = tiffRead<int>(stream, bigEndian, 0);
            // INT_MIN / -1 overflows; its true value is taken instead.
            values.push_back(d == 0 ? 0.0 : d == -1 ? -double(n) : double(n / d));
            break;
        }
        case 11: values.push_back(tiffRead<float>(stream, bigEndian, 0)); break;
        case 12: values.push_back(tiffRead<double>(stream, bigEndian, 0)); break;
        default:
            CodecWarning() << "unsupported vector type " << type << std::endl;
            values.push_back(std::numeric_limits<double>::quiet_NaN());
        }
    }
    return values;
}

std::vector<std::string> tiffReadStrArray(std::istream* stream, bool bigEndian, int, int count)
{
    std::vector<std::string> strings;
    std::string current;
    for (int i = 0; i < count; ++i) {
        const char c = char(tiffRead<unsigned char>(stream, bigEndian, 0));
        if (c) {
            current += c;
        } else {
            strings.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) {
        CodecNote() << "last str not 0-terminated?" << std::endl;
        strings.push_back(current);
    }
    return strings;
}

uint32_t seekNextIFD(std::istream* stream, bool bigEndian, bool quiet)
{
    const unsigned entries = tiffRead<unsigned short>(stream, bigEndian, 0);
    stream->seekg(std::streamoff(kEntrySize * entries), std::ios::cur);
    const uint32_t next = tiffRead<unsigned int>(stream, bigEndian, 0);
    if (next != 0) {
        stream->seekg(next);
        if (!stream->good()) {
            CodecWarning() << "seek error for next IFD" << std::endl;
            return 0;
        }
    } else if (!quiet) {
        CodecWarning() << "nextIFD 0 while seeking next IFD " << std::endl;
    }
    return next;
}

int TIFF2Codec::readImage(std::istream* stream, Image& image, const std::string& decompress, int index)
{
    return readImageImpl(stream, image, decompress, index, false);
}

int TIFF2Codec::readImageImpl(std::istream* stream, Image& image, const std::string& decompress, int index,
                              bool walkOnly)
{
    std::istream& in = *stream;
    char order[2];
    if (!in.read(order, 2) || (order[0] != 'I' && order[0] != 'M' && order[1] != 'I' && order[1] != 'M'))
        return refuse(in, "");
    const bool bigEndian = order[0] == 'M';
    const bool debug = hasOption(decompress, "debug");
    // A stream too short for the magic number holds no TIFF file either;
    // probing must not end in an exception for a two-byte text file.
    char magic[2];
    if (!in.read(magic, 2) || (bigEndian ? magic[0] != 0 || magic[1] != 42 : magic[0] != 42 || magic[1] != 0))
        return refuse(in, "");

    // Offsets and counts are bounded by the file's size where it is known.
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    const uint64_t fileSize = end >= 0 ? uint64_t(end) : std::numeric_limits<uint64_t>::max();
    in.clear();
    in.seekg(4);

    // Page selection; an IFD met twice means the chain loops and the page
    // asked for lies beyond its end.
    uint32_t ifd = tiffRead<unsigned int>(stream, bigEndian, 0);
    if (ifd == 0 || index < 0)
        return refuse(in, "");
    in.seekg(ifd);
    std::unordered_set<uint32_t> visited{ifd};
    for (int i = 0; i < index; ++i) {
        ifd = seekNextIFD(stream, bigEndian, true);
        if (ifd == 0 || !visited.insert(ifd).second)
            return refuse(in, "");
    }
    if (walkOnly)
        return index + countPages(in, bigEndian, ifd);

    IfdReader reader{stream, bigEndian, debug, fileSize, {}, {}};
    const unsigned entries = tiffRead<unsigned short>(stream, bigEndian, 0);
    image.setResolution(0, 0);
    if (entries == 0)
        return refuse(in, "ImageWidth zero");
    for (unsigned e = 0; e < entries; ++e) {
        in.clear();
        in.seekg(std::streamoff(ifd + 2 + kEntrySize * e));
        reader.readEntry();
        if (!reader.refusal.empty())
            return refuse(in, reader.refusal);
    }
    const PageSettings& page = reader.page;
    if (const std::string why = checkPage(page); !why.empty())
        return refuse(in, why);
    if (const std::string why = checkSize(page); !why.empty())
        return refuseImplausible(in, why);

    // Geometry: a tiled page's buffer holds whole tiles.
    const int spp = page.samplesPerPixel;
    const int bps = page.bps();
    const bool tiled = page.tileWidth != 0 && page.tileLength != 0;
    const uint32_t across = tiled ? (page.width + page.tileWidth - 1) / page.tileWidth : 1;
    const uint32_t bufferWidth = tiled ? page.tileWidth * across : page.width;
    const uint32_t bufferHeight =
        tiled ? (page.height + page.tileLength - 1) / page.tileLength * page.tileLength : page.height;
    const uint64_t stride = (uint64_t(bufferWidth) * spp * bps + 7) / 8;
    if (stride * bufferHeight > kMaxPixelBytes)
        return refuseImplausible(in, "image exceeds the pixel memory limit");
    const uint64_t bufferSize = stride * bufferHeight;
    const int planes = page.planar == 2 ? spp : 1;
    const uint32_t planeRow = uint32_t(stride / planes);
    const uint32_t stripRow = planeRow / across;
    // RowsPerStrip 0 makes no sense; taken as one strip for the page.
    const uint32_t stripHeight = tiled ? page.tileLength : page.rowsPerStrip ? page.rowsPerStrip : page.height;
    const uint32_t planeHeight = tiled ? bufferHeight : page.height;  // rows of one plane in the buffer
    const uint64_t stripsDown = (uint64_t(page.height) + stripHeight - 1) / stripHeight;
    const uint64_t strips = planes * stripsDown * across;
    if (const std::string why = checkStripData(page, fileSize, strips, bufferSize, stripRow); !why.empty())
        return refuseImplausible(in, why);

    // A Group 4 page of one strip is kept as the file holds it and decoded
    // when its pixels are first needed. Data without its end-of-block code
    // may be cut short: it is decoded now, where rows that run out refuse
    // the page.
    if (keepsGroup4(page, strips)) {
        std::string strip;
        const uint64_t offset = toUnsigned<uint32_t>(page.stripOffsets[0]);
        in.clear();
        in.seekg(std::streamoff(offset));
        readStrip(in, page, fileSize, 0, offset, bufferSize, strip);
        if (endsWithEOFB(strip)) {
            image.setRawData(nullptr);
            image.w = int(page.width);
            image.h = int(page.height);
            image.spp = 1;
            image.bps = 1;
            image.rowstride = 0;
            setResolution(image, page);
            image.setCodec(new TIFF2Codec(&image, std::move(strip), int(page.width), int(page.height),
                                          page.faxBlackIs1()));
            return pagesRead(in, bigEndian, ifd, index);
        }
    }

    // A page of strips that decode in row order is kept and decoded when
    // its pixels are first needed, or streamed to a writer strip by strip.
    if (auto kept = decodesInRows(page, strips)
                        ? keepStrips(in, page, fileSize, strips, uint32_t(stride), stripHeight, bigEndian)
                        : nullptr) {
        image.setRawData(nullptr);
        image.w = int(page.width);
        image.h = int(page.height);
        image.spp = uint8_t(spp);
        image.bps = uint8_t(bps);
        image.rowstride = 0;
        setResolution(image, page);
        image.setCodec(new TIFF2Codec(&image, std::move(kept)));
        return pagesRead(in, bigEndian, ifd, index);
    }

    // The page is decoded aside, so that a page that fails leaves the
    // caller's image as it was.
    Image decoded;
    decoded.spp = uint8_t(spp);
    decoded.bps = uint8_t(bps);
    decoded.resize(int(bufferWidth), int(bufferHeight));
    // Every strip fills its own rows, decoded or white; only a page whose
    // list of strips falls short is made white first.
    if (strips > page.stripOffsets.size())
        std::memset(decoded.getRawData(), page.whiteByte(), size_t(bufferSize));

    StripDecoder decoder(in, page, fileSize, decoded.getRawData(), bufferSize, planeRow, stripRow,
                         int(tiled ? page.tileWidth : page.width));
    // Strips beyond the list of offsets stay white; the loop ends with the
    // list, so a huge page with a short list costs nothing.
    if (strips > page.stripOffsets.size())
        CodecWarning() << "tiff: " << page.stripOffsets.size() << " strip offsets for " << strips
                  << " strips, the rest left white" << std::endl;
    size_t k = 0;
    for (int p = 0; p < planes; ++p)
        for (uint32_t y = 0; y < page.height && k < page.stripOffsets.size(); y += std::min(stripHeight, page.height - y))
            for (uint32_t t = 0; t < across && k < page.stripOffsets.size(); ++t, ++k) {
                // A tile always holds whole tiles' rows, and so does the buffer.
                const uint32_t rows = tiled ? stripHeight : std::min(stripHeight, page.height - y);
                decoder.decode(k, (uint64_t(p) * planeHeight + y) * planeRow + uint64_t(t) * stripRow, rows);
                if (decoder.rowsRanOut)
                    return refuse(in, "");
            }

    // After decoding, in this order: samples of more than 8 bits to the
    // machine's order, the predictor undone on the samples as stored (strip
    // rows, plane by plane), floating-point samples to 8 bits, planes
    // interleaved, tiles cut to the page, 16-bit RGBA to 8 bits.
    undoStoredOrder(decoded.getRawData(), uint64_t(planes) * planeHeight, planeRow, across, stripRow,
                    planes > 1 ? 1 : spp, page, bigEndian);
    if (page.sampleFormat == kSampleFloat)
        colorspace_de_ieee(decoded, page.floatRange[0], page.floatRange[1]);
    if (planes > 1)
        interleavePlanes(decoded, int(planeHeight));
    if (tiled) {
        decoded.rowstride = decoded.stride();
        decoded.w = int(page.width);
        decoded.h = int(page.height);
    }
    if (spp == 4 && decoded.bps == 16 && page.photometric != kSeparated)
        colorspace_16_to_8(decoded);  // 16-bit RGBA is no format of ours; its 8-bit form is
    if (spp == 1 && !page.colourMap.empty()) {
        const size_t n = page.colourMap.size() / 3;
        const uint16_t* map = page.colourMap.data();
        colorspace_de_palette(decoded, int(n), map, map + n, map + 2 * n);
    } else if (page.invertAfterDecoding()) {
        invert(decoded);
    } else if (spp == 4 && page.photometric == kSeparated) {
        colorspace_cmyk_to_rgb(decoded);
    }
    if (decoder.streamFailed)
        CodecWarning() << "stream error!" << std::endl;

    setResolution(image, page);
    decoded.setResolution(image.xres, image.yres);
    image.setCodec(nullptr);
    image.copyTransferOwnership(decoded);
    return pagesRead(in, bigEndian, ifd, index);
}

TIFF2Codec::TIFF2Codec(Image* image, std::string group4, int columns, int rows, bool blackIs1)
    : ImageCodec(image), _stream(nullptr), _append(false), _started(false), _bigEndian(false),
      _group4(std::move(group4)), _columns(columns), _rows(rows), _blackIs1(blackIs1)
{
}

TIFF2Codec::TIFF2Codec(Image* image, std::shared_ptr<const TiffKeptStrips> strips)
    : ImageCodec(image), _stream(nullptr), _append(false), _started(false), _bigEndian(false), _columns(0), _rows(0),
      _blackIs1(false), _strips(std::move(strips))
{
}

bool TIFF2Codec::decodesInOrder(const Image& image)
{
    return _strips && &image == _image && image.w == int(_strips->page.width) &&
           image.h == int(_strips->page.height) && image.spp == _strips->page.samplesPerPixel &&
           image.bps == _strips->page.bps();
}

std::unique_ptr<RowDecoder> TIFF2Codec::decodeInOrder(Image& image)
{
    if (!decodesInOrder(image))
        return nullptr;
    return std::make_unique<TiffRowDecoder>(_strips);
}

void TIFF2Codec::decodeNow(Image* image)
{
    if (_strips && image == _image) {
        const PageSettings& page = _strips->page;
        image->spp = uint8_t(page.samplesPerPixel);
        image->bps = uint8_t(page.bps());
        image->rowstride = 0;
        image->resize(int(page.width), int(page.height));
        TiffRowDecoder(_strips).decodeRows(image->getRawData(), image->stride(), page.height);
        // The pixels are the image's now: the strips would only double the
        // page's memory, as no writer takes them as they are.
        _strips.reset();
        return;
    }
    if (_group4.empty() || image != _image || _columns < 1 || _rows < 1)
        return;
    image->spp = 1;
    image->bps = 1;
    image->resize(_columns, _rows);
    uint8_t* pixels = image->getRawData();
    const size_t stride = image->stride();
    const FaxRows fax = DecodeCCITT(reinterpret_cast<const uint8_t*>(_group4.data()), _group4.size(), _columns,
                                    _rows, -1, false, _blackIs1, pixels, stride);
    if (fax.completed < _rows) {
        // The strip ended with its end-of-block code, yet rows are missing:
        // those the data holds stay, the others are white.
        const int reached = fax.completed + (fax.partial ? 1 : 0);
        CodecWarning() << "decompression error!? " << uint64_t(reached) * stride << " " << uint64_t(_rows) * stride
                  << std::endl;
        std::memset(pixels + uint64_t(reached) * stride, 0xFF, uint64_t(_rows - reached) * stride);
    }
}

const std::string* TIFF2Codec::keptGroup4(const Image& image, bool& blackIs1) const
{
    if (_group4.empty() || &image != _image || image.modified || image.w != _columns || image.h != _rows)
        return nullptr;
    if (!_group4Portable) {
        const size_t stride = (size_t(_columns) + 7) / 8;
        std::vector<uint8_t> rows(stride * size_t(_rows));
        const FaxRows fax = DecodeCCITT(reinterpret_cast<const uint8_t*>(_group4.data()), _group4.size(), _columns,
                                        _rows, -1, false, _blackIs1, rows.data(), stride);
        _group4Portable = fax.completed == _rows && !fax.partial && !fax.ambiguous;
    }
    if (!*_group4Portable)
        return nullptr;
    blackIs1 = _blackIs1;
    return &_group4;
}
