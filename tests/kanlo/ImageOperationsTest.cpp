// The processing and analysis methods of the script class "Image", judged
// by ImageMagick (geometry, histograms), zint, qrencode and zbarimg
// (barcodes), the direct library calls (ICC, deskew) and the integer
// formulas worked out in the scripts themselves.

#include "KanloTestSupport.hpp"
#include "SyntheticScan.hpp"
#include "TestSupport.hpp"

#include "colour/ICCTransform.hpp"
#include "deskew/Deskew.hpp"
#include "image/ImageCodec.hpp"
#include "image/XImage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

using kanlotest::KanloTest;
using testing::HasSubstr;
using testsupport::quoted;

// The Adobe RGB (1998) profile that Ghostscript's data ships.
constexpr const char* kA98Profile = "/usr/share/color/icc/ghostscript/a98.icc";

// Runs image operations from Lua and compares them with results obtained another way. A test makes
// its input with a command line tool or a synthetic scan, passes paths and bytes to the script as
// globals through lua.setBytes, and runs a chunk whose result must be an empty string. The verdict
// comes from assertions in the script, from an outside program reading the saved PNG, or from a
// memcmp with the same library call made directly in C++. Globals set by one chunk stay available
// to later ones in the same test, so inputs have to be set before the chunk that names them.
class ImageOperations : public KanloTest
{
protected:
    // load and save wrap their calls in assert, so a failing file or codec ends the chunk with a
    // message that run returns. save closes the file itself because the bytes must be on disk
    // before ImageMagick reads them. byte turns a channel from pixel, in the range 0 to 1, into 0
    // to 255 with rounding: 0.5 gives 128.
    void SetUp() override
    {
        KanloTest::SetUp();
        // load(path) reads a file into a new image; save(image, path) writes
        // it as PNG.
        ASSERT_EQ(lua.run(R"LUA(
function load(path) local i = K.Image.new() assert(i:setImage(path), path) return i end
function save(i, path) local f = assert(io.open(path, 'wb')) f:write(assert(i:writeImageMem('png'))) f:close() end
function byte(v) return math.floor(v * 255 + 0.5) end
)LUA"),
                  "");
    }

    // Makes a fixture with ImageMagick's convert and returns its path.
    std::string convert(const std::string& name, const std::string& args)
    {
        // args goes into the command as it stands, because it holds several options; callers quote
        // the paths in it themselves. Using a name twice overwrites the earlier file.
        const std::string path = dir.file(name);
        const auto made = testsupport::run("convert " + args + " " + quoted(path), true);
        // Has to be an EXPECT, since GoogleTest's fatal assertions need a function that returns
        // void. The path is therefore returned even when convert failed, and the test goes on to
        // fail at the file's first use.
        EXPECT_EQ(made.status, 0) << made.output;
        return path;
    }

    // ImageMagick's count of differing pixels between two files.
    std::string differingPixels(const std::string& a, const std::string& b)
    {
        // compare prints the metric to standard error and exits with 1 when the images differ, so
        // the text is the result here and the status is not looked at. null: drops the difference
        // picture.
        return testsupport::run("compare -metric AE " + quoted(a) + " " + quoted(b) + " null:", true).output;
    }

    // Runs the chunk and returns what it wrote to standard error.
    std::string diagnostics(const std::string& code)
    {
        testing::internal::CaptureStderr();
        // A non-fatal check lets the function go on to end the capture; GoogleTest aborts if a
        // second capture of the same stream begins while one is open.
        EXPECT_EQ(lua.run(code), "") << code;
        return testing::internal::GetCapturedStderr();
    }

    // A Lua string literal of the path.
    static std::string lit(const std::string& path) { return "'" + path + "'"; }

    testsupport::TempDir dir;
};

}  // namespace

TEST_F(ImageOperations, GeometryAndInversionEqualImageMagick)
{
    // Fixed seeds make the noise the same on each run. The sides 37 and 23 differ, so a rotation
    // that mixed up width and height cannot pass, and 37 is not a multiple of 4 or 8, which brings
    // in any row padding.
    const std::string sources[] = {convert("rgb.png", "-size 37x23 -seed 5 plasma: -depth 8"),
                                   convert("gray.png", "-size 37x23 -seed 6 plasma: -colorspace gray -depth 8")};
    // Rows to append, in each source's own format.
    const std::string below[] = {convert("below.png", "-size 37x9 -seed 7 plasma: -depth 8"),
                                 convert("below-gray.png", "-size 37x9 -seed 7 plasma: -colorspace gray -depth 8")};
    // The step in "ours" is pasted between load and save, so it must act on a local named i. A
    // null "theirs" stands for the append case, whose second file depends on the source. The crop
    // at (30, 10) asks for 40 x 40 but only 7 x 13 pixels remain there. +repage is needed because
    // convert otherwise keeps the crop's offset in the PNG.
    const struct {
        const char* ours;    // a script step on the image i
        const char* theirs;  // convert's operators on the same file
    } cases[] = {
        {"i:invert()", "-negate"},
        {"i:rotate(90)", "-rotate 90"},
        {"i:rotate(180)", "-rotate 180"},
        {"i:rotate(270)", "-rotate 270"},
        {"i:crop(7, 9, 20, 15)", "-crop 20x15+7+9 +repage"},
        {"i:crop(30, 10, 40, 40)", "-crop 40x40+30+10 +repage"},  // clamped to the image
        {"i:append(load(below))", nullptr},
    };
    for (int s = 0; s < 2; ++s) {
        const std::string& source = sources[s];
        // The append case reads this global, so it changes with the source: colour rows for the
        // colour image, gray rows for the gray one.
        lua.setBytes("below", below[s]);
        for (const auto& c : cases) {
            SCOPED_TRACE(source + ": " + c.ours);
            const std::string theirs = c.theirs ? convert("theirs.png", quoted(source) + " " + c.theirs)
                                                : convert("theirs.png", quoted(source) + " " + quoted(below[s]) +
                                                                            " -append");
            const std::string ours = dir.file("ours.png");
            ASSERT_EQ(lua.run("local i = load(" + lit(source) + ") " + c.ours + " save(i, " + lit(ours) + ")"), "");
            // The metric is compared as text, so an error message from compare fails the check
            // just as a pixel count other than 0 does.
            EXPECT_EQ(differingPixels(ours, theirs), "0");
        }
    }
}

TEST_F(ImageOperations, GrayConversionLookupTablesAndMasksFollowTheirIntegerFormulas)
{
    lua.setBytes("plasma", convert("plasma.png", "-size 31x17 -seed 9 plasma: -depth 8"));
    // weighted takes the weights to expect, then the arguments to pass on. The first call passes
    // none and so pins the defaults 28, 59, 11; with 1, 2, 3 a pixel (10, 20, 30) gives 140 / 6,
    // cut to 23. Lookup tables are indexed from 1, so value v uses entry v + 1: green 100 reads
    // t2[101] = 300, of which 44 remains after the wrap at 256.
    const char* const checks = R"LUA(
local src = load(plasma)
local function each(f)
  for y = 0, src:height() - 1 do for x = 0, src:width() - 1 do
    local r, g, b = src:pixel(x, y)
    f(x, y, byte(r), byte(g), byte(b))
  end end
end
local function weighted(wr, wg, wb, ...)
  local gray = K.Image.newFromImage(src)
  gray:colorspaceRGB8ToGray8(...)
  assert(gray:getSPP() == 1 and gray:getBPS() == 8)
  each(function(x, y, r, g, b) is(gray, x, y, math.floor((wr * r + wg * g + wb * b) / (wr + wg + wb))) end)
end
weighted(28, 59, 11)
weighted(1, 2, 3, 1, 2, 3)

-- three tables on RGB: red inverted, green times 3, blue shifted
local t1, t2, t3 = {}, {}, {}
for i = 1, 256 do t1[i] = 256 - i; t2[i] = (i - 1) * 3; t3[i] = i + 99 end
local mapped = K.Image.newFromImage(src)
mapped:lut(t1, t2, t3)
each(function(x, y, r, g, b) is(mapped, x, y, 255 - r, (g * 3) % 256, (b + 100) % 256) end)

local mask = src:color2mask(50, 200, 0, 120, 30, 255)
assert(mask:getSPP() == 1 and mask:getBPS() == 8 and mask:width() == src:width())
each(function(x, y, r, g, b)
  local inside = r >= 50 and r <= 200 and g <= 120 and b >= 30
  is(mask, x, y, inside and 0 or 255)
end)
is(src, 0, 0, byte(select(1, src:pixel(0, 0))))  -- the source is left alone

local gray = K.Image.newFromImage(src) gray:colorspace('gray8')
local grayMask = gray:color2mask(0, 127, 200, 201, 7, 7)  -- green and blue bounds unused
for y = 0, gray:height() - 1 do for x = 0, gray:width() - 1 do
  is(grayMask, x, y, byte(gray:pixel(x, y)) <= 127 and 0 or 255)
end end
)LUA";
    // For the masks the bounds are inclusive and a pixel inside all of them becomes 0, one outside
    // becomes 255. On the gray image just the first pair counts: 127 gives 0 and 128 gives 255,
    // whatever the other four numbers say.
    EXPECT_EQ(lua.run(checks), "");
}

TEST_F(ImageOperations, HistogramsCountWhatImageMagickCounts)
{
    // The file names matter: the word "gray" in the path decides below how many channels are
    // expected.
    const std::string files[] = {convert("gray.png", "-size 41x29 -seed 11 plasma: -colorspace gray -depth 8"),
                                 convert("rgb.png", "-size 41x29 -seed 12 plasma: -depth 8")};
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const auto info = testsupport::run("convert " + quoted(file) + " -format %c histogram:info:-");
        ASSERT_EQ(info.status, 0);
        // "   12: (  3,  3,  3) #030303 gray(3)": the count, then the channels.
        std::map<int, long> counts[3];
        std::istringstream lines(info.output);
        // One line describes one colour, so several lines can share a channel value. Adding up
        // their counts per channel turns the colour histogram into separate channel histograms: 5
        // pixels of (3, 7, 7) and 2 of (3, 9, 9) give 7 for value 3 in the first.
        for (std::string text; std::getline(lines, text);) {
            long count = 0;
            int v[3] = {};
            // All four numbers must be read; a line in another layout stops the test instead of
            // leaving zeros in the sums. The spaces in the format skip the padding ImageMagick
            // puts before numbers.
            ASSERT_EQ(std::sscanf(text.c_str(), " %ld: ( %d, %d, %d", &count, &v[0], &v[1], &v[2]), 4) << text;
            for (int c = 0; c < 3; ++c)
                counts[c][v[c]] += count;
        }
        const bool gray = file.find("gray") != std::string::npos;
        // Builds a Lua table literal such as {{[3] = 7, }, }; Lua accepts the trailing commas.
        // Values that never occur are left out, and the script reads them as 0.
        std::string want = "want = {";
        // ImageMagick lists three equal channels for a gray pixel, while histogram returns a
        // single table for it, so the other two are dropped.
        for (int c = 0; c < (gray ? 1 : 3); ++c) {
            want += "{";
            for (const auto& [value, count] : counts[c])
                want += "[" + std::to_string(value) + "] = " + std::to_string(count) + ", ";
            want += "}, ";
        }
        ASSERT_EQ(lua.run(want + "}"), "");
        lua.setBytes("file", file);
        // The returned tables are keyed by value from 0, not from 1 as Lua lists are. With n bins
        // the last key is therefore n - 1, which the nil checks at 256 and 4 pin down.
        EXPECT_EQ(lua.run(R"LUA(
local i = load(file)
local tables = {i:histogram(256)}
assert(#tables == #want, #tables)
for c, t in ipairs(tables) do
  for key = 0, 255 do assert(t[key] == (want[c][key] or 0), key) end
  assert(t[256] == nil)
end
local coarse = i:histogram(4)
assert(coarse[0] and coarse[3] and coarse[4] == nil)
)LUA"),
                  "");
    }
}

TEST_F(ImageOperations, BarcodesAreFoundOnceWithTheTextZbarReads)
{
    // Twelve digits are given and zint appends the check digit, here 7, so the symbol reads
    // 5901234123457.
    ASSERT_EQ(testsupport::run("zint -b 13 -d 590123412345 --scale 2 -o " + quoted(dir.file("ean.png"))).status, 0);
    ASSERT_EQ(testsupport::run("zint -b 20 -d Ondrel-128 --scale 2 -o " + quoted(dir.file("c128.png"))).status, 0);
    ASSERT_EQ(testsupport::run("qrencode -s 4 -m 4 -o " + quoted(dir.file("qr.png")) + " 'ondrel qr'").status, 0);
    // The border is put around each symbol before they are stacked, which leaves white space on
    // all sides; readers need such a quiet zone to find where a code starts and ends.
    const std::string page = convert("page.png", quoted(dir.file("ean.png")) + " " + quoted(dir.file("c128.png")) +
                                                     " " + quoted(dir.file("qr.png")) +
                                                     " -bordercolor white -border 60 -background white -append "
                                                     "-colorspace gray -depth 8");
    const auto zbar = testsupport::run("zbarimg -q " + quoted(page));
    std::map<std::string, std::string> texts;  // zbar's symbology name: text
    std::istringstream lines(zbar.output);
    // Splits at the first colon only, so a text that itself contains colons stays whole:
    // "EAN-13:5901234123457" gives the key EAN-13 and the digits.
    for (std::string line; std::getline(lines, line);)
        texts[line.substr(0, line.find(':'))] = line.substr(line.find(':') + 1);
    // Requires zbar to have read three kinds of symbol, since its texts are the expected values
    // below.
    ASSERT_EQ(texts.size(), 3u) << zbar.output;
    lua.setBytes("page", page);
    // Holds the same code upright and turned by 90 degrees, so the row pass and the column pass
    // both meet it. This is the input for the check that duplicates are merged.
    lua.setBytes("twice", convert("twice.png", quoted(dir.file("ean.png")) + " \\( " + quoted(dir.file("ean.png")) +
                                                   " -rotate 90 \\) -bordercolor white -border 60 -background white "
                                                   "-append -colorspace gray -depth 8"));
    // Our EAN texts are the data digits, without the check digit.
    const std::string ean = texts["EAN-13"];
    lua.setBytes("ean", ean.substr(0, ean.size() - 1));
    lua.setBytes("c128", texts["CODE-128"]);
    lua.setBytes("qr", texts["QR-Code"]);
    // The last argument of zebrin picks the pass: 1 for rows, 2 for columns. Without it both run,
    // and a code with the same type and text is reported once, at the position from the row pass.
    // The two single passes must first find different y values, otherwise the final comparison
    // could not tell which hit was kept. p is a global because the next check uses it again.
    EXPECT_EQ(lua.run(R"LUA(
p = load(page)
local function one(types, wantType, wantCode, ...)
  local found = p:zebrin(types, nil, ...)
  assert(#found == 1, types .. ': ' .. #found)
  assert(found[1].type == wantType and found[1].code == wantCode, found[1].type .. ' ' .. found[1].code)
  return found[1]
end
one('ean', 'ean13', ean)
one('code128', 'code128', c128)
one('qrcode', 'qrcode', qr)
assert(#p:zebrin('') == 0)

-- the same code across rows and down columns: one element, where the row
-- pass saw it
local twice = load(twice)
local rows, columns = twice:zebrin('ean', nil, 3, 8, 1), twice:zebrin('ean', nil, 3, 8, 2)
assert(#rows == 1 and #columns == 1 and rows[1].y ~= columns[1].y)
local found = twice:zebrin('ean')
assert(#found == 1 and found[1].x == rows[1].x and found[1].y == rows[1].y)

-- bars across rows: the row pass finds the code, the column pass does not
assert(#p:zebrin('ean', nil, 3, 8, 1) == 1 and #p:zebrin('ean', nil, 3, 8, 2) == 0)
local turned = K.Image.newFromImage(p) turned:rotate(90)
assert(#turned:zebrin('ean', nil, 3, 8, 1) == 0 and #turned:zebrin('ean', nil, 3, 8, 2) == 1)
)LUA"),
              "");
    // Type names are case-sensitive. An unknown name is reported and gives no return value at all,
    // in contrast to the empty type string above, which gives an empty table.
    EXPECT_EQ(diagnostics("assert(select('#', p:zebrin('EAN')) == 0)"), "Unmatched zebrin types: EAN\n");
}

TEST_F(ImageOperations, ProfilesConvertAsTheDirectCallDoes)
{
    const std::string file = convert("rgb.png", "-size 23x19 -seed 13 plasma: -depth 8");
    Image direct;
    ASSERT_GT(ImageCodec::Read(file, direct, "", 0), 0);
    // Binary mode is needed because a profile is not text. The direct call reads it from a stream,
    // while the script gets the same bytes as a string.
    std::ifstream profile(kA98Profile, std::ios::binary);
    ASSERT_TRUE(applyICC(direct, profile));

    lua.setBytes("file", file);
    lua.setBytes("profile", testsupport::readFile(kA98Profile));
    ASSERT_EQ(lua.run("i = load(file) assert(i:applyICC(profile) == true)"), "");
    XImage* ours = kanlotest::globalObject<XImage>(lua.L, "i");
    ASSERT_TRUE(ours);
    // Equal sizes must be certain before memcmp, which reads as many bytes from both buffers.
    // Strides are part of the comparison, so any row padding has to agree as well.
    ASSERT_EQ(ours->stride() * ours->h, direct.stride() * direct.h);
    EXPECT_EQ(std::memcmp(ours->getRawData(), direct.getRawData(), direct.stride() * direct.h), 0);
    // Something changed: a98 is not sRGB.
    Image original;
    // The file is read again because applyICC changed "direct" in place. Without this check, two
    // conversions that both did nothing would agree and pass.
    ASSERT_GT(ImageCodec::Read(file, original, "", 0), 0);
    EXPECT_NE(std::memcmp(original.getRawData(), direct.getRawData(), direct.stride() * direct.h), 0);
}

TEST_F(ImageOperations, DeskewTablesCarryTheLibraryRecordAndPixels)
{
    using namespace synthetic;
    const Shades darkBacking{25, 245, 30};
    Image scan = makeScan(format("gray8"), 320, 440, centredSheet(160, 220, 250, 350, 2.5), darkBacking);
    // The direct calls work on a copy, so the scan handed to the script below is still the one
    // makeScan produced.
    Image front = scan;
    const deskew_rect rect = deskewParameters(front, 20, 20);
    // deskewApply returns a new image that the caller has to delete, hence the unique_ptr. The
    // flag selects the front (false) or the back side (true).
    std::unique_ptr<Image> straight(deskewApply(front, rect, false));
    std::unique_ptr<Image> backSide(deskewApply(front, rect, true));

    ASSERT_EQ(lua.run("scan = K.Image.new()"), "");
    // The cast assigns just the Image part of the script's XImage: it receives the scan's pixels
    // and layout, while members that XImage adds, such as its drawing state, are left as they
    // were.
    static_cast<Image&>(*kanlotest::globalObject<XImage>(lua.L, "scan")) = scan;
    ASSERT_EQ(lua.run("t = scan:deskewParameters(20, 20) "
                      "straight = scan:deskewApply(t, false) back = scan:deskewApply(t, true)"),
              "");
    char expected[256];
    // Seventeen significant digits are enough to read a double back exactly, so the script can
    // compare the angle with == and needs no tolerance. The angle is a float, and widening it to
    // double loses nothing.
    std::snprintf(expected, sizeof expected,
                  "assert(t.x == %d and t.y == %d and t.width == %d and t.height == %d and t.x_back == %d "
                  "and t.y_back == %d and t.angle == %.17g)",
                  rect.x, rect.y, rect.width, rect.height, rect.x_back, rect.y_back, double(rect.angle));
    EXPECT_EQ(lua.run(expected), "");
    // Makes sure a real skew was detected; with an angle near 0 the comparisons below would say
    // little about turning.
    EXPECT_GT(rect.angle, 2.0f);
    // Pairs the name of a global set by the script with the image from the direct call. Width,
    // height and stride are asserted first, so the memcmp stays inside both buffers.
    for (const auto& [name, want] : {std::pair{"straight", straight.get()}, std::pair{"back", backSide.get()}}) {
        SCOPED_TRACE(name);
        XImage* got = kanlotest::globalObject<XImage>(lua.L, name);
        ASSERT_TRUE(got);
        ASSERT_EQ(got->w, want->w);
        ASSERT_EQ(got->h, want->h);
        ASSERT_EQ(got->stride(), want->stride());
        EXPECT_EQ(std::memcmp(got->getRawData(), want->getRawData(), want->stride() * want->h), 0);
    }
    // In place: what deskewApply gave, and a flatbed table of integers.
    EXPECT_EQ(lua.run("local d = K.Image.newFromImage(scan) d:deskew(20, 20) "
                      "assert(d:width() == straight:width() and pixelBytes(d) == pixelBytes(straight)) "
                      "local f = scan:deskewFlatbed() "
                      "assert(math.floor(f.width) == f.width and f.x_back == 0 and f.y_back == 0 and f.angle)"),
              "");
}

TEST_F(ImageOperations, ScriptCases)
{
    lua.setBytes("plasma", convert("plasma.png", "-size 24x16 -seed 21 plasma: -depth 8"));
    lua.setBytes("white", convert("white.png", "-size 200x150 xc:white -depth 8"));
    // A 4 x 2 gray image of the given bytes.
    ASSERT_EQ(lua.run("function gray(bytes) local i = K.Image.new() i:setImageData(4, 2, 1, 8, bytes) return i end"),
              "");
    // Byte strings are written with a doubled backslash so that Lua sees the escape, and Lua reads
    // it as decimal: \165 is the bit pattern 10100101, which a palette of black then white turns
    // into 255 0 255 0 0 255 0 255. pixelBytes gives one byte per pixel even for 1-bit images. In
    // a lookup table value 100 reads entry 101, so 256 - 101 = 155. An entry that is not a number
    // counts as 0, while values beyond the table's end stay as they are; 257 keeps its low 8 bits,
    // 1, and -1 becomes 255.
    const Case cases[] = {
        {"lut inverts GRAY8 with t[i] = 256 - i",
         "local t = {} for i = 1, 256 do t[i] = 256 - i end "
         "local i = gray('\\0\\1\\2\\100\\200\\253\\254\\255') i:lut(t) "
         "assert(pixelBytes(i) == '\\255\\254\\253\\155\\55\\2\\1\\0')"},
        {"a short table keeps the identity past its end",
         "local i = gray('\\0\\1\\2\\100\\200\\253\\254\\255') i:lut({9, 8, 'x'}) "
         "assert(pixelBytes(i) == '\\9\\8\\0\\100\\200\\253\\254\\255')"},
        {"entries keep their low 8 bits", "local i = gray('\\0\\1\\0\\1\\0\\1\\0\\1') i:lut({257, -1}) "
                                          "assert(pixelBytes(i) == '\\1\\255\\1\\255\\1\\255\\1\\255')"},
        {"dePalette: black and white on 1 bit stays 1 bit",
         "local i = K.Image.new() i:setImageData(8, 1, 1, 1, '\\165') "
         "i:dePalette(2, '\\0\\0\\0\\255\\255\\255') assert(i:getBPS() == 1 and i:getSPP() == 1) "
         "assert(pixelBytes(i) == '\\255\\0\\255\\0\\0\\255\\0\\255')"},
        {"dePalette: white first inverts 1 bit", "local i = K.Image.new() i:setImageData(8, 1, 1, 1, '\\165') "
                                                 "i:dePalette(2, '\\255\\255\\255\\0\\0\\0') "
                                                 "assert(i:getBPS() == 1 and pixelBytes(i) == '\\0\\255\\0\\255\\255\\0\\255\\0')"},
        {"dePalette: 3-byte colour entries give RGB8",
         "local i = K.Image.new() i:setImageData(3, 1, 1, 8, '\\2\\0\\1') "
         "i:dePalette(3, '\\10\\20\\30\\40\\50\\60\\70\\80\\90') assert(i:getSPP() == 3 and i:getBPS() == 8) "
         "assert(pixelBytes(i) == '\\70\\80\\90\\10\\20\\30\\40\\50\\60')"},
        {"dePalette: 4-byte entries carry alpha into RGBA8",
         "local i = K.Image.new() i:setImageData(8, 1, 1, 1, '\\240') "
         "i:dePalette(2, '\\0\\0\\0\\0\\255\\255\\255\\128', 4) assert(i:getSPP() == 4) "
         "is(i, 0, 0, 255, 255, 255, 128) is(i, 7, 0, 0, 0, 0, 0)"},
        {"dePalette: bytes past a short palette read as 0",
         "local i = K.Image.new() i:setImageData(2, 1, 1, 8, '\\0\\1') "
         "i:dePalette(2, '\\10\\20\\30\\40') is(i, 0, 0, 10, 20, 30) is(i, 1, 0, 40, 0, 0)"},
        {"convmatrix with five values uses the 2 x 2 kernel of the first four",
         "local a, b = load(plasma), load(plasma) a:convmatrix(4, 1, 1, 1, 1, 100) b:convmatrix(4, 1, 1, 1, 1) "
         "assert(pixelBytes(a) == pixelBytes(b)) "
         "local c = load(plasma) c:convmatrix(1, 1) assert(pixelBytes(c) == pixelBytes(load(plasma)))"},
        {"sharpen leaves a flat image flat", "local i = gray('\\90\\90\\90\\90\\90\\90\\90\\90') "
                                             "i:convmatrix(1, 0, -1, 0, -1, 5, -1, 0, -1, 0) "
                                             "assert(pixelBytes(i) == string.rep('\\90', 8))"},
        {"rotate 45 fills the corners with the top-left colour",
         "local i = K.Image.new() i:setImageData(30, 30, 3, 8, string.rep('\\0\\0\\255', 900)) "
         "i:setPixel(0, 0, 1, 0, 0) i:rotate(45) is(i, 0, 0, 255, 0, 0) is(i, 29, 0, 255, 0, 0) "
         "is(i, 0, 29, 255, 0, 0) is(i, 29, 29, 255, 0, 0) is(i, 15, 15, 0, 0, 255)"},
        {"rotate 90 leaves no uncovered area",
         "local i = K.Image.new() i:setImageData(3, 2, 1, 8, '\\255\\1\\2\\3\\4\\5') i:rotate(90) "
         "assert(i:width() == 2 and i:height() == 3 and pixelBytes(i) == '\\3\\255\\4\\1\\5\\2')"},
        {"deskewApply of an empty table copies the image",
         "local i = load(plasma) local c = i:deskewApply({}, false) "
         "assert(c ~= i and c:width() == 24 and pixelBytes(c) == pixelBytes(i))"},
        {"detectEmptyPage on white", "local e, n = load(white):detectEmptyPage(1, 10) assert(e == true and n == 0)"},
        {"detectEmptyPage on a dark page", "local i = K.Image.new() i:setImageData(64, 64, 1, 8, string.rep('\\0', 4096)) "
                                           "local e, n = i:detectEmptyPage(1, 0) assert(e == false and n == 4096)"},
        {"autoColor on white is bw, on plasma nothing",
         "local w = K.Image.new() w:setImageData(20, 20, 3, 8, string.rep('\\255', 1200)) "
         "assert(w:autoColor() == 'bw' and select('#', load(plasma):autoColor()) == 0)"},
        {"scale by factors and by one factor", "local i = load(plasma) i:scale(0.5) assert(i:width() == 12 and i:height() == 8) "
                                               "i:scale(2, 1.5) assert(i:width() == 24 and i:height() == 12)"},
        {"colorspace names", "local i = load(plasma) "
                             "for _, n in ipairs{'rgba', 'rgb16', 'gray16', 'gray4', 'gray2', 'bw', 'gray', 'rgb8'} do "
                             "  i:colorspace(n) end "
                             "assert(i:getSPP() == 3 and i:getBPS() == 8)"},
        {"dropout whitens the colour on gray",
         "local i = gray('\\0\\0\\128\\128\\255\\255\\60\\60') i:dropout(0.5, 0.5, 0.5, 0.1) "
         "assert(pixelBytes(i) == '\\0\\0\\255\\255\\255\\255\\60\\60')"},
        {"dropout on RGB keeps other colours",
         "local i = K.Image.new() i:setImageData(2, 1, 3, 8, '\\255\\0\\0\\0\\0\\255') i:dropout(1, 0, 0) "
         "is(i, 0, 0, 255, 255, 255) is(i, 1, 0, 0, 0, 255)"},
        {"floyedSteinberg gives two levels", "local i = load(plasma) i:colorspace('gray') i:floyedSteinberg() "
                                             "for _, c in ipairs{pixelBytes(i):byte(1, -1)} do assert(c == 0 or c == 255) end"},
        {"gray8 to gray1 at 127", "local i = gray('\\0\\127\\128\\255\\0\\127\\128\\255') i:colorspaceGray8ToGray1() "
                                  "assert(i:getBPS() == 1 and pixelBytes(i) == '\\0\\0\\255\\255\\0\\0\\255\\255')"},
        {"mask2rgba clamps the drawing colour", "local i = K.Image.new() i:setImageData(8, 1, 1, 1, '\\128') "
                                                "i:color(1.5, -0.2, 0.5, 1) i:mask2rgba() "
                                                "assert(i:getSPP() == 4) is(i, 0, 0, 255, 0, 127, 255) is(i, 1, 0, 255, 0, 127, 0)"},
    };
    // Further values worked out in the table: rotate(90) turns clockwise, so the rows 255 1 2 and
    // 3 4 5 become 3 255, 4 1 and 5 2. mask2rgba clamps 1.5 to 255 and -0.2 to 0, and cuts 0.5 x
    // 255 down to 127; the mask bit becomes alpha, so the pattern 10000000 leaves the first pixel
    // opaque and the second transparent.
    runAll(cases);
}

TEST_F(ImageOperations, UprightTextGivesNoTurnAndTheSkew)
{
    std::string labels;
    // Fourteen separate labels become fourteen lines of text once -append stacks them. quoted
    // keeps the shell from splitting a sentence at its spaces.
    for (int line = 0; line < 14; ++line)
        labels += " label:" + quoted("The committee met on Tuesday to review line " + std::to_string(line) +
                                     " of the quarterly figures");
    lua.setBytes("text", convert("text.png", "-background white -fill black -font NimbusRoman-Regular -density 150 "
                                             "-pointsize 11" + labels +
                                             " -append -bordercolor white -border 40 -rotate 2 -colorspace gray "
                                             "-depth 8"));
    // The inner abs accepts a skew of either sign, so the check covers its size, between 1.5 and
    // 2.5 degrees for a page turned by 2. A turn of 0 means the text was recognised as upright;
    // skew must also be present, as nil would fail the assertion.
    EXPECT_EQ(lua.run("local turn, skew = load(text):autoRotate() "
                      "assert(turn == 0, turn) assert(skew and math.abs(math.abs(skew) - 2) < 0.5, tostring(skew))"),
              "");
}

TEST_F(ImageOperations, BadArgumentsAreNamed)
{
    // The two kinds of message count differently. "bad argument" leaves out the image before the
    // colon, so the first value in the parentheses is #1; "cannot convert argument" counts the
    // image as #1, so lut() without a table complains about #2. The histogram rows sit just
    // outside the accepted range of 1 to 65536.
    const struct {
        const char* code;
        const char* error;
    } cases[] = {
        {"i:zebrin('ean', nil, 0)", "bad argument #3 to 'zebrin' (lines must be at least 1)"},
        {"i:zebrin('ean', nil, 3, 0)", "bad argument #4 to 'zebrin' (skip must be at least 1)"},
        {"i:histogram(0)", "bad argument #1 to 'histogram' (at least 1 bin expected)"},
        {"i:histogram(65537)", "bad argument #1 to 'histogram' (at most 65536 bins expected)"},
        {"i:convmatrix(1)", "bad argument #2 to 'convmatrix' (kernel values expected)"},
        {"i:convmatrix(1, 2, 'x')", "bad argument #3 to 'convmatrix' (number expected, got string)"},
        {"i:lut()", "cannot convert argument #2 from no value to LuaWrapper::LuaTable"},
        {"i:lut({}, 5)", "cannot convert argument #3 from number to LuaWrapper::LuaTable"},
        {"i:deskewApply({})", "cannot convert argument #3 from no value to bool"},
        {"i:rgbaFromImage(5, true)", "cannot convert argument #2 from number to Image"},
        {"i:append({})", "cannot convert argument #2 from table to Image"},
    };
    // i is a global shared by all rows, so a row added here should fail before it changes the
    // image.
    ASSERT_EQ(lua.run("i = K.Image.new() i:setImageData(4, 4, 1, 8, string.rep('\\9', 16))"), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_THAT(lua.run(c.code), HasSubstr(c.error));
    }
}

// Every method on an image without pixels, and on each pixel format, ends
// without an error and (under the sanitizers) without a stray access; the
// image without pixels stays as it was.
TEST_F(ImageOperations, EveryMethodOnEveryFormatAndOnAnEmptyImage)
{
    // calls is a global so that the chunks below can go through the same list; profile and t are
    // locals that the functions keep as upvalues. The list also has awkward arguments on purpose:
    // an unknown colour space, an empty profile, a palette shorter than its entry count, a crop
    // that starts at -2 and an image appended to itself. A new method is covered by adding a
    // function here.
    ASSERT_EQ(lua.run(R"LUA(
local profile = assert(io.open('/usr/share/color/icc/ghostscript/a98.icc', 'rb')):read('*a')
local t = {} for k = 1, 256 do t[k] = 256 - k end
calls = {
  function(i) i:scale(0.5) end, function(i) i:scale(1.5, 2) end, function(i) i:colorspace('gray') end,
  function(i) i:colorspace('nonsense') end, function(i) i:colorspaceRGB8ToGray8() end,
  function(i) i:colorspaceGray8ToGray1() end, function(i) i:colorspaceGray8DenoiseNeighbours() end,
  function(i) i:color2mask(0, 100, 0, 100, 0, 100) end, function(i) i:mask2rgba() end,
  function(i) local o = K.Image.new() o:setImageData(5, 3, 1, 8, string.rep('\\200', 15)) i:rgbaFromImage(o, true) end,
  function(i) i:rgbaFromImage(K.Image.new(), false) end,
  function(i) i:applyICC(profile) end, function(i) i:applyICC('') end, function(i) i:floyedSteinberg(4) end,
  function(i) i:autoInvert() end, function(i) i:autoWhite() end, function(i) i:autoColor() end,
  function(i) i:autoRotate() end, function(i) i:normalize() end,
  function(i) i:brightnessContrastGamma(0.2, 0.3, 1.4) end, function(i) i:lut(t) end, function(i) i:lut(t, t, t) end,
  function(i) i:histogram(3) end, function(i) i:dropout(1, 1, 1, 0.5) end, function(i) i:median() end,
  function(i) i:smooth() end, function(i) i:convmatrix(9, 1, 1, 1, 1, 1, 1, 1, 1, 1) end,
  function(i) i:borderFill(2, 2) end, function(i) i:zebrin('any') end, function(i) i:zebrin('qrcode', 0, 1, 1, 15) end,
  function(i) i:bilevelize() end, function(i) i:bilevelize2() end, function(i) i:rotate(33) end,
  function(i) i:rotate(-90) end, function(i) i:crop(-2, 1, 100, 2) end, function(i) i:append(K.Image.new()) end,
  function(i) i:append(i) end, function(i) i:invert() end, function(i) i:cmyk2rgb() end,
  function(i) i:dePalette(4, '\\1\\2\\3') end, function(i) i:dePalette(2, '\\1\\2\\3\\4\\5\\6\\7\\8', 4) end,
  function(i) i:deskew(1, 1) end, function(i) i:deskewParameters(2, 2) end, function(i) i:deskewFlatbed() end,
  function(i) i:deskewApply({x = 1, y = 1, width = 3, height = 2, angle = 5}, true) end,
  function(i) i:deskewApply({width = 3, height = 2}, false) end,
  function(i) i:detectEmptyPage(1, 1) end, function(i) i:detectEmptyPage(1, -4, 100) end,
}
)LUA"),
              "");
    testing::internal::CaptureStderr();
    // A fresh image per call keeps one method's effect out of the next. The call is not wrapped in
    // pcall, so an error ends the chunk and comes back as its result; n in the assertion tells
    // which function changed the image.
    EXPECT_EQ(lua.run(R"LUA(
for n, call in ipairs(calls) do
  local e = K.Image.new()
  call(e)
  assert(e:width() == 0 and e:height() == 0 and e:getSPP() == 0 and e:getBPS() == 0, n)
end
)LUA"),
              "");
    // On an image without pixels nothing may be reported either, not even for the unknown colour
    // space name.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Samples per pixel and bits per sample, kept as strings because they are pasted into the
    // script text.
    const char* const formats[][2] = {{"1", "1"}, {"1", "2"}, {"1", "4"}, {"1", "8"},
                                      {"1", "16"}, {"3", "8"}, {"4", "8"}, {"3", "16"}};
    for (const auto& [spp, bps] : formats) {
        SCOPED_TRACE(std::string(spp) + " x " + bps);
        testing::internal::CaptureStderr();
        // The 17 extra bytes cover rows that end inside a byte, at most one more byte for each of
        // the 17 rows: at 1 bit, 23 pixels need 3 bytes, or 51 in all, and the loop makes 65. As
        // 37 is odd, k * 37 runs through all 256 byte values before it repeats. pcall lets a
        // failing call be named by its number n.
        EXPECT_EQ(lua.run(std::string("local spp, bps = ") + spp + ", " + bps + R"LUA(
local bytes = {} for k = 1, 23 * 17 * spp * bps / 8 + 17 do bytes[k] = string.char((k * 37) % 256) end
for n, call in ipairs(calls) do
  local i = K.Image.new()
  i:setImageData(23, 17, spp, bps, table.concat(bytes), false, true)
  local ok, message = pcall(call, i)
  assert(ok, n .. ': ' .. tostring(message))
end
)LUA"),
                  "");
        // Messages are allowed here, unlike on the empty image, and are thrown away. The call is
        // still needed, because the capture must end before the next format starts its own.
        testing::internal::GetCapturedStderr();
    }
}
