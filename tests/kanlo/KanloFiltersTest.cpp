// The module's data filters on Lua strings: zlib data made by zlib-flate and
// gzip, the LZW example of the PDF reference and streams of a plain encoder,
// Group 4 fax rows, the PNG predictors by hand, and the argument errors.

#include "kanlo/Kanlo.hpp"

#include "LuaTestState.hpp"
#include "LzwEncoder.hpp"
#include "TestSupport.hpp"

#include "image/CCITT.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

namespace {

using testing::HasSubstr;
using testsupport::quoted;

// Text with long repeats, so the compressed forms are much shorter.
std::string sampleText()
{
    // The text repeats after 37 lines, or 952 bytes, and comes to 51458 bytes in all. That is long
    // enough for a stream cut in half to yield a useful part, and 80 copies pass the three million
    // bytes that one case demands.
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i % 37) + " of a scanned page\n";
    return text;
}

// Runs a command with the input on its standard input and returns what it prints. The input goes
// through a file, so bytes of any value reach the tool without shell quoting.
std::string toolOutput(const std::string& command, const std::string& input)
{
    // A directory for each call, alive until the command has finished, so calls cannot overwrite
    // one another's input.
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("in"), input);
    const auto result = testsupport::run(command + " < " + quoted(dir.file("in")));
    // Not fatal, because the function has to return a string; a failed tool shows here and again
    // in the comparison that uses its output.
    EXPECT_EQ(result.status, 0) << command;
    return result.output;
}

class KanloFilters : public testing::Test
{
protected:
    void SetUp() override
    {
        // The module has to be registered before the script asks for it with require.
        registerKanloModule();
        // K is left global for every chunk. A fatal failure in SetUp makes GoogleTest skip the
        // test body, so no case runs without the module.
        ASSERT_EQ(lua.run("K = require 'Kanlo'"), "");
    }

    testsupport::LuaTestState lua;
};

// A chunk reports by raising an error, so run gives an empty string exactly when all its asserts
// held.
struct Case {
    const char* why;
    const char* code;  // asserts what the functions return
};

}  // namespace

// Data from other programs test the decoder, and the last step hands our own output to such a
// program. A round trip alone would not notice an encoder and a decoder that share a mistake.
TEST_F(KanloFilters, FlateDataFromZlibTools)
{
    const std::string text = sampleText();
    const std::string zlib = toolOutput("zlib-flate -compress", text);
    lua.setBytes("text", text);
    lua.setBytes("zlib", zlib);
    // The header takes 2 bytes at the front and the checksum 4 at the end, so 6 bytes fall away
    // and plain deflate data remain.
    lua.setBytes("raw", zlib.substr(2, zlib.size() - 6));  // without the zlib header and checksum
    // The option -n leaves the file name and time out of the header, so the bytes are the same in
    // every run.
    lua.setBytes("gzip", toolOutput("gzip -c -n", text));

    // Window bits follow zlib: negative for raw deflate, 15 for a zlib stream, and 16 more, so 31,
    // for gzip. Two failures must stay apart: a stream that merely ends early returns the text
    // decoded so far, while bad data or output beyond the limit returns nothing. The limit is
    // inclusive, so exactly #text bytes pass and one less fails.
    const Case cases[] = {
        {"a zlib stream", "assert(K.zlibDecode(zlib) == text)"},
        {"bytes after the end of the stream are ignored", "assert(K.zlibDecode(zlib .. 'trailing') == text)"},
        {"a stream cut in the middle gives what was decoded",
         "local part = K.zlibDecode(zlib:sub(1, math.floor(#zlib / 2))) "
         "assert(#part > 0 and #part < #text and text:sub(1, #part) == part)"},
        {"not zlib data", "assert(K.zlibDecode('abc') == nil and select('#', K.zlibDecode('abc')) == 0)"},
        {"raw deflate with window bits -15", "assert(K.zlibDecode(raw, -15) == text)"},
        {"gzip with window bits 31", "assert(K.zlibDecode(gzip, 31) == text)"},
        {"an invalid window size", "assert(K.zlibDecode(zlib, 99) == nil)"},
        {"empty data decode to nothing", "assert(K.zlibDecode('') == '')"},
        {"output within the limit", "assert(K.zlibDecode(zlib, 15, #text) == text)"},
        {"output past the limit fails", "assert(K.zlibDecode(zlib, 15, #text - 1) == nil)"},
        {"the empty zlib stream", "assert(K.zlibEncode('') == '\\120\\218\\3\\0\\0\\0\\0\\1')"},
        {"round trip", "assert(K.zlibDecode(K.zlibEncode(text)) == text)"},
        {"round trip of several megabytes",
         "local big = text:rep(80) assert(#big > 3000000 and K.zlibDecode(K.zlibEncode(big)) == big)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(lua.run(c.code), "");
    }
    // zlib's own tool reads what we encode.
    ASSERT_EQ(lua.run("encoded = K.zlibEncode(text)"), "");
    // The global encoded, set by the chunk above, is fetched as bytes.
    EXPECT_EQ(toolOutput("zlib-flate -uncompress", lua.bytes("encoded")), text);
}

// LZW codes grow wider as the dictionary fills, and the two variants differ by one code in when
// they do so. The same text is encoded both ways, and it is long enough for the width to change.
TEST_F(KanloFilters, LzwStreams)
{
    const std::string text = sampleText();
    lua.setBytes("text", text);
    lua.setBytes("late", encodeLZW(text, false, false));
    lua.setBytes("early", encodeLZW(text, true, false));
    // In the last case the first nine bits are 256, which clears the dictionary, and the next nine
    // are 511. No entry of that number can exist directly after a clear, so the decoder must give
    // up and not read beyond its table.
    const Case cases[] = {
        // The example of the PDF reference's LZWDecode filter (EarlyChange 1).
        {"the reference's example", "assert(K.lzwDecode('\\128\\11\\96\\80\\34\\12\\12\\133\\1', true) == '-----A---B')"},
        {"early change false by default", "assert(K.lzwDecode(late) == text)"},
        {"early change true", "assert(K.lzwDecode(early, true) == text)"},
        {"the other width rule does not give the data", "assert(K.lzwDecode(early) ~= text)"},
        {"a code beyond the dictionary gives nothing", "assert(select('#', K.lzwDecode('\\128\\127\\255\\255')) == 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // What the decoder reports is caught only to keep the test output readable; it is not
        // compared.
        testing::internal::CaptureStderr();
        EXPECT_EQ(lua.run(c.code), "");
        testing::internal::GetCapturedStderr();
    }
}

// A bitmap drawn here is encoded by the library's own encoder and must come back bit for bit
// through the script function.
TEST_F(KanloFilters, Group4FaxRows)
{
    // 1728 pixels divide evenly into 216 bytes, so no row has padding bits.
    constexpr int kWidth = 1728, kRows = 40, kRowBytes = kWidth / 8;
    // All bits set is white; the loop below clears bits to draw black.
    std::string bitmap(size_t(kRowBytes) * kRows, '\xFF');
    // Rows 10 to 29 hold one black run from 20 + y up to, but not including, 90 + 2 * y: row 10
    // covers pixels 30 to 109. Its left edge moves by one pixel a row and its right edge by two,
    // so each row differs from the one above, on which Group 4 coding builds. The highest bit is
    // the leftmost pixel: x = 30 clears 0x02 in byte 3.
    for (int y = 10; y < 30; ++y)
        for (int x = 20 + y; x < 90 + 2 * y; ++x)
            bitmap[size_t(y) * kRowBytes + size_t(x / 8)] &= char(~(0x80 >> (x % 8)));
    std::ostringstream fax;
    EncodeCCITT(fax, reinterpret_cast<const uint8_t*>(bitmap.data()), kWidth, kRows, 0, false);
    lua.setBytes("fax", fax.str());
    lua.setBytes("bitmap", bitmap);
    // The second result counts the bytes consumed, or is -1 when the data ran out. In that case
    // only complete rows are returned, hence the length divisible by 216. A height of 0 leaves the
    // end to the data.
    const Case cases[] = {
        {"rows of 216 bytes", "local rows, used = K.ccittDecode(fax, 1728, 40) "
                              "assert(rows == bitmap and used > 0 and used <= #fax)"},
        {"without a height up to the end of the data",
         "local rows, used = K.ccittDecode(fax, 1728, 0) assert(rows == bitmap and used == #fax)"},
        {"black is 1 inverts", "local rows = K.ccittDecode(fax, 1728, 40, -1, false, true) "
                               "assert(#rows == #bitmap and rows:byte(1) == 0)"},
        {"past the end of the data", "local rows, used = K.ccittDecode(fax:sub(1, 20), 1728, 40) "
                                     "assert(used == -1 and #rows < #bitmap and #rows % 216 == 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        testing::internal::CaptureStderr();
        EXPECT_EQ(lua.run(c.code), "");
        testing::internal::GetCapturedStderr();
    }
}

// Expected bytes are worked out by hand, since a round trip would also pass if both directions
// were wrong in the same way.
TEST_F(KanloFilters, PngAndTiffPredictors)
{
    // Each predicted row starts with its filter number, and differences wrap at 256. For the row
    // 200 1 2, Sub gives 200, 1 - 200 = 57 and 1; Up subtracts the row 10 13 11 and gives 190,
    // 244, 247. Seven bytes in rows of 3 leave two rows of 1 + 3 bytes, so 8. In the TIFF case the
    // samples 1 and 1 add up to 1 and 2.
    const Case cases[] = {
        {"Sub on two rows of three",
         "assert(K.predictPNG('\\10\\13\\11\\200\\1\\2', 3, 1) == '\\1\\10\\3\\254\\1\\200\\57\\1')"},
        {"predictor 15: Sub first, then Up",
         "local f = K.predictPNG('\\10\\13\\11\\200\\1\\2', 3, 15) "
         "assert(#f == 8 and f:byte(1) == 1 and f:byte(5) == 2 and f:sub(6) == '\\190\\244\\247')"},
        {"a tail shorter than a row is dropped", "assert(#K.predictPNG('abcdefg', 3, 0) == 8)"},
        {"round trips through every filter",
         "local data = ('scanner'):rep(30) "
         "for p = 0, 4 do assert(K.unpredictPNG(K.predictPNG(data, 7, p), 7, 0, 1, 8) == data, p) end"},
        {"TIFF differencing of big-endian 16-bit samples",
         "local r = K.unpredictPNG('\\0\\1\\0\\1', 4, -8, 1, 16) "
         "assert(r == string.char(1, 0, 2, 0) or r == string.char(0, 1, 0, 2))"},
        {"no row length: nothing to predict", "assert(K.predictPNG('abc', 0, 1) == '')"},
        {"no row length: the data come back", "assert(K.unpredictPNG('abc', 0, 0, 1, 8) == 'abc')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(lua.run(c.code), "");
    }
    // On a little-endian machine the samples are stored low byte first.
    ASSERT_EQ(lua.run("tiff = K.unpredictPNG('\\0\\1\\0\\1', 4, -8, 1, 16)"), "");
    const std::string tiff = lua.bytes("tiff");
    // The size is checked first because the two copies below read four bytes.
    ASSERT_EQ(tiff.size(), 4u);
    uint16_t first, second;
    std::memcpy(&first, tiff.data(), 2);
    std::memcpy(&second, tiff.data() + 2, 2);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);

    // Rows here are 1 + 3 bytes, so 9 bytes hold two rows and one byte too many. The report names
    // the 8 that could be used and the 9 given, and the complete rows are still decoded.
    testing::internal::CaptureStderr();
    ASSERT_EQ(lua.run("short = K.unpredictPNG('\\0abc\\0def\\0', 3, 0, 1, 8)"), "");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("unpredict size mismatch: 8 9"));
    EXPECT_EQ(lua.bytes("short"), "abcdef");
}

// A missing argument and a nil are named differently, and flags take only real booleans, not
// numbers or strings.
TEST_F(KanloFilters, WrongArgumentsRaiseTheArgumentError)
{
    const struct {
        const char* code;
        const char* message;
    } cases[] = {
        {"K.zlibDecode()", "cannot convert argument #1 from no value to std::string"},
        {"K.zlibDecode({})", "cannot convert argument #1 from table to std::string"},
        {"K.zlibDecode('x', 'wide')", "cannot convert argument #2 from string to int"},
        {"K.ccittDecode('x', 8, 1, -1, 1)", "cannot convert argument #5 from number to bool"},
        {"K.lzwDecode('x', 'yes')", "cannot convert argument #2 from string to bool"},
        {"K.predictPNG('x', nil, 1)", "cannot convert argument #2 from nil to int"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_THAT(lua.run(c.code), HasSubstr(c.message));
    }
    // The text 12 is no zlib stream, so the call returns nothing, but it raises no error as a
    // table would.
    EXPECT_EQ(lua.run("assert(K.zlibDecode(12) == nil)"), "") << "a number is taken as its text";
}
