// ArithmeticDecoder against a test-only MQ encoder written apart from it:
// the worked example of T.88 Annex H.2, template-0 generic regions that
// jbig2dec decodes to their source bitmap and a Lua decoder over the class
// decodes alike, integers at every class boundary, slices, and the sizes and
// positions the decoder refuses.

#include "MqEncoder.hpp"
#include "ModuleState.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>

using namespace mqtest;
using testsupport::quoted;
using testsupport::run;
using testsupport::TempDir;

namespace {

// Decodes `count` bits of `coded` in one context, "0" and "1" characters.
const char* const kReadBits = R"(
function readBits(coded, start, length, count)
  local decoder = ArithmeticDecoder.new(coded, start, length)
  local contexts = string.char(0, 0, 0)  -- the middle byte is used
  local bits = {}
  for i = 1, count do bits[i] = decoder:readBit(contexts, 1) end
  decoder:delete()
  return table.concat(bits)
end
)";

// A template-0 generic region decoder over ArithmeticDecoder: the pixels as
// "0" and "1" characters, row by row. The template lists the same pixels as
// the test encoder's, in an order of its own: any order labels the contexts
// one to one.
const char* const kDecodeRegion = R"(
local template = {
  {-2, -2}, {-1, -2}, {0, -2}, {1, -2}, {2, -2},
  {-3, -1}, {-2, -1}, {-1, -1}, {0, -1}, {1, -1}, {2, -1}, {3, -1},
  {-4, 0}, {-3, 0}, {-2, 0}, {-1, 0},
}
function decodeRegion(coded, width, height)
  local decoder = ArithmeticDecoder.new(coded, 1, #coded + 1)
  local contexts = string.rep("\0", 65536)
  local rows, out = {}, {}
  local function at(x, y)
    if x < 0 or y < 0 or x >= width then return 0 end
    return rows[y][x]
  end
  for y = 0, height - 1 do
    rows[y] = {}
    for x = 0, width - 1 do
      local cx = 0
      for k = 1, 16 do cx = (cx << 1) | at(x + template[k][1], y + template[k][2]) end
      local bit = decoder:readBit(contexts, cx)
      rows[y][x] = bit
      out[#out + 1] = bit
    end
  end
  return table.concat(out)
end
)";

std::string bitsOf(const std::string& bytes)
{
    std::string bits;
    for (unsigned char c : bytes)
        for (int i = 7; i >= 0; --i)
            bits += char('0' + ((c >> i) & 1));
    return bits;
}

std::string pixelsOf(const Bitmap& bitmap)
{
    std::string out;
    for (uint8_t p : bitmap.pixels)
        out += char('0' + p);
    return out;
}

// The pixels of a binary PBM file (P4, 1 for black).
std::string pbmPixels(const std::string& file, int& width, int& height)
{
    std::istringstream in(file);
    std::string magic;
    in >> magic >> width >> height;
    if (magic != "P4" || !in || width <= 0 || height <= 0)
        return "";
    in.get();  // the one whitespace byte before the raster
    const size_t stride = (size_t(width) + 7) / 8;
    const std::string raster = file.substr(size_t(in.tellg()));
    if (raster.size() < stride * size_t(height))
        return "";
    std::string out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out += char('0' + ((static_cast<unsigned char>(raster[size_t(y) * stride + size_t(x) / 8]) >> (7 - x % 8)) & 1));
    return out;
}

Bitmap makeBitmap(int width, int height, const std::function<int(int, int)>& pixel)
{
    Bitmap b{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            b.pixels.push_back(uint8_t(pixel(x, y)));
    return b;
}

}  // namespace

TEST(ArithmeticDecoder, WorkedExampleOfAnnexH)
{
    // T.88 H.2: 256 bits coded in one context, and the code they give.
    const std::string source = unhex("00020051000000c003528" "72aaaaaaaaa82c02000fcd79ef6bf7fed904f46a3bf");
    const std::string code = unhex("84c73bfce1a1430402200000410d" "bb86f4317fff88ff37471adb6adfffac");
    ASSERT_EQ(source.size(), 32u);
    MqEncoder encoder;
    Context context;
    for (char bit : bitsOf(source))
        encoder.encode(bit - '0', context);
    EXPECT_EQ(hex(encoder.finish()), hex(code));

    ModuleState lua;
    ASSERT_EQ(lua.run(kReadBits), "");
    lua.setGlobal("code", code);
    ASSERT_EQ(lua.run("bits = readBits(code, 1, 0, 256)"), "");
    EXPECT_EQ(lua.global("bits"), bitsOf(source));
}

TEST(ArithmeticDecoder, GenericRegionsDecodeToTheSourceInJbig2decAndInLua)
{
    std::mt19937 noise(11);
    const std::pair<const char*, Bitmap> bitmaps[] = {
        {"strokes", makeBitmap(67, 23, [](int x, int y) { return int((x / 5 + y / 3) % 4 == 0 || (x % 13 < 2 && y > 3)); })},
        {"noise", makeBitmap(40, 17, [&](int, int) { return int(noise() % 10 < 3); })},
        {"white", makeBitmap(8, 8, [](int, int) { return 0; })},
        {"one black pixel", makeBitmap(1, 1, [](int, int) { return 1; })},
    };
    TempDir dir;
    ModuleState lua;
    ASSERT_EQ(lua.run(kDecodeRegion), "");
    for (const auto& [why, bitmap] : bitmaps) {
        SCOPED_TRACE(why);
        const std::string coded = encodeGenericRegion(bitmap);
        const std::string jb2 = dir.file("region.jb2"), pbm = dir.file("region.pbm");
        testsupport::writeFile(jb2, jbig2File(bitmap, coded));
        const auto decoded = run("jbig2dec -t pbm -o " + quoted(pbm) + " " + quoted(jb2), true);
        ASSERT_EQ(decoded.status, 0) << decoded.output;
        int width = 0, height = 0;
        EXPECT_EQ(pbmPixels(testsupport::readFile(pbm), width, height), pixelsOf(bitmap));
        EXPECT_EQ(width, bitmap.width);
        EXPECT_EQ(height, bitmap.height);

        lua.setGlobal("coded", coded);
        ASSERT_EQ(lua.run("pixels = decodeRegion(coded, " + std::to_string(bitmap.width) + ", " +
                          std::to_string(bitmap.height) + ")"),
                  "");
        EXPECT_EQ(lua.global("pixels"), pixelsOf(bitmap));
    }
}

TEST(ArithmeticDecoder, IntegersAtEveryClassBoundaryRoundTrip)
{
    // The first and last value of every class, both signs, the widest class's
    // last value (past 32 bits once its offset is added) and the
    // out-of-band value, between bits of a context table of their own.
    const int64_t widest = 4436 + int64_t(0xFFFFFFFF);
    std::vector<std::optional<int64_t>> values;
    for (int64_t v : {int64_t(0), int64_t(3), int64_t(4), int64_t(19), int64_t(20), int64_t(83), int64_t(84),
                      int64_t(339), int64_t(340), int64_t(4435), int64_t(4436), int64_t(65536), widest}) {
        values.push_back(v);
        if (v != 0)
            values.push_back(-v);
    }
    values.insert(values.begin() + 5, std::nullopt);
    values.push_back(std::nullopt);

    MqEncoder encoder;
    std::vector<Context> integerContexts(512), bitContexts(1);
    std::string expected;
    for (const auto& v : values) {
        encoder.encodeInteger(v, integerContexts);
        encoder.encode(v ? 1 : 0, bitContexts[0]);
        expected += (v ? std::to_string(*v) : std::string("oob")) + " ";
    }
    ModuleState lua;
    lua.setGlobal("coded", encoder.finish());
    ASSERT_EQ(lua.run("local d = ArithmeticDecoder.new(coded, 1, 0)\n"
                      "local integers, bits = string.rep('\\0', 512), '\\0'\n"
                      "local out = {}\n"
                      "for i = 1, " + std::to_string(values.size()) + " do\n"
                      "  local v = d:decodeInteger(integers)\n"
                      "  assert(d:readBit(bits, 0) == (v and 1 or 0))\n"
                      "  out[#out + 1] = v and string.format('%.0f', v) or 'oob'\n"
                      "end\n"
                      "result = table.concat(out, ' ') .. ' '"),
              "");
    EXPECT_EQ(lua.global("result"), expected);
}

TEST(ArithmeticDecoder, SlicesTakeTheirBytesOnly)
{
    std::string bits;
    std::mt19937 noise(5);
    for (int i = 0; i < 400; ++i)
        bits += char('0' + (noise() % 4 == 0));
    MqEncoder encoder;
    Context context;
    for (char bit : bits)
        encoder.encode(bit - '0', context);
    // Without its end marker, so the decoder reads on past the code's last
    // byte.
    std::string coded = encoder.finish();
    coded.resize(coded.size() - 2);

    ModuleState lua;
    ASSERT_EQ(lua.run(kReadBits), "");
    lua.setGlobal("coded", coded);
    // Bytes around the slice would change the bits decoded past the code's
    // end, where a slice reads 0xFF.
    lua.setGlobal("wrapped", "junk" + coded + std::string(8, '\0'));
    const std::string n = std::to_string(coded.size());
    struct Slice {
        const char* data;
        std::string start, count;
    };
    const Slice slices[] = {
        {"coded", "1", n + " + 1"}, {"coded", "1", "0"}, {"coded", "1", "-3"}, {"wrapped", "5", n + " + 1"}};
    ASSERT_EQ(lua.run("whole = readBits(coded, 1, 0, 600)"), "");
    const std::string whole = lua.global("whole");
    EXPECT_EQ(whole.substr(0, bits.size()), bits);
    for (const auto& s : slices) {
        SCOPED_TRACE(std::string(s.data) + ", " + s.start + ", " + s.count);
        ASSERT_EQ(lua.run(std::string("bits = readBits(") + s.data + ", " + s.start + ", " + s.count + ", 600)"), "");
        EXPECT_EQ(lua.global("bits"), whole);
    }
    // Past the end, and from an empty slice, the decoder goes on with 0xFF fill.
    EXPECT_EQ(lua.run("assert(#readBits(coded, #coded + 1, 0, 50) == 50)"), "");
}

TEST(ArithmeticDecoder, RefusesPositionsOutsideItsDataAndContexts)
{
    ModuleState lua;
    ASSERT_EQ(lua.run("d = ArithmeticDecoder.new('\\1\\2\\3', 1, 0) small = '\\0\\0'"), "");
    const std::pair<const char*, const char*> cases[] = {
        {"ArithmeticDecoder.new('abc', 0, 0)", "bad argument #2 to 'new' (start 0 is outside 1 .. 4)"},
        {"ArithmeticDecoder.new('abc', 5, 2)", "bad argument #2 to 'new' (start 5 is outside 1 .. 4)"},
        {"ArithmeticDecoder.new('', -1, 0)", "bad argument #2 to 'new' (start -1 is outside 1 .. 1)"},
        {"d:readBit(small, 2)", "bad argument #2 to 'readBit' (context index 2 is outside the 2 context bytes)"},
        {"d:readBit(small, -1)", "bad argument #2 to 'readBit' (context index -1 is outside the 2 context bytes)"},
        {"d:readBit('\\255', 0)", "bad argument #1 to 'readBit' (a context byte holds state 127, past the last state 46)"},
        {"d:decodeInteger(string.rep('\\0', 511))",
         "bad argument #1 to 'decodeInteger' (an integer context table needs 512 bytes, got 511)"},
        {"d:readBit({}, 0)", "cannot convert argument #2 from table to const char* (current stackframe: 'readBit' )"},
    };
    for (const auto& [code, message] : cases) {
        SCOPED_TRACE(code);
        const std::string error = lua.run(code);
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
    // The decoder is still usable, and gone after delete.
    EXPECT_EQ(lua.run("assert(d:readBit(small, 1) >= 0) d:delete() d:delete()"), "");
    EXPECT_NE(lua.run("d:readBit(small, 1)").find("cannot convert argument #1 from userdata to ArithmeticDecoder"),
              std::string::npos);
}
