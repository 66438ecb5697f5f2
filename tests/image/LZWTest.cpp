// LZW and PackBits decompressors: libtiff's LZW strips, both bit orders and
// code-width rules through a small encoder of our own, damaged codes, and the
// PackBits runs.

#include "TestSupport.hpp"
#include "LzwEncoder.hpp"
#include "TiffProbe.hpp"

#include "image/LZW.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

namespace {

using testing::HasSubstr;
using testsupport::quoted;

// Bytes with long repeats and noise, so codes reach 12 bits and the
// dictionary fills up and starts over.
std::string sampleData(size_t size)
{
    // The fixed seed, with a generator whose sequence the standard defines, gives the same bytes
    // in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string data;
    // Whole runs are appended, so the result can exceed the requested size by up to 299 bytes. The
    // tests therefore compare with data.size() and not with the number they asked for.
    while (data.size() < size) {
        // Kind 0 is noise, kind 1 a run of one letter, and kind 2 a cycle of seven letters.
        const int kind = int(rng() % 3);
        const size_t n = 1 + rng() % 300;
        for (size_t i = 0; i < n; ++i)
            data += kind == 0 ? char(rng()) : kind == 1 ? 'a' : char('a' + i % 7);
    }
    return data;
}

struct Decoded {
    bool ok;
    std::string bytes;
    // What the decoder printed to stderr; empty when it had nothing to report.
    std::string messages;
};

Decoded decode(const std::string& input, bool earlyChange, bool lsbFirst)
{
    std::istringstream in(input);
    std::ostringstream out;
    testing::internal::CaptureStderr();
    const bool ok = DecodeLZW(out, in, earlyChange, lsbFirst);
    return {ok, out.str(), testing::internal::GetCapturedStderr()};
}

}  // namespace

TEST(LZW, DecodesTheStripsLibtiffWrites)
{
    testsupport::TempDir dir;
    const std::string tiff = dir.file("lzw.tif"), plain = dir.file("none.tif");
    const std::string noise = dir.file("noise.tif");
    ASSERT_EQ(testsupport::run("convert -seed 3 -size 300x200 plasma:fractal -colorspace gray -depth 8 " +
                               quoted(noise))
                  .status,
              0);
    // 200 rows at 64 per strip make four strips, the last with only 8 rows. The others hold 300 *
    // 64 = 19200 bytes, enough to go through several code widths.
    ASSERT_EQ(testsupport::run("tiffcp -c lzw -r 64 " + quoted(noise) + " " + quoted(tiff)).status, 0);
    // Unpacked from the LZW file by libtiff itself with the same strip height, so strip i of one
    // file is the expected output for strip i of the other.
    ASSERT_EQ(testsupport::run("tiffcp -c none -r 64 " + quoted(tiff) + " " + quoted(plain)).status, 0);
    const std::string lzwBytes = testsupport::readFile(tiff), plainBytes = testsupport::readFile(plain);
    const auto strips = tiffStripList(lzwBytes, probeTiff(lzwBytes).pages.at(0));
    const auto expected = tiffStripList(plainBytes, probeTiff(plainBytes).pages.at(0));
    ASSERT_EQ(strips.size(), expected.size());
    for (size_t i = 0; i < strips.size(); ++i) {
        SCOPED_TRACE(i);
        // libtiff writes its strips with the early width change and the most significant bit
        // first.
        const Decoded d = decode(strips[i], true, false);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.bytes, expected[i]);
        EXPECT_EQ(d.messages, "");
    }
}

TEST(LZW, EveryBitOrderAndWidthRuleRoundTrips)
{
    const std::string data = sampleData(20000);
    for (const bool early : {true, false})
        for (const bool lsb : {true, false}) {
            SCOPED_TRACE(std::string(early ? "early change" : "late change") + (lsb ? ", lsb first" : ", msb first"));
            const Decoded d = decode(encodeLZW(data, early, lsb), early, lsb);
            EXPECT_TRUE(d.ok);
            EXPECT_EQ(d.bytes, data);
            // The other width rule goes astray at the first width change.
            EXPECT_NE(decode(encodeLZW(data, early, lsb), !early, lsb).bytes, data);
        }
}

TEST(LZW, EndsQuietlyAtTheEndOfTheInput)
{
    const std::string data = sampleData(3000);
    std::string input = encodeLZW(data, true, false, false);
    const Decoded whole = decode(input, true, false);
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(whole.bytes, data);
    // Cut inside the last code: everything before it is kept.
    input.pop_back();
    const Decoded cut = decode(input, true, false);
    EXPECT_TRUE(cut.ok);
    // Checks only that the output is a prefix of the data; how many bytes the damaged last code
    // costs is left open.
    EXPECT_EQ(data.compare(0, cut.bytes.size(), cut.bytes), 0);
    EXPECT_EQ(cut.messages, "");
}

TEST(LZW, BadCodesAreReportedAndEndTheData)
{
    struct Case {
        const char* why;
        std::vector<int> codes;
        bool ok;
        std::string bytes;
        std::string message;
    };
    // 256 clears the dictionary, 257 ends the data and 258 is the first free code. In the first
    // case 258 is not yet defined, so it means "a" plus its own first byte. In the second, 'a' 'b'
    // defines 258, so the next free code is 259 and 261 is out of reach. Four codes of 9 bits are
    // 36 bits, hence position 5 of 7 bytes. In the last case the input ends with the bad code,
    // which is dropped without a message.
    const Case cases[] = {
        {"a code equal to the next one repeats the previous string and its first byte",
         {256, 'a', 258, 257}, true, "aaa", ""},
        {"a code two above the next one", {256, 'a', 'b', 261, 'c', 257}, false, "ab",
         "Error: bad code 261, dictSize 259, pos 5/7\n"},
        {"the next code with no previous code (a three-code strip)", {256, 258, 'a', 257}, false, "",
         "Error: bad code 258, dictSize 258, pos 3/5\n"},
        {"an undefined code in the last bits of the input", {256, 'a', 300}, true, "a", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Decoded d = decode(packCodes(c.codes), true, false);
        EXPECT_EQ(d.ok, c.ok);
        EXPECT_EQ(d.bytes, c.bytes);
        EXPECT_EQ(d.messages, c.message);
    }
}

TEST(LZW, FillsAFixedBufferExactlyAndNoFurther)
{
    // Long repeats make strings longer than the pieces strings are copied
    // in; the buffers have exactly their capacity, so a copy that runs past
    // it is caught by the address sanitizer.
    const std::string data = sampleData(20000);
    const std::string input = encodeLZW(data, true, false);
    const auto* coded = reinterpret_cast<const uint8_t*>(input.data());
    // The sizes cover an empty buffer, cuts near the start and shortly before the end, an exact
    // fit, and spare room.
    for (const size_t capacity : {size_t(0), size_t(1), size_t(17), size_t(301), data.size() - 15, data.size() - 1,
                                  data.size(), data.size() + 40}) {
        SCOPED_TRACE(capacity);
        std::vector<uint8_t> out(capacity);
        const LzwResult r = DecodeLZW(coded, input.size(), out.data(), capacity, true, false);
        const size_t expected = std::min(capacity, data.size());
        // Running out of room is no decoding error; only `full` tells that data was cut off.
        EXPECT_TRUE(r.ok);
        // With a capacity of exactly data.size() the flag must stay false, since nothing was left
        // out.
        EXPECT_EQ(r.full, capacity < data.size());
        ASSERT_EQ(r.written, expected);
        EXPECT_EQ(std::string(out.begin(), out.begin() + ptrdiff_t(expected)), data.substr(0, expected));
    }
}

TEST(LZW, StopsWhenTheOutputRefusesMore)
{
    const std::string data = sampleData(5000);
    std::istringstream in(encodeLZW(data, true, false));
    std::ostringstream out;
    // Set before decoding, so every write fails. The input is valid, which leaves the output as
    // the only reason for the false result.
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(DecodeLZW(out, in, true, false));
}

TEST(PackBits, UnpacksRunsIntoRows)
{
    struct Case {
        const char* why;
        std::string source;
        int rowWidth, rows;
        std::string expected;  // the destination afterwards, '.' where untouched
        std::string message;
    };
    // A lead byte n up to 127 copies n + 1 bytes; above 128 it repeats the next byte 257 - n
    // times. So 0x02 copies 3, 0xFE repeats 3 times, and 0xFB asks for 6 but is cut to the row
    // width of 3. The literals are split after the hex escapes because "\x02abc" would read abc as
    // further hex digits.
    const Case cases[] = {
        {"literal and replicate runs", "\x02" "abc\xFEx", 6, 1, "abcxxx", ""},
        {"surplus bytes are reported", std::string("\x02" "abc\xFEx\x80", 7), 6, 1, "abcxxx",
         "unpackBits src left? 1\n"},
        {"0x80 does nothing", std::string("\x80\x01" "ab", 4), 2, 1, "ab", ""},
        {"a run longer than its row is cut; the next row starts afresh", "\xFBz\x01" "cd", 3, 2, "zzzcd.", ""},
        {"the data ends inside a row", "\x05" "abc", 4, 2, "abc.....", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The dots show which bytes the call never wrote.
        std::string destination(size_t(c.rowWidth * c.rows), '.');
        std::istringstream in(c.source);
        testing::internal::CaptureStderr();
        // The byte count is passed along with the stream, which lets the function report a
        // surplus: the second case has 7 bytes and its runs use 6, so 1 is left.
        UnpackBits(reinterpret_cast<unsigned char*>(destination.data()), c.rowWidth, c.rows, &in,
                   int(c.source.size()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(destination, c.expected);
    }
}
