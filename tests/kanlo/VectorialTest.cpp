// The script class "Vectorial": construction and its byte pattern, sizes
// refused, clips, sub-clips and their boxes, the drawing state, sub-pixel
// fills, window operations off-screen, and surfaces read into images.

#include "KanloTestSupport.hpp"

#include "TestSupport.hpp"

#include "drawing/Vectorial.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kanlotest::globalObject;
using kanlotest::KanloTest;
using testing::HasSubstr;

// rect takes two corners, not a size. check raises its error at level 2, so the message points at
// the calling line of the chunk. bytes reads through newFromAgg, which copies, so looking at a
// surface does not change it.
const char* const kCanvasHelpers = R"LUA(
function clip(c) return table.concat({c:getClip()}, ',') end
function bytes(c) return pixelBytes(K.Image.newFromAgg(c)) end
function rect(x1, y1, x2, y2) local p = K.Path.new() p:rect(x1, y1, x2, y2) return p end
function check(got, want) if got ~= want then error(tostring(got) .. ' ~= ' .. tostring(want), 2) end end
)LUA";

// Most checks run as Lua chunks that raise an error on a mismatch. Where a value has no script
// getter, such as the boxes or the line cap, the chunk leaves its surface in a global and the test
// reads the C++ object's fields.
class VectorialTest : public KanloTest
{
protected:
    void SetUp() override
    {
        // The interpreter has to be ready before the helper chunk can be loaded into it.
        KanloTest::SetUp();
        ASSERT_EQ(lua.run(kCanvasHelpers), "");
    }

    // The object belongs to Lua and the reference stays good only while the global still holds it.
    // Tests may therefore keep the reference across further lua.run calls, but must not assign the
    // global anew in between.
    Vectorial& surface(const char* name)
    {
        Vectorial* v = globalObject<Vectorial>(lua.L, name);
        EXPECT_NE(v, nullptr) << name;
        static Vectorial* none = nullptr;
        return v ? *v : *none;
    }

    // Runs the chunk and returns what it wrote to standard error.
    std::string diagnostics(const std::string& code)
    {
        testing::internal::CaptureStderr();
        // EXPECT rather than ASSERT, so a failing chunk still reaches the next line and the
        // capture of standard error is ended before the next one begins.
        EXPECT_EQ(lua.run(code), "") << code;
        return testing::internal::GetCapturedStderr();
    }
};

// Boxes include both corners: x2 is x1 + width - 1, so a width of 30 starting at 10 ends at 39.
void expectBox(const PixelBox& box, int x1, int y1, int x2, int y2)
{
    EXPECT_EQ(box.x1, x1);
    EXPECT_EQ(box.y1, y1);
    EXPECT_EQ(box.x2, x2);
    EXPECT_EQ(box.y2, y2);
}

TEST_F(VectorialTest, NewSurfacesHoldTheirOffsetsAndStartValues)
{
    // A new surface is not blank: byte k holds k % 256, which lets later tests tell untouched
    // pixels from drawn ones. The last pixel of 4 x 2 starts at offset 28, position 29 in Lua's
    // counting from 1, and Lua's byte 257 is offset 256, back at 0. The start alpha of 0.6 is the
    // 153 used in the default colour test.
    runAll({
        {"2 x 1 holds 0 .. 7", "check(bytes(K.Vectorial.newTemporary2(2, 1)), '\\0\\1\\2\\3\\4\\5\\6\\7')"},
        {"4 x 2: first and last pixel",
         "local b = bytes(K.Vectorial.newTemporary2(4, 2)) check(b:sub(1, 4), '\\0\\1\\2\\3') "
         "check(b:sub(29, 32), '\\28\\29\\30\\31')"},
        {"byte 256 holds 0 again", "check(bytes(K.Vectorial.newTemporary2(300, 1)):byte(257), 0)"},
        {"300 x 200", "local c = K.Vectorial.newTemporary2(300, 200) check(c:width(), 300) check(c:height(), 200) "
                      "check(clip(c), '0,0,300,200')"},
        {"start colour", "check(table.concat({K.Vectorial.newTemporary2(1, 1):getColor()}, ','), '0,0,0,0.6')"},
        {"temporary of a scale-1 surface", "local t = K.Vectorial.newTemporary2(5, 5):newTemporary(10, 10) "
                                           "check(t:width(), 10) check(#bytes(t), 400)"},
    });
}

TEST_F(VectorialTest, RefusesSizesItCannotHold)
{
    // The message column tells which check refused the call. 40000 x 1 needs only 160000 bytes, so
    // its side is what is refused; 32768 x 32768 passes the side check, but times 4 it is 2^32
    // bytes. The scaled sub-clip would start at 3000000 * 1000, past the int limit of 2147483647.
    // The handler 42 is reported by type even though there is no window system, so argument types
    // are checked first.
    const struct {
        const char* why;
        const char* code;
        const char* message;
    } cases[] = {
        {"zero width", "K.Vectorial.newTemporary2(0, 5)", "#1"},
        {"negative height", "K.Vectorial.newTemporary2(5, -1)", "#2"},
        {"side beyond the limit", "K.Vectorial.newTemporary2(40000, 1)", "surface side"},
        {"w * h * 4 beyond int", "K.Vectorial.newTemporary2(32768, 32768)", "at most"},
        {"temporary of zero size", "K.Vectorial.newTemporary2(5, 5):newTemporary(0, 3)", "surface side"},
        {"sub-clip of zero width", "K.Vectorial.newSubClip(K.Vectorial.newTemporary2(5, 5), 0, 0, 0, 3)",
         "surface side"},
        {"sub-clip scaled past int",
         "local c = K.Vectorial.newTemporary2(5, 5) local t = K.Transform.new() t:scale(1000) c:setTransform(t) "
         "K.Vectorial.newSubClip(c, 3000000, 0, 1, 1)",
         "within"},
        {"no window system", "K.Vectorial.new(function() end, 0, 0, 10, 10, true)", "no window system"},
        {"handler not a function", "K.Vectorial.new(42, 0, 0, 10, 10, true)", "LuaWrapper::LuaFunction"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A chunk that succeeds returns an empty string, which contains none of these messages, so
        // a missing refusal fails here too.
        EXPECT_THAT(lua.run(c.code), HasSubstr(c.message));
    }
}

TEST_F(VectorialTest, ClipsInUnitsLimitedToTheSurface)
{
    // getClip returns x, y, width and height after the clip is cut to the surface: -5 with width
    // 20 covers -5 .. 14, of which 0 .. 14 remains, width 15. Empty clips are only required to
    // have a width of at most 0, not exactly 0. The clip starting at 2147483647 has a far edge
    // that does not fit an int and must still come out empty.
    runAll({
        {"inside", "local c = K.Vectorial.newTemporary2(100, 100) c:setClip(10, 20, 30, 40) "
                   "check(clip(c), '10,20,30,40')"},
        {"over the top-left corner", "local c = K.Vectorial.newTemporary2(100, 100) c:setClip(-5, -5, 20, 20) "
                                     "check(clip(c), '0,0,15,15')"},
        {"past the far corner", "local c = K.Vectorial.newTemporary2(100, 100) c:setClip(10, 10, 1000, 1000) "
                                "check(clip(c), '10,10,90,90')"},
        {"zero width", "local c = K.Vectorial.newTemporary2(100, 100) c:setClip(5, 5, 0, 10) "
                       "local x, y, w, h = c:getClip() assert(w <= 0)"},
        {"sums past int", "local c = K.Vectorial.newTemporary2(100, 100) c:setClip(2147483647, 0, 2147483647, 10) "
                          "local x, y, w = c:getClip() assert(w <= 0)"},
        {"empty clip draws nothing", "local c = K.Vectorial.newTemporary2(20, 20) local before = bytes(c) "
                                     "c:setClip(5, 5, 0, 10) c:color(1, 0, 0, 1) c:fillPath(rect(0, 0, 20, 20)) "
                                     "c:strokePath(rect(2, 2, 18, 18), 3) check(bytes(c), before)"},
    });
    ASSERT_EQ(lua.run("c = K.Vectorial.newTemporary2(100, 100) c:setClip(10, 20, 30, 40)"), "");
    // The stored clip box is in pixels with inclusive corners, while getClip gives sizes.
    expectBox(surface("c").clipBox, 10, 20, 39, 59);
}

TEST_F(VectorialTest, SubClipsViewTheirParentsRectangle)
{
    // a fits inside its parent, while b and d reach past its far corner and have to be cut.
    ASSERT_EQ(lua.run("c = K.Vectorial.newTemporary2(100, 100) a = K.Vectorial.newSubClip(c, 10, 20, 30, 40) "
                      "b = K.Vectorial.newSubClip(c, 80, 80, 50, 50) d = K.Vectorial.newSubClip(c, 90, 90, 20, 20)"),
              "");
    // The origin places the sub-clip in its parent, while its own boxes count from 0 again.
    Vectorial& a = surface("a");
    EXPECT_EQ(a.originX, 10);
    EXPECT_EQ(a.originY, 20);
    EXPECT_EQ(a.pixelWidth, 30u);
    EXPECT_EQ(a.pixelHeight, 40u);
    expectBox(a.surfaceBox, 0, 0, 29, 39);
    expectBox(a.clipBox, 0, 0, 29, 39);
    // From 80 only 20 of the parent's 100 pixels are left, so the requested 50 shrink to the box 0
    // .. 19; from 90 there are 10 left.
    expectBox(surface("b").surfaceBox, 0, 0, 19, 19);
    expectBox(surface("b").clipBox, 0, 0, 19, 19);
    expectBox(surface("d").surfaceBox, 0, 0, 9, 9);

    // Untouched neighbours are recognised by their start bytes: parent pixel (9, 10) is at offset
    // 4036, which is 196 modulo 256. A sub-clip at (-10, -10) has its local (10, 10) on the
    // parent's (0, 0). Read as an image, a sub-clip keeps its requested size, and what lies beyond
    // the parent comes out as transparent black. The deletion cases show that the pixels outlive
    // whichever of the two objects goes first.
    runAll({
        {"a fill at the sub-clip's (0, 0) lands on the parent's (10, 10)",
         "local c = K.Vectorial.newTemporary2(100, 100) local s = K.Vectorial.newSubClip(c, 10, 10, 50, 50) "
         "check(s:width(), 50) check(clip(s), '0,0,50,50') s:color(1, 0, 0, 1) s:fillPath(rect(0, 0, 1, 1)) "
         "local i = K.Image.newFromAgg(c) is(i, 10, 10, 255, 0, 0, 255) "
         "local k = (10 * 100 + 9) * 4 is(i, 9, 10, k % 256, (k + 1) % 256)"},
        {"the parent's clip carries over",
         "local c = K.Vectorial.newTemporary2(100, 100) c:setClip(20, 20, 10, 10) "
         "local s = K.Vectorial.newSubClip(c, 10, 10, 50, 50) check(clip(s), '10,10,10,10')"},
        {"a sub-clip reaching past its parent draws only in its box",
         "local c = K.Vectorial.newTemporary2(100, 100) local before = bytes(c) "
         "local s = K.Vectorial.newSubClip(c, 90, 90, 20, 20) s:color(0, 0, 1, 1) s:fillPath(rect(-50, -50, 50, 50)) "
         "local i = K.Image.newFromAgg(c) is(i, 99, 99, 0, 0, 255, 255) is(i, 89, 99, (99 * 100 + 89) * 4 % 256) "
         "local j = K.Image.newFromAgg(s) check(j:width(), 20) is(j, 9, 9, 0, 0, 255, 255) is(j, 10, 10, 0, 0, 0, 0)"},
        {"a sub-clip starting before its parent",
         "local c = K.Vectorial.newTemporary2(50, 50) local s = K.Vectorial.newSubClip(c, -10, -10, 30, 30) "
         "s:color(0, 1, 0, 1) s:fillPath(rect(0, 0, 30, 30)) local i = K.Image.newFromAgg(c) "
         "is(i, 0, 0, 0, 255, 0, 255) is(i, 19, 19, 0, 255, 0, 255) is(i, 20, 19, (19 * 50 + 20) * 4 % 256) "
         "local j = K.Image.newFromAgg(s) is(j, 0, 0, 0, 0, 0, 0) is(j, 10, 10, 0, 255, 0, 255)"},
        {"a parent deleted before its sub-clip",
         "local c = K.Vectorial.newTemporary2(40, 40) local s = K.Vectorial.newSubClip(c, 5, 5, 10, 10) "
         "c:delete() c = nil collectgarbage() s:color(1, 1, 1, 1) s:fillPath(rect(0, 0, 10, 10)) "
         "local i = K.Image.new() i:fromVectorial(s) is(i, 9, 9, 255, 255, 255, 255) check(s:width(), 10)"},
        {"deleting a sub-clip leaves its parent usable",
         "local c = K.Vectorial.newTemporary2(10, 10) local s = K.Vectorial.newSubClip(c, 0, 0, 5, 5) "
         "s:delete() collectgarbage() c:color(1, 1, 1, 1) c:fillPath(rect(0, 0, 10, 10)) "
         "is(K.Image.newFromAgg(c), 9, 9, 255, 255, 255, 255)"},
    });
}

TEST_F(VectorialTest, ScaleComesFromTheParentsTransform)
{
    // The transform is set on the parent before newSubClip, which takes the scale from it. Sizes
    // given to and read from the sub-clip stay in units: 20 units are 40 pixels, and a temporary
    // of 10 units has 20 * 20 pixels.
    ASSERT_EQ(lua.run("c = K.Vectorial.newTemporary2(100, 100) local t = K.Transform.new() t:scale(2) "
                      "c:setTransform(t) s = K.Vectorial.newSubClip(c, 0, 0, 20, 20) "
                      "check(s:width(), 20) check(clip(s), '0,0,20,20') local n = s:newTemporary(10, 10) "
                      "check(n:width(), 10) check(#bytes(n), 20 * 20 * 4) "
                      "local u = K.Transform.new() u:translate(3, 4) s:setTransform(u)"),
              "");
    Vectorial& s = surface("s");
    EXPECT_EQ(s.pixelWidth, 40u);
    // The user's transform is combined with the base scale rather than replacing it, so the
    // translation (3, 4) becomes (6, 8) in pixels.
    EXPECT_EQ(s.userTransform.sx, 2);
    EXPECT_EQ(s.userTransform.sy, 2);
    EXPECT_EQ(s.userTransform.tx, 6);
    EXPECT_EQ(s.userTransform.ty, 8);
    // With no argument the transform returns to the base scale of 2, not to the identity.
    ASSERT_EQ(lua.run("s:setTransform()"), "");
    EXPECT_EQ(s.userTransform.sx, 2);
    EXPECT_EQ(s.userTransform.tx, 0);
    EXPECT_THAT(lua.run("s:setTransform(42)"), HasSubstr("Transform"));
}

TEST_F(VectorialTest, DrawingStateSettersAndTheirMessages)
{
    ASSERT_EQ(lua.run("c = K.Vectorial.newTemporary2(4, 4)"), "");
    // One reference serves the whole test, and the state builds up from step to step, so the order
    // of the calls below matters.
    Vectorial& c = surface("c");

    EXPECT_EQ(diagnostics("c:setCompOp('invert-rgb')"), "");
    EXPECT_EQ(c.compOp, 27);
    // An unknown name is no Lua error: it is reported on standard error and the previous operator
    // stays in force.
    EXPECT_EQ(diagnostics("c:setCompOp('no-such-op')"), "unmatched composite op: no-such-op\n");
    EXPECT_EQ(c.compOp, 27);
    // Calling with no name restores the default, operator 3.
    EXPECT_EQ(diagnostics("c:setCompOp()"), "");
    EXPECT_EQ(c.compOp, 3);
    EXPECT_EQ(diagnostics("c:setCompOp('minus')"), "");
    EXPECT_EQ(c.compOp, 13);

    EXPECT_EQ(diagnostics("c:setLineStyle('round', 'bevel', 3)"), "");
    EXPECT_EQ(c.cap, 2);
    EXPECT_EQ(c.join, 3);
    EXPECT_EQ(c.miterLimit, 3.0f);
    // A nil cap leaves the cap alone, so only the join changes.
    EXPECT_EQ(diagnostics("c:setLineStyle(nil, 'miter')"), "");
    EXPECT_EQ(c.cap, 2);
    EXPECT_EQ(c.join, 0);
    EXPECT_EQ(diagnostics("c:setLineStyle('blob')"), "unmatched cap: blob\n");
    EXPECT_EQ(c.cap, 2);

    // With an odd count the last number is the offset: 4, 2, 1 means dashes 4 and 2 starting at 1.
    // With an even count the offset goes back to 0.
    ASSERT_EQ(lua.run("c:setLineDash(4, 2, 1)"), "");
    EXPECT_EQ(c.dashes, (std::vector<float>{4, 2}));
    EXPECT_EQ(c.dashOffset, 1.0f);
    ASSERT_EQ(lua.run("c:setLineDash(4, 2)"), "");
    EXPECT_EQ(c.dashes, (std::vector<float>{4, 2}));
    EXPECT_EQ(c.dashOffset, 0.0f);
    ASSERT_EQ(lua.run("c:setLineDash()"), "");
    EXPECT_TRUE(c.dashes.empty());
    // A value of the wrong type does raise an error, unlike an unknown operator or cap name.
    EXPECT_THAT(lua.run("c:setLineDash('x')"), HasSubstr("double"));

    // Sub-clips copy the state but not the dashes.
    ASSERT_EQ(lua.run("c:setLineDash(3, 3) c:color(0.1, 0.2, 0.3, 0.4) s = K.Vectorial.newSubClip(c, 1, 1, 2, 2) "
                      "check(table.concat({s:getColor()}, ','), '0.1,0.2,0.3,0.4')"),
              "");
    // The parent was given dashes just before the sub-clip was made; otherwise an empty list here
    // would prove nothing. The cap and operator below were set much earlier in this test.
    EXPECT_TRUE(surface("s").dashes.empty());
    EXPECT_EQ(surface("s").cap, 2);
    EXPECT_EQ(surface("s").compOp, 13);
}

TEST_F(VectorialTest, DefaultColourBlendsOverTheNewBytes)
{
    // No colour is set, so the fill uses the start colour. The rectangle covers whole pixels,
    // which keeps partial edge coverage out of the arithmetic.
    ASSERT_EQ(lua.run("c = K.Vectorial.newTemporary2(16, 16) c:fillPath(rect(0, 0, 16, 16))"), "");
    const Vectorial& c = surface("c");
    // The colour (0, 0, 0, 153) over each byte as straight-alpha source-over:
    // c' = ((0 - c) * 153 + c * 256) >> 8, A' = 153 + A - ((153 * A + 255) >> 8).
    for (int k = 0; k < 16 * 16 * 4; ++k) {
        const int old = k % 256;
        // Byte 4 holds 4 and becomes (-4 * 153 + 4 * 256) >> 8 = 412 >> 8 = 1. Byte 7 is an alpha
        // of 7 and becomes 153 + 7 - (1326 >> 8) = 155.
        const int want = k % 4 == 3 ? 153 + old - ((153 * old + 255) >> 8) : ((0 - old) * 153 + old * 256) >> 8;
        // ASSERT stops at the first wrong byte, since one error in the formula could otherwise
        // report up to 1024 failures.
        ASSERT_EQ(c.pixels->data[k], want) << "byte " << k;
    }
}

TEST_F(VectorialTest, ColoursAndOpacitiesAreClampedNotWrapped)
{
    // Clamping happens when drawing, not when storing: getColor still returns 1.5 and -0.5.
    // Wrapping would turn 1.5 * 255 = 382 into 126 instead of 255. NaN must draw as 0.
    runAll({
        {"components beyond 0..1 and NaN",
         "local c = K.Vectorial.newTemporary2(4, 4) c:color(1.5, -0.5, 0 / 0, 2) c:fillPath(rect(0, 0, 4, 4)) "
         "is(K.Image.newFromAgg(c), 1, 1, 255, 0, 0, 255) "
         "check(table.concat({c:getColor()}, ',', 1, 2), '1.5,-0.5')"},
        {"image opacity 1.5 draws opaque",
         "local src = K.Image.new() src:setImageData(1, 1, 3, 8, '\\10\\20\\30') "
         "local c = K.Vectorial.newTemporary2(4, 4) c:fillPathImage(rect(0, 0, 4, 4), src, 1.5) "
         "is(K.Image.newFromAgg(c), 2, 2, 10, 20, 30, 255)"},
    });
}

TEST_F(VectorialTest, ImageFillsPlaceTheImage)
{
    // With the user transform (3, 2) the two image pixels land at (3, 2) and (4, 2). In the second
    // case the image is moved to (5, 5), yet pixel (0, 0) still takes its colour, so a fill
    // continues a one-pixel image past its edges. On the sub-clip at (4, 4) a 2 x 2 fill ends at
    // (5, 5), and (6, 6) keeps its start byte of 216.
    runAll({
        {"image pixel (u, v) at user (u, v), through the user transform",
         "local src = K.Image.new() src:setImageData(2, 1, 3, 8, '\\200\\0\\0\\0\\0\\200') "
         "local c = K.Vectorial.newTemporary2(8, 8) local t = K.Transform.new() t:translate(3, 2) c:setTransform(t) "
         "c:fillPathImage(rect(0, 0, 2, 1), src, 1, nil, false) local i = K.Image.newFromAgg(c) "
         "is(i, 3, 2, 200, 0, 0, 255) is(i, 4, 2, 0, 0, 200, 255)"},
        {"an image transform places it in base units, past the user transform",
         "local src = K.Image.new() src:setImageData(1, 1, 3, 8, '\\1\\2\\3') "
         "local c = K.Vectorial.newTemporary2(8, 8) local u = K.Transform.new() u:translate(5, 5) "
         "c:fillPathImage(rect(0, 0, 8, 8), src, 1, u, false) is(K.Image.newFromAgg(c), 0, 0, 1, 2, 3, 255)"},
        {"on a sub-clip", "local src = K.Image.new() src:setImageData(2, 2, 3, 8, string.rep('\\9', 12)) "
                          "local c = K.Vectorial.newTemporary2(8, 8) local s = K.Vectorial.newSubClip(c, 4, 4, 4, 4) "
                          "s:fillPathImage(rect(0, 0, 2, 2), src) local i = K.Image.newFromAgg(c) "
                          "is(i, 5, 5, 9, 9, 9, 255) is(i, 6, 6, (6 * 8 + 6) * 4 % 256)"},
    });
    // Objects of the wrong kind are refused by type, both for the image transform and for the
    // image itself.
    EXPECT_THAT(lua.run("K.Vectorial.newTemporary2(4, 4):fillPathImage(rect(0, 0, 1, 1), K.Image.new(), 1, 5)"),
                HasSubstr("Transform"));
    EXPECT_THAT(lua.run("K.Vectorial.newTemporary2(4, 4):fillPathImage(rect(0, 0, 1, 1), K.Path.new())"),
                HasSubstr("Image"));
}

TEST_F(VectorialTest, GlyphsFillAndStroke)
{
    // The font is handed over as bytes in a Lua global, and setFont then receives them as its last
    // argument.
    lua.setBytes("fontBytes", testsupport::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    // blank gives black drawing on white, so plain antialiasing yields greys with equal channels.
    // fringed looks for a pixel whose channels differ, which here can only come from sub-pixel
    // coverage.
    ASSERT_EQ(lua.run("text = K.Text.new() assert(text:setFont('DejaVu Sans', 'Book', 30, fontBytes)) "
                      "assert(text:selectGlyph(string.byte('H'))) "
                      "function blank() local c = K.Vectorial.newTemporary2(30, 30) c:color(1, 1, 1, 1) "
                      "c:fillPath(rect(0, 0, 30, 30)) c:color(0, 0, 0, 1) return c end "
                      "function fringed(c) local i = K.Image.newFromAgg(c) for y = 0, 29 do for x = 0, 29 do "
                      "local r, g, b = i:pixel(x, y) if r ~= g or g ~= b then return true end "
                      "end end return false end"),
              "");
    // The comparisons with a blank surface make sure that something was drawn, since an empty
    // result would also be free of fringes. For the image fill, row 15 crosses the letter, and a
    // pixel with full blue and no red can come neither from the white ground nor from the black
    // drawing colour.
    runAll({
        {"text is sub-pixel by default at scale 1",
         "local a, b = blank(), blank() a:fillText(4, 26, text) b:fillText(4, 26, text, false) "
         "assert(fringed(a)) assert(not fringed(b)) assert(bytes(b) ~= bytes(blank()))"},
        {"stroked and image-filled glyphs draw",
         "local a = blank() a:strokeText(4, 26, text, 1) assert(bytes(a) ~= bytes(blank())) assert(not fringed(a)) "
         "local src = K.Image.new() src:setImageData(1, 1, 3, 8, '\\0\\0\\255') "
         "local b = blank() b:fillTextImage(4, 26, text, src) local i = K.Image.newFromAgg(b) "
         "local blue = false for x = 0, 29 do local r, g, bb = i:pixel(x, 15) blue = blue or (bb == 1 and r == 0) end "
         "assert(blue)"},
        {"no glyph draws nothing", "local a = blank() a:fillText(4, 26, K.Text.new()) check(bytes(a), bytes(blank()))"},
    });
    EXPECT_THAT(lua.run("blank():fillText(4, 26, text, 'no')"), HasSubstr("bool"));
}

TEST_F(VectorialTest, SubpixelFillsOnlyAtScaleOne)
{
    // The fractional edges at 2.3 and 9.6 give the colour channels different coverage. Inside the
    // shape the LCD fill is expected to reach 251 rather than 255. At scale 2 the flag must change
    // nothing, so both surfaces have to match; the last comparison with a fresh surface rules out
    // that they match because neither was drawn on.
    runAll({
        {"LCD at scale 1 fringes the edges",
         "local a, b = K.Vectorial.newTemporary2(12, 6), K.Vectorial.newTemporary2(12, 6) "
         "for _, c in ipairs({a, b}) do c:color(0, 0, 0, 1) c:fillPath(rect(0, 0, 12, 6)) c:color(1, 1, 1, 1) end "
         "a:fillPath(rect(2.3, 1, 9.6, 5), 0, true) b:fillPath(rect(2.3, 1, 9.6, 5)) "
         "assert(bytes(a) ~= bytes(b)) local i = K.Image.newFromAgg(a) is(i, 5, 3, 251, 251, 251, 255) "
         "is(i, 0, 3, 0, 0, 0, 255)"},
        {"no LCD at scale 2, and the operator applies",
         "local c = K.Vectorial.newTemporary2(40, 40) local t = K.Transform.new() t:scale(2) c:setTransform(t) "
         "local s = K.Vectorial.newSubClip(c, 0, 0, 20, 20) local a, b = s:newTemporary(6, 6), s:newTemporary(6, 6) "
         "for _, v in ipairs({a, b}) do v:setCompOp('xor') v:color(1, 0, 0, 0.7) end "
         "a:fillPath(rect(1.3, 1.3, 4.6, 4.6), 0, true) b:fillPath(rect(1.3, 1.3, 4.6, 4.6)) "
         "check(bytes(a), bytes(b)) local before = bytes(s:newTemporary(6, 6)) assert(bytes(a) ~= before)"},
    });
    // The flag is the third value in the call but counts as argument 4, because the colon call
    // passes the surface as argument 1.
    EXPECT_THAT(lua.run("K.Vectorial.newTemporary2(4, 4):fillPath(K.Path.new(), 0, 'yes')"),
                testing::AllOf(HasSubstr("#4"), HasSubstr("bool")));
    // A number is not taken as a boolean either, though Lua itself would treat 1 as true.
    EXPECT_THAT(lua.run("K.Vectorial.newTemporary2(4, 4):fillPath(K.Path.new(), 0, 1)"), HasSubstr("bool"));
}

TEST_F(VectorialTest, WindowOperationsDoNothingOffScreen)
{
    // The calls that return something have fixed answers here: an empty string for reading the
    // clipboard and false for writing it. The resize calls must leave the width at 8, and the
    // bytes are compared with a copy taken before the first call.
    runAll({
        {"off-screen", "local c = K.Vectorial.newTemporary2(8, 8) local before = bytes(c) "
                       "check(c:readClip(), '') check(c:writeClip('text'), false) c:move(5, 5) c:setTitle('t') "
                       "c:update(0, 0, 8, 8) c:sync() c:resize(100, 100) c:resizeWindow(3, 3) c:setHidden(true) "
                       "c:setDecoration(false) c:setFloating(true) c:grabPointer(true) c:resizeMinMax(1, 2, 3, 4) "
                       "c:setInputPos(1, 2, 3, 4) check(c:width(), 8) check(clip(c), '0,0,8,8') "
                       "check(bytes(c), before)"},
    });
}

TEST_F(VectorialTest, ImagesReadSurfaces)
{
    // fromVectorial takes the pixels away only when no other surface shares them. The emptied
    // surface then has width 0 and must still accept colours and fills without effect. With a
    // sub-clip alive the pixels are copied, and both surfaces stay usable. The sub-clip at (2, 2)
    // of a 4 x 4 surface starts at offset (2 * 4 + 2) * 4 = 40, hence the bytes 40 to 43.
    // newFromAgg copies even when nothing is shared.
    runAll({
        {"fromVectorial takes an off-screen surface's pixels",
         "local c = K.Vectorial.newTemporary2(4, 2) local i = K.Image.new() i:fromVectorial(c) "
         "check(i:width(), 4) check(i:getSPP(), 4) check(pixelBytes(i):sub(29, 32), '\\28\\29\\30\\31') "
         "check(c:width(), 0) c:color(1, 1, 1, 1) c:fillPath(rect(0, 0, 4, 2)) "
         "check(select(3, c:getClip()) <= 0, true) check(#bytes(c), 0)"},
        {"fromVectorial copies what a sub-clip shares",
         "local c = K.Vectorial.newTemporary2(4, 4) local s = K.Vectorial.newSubClip(c, 2, 2, 2, 2) "
         "local i = K.Image.new() i:fromVectorial(s) check(pixelBytes(i):sub(1, 4), '\\40\\41\\42\\43') "
         "check(s:width(), 2) check(bytes(c):sub(1, 4), '\\0\\1\\2\\3')"},
        {"fromVectorial copies a surface a sub-clip shares",
         "local c = K.Vectorial.newTemporary2(4, 4) local s = K.Vectorial.newSubClip(c, 2, 2, 2, 2) "
         "local i = K.Image.new() i:fromVectorial(c) check(c:width(), 4) check(#bytes(s), 16)"},
        {"newFromAgg copies", "local c = K.Vectorial.newTemporary2(3, 3) local i = K.Image.newFromAgg(c) "
                              "check(i:width(), 3) check(c:width(), 3) check(pixelBytes(i), bytes(c))"},
        {"wrong argument", "local ok, e = pcall(K.Image.newFromAgg, K.Image.new()) assert(e:find('Vectorial'))"},
    });
}

}  // namespace
