// The ezj decoder against djpeg on cjpeg's files, on streams that break off,
// and on hostile headers.

#include "FilterTestSupport.hpp"

#include "TestSupport.hpp"

#include "scanners/filters/Ezj.hpp"
#include "scanners/filters/JpegTables.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>

namespace {

using testsupport::quoted;

// A failing result leaves image as constructed, without pixels, so a test has to check result
// before it compares or indexes the image.
struct Decoded {
    int result = -1;
    Image image;  // 8-bit gray or RGB
};

// Every call gets a context of its own, so nothing left from one stream can reach the next.
// DamagedStreamsEndCleanly does the opposite and keeps one context for all its decodes.
Decoded decode(const std::string& jpeg)
{
    Decoded d;
    ezjContext* c = ezjInit();
    EXPECT_NE(c, nullptr);
    d.result = ezjDecode(c, reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
    // A truncated stream yields an image too, of the rows decoded so far, and its height is then
    // smaller than the one in the frame header.
    if (d.result == kEzjDecoded || d.result == kEzjTruncated) {
        d.image.spp = ezjIsColor(c) ? 3 : 1;
        d.image.bps = 8;
        d.image.resize(ezjGetWidth(c), ezjGetHeight(c));
        // The pixels are copied while the context still exists, because the Decoded outlives it.
        // One memcpy does for the whole page only as long as the rows lie packed on both sides, w
        // * spp bytes each with no padding.
        std::memcpy(d.image.getRawData(), ezjGetImage(c), size_t(d.image.w) * d.image.h * d.image.spp);
    }
    ezjDone(c);
    return d;
}

// Each test makes a plasma page, lets cjpeg compress it through encode() and compares decode()
// with djpeg() on the same file. The directory belongs to the fixture object, so tests share no
// files.
class EzjAgainstDjpeg : public testing::Test
{
protected:
    testsupport::TempDir dir;
    int decodes = 0;  // every decode gets a file of its own: a page may read its file again

    // cjpeg's file of `source` with `options`.
    std::string encode(const std::string& source, const std::string& options, const std::string& name)
    {
        // The same name overwrites the earlier file. The loops below reuse one name on purpose:
        // each pass has finished with its JPEG before the next encode.
        const std::string path = dir.file(name + ".jpg");
        // The command contains a redirection, so it goes through a shell, and both paths are
        // quoted for it.
        const auto r = filtertest::judge("cjpeg " + options + " " + quoted(source) + " > " + quoted(path));
        EXPECT_EQ(r.status, 0) << r.output;
        return path;
    }
    Image djpeg(const std::string& jpeg)
    {
        // The counter makes djpeg0.pnm, djpeg1.pnm and so on within one test, while the JPEG being
        // decoded may keep its name.
        const std::string out = dir.file("djpeg" + std::to_string(decodes++) + ".pnm");
        EXPECT_EQ(filtertest::judge("djpeg -pnm " + quoted(jpeg) + " > " + quoted(out)).status, 0);
        return filtertest::readPage(out);
    }
};

TEST_F(EzjAgainstDjpeg, ColourSamplingsAndRestartIntervals)
{
    const std::string page = dir.file("page.ppm");
    // Neither side is a multiple of a coding unit: with 16 x 16 units 301 = 18 * 16 + 13 and 203 =
    // 12 * 16 + 11, so the last column and row of units are only partly inside the page.
    filtertest::makePlasma(page, 301, 203, true);
    const struct {
        const char* name;
        const char* options;
        // The least PSNR in dB that passes. For a peak of 255, 45 dB means a root mean square
        // error of about 1.4 levels and 38 dB one of about 3.2.
        double psnr;
    } files[] = {
        {"444", "-sample 1x1", 45},
        {"422", "-sample 2x1", 45},
        {"440", "-sample 1x2", 45},
        {"420", "-sample 2x2", 45},
        {"420-restart-rows", "-sample 2x2 -restart 1", 45},
        {"444-restart-blocks", "-sample 1x1 -restart 5B", 45},
        {"420-quality-98", "-sample 2x2 -quality 98", 45},
        // Chroma at a quarter: djpeg repeats its samples where we interpolate
        // twice, so the decodes differ more.
        {"chroma a quarter across", "-sample 4x2", 38},
        {"chroma a quarter down", "-sample 2x4", 38},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string jpeg = encode(page, f.options, "page");
        const Decoded ours = decode(testsupport::readFile(jpeg));
        // Stops the test here, since a failed decode has no image for psnr to compare. A PSNR that
        // is too low only records a failure, and the other samplings still run.
        ASSERT_EQ(ours.result, kEzjDecoded);
        EXPECT_GE(filtertest::psnr(ours.image, djpeg(jpeg)), f.psnr);
    }
}

// Gray has no chroma to interpolate and no colour conversion, so the two decoders can be held to a
// bound on each sample. A single bad sample fails here, where an average such as the PSNR could
// hide it.
TEST_F(EzjAgainstDjpeg, GrayWithinTwoPerSample)
{
    const std::string page = dir.file("page.pgm");
    filtertest::makePlasma(page, 203, 101, false);
    for (const char* options : {"-grayscale", "-grayscale -restart 2B", "-grayscale -quality 30"}) {
        SCOPED_TRACE(options);
        const std::string jpeg = encode(page, options, "gray");
        const Decoded ours = decode(testsupport::readFile(jpeg));
        ASSERT_EQ(ours.result, kEzjDecoded);
        // decode() sets spp from ezjIsColor, so this checks that a file with one component is
        // reported as gray.
        ASSERT_EQ(ours.image.spp, 1);
        EXPECT_LE(filtertest::largestDifference(ours.image, djpeg(jpeg)), 2);
    }
}

TEST_F(EzjAgainstDjpeg, AStreamCutHalfwayKeepsWholeRowsOfUnits)
{
    const std::string page = dir.file("page.ppm");
    filtertest::makePlasma(page, 160, 120, true);
    struct Cut {
        const char* options;
        // Rows of pixels in one row of coding units: 2x2 sampling codes two rows of luminance
        // blocks together, 2 * 8 = 16, and gray codes one, 8.
        int unitHeight;
        int channels;
    };
    for (const Cut& cut : {Cut{"-sample 2x2", 16, 3}, Cut{"-grayscale", 8, 1}}) {
        SCOPED_TRACE(cut.options);
        const std::string jpeg = testsupport::readFile(encode(page, cut.options, "cut"));
        const Decoded whole = decode(jpeg);
        // Cut halfway through the coded data, which follow the scan header.
        const size_t scan = jpeg.find("\xFF\xDA");
        ASSERT_NE(scan, std::string::npos);
        // Skips the two marker bytes and the scan header, whose big-endian length counts its own
        // two bytes. A gray header has length 8, so its data start 10 bytes after the marker. The
        // casts to uint8_t keep a char above 127 from being sign-extended.
        const size_t data = scan + 2 + size_t(uint8_t(jpeg[scan + 2]) << 8 | uint8_t(jpeg[scan + 3]));
        // With 1000 bytes from the start of the coded data to the end of the file, 500 are kept.
        // The headers stay whole, so only the coded data break off.
        const Decoded half = decode(jpeg.substr(0, data + (jpeg.size() - data) / 2));
        ASSERT_EQ(whole.result, kEzjDecoded);
        ASSERT_EQ(half.result, kEzjTruncated);
        // A row of units that was decoded only in part must not show up in the height.
        EXPECT_EQ(half.image.h % cut.unitHeight, 0);
        // Half the data hold about half the rows: none of the rows decoded
        // is dropped.
        EXPECT_GT(half.image.h, whole.image.h / 3);
        EXPECT_LT(half.image.h, whole.image.h);
        // The rows above the last row of units are those of the whole image
        // (the last one's chroma is filtered against the cut edge).
        const int same = half.image.h - (cut.channels == 3 ? cut.unitHeight : 0);
        EXPECT_EQ(std::memcmp(half.image.getRawData(), whole.image.getRawData(), size_t(same) * 160 * cut.channels),
                  0);
    }
}

// ---- hand-made streams -------------------------------------------------------

std::string segment(uint8_t marker, const std::string& body)
{
    // The length field counts itself but not the marker: a body of 6 bytes gives 8. It has 16
    // bits, so a body can have at most 65533 bytes.
    const size_t length = body.size() + 2;
    return std::string{'\xFF', char(marker), char(length >> 8), char(length)} + body;
}

// Builds the string byte by byte, because headers are full of zeros and a string made from a C
// literal would end at the first one. Each value is cut to its low 8 bits.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += char(v);
    return s;
}

// Each component takes three bytes: id, sampling factors and quantisation table. The component
// count is worked out from that, so kColour with its 9 bytes gives 3. No value is checked, which
// lets the cases below ask for zero sizes or 12-bit samples.
std::string frame(int width, int height, const std::string& components, int precision = 8)
{
    // The frame header has the height before the width, each with its high byte first.
    return segment(0xC0, bytes({precision, height >> 8, height & 255, width >> 8, width & 255,
                                int(components.size() / 3)}) +
                             components);
}

const std::string kGray = bytes({1, 0x11, 0});
// The first component is sampled 2 x 2 and the others 1 x 1, so the chroma planes are half as wide
// as the page: a width of 4 leaves 2 samples.
const std::string kColour = bytes({1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0});

// The high four bits of the argument give the precision and the low four the table id: 0x10 is a
// 16-bit table 0, 0x04 an 8-bit table 4. The steps are all 1, so dequantising leaves the
// coefficients as they are.
std::string quantTable(int precisionAndId = 0)
{
    return segment(0xDB, char(precisionAndId) + std::string(64, '\x01'));
}

// The typical luminance tables (DC 0, AC 0) as DHT segments.
std::string huffmanTables()
{
    // The length is passed because the tables contain zero bytes. HandMadeStreams changes the
    // result by position: byte 4, after marker and length, holds class and id, and the code counts
    // follow it.
    return std::string(reinterpret_cast<const char*>(HuffmanStuff.data()), kHuffmanLuminanceBytes);
}

// One component with id 1, as in kGray, using DC table 0 and AC table 0. The coefficient range 0
// to 63 is the one a baseline scan has to give.
std::string grayScan()
{
    return segment(0xDA, bytes({1, 1, 0x00, 0, 63, 0}));
}

// Coded data of `blocks` flat gray blocks: DC difference category 0 ("00")
// and end of block ("1010"), padded with 1-bits.
std::string flatBlocks(int blocks)
{
    // Four blocks make 24 bits, the bytes 28 A2 8A. Two make 12 bits and need four padding bits:
    // 28 AF. No byte comes out as FF, so the data need no stuffed zero after it.
    std::string bits;
    for (int i = 0; i < blocks; ++i)
        bits += "001010";
    while (bits.size() % 8)
        bits += '1';
    std::string out;
    for (size_t i = 0; i < bits.size(); i += 8)
        out += char(std::stoi(bits.substr(i, 8), nullptr, 2));
    return out;
}

const std::string kSOI = bytes({0xFF, 0xD8}), kEOI = bytes({0xFF, 0xD9});

// Starts with SOI. To place a restart interval in front of the tables, the cases below write SOI
// and the DRI segment themselves and cut the second SOI off with substr(2).
std::string grayJpeg(int width, int height, const std::string& data)
{
    return kSOI + quantTable() + frame(width, height, kGray) + huffmanTables() + grayScan() + data + kEOI;
}

TEST(Ezj, HandMadeStreams)
{
    const std::string tables = quantTable() + huffmanTables();
    // What follows the frame header in a good 16 x 16 gray file. A case that puts one bad header
    // before it therefore has a single reason to fail.
    const std::string rest = huffmanTables() + grayScan() + flatBlocks(4) + kEOI;
    // The DC table's code counts stand at bytes 5..20; each change keeps
    // their total of 12.
    std::string overfull = huffmanTables();
    // Only two codes of length 1 exist. The three changed counts add up to 6 here and to 6 in the
    // all 1-bits case, so the list of values still fits its segment and the counts alone are at
    // fault.
    overfull[5] = 3, overfull[6] = 0, overfull[7] = 3;  // three codes of length 1
    std::string classTwo = huffmanTables();
    // The high four bits are the table class, where 0 is DC and 1 is AC. The low four, changed in
    // idTwo, are the table id.
    classTwo[4] = 0x20;
    std::string idTwo = huffmanTables();
    idTwo[4] = 0x02;
    std::string complete = huffmanTables();
    complete[5] = 2, complete[6] = 0, complete[7] = 4;  // two codes of length 1: the second is all 1-bits
    // The progressive case wraps an ordinary frame again: substr(4) removes marker and length, and
    // segment() adds them back with C2 as the marker.
    const struct {
        const char* why;
        std::string jpeg;
        int result;
        // A page 16 wide has two gray blocks to a row of units, so two blocks of data for 16 x 24
        // leave 8 rows. With a restart interval of 2 each marker ends a row of units: when D5
        // comes where D1 is due, the two rows before it stay, 16 pixels high.
        int height;  // of the image when decoded
    } cases[] = {
        {"flat 16 x 16 gray page", grayJpeg(16, 16, flatBlocks(4)), kEzjDecoded, 16},
        {"a single byte", bytes({0xFF}), kEzjNotJpeg, 0},
        {"no SOI", kEOI + grayJpeg(16, 16, flatBlocks(4)), kEzjNotJpeg, 0},
        {"zero width", kSOI + quantTable() + frame(0, 16, kGray) + rest, kEzjUnsupported, 0},
        {"zero height (a DNL page)", kSOI + quantTable() + frame(16, 0, kGray) + rest, kEzjUnsupported, 0},
        {"65535 x 65535", kSOI + quantTable() + frame(65535, 65535, kGray) + rest, kEzjOutOfMemory, 0},
        {"12-bit samples", kSOI + quantTable() + frame(16, 16, kGray, 12) + rest, kEzjUnsupported, 0},
        {"two components", kSOI + quantTable() + frame(16, 16, bytes({1, 0x11, 0, 2, 0x11, 0})) + rest,
         kEzjUnsupported, 0},
        {"sampling factor 3", kSOI + quantTable() + frame(16, 16, bytes({1, 0x31, 0})) + rest, kEzjUnsupported, 0},
        {"chroma 2 samples wide", kSOI + quantTable() + frame(4, 16, kColour) + rest, kEzjUnsupported, 0},
        {"progressive frame", kSOI + quantTable() + segment(0xC2, frame(16, 16, kGray).substr(4)) + rest,
         kEzjUnsupported, 0},
        {"Huffman table id 2", kSOI + quantTable() + frame(16, 16, kGray) + idTwo + grayScan(), kEzjUnsupported, 0},
        {"Huffman class 2", kSOI + quantTable() + frame(16, 16, kGray) + classTwo + grayScan(), kEzjSyntaxError, 0},
        {"Huffman code counts overflow", kSOI + quantTable() + frame(16, 16, kGray) + overfull + grayScan(),
         kEzjSyntaxError, 0},
        {"Huffman code of all 1-bits", kSOI + quantTable() + frame(16, 16, kGray) + complete + grayScan(),
         kEzjSyntaxError, 0},
        {"Huffman values past the segment", kSOI + segment(0xC4, bytes({0x00, 0, 0, 0, 5})), kEzjSyntaxError, 0},
        {"16-bit quantisation table", kSOI + quantTable(0x10) + frame(16, 16, kGray) + rest, kEzjSyntaxError, 0},
        {"quantisation table id 4", kSOI + quantTable(0x04) + frame(16, 16, kGray) + rest, kEzjSyntaxError, 0},
        {"quantisation table cut short", kSOI + segment(0xDB, std::string(30, '\x01')), kEzjSyntaxError, 0},
        {"no quantisation table", kSOI + frame(16, 16, kGray) + rest, kEzjSyntaxError, 0},
        {"no Huffman table", kSOI + quantTable() + frame(16, 16, kGray) + grayScan() + kEOI, kEzjSyntaxError, 0},
        {"scan before frame", kSOI + tables + grayScan() + kEOI, kEzjSyntaxError, 0},
        {"EOI before the scan", kSOI + tables + kEOI, kEzjSyntaxError, 0},
        {"segment past the end", kSOI + tables.substr(0, 40), kEzjSyntaxError, 0},
        {"segment length 1", kSOI + bytes({0xFF, 0xFE, 0, 1}) + tables, kEzjSyntaxError, 0},
        {"no marker between segments", kSOI + quantTable() + "x" + frame(16, 16, kGray) + rest, kEzjSyntaxError, 0},
        {"restart interval of 3 bytes", kSOI + segment(0xDD, bytes({0, 1, 0})) + tables, kEzjSyntaxError, 0},
        {"unknown marker", kSOI + segment(0xF7, "x") + tables, kEzjUnsupported, 0},
        {"data end after the first row", grayJpeg(16, 24, flatBlocks(2)), kEzjTruncated, 8},
        {"marker inside the coded data", grayJpeg(16, 16, flatBlocks(2) + bytes({0xFF, 0xC4}) + flatBlocks(2)),
         kEzjTruncated, 8},
        {"no coded data at all", grayJpeg(16, 16, ""), kEzjSyntaxError, 0},
        {"restart markers in sequence",
         kSOI + segment(0xDD, bytes({0, 2})) + grayJpeg(16, 32, flatBlocks(2) + bytes({0xFF, 0xD0}) + flatBlocks(2) +
                                                                bytes({0xFF, 0xD1}) + flatBlocks(2) +
                                                                bytes({0xFF, 0xD2}) + flatBlocks(2))
                                            .substr(2),
         kEzjDecoded, 32},
        {"a restart marker out of sequence",
         kSOI + segment(0xDD, bytes({0, 2})) +
             grayJpeg(16, 32, flatBlocks(2) + bytes({0xFF, 0xD0}) + flatBlocks(2) + bytes({0xFF, 0xD5}) +
                                  flatBlocks(2) + bytes({0xFF, 0xD6}) + flatBlocks(2))
                 .substr(2),
         kEzjTruncated, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Decoded d = decode(c.jpeg);
        EXPECT_EQ(d.result, c.result);
        // Zero marks the cases that end without an image, and their height is not looked at.
        if (c.height) {
            EXPECT_EQ(d.image.h, c.height);
        }
    }
}

TEST(Ezj, AFlatPageDecodesToMidGray)
{
    // All coefficients are zero, so the inverse transform gives 0 and the level shift of 8-bit
    // JPEG adds 128 to every sample.
    const Decoded d = decode(grayJpeg(16, 16, flatBlocks(4)));
    ASSERT_EQ(d.result, kEzjDecoded);
    // 16 x 16 pixels of one byte. The assertion ends the test at the first wrong one instead of
    // reporting up to 256.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(d.image.getRawData()[i], 128);
}

// Every prefix of a small colour file, and the file with bytes changed at
// random: each decode ends with a result, inside its buffers (ASan watches).
TEST(Ezj, DamagedStreamsEndCleanly)
{
    testsupport::TempDir dir;
    const std::string page = dir.file("page.ppm"), jpeg = dir.file("page.jpg");
    // With 2x2 sampling 40 x 36 is 3 x 3 units, the outer ones partly filled, and -restart 1 puts
    // a marker between the rows of units. The file stays small enough to decode once per byte of
    // its length.
    filtertest::makePlasma(page, 40, 36, true);
    ASSERT_EQ(filtertest::judge("cjpeg -sample 2x2 -restart 1 " + page + " > " + jpeg).status, 0);
    const std::string whole = testsupport::readFile(jpeg);
    // What a given piece of damage leads to cannot be foretold, so any of the result codes passes
    // and any other number fails.
    const std::set<int> results = {kEzjDecoded,        kEzjNotJpeg,     kEzjUnsupported,
                                   kEzjOutOfMemory,    kEzjSyntaxError, kEzjTruncated};
    // One context serves every decode, so each broken stream must also leave it fit for the next
    // one.
    ezjContext* c = ezjInit();
    // Runs from the empty stream to the complete file, both included.
    for (size_t n = 0; n <= whole.size(); ++n) {
        const int r = ezjDecode(c, reinterpret_cast<const uint8_t*>(whole.data()), n);
        ASSERT_TRUE(results.count(r)) << "prefix of " << n << " bytes: " << r;
    }
    // The seed is fixed and mt19937 gives the same numbers everywhere, so the index in a failure
    // message is enough to repeat that damage.
    std::mt19937 random(11);
    for (int i = 0; i < 400; ++i) {
        std::string damaged = whole;
        // One to four bytes, by the index. A draw may hit the same place twice or write the value
        // already there, so some files are changed less.
        for (int k = 0; k < 1 + i % 4; ++k)
            damaged[random() % damaged.size()] = char(random());
        const int r = ezjDecode(c, reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size());
        ASSERT_TRUE(results.count(r)) << "damage " << i << ": " << r;
        // Only these two results promise an image.
        if (r == kEzjDecoded || r == kEzjTruncated) {
            ASSERT_NE(ezjGetImage(c), nullptr);
        }
    }
    ezjDone(c);
}

}  // namespace
