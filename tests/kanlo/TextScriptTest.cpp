// The script class "Text": its state before any glyph, selection by full
// code points, load failures and argument errors, contours appended to a
// path, glyphs kept after their font leaves the cache; metrics judged by
// fontTools reading the font's tables and filled glyph outlines judged by
// cairo's unhinted text path.

#include "KanloTestSupport.hpp"
#include "TestSupport.hpp"

#include "drawing/ImageRenderer.hpp"
#include "drawing/Text.hpp"
#include "drawing/XPath.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kanlotest::KanloTest;
using testing::HasSubstr;
using testsupport::quoted;

// Debian's DejaVu Sans (fonts-dejavu-core), read as bytes by the tests.
const char* const kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Drives the script class for text through Lua chunks and compares what it reports and draws with
// independent judges. The fixture puts the font file's bytes in the global fontBytes, so a chunk
// can load the font from memory. Within a chunk the order is setFont, selectGlyph, then metrics or
// addToPath, because these work on the glyph selected last. Results reach C++ through Lua globals,
// read as numbers, byte strings or native objects. The judges are Python scripts that print
// numbers, which the tests parse and compare within a tolerance.
class TextScript : public KanloTest
{
protected:
    // gtest builds a new fixture for each test, so globals and fonts left in the Lua state by one
    // test don't reach the next.
    void SetUp() override
    {
        KanloTest::SetUp();
        lua.setBytes("fontBytes", testsupport::readFile(kFontFile));
    }

    // The chunk's own asserts count as well: a Lua error makes run return its message, which fails
    // the expectation, while the captured text is still returned for an exact comparison.
    std::string stderrOf(const std::string& code)
    {
        testing::internal::CaptureStderr();
        EXPECT_EQ(lua.run(code), "") << code;
        return testing::internal::GetCapturedStderr();
    }

    // Runs a Python judge script with the font's path as its argument.
    std::string judge(const std::string& script)
    {
        // The name is fixed within this fixture's temporary directory, so a second call in one
        // test replaces the first script.
        const std::string file = dir.file("judge.py");
        testsupport::writeFile(file, script);
        const auto result = testsupport::run("/usr/bin/python3 " + quoted(file) + " " + quoted(kFontFile));
        // A failing script is reported here with its output, yet the output is still returned, so
        // callers must check what they parse from it.
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    }

    testsupport::TempDir dir;
};

}  // namespace

TEST_F(TextScript, BeforeAndAroundGlyphs)
{
    // The chunks run in this order in one Lua state. After the failed selection of U+10041 the
    // bounds must be back at zero, not those of the "A" selected before. In the last chunk sizes
    // 10 to 30 load 21 further fonts before the first glyph is measured again.
    const Case cases[] = {
        // First: this state has made no font engine yet.
        {"no glyph before any font", "local t = K.Text.new() assert(t:selectGlyph(65) == false)"},
        {"zeros before any glyph",
         "local t = K.Text.new() local a, d = t:getAscenderDescender() assert(a == 0 and d == 0) "
         "local x, y = t:getAdvancements() assert(x == 0 and y == 0) "
         "x, y = t:getKerning() assert(x == 0 and y == 0) "
         "local b = {t:getBounds()} assert(#b == 4 and b[1] == 0 and b[2] == 0 and b[3] == 0 and b[4] == 0)"},
        {"an empty font list", "local t = K.Text.new() assert(next(t:getFonts()) == nil) "
                               "assert(next(t:getFonts(nil)) == nil and next(t:getFonts('Sans')) == nil)"},
        {"selectGlyph takes the integer part", "local t = K.Text.new() "
                                               "assert(t:setFont('DejaVu Sans', 'Book', 40, fontBytes)) "
                                               "assert(t:selectGlyph(65.9)) local b1 = {t:getBounds()} "
                                               "assert(t:selectGlyph(65)) local b2 = {t:getBounds()} "
                                               "for i = 1, 4 do assert(b1[i] == b2[i]) end assert(b1[3] > 10)"},
        // With the low 16 bits only, U+10041 would draw "A".
        {"full code points", "local t = K.Text.new() assert(t:setFont('DejaVu Sans', 'Book', 40, fontBytes)) "
                             "assert(t:selectGlyph(65)) assert(t:selectGlyph(65 + 65536) == false) "
                             "assert(t:getBounds() == 0)"},
        {"no kerning after a single glyph", "local t = K.Text.new() t:setFont('DejaVu Sans', 'Book', 40, fontBytes) "
                                            "t:selectGlyph(86) local x, y = t:getKerning() "
                                            "assert(x == 0 and y == 0)"},
        {"a font found by name", "local t = K.Text.new() assert(t:setFont('DejaVu Sans', 'Book', 20)) "
                                 "assert(t:selectGlyph(72)) assert(select(3, t:getBounds()) > 5)"},
        // A glyph outlives its font's glyph table: other fonts push it out.
        {"a glyph kept after its font left the cache",
         "local t = K.Text.new() t:setFont('DejaVu Sans', 'Book', 40, fontBytes) t:selectGlyph(87) "
         "local before = {t:getBounds()} local other = K.Text.new() "
         "for size = 10, 30 do other:setFont('DejaVu Sans', 'Book', size, fontBytes) other:selectGlyph(87) end "
         "collectgarbage() local after = {t:getBounds()} for i = 1, 4 do assert(before[i] == after[i]) end "
         "local x = t:getAdvancements() assert(x > 30) local p = K.Path.new() assert(t:addToPath(0, 0, p))"},
    };
    runAll(cases);
}

TEST_F(TextScript, FailuresAndArgumentErrors)
{
    // The chunk also proves that a refused addToPath leaves the path empty rather than half
    // filled.
    EXPECT_EQ(stderrOf("local t = K.Text.new() local p = K.Path.new() assert(t:addToPath(1, 2, p) == false) "
                       "assert(p:isEmpty())"),
              "addToPath: no glyph\n");
    // The message joins family and style with a hyphen. With no earlier font to fall back on, the
    // ascender stays 0.
    EXPECT_EQ(stderrOf("local t = K.Text.new() assert(t:setFont('/nonexistent/font', 'Bold', 12) == false) "
                       "assert(t:getAscenderDescender() == 0)"),
              "failed to load font: /nonexistent/font-Bold\n");
    // A failed load must leave the former font in use: the ascender read before the broken bytes
    // is read again after them.
    EXPECT_EQ(stderrOf("local t = K.Text.new() assert(t:setFont('DejaVu Sans', 'Book', 12, fontBytes)) "
                       "local a = t:getAscenderDescender() "
                       "assert(t:setFont('Broken', 'Book', 12, 'not a font') == false) "
                       "assert(t:getAscenderDescender() == a)"),
              "failed to load font: Broken-Book\n");
    struct Row {
        const char* code;
        const char* expected;
    };
    // Each expected text is the type name that the error message must contain. The last row calls
    // with a dot in order to pass a Path as the object itself.
    const Row rows[] = {
        {"K.Text.new():setHinting(nil)", "bool"},
        {"K.Text.new():setFont('DejaVu Sans', 'Book', 12, {})", "std::string"},
        {"K.Text.new():setFont({}, 'Book', 12)", "std::string"},
        {"K.Text.new():getFonts({})", "const char*"},
        {"K.Text.new():selectGlyph('x')", "unsigned int"},
        {"K.Text.new():addToPath(0, 0, K.Image.new())", "Path"},
        {"local t = K.Text.new() t.getBounds(K.Path.new())", "Text"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        // An argument accepted by mistake makes run return an empty string, which contains no type
        // name and so fails.
        EXPECT_THAT(lua.run(r.code), HasSubstr(r.expected));
    }
}

// "O" has two contours: each appended as move_to ... end_poly with close.
TEST_F(TextScript, TwoContoursFromAddToPath)
{
    // The code 79 is "O". The path is a global, not a local, so that C++ can find it and the
    // collector can't take it while its pointer is in use.
    ASSERT_EQ(lua.run("local t = K.Text.new() assert(t:setFont('DejaVu Sans', 'Book', 40, fontBytes)) "
                      "assert(t:selectGlyph(79)) path = K.Path.new() assert(t:addToPath(10, 50, path))"),
              "");
    XPath* path = kanlotest::globalObject<XPath>(lua.L, "path");
    ASSERT_NE(path, nullptr);
    std::vector<unsigned> shape;  // 1 per move_to, 0x4F per closing end_poly
    // The start values lie outside any real outline, so a path without vertices fails the range
    // checks below.
    double minY = 1e9, maxY = -1e9;
    for (unsigned i = 0; i < path->total_vertices(); ++i) {
        double x, y;
        const unsigned cmd = path->vertex(i, &x, &y);
        // The whole command is stored, flags included. A contour ended without the close flag
        // would give 0x0F instead of 0x4F and fail the comparison.
        if (agg::is_move_to(cmd) || agg::is_end_poly(cmd))
            shape.push_back(cmd);
        // An end_poly entry carries no point. Letting its zero coordinates into the range would
        // make minY 0 and the check against 25 pass for nothing.
        if (agg::is_vertex(cmd))
            minY = std::min(minY, y), maxY = std::max(maxY, y);
        else
            EXPECT_TRUE(x == 0 && y == 0);
    }
    EXPECT_EQ(shape, (std::vector<unsigned>{1, 0x4F, 1, 0x4F}));
    // Offset to the base line at 50, y growing downwards.
    EXPECT_LT(minY, 25);
    // The round "O" dips slightly below the base line, so its lowest point lies between 50 and 52.
    EXPECT_GT(maxY, 50);
    EXPECT_LT(maxY, 52);
}

// Advances, ascender and descender, and a 600-pixel glyph's box against the
// font's own tables.
TEST_F(TextScript, MetricsAgreeWithTheFontTables)
{
    // The script prints nine numbers in a fixed order: ascent and descent at size 40, three
    // advances, then the box of "H" at size 600. Font tables have y growing upwards, so the box is
    // negated and its yMax becomes the top edge.
    const std::string tables = judge(R"PY(
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
upem, hhea, cmap = f['head'].unitsPerEm, f['hhea'], f.getBestCmap()
size = 40.0
a, d = hhea.ascent * size / upem, hhea.descent * size / upem
print(a, d)
for ch in 'AgW':
    print(f['hmtx'][cmap[ord(ch)]][0] * size / upem)
g = f['glyf'][cmap[ord('H')]]
s = 600.0 / upem
print(g.xMin * s, -g.yMax * s, g.xMax * s, -g.yMin * s)
)PY");
    std::istringstream in(tables);
    double a, d;
    in >> a >> d;
    // The descent is negative, so subtracting it adds its size to the ascent.
    const double total = a - d;
    // The ascender is the ascent's share of the line, scaled to the font size and rounded down;
    // the descender takes the rest of the unscaled total. With a = 37 and d = -9 the total is 46,
    // the ascender floor(37 / 46 * 40) = 32 and the descender 32 - 46 = -14.
    const double ascender = std::floor(a / total * 40), descender = ascender - total;
    double advances[3];
    for (double& v : advances)
        in >> v;
    double x1, y1, x2, y2;
    in >> x1 >> y1 >> x2 >> y2;
    // A stream that has failed stays failed, so this one check covers the reads above it.
    ASSERT_TRUE(in);

    // The metrics at size 40 are stored before the same Text changes to size 600, where the box is
    // large enough for a tolerance of one pixel to mean something.
    ASSERT_EQ(lua.run("local t = K.Text.new() assert(t:setFont('DejaVu Sans', 'Book', 40, fontBytes)) "
                      "asc, desc = t:getAscenderDescender() adv = {} "
                      "for i, c in ipairs({65, 103, 87}) do assert(t:selectGlyph(c)) adv[i] = t:getAdvancements() end "
                      "assert(t:setFont('DejaVu Sans', 'Book', 600, fontBytes)) assert(t:selectGlyph(72)) "
                      "bx, by, bw, bh = t:getBounds()"),
              "");
    // Pops what it pushes, so the Lua stack stays level. A missing global reads as 0, since
    // lua_tonumber gives 0 for nil.
    auto number = [&](const char* name) {
        lua_getglobal(lua.L, name);
        const double v = lua_tonumber(lua.L, -1);
        lua_pop(lua.L, 1);
        return v;
    };
    EXPECT_DOUBLE_EQ(number("asc"), ascender);
    EXPECT_NEAR(number("desc"), descender, 1e-9);
    // The lambda above reads globals by name, so the table's entries are copied to globals first.
    ASSERT_EQ(lua.run("a1, a2, a3 = adv[1], adv[2], adv[3]"), "");
    EXPECT_NEAR(number("a1"), advances[0], 1e-9);
    EXPECT_NEAR(number("a2"), advances[1], 1e-9);
    EXPECT_NEAR(number("a3"), advances[2], 1e-9);
    // Whole pixels around the box; 1/64-pixel outline steps may move an edge
    // by one.
    EXPECT_NEAR(number("bx"), std::floor(x1), 1);
    EXPECT_NEAR(number("by"), std::floor(y1), 1);
    // Both edges are widened to whole pixels and counted inclusively. With x1 = 58.9 and x2 =
    // 392.3 this gives 393 - 58 + 1 = 336.
    EXPECT_NEAR(number("bw"), std::ceil(x2) - std::floor(x1) + 1, 1);
    EXPECT_NEAR(number("bh"), std::ceil(y2) - std::floor(y1) + 1, 1);
}

// Glyphs loaded from the font's bytes, added to a path and filled, against
// cairo's unhinted text path of the same characters at the same origins.
TEST_F(TextScript, FilledGlyphsMatchCairo)
{
    const int w = 200, h = 64;
    // The codes spell "gO&aR", the string the cairo script draws. Both sides start at x = 4 and
    // step by 38, adding 0.3 and 48.6, so the glyphs sit between whole pixels and a rounded origin
    // would show as a difference.
    ASSERT_EQ(lua.run("local t = K.Text.new() assert(t:setFont('DejaVu Sans', 'Book', 40, fontBytes)) "
                      "local p = K.Path.new() local x = 4 "
                      "for _, c in ipairs({103, 79, 38, 97, 82}) do assert(t:selectGlyph(c)) "
                      "assert(t:addToPath(x + 0.3, 48.6, p)) x = x + 38 end "
                      "local i = K.Image.new() i:setImageData(200, 64, 1, 8, string.rep('\\0', 200 * 64)) "
                      "i:color(1, 1, 1, 1) i:fillPath(p) ours = pixelBytes(i)"),
              "");
    const std::string theirs = judge(R"PY(
import cairo
s = cairo.ImageSurface(cairo.FORMAT_A8, 200, 64)
c = cairo.Context(s)
c.select_font_face('DejaVu Sans')
c.set_font_size(40)
o = cairo.FontOptions()
o.set_hint_style(cairo.HINT_STYLE_NONE)
o.set_hint_metrics(cairo.HINT_METRICS_OFF)
c.set_font_options(o)
x = 4
for ch in 'gO&aR':
    c.move_to(x + 0.3, 48.6)
    c.text_path(ch)
    x += 38
c.fill()
s.flush()
d, st = s.get_data(), s.get_stride()
print(' '.join(str(d[y * st + x]) for y in range(64) for x in range(200)))
)PY");
    const std::string ours = lua.bytes("ours");
    ASSERT_GE(ours.size(), size_t(w * h));
    // Takes the last w * h bytes; the size check above keeps the subtraction from wrapping round.
    const std::string pixels = ours.substr(ours.size() - w * h);
    std::istringstream in(theirs);
    double sum = 0;
    int ink = 0;
    for (int i = 0; i < w * h; ++i) {
        // When the numbers run out, the read leaves v at -1 and the next check stops the test.
        int v = -1;
        in >> v;
        ASSERT_GE(v, 0);
        // A plain char may be signed, and a coverage of 200 would then read as -56.
        const int mine = static_cast<unsigned char>(pixels[size_t(i)]);
        sum += std::abs(mine - v);
        ink += mine > 128;
    }
    // The mean allows for different antialiasing, not for a misplaced glyph. The ink count below
    // rules out two blank pages agreeing.
    EXPECT_LE(sum / (w * h), 1.5);
    EXPECT_GT(ink, 1000);
}

// The rasterising functions feed a glyph as its path would be fed: the same
// pixels filled and stroked, under a transform; without a glyph, a warning.
TEST_F(TextScript, RasterizedGlyphsMatchTheirPaths)
{
    // The path gets the glyph at (6.5, 34), the origin handed to the glyph functions below; the
    // comparison needs the two to be equal.
    ASSERT_EQ(lua.run("text = K.Text.new() assert(text:setFont('DejaVu Sans', 'Book', 30, fontBytes)) "
                      "assert(text:selectGlyph(38)) path = K.Path.new() assert(text:addToPath(6.5, 34, path))"),
              "");
    Text* text = kanlotest::globalObject<Text>(lua.L, "text");
    XPath* path = kanlotest::globalObject<XPath>(lua.L, "path");
    ASSERT_TRUE(text && path);

    // Rotation and shift together show whether the glyph's origin is applied before the transform,
    // as it is in the path, whose points already contain it.
    Transform mtx;
    mtx.rotate(0.2);
    mtx.translate(5, -3);
    const std::vector<float> dashes{3, 2};
    // The page is cleared by hand so that pixels nobody paints are 0 in every drawing.
    auto page = [] {
        Image image;
        image.spp = 1;
        image.bps = 8;
        image.resize(64, 48);
        std::memset(image.getRawData(), 0, 64 * 48);
        return image;
    };
    // Each call uses a new page and a new rasterizer, so drawings can't affect one another; only
    // the feeding step differs.
    auto draw = [&](auto feed) {
        Image image = page();
        ScanlineRasterizer ras;
        clipToImage(ras, image);
        feed(ras);
        renderSolid(ras, image, agg::rgba8(255, 255, 255, 255));
        return std::string(reinterpret_cast<const char*>(image.getRawData()), 64 * 48);
    };
    const std::string glyphFill = draw([&](ScanlineRasterizer& ras) { rasterizeGlyph(ras, 6.5, 34, *text, mtx, 1); });
    const std::string pathFill = draw([&](ScanlineRasterizer& ras) { rasterizePath(ras, *path, mtx, 1); });
    EXPECT_EQ(glyphFill, pathFill);
    EXPECT_NE(glyphFill.find_first_not_of('\0'), std::string::npos);
    const std::string glyphStroke = draw([&](ScanlineRasterizer& ras) {
        rasterizeStrokedGlyph(ras, 6.5, 34, *text, mtx, 1.5, agg::round_cap, agg::round_join, 4, dashes, 1);
    });
    const std::string pathStroke = draw([&](ScanlineRasterizer& ras) {
        rasterizeStrokedPath(ras, *path, mtx, 1.5, agg::round_cap, agg::round_join, 4, &dashes, 1);
    });
    EXPECT_EQ(glyphStroke, pathStroke);
    // Guards against the stroke functions filling the shape instead, which the equality above
    // would not notice.
    EXPECT_NE(glyphStroke, glyphFill);

    // This Text is made in C++ without a font. Both glyph functions must warn and feed nothing, so
    // rendering leaves the page at zero.
    Text none;
    testing::internal::CaptureStderr();
    const std::string nothing = draw([&](ScanlineRasterizer& ras) {
        rasterizeGlyph(ras, 0, 0, none, mtx, 1);
        rasterizeStrokedGlyph(ras, 0, 0, none, mtx, 1, agg::butt_cap, agg::miter_join, 1, dashes, 0);
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: no glyph\nWarning: no glyph\n");
    EXPECT_EQ(nothing, std::string(64 * 48, '\0'));
}
