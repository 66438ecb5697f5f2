// Gradients, blending, blur and colour tables on drawing surfaces: the
// gradient table read from stops, shapes and spreads, gradient matrices,
// the blend arithmetic, and judges: cairo's linear and radial gradients,
// ImageMagick's -roll for blends within one buffer and -negate for an
// inverting table, and the stack blur's triangle kernel.

#include "KanloTestSupport.hpp"
#include "TestSupport.hpp"

#include "drawing/Gradients.hpp"
#include "drawing/Vectorial.hpp"
#include "kanlo/KanloContext.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using kanlotest::globalObject;
using kanlotest::KanloTest;
using testing::HasSubstr;
using testsupport::quoted;

// Runs gradients, blends, colour tables and blurs from Lua on drawing surfaces, then checks the
// resulting bytes from C++ or inside the chunk. Surfaces are left in Lua globals, and the fixture
// finds them by name and copies their RGBA buffer. Many tests rely on what a new surface from
// newTemporary2 holds: byte k of the buffer is k modulo 256, which gives known source data without
// drawing. Expected values come from arithmetic repeated in the test, from fixed numbers, or from
// cairo and ImageMagick given equivalent work.
typedef std::array<int, 4> Rgba;

// Errors are raised at level 2, so a message points at the chunk's line and not into the helper.
// The near function looks at red and blue only. In opaque, red grows with x and green with y,
// which makes a pixel moved to the wrong place show up.
const char* const kEffectHelpers = R"LUA(
function rect(x1, y1, x2, y2) local p = K.Path.new() p:rect(x1, y1, x2, y2) return p end
function check(got, want) if got ~= want then error(tostring(got) .. ' ~= ' .. tostring(want), 2) end end
function bytes(c) return pixelBytes(K.Image.newFromAgg(c)) end
-- Red and blue of pixel (x, y) within 1 of the bytes given.
function near(c, x, y, r, b)
  local pr, pg, pb = K.Image.newFromAgg(c):pixel(x, y)
  if math.abs(pr * 255 - r) > 1 or math.abs(pb * 255 - b) > 1 then
    error(string.format('pixel %d,%d: %g, %g, want %d, %d', x, y, pr * 255, pb * 255, r, b), 2)
  end
end
redToBlue = {{1, 0, 0, 1, 0}, {0, 0, 1, 1, 1}}
-- An opaque surface whose every pixel differs.
function opaque(w, h)
  local c = K.Vectorial.newTemporary2(w, h)
  for y = 0, h - 1 do for x = 0, w - 1 do
    c:color(x / w, y / h, ((x * 7 + y * 3) % 5) / 4, 1) c:fillPath(rect(x, y, x + 1, y + 1))
  end end
  return c
end
)LUA";

// Holds the helpers shared by the tests: gradient table entries, raw pixels, captured warnings and
// ImageMagick runs.
class VectorialEffects : public KanloTest
{
protected:
    void SetUp() override
    {
        KanloTest::SetUp();
        ASSERT_EQ(lua.run(kEffectHelpers), "");
    }

    // The table is read from this Lua state's KanloContext and not from a surface, so it shows
    // what a setGradient call left there. The index must be within 0 to 255.
    Rgba entry(unsigned i)
    {
        const agg::rgba8& c = KanloContext::of(lua.L)->gradientTable()[i];
        return {c.r, c.g, c.b, c.a};
    }

    // The global must hold a Vectorial, because the result is dereferenced. The reference is good
    // only while the script keeps that object alive.
    const Vectorial& surface(const char* name)
    {
        const Vectorial* v = globalObject<Vectorial>(lua.L, name);
        EXPECT_NE(v, nullptr);
        return *v;
    }

    // Returns a copy, so it can serve as the "before" picture while later chunks draw on. Rows
    // follow one another without gaps: in a surface 300 pixels wide, pixel (5, 20) starts at byte
    // (20 * 300 + 5) * 4 = 24020.
    std::vector<uint8_t> pixels(const char* name)
    {
        const Vectorial& v = surface(name);
        return std::vector<uint8_t>(v.pixels->data, v.pixels->data + size_t(v.pixelWidth) * v.pixelHeight * 4);
    }

    // An empty result means that the chunk ran without printing any warning; a Lua error fails the
    // test here.
    std::string diagnostics(const std::string& code)
    {
        testing::internal::CaptureStderr();
        EXPECT_EQ(lua.run(code), "") << code;
        return testing::internal::GetCapturedStderr();
    }

    // ImageMagick's rendering of raw RGBA bytes through `operation`.
    std::string magick(const std::vector<uint8_t>& rgba, int w, int h, const std::string& operation)
    {
        // Both names are fixed, so a further call in the same test overwrites them; the result is
        // read back before returning.
        const std::string in = dir.file("in.rgba"), out = dir.file("out.rgba");
        testsupport::writeFile(in, std::string(rgba.begin(), rgba.end()));
        // Raw RGBA has no header, so size and depth must be given on the command line.
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        const auto result = testsupport::run("convert -size " + size + " -depth 8 rgba:" + quoted(in) + " " +
                                                 operation + " -depth 8 rgba:" + quoted(out),
                                             true);
        EXPECT_EQ(result.status, 0) << result.output;
        return testsupport::readFile(out);
    }

    testsupport::TempDir dir;
};

TEST_F(VectorialEffects, GradientTablesFromStops)
{
    ASSERT_EQ(lua.run("c = K.Vectorial.newTemporary2(4, 4)"), "");
    EXPECT_EQ(entry(0), (Rgba{0, 0, 0, 0})) << "transparent black before any gradient";
    EXPECT_EQ(entry(255), (Rgba{0, 0, 0, 0}));

    // These spellings must all give the same table. Positional numbers fill the components not
    // named, in order, so {r = 1, 0, 0, 1} is opaque red, and missing colour components are 0.
    // Entries that aren't tables are skipped, and 2, -1 and NaN become 1, 0 and 0. Without offsets
    // the first stop is at 0 and the last at 1.
    const char* const sameTables[] = {
        "c:setGradient(redToBlue)",
        "c:setGradient({{r = 1, g = 0, b = 0, a = 1, offset = 0}, {r = 0, g = 0, b = 1, a = 1, offset = 1}})",
        "c:setGradient({{r = 1, 0, 0, 1}, {b = 1, a = 1}})",
        "c:setGradient({{1, 0, 0, 1}, 'not a stop', {0, 0, 1, 1}})",
        "c:setGradient({{2, -1, 0 / 0, 1}, {0, 0, 1, 1}})",
    };
    // Blue follows i * 255 / 257 rounded down: 127 at entry 128 and 253 at entry 255. The last
    // entry therefore stops just short of pure blue.
    for (const char* code : sameTables) {
        SCOPED_TRACE(code);
        EXPECT_EQ(diagnostics(code), "");
        EXPECT_EQ(entry(0), (Rgba{255, 0, 0, 255}));
        EXPECT_EQ(entry(128), (Rgba{128, 0, 127, 255}));
        EXPECT_EQ(entry(255), (Rgba{1, 0, 253, 255}));
    }

    // Each end that is off its limit gets a warning of its own, and the middle entry is still that
    // of stops at 0 and 1.
    EXPECT_EQ(diagnostics("c:setGradient({{1, 0, 0, 1, 0.2}, {0, 0, 1, 1, 0.9}})"),
              "warning: colorGradient() first offset != 0\nwarning: colorGradient() last offset != 1\n");
    EXPECT_EQ(entry(128), (Rgba{128, 0, 127, 255}));

    EXPECT_EQ(diagnostics("c:setGradient({{0, 1, 0, 1, 0}})"), "warning: colorGradient() last offset != 1\n");
    // A lone stop without an offset is treated as the last one, at 1, so here it is the first
    // offset that gets reported.
    EXPECT_EQ(diagnostics("c:setGradient({{0, 1, 0, 1}})"), "warning: colorGradient() first offset != 0\n");
    EXPECT_EQ(entry(128), (Rgba{128, 0, 127, 255})) << "a single stop keeps the colours";

    // The second stop names no alpha, which then counts as 0. Entry 255 lies one step before that
    // stop, hence the bounds instead of exact values.
    EXPECT_EQ(diagnostics("c:setGradient({{0, 0, 0, 1, 0}, {1, 1, 1}})"), "");
    EXPECT_EQ(entry(0), (Rgba{0, 0, 0, 255}));
    const Rgba last = entry(255);
    EXPECT_GE(last[0], 250);
    EXPECT_LE(last[3], 2) << "{1, 1, 1} is transparent white at offset 1";

    EXPECT_THAT(lua.run("c:setGradient(5)"), HasSubstr("LuaWrapper::LuaTable"));
    EXPECT_THAT(lua.run("c.setGradient(K.Path.new(), {})"), HasSubstr("Vectorial"));
}

TEST_F(VectorialEffects, ShapesSpreadsAndTheirWarnings)
{
    // The transform maps pixels to gradient positions, taken at pixel centres. Shifted by 0.5,
    // pixel 255 lies at 255.5 + 0.5 = 256, which repeat wraps to entry 0. Pixel 299 lies at 300,
    // which reflect folds back to 512 - 300 = 212. Without a transform, pixels from 255 on stay at
    // entry 255.
    runAll({
        {"x: entry 0 below 1, entry 255 from 255",
         "local c = K.Vectorial.newTemporary2(300, 2) c:setGradient(redToBlue) c:fillPathGradient(rect(0, 0, 300, 2)) "
         "local i = K.Image.newFromAgg(c) is(i, 0, 0, 255, 0, 0, 255) is(i, 255, 1, 1, 0, 253, 255) "
         "is(i, 299, 0, 1, 0, 253, 255) is(i, 128, 0, 128, 0, 127, 255)"},
        {"repeat: gradient x 256 takes entry 0",
         "local c = K.Vectorial.newTemporary2(300, 2) local g = {redToBlue[1], redToBlue[2], mode = 'repeat'} "
         "c:setGradient(g) local t = K.Transform.new() t:translate(0.5, 0) c:fillPathGradient(rect(0, 0, 300, 2), t) "
         "is(K.Image.newFromAgg(c), 255, 0, 255, 0, 0, 255)"},
        {"reflect: gradient x 300 takes entry 212",
         "local c = K.Vectorial.newTemporary2(400, 2) c:setGradient({redToBlue[1], redToBlue[2], mode = 'reflect'}) "
         "local t = K.Transform.new() t:translate(0.5, 0) c:fillPathGradient(rect(0, 0, 400, 2), t) "
         "near(c, 299, 0, 44, 210)"},  // entry 212 of the 257 steps from red to blue
        {"strokes take the gradient too",
         "local c = K.Vectorial.newTemporary2(300, 20) c:setGradient(redToBlue) local p = K.Path.new() "
         "p:moveTo(0, 10) p:lineTo(300, 10) c:strokePathGradient(p, 6) near(c, 200, 10, 255 - 200 * 255 / 256, 199)"},
    });
    // The gradient is set once but filled with twice, and the pair of warnings comes twice, so
    // they belong to the fill. Unknown names draw as if none were given, which the comparison with
    // b shows.
    const std::string spiral = diagnostics(
        "a, b = K.Vectorial.newTemporary2(40, 4), K.Vectorial.newTemporary2(40, 4) "
        "a:setGradient({redToBlue[1], redToBlue[2], type = 'spiral', mode = 'mirror'}) "
        "b:setGradient({redToBlue[1], redToBlue[2]}) "
        "a:fillPathGradient(rect(0, 0, 40, 4)) a:fillPathGradient(rect(0, 0, 40, 4)) "
        "b:fillPathGradient(rect(0, 0, 40, 4)) b:fillPathGradient(rect(0, 0, 40, 4)) check(bytes(a), bytes(b))");
    EXPECT_EQ(spiral, "warning: colorGradient() unknown gradient type \"spiral\"\n"
                      "warning: colorGradient() unknown gradient mode \"mirror\"\n"
                      "warning: colorGradient() unknown gradient type \"spiral\"\n"
                      "warning: colorGradient() unknown gradient mode \"mirror\"\n");
    // A type or mode that isn't a string is ignored without a warning. The surfaces a and b are
    // globals so that this chunk can go on with them.
    EXPECT_EQ(diagnostics("a:setGradient({redToBlue[1], redToBlue[2], type = {}, mode = true}) "
                          "a:fillPathGradient(rect(0, 0, 40, 4)) check(bytes(a), bytes(b))"),
              "");
    EXPECT_THAT(lua.run("a:fillPathGradient(rect(0, 0, 1, 1), 5)"), HasSubstr("Transform"));
    EXPECT_THAT(lua.run("a:strokePathGradient(rect(0, 0, 1, 1), 1, {})"), HasSubstr("Transform"));
}

// cairo's linear gradient from red at x = 0 to blue at x = 256, and its
// radial one from red at (60, 50) to blue 40 units out, both padded, as RGBA.
const char* const kCairoGradients = R"PY(
import cairo, sys
def rgba(s):
    s.flush()
    d, st = s.get_data(), s.get_stride()
    return b''.join(bytes((d[y * st + 4 * x + 2], d[y * st + 4 * x + 1], d[y * st + 4 * x], d[y * st + 4 * x + 3]))
                    for y in range(s.get_height()) for x in range(s.get_width()))
out = b''
for g, w, h in ((cairo.LinearGradient(0, 0, 256, 0), 300, 2), (cairo.RadialGradient(60, 50, 0, 60, 50, 40), 120, 100)):
    g.add_color_stop_rgba(0, 1, 0, 0, 1); g.add_color_stop_rgba(1, 0, 0, 1, 1); g.set_extend(cairo.EXTEND_PAD)
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h); c = cairo.Context(s); c.set_source(g); c.paint()
    out += rgba(s)
sys.stdout.buffer.write(out)
)PY";

TEST_F(VectorialEffects, GradientsMatchCairo)
{
    // For the radial gradient the centre (60, 50) is moved to the origin first and then scaled by
    // 256 / 40 = 6.4, so a pixel 20 away reaches position 128 and one 40 away the end of the
    // table. In the other order the shift would miss the centre.
    ASSERT_EQ(lua.run("x = K.Vectorial.newTemporary2(300, 2) x:setGradient(redToBlue) "
                      "x:fillPathGradient(rect(0, 0, 300, 2)) "
                      "r = K.Vectorial.newTemporary2(120, 100) "
                      "r:setGradient({redToBlue[1], redToBlue[2], type = 'radial'}) "
                      "local t = K.Transform.new() t:translate(-60, -50) t:scale(256 / 40) "
                      "r:fillPathGradient(rect(0, 0, 120, 100), t)"),
              "");
    const std::string script = dir.file("gradients.py");
    testsupport::writeFile(script, kCairoGradients);
    const auto judged = testsupport::run("/usr/bin/python3 " + quoted(script));
    ASSERT_EQ(judged.status, 0) << judged.output;
    // The script writes both pictures one after the other without a separator: 2400 bytes for the
    // linear one, then 48000 for the radial one.
    const size_t linearBytes = 300 * 2 * 4;
    ASSERT_EQ(judged.output.size(), linearBytes + 120 * 100 * 4);
    // From x = 256 on cairo paints pure blue (0, 0, 255), while the table's last entry is (1, 0,
    // 253), so the linear case needs a tolerance of 2. The radial case allows one step more.
    const struct {
        const char* name;
        size_t offset;
        int tolerance;
    } cases[] = {{"x", 0, 2}, {"r", linearBytes, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> ours = pixels(c.name);
        int worst = 0;
        // Output bytes are converted to uint8_t before the subtraction, since a signed char would
        // turn values above 127 negative.
        for (size_t k = 0; k < ours.size(); ++k)
            worst = std::max(worst, std::abs(int(ours[k]) - int(uint8_t(judged.output[c.offset + k]))));
        EXPECT_LE(worst, c.tolerance);
    }
    EXPECT_EQ(entry(0), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(entry(128), (Rgba{128, 0, 127, 255}));
    EXPECT_EQ(entry(255), (Rgba{1, 0, 253, 255}));
}

TEST_F(VectorialEffects, GlyphGradientsIgnoreTheUserTransform)
{
    lua.setBytes("fontBytes", testsupport::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    // Both surfaces are first made white through the shifted transform: user x from -100 to 200
    // covers pixels 0 to 300. White has red 255, so a lower red marks the pixels that the gradient
    // touched.
    ASSERT_EQ(lua.run("local text = K.Text.new() assert(text:setFont('DejaVu Sans', 'Book', 30, fontBytes)) "
                      "assert(text:selectGlyph(string.byte('I'))) "
                      "local t = K.Transform.new() t:translate(100, 0) "
                      "c = K.Vectorial.newTemporary2(300, 40) c:setGradient(redToBlue) c:setTransform(t) "
                      "c:color(1, 1, 1, 1) c:fillPath(rect(-100, 0, 200, 40)) c:fillTextGradient(0, 30, text) "
                      "d = K.Vectorial.newTemporary2(300, 40) d:setTransform(t) d:color(1, 1, 1, 1) "
                      "d:fillPath(rect(-100, 0, 200, 40)) d:fillPathGradient(rect(2, 5, 8, 30))"),
              "");
    // The middle pixel of what each drew in row 20, fully covered: the glyph
    // takes entry x there, the path (placed at user x, pixel x + 100) entry
    // x - 100.
    for (const char* name : {"c", "d"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> row = pixels(name);
        std::vector<int> drawn;
        for (int x = 0; x < 300; ++x)
            if (row[size_t((20 * 300 + x) * 4)] != 255)
                drawn.push_back(x);
        ASSERT_FALSE(drawn.empty());
        // The middle pixel is taken because those at the edges may be partly covered and mix the
        // gradient with white.
        const int x = drawn[drawn.size() / 2];
        EXPECT_GT(x, 100);
        const int entry = name[0] == 'c' ? x : x - 100;
        // At pixel 105 the glyph would take entry 105 and red near 151, the path entry 5 and red
        // near 251, so a tolerance of 2 tells the two rules apart.
        EXPECT_NEAR(row[size_t((20 * 300 + x) * 4)], 255 - entry * 255 / 256, 2) << "x " << x;
    }
}

TEST_F(VectorialEffects, BlendArithmetic)
{
    // The source is not drawn on, so its bytes are the counting pattern. One row of 64 pixels runs
    // through 256 values and brings the alphas 3, 7, 11 and so on up to 255.
    ASSERT_EQ(lua.run("src = K.Vectorial.newTemporary2(64, 4) "
                      "full = K.Vectorial.newTemporary2(64, 4) full:color(0.1, 0.5, 0.9, 1) "
                      "full:fillPath(rect(0, 0, 64, 4)) "
                      "half = K.Vectorial.newTemporary2(64, 4) half:color(0.1, 0.5, 0.9, 1) "
                      "half:fillPath(rect(0, 0, 64, 4)) "
                      "before = bytes(full) full:blend(src, 0, 0, 1) half:blend(src, 0, 0, 0.5)"),
              "");
    const std::vector<uint8_t> full = pixels("full"), half = pixels("half");
    // The drawing colour in bytes: 0.1, 0.5 and 0.9 times 255, rounded to nearest.
    const int dest[4] = {26, 128, 230, 255};
    // The opacities 1 and 0.5 as coverage bytes; 0.5 * 255 = 127.5 is cut to 127.
    for (int cover : {255, 127}) {
        SCOPED_TRACE(cover);
        const std::vector<uint8_t>& got = cover == 255 ? full : half;
        for (int k = 0; k < 64 * 4 * 4; k += 4) {
            const int a = (k + 3) % 256;
            // Coverage is raised by one before the shift, so 127 halves exactly: a source alpha of
            // 255 becomes 255 * 128 / 256 = 127, and the smallest, 3, becomes 1.
            const int alpha = cover == 255 ? a : (a * (cover + 1)) >> 8;
            for (int ch = 0; ch < 4; ++ch) {
                const int s = (k + ch) % 256, d = dest[ch];
                int want = d;
                // Full alpha copies the source; lower values mix. At full opacity, byte 124 has s
                // = 124, d = 26 and alpha 127, which gives (98 * 127 + 26 * 256) >> 8 = 74. In the
                // alpha channel the added 255 rounds the product up, so an opaque destination
                // stays at 255.
                if (alpha == 255)
                    want = ch == 3 ? 255 : s;
                else if (alpha != 0)
                    want = ch == 3 ? alpha + d - ((alpha * d + 255) >> 8) : ((s - d) * alpha + d * 256) >> 8;
                ASSERT_EQ(got[size_t(k + ch)], want) << "byte " << k + ch;
            }
        }
    }
    // In the case at (-5, -5), pixel (1, 1) takes source pixel (6, 6). Pixel (0, 0) is outside the
    // clip and keeps 0, 1, 2, 3. Pixel (3, 3) would need source pixel (8, 8), past the source's
    // edge, and keeps its own pattern, whose first byte is (3 * 8 + 3) * 4 = 108.
    runAll({
        {"opacity 0 changes nothing", "local c = K.Vectorial.newTemporary2(8, 8) local b = bytes(c) "
                                      "c:blend(K.Vectorial.newTemporary2(8, 8), 0, 0, 0) check(bytes(c), b)"},
        {"outside the clip changes nothing", "local c = opaque(8, 8) local b = bytes(c) c:setClip(0, 0, 4, 4) "
                                             "c:blend(opaque(4, 4), 5, 5, 1) c:blend(opaque(4, 4), -4, 0, 1) "
                                             "check(bytes(c), b)"},
        {"a source at (-5, -5) lands inside the clip",
         "local c = K.Vectorial.newTemporary2(8, 8) local s = opaque(8, 8) c:setClip(1, 1, 6, 6) c:blend(s, -5, -5, 1) "
         "local i, j = K.Image.newFromAgg(c), K.Image.newFromAgg(s) local r, g, b = j:pixel(6, 6) "
         "is(i, 1, 1, math.floor(r * 255 + 0.5), math.floor(g * 255 + 0.5), math.floor(b * 255 + 0.5), 255) "
         "is(i, 0, 0, 0, 1, 2, 3) is(i, 3, 3, 108)"},
        {"wrong source", "local ok, e = pcall(function() "
                         "K.Vectorial.newTemporary2(2, 2):blend(K.Path.new(), 0, 0, 1) end) "
                         "assert(e:find('Vectorial'))"},
    });
}

TEST_F(VectorialEffects, BlendsWithinOneBufferEqualImageMagicksRoll)
{
    ASSERT_EQ(lua.run("c = opaque(16, 12)"), "");
    const std::vector<uint8_t> old = pixels("c");
    // The surface is opaque, so a blend at opacity 1 is a plain copy, and shifting it by one pixel
    // equals a roll except for the row and column that wrap round.
    const std::string rolled = magick(old, 16, 12, "-roll +1+1");
    ASSERT_EQ(rolled.size(), old.size());

    // Source and destination overlap in the same buffer. Pixels must be read before they are
    // overwritten, or the first row and column would be smeared across the surface.
    ASSERT_EQ(lua.run("c:blend(c, 1, 1, 1)"), "");
    std::vector<uint8_t> now = pixels("c");
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                const size_t k = size_t((y * 16 + x) * 4 + ch);
                // Nothing lands on the top row and left column, so these keep their old bytes
                // where the roll has wrapped ones.
                ASSERT_EQ(now[k], x == 0 || y == 0 ? old[k] : uint8_t(rolled[k])) << x << "," << y;
            }

    // A sub-clip blended from its parent, one pixel up and left of it: the
    // sub-clip's area takes the parent's pixels rolled by one.
    ASSERT_EQ(lua.run("c = opaque(16, 12) s = K.Vectorial.newSubClip(c, 2, 2, 10, 8) s:blend(c, -1, -1, 1)"), "");
    // The chunk drew the same picture anew, so the earlier old and rolled bytes still apply.
    now = pixels("c");
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            // The sub-clip starts at (2, 2) and is 10 by 8. Blending at (-1, -1) within it puts
            // the parent's corner at pixel (1, 1), so pixel (2, 2) takes the parent's (1, 1).
            const bool inside = x >= 2 && x < 12 && y >= 2 && y < 10;
            const size_t k = size_t((y * 16 + x) * 4);
            ASSERT_EQ(now[k], inside ? uint8_t(rolled[k]) : old[k]) << x << "," << y;
            ASSERT_EQ(now[k + 2], inside ? uint8_t(rolled[k + 2]) : old[k + 2]) << x << "," << y;
        }
}

TEST_F(VectorialEffects, ColourTables)
{
    // Lua tables start at 1, so entry i serves sample i - 1, and 256 - i is 255 minus that sample:
    // sample 0 becomes 255 and sample 255 becomes 0. The 8 by 8 surface holds each byte value
    // exactly once.
    ASSERT_EQ(lua.run("c = K.Vectorial.newTemporary2(8, 8) invert = {} for i = 1, 256 do invert[i] = 256 - i end"),
              "");
    const std::vector<uint8_t> old = pixels("c");
    // The negation is limited to RGB because applyLut leaves alpha alone.
    const std::string negated = magick(old, 8, 8, "-channel RGB -negate +channel");
    ASSERT_EQ(lua.run("c:applyLut(invert)"), "");
    const std::vector<uint8_t> now = pixels("c");
    EXPECT_EQ(std::string(now.begin(), now.end()), negated);

    // The single pixel starts as 0, 1, 2, 3. With tables of their own, red 0 looks up 5, green 1
    // looks up 6 and blue 2 looks up 3. In the last case blue 2 uses the green table's third
    // entry, 300, of which the low 8 bits are kept: 300 - 256 = 44.
    runAll({
        {"an empty table zeroes R, G and B inside the clip",
         "local c = K.Vectorial.newTemporary2(4, 4) c:setClip(0, 0, 2, 4) c:applyLut({}) "
         "local i = K.Image.newFromAgg(c) "
         "is(i, 1, 0, 0, 0, 0, 7) is(i, 2, 0, 8, 9, 10, 11)"},
        {"green and blue tables of their own, short tables padded with 0",
         "local c = K.Vectorial.newTemporary2(1, 1) c:applyLut({5}, {0, 6}, {1, 2, 3}) "
         "is(K.Image.newFromAgg(c), 0, 0, 5, 6, 3, 3)"},
        {"blue defaults to green", "local c = K.Vectorial.newTemporary2(1, 1) c:applyLut({}, {0, 0, 300}) "
                                   "is(K.Image.newFromAgg(c), 0, 0, 0, 0, 44, 3)"},
    });
    // A number in place of a table is refused for the first table and also for an optional later
    // one.
    EXPECT_THAT(lua.run("c:applyLut(5)"), HasSubstr("LuaWrapper::LuaTable"));
    EXPECT_THAT(lua.run("c:applyLut({}, 5)"), HasSubstr("LuaWrapper::LuaTable"));
}

TEST_F(VectorialEffects, Blur)
{
    // The radius is in user units: at scale 2 the 10 by 10 surface has 20 by 20 pixels, and
    // blur(3) there equals blur(6) on an unscaled one. The last case draws on a sub-clip reaching
    // past its parent; the parent's pixel (0, 0) must keep its red of 0.
    runAll({
        {"radius 0, negative, NaN and infinite change nothing",
         "local c = K.Vectorial.newTemporary2(8, 8) local b = bytes(c) c:blur(0) c:blur(-2) c:blur(0 / 0) "
         "c:blur(1 / 0) check(bytes(c), b)"},
        {"3 at scale 2 is the stack blur of radius 6",
         "local p = K.Vectorial.newTemporary2(40, 40) local t = K.Transform.new() t:scale(2) p:setTransform(t) "
         "local a = K.Vectorial.newSubClip(p, 0, 0, 10, 10):newTemporary(10, 10) "
         "local b, c = K.Vectorial.newTemporary2(20, 20), K.Vectorial.newTemporary2(20, 20) "
         // The same white square on each: in a's units, and in pixels on b and c.
         "a:color(1, 1, 1, 1) a:fillPath(rect(3, 3, 7, 7)) "
         "for _, s in ipairs({b, c}) do s:color(1, 1, 1, 1) s:fillPath(rect(6, 6, 14, 14)) end "
         "check(bytes(a), bytes(b)) check(bytes(c), bytes(b)) "
         "a:blur(3) b:blur(6) c:blur(3) check(bytes(a), bytes(b)) assert(bytes(c) ~= bytes(b))"},
        {"2.5 is the recursive blur, between 2 and 3",
         "local a, b, c = opaque(12, 12), opaque(12, 12), opaque(12, 12) local old = bytes(a) a:blur(2.5) b:blur(2) "
         "c:blur(3) assert(bytes(a) ~= old and bytes(a) ~= bytes(b) and bytes(a) ~= bytes(c))"},
        {"a sub-clip past its parent blurs only the parent's part",
         "local c = opaque(10, 10) local s = K.Vectorial.newSubClip(c, 5, 5, 20, 20) s:blur(2) s:blur(2.5) "
         "local i = K.Image.newFromAgg(c) local r = i:pixel(0, 0) assert(r == 0)"},
    });

    // One white pixel at (7, 7) on opaque black makes the result a picture of the kernel itself. A
    // radius of 3 ends at pixels 4 and 10, well inside the edges.
    ASSERT_EQ(lua.run("c = K.Vectorial.newTemporary2(15, 15) c:color(0, 0, 0, 1) c:fillPath(rect(0, 0, 15, 15)) "
                      "c:color(1, 1, 1, 1) c:fillPath(rect(7, 7, 8, 8)) c:blur(3)"),
              "");
    // The stack blur's kernel is the triangle (4 - |d|) / 16 in each direction.
    const std::vector<uint8_t> blurred = pixels("c");
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 15; ++x) {
            // The weights 1, 2, 3, 4, 3, 2, 1 add up to 16 in each direction, hence the division
            // by 256 below. The centre expects 255 * 16 / 256, about 15.9, its neighbour 255 * 12
            // / 256, about 12, and anything four or more pixels away 0.
            const int wx = std::max(0, 4 - std::abs(x - 7)), wy = std::max(0, 4 - std::abs(y - 7));
            const double want = 255.0 * wx * wy / 256;
            const size_t k = size_t((y * 15 + x) * 4);
            EXPECT_NEAR(blurred[k], want, 2) << x << "," << y;
            // Alpha was 255 throughout, so averaging must return exactly 255; rounding losses are
            // tolerated in the colour only.
            EXPECT_EQ(blurred[k + 3], 255);
        }
}

}  // namespace
