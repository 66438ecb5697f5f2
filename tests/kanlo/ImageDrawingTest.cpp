// The drawing methods of the script class "Image": colours, rules, the line
// style the stroke ignores, the user transform, argument errors, a JPEG that
// carries its drawing (judged by djpeg), and a curved even-odd fill with a
// hole judged by cairo.

#include "KanloTestSupport.hpp"
#include "TestSupport.hpp"
#include "image/XImage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using kanlotest::KanloTest;
using testing::HasSubstr;
using testsupport::quoted;

// Script helpers: a blank image of a layout and a rectangle path.
const char* const kHelpers = R"LUA(
function blank(w, h, spp, bps, byte)
  local i = K.Image.new()
  i:setImageData(w, h, spp, bps, string.rep(string.char(byte or 0), w * h * spp * bps / 8))
  return i
end
function rect(x1, y1, x2, y2)
  local p = K.Path.new() p:rect(x1, y1, x2, y2) return p
end
)LUA";

// Draws through Lua chunks and checks the pixels they leave behind. A chunk builds an image with
// blank and a path with rect, then asserts pixels itself; lua.run gives back an empty string on
// success, so a failed assertion in the script shows up as text in the C++ comparison. Where the
// drawing state itself is of interest, the script stores the image in a global and the C++ side
// reads the fields of that XImage. Globals last from one run to the next within a test, locals do
// not. Two tests hand the result to djpeg or cairo through files in dir.
class ImageDrawing : public KanloTest
{
protected:
    void SetUp() override
    {
        KanloTest::SetUp();
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without blank
        // and rect. The byte string blank builds holds exactly w * h * spp * bps / 8 bytes:
        // blank(20, 20, 1, 8) passes 400.
        ASSERT_EQ(lua.run(kHelpers), "");
    }

    // GoogleTest builds a new fixture object for each test, so files written by one test are not
    // seen by another.
    testsupport::TempDir dir;
};

}  // namespace

TEST_F(ImageDrawing, FillsStrokesAndState)
{
    // Coverage is half open: rect(0, 0, 4, 4) scaled by 2 ends at 8, so pixel 7 is full and pixel
    // 8 untouched. In the stroke case a width of 4 around y = 10 covers rows 8 to 11; round caps
    // would reach columns 3 and 16, and a 1-on 1-off dash would leave a gap at column 10 or 11.
    // The rule loop uses false for a missing argument because ipairs stops at nil; "rule or nil"
    // then turns it into nil, while 0 counts as true in Lua and passes through.
    const Case cases[] = {
        {"red over RGB8", "local i = blank(8, 8, 3, 8) i:color(1, 0, 0, 1) i:fillPath(rect(0, 0, 8, 8)) "
                          "is(i, 0, 0, 255, 0, 0) is(i, 7, 7, 255, 0, 0)"},
        // 0.21267 x 255, truncated
        {"red over GRAY8 is its luminance", "local i = blank(8, 8, 1, 8) i:color(1, 0, 0, 1) "
                                            "i:fillPath(rect(0, 0, 8, 8)) is(i, 4, 4, 54)"},
        {"components beyond 1 stay full, below 0 and NaN are 0",
         "local i = blank(4, 4, 3, 8, 128) i:color(1.01, -0.5, 0/0, 1.01) i:fillPath(rect(0, 0, 4, 4)) "
         "is(i, 1, 1, 255, 0, 0)"},
        // alpha byte 128; (255 x 128 + 0 x 256) >> 8
        {"half alpha blends", "local i = blank(4, 4, 1, 8, 0) i:color(1, 1, 1, 0.5) i:fillPath(rect(0, 0, 4, 4)) "
                              "is(i, 1, 1, 127)"},
        {"even-odd leaves the inner square", "local i = blank(20, 20, 1, 8) i:color(1, 1, 1, 1) "
                                             "local p = rect(0, 0, 20, 20) p:rect(5, 5, 15, 15) i:fillPath(p, 1) "
                                             "is(i, 10, 10, 0) is(i, 2, 2, 255)"},
        {"non-zero fills it when both run the same way",
         "for _, rule in ipairs({0, false}) do local i = blank(20, 20, 1, 8) i:color(1, 1, 1, 1) "
         "local p = rect(0, 0, 20, 20) p:rect(5, 5, 15, 15) i:fillPath(p, rule or nil) is(i, 10, 10, 255) end"},
        {"a path outside changes nothing", "local i = blank(8, 8, 1, 8) i:color(1, 1, 1, 1) "
                                           "i:fillPath(rect(20, 20, 30, 30)) i:fillPath(rect(-9, 0, -1, 8)) "
                                           "for y = 0, 7 do for x = 0, 7 do is(i, x, y, 0) end end"},
        {"a path across the border is cut there", "local i = blank(8, 8, 1, 8) i:color(1, 1, 1, 1) "
                                                  "i:fillPath(rect(4, -4, 12, 4)) is(i, 7, 0, 255) is(i, 7, 3, 255) "
                                                  "is(i, 3, 0, 0) is(i, 7, 4, 0)"},
        {"strokePath ignores the stored style and dashes",
         "local i = blank(20, 20, 1, 8) i:color(1, 1, 1, 1) i:setLineStyle('round', 'round', 4) "
         "i:setLineDash(1, 1) local p = K.Path.new() p:moveTo(5, 10) p:lineTo(15, 10) i:strokePath(p, 4) "
         "is(i, 3, 10, 0) is(i, 16, 10, 0) is(i, 5, 10, 255) is(i, 10, 8, 255) is(i, 11, 8, 255) "
         "is(i, 10, 12, 0)"},
        {"setCompOp changes nothing", "local i = blank(4, 4, 3, 8, 128) i:setCompOp('multiply') i:setCompOp(3) "
                                      "i:setCompOp() i:color(1, 0, 0, 1) i:fillPath(rect(0, 0, 4, 4)) "
                                      "is(i, 2, 2, 255, 0, 0)"},
        {"a scaling transform doubles the next fill",
         "local i = blank(20, 20, 1, 8) i:color(1, 1, 1, 1) local t = K.Transform.new() t:scale(2) "
         "i:setTransform(t) i:fillPath(rect(0, 0, 4, 4)) is(i, 7, 7, 255) is(i, 8, 8, 0) "
         "i:setTransform() i:fillPath(rect(10, 10, 12, 12)) is(i, 11, 11, 255) is(i, 12, 12, 0)"},
        {"the transform is a copy", "local i = blank(20, 20, 1, 8) i:color(1, 1, 1, 1) local t = K.Transform.new() "
                                    "i:setTransform(t) t:scale(4) i:fillPath(rect(0, 0, 2, 2)) is(i, 2, 2, 0)"},
        {"16-bit gray and RGBA8 take the colour", "local g = blank(2, 2, 1, 16) g:color(1, 1, 1, 1) "
                                                  "g:fillPath(rect(0, 0, 2, 2)) is(g, 1, 1, 255) "
                                                  "local c = blank(2, 2, 4, 8) c:color(0, 0, 1, 1) "
                                                  "c:fillPath(rect(0, 0, 2, 2)) is(c, 1, 1, 0, 0, 255, 255)"},
        {"an empty image draws nothing", "local i = K.Image.new() i:color(1, 1, 1, 1) i:fillPath(rect(0, 0, 4, 4)) "
                                         "i:strokePath(rect(0, 0, 4, 4), 2) assert(i:width() == 0)"},
    };
    runAll(cases);
}

TEST_F(ImageDrawing, TheDrawingStateStartsDefinedAndEveryCopyStartsAfresh)
{
    // Opaque black, no transform: a fill without a colour set draws black.
    const Case cases[] = {
        {"a new image", "local i = blank(4, 4, 1, 8, 255) i:fillPath(rect(0, 0, 2, 4)) is(i, 1, 1, 0) "
                        "is(i, 3, 1, 255)"},
        {"a copy, whatever its original's state",
         "local i = blank(4, 4, 1, 8, 255) i:color(1, 1, 1, 0.5) local t = K.Transform.new() t:scale(4) "
         "i:setTransform(t) local j = K.Image.newFromImage(i) j:fillPath(rect(0, 0, 2, 4)) is(j, 1, 1, 0) "
         "is(j, 3, 1, 255)"},
    };
    // The rectangle covers columns 0 and 1 only, so column 3 must keep its 255. Had the copy kept
    // its original's state, half-transparent white would leave pixel (1, 1) at 255, and the scale
    // by 4 would carry the fill past column 3.
    runAll(cases);
    // The images are globals so that the C++ side can look them up by name. Red, alpha, cap, join,
    // miter limit and dashes of "drawn" all differ from the starting values, so any of them
    // carried over into "copy" fails a check below.
    ASSERT_EQ(lua.run("fresh = K.Image.new() drawn = blank(2, 2, 1, 8) drawn:color(1, 0, 0, 0.5) "
                      "drawn:setLineStyle('round', 'bevel', 7) drawn:setLineDash(2, 1) copy = K.Image.newFromImage(drawn)"),
              "");
    for (const char* name : {"fresh", "copy"}) {
        SCOPED_TRACE(name);
        const XImage* image = kanlotest::globalObject<XImage>(lua.L, name);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->r, 0);
        EXPECT_EQ(image->g, 0);
        EXPECT_EQ(image->b, 0);
        EXPECT_EQ(image->a, 1);
        EXPECT_EQ(image->cap, XImage::butt_cap);
        EXPECT_EQ(image->join, XImage::miter_join);
        EXPECT_EQ(image->miter_limit, 1);
        EXPECT_EQ(image->dash_offset, 0);
        EXPECT_TRUE(image->dashes.empty());
        // Six values of the identity: scale 1 on both axes, no shear and no translation.
        EXPECT_THAT(image->transform, testing::ElementsAre(1, 0, 0, 1, 0, 0));
    }
}

TEST_F(ImageDrawing, UnknownCapsAndJoinsAreReportedAndTheRestApplied)
{
    // Starts from settings other than the initial butt cap and miter join, so that a name which
    // reset the style instead of keeping it would be noticed.
    ASSERT_EQ(lua.run("i = blank(2, 2, 1, 8) i:setLineStyle('round', 'bevel', 2)"), "");
    // The reference is read again after later chunks, so the global i has to stay bound to this
    // same image until the test ends.
    XImage& image = *kanlotest::globalObject<XImage>(lua.L, "i");
    testing::internal::CaptureStderr();
    ASSERT_EQ(lua.run("i:setLineStyle('wavy', 'zigzag', 3)"), "");
    // Ends the capture begun before the run. It has to come before the checks, since they read the
    // text and later output should go to the real stream again.
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_THAT(errors, HasSubstr("unmatched cap: wavy"));
    EXPECT_THAT(errors, HasSubstr("unmatched join: zigzag"));
    // The unknown names keep their settings; the miter limit is taken.
    EXPECT_EQ(image.cap, XImage::round_cap);
    EXPECT_EQ(image.join, XImage::bevel_join);
    EXPECT_EQ(image.miter_limit, 3);
    // Absent arguments change nothing.
    ASSERT_EQ(lua.run("i:setLineStyle() i:setLineStyle(nil, 'miter')"), "");
    // The nil cap leaves round in place while the join after it still changes from bevel to miter,
    // so arguments are taken one by one.
    EXPECT_EQ(image.cap, XImage::round_cap);
    EXPECT_EQ(image.join, XImage::miter_join);
    EXPECT_EQ(image.miter_limit, 3);
    // An odd count of dash values ends with the offset; none clears both.
    ASSERT_EQ(lua.run("i:setLineDash(5, 3, 2)"), "");
    EXPECT_THAT(image.dashes, testing::ElementsAre(5, 3));
    EXPECT_EQ(image.dash_offset, 2);
    ASSERT_EQ(lua.run("i:setLineDash(4, 1)"), "");
    EXPECT_THAT(image.dashes, testing::ElementsAre(4, 1));
    // Four and one form an even count with no offset at the end, so the 2 left by the previous
    // call must go back to 0.
    EXPECT_EQ(image.dash_offset, 0);
    // Sets dashes 1, 2 and offset 3 first, in the same chunk, so that the call without arguments
    // has both to clear.
    ASSERT_EQ(lua.run("i:setLineDash(1, 2, 3) i:setLineDash()"), "");
    EXPECT_TRUE(image.dashes.empty());
    EXPECT_EQ(image.dash_offset, 0);
}

TEST_F(ImageDrawing, WrongArgumentsNameTheClass)
{
    struct Row {
        const char* code;
        const char* expected;
    };
    // Besides objects of the wrong class, the rows cover missing trailing numbers: strokePath
    // without its width and color without its alpha must be refused, not filled in with a default.
    const Row rows[] = {
        {"blank(2, 2, 1, 8):fillPath(K.Transform.new())", "Path"},
        {"blank(2, 2, 1, 8):strokePath(nil, 2)", "Path"},
        {"blank(2, 2, 1, 8):strokePath(rect(0, 0, 1, 1))", "double"},
        {"blank(2, 2, 1, 8):setTransform(rect(0, 0, 1, 1))", "Transform"},
        {"blank(2, 2, 1, 8):fillPathImage(rect(0, 0, 1, 1), rect(0, 0, 1, 1))", "Image"},
        {"blank(2, 2, 1, 8):color(1, 0, 0)", "double"},
        {"blank(2, 2, 1, 8):setCompOp({})", "const char*"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        // A chunk that runs without error returns an empty string, which contains none of the
        // expected names, so a call that wrongly succeeds fails here too.
        EXPECT_THAT(lua.run(r.code), HasSubstr(r.expected));
    }
}

TEST_F(ImageDrawing, JpegCarriesTheDrawing)
{
    const std::string source = dir.file("page.jpg");
    ASSERT_EQ(testsupport::run("convert -size 32x32 xc:white -quality 95 " + quoted(source)).status, 0);
    lua.setBytes("source", source);
    // The image is local, but "written" is a global because lua.bytes fetches it by name after the
    // chunk has ended.
    ASSERT_EQ(lua.run("local i = K.Image.new() assert(i:setImage(source)) i:color(0, 0, 0, 1) "
                      "i:fillPath(rect(8, 8, 24, 24)) written = i:writeImageMem('jpeg', 95)"),
              "");
    const std::string written = dir.file("written.jpg");
    testsupport::writeFile(written, lua.bytes("written"));
    // djpeg decodes what was written: dark in the square, white around it.
    const auto pgm = testsupport::run("djpeg -grayscale -pnm " + quoted(written) + " | tail -c 1024");
    ASSERT_EQ(pgm.status, 0);
    // The raster is 32 x 32 at one byte per pixel, and tail cuts off the PGM header before it. The
    // status above is that of tail, the last command of the pipeline, so this size is what shows
    // that djpeg delivered a full picture.
    ASSERT_EQ(pgm.output.size(), 1024u);
    // Row 16, column 16 lies inside the square from 8 to 24; row 2, column 2 lies outside. The
    // limits of 20 and 235 leave room for JPEG loss, and the cast is needed because a plain char
    // may be signed, which would turn 255 into -1.
    EXPECT_LT(static_cast<unsigned char>(pgm.output[16 * 32 + 16]), 20);
    EXPECT_GT(static_cast<unsigned char>(pgm.output[2 * 32 + 2]), 235);
}

// A ring of two circles of cubic curves, both clockwise, filled even-odd
// into a black page: our fill and cairo's must agree on average.
TEST_F(ImageDrawing, CurvedEvenOddFillMatchesCairo)
{
    // Both scripts spell this 64 out as a literal, so the three must change together.
    const int size = 64;
    // Each circle as four cubic quarter arcs (kappa 0.5523).
    const char* const circles = R"LUA(
function circle(p, cx, cy, r, cmds)
  local k = 0.5522847498 * r
  p:moveTo(cx + r, cy)
  p:curve4(cx + r, cy + k, cx + k, cy + r, cx, cy + r)
  p:curve4(cx - k, cy + r, cx - r, cy + k, cx - r, cy)
  p:curve4(cx - r, cy - k, cx - k, cy - r, cx, cy - r)
  p:curve4(cx + k, cy - r, cx + r, cy - k, cx + r, cy)
  p:close()
end
local i = blank(64, 64, 1, 8, 0) i:color(1, 1, 1, 1)
local p = K.Path.new() circle(p, 30.3, 33.1, 26.7) circle(p, 36.2, 29.5, 11.4)
i:fillPath(p, 1)
ours = pixelBytes(i)
)LUA";
    ASSERT_EQ(lua.run(circles), "");
    // An A8 surface starts at zero and stores coverage as alpha, and cairo's default source is
    // opaque, so its bytes compare directly with white drawn on a black page. Rows are indexed
    // through the stride because cairo may pad them.
    const std::string judge = R"PY(
import cairo
s = cairo.ImageSurface(cairo.FORMAT_A8, 64, 64)
c = cairo.Context(s)
def circle(cx, cy, r):
    k = 0.5522847498 * r
    c.move_to(cx + r, cy)
    c.curve_to(cx + r, cy + k, cx + k, cy + r, cx, cy + r)
    c.curve_to(cx - k, cy + r, cx - r, cy + k, cx - r, cy)
    c.curve_to(cx - r, cy - k, cx - k, cy - r, cx, cy - r)
    c.curve_to(cx + k, cy - r, cx + r, cy - k, cx + r, cy)
    c.close_path()
circle(30.3, 33.1, 26.7)
circle(36.2, 29.5, 11.4)
c.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
c.fill()
s.flush()
d, st = s.get_data(), s.get_stride()
print(' '.join(str(d[y * st + x]) for y in range(64) for x in range(64)))
)PY";
    const std::string script = dir.file("judge.py");
    testsupport::writeFile(script, judge);
    const auto cairo = testsupport::run("/usr/bin/python3 " + quoted(script));
    ASSERT_EQ(cairo.status, 0);
    const std::string ours = lua.bytes("ours");
    ASSERT_GE(ours.size(), size_t(size * size));
    // Keeps the last 4096 bytes, whatever comes before them. The size check above keeps the
    // unsigned subtraction from wrapping.
    const std::string pixels = ours.substr(ours.size() - size * size);
    std::istringstream theirs(cairo.output);
    double sum = 0;
    int hole = 0;
    for (int i = 0; i < size * size; ++i) {
        // If cairo's numbers run out early, the extraction leaves v at -1 and the next assertion
        // stops the test instead of comparing with a made-up 0.
        int v = -1;
        theirs >> v;
        ASSERT_GE(v, 0);
        const int mine = static_cast<unsigned char>(pixels[size_t(i)]);
        sum += std::abs(mine - v);
        hole += mine == 0 && v == 0;
    }
    // An average of 1.5 over 4096 pixels allows a total difference of 6144, enough for small
    // differences in edge smoothing. A filled-in hole would be far beyond it: about 408 pixels
    // times 255, or 25 on average.
    EXPECT_LE(sum / (size * size), 1.5);
    // The hole is there (black inside the inner circle), not filled over.
    EXPECT_EQ(static_cast<unsigned char>(pixels[29 * size + 36]), 0);
    // The count takes in the black page outside the ring (about 1856 pixels) as well as the hole
    // (about 408), less the smoothed edges.
    EXPECT_GT(hole, 1000);
}
