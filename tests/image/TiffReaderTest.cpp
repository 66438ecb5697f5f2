// TIFF reader: files made by libtiff's tiffcp and ImageMagick in every
// compression, byte order and layout read pixel for pixel like their netpbm
// source; hand-built files cover the tags, the refusals and hostile input.

#include "CodecTestSupport.hpp"
#include "LzwEncoder.hpp"
#include "TestSupport.hpp"
#include "TiffProbe.hpp"

#include "image/CCITT.hpp"
#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "image/TIFFCodec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

using codectest::expectReadsLikeImageMagick;
using testing::HasSubstr;
using testing::Not;
using testsupport::quoted;

// Builds TIFF files entry by entry: header, a data area, then the IFDs with
// their out-of-line values, chained in order.
class TiffBuilder
{
public:
    // The first page exists from the start, so entries can be added at once. The byte order is
    // fixed here because numbers are turned into bytes as they are added, not in build().
    explicit TiffBuilder(bool bigEndian = false) : big(bigEndian) { pages.emplace_back(); }

    // Appends bytes to the data area and returns their file offset.
    uint32_t data(const std::string& bytes)
    {
        // The header takes 8 bytes and build() puts the data area right behind it, so this offset
        // is already final and can go into an entry before the file exists. Anything inserted
        // before the area would break it.
        const uint32_t at = uint32_t(8 + area.size());
        area += bytes;
        return at;
    }
    // An entry of numbers (RATIONALs as numerator, denominator pairs).
    void entry(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values)
    {
        const int size = typeSize(type);
        std::string bytes;
        for (const uint32_t v : values)
            bytes += number(v, type == 5 || type == 10 ? 4 : size);
        // A RATIONAL is two 4-byte numbers but counts as one value: {300, 1} becomes 8 bytes with
        // a count of 1.
        const uint32_t count = uint32_t(type == 5 || type == 10 ? values.size() / 2 : values.size());
        raw(tag, type, count, bytes);
    }
    void raw(uint16_t tag, uint16_t type, uint32_t count, const std::string& bytes)
    {
        // Setting a tag again replaces it. Tests rely on this to take a sound page and spoil or
        // enlarge one field. The map also keeps the tags in ascending order, as TIFF requires.
        pages.back()[tag] = {type, count, bytes};
    }
    void nextPage() { pages.emplace_back(); }

    // Each page is written as its out-of-line values followed by its IFD, whose position is
    // patched into the link before it. Offsets of values are known while the IFD is put together
    // because the values start at the current end of the file.
    std::string build()
    {
        std::string file = (big ? "MM" : "II") + number(42, 2) + number(0, 4) + area;
        // Cleared so that build() can be called more than once, as tests do to learn the size
        // before changing an entry.
        ifds.clear();
        // The header's first-IFD field at offset 4 is treated like the next-IFD field of an
        // earlier page, so the first page needs no special case.
        uint32_t previousNext = 4;
        for (const auto& page : pages) {
            std::string values;
            const uint32_t valuesAt = uint32_t(file.size());
            std::string ifd = number(uint32_t(page.size()), 2);
            for (const auto& [tag, e] : page) {
                ifd += number(tag, 2) + number(e.type, 2) + number(e.count, 4);
                // Short values stand at the start of the 4-byte field and are padded behind in
                // either byte order: a big-endian SHORT of 8 is 00 08 00 00.
                if (e.bytes.size() <= 4) {
                    ifd += e.bytes + std::string(4 - e.bytes.size(), '\0');
                } else {
                    ifd += number(uint32_t(valuesAt + values.size()), 4);
                    values += e.bytes;
                    // TIFF wants values at even offsets, so an odd length gets one byte of
                    // padding.
                    if (values.size() % 2)
                        values += '\0';
                }
            }
            file += values;
            const uint32_t at = uint32_t(file.size());
            file.replace(previousNext, 4, number(at, 4));
            ifds.push_back(at);
            file += ifd + number(0, 4);
            // The IFD was written with a next offset of 0, which ends the chain. The next round
            // overwrites these last four bytes if another page follows.
            previousNext = uint32_t(file.size() - 4);
        }
        return file;
    }

    // Offsets of the IFDs of the last build() and of their next-IFD fields.
    std::vector<uint32_t> ifds;
    // Valid only after build(), and only while no entries have been added since, because the
    // position is worked out from the current number of entries. Before build(), at() throws.
    uint32_t nextField(size_t page) const { return ifds.at(page) + 2 + 12 * uint32_t(pages.at(page).size()); }

    std::string number(uint32_t v, int bytes) const
    {
        std::string s;
        // Shifting the value rather than copying memory makes the result independent of the
        // machine: 42 in two bytes is 2A 00 little-endian and 00 2A big-endian.
        for (int i = 0; i < bytes; ++i)
            s += char(v >> (8 * (big ? bytes - 1 - i : i)));
        return s;
    }

private:
    struct Raw {
        uint16_t type;
        uint32_t count;
        std::string bytes;
    };
    static int typeSize(int type) { return type == 3 || type == 8 ? 2 : type == 4 || type == 9 || type == 11 ? 4 : 1; }

    bool big;
    std::string area;
    std::vector<std::map<uint16_t, Raw>> pages;
};

constexpr uint16_t kShort = 3, kLong = 4, kRational = 5;

// A one-strip page of the given layout with its data.
TiffBuilder simplePage(int w, int h, int spp, int bps, const std::string& strip, int compression = 1,
                       int photometric = 1)
{
    // The builder is returned, not the file, so callers can add or replace entries before build().
    // RowsPerStrip is left out, and its default puts the whole page in one strip.
    TiffBuilder b;
    const uint32_t at = b.data(strip);
    b.entry(256, kShort, {uint32_t(w)});
    b.entry(257, kShort, {uint32_t(h)});
    // BitsPerSample needs one value per sample. With four samples that is 8 bytes, which build()
    // stores outside the entry.
    b.entry(258, kShort, std::vector<uint32_t>(size_t(spp), uint32_t(bps)));
    b.entry(259, kShort, {uint32_t(compression)});
    b.entry(262, kShort, {uint32_t(photometric)});
    b.entry(273, kLong, {at});
    b.entry(277, kShort, {uint32_t(spp)});
    b.entry(279, kLong, {uint32_t(strip.size())});
    return b;
}

struct Read {
    int result = 0;
    std::string messages;
};

TIFF2Codec& tiffCodec()
{
    // Registration comes before the loader is asked, and it also prepares the registry for the
    // tests that read by file name. The cast relies on the loader handing out a TIFF2Codec.
    registerStandardCodecs();
    return *static_cast<TIFF2Codec*>(tiff2Loader());
}

// Reads page `index` and decodes it, with the messages of both: a page kept
// by the codec reports its damaged strips when it is decoded.
Read readTiff(const std::string& bytes, Image& image, int index = 0, const std::string& options = "")
{
    std::istringstream in(bytes);
    testing::internal::CaptureStderr();
    Read r;
    try {
        r.result = tiffCodec().readImage(&in, image, options, index);
        // Asking for the pixels forces a kept page to decode while stderr is still captured.
        // Later, its strip errors would miss `messages`.
        if (r.result > 0)
            image.getRawData();
    } catch (...) {
        // The capture has to end on this path too, or the next readTiff would start a second one.
        // Tests that expect an exception depend on it.
        testing::internal::GetCapturedStderr();
        throw;
    }
    r.messages = testing::internal::GetCapturedStderr();
    // Whatever the result, the stream must be back at its start. A stream left in a failed state
    // gives -1 here, so this also checks that errors were cleared.
    EXPECT_EQ(in.tellg(), std::streampos(0));
    return r;
}

// The image's rows, packed, with the bits past the last pixel cleared.
std::string rowsOf(const Image& image)
{
    const size_t fill = image.stridefill();
    // How many bits of a row's last byte hold pixels, with 0 meaning the whole byte. At 101 pixels
    // of 1 bit it is 5, and the mask 0xFF << 3 keeps the top five. Clearing the rest allows rows
    // to be compared as whole bytes.
    const unsigned bits = unsigned(image.w) * image.spp * image.bps % 8;
    std::string rows;
    for (int y = 0; y < image.h; ++y) {
        // Rows are found by the stride but cut to the packed length, so images with padding or
        // whole-tile rows compare like packed ones.
        std::string row(reinterpret_cast<const char*>(image.getRawData()) + size_t(y) * image.stride(), fill);
        if (bits)
            row.back() = char(row.back() & (0xFF << (8 - bits)));
        rows += row;
    }
    return rows;
}

// A binary netpbm file as our rows: P4 bits inverted (set is white), 16-bit
// samples in the machine's order.
struct Netpbm {
    int w = 0, h = 0, spp = 0, bps = 0;
    std::string rows;
};

Netpbm parseNetpbm(const std::string& bytes)
{
    std::istringstream in(bytes);
    std::string magic;
    Netpbm p;
    int maxval = 1;
    in >> magic >> p.w >> p.h;
    // A bitmap has no maximum value in its header. Reading one would swallow raster bytes.
    if (magic != "P4")
        in >> maxval;
    // Exactly one white-space byte separates header and raster. Skipping white space in general
    // could also eat pixels that happen to have such values.
    in.get();
    p.spp = magic == "P6" ? 3 : 1;
    p.bps = magic == "P4" ? 1 : maxval > 255 ? 16 : 8;
    p.rows = bytes.substr(size_t(in.tellg()));
    if (magic == "P4")
        for (char& c : p.rows)
            c = char(~c);
    if (p.bps == 16 && std::endian::native == std::endian::little)
        for (size_t i = 0; i + 1 < p.rows.size(); i += 2)
            std::swap(p.rows[i], p.rows[i + 1]);
    const unsigned bits = unsigned(p.w) * p.spp * p.bps % 8;
    const size_t fill = (size_t(p.w) * p.spp * p.bps + 7) / 8;
    // This has to come after the inversion, which turns the zero padding of P4 rows into ones. The
    // loop steps through the last byte of each row.
    if (bits)
        for (size_t at = fill - 1; at < p.rows.size(); at += fill)
            p.rows[at] = char(p.rows[at] & (0xFF << (8 - bits)));
    return p;
}

void expectSamePixels(const Image& image, const Netpbm& source)
{
    EXPECT_EQ(image.w, source.w);
    EXPECT_EQ(image.h, source.h);
    EXPECT_EQ(int(image.spp), source.spp);
    EXPECT_EQ(int(image.bps), source.bps);
    // Compared inside EXPECT_TRUE, a mismatch does not print both rasters.
    EXPECT_TRUE(rowsOf(image) == source.rows) << "pixels differ";
}

// Runs a shell command that prepares a test file. A failure is recorded with the tool's output,
// but the test goes on.
std::string make(const std::string& command)
{
    const auto r = testsupport::run(command, true);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
    return r.output;
}

}  // namespace

TEST(TiffReader, ReadsWhatTiffcpWritesPixelForPixel)
{
    struct Source {
        const char* name;
        const char* convert;  // ImageMagick arguments that make the picture
        std::vector<std::string> options;
    };
    // Applied to each source. Strips of 7 rows leave a last strip of a single row for 50 rows, and
    // 64 x 32 tiles do not divide 100 x 50, so unfinished strips and tiles are covered.
    const std::vector<std::string> common = {
        "-c none -B", "-c none -L", "-c lzw -B", "-c lzw -L", "-c zip -B", "-c zip -L", "-c packbits -r 7",
        "-c lzw -t -w 64 -l 32", "-c packbits -t -w 64 -l 32 -B", "-c none -f lsb2msb", "-c lzw -f lsb2msb"};
    // Horizontal differencing works on whole samples of 8 bits or more, so the bitmap source goes
    // without these.
    const std::vector<std::string> predicted = {"-c lzw:2 -B", "-c lzw:2 -L", "-c zip:2 -B -r 9", "-c zip:2 -L",
                                                "-c lzw:2 -t -w 64 -l 32"};
    auto with = [&](std::vector<std::string> extra, bool predictor) {
        std::vector<std::string> all = common;
        all.insert(all.end(), extra.begin(), extra.end());
        if (predictor)
            all.insert(all.end(), predicted.begin(), predicted.end());
        return all;
    };
    const Source sources[] = {
        {"rgb.ppm", "-size 100x50 gradient:red-blue -depth 8",
         with({"-p separate -c lzw:2", "-p separate -r 8 -B", "-p separate -t -w 64 -l 32 -c zip:2 -L"}, true)},
        {"gray.pgm", "-size 100x50 plasma:fractal -colorspace gray -depth 8", with({}, true)},
        {"gray16.pgm", "-size 100x50 gradient:black-white -depth 16", with({}, true)},
        {"bits.pbm", "-size 101x50 gradient: -threshold 50%",
         with({"-c g3", "-c g3:1d:fill -B", "-c g3:2d:fill", "-c g4 -L", "-c g4 -f lsb2msb", "-c g3:2d -f lsb2msb",
               "-c g4 -t -w 64 -l 32"},
              false)},
    };
    testsupport::TempDir dir;
    for (const Source& s : sources) {
        const std::string source = dir.file(s.name), base = dir.file("base.tif"), tiff = dir.file("test.tif");
        // The picture is written as netpbm first and the TIFF is made from that file, so both hold
        // the same samples. The fixed seed makes the random plasma repeatable.
        make("convert -seed 5 " + std::string(s.convert) + " " + quoted(source) + " && convert " + quoted(source) +
             " " + quoted(base));
        const Netpbm expected = parseNetpbm(testsupport::readFile(source));
        for (const std::string& options : s.options) {
            SCOPED_TRACE(std::string(s.name) + " " + options);
            make("tiffcp " + options + " " + quoted(base) + " " + quoted(tiff));
            Image image;
            const Read r = readTiff(testsupport::readFile(tiff), image);
            EXPECT_EQ(r.result, 1);
            // Matches both "Error" and "error". Warnings are allowed here.
            EXPECT_THAT(r.messages, Not(HasSubstr("rror")));
            expectSamePixels(image, expected);
        }
    }
}

TEST(TiffReader, ReadsEachPageAndCountsThem)
{
    testsupport::TempDir dir;
    std::vector<Netpbm> pages;
    std::string inputs;
    for (int i = 0; i < 3; ++i) {
        // The pages are 20, 21 and 22 pixels wide and start at different grays, so returning the
        // wrong page shows at once in the size.
        const std::string pnm = dir.file("p" + std::to_string(i) + ".pgm"), tif = dir.file(std::to_string(i) + ".tif");
        make("convert -size " + std::to_string(20 + i) + "x9 gradient:gray" + std::to_string(10 * i) +
             "-white -depth 8 " + quoted(pnm) + " && convert " + quoted(pnm) + " " + quoted(tif));
        pages.push_back(parseNetpbm(testsupport::readFile(pnm)));
        inputs += quoted(tif) + " ";
    }
    const std::string multi = dir.file("multi.tif");
    make("tiffcp -c lzw " + inputs + quoted(multi));
    const std::string bytes = testsupport::readFile(multi);
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        Image image;
        // A read of page 0 also reports how many pages there are; a read of a later page returns
        // just 1.
        EXPECT_EQ(readTiff(bytes, image, index).result, index == 0 ? 3 : 1);
        expectSamePixels(image, pages[size_t(index)]);
    }
    Image image;
    // An index past the end or below zero is not an error to throw but a plain 0.
    EXPECT_EQ(readTiff(bytes, image, 3).result, 0);
    EXPECT_EQ(readTiff(bytes, image, -1).result, 0);

    // The walk alone counts from the page asked for and leaves the stream
    // after the last next-IFD field.
    std::istringstream in(bytes);
    // The last argument asks for the walk without decoding. For page 1 it gives 3, where a normal
    // read of that page gives 1.
    EXPECT_EQ(tiffCodec().readImageImpl(&in, image, "", 1, true), 3);
    TiffChain chain;
    std::istringstream again(bytes);
    ASSERT_TRUE(walkTiffChain(again, chain));
    // The next-IFD field is 4 bytes wide, so the stream ends up 4 past its start.
    EXPECT_EQ(uint64_t(in.tellg()), chain.lastNextField + 4);
}

TEST(TiffReader, TiledPagesKeepTheirWholeTileRows)
{
    // 100 x 50 pixels in 64 x 32 tiles: four tiles, a 128 x 64 buffer.
    testsupport::TempDir dir;
    for (const char* kind : {"gray", "bits"}) {
        SCOPED_TRACE(kind);
        const bool bits = std::string(kind) == "bits";
        const std::string pnm = dir.file(bits ? "t.pbm" : "t.pgm"), base = dir.file("t.tif"),
                          tiled = dir.file("tiled.tif");
        make("convert -size 100x50 gradient: " + std::string(bits ? "-threshold 40% " : "-depth 8 ") + quoted(pnm) +
             " && convert " + quoted(pnm) + " " + quoted(base) + " && tiffcp -t -w 64 -l 32 " + quoted(base) + " " +
             quoted(tiled));
        Image image;
        EXPECT_EQ(readTiff(testsupport::readFile(tiled), image).result, 1);
        EXPECT_EQ(image.w, 100);
        EXPECT_EQ(image.h, 50);
        // The buffer holds two whole tiles across, 128 pixels: 128 bytes for gray and 16 for bits,
        // although a packed row of 100 bits needs just 13. rowsOf steps by this stride and cuts
        // the surplus off.
        EXPECT_EQ(image.rowstride, bits ? 16u : 128u);
        expectSamePixels(image, parseNetpbm(testsupport::readFile(pnm)));
    }
}

TEST(TiffReader, ModifiedHuffmanRowsStartOnByteBoundaries)
{
    // Compression 2 by hand: rows of 8 pixels, each padded to a byte.
    // White 2, black 4, white 2 is 0111 011 0111; white 8 is 10011.
    const std::string strip = "\x76\xE0\x98\x76\xE0";
    TiffBuilder b = simplePage(8, 3, 1, 1, strip, 2, 0);
    testsupport::TempDir dir;
    const std::string file = dir.file("mh.tif"), plain = dir.file("plain.tif");
    testsupport::writeFile(file, b.build());
    Image image;
    EXPECT_EQ(readTiff(testsupport::readFile(file), image).result, 1);
    // White is a set bit in our images, so two white, four black and two white pixels are 1100
    // 0011, or C3.
    EXPECT_EQ(rowsOf(image), "\xC3\xFF\xC3");
    // libtiff decodes the same rows (black is 1 in its WhiteIsZero output).
    make("tiffcp -c none " + quoted(file) + " " + quoted(plain));
    const std::string bytes = testsupport::readFile(plain);
    // The length of 3 is passed because the pattern contains a zero byte, where a plain C string
    // would end.
    EXPECT_NE(bytes.find("\x3C\x00\x3C", 0, 3), std::string::npos);
}

TEST(TiffReader, PolarityFollowsPhotometricAndCoding)
{
    // One 8-pixel row: an uncompressed 0x0F, or its Group 4 coding with
    // blackIs1 false, which the decoder gives back white-is-set.
    std::ostringstream g4;
    const uint8_t row = 0x0F;
    EncodeCCITT(g4, &row, 8, 1, 1, true);
    struct Case {
        const char* why;
        std::string strip;
        int compression, photometric;
        uint8_t expected;
    };
    // The two codings need opposite handling. Raw rows are inverted for photometric 0, so 0F
    // becomes F0. Fax rows already come out of the decoder as F0 with white set, so photometric 0
    // leaves them and photometric 1 turns them into 0F.
    const Case cases[] = {
        {"uncompressed WhiteIsZero is inverted", "\x0F", 1, 0, 0xF0},
        {"uncompressed BlackIsZero is kept", "\x0F", 1, 1, 0x0F},
        {"Group 4 WhiteIsZero is kept as decoded", g4.str(), 4, 0, 0xF0},
        {"Group 4 BlackIsZero is inverted", g4.str(), 4, 1, 0x0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Image image;
        EXPECT_EQ(readTiff(simplePage(8, 1, 1, 1, c.strip, c.compression, c.photometric).build(), image).result, 1);
        EXPECT_EQ(uint8_t(rowsOf(image)[0]), c.expected);
    }
}

TEST(TiffReader, ColourMapsAndCmyk)
{
    Image image;
    // A gray ramp palette gives gray that is not inverted.
    std::vector<uint32_t> ramp;
    // A colour map lists all reds, then all greens, then all blues, as 16-bit values. i * 257
    // repeats the byte in both halves, so 0x10 becomes 0x1010 and 255 becomes 65535.
    for (int c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < 256; ++i)
            ramp.push_back(i * 257);
    TiffBuilder gray = simplePage(3, 1, 1, 8, std::string("\x00\x10\xFF", 3), 1, 3);
    gray.entry(320, kShort, ramp);
    EXPECT_EQ(readTiff(gray.build(), image).result, 1);
    EXPECT_EQ(image.spp, 1);
    EXPECT_EQ(rowsOf(image), std::string("\x00\x10\xFF", 3));

    // A colour palette gives RGB.
    std::vector<uint32_t> colours(3 * 4, 0);
    colours[1] = 0xFFFF;       // entry 1 red
    colours[4 + 2] = 0xFFFF;   // entry 2 green
    colours[8 + 3] = 0x8000;   // entry 3 half blue
    // 0x1B is 00 01 10 11, which are the indexes 0 to 3 in order. The expected pixels are
    // therefore the palette itself: black, red, green and a blue of 0x80, the high byte of 0x8000.
    TiffBuilder palette = simplePage(4, 1, 1, 2, "\x1B", 1, 3);
    palette.entry(320, kShort, colours);
    EXPECT_EQ(readTiff(palette.build(), image).result, 1);
    EXPECT_EQ(image.spp, 3);
    EXPECT_EQ(rowsOf(image), std::string("\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00\x80", 12));

    // CMYK becomes RGB.
    EXPECT_EQ(readTiff(simplePage(2, 1, 4, 8, std::string("\xFF\x00\x00\x00\x00\x00\x00\x40", 8), 1, 5).build(),
                       image)
                  .result,
              1);
    EXPECT_EQ(image.spp, 3);
    // Full cyan takes away all the red and leaves 00 FF FF. A black of 0x40 lowers each channel of
    // the second pixel to 255 - 64 = 191, or BF.
    EXPECT_EQ(rowsOf(image), std::string("\x00\xFF\xFF\xBF\xBF\xBF", 6));
}

TEST(TiffReader, ResolutionIsInDotsPerInch)
{
    struct Case {
        std::vector<uint32_t> x;
        uint32_t unit;
        int dpi;
    };
    // Unit 2 is the inch and unit 3 the centimetre: 118 per cm is 118 * 2.54 = 299.72, rounded to
    // 300. A third of a dot per inch rounds to 0, and a zero denominator must give 0 instead of a
    // division.
    const Case cases[] = {{{300, 1}, 2, 300}, {{1, 3}, 2, 0}, {{118, 1}, 3, 300}, {{5, 0}, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        TiffBuilder b = simplePage(8, 1, 1, 8, std::string(8, '\0'));
        b.entry(282, kRational, c.x);
        b.entry(283, kRational, c.x);
        b.entry(296, kShort, {c.unit});
        Image image;
        // Preset so that the cases expecting 0 prove the reader overwrites old values instead of
        // leaving them.
        image.xres = image.yres = 72;
        EXPECT_EQ(readTiff(b.build(), image).result, 1);
        EXPECT_EQ(image.xres, c.dpi);
        EXPECT_EQ(image.yres, c.dpi);
    }
}

TEST(TiffReader, DebugListsEveryEntry)
{
    TiffBuilder b = simplePage(8, 1, 1, 8, std::string(8, '\0'));
    // Six characters without the terminating zero that TIFF text should have, to bring out the
    // reader's remark about it.
    b.raw(305, 2, 6, std::string("ondrel", 6));
    b.entry(40000, kShort, {7, 8, 9});
    Image image;
    // The debug word is found behind another option and in any mix of cases.
    const Read r = readTiff(b.build(), image, 0, "x;DeBuG");
    EXPECT_EQ(r.result, 1);
    EXPECT_THAT(r.messages, HasSubstr("ImageWidth(256)\ttype: SHORT(3)\tsize: 2 #1 =2 \t8\n"));
    EXPECT_THAT(r.messages, HasSubstr("Software(305)\ttype: ASCII(2)\tsize: 1 #6 =6 \t@"));
    EXPECT_THAT(r.messages, HasSubstr("last str not 0-terminated?\n"));
    // Three SHORTs take 6 bytes, too many for the entry, so the listing shows where they are
    // stored and then their values.
    EXPECT_THAT(r.messages, HasSubstr("UNHANDLED: 40000\ttype: SHORT(3)\tsize: 2 #3 =6 \t@"));
    EXPECT_THAT(r.messages, HasSubstr("\t[7, 8, 9]\n\n"));
    const Read quiet = readTiff(b.build(), image);
    EXPECT_THAT(quiet.messages, Not(HasSubstr("ImageWidth")));
    // Tags the reader does not handle are reported even without the debug option.
    EXPECT_THAT(quiet.messages, HasSubstr("UNHANDLED: 40000"));
}

TEST(TiffReader, RefusedPagesLeaveTheImageAlone)
{
    // Each case replaces or adds one field of a page that would otherwise be read, so the message
    // can only come from that field.
    struct Case {
        const char* why;
        uint16_t tag, type;
        std::vector<uint32_t> values;
        const char* message;
    };
    const Case cases[] = {
        {"JPEG compression", 259, kShort, {7}, "NYI Compression: 7\n"},
        {"a JPEG tag", 512, kShort, {1}, "NYI: JPEGProc\n"},
        {"YCbCr subsampling", 530, kShort, {2, 1}, "NYI: YCbCrSubSampling 2 1\n"},
        {"YCbCr colours", 262, kShort, {6}, "NYI Photometric: 6\n"},
        {"CIELab colours", 262, kShort, {8}, "NYI Photometric: 8\n"},
        {"two samples", 277, kShort, {2}, "NYI SamplesPerPixel: 2\n"},
        {"varying depths", 258, kShort, {8, 8, 4}, "NYI varing BitsPerSample\n"},
        {"no width", 256, kShort, {0}, "ImageWidth zero\n"},
        {"a depth no format has", 258, kShort, {12}, "NYI BitsPerSample: 12\n"},
    };
    Image image;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TiffBuilder b = simplePage(8, 1, 1, 8, std::string(8, '\0'));
        b.entry(c.tag, c.type, c.values);
        // Set up afresh in each round, in a size and format the file does not have, so that a
        // refused read which touched the image would be noticed.
        image.spp = 3;
        image.bps = 8;
        image.resize(2, 2);
        const Read r = readTiff(b.build(), image);
        EXPECT_EQ(r.result, 0);
        EXPECT_THAT(r.messages, HasSubstr(c.message));
        EXPECT_EQ(image.w, 2);
        EXPECT_EQ(image.spp, 3);
    }
    // Sizes no scan has, and small files that claim huge pages, are refused
    // before anything is allocated.
    struct Huge {
        const char* why;
        uint32_t w, h;
        int bps, compression;
        std::string strip;
        const char* message;
    };
    // 64400 x 64020 is 4,122,888,000 pixels, beyond a signed 32-bit int and far above the limit.
    // The 20000 x 20000 pages stay below it and fail on their data instead: 200 bytes of PackBits
    // give at most 12,800 bytes and deflate about 206,000, and 1600 bits of Group 4 cannot code
    // 20,000 rows at one bit or more each.
    const Huge huge[] = {
        {"a side beyond any scan", (1u << 20) + 1, 8, 8, 1, "", "largest page side"},
        {"314 bytes for 64400 x 64020 fax pixels", 64400, 64020, 1, 4, std::string(200, '\x80'),
         "tiff: image of 64400 x 64020 pixels exceeds the limit of 536870912 pixels"},
        {"an uncompressed page the file does not hold", 20000, 20000, 8, 1, std::string(200, '\0'),
         "tiff: 200 bytes of strip data cannot hold a page of 400000000 bytes"},
        {"200 LZW bytes for 400 million", 20000, 20000, 8, 5, std::string(200, '\x80'),
         "tiff: 200 bytes of strip data cannot hold a page of 400000000 bytes"},
        {"200 deflate bytes for 400 million", 20000, 20000, 8, 8, std::string(200, '\x80'), "cannot hold"},
        {"200 PackBits bytes for 400 million", 20000, 20000, 8, 32773, std::string(200, '\x81'), "cannot hold"},
        {"200 fax bytes for 20000 rows", 20000, 20000, 1, 4, std::string(200, '\x80'), "cannot hold"},
    };
    for (const Huge& c : huge) {
        SCOPED_TRACE(c.why);
        TiffBuilder b = simplePage(int(c.w), int(c.h), 1, c.bps, c.strip, c.compression);
        // simplePage stores the sides as SHORTs, which end at 65535, so LONG entries replace them
        // here.
        b.entry(256, kLong, {c.w});
        b.entry(257, kLong, {c.h});
        const Read r = readTiff(b.build(), image);
        EXPECT_EQ(r.result, 0);
        EXPECT_THAT(r.messages, HasSubstr(c.message));
        EXPECT_EQ(image.w, 2);
    }
    // Files that are no TIFF, or too short to tell, give 0 without an exception. The magic number
    // 0x2B is 43, not the 42 asked for. readTiff also checks that running into the end leaves the
    // stream usable and at its start.
    EXPECT_EQ(readTiff("P5 1 1 255\n\x00", image).result, 0);
    EXPECT_EQ(readTiff(std::string("MM\x00\x2B", 4), image).result, 0);
    EXPECT_EQ(readTiff("II", image).result, 0);
}

TEST(TiffReader, FieldErrorsReachTheCaller)
{
    TiffBuilder b = simplePage(8, 1, 1, 8, std::string(8, '\0'));
    // A field type the reader does not know. Its size cannot be worked out, and the caller gets an
    // exception where a page of an unsupported kind gives 0.
    b.raw(41000, 13, 1, "\0\0\0\0");
    Image image;
    try {
        readTiff(b.build(), image);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unkown type: 13");
    }
    // A file cut inside its IFD; the caller that catches survives and reads on.
    const std::string whole = simplePage(8, 1, 1, 8, std::string(8, 'x')).build();
    // The file ends with an IFD of 2 + 8 * 12 + 4 = 102 bytes, so cutting off 30 leaves it broken
    // in the middle of its entries.
    EXPECT_THROW(readTiff(whole.substr(0, whole.size() - 30), image), std::runtime_error);
    EXPECT_EQ(readTiff(whole, image).result, 1);
    EXPECT_EQ(rowsOf(image), std::string(8, 'x'));
    // Through a file name the registry's stream is freed on the way out (the
    // leak checker at exit would report it otherwise).
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("cut.tif"), whole.substr(0, whole.size() - 30));
    // This read bypasses readTiff, so it needs a capture of its own around the exception.
    testing::internal::CaptureStderr();
    EXPECT_THROW(ImageCodec::Read(dir.file("cut.tif"), image), std::runtime_error);
    testing::internal::GetCapturedStderr();
}

TEST(TiffReader, DamagedStripsKeepTheRestOfThePage)
{
    // 8 x 20 gray in strips of 8 rows: strips of 8, 8 and 4 rows.
    std::string pixels;
    for (int i = 0; i < 160; ++i)
        pixels += char(i);
    // Builds the page without its strip offsets and byte counts and hands both lists back, so that
    // each block below can state them rightly or wrongly.
    auto strips = [&](bool lzw) {
        TiffBuilder b;
        std::vector<uint32_t> offsets, counts;
        for (int s = 0; s < 3; ++s) {
            // The third strip starts at 128, where just 32 of the 160 bytes are left. substr clips
            // to them, which gives the 4-row strip.
            const std::string rows = pixels.substr(size_t(s) * 64, 64);
            const std::string coded = lzw ? encodeLZW(rows, true, false) : rows;
            offsets.push_back(b.data(coded));
            counts.push_back(uint32_t(coded.size()));
        }
        b.entry(256, kShort, {8});
        b.entry(257, kShort, {20});
        b.entry(258, kShort, {8});
        b.entry(259, kShort, {lzw ? 5u : 1u});
        b.entry(262, kShort, {1});
        b.entry(278, kShort, {8});
        return std::make_tuple(b, offsets, counts);
    };
    Image image;
    {
        SCOPED_TRACE("three strips");
        auto [b, offsets, counts] = strips(false);
        b.entry(273, kLong, offsets);
        b.entry(279, kLong, counts);
        EXPECT_EQ(readTiff(b.build(), image).result, 1);
        EXPECT_EQ(rowsOf(image), pixels);
    }
    {
        SCOPED_TRACE("one strip offset for three strips; no byte counts");
        auto [b, offsets, counts] = strips(true);
        // With no byte counts the decoder has to find the end of the strip from its own codes. The
        // two strips without an offset stay white: 12 rows of 8 bytes, the 96 bytes of FF below.
        b.entry(273, kLong, {offsets[0]});
        const Read r = readTiff(b.build(), image);
        EXPECT_EQ(r.result, 1);
        EXPECT_THAT(r.messages, HasSubstr("1 strip offsets for 3 strips"));
        EXPECT_EQ(rowsOf(image), pixels.substr(0, 64) + std::string(96, '\xFF'));
    }
    {
        SCOPED_TRACE("a three-code LZW strip and a strip beyond the file");
        auto [b, offsets, counts] = strips(true);
        // Right after the clear code 256 the dictionary holds the entries 0 to 257, so 258 refers
        // to nothing yet. Four 9-bit codes are 36 bits, hence the byte count of 5 in the next
        // entries.
        const uint32_t bad = b.data(packCodes({256, 258, 'a', 257}));
        b.entry(273, kLong, {offsets[0], bad, 100000});
        b.entry(279, kLong, {counts[0], 5, 10});
        const Read r = readTiff(b.build(), image);
        EXPECT_EQ(r.result, 1);
        EXPECT_THAT(r.messages, HasSubstr("Error: bad code 258, dictSize 258"));
        EXPECT_THAT(r.messages, HasSubstr("decompression error!\nnot enough decompressed data: 0 64\n"));
        // Neither the broken strip nor the one outside the file fails the page. The first strip is
        // kept and the rest is white.
        EXPECT_EQ(rowsOf(image), pixels.substr(0, 64) + std::string(96, '\xFF'));
    }
    {
        SCOPED_TRACE("RowsPerStrip 0 is the whole page");
        TiffBuilder b = simplePage(8, 20, 1, 8, pixels);
        b.entry(278, kShort, {0});
        EXPECT_EQ(readTiff(b.build(), image).result, 1);
        EXPECT_EQ(rowsOf(image), pixels);
    }
    {
        SCOPED_TRACE("an uncompressed strip cut short by the end of the file refuses the page");
        TiffBuilder b = simplePage(8, 20, 1, 8, pixels);
        // Built once to learn the file's size. Replacing the offset below does not change that
        // size, so the strip then starts exactly 16 bytes before the end.
        const size_t size = b.build().size();
        b.entry(273, kLong, {uint32_t(size - 16)});
        const Read r = readTiff(b.build(), image);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.messages, "tiff: 16 bytes of strip data cannot hold a page of 160 bytes\n");
        // Still the picture of the previous block, because the refused page left the image alone.
        EXPECT_EQ(rowsOf(image), pixels) << "the image read before is kept";
    }
}

// Descriptors the process has open.
size_t openDescriptors()
{
    // The iterator itself holds a descriptor while it lists the directory. That adds one to each
    // count alike, so differences between two calls are right.
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST(TiffReader, PagesKeptFromFilesHoldBoundedDescriptors)
{
    // Pages read from a file read their data from it again when they
    // decode (TIFF strips, raw PNM rows), each through a descriptor of its
    // own; a long run of kept pages (a multi-page file imported page by
    // page, thousands of PNM pages) must not use up the process's
    // descriptors, so past a bound pages are read into memory instead.
    constexpr int kPages = 200;
    registerStandardCodecs();
    std::string pixels;
    for (int i = 0; i < 8 * 20; ++i)
        pixels += char(i * 7);
    testsupport::TempDir dir;
    const std::string files[] = {"page.tif", "page.pgm"};
    testsupport::writeFile(dir.file("page.tif"), simplePage(8, 20, 1, 8, pixels).build());
    testsupport::writeFile(dir.file("page.pgm"), "P5\n8 20\n255\n" + pixels);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // Taken anew for each file, so that what the first file leaves open is not charged to the
        // second.
        const size_t before = openDescriptors();
        std::vector<Image> pages(kPages);
        for (Image& page : pages)
            ASSERT_EQ(ImageCodec::Read(dir.file(file), page), 1);
        // 200 kept pages with a descriptor each would add 200. The bound allows 100 at most.
        EXPECT_LE(openDescriptors() - before, 100u);
        EXPECT_FALSE(pages.front().isDecoded()) << "the first pages keep their file";
        // On POSIX systems an open file stays readable after its name is removed, so decoding
        // below must work from the descriptors or from memory, not by opening the path again.
        std::filesystem::remove(dir.file(file));  // kept files outlive their names
        for (Image& page : pages)
            EXPECT_EQ(rowsOf(page), pixels);
        // The images are still alive here, so it is decoding that has to release the descriptors,
        // not the destruction of the pages.
        EXPECT_EQ(openDescriptors(), before) << "decoded pages let their files go";
    }
}

// A string's stream that counts the bytes taken out of it in blocks.
class CountingBuffer : public std::stringbuf
{
public:
    explicit CountingBuffer(const std::string& bytes) : std::stringbuf(bytes, std::ios::in) {}
    uint64_t taken = 0;

protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override
    {
        // istream::read ends up here, so block reads are counted by what they really delivered.
        // Single characters taken from the buffer bypass this function and are not counted.
        const std::streamsize got = std::stringbuf::xsgetn(s, n);
        taken += uint64_t(got);
        return got;
    }
};

TEST(TiffReader, ByteCountsClaimingTheWholeFileAreNotReadForEveryStrip)
{
    // 2,000 one-row PackBits strips of 8 pixels, each claiming to run 1 MB to
    // the end of the file: every strip decodes its row, and none reads the
    // megabyte.
    constexpr uint32_t kRows = 2000, kClaimed = 1u << 20, kCodedRow = 9;
    std::string pixels, coded;
    for (uint32_t row = 0; row < kRows; ++row) {
        // In PackBits a control byte n from 0 to 127 means n + 1 literal bytes follow, so 07
        // introduces the 8 pixels and a coded row is 9 bytes, the step used for the offsets.
        coded += '\x07';  // a literal run of 8 bytes follows
        for (uint32_t x = 0; x < 8; ++x) {
            pixels += char((row * 8 + x) % 251);
            coded += pixels.back();
        }
    }
    TiffBuilder b;
    // Zeros fill the data up to the claimed megabyte, so the byte counts look plausible against
    // the file's size.
    const uint32_t at = b.data(coded + std::string(kClaimed - coded.size(), '\0'));
    b.entry(256, kShort, {8});
    b.entry(257, kShort, {kRows});
    b.entry(258, kShort, {8});
    b.entry(259, kShort, {32773});
    b.entry(262, kShort, {1});
    b.entry(278, kShort, {1});
    std::vector<uint32_t> offsets, counts(kRows, kClaimed);
    for (uint32_t row = 0; row < kRows; ++row)
        offsets.push_back(at + kCodedRow * row);
    b.entry(273, kLong, offsets);
    b.entry(279, kLong, counts);
    const std::string file = b.build();

    CountingBuffer buffer(file);
    std::istream in(&buffer);
    Image image;
    // Called directly rather than through readTiff, which would make a stream of its own that
    // counts nothing.
    EXPECT_EQ(tiffCodec().readImage(&in, image, "", 0), 1);
    // Kept, the strips would add up to twice the file: the page is decoded
    // at once instead.
    EXPECT_TRUE(image.isDecoded());
    EXPECT_EQ(rowsOf(image), pixels);
    // Reading each strip as claimed would take about 2000 MB from a file of about 1 MB. Less than
    // four times the file leaves room for the IFD and some repeated reading, but not for that.
    EXPECT_LT(buffer.taken, 4 * file.size());
}

TEST(TiffReader, OldStyleLzwWarnsOncePerPage)
{
    std::string pixels(8 * 16, '\0');
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = char(i * 3);
    TiffBuilder b;
    std::vector<uint32_t> offsets, counts;
    for (int s = 0; s < 4; ++s) {
        // Four strips of 4 rows, 32 bytes each. The flags differ from those of the other LZW tests
        // in this file because this is the old form of the coding.
        const std::string coded = encodeLZW(pixels.substr(size_t(s) * 32, 32), false, true);
        offsets.push_back(b.data(coded));
        counts.push_back(uint32_t(coded.size()));
    }
    b.entry(256, kShort, {8});
    b.entry(257, kShort, {16});
    b.entry(258, kShort, {8});
    b.entry(259, kShort, {5});
    b.entry(262, kShort, {1});
    b.entry(273, kLong, offsets);
    b.entry(278, kShort, {4});
    b.entry(279, kLong, counts);
    Image image;
    const Read r = readTiff(b.build(), image);
    EXPECT_EQ(r.result, 1);
    // The complete output is compared, so the warning appearing once for each of the four strips
    // would fail.
    EXPECT_EQ(r.messages, "Warning: legacy TIFF LZW compression not recommended\n");
    EXPECT_EQ(rowsOf(image), pixels);
}

TEST(TiffReader, CyclicChainsEnd)
{
    TiffBuilder b = simplePage(8, 1, 1, 8, std::string(8, 'a'));
    b.nextPage();
    // The second page is 8 x 8 and takes its pixels from offset 8, the start of the data area. It
    // needs nothing more to count as a page and be read.
    for (const uint16_t tag : {256, 257, 258})
        b.entry(tag, kShort, {8});
    b.entry(273, kLong, {8});
    std::string bytes = b.build();
    // The second page points back to the first.
    bytes.replace(b.nextField(1), 4, b.number(b.ifds[0], 4));
    Image image;
    const Read r = readTiff(bytes, image);
    // The two pages before the loop still count and can be read; the loop is merely reported.
    EXPECT_EQ(r.result, 2);
    EXPECT_THAT(r.messages, HasSubstr("IFD chain loops"));
    EXPECT_EQ(readTiff(bytes, image, 1).result, 1);
    // Following the links a million times round the loop would arrive at a page. The walk must
    // stop at the repeat and find none.
    EXPECT_EQ(readTiff(bytes, image, 1000000).result, 0);
    std::istringstream in(bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(tiffCodec().readImageImpl(&in, image, "", 0, true), 2);
    testing::internal::GetCapturedStderr();
}

namespace {

// The bytes of floating-point samples in a file's byte order.
template <typename Float>
std::string floatBytes(const std::vector<double>& values, bool bigEndian)
{
    std::string bytes;
    for (const double v : values) {
        using Bits = std::conditional_t<sizeof(Float) == 4, uint32_t, uint64_t>;
        // The value is first narrowed to the sample type, then its bits are taken as an integer of
        // the same size. Shifting that integer gives either byte order on whatever machine runs
        // the test.
        const Bits bits = std::bit_cast<Bits>(Float(v));
        for (size_t i = 0; i < sizeof(Float); ++i)
            bytes += char(bits >> (8 * (bigEndian ? sizeof(Float) - 1 - i : i)));
    }
    return bytes;
}

}  // namespace

TEST(TiffReader, FloatSamplesScaleTheirRangeToBytes)
{
    struct Case {
        const char* why;
        std::vector<double> samples;
        double maximum;  // SMaxSampleValue, 0 for none
        std::string expected;
    };
    // Without a stated maximum the range is 0 to 1: 0.5 * 255 = 127.5 rounds to 80, and 1.5 and -1
    // are clamped to FF and 00. A maximum of 4 makes 1 into 63.75, rounded to 40. With a maximum
    // of 255 the samples are cut instead of rounded, so 100.5 gives 64, which is 100.
    const Case cases[] = {
        {"0 to 1, as most writers store them", {0, 0.5, 1, 1.5, -1}, 0, std::string("\x00\x80\xFF\xFF\x00", 5)},
        {"0 to 255 as SMaxSampleValue says, truncated as it always was", {0, 100.5, 255, 300}, 255,
         std::string("\x00\x64\xFF\xFF", 4)},
        {"0 to 4", {1, 2, 4}, 4, std::string("\x40\x80\xFF", 3)},
    };
    for (const Case& c : cases)
        for (const bool big : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.why << (big ? " big-endian" : " little-endian"));
            const int w = int(c.samples.size());
            TiffBuilder b(big);
            // The samples are put into bytes in the same order as the builder's, because data()
            // stores them untouched.
            const uint32_t at = b.data(floatBytes<float>(c.samples, big));
            b.entry(256, kShort, {uint32_t(w)});
            b.entry(257, kShort, {1});
            b.entry(258, kShort, {32});
            b.entry(262, kShort, {1});
            b.entry(273, kLong, {at});
            b.entry(279, kLong, {uint32_t(4 * w)});
            // SampleFormat 3 declares IEEE floating point. Without it 32 bits would mean an
            // integer.
            b.entry(339, kShort, {3});
            // Zero stands for leaving the tag out, which is what the first case is about. The
            // tag's value is a float, so it is added as raw bytes; entry() takes whole numbers.
            if (c.maximum != 0)
                b.raw(341, 11, 1, floatBytes<float>({c.maximum}, big));
            Image image;
            EXPECT_EQ(readTiff(b.build(), image).result, 1);
            EXPECT_EQ(image.bps, 8);
            EXPECT_EQ(rowsOf(image), c.expected);
        }
}

TEST(TiffReader, FloatPagesOfEveryByteOrderAndPredictorReadLikeTheirSource)
{
    // ImageMagick stores 8-bit gray and colour as 32-bit floats v / 255;
    // 64-bit ones are built here the same way. tiffcp then swaps their bytes
    // and codes them with the horizontal predictor, which differences the
    // samples' bits as integers, or with the floating-point one, which keeps
    // each row's bytes in planes, most significant first, and differences
    // them byte by byte (a pixel's samples apart).
    testsupport::TempDir dir;
    const std::string source = dir.file("gray.pgm"), colour = dir.file("colour.ppm"), single = dir.file("single.tif"),
                      rgb = dir.file("rgb.tif"), dbl = dir.file("double.tif"), tiff = dir.file("test.tif");
    // ImageMagick's libtiff complains of the predictor tag it does not set;
    // the file is sound all the same.
    make("convert -seed 4 -size 37x21 plasma:fractal -depth 8 " + quoted(colour) + " && convert " + quoted(colour) +
         " -colorspace gray " + quoted(source));
    // The test for a non-empty file comes after a semicolon, so its status replaces that of
    // convert, and complaints do not fail the step.
    for (const auto& [from, to] : {std::pair{source, single}, std::pair{colour, rgb}})
        make("convert " + quoted(from) + " -define quantum:format=floating-point -depth 32 " + quoted(to) +
             " 2>/dev/null; test -s " + quoted(to));
    const Netpbm expected = parseNetpbm(testsupport::readFile(source));
    std::vector<double> samples;
    for (const char c : expected.rows)
        samples.push_back(uint8_t(c) / 255.0);
    TiffBuilder b;
    const uint32_t at = b.data(floatBytes<double>(samples, false));
    b.entry(256, kShort, {uint32_t(expected.w)});
    b.entry(257, kShort, {uint32_t(expected.h)});
    b.entry(258, kShort, {64});
    b.entry(262, kShort, {1});
    b.entry(273, kLong, {at});
    b.entry(279, kLong, {uint32_t(8 * samples.size())});
    b.entry(339, kShort, {3});
    testsupport::writeFile(dbl, b.build());

    const Netpbm expectedColour = parseNetpbm(testsupport::readFile(colour));
    // Both gray files share one expected picture. Tiles of 16 x 16 do not divide 37 x 21, so the
    // planes of the floating-point predictor also cover pixels beyond the page's edge.
    for (const auto& [base, pixels] : {std::pair{single, &expected}, std::pair{dbl, &expected},
                                       std::pair{rgb, &expectedColour}})
        for (const char* options :
             {"-c none -L", "-c none -B", "-c lzw:2 -L", "-c lzw:2 -B", "-c zip:2 -B -r 5", "-c lzw:2 -B -t -w 16 -l 16",
              "-c lzw:3 -L", "-c zip:3 -B -r 5", "-c lzw:3 -B -t -w 16 -l 16"}) {
            SCOPED_TRACE(base + " " + options);
            make("tiffcp " + std::string(options) + " " + quoted(base) + " " + quoted(tiff));
            Image image;
            const Read r = readTiff(testsupport::readFile(tiff), image);
            EXPECT_EQ(r.result, 1);
            // Not even a warning is allowed, so the predictors and sample format must be fully
            // handled.
            EXPECT_EQ(r.messages, "");
            expectSamePixels(image, *pixels);
        }
}

TEST(TiffReader, GroupFourTestImageOfLibtiffReadsAsTiffcpDecodesIt)
{
    // Its horizontal codes carry pairs of zero-length runs: the next line's
    // reference must keep both changes, or every row from 235 on shifts.
    const std::string original = testsupport::fetchedSource("tiff/test/images/testfax4.tiff");
    testsupport::TempDir dir;
    const std::string plain = dir.file("plain.tif");
    make("tiffcp -c none " + quoted(original) + " " + quoted(plain));
    const std::string bytes = testsupport::readFile(plain);
    const TiffProbe probe = probeTiff(bytes);
    const TiffPage& page = probe.pages.at(0);
    // The inversion below is right only for this polarity, so the test stops if tiffcp wrote
    // another.
    ASSERT_EQ(page.value(262), 0u) << "WhiteIsZero: libtiff's rows hold 1 for black";
    const int w = int(page.value(256)), h = int(page.value(257));
    std::string expected = tiffStrips(bytes, page);
    for (char& c : expected)
        c = char(~c);
    const size_t rowBytes = size_t(w + 7) / 8;
    ASSERT_EQ(expected.size(), rowBytes * size_t(h));
    // Inverting set the padding bits to ones, and rowsOf clears them on the other side. The width
    // of 2453 leaves 5 bits in the last byte. The shift by 8 - w % 8 relies on the width not being
    // a multiple of 8, where it would clear the entire byte.
    for (size_t at = rowBytes - 1; at < expected.size(); at += rowBytes)
        expected[at] = char(expected[at] & (0xFF << (8 - w % 8)));

    Image image;
    const Read r = readTiff(testsupport::readFile(original), image);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.messages, "");
    EXPECT_EQ(image.w, 2453);
    EXPECT_EQ(image.h, 3369);
    EXPECT_TRUE(rowsOf(image) == expected) << "pixels differ";
}

TEST(TiffReader, ZeroLengthRunsStayInTheReferenceLine)
{
    // Row 0: horizontal, white 0, black 0, then V0: all white, with two
    // changes at pixel 0. Row 1: VR3 puts a1 three right of that b1, and V0
    // ends the black run at the edge: white 3, black 5. Then EOFB.
    std::string bits = "001" "00110101" "0000110111" "1" "0000011" "1" "000000000001" "000000000001";
    // The codes are 54 bits long and are filled with zeros to 56, so the loop below always takes
    // eight digits and makes 7 bytes.
    bits.resize((bits.size() + 7) / 8 * 8, '0');
    std::string strip;
    for (size_t i = 0; i < bits.size(); i += 8)
        strip += char(std::stoi(bits.substr(i, 8), nullptr, 2));
    testsupport::TempDir dir;
    const std::string file = dir.file("g4.tif"), plain = dir.file("plain.tif");
    testsupport::writeFile(file, simplePage(8, 2, 1, 1, strip, 4, 0).build());
    make("tiffcp -c none " + quoted(file) + " " + quoted(plain));
    const std::string bytes = testsupport::readFile(plain);
    // libtiff is asked first, so the hand-made code is known to be valid before our reader is
    // judged by it. 1F is 0001 1111: three white pixels, then five black.
    ASSERT_EQ(tiffStrips(bytes, probeTiff(bytes).pages.at(0)), std::string("\x00\x1F", 2)) << "libtiff's rows, 1 black";

    Image image;
    EXPECT_EQ(readTiff(testsupport::readFile(file), image).result, 1);
    // The same rows with white as the set bit: FF, and E0 for 1110 0000.
    EXPECT_EQ(rowsOf(image), std::string("\xFF\xE0", 2));
}

TEST(TiffReader, FaxPagesWhoseRowsRunOutFail)
{
    // Ten rows coded, twenty claimed: the page is damaged, not short.
    const std::string rows(10, '\x0F');
    std::ostringstream g4;
    EncodeCCITT(g4, reinterpret_cast<const uint8_t*>(rows.data()), 8, 10, 1, false);
    std::string coded = g4.str();
    coded.resize(coded.size() - 3);  // no EOFB either
    Image image;
    // A small 8-bit image, unlike the 1-bit page in the file, so that any change made by the
    // failed read would show.
    image.spp = 1, image.bps = 8;
    image.resize(3, 3);
    const Read r = readTiff(simplePage(8, 20, 1, 1, coded, 4, 0).build(), image);
    // Fax rows that run out fail the page as a whole, unlike damaged LZW strips, which leave white
    // rows in a page that is still returned.
    EXPECT_EQ(r.result, 0);
    // The numbers are the rows decoded and the rows claimed.
    EXPECT_EQ(r.messages, "decompression error!? 10 20\n");
    EXPECT_EQ(image.w, 3) << "the image is left as it was";
    EXPECT_EQ(image.bps, 8);
}

TEST(TiffReader, PalettesCodedAsFaxAnd16BitRgbaReadLikeImageMagick)
{
    // ImageMagick reads both through libtiff; a palette's indexes are the
    // samples, and fax coding says nothing of their colours.
    testsupport::TempDir dir;
    const std::string base = dir.file("base.tif"), tiff = dir.file("test.tif");
    // `spp` and `bps` are what the image must come out as, not what the file holds: a black and
    // white palette becomes 1-bit gray, red and navy become 8-bit RGB, and 16-bit RGBA is reduced
    // to 8 bits a sample.
    struct Case {
        const char* why;
        const char* convert;  // makes the base file
        const char* tiffcp;   // recodes it
        int spp, bps;
        double tolerance;  // high bytes of 16-bit colour and alpha, which compare multiplies
    } const cases[] = {
        {"black and white palette, Group 4", "-size 61x23 gradient: -threshold 50% -type palette -depth 1",
         "-c g4", 1, 1, 0},
        {"white and black palette, Group 3",
         "-size 61x23 gradient: -threshold 50% -negate -type palette -depth 1 +level-colors white,black",
         "-c g3:2d", 1, 1, 0},
        {"red and navy palette, Group 4",
         "-size 61x23 gradient: -threshold 50% +level-colors red,navy -type palette -depth 1", "-c g4", 3, 8, 0},
        {"16-bit RGBA", "-size 61x23 gradient:orange-navy -alpha set -channel A -fx 'i/w' +channel -depth 16",
         "-c lzw:2", 4, 8, 2.0 / 255},
        {"16-bit RGBA, big-endian tiles", "-size 61x23 gradient:orange-navy -alpha set -channel A -fx 'j/h' "
         "+channel -depth 16", "-c zip -B -t -w 32 -l 16", 4, 8, 2.0 / 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        make("convert " + std::string(c.convert) + " " + quoted(base) + " && tiffcp " + c.tiffcp + " " +
             quoted(base) + " " + quoted(tiff));
        // The tolerance is 0 for the palettes, so swapped entries would show as wrong colours. It
        // matters in both entry orders, black first and white first, because fax coding otherwise
        // has a polarity of its own.
        expectReadsLikeImageMagick(tiffCodec(), tiff, c.spp, c.bps, c.tolerance, dir.file("ref.pam"));
    }
}

TEST(TiffReader, ChainsLongerThanAnyDocumentAreCutAtTheLimit)
{
    // kMaxTiffPages + 1 empty IFDs, each pointing to the next; only the
    // first has a page to read.
    TiffBuilder b = simplePage(8, 1, 1, 8, std::string(8, 'a'));
    std::string bytes = b.build();
    // The empty IFDs are appended behind the finished file, and the page's next-IFD field is
    // redirected to the first of them.
    const uint32_t first = uint32_t(bytes.size());
    bytes.replace(b.nextField(0), 4, b.number(first, 4));
    constexpr uint32_t kEmptyIfd = 6;  // no entries, the next offset
    for (uint32_t i = 0; i < kMaxTiffPages; ++i) {
        // Each IFD points 6 bytes further, and the last one, i = kMaxTiffPages - 1, holds 0. The
        // chain therefore ends properly and has no loop, so length alone can stop the walk.
        const uint32_t next = i + 1 < kMaxTiffPages ? first + kEmptyIfd * (i + 1) : 0;
        bytes += b.number(0, 2) + b.number(next, 4);
    }
    Image image;
    const Read r = readTiff(bytes, image);
    // The count stops at the limit, one short of the chain's real length, and the first page is
    // still read.
    EXPECT_EQ(r.result, int(kMaxTiffPages));
    EXPECT_THAT(r.messages, HasSubstr("IFD chain longer than 1048576 pages"));

    std::istringstream in(bytes);
    TiffChain chain;
    testing::internal::CaptureStderr();
    // The walk itself reports a cut chain as false, while the read above still succeeds with what
    // was counted. The text is compared in full, so it must be printed exactly once.
    EXPECT_FALSE(walkTiffChain(in, chain));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tiff: IFD chain longer than 1048576 pages\n");
}
