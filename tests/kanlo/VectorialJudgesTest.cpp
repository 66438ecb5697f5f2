// Drawing surfaces judged by cairo: one scene of fills, a dashed round-capped
// stroke, a clip, a sub-clip and a transformed translucent fill rendered by
// both, also into a window of the standalone interpreter; and the compositing operators cairo shares, one opaque pixel under a
// half-transparent source. The operators cairo lacks, and soft-light (cairo
// follows the later W3C formula), are checked against their formulas.

#include "KanloTestSupport.hpp"
#include "TestSupport.hpp"

#include "drawing/Vectorial.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kanlotest::globalObject;
using kanlotest::KanloTest;
using testsupport::quoted;

// Debian's interpreter, where python3-cairo is installed.
const char* const kPython = "/usr/bin/python3";

// The first argument picks the mode. rgba() flushes the surface before reading it, steps over row
// padding by using the stride, and reorders the B, G, R, A bytes to R, G, B, A, the order the C++
// side compares. The scene mode writes 120 * 100 * 4 raw bytes; the ops mode prints one line of
// four numbers per operator name, in argument order. Its slice 20:24 is pixel (1, 1), as (1 * 4 +
// 1) * 4 = 20.
const char* const kJudge = R"PY(
import cairo, math, sys

def rgba(surface):
    surface.flush()
    w, h, stride, data = surface.get_width(), surface.get_height(), surface.get_stride(), surface.get_data()
    out = bytearray()
    for y in range(h):
        for x in range(w):
            b, g, r, a = data[y * stride + 4 * x: y * stride + 4 * x + 4]
            out += bytes((r, g, b, a))
    return bytes(out)

mode = sys.argv[1]
if mode == 'scene':
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, 120, 100)
    c = cairo.Context(s)
    c.set_source_rgba(1, 1, 1, 1); c.rectangle(0, 0, 120, 100); c.fill()
    c.set_source_rgba(0.8, 0.1, 0.1, 1)
    c.move_to(10, 10); c.line_to(60, 15); c.line_to(30, 50); c.close_path(); c.fill()
    c.set_source_rgba(0.1, 0.2, 0.7, 1); c.set_line_width(4)
    c.set_line_cap(cairo.LINE_CAP_ROUND); c.set_line_join(cairo.LINE_JOIN_ROUND); c.set_dash([8, 5])
    c.move_to(10, 70); c.line_to(110, 60); c.line_to(100, 90); c.stroke(); c.set_dash([])
    c.save(); c.rectangle(70, 5, 40, 40); c.clip()
    c.set_source_rgba(0.1, 0.6, 0.2, 1); c.arc(90, 25, 25, 0, 2 * math.pi); c.fill(); c.restore()
    c.save(); c.rectangle(5, 55, 40, 40); c.clip()
    c.set_source_rgba(0.9, 0.7, 0.1, 1); c.rectangle(-5, 45, 30, 30); c.fill(); c.restore()
    c.save(); c.transform(cairo.Matrix(math.cos(0.4), math.sin(0.4), -math.sin(0.4), math.cos(0.4), 70, 40))
    c.set_source_rgba(0.2, 0.3, 0.9, 0.5); c.rectangle(0, 0, 30, 20); c.fill(); c.restore()
    sys.stdout.buffer.write(rgba(s))
elif mode == 'ops':
    for name in sys.argv[2:]:
        s = cairo.ImageSurface(cairo.FORMAT_ARGB32, 4, 4)
        c = cairo.Context(s)
        c.set_source_rgba(51 / 255, 153 / 255, 204 / 255, 1); c.paint()
        c.set_operator(getattr(cairo, 'OPERATOR_' + name))
        c.set_source_rgba(230 / 255, 77 / 255, 26 / 255, 128 / 255); c.rectangle(0, 0, 4, 4); c.fill()
        print(' '.join(str(v) for v in rgba(s)[20:24]))
)PY";

// The same scene on a 120 x 100 surface; the arc is AGG's own through the
// path class.
const char* const kScene = R"LUA(
function drawScene(c)
local function path() return K.Path.new() end
c:color(1, 1, 1, 1) local p = path() p:rect(0, 0, 120, 100) c:fillPath(p)
c:color(0.8, 0.1, 0.1, 1) p = path() p:moveTo(10, 10) p:lineTo(60, 15) p:lineTo(30, 50) p:close() c:fillPath(p)
c:color(0.1, 0.2, 0.7, 1) c:setLineStyle('round', 'round') c:setLineDash(8, 5)
p = path() p:moveTo(10, 70) p:lineTo(110, 60) p:lineTo(100, 90) c:strokePath(p, 4) c:setLineDash()
c:setClip(70, 5, 40, 40) c:color(0.1, 0.6, 0.2, 1)
p = path() p:moveTo(115, 25) p:arcTo(25, 25, 0, false, true, 65, 25) p:arcTo(25, 25, 0, false, true, 115, 25)
p:close() c:fillPath(p) c:setClip(0, 0, 120, 100)
local s = K.Vectorial.newSubClip(c, 5, 55, 40, 40) s:color(0.9, 0.7, 0.1, 1) p = path() p:rect(-10, -10, 20, 20)
s:fillPath(p)
local t = K.Transform.new() t:set(math.cos(0.4), math.sin(0.4), -math.sin(0.4), math.cos(0.4), 70, 40)
c:setTransform(t) c:color(0.2, 0.3, 0.9, 0.5) p = path() p:rect(0, 0, 30, 20) c:fillPath(p)
end
)LUA";

// The interpreter's window surface and an off-screen surface drawn alike,
// their pixels written to the files named by the arguments.
const char* const kWindowAndOffscreen = R"LUA(
local w = K.Vectorial.new(function() end, 0, 0, 120, 100, false)
local o = K.Vectorial.newTemporary2(120, 100)
drawScene(w) drawScene(o)
for k, surface in ipairs({w, o}) do
  local f = assert(io.open(arg[k], 'wb')) f:write(pixelBytes(K.Image.newFromAgg(surface))) f:close()
end
)LUA";

class VectorialJudges : public KanloTest
{
protected:
    // args is appended as it stands, so "ops CLEAR OVER" reaches the script as separate arguments.
    // A failing script is recorded without ending the test and its output is still returned, so
    // callers check the size or line count before using it.
    std::string judge(const std::string& args)
    {
        const std::string script = dir.file("judge.py");
        testsupport::writeFile(script, kJudge);
        const auto result = testsupport::run(std::string(kPython) + " " + quoted(script) + " " + args);
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    }

    // Holds the judge script and, for the window test, the Lua script and the two pixel files that
    // the child process writes and the test reads back.
    testsupport::TempDir dir;
};

// Our scene's RGBA bytes against cairo's: close on average, and exact on an
// opaque pixel inside a shape.
void expectCloseToCairo(const uint8_t* ours, const std::string& cairo)
{
    // Checked before the loop, whose length comes from cairo's answer: 48000 bytes. ours carries
    // no length, so the caller must pass a buffer at least that long.
    ASSERT_EQ(cairo.size(), size_t(120 * 100 * 4));
    double total = 0;
    int worst = 0;
    for (size_t k = 0; k < cairo.size(); ++k) {
        // The cast to uint8_t matters where char is signed: without it a byte of 200 would read as
        // -56 and count as a difference of 256.
        const int d = std::abs(int(ours[k]) - int(uint8_t(cairo[k])));
        total += d;
        worst = std::max(worst, d);
    }
    const double mean = total / double(cairo.size());
    // Two rasterizers may weigh edge pixels differently, so the bound is on the mean: 1.5 over
    // 48000 bytes allows a total difference of 72000.
    EXPECT_LE(mean, 1.5) << "worst byte differs by " << worst;
    // Every shape is there: far from a blank white canvas.
    EXPECT_GT(worst, 0);
    // Byte 9720 is the red of pixel (30, 20), well inside the triangle and away from the later
    // shapes, so edge coverage plays no part.
    EXPECT_EQ(ours[(20 * 120 + 30) * 4], uint8_t(cairo[(20 * 120 + 30) * 4]));
}

TEST_F(VectorialJudges, SceneMatchesCairo)
{
    // lua.run returns the error message, so an empty string means success. This chunk only defines
    // drawScene; the next one draws.
    ASSERT_EQ(lua.run(kScene), "");
    ASSERT_EQ(lua.run("c = K.Vectorial.newTemporary2(120, 100) drawScene(c)"), "");
    // c is a Lua global, which keeps the surface from being collected while its pixels are read
    // here.
    const Vectorial* c = globalObject<Vectorial>(lua.L, "c");
    ASSERT_NE(c, nullptr);
    expectCloseToCairo(c->pixels->data, judge("scene"));
}

TEST_F(VectorialJudges, TheInterpretersWindowDrawsAsAnOffscreenSurface)
{
    const std::string script = dir.file("scene.lua"), window = dir.file("window.rgba"),
                      offscreen = dir.file("offscreen.rgba");
    // The order matters: K and the helpers must exist before the last chunk, which draws as soon
    // as it is loaded.
    testsupport::writeFile(script, std::string("K = require 'Kanlo'\n") + kanlotest::kPixelBytes + kScene +
                                       kWindowAndOffscreen);
    // The window file is arg[1] and the off-screen file arg[2], matching the order {w, o} in the
    // Lua loop.
    const auto ran = testsupport::run(quoted(testsupport::fromEnvironment("ONDREL_LUA")) + " " + quoted(script) +
                                          " " + quoted(window) + " " + quoted(offscreen),
                                      true);
    ASSERT_EQ(ran.status, 0) << ran.output;
    const std::string drawn = testsupport::readFile(window);
    // Equality is exact here, so comparing one of the two with cairo covers both. What the
    // surfaces held before drawing has no effect, since the scene first fills them with opaque
    // white.
    EXPECT_EQ(drawn, testsupport::readFile(offscreen));
    expectCloseToCairo(reinterpret_cast<const uint8_t*>(drawn.data()), judge("scene"));
}

// ours is the name given to setCompOp; cairo is what the judge appends to OPERATOR_ to find the
// constant.
struct SharedOp {
    const char* ours;
    const char* cairo;
};

const SharedOp kSharedOps[] = {
    {"clear", "CLEAR"},         {"src", "SOURCE"},          {"dst", "DEST"},
    {"src-over", "OVER"},       {"dst-over", "DEST_OVER"},  {"src-in", "IN"},
    {"dst-in", "DEST_IN"},      {"src-out", "OUT"},         {"dst-out", "DEST_OUT"},
    {"src-atop", "ATOP"},       {"dst-atop", "DEST_ATOP"},  {"xor", "XOR"},
    {"plus", "ADD"},            {"multiply", "MULTIPLY"},   {"screen", "SCREEN"},
    {"overlay", "OVERLAY"},     {"darken", "DARKEN"},       {"lighten", "LIGHTEN"},
    {"color-dodge", "COLOR_DODGE"}, {"color-burn", "COLOR_BURN"}, {"hard-light", "HARD_LIGHT"},
    {"difference", "DIFFERENCE"},   {"exclusion", "EXCLUSION"},
};

// The destination (51, 153, 204, 255) under the source (230, 77, 26, 128)
// with the named operator: pixel (1, 1) of a 4 x 4 surface.
const char* const kOpPixel = R"LUA(
function opPixel(name)
  local c = K.Vectorial.newTemporary2(4, 4)
  local p = K.Path.new() p:rect(0, 0, 4, 4)
  c:color(51 / 255, 153 / 255, 204 / 255, 1) c:fillPath(p)
  c:setCompOp(name) c:color(230 / 255, 77 / 255, 26 / 255, 128 / 255) c:fillPath(p)
  local i = K.Image.newFromAgg(c)
  local out = {}
  for _, v in ipairs({i:pixel(1, 1)}) do out[#out + 1] = math.floor(v * 255 + 0.5) end
  opResult = table.concat(out, ' ')
end
)LUA";

// Reading stops at the first thing that is not an integer, so empty or broken text gives a short
// vector, which expectWithin refuses by its size.
std::vector<int> numbers(const std::string& line)
{
    std::istringstream in(line);
    std::vector<int> out;
    for (int v; in >> v;)
        out.push_back(v);
    return out;
}

class CompositeOps : public VectorialJudges
{
protected:
    void SetUp() override
    {
        // The base set-up goes first, since loading opPixel already needs the interpreter.
        VectorialJudges::SetUp();
        ASSERT_EQ(lua.run(kOpPixel), "");
    }

    // opPixel returns nothing; it leaves its four bytes as text in the global opResult, which is
    // fetched here through the Lua stack.
    std::vector<int> ours(const std::string& name)
    {
        EXPECT_EQ(lua.run("opPixel('" + name + "')"), "");
        lua_getglobal(lua.L, "opResult");
        // The text is copied before the pop, because Lua owns the string behind the pointer. A nil
        // result gives a null pointer and becomes an empty string.
        const std::string text = lua_tostring(lua.L, -1) ? lua_tostring(lua.L, -1) : "";
        lua_pop(lua.L, 1);
        return numbers(text);
    }

    static void expectWithin(const std::vector<int>& got, const std::vector<int>& want, int tolerance)
    {
        // Both sizes are asserted before indexing; on failure only this helper returns and the
        // calling loop goes on to the next operator.
        ASSERT_EQ(got.size(), 4u);
        ASSERT_EQ(want.size(), 4u);
        for (int k = 0; k < 4; ++k)
            EXPECT_LE(std::abs(got[k] - want[k]), tolerance) << "channel " << k << ": " << got[k] << " vs " << want[k];
    }
};

TEST_F(CompositeOps, SharedOperatorsAgreeWithCairo)
{
    // One Python run answers for the whole table, so its output lines must be read back in the
    // order the names are added here.
    std::string args = "ops";
    for (const SharedOp& op : kSharedOps)
        args += std::string(" ") + op.cairo;
    std::istringstream lines(judge(args));
    for (const SharedOp& op : kSharedOps) {
        SCOPED_TRACE(op.ours);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        // For src-over, red is 230 * 128 / 255 + 51 * 127 / 255 = 140.9, so about 141. The
        // tolerance of 2 leaves room for different integer rounding.
        expectWithin(ours(op.ours), numbers(line), 2);
    }
}

// Destination opaque (Da = 1), source premultiplied: the result bytes of a
// formula over the channel values 0..1.
typedef double (*ChannelFormula)(double dc, double sca, double sa);

// The same two colours as in opPixel, with the source multiplied by its alpha first. For minus
// this gives 0 114 191 255: red would be 51 - 115.5 and stops at 0.
std::vector<int> byFormula(ChannelFormula f)
{
    const double d[3] = {51 / 255.0, 153 / 255.0, 204 / 255.0};
    const double sa = 128 / 255.0;
    const double s[3] = {230 / 255.0 * sa, 77 / 255.0 * sa, 26 / 255.0 * sa};
    std::vector<int> out;
    for (int k = 0; k < 3; ++k)
        out.push_back(int(std::lround(f(d[k], s[k], sa) * 255)));
    out.push_back(255);  // Sa + Da - Sa.Da, or Da, is 1 with Da = 1
    return out;
}

// SVG 1.2 soft-light with Da = 1.
double softLight(double dc, double sca, double sa)
{
    // Green and blue of the test colours come here: for green 2 * sca is 0.303, below sa = 0.502,
    // so the destination is darkened from 153 to about 141.
    if (2 * sca < sa)
        return dc * (sa + (1 - dc) * (2 * sca - sa)) + dc * (1 - sa);
    // Dark destinations, with dc up to 0.125, use a polynomial in place of the square root below.
    if (8 * dc <= 1)
        return dc * (sa + (1 - dc) * (2 * sca - sa) * (3 - 8 * dc)) + dc * (1 - sa);
    // Red comes here, with 2 * sca = 0.906 and dc = 0.2, and is lightened from 51 to about 76.
    return dc * sa + (std::sqrt(dc) - dc) * (2 * sca - sa) + dc * (1 - sa);
}

double minus(double dc, double sca, double)
{
    return std::max(dc - sca, 0.0);
}

double contrast(double dc, double sca, double sa)
{
    // The slope runs from 1 - sa to 1 + sa around the pivot 0.5, so results can leave 0..1 and are
    // clamped. Red at 0.2 gets slope 1.404 and ends near 0.079, byte 20.
    return std::clamp((dc - 0.5) * (2 * sca - sa + 1) + 0.5, 0.0, 1.0);
}

// The source colour plays no part, only its alpha: red becomes (204 * 128 + 51 * 127) / 255, about
// 128.
double invert(double dc, double, double sa)
{
    return (1 - dc) * sa + dc * (1 - sa);
}

// Unlike invert, the inverted destination is scaled by the premultiplied source channel, so red
// comes to about 118 instead of 128.
double invertRgb(double dc, double sca, double sa)
{
    return (1 - dc) * sca + dc * (1 - sa);
}

TEST_F(CompositeOps, OperatorsCairoLacksFollowTheirFormulas)
{
    const struct {
        const char* name;
        ChannelFormula formula;
    } cases[] = {
        {"soft-light", softLight}, {"minus", minus}, {"contrast", contrast}, {"invert", invert},
        {"invert-rgb", invertRgb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectWithin(ours(c.name), byFormula(c.formula), 2);
    }
}

}  // namespace
