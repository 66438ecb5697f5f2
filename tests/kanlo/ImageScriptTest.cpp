// The script class "Image": raw and packed samples with their diagnostics,
// single pixels over the eight formats, copies, geometry and resolution, and
// encoded bytes in and out, judged by ImageMagick and libjpeg's tools.

#include "KanloTestSupport.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using kanlotest::KanloTest;
using testing::HasSubstr;
using testsupport::quoted;

// GoogleTest builds a new fixture object for each test, so dir belongs to one test alone. Within a
// test the chunks share their Lua globals, which is how the rows of a table can use red565, check
// or jpeg after a single setup step.
class ImageScript : public KanloTest
{
protected:
    // Runs the chunk and returns what it wrote to standard error.
    std::string diagnostics(const std::string& code)
    {
        // GoogleTest allows one capture of standard error at a time, so every start must be
        // followed by the matching get before the next chunk runs.
        testing::internal::CaptureStderr();
        // An empty result means that the chunk ran through; otherwise it is the error message,
        // which the expectation prints beside the code. The check must not return early, because
        // the capture would then stay open, and a fatal assertion does not compile in a function
        // that returns a string.
        EXPECT_EQ(lua.run(code), "") << code;
        return testing::internal::GetCapturedStderr();
    }

    // Holds the files through which the tests and the command-line tools exchange their data.
    testsupport::TempDir dir;
};

// A JPEG made by ImageMagick, as a fixture that only libjpeg has encoded.
std::string jpegFile(const testsupport::TempDir& dir, const std::string& size)
{
    // The name is a fixed agreement: EncodedBytesInAndOut opens source.jpg again by name, for
    // reading from a path and for djpeg. A second call with the same directory replaces the first
    // picture.
    const std::string path = dir.file("source.jpg");
    // The size goes into the shell command unquoted and has to be plain width x height, such as
    // 64x48. The gradient gives the pixels some variety, so that a wrong decoding shows in a
    // comparison.
    EXPECT_EQ(testsupport::run("convert -size " + size + " gradient:white-navy -quality 85 " + quoted(path)).status,
              0);
    // The path comes back even if convert failed; the failed expectation has marked the test by
    // then.
    return path;
}

}  // namespace

// Every row is judged twice. Its chunk asserts the pixels from inside Lua, and the text on
// standard error is compared as a whole, so an empty message demands silence and not merely the
// absence of one particular warning.
TEST_F(ImageScript, RawSamplesAndTheirDiagnostics)
{
    // The table needs a message column of its own, because a chunk can succeed and still be
    // expected to report something.
    struct Row {
        const char* why;
        const char* code;
        const char* message;  // what goes to standard error
    };
    // The arguments after the data are the swap flag and the flag that silences the report on
    // short data; that report names the bytes needed, then those given, as in 4 and 3. Pixels are
    // addressed as x, y: bytes 1 2 3 255 in a 2 x 2 image put 2 at (1, 0) and 255 at (1, 1). The
    // packed form takes a shift and a maximum for each channel: byte 1 under the maximum 3 is a
    // third, which is 85 / 255. Bytes 17 34 51 68 without host order read as 0x11223344, so shift
    // 24 finds 0x11.
    const Row rows[] = {
        {"an empty image", "local i = K.Image.new() "
                           "assert(i:width() == 0 and i:height() == 0 and i:getSPP() == 0 and i:getBPS() == 0) "
                           "assert(select('#', i:pixel(0, 0)) == 0 and i:codecID() == nil)",
         ""},
        {"2 x 2 gray", "local i = K.Image.new() i:setImageData(2, 2, 1, 8, '\\1\\2\\3\\255') "
                       "assert(i:pixel(1, 1) == 1 and i:pixel(1, 0) == 2 / 255 and select('#', i:size()) == 2)",
         ""},
        {"short data fill what they reach", "local i = K.Image.new() i:setImageData(2, 2, 1, 8, '\\1\\2\\3') "
                                            "assert(i:pixel(0, 1) == 3 / 255 and i:pixel(1, 1) == 0)",
         "setImageData: short 4 3\n"},
        {"short data on purpose", "local i = K.Image.new() i:setImageData(2, 2, 1, 8, '\\1\\2\\3', false, true) "
                                  "assert(i:pixel(0, 1) == 3 / 255)",
         ""},
        {"longer data: the rows only", "local i = K.Image.new() i:setImageData(1, 1, 1, 8, '\\9\\8\\7') "
                                       "assert(i:pixel(0, 0) == 9 / 255)",
         ""},
        {"32-bit units reversed", "local i = K.Image.new() i:setImageData(1, 1, 4, 8, '\\1\\2\\3\\4', true) "
                                  "local r, g, b, a = i:pixel(0, 0) "
                                  "assert(r == 4 / 255 and g == 3 / 255 and b == 2 / 255 and a == 1 / 255)",
         ""},
        {"no swap for 24 bits", "local i = K.Image.new() i:setImageData(1, 1, 3, 8, '\\1\\2\\3', true) "
                                "assert(i:pixel(0, 0) == 0)",
         "setImageData: unsupported depth: 24\n"},
        {"short swapped data: whole units only", "local i = K.Image.new() "
                                                 "i:setImageData(2, 1, 1, 16, '\\18\\52\\86', true, true) "
                                                 "assert(i:pixel(1, 0) == 0)",
         ""},
        {"short swapped 32-bit data: the partial pixel stays clear",
         "local i = K.Image.new() i:setImageData(2, 1, 4, 8, '\\1\\2\\3\\4\\5\\6', true, true) "
         "local r, g, b, a = i:pixel(1, 0) assert(r + g + b + a == 0 and i:pixel(0, 0) == 4 / 255)",
         ""},
        {"5-6-5 red in host order", "local i = K.Image.new() "
                                    "i:setImageDataSpec(1, 1, 16, true, red565, 11, 31, 5, 63, 0, 31) "
                                    "assert(i:getSPP() == 3 and i:getBPS() == 8) "
                                    "local r, g, b = i:pixel(0, 0) assert(r == 1 and g == 0 and b == 0)",
         ""},
        {"a zero alpha mask stays RGB", "local i = K.Image.new() "
                                        "i:setImageDataSpec(1, 1, 16, true, red565, 11, 31, 5, 63, 0, 31, 0, 0) "
                                        "assert(i:getSPP() == 3)",
         ""},
        {"an alpha mask makes RGBA", "local i = K.Image.new() "
                                     "i:setImageDataSpec(1, 1, 32, false, '\\17\\34\\51\\68', "
                                     "                   24, 255, 16, 255, 8, 255, 0, 255) "
                                     "local r, g, b, a = i:pixel(0, 0) "
                                     "assert(i:getSPP() == 4 and r == 0x11 / 255 and g == 0x22 / 255 "
                                     "       and b == 0x33 / 255 and a == 0x44 / 255)",
         ""},
        {"absent masks give 0", "local i = K.Image.new() i:setImageDataSpec(2, 1, 8, true, '\\3\\1', 0, 3) "
                                "local r, g, b = i:pixel(0, 0) assert(r == 1 and g == 0 and b == 0) "
                                "assert(i:pixel(1, 0) == 85 / 255)",
         ""},
        {"a shift past 32 bits leaves nothing", "local i = K.Image.new() "
                                                "i:setImageDataSpec(1, 1, 8, true, '\\255', 40, 255, 0, 255) "
                                                "local r, g = i:pixel(0, 0) assert(r == 0 and g == 1)",
         ""},
        {"24-bit packed pixels", "local i = K.Image.new() i:setImageDataSpec(1, 1, 24, true, 'abc', 0, 255) "
                                 "assert(i:pixel(0, 0) == 0)",
         "doBLIT: unsupported depth: 24\n"},
    };
    // Only the top five bits are set. Shifting by 11 and masking with 31 gives 31, the full red,
    // while shift 5 with 63 and shift 0 with 31 both give 0.
    uint16_t red = 0xF800;
    // The two bytes are copied from memory, so they are in the machine's own order, as the chunks
    // promise with their true argument. The explicit length matters because one of the bytes is 0
    // and would end a C string.
    lua.setBytes("red565", std::string(reinterpret_cast<const char*>(&red), 2));
    for (const Row& row : rows) {
        // Names the row in every failure below, including those reported inside diagnostics.
        SCOPED_TRACE(row.why);
        // The run happens inside this call, so a script error and a wrong message are reported as
        // two separate failures.
        EXPECT_EQ(diagnostics(row.code), row.message);
    }

    // The bytes 12 34 are stored as 34 12: read in the machine's order.
    const uint8_t swapped[] = {0x34, 0x12};
    // The expected number is worked out on the machine that runs the test: 0x1234 where the low
    // byte comes first, 0x3412 where the high byte does. A constant in the script would hold for
    // only one of them.
    uint16_t sample;
    // Copying the bytes avoids reading a byte array through a pointer to a wider type, which the
    // language does not allow.
    std::memcpy(&sample, swapped, 2);
    // Pushed as an integer and bound to a global, since the script has to divide by 65535 itself
    // to get the same double that pixel returns.
    lua_pushinteger(lua.L, sample);
    lua_setglobal(lua.L, "swapped");
    // The escapes are decimal: 18 and 52 are 0x12 and 0x34.
    EXPECT_EQ(lua.run("local i = K.Image.new() i:setImageData(1, 1, 1, 16, '\\18\\52', true) "
                      "assert(i:pixel(0, 0) == swapped / 65535)"),
              "");
}

// Errors thrown in native code must arrive as Lua errors that pcall can catch, and a failed call
// must leave the old image usable. The cases therefore look at the size, the format or a pixel
// again after the failure.
TEST_F(ImageScript, NativeFailuresBecomeScriptErrors)
{
    // The sizes choose which limit is hit. 2000000000 gray samples of 16 bits make a row of
    // 4000000000 bytes, which still fits in 32 unsigned bits, so the failure comes from the
    // allocation. 2147483647 pixels of four such samples need about 17 billion bytes a row and
    // fail at the stride before that. The methods differ in manner: setImageData raises an error,
    // resize returns false. A stride of 3 is refused for four gray bytes, while 8 is enough for
    // five.
    const Case cases[] = {
        {"no memory for the pixels: the image is as it was",
         "local i = K.Image.new() i:setImageData(3, 2, 1, 8, 'abcdef') "
         "local ok, e = pcall(i.setImageData, i, 2000000000, 2000000000, 1, 16, '') "
         "assert(not ok and e:find('bad_alloc'), e) "
         "assert(i:width() == 3 and i:height() == 2 and i:getSPP() == 1 and i:pixel(2, 1) == 102 / 255)"},
        {"a row beyond 32 bits", "local i = K.Image.new() "
                                 "local ok, e = pcall(i.setImageData, i, 2147483647, 1, 4, 16, '') "
                                 "assert(not ok and e:find('stride overflow', 1, true), e) "
                                 "assert(i:width() == 0 and i:getSPP() == 0)"},
        {"a negative size", "local i = K.Image.new() local ok, e = pcall(i.setImageData, i, -1, 1, 1, 8, '') "
                            "assert(not ok and e:find('negative width', 1, true), e)"},
        {"resize refuses what it cannot hold and keeps the geometry",
         "local i = K.Image.new() i:setImageData(4, 2, 1, 8, '') "
         "assert(i:resize(-1, 2) == false and i:resize(4, -2) == false and i:resize(4, 2, -8) == false) "
         "assert(i:resize(4, 2, 3) == false, 'a stride below the packed row') "
         "assert(i:resize(2000000000, 2000000000) == false, 'no memory') "
         "assert(i:width() == 4 and i:height() == 2) "
         "assert(i:resize(5, 3, 8) == true and i:width() == 5 and i:height() == 3) "
         "i:setImageData(1, 1, 3, 16, '') assert(i:resize(2147483647, 1) == false and i:width() == 1)"},
    };
    runAll(cases);
}

// Results are compared exactly, so they are written as the fractions the formats can hold. A
// two-bit 1 is 1 / 3, the same as 85 / 255, and a four-bit 7 is 7 / 15, the same as 119 / 255.
// Half of 65535 is 32767.5 and is stored as 32767, so the conversion cuts off and does not round.
TEST_F(ImageScript, PixelsOverTheEightFormats)
{
    // setPixel(1, 0, 1, 1, 1, 1) and setPixel(2, 0, 0.5, 0.5, 0.5, 0.5) on a
    // black 4 x 1 image; pixel() of both, with the neighbours left black.
    // Gray is L = 0.21267 r + 0.71516 g + 0.07217 b: 0.5 gives u = 127, which
    // is 127 >> 6 = 1 in two bits, 127 >> 4 = 7 in four and clear in one.
    const Case cases[] = {
        {"GRAY1", "check(1, 1, {1}, {0})"},
        {"GRAY2", "check(1, 2, {1}, {85 / 255})"},
        {"GRAY4", "check(1, 4, {1}, {119 / 255})"},
        {"GRAY8", "check(1, 8, {1}, {127 / 255})"},
        {"GRAY16", "check(1, 16, {1}, {32767 / 65535})"},
        {"RGB8", "check(3, 8, {1, 1, 1}, {127 / 255, 127 / 255, 127 / 255})"},
        {"RGBA8", "check(4, 8, {1, 1, 1, 1}, {127 / 255, 127 / 255, 127 / 255, 127 / 255})"},
        {"RGB16", "check(3, 16, {1, 1, 1}, {32767 / 65535, 32767 / 65535, 32767 / 65535})"},
    };
    // The keys 0 to 3 of the table are the x positions, so the order in which pairs visits them
    // does not matter. An empty table stands for a black pixel, because a missing entry counts as
    // 0. Comparing the number of values with white also checks that gray gives one value, RGB
    // three and RGBA four. The function is global so that the later chunks can call it.
    ASSERT_EQ(lua.run("function check(spp, bps, white, half) "
                      "  local i = K.Image.new() i:setImageData(4, 1, spp, bps, '') "
                      "  i:setPixel(1, 0, 1, 1, 1, 1) i:setPixel(2, 0, 0.5, 0.5, 0.5, 0.5) "
                      "  for x, want in pairs{[0] = {}, white, half, {}} do "
                      "    local got = {i:pixel(x, 0)} "
                      "    assert(#got == #white, 'values') "
                      "    for k = 1, #got do assert(got[k] == (want[k] or 0), x .. ': ' .. got[k]) end "
                      "  end "
                      "end"),
              "");
    runAll(cases);
}

// Values outside 0 to 1 must be limited before they become samples: 1.01 times 255 is 257, which
// cut to a byte would be 1, almost black.
TEST_F(ImageScript, SetPixelClampsAndStaysInside)
{
    // The pixels start with values other than 0 where the expected result is 0, so a call that
    // stored nothing would fail. Outside the image both methods return no value at all: select
    // counts 0 results from setPixel, and the missing result of pixel compares equal to nil. The
    // last case rereads 5 and 6 to see that x = -1 or y = -1 did not reach a neighbouring byte.
    const Case cases[] = {
        {"just above 1 is white, not wrapped to black",
         "local i = K.Image.new() i:setImageData(1, 1, 1, 8, '') i:setPixel(0, 0, 1.01, 1.01, 1.01) "
         "assert(i:pixel(0, 0) == 1)"},
        {"below 0 and NaN are 0", "local i = K.Image.new() i:setImageData(1, 1, 3, 8, '\\9\\9\\9') "
                                  "i:setPixel(0, 0, -3, 0 / 0, 2) local r, g, b = i:pixel(0, 0) "
                                  "assert(r == 0 and g == 0 and b == 1)"},
        {"alpha absent is 0", "local i = K.Image.new() i:setImageData(1, 1, 4, 8, '\\9\\9\\9\\9') "
                              "i:setPixel(0, 0, 1) assert(select(4, i:pixel(0, 0)) == 0)"},
        {"outside the image nothing changes",
         "local i = K.Image.new() i:setImageData(2, 1, 1, 8, '\\5\\6') "
         "assert(select('#', i:setPixel(2, 0, 1)) == 0) i:setPixel(0, -1, 1) i:setPixel(-1, 0, 1) "
         "assert(i:pixel(0, 0) == 5 / 255 and i:pixel(1, 0) == 6 / 255 and i:pixel(2, 0) == nil)"},
    };
    runAll(cases);
    // Two samples are no pixel format, though 2 x 8 bits make 16 like gray:
    // reported, zeros, nothing stored.
    EXPECT_THAT(diagnostics("local i = K.Image.new() i:setImageData(1, 1, 2, 8, '\\9\\9') i:setPixel(0, 0, 1) "
                            "local v = {i:pixel(0, 0)} assert(#v == 3 and v[1] == 0 and v[3] == 0) "
                            "i:setImageData(1, 1, 5, 8, '') assert(#{i:pixel(0, 0)} == 3)"),
                HasSubstr("unhandled spp/bps in "));
}

// A copy changes the target's format but not its size, and it is the clipped rectangle that
// decides whether anything happens at all.
TEST_F(ImageScript, CopyGeometryAndResolution)
{
    // copy takes the target corner, the size, the source and the source corner. In the first case
    // 5 x 5 pixels are asked for at (1, 1), but only 2 x 2 exist in the source and fit the target,
    // so source pixel (1, 1), the bytes J K L or 74 75 76, lands at (2, 2). In the second, x = 3
    // lies past a width of 3 and source x = 2 past a width of 2; nothing remains, and the target
    // must stay gray.
    const Case cases[] = {
        {"copy takes the source's format and clips",
         "local src = K.Image.new() src:setImageData(2, 2, 3, 8, 'ABCDEFGHIJKL') "
         "local dst = K.Image.new() dst:setImageData(3, 3, 1, 8, '') "
         "dst:copy(1, 1, 5, 5, src, 0, 0) "
         "assert(dst:getSPP() == 3 and dst:width() == 3) "
         "local r, g, b = dst:pixel(2, 2) assert(r == 74 / 255 and b == 76 / 255) "
         "assert(dst:pixel(0, 0) == 0)"},
        {"an empty rectangle changes nothing",
         "local src = K.Image.new() src:setImageData(2, 2, 3, 8, '') "
         "local dst = K.Image.new() dst:setImageData(3, 3, 1, 8, '') "
         "dst:copy(3, 0, 2, 2, src, 0, 0) dst:copy(0, 0, 2, 2, src, 2, 0) assert(dst:getSPP() == 1)"},
        {"a copy of an image is its own", "local a = K.Image.new() a:setImageData(2, 1, 1, 8, '\\1\\2') "
                                          "a:setResolution(300) local b = K.Image.newFromImage(a) "
                                          "a:setPixel(0, 0, 1) "
                                          "assert(b:pixel(0, 0) == 1 / 255 and b:resolution() == 300)"},
        {"resolution", "local i = K.Image.new() assert(select(2, i:resolution()) == 0) "
                       "i:setResolution(300) local x, y = i:resolution() assert(x == 300 and y == 300) "
                       "i:setResolution(200, 100) x, y = i:resolution() assert(x == 200 and y == 100)"},
        {"resize keeps the format", "local i = K.Image.new() i:setImageData(1, 1, 3, 16, '') "
                                    "assert(i:resize(3, 2)) local w, h = i:size() "
                                    "assert(w == 3 and h == 2 and i:getSPP() == 3 and i:getBPS() == 16)"},
    };
    runAll(cases);
}

// The samples go through setImageData and the PNG writer, and ImageMagick turns the file back into
// raw bytes. Comparing those with the input finds lost bits, swapped channels and wrong row
// lengths at once.
TEST_F(ImageScript, RawSamplesReachPngUnchanged)
{
    // One raw format, with the name by which ImageMagick has to write it back.
    struct Layout {
        int spp, bps;
        const char* magick;  // ImageMagick's raw format
        // The length must be two whole rows: 10 pixels of 1 bit take 2 bytes a row, of 2 bits 3
        // bytes, of 4 bits 5 bytes. From 8 bits on, only the length counts, as the loop below
        // fills in the content.
        std::string samples;
    };
    // 10 x 2 pixels; the bits after the last pixel of a packed row are 0, as
    // any reader writes them back.
    const Layout layouts[] = {
        {1, 1, "gray", "\xA5\x40\x3C\xC0"},
        {1, 2, "gray", std::string("\x1B\xE4\x90\x6C\x30\xC0", 6)},
        {1, 4, "gray", "\x01\x23\x45\x67\x89\xAB\xCD\xEF\xFE\xDC"},
        {1, 8, "gray", std::string(20, '\0')},
        {1, 16, "gray", std::string(40, '\0')},
        {3, 8, "rgb", std::string(60, '\0')},
        {4, 8, "rgba", std::string(80, '\0')},
        {3, 16, "rgb", std::string(120, '\0')},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(std::to_string(layout.spp) + " x " + std::to_string(layout.bps));
        // A copy, because the layouts are constant and the wide ones still need their pattern.
        std::string samples = layout.samples;
        // The step 37 is odd, so no byte value repeats within 256 positions and any shifted or
        // exchanged byte shows: the pattern starts 11, 48, 85, and position 7 gives 270, stored as
        // 14. Packed rows keep their literals, since the pattern would also set bits after the
        // last pixel.
        if (layout.bps >= 8)
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = char(i * 37 + 11);
        // The globals samples, spp and bps are replaced in each round, so one chunk serves all
        // layouts.
        lua.setBytes("samples", samples);
        lua_pushinteger(lua.L, layout.spp);
        lua_setglobal(lua.L, "spp");
        lua_pushinteger(lua.L, layout.bps);
        lua_setglobal(lua.L, "bps");
        // png is left global on purpose, because the C++ side fetches it by name afterwards.
        // Without it the remaining steps have nothing to judge, hence the fatal assertion, which
        // ends the whole test and not just this round.
        ASSERT_EQ(lua.run("local i = K.Image.new() i:setImageData(10, 2, spp, bps, samples) "
                          "png = i:writeImageMem('png')"),
                  "");
        const std::string png = dir.file("samples.png");
        testsupport::writeFile(png, lua.bytes("png"));
        // The depth is forced so that ImageMagick does not choose another one for the output. Low
        // byte first is how 16-bit samples lie in the memory of a little-endian machine, and so in
        // the unswapped input. The trailing dash sends the raw bytes to standard output.
        const auto back = testsupport::run("convert " + quoted(png) + " -depth " + std::to_string(layout.bps) +
                                           " -endian LSB " + layout.magick + ":-");
        ASSERT_EQ(back.status, 0);
        EXPECT_EQ(back.output, samples);
    }
}

// The codec that read an image and its original bytes stay with it until a pixel is changed. The
// cases follow that state from reading to writing.
TEST_F(ImageScript, EncodedBytesInAndOut)
{
    // Read back as bytes, because the script compares its output with the complete file.
    const std::string jpeg = testsupport::readFile(jpegFile(dir, "64x48"));
    lua.setBytes("jpeg", jpeg);
    // jpegFile has already written this file in the line above the globals.
    lua.setBytes("jpegPath", dir.file("source.jpg"));
    // Readers return false when no codec accepts the data, and a named codec is the only one
    // tried, so a JPEG offered as png is refused. Writers return no value for an unknown name,
    // which is why jpg gives 0 results although jpeg works. Looking at a pixel decodes the image
    // but keeps its original bytes for output; setPixel gives them up.
    const Case cases[] = {
        {"JPEG read lazily keeps its codec", "local i = K.Image.new() assert(i:setImageMem(jpeg)) "
                                             "assert(i:codecID() == 'JPEG' and i:width() == 64)"},
        {"and from a file", "local i = K.Image.new() assert(i:setImage(jpegPath) and i:codecID() == 'JPEG')"},
        {"a named codec", "local i = K.Image.new() assert(i:setImageMem(jpeg, 'jpeg') and i:height() == 48) "
                          "assert(not K.Image.new():setImageMem(jpeg, 'png'))"},
        {"nothing reads garbage", "local i = K.Image.new() assert(i:setImageMem('no image here') == false) "
                                  "assert(i:setImage(jpegPath .. '.missing') == false)"},
        {"PNG out by name in any case", "local i = K.Image.new() i:setImageData(2, 2, 1, 8, '') "
                                        "assert(i:writeImageMem('PNG'):sub(1, 8) == '\\137PNG\\r\\n\\26\\n')"},
        {"no codec by an extension or no name", "local i = K.Image.new() i:setImageData(2, 2, 1, 8, '') "
                                                "assert(select('#', i:writeImageMem('jpg')) == 0) "
                                                "assert(i:writeImageMem('') == nil and i:writeImageMem('gif') == nil)"},
        {"an unmodified JPEG leaves byte for byte", "local i = K.Image.new() i:setImageMem(jpeg) "
                                                    "i:pixel(0, 0) assert(i:writeImageMem('jpeg') == jpeg)"},
        {"a changed one is encoded afresh", "local i = K.Image.new() i:setImageMem(jpeg) i:setPixel(0, 0, 1) "
                                            "local out = i:writeImageMem('jpeg') assert(out and out ~= jpeg)"},
        {"raw samples have no codec", "local i = K.Image.new() i:setImageData(1, 1, 1, 8, 'x') "
                                      "assert(select('#', i:codecID()) == 0)"},
    };
    runAll(cases);

    // libjpeg's own tool agrees on the decoded pixels.
    ASSERT_EQ(lua.run("local i = K.Image.new() i:setImageMem(jpeg) pnm = i:writeImageMem('pnm')"), "");
    // The pixels are RGB, so the pnm codec's output is saved under the extension for colour.
    testsupport::writeFile(dir.file("ours.ppm"), lua.bytes("pnm"));
    // djpeg decodes the same file independently and becomes the reference for the comparison.
    ASSERT_EQ(testsupport::run("djpeg -pnm -outfile " + quoted(dir.file("djpeg.ppm")) + " " +
                               quoted(dir.file("source.jpg")))
                  .status,
              0);
    // The AE metric counts the pixels that differ, so 0 means identical pictures. compare prints
    // the number on standard error, which has to be redirected to be caught, and null: discards
    // the difference picture.
    EXPECT_EQ(testsupport::run("compare -metric AE " + quoted(dir.file("ours.ppm")) + " " +
                                   quoted(dir.file("djpeg.ppm")) + " null: 2>&1")
                  .output,
              "0");
}

// Opening the document and rendering its page are separate steps, and the image must keep whatever
// it needs for the second after the script has dropped its string.
TEST_F(ImageScript, PagesFromAPdfDecodeAfterTheirBytesAreGone)
{
    const std::string pdf = dir.file("page.pdf");
    // The two tools are joined so that a failure of convert also gives a status other than 0. The
    // page is one flat gray, so any pixel may be sampled; the script's tolerance of 0.02 leaves
    // room for 127 / 255, which is about 0.498.
    ASSERT_EQ(testsupport::run("convert -size 40x30 xc:gray50 " + quoted(dir.file("p.png")) + " && img2pdf " +
                               quoted(dir.file("p.png")) + " -o " + quoted(pdf))
                  .status,
              0);
    lua.setBytes("pdf", testsupport::readFile(pdf));
    // The bytes are gone once the string is collected; the page is rendered
    // only when its pixels are wanted.
    EXPECT_EQ(lua.run("page = K.Image.new() assert(page:setImageMem(pdf)) assert(page:codecID() == 'PDF') "
                      "pdf = nil collectgarbage() collectgarbage() "
                      "page:pixel(0, 0) assert(page:width() > 1 and math.abs(page:pixel(5, 5) - 0.5) < 0.02)"),
              "");
}

// Every page is dropped while still decoded, so the test fails if the collector cannot tell how
// much native memory hangs on a small Lua object.
TEST_F(ImageScript, FiftyPagesInOneStateKeepMemoryFlat)
{
    // A4 at 150 dpi: 6.5 MB of RGB pixels per page once decoded. The script
    // leaves every page to the collector, as scripts do.
    lua.setBytes("jpeg", testsupport::readFile(jpegFile(dir, "1240x1754")));
    // Asking for a pixel forces the decoding; without it a lazily read page would hold little
    // memory and prove nothing. The function stays in the state and is called again by the two
    // runs below.
    ASSERT_EQ(lua.run("function pages(n) "
                      "  for _ = 1, n do "
                      "    local page = K.Image.new() assert(page:setImageMem(jpeg)) page:pixel(0, 0) "
                      "    assert(page:writeImageMem('jpeg') == jpeg) "
                      "  end "
                      "end"),
              "");
    // The first ten pages bring the heap to its working size, so allocations made only once are
    // part of the baseline.
    ASSERT_EQ(lua.run("pages(10)"), "");
    const size_t early = kanlotest::heapInUse();
    // If none of these forty pages were freed, they would add about 260 MB.
    ASSERT_EQ(lua.run("pages(40)"), "");
    const size_t late = kanlotest::heapInUse();
    // What the collector has not reached yet stays within its limit.
    EXPECT_LT(late, early + (size_t(80) << 20)) << "after 10 pages " << early << ", after 50 " << late;
}
