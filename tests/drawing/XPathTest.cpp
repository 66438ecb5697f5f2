// The script path handed to a rasteriser, and the inputs that AGG or Clipper
// would not survive on their own: coordinates that are not numbers or far
// out of range, degenerate dash patterns and radii, a path copied into
// itself. Each ends in bounded time with a defined result.

#include "drawing/XPath.hpp"

#include "Pictures.hpp"
#include "ScriptState.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

using pictures::blank;
using pictures::pixel;
using pictures::renderBlack;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The first and last inked (not white) pixel of row `y` (inRow) or column
// `x`, -1 when there is none.
std::pair<int, int> inked(Image& image, bool inRow, int index)
{
    int first = -1, last = -1;
    for (int i = 0; i < (inRow ? image.w : image.h); ++i)
        if (pixel(image, inRow ? i : index, inRow ? index : i).r != 255) {
            if (first < 0)
                first = i;
            last = i;
        }
    return {first, last};
}

std::pair<int, int> inkedColumns(Image& image, int y)
{
    return inked(image, true, y);
}

std::pair<int, int> inkedRows(Image& image, int x)
{
    return inked(image, false, x);
}

struct BoundedCase {
    const char* why;
    const char* chunk;
    const char* expected;
    const char* stderrText;
};

}  // namespace

TEST(XPathRasterizing, SubpixelThreeTriplesX)
{
    XPath path;
    path.rect(1, 1, 10, 3);
    for (unsigned subpixel : {1u, 3u}) {
        SCOPED_TRACE(subpixel);
        Image image = blank(40, 4, 1, 8, 255);
        ScanlineRasterizer ras;
        rasterizePath(ras, path, Transform(), subpixel);
        renderBlack(ras, image);
        EXPECT_EQ(inkedColumns(image, 2), std::make_pair(int(subpixel), int(10 * subpixel) - 1));
        EXPECT_EQ(inkedRows(image, int(2 * subpixel)), std::make_pair(1, 2));
    }
}

TEST(XPathRasterizing, AddsToWhatTheRasteriserHoldsUntilItIsSwept)
{
    XPath left, right;
    left.rect(0, 0, 2, 2);
    right.rect(6, 0, 8, 2);
    ScanlineRasterizer ras;
    rasterizePath(ras, left, Transform(), 1);
    rasterizePath(ras, right, Transform(), 1);
    Image both = blank(10, 2, 1, 8, 255);
    renderBlack(ras, both);
    EXPECT_EQ(inkedColumns(both, 1), std::make_pair(0, 7));
    EXPECT_EQ(pixel(both, 4, 1).r, 255);

    // Swept by the rendering above: the next path starts afresh.
    rasterizePath(ras, right, Transform(), 1);
    Image again = blank(10, 2, 1, 8, 255);
    renderBlack(ras, again);
    EXPECT_EQ(inkedColumns(again, 1), std::make_pair(6, 7));
}

TEST(XPathRasterizing, MapsThroughTheTransform)
{
    XPath path;
    path.rect(1, 1, 3, 2);
    Transform mtx;
    mtx.set(2, 0, 0, 2, 1, 0);  // (x, y) -> (2x + 1, 2y)
    Image image = blank(10, 6, 1, 8, 255);
    ScanlineRasterizer ras;
    rasterizePath(ras, path, mtx, 1);
    renderBlack(ras, image);
    EXPECT_EQ(inkedColumns(image, 3), std::make_pair(3, 6));
    EXPECT_EQ(inkedRows(image, 4), std::make_pair(2, 3));
}

TEST(XPathRasterizing, StrokeWidthScalesWithTheTransform)
{
    XPath line;
    line.move_to(0, 5);
    line.line_to(10, 5);
    Transform mtx;
    mtx.set(3, 0, 0, 3, 0, 0);
    Image image = blank(30, 30, 1, 8, 255);
    ScanlineRasterizer ras;
    rasterizeStrokedPath(ras, line, mtx, 2.0, agg::butt_cap, agg::miter_join, 1.0f, nullptr, 0.0f);
    renderBlack(ras, image);
    EXPECT_EQ(inkedRows(image, 15), std::make_pair(12, 17));
    EXPECT_EQ(inkedColumns(image, 15), std::make_pair(0, 29));
}

TEST(XPathRasterizing, DashesTheStrokeWhenAPatternIsGiven)
{
    XPath line;
    line.move_to(0, 2);
    line.line_to(20, 2);
    const std::vector<float> pattern = {4, 6};
    const std::vector<float> none;
    struct Case {
        const char* why;
        const std::vector<float>* dashes;
        float start;
        std::vector<int> inked;  // columns 0..19 of row 2: 1 inked
    } const cases[] = {
        {"no pattern", nullptr, 0, std::vector<int>(20, 1)},
        {"an empty pattern", &none, 0, std::vector<int>(20, 1)},
        {"4 on, 6 off", &pattern, 0, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}},
        {"from offset 2", &pattern, 2, {1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Image image = blank(20, 4, 1, 8, 255);
        ScanlineRasterizer ras;
        rasterizeStrokedPath(ras, line, Transform(), 2.0, agg::butt_cap, agg::miter_join, 1.0f, c.dashes, c.start);
        renderBlack(ras, image);
        std::vector<int> inked;
        for (int x = 0; x < 20; ++x)
            inked.push_back(pixel(image, x, 2).r != 255);
        EXPECT_EQ(inked, c.inked);
    }
}

TEST(XPathRasterizing, BoundsCoordinatesThatAreNotNumbersOrFarOut)
{
    XPath curved;
    curved.move_to(1, 1);
    curved.curve4(1, 9, 9, 9, 9, 1);
    curved.close();
    XPath huge;
    huge.rect(-1e300, -1e300, 1e300, 1e300);
    Transform nan;
    nan.set(kNaN, 0, 0, 1, 0, 0);
    Transform singular;
    singular.set(1, 2, 2, 4, 0, 0);
    singular.invert();
    struct Case {
        const char* why;
        XPath& path;
        const Transform& mtx;
        bool stroked;
        int inked;  // pixels of the 10 x 10 image
    } const cases[] = {
        {"NaN in the transform: x counts as 0", curved, nan, false, 0},
        {"a singular transform inverted", curved, singular, false, 0},
        {"the same, stroked", curved, singular, true, 0},
        {"NaN in the transform, stroked", curved, nan, true, 0},
        {"a rectangle at +-1e300 covers the image", huge, Transform(), false, 100},
        {"the same, stroked, leaves the image alone", huge, Transform(), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Image image = blank(10, 10, 1, 8, 255);
        ScanlineRasterizer ras;
        ras.clip_box(0, 0, 10, 10);  // as every drawing call sets it
        const auto start = std::chrono::steady_clock::now();
        if (c.stroked)
            rasterizeStrokedPath(ras, c.path, c.mtx, 1.0, agg::round_cap, agg::round_join, 1.0f, nullptr, 0.0f);
        else
            rasterizePath(ras, c.path, c.mtx, 1);
        renderBlack(ras, image);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        int inked = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                inked += pixel(image, x, y).r != 255;
        EXPECT_EQ(inked, c.inked);
    }
}

TEST(XPathLimits, DegenerateInputEndsInBoundedTime)
{
    const char* const solidLine = "1:0,1 2:0,-1 2:100,-1 2:100,1 111:0,0";
    const std::string clipMessage = "clip: a coordinate is not finite or beyond ±21474836, the path is left empty\n";
    const BoundedCase cases[] = {
        {"a singular transform before clip",
         "local p, q, t = P.new(), P.new(), T.new() p:moveTo(0, 0) p:curve4(0, 10, 10, 10, 10, 0) p:close() "
         "q:rect(-5, -5, 20, 20) t:set(1, 2, 2, 4, 0, 0) t:invert() p:transform(t) p:clip(q, true) "
         "return entries(p)",
         "none", clipMessage.c_str()},
        {"a clip path under a singular transform",
         "local p, q, t = P.new(), P.new(), T.new() p:rect(0, 0, 10, 10) q:rect(-5, -5, 20, 20) "
         "t:set(0, 0, 0, 0, 0, 0) t:invert() q:transform(t) p:clip(q, false) return entries(p)",
         "none", clipMessage.c_str()},
        {"rectangles at +-1e300 clipped",
         "local p, q = P.new(), P.new() p:rect(-1e300, -1e300, 1e300, 1e300) q:rect(0, 0, 10, 10) "
         "p:clip(q, true) return entries(p)",
         "none", clipMessage.c_str()},
        {"a rectangle clipped by one at +-1e300",
         "local p, q = P.new(), P.new() p:rect(0, 0, 10, 10) q:rect(-1e300, -1e300, 1e300, 1e300) "
         "p:clip(q, true) return entries(p)",
         "none", clipMessage.c_str()},
        {"the largest coordinates Clipper takes are kept",
         "local p, q = P.new(), P.new() p:rect(-21474836, -21474836, 21474836, 21474836) "
         "q:rect(-21474836, 0, 0, 21474836) p:clip(q, true) return p:getBounds()",
         "-21474836 0 0 21474836", ""},
        {"a zero-length dash pattern strokes solid",
         "local p = P.new() p:setLineDash(0, 0) p:moveTo(0, 0) p:lineTo(100, 0) p:strokePath(2) return entries(p)",
         solidLine, ""},
        {"a zero-length dash pattern with an offset strokes solid",
         "local p = P.new() p:setLineDash(0, 0, 0, 0, 3) p:moveTo(0, 0) p:lineTo(100, 0) p:strokePath(2) "
         "return entries(p)",
         solidLine, ""},
        {"a pattern adding up to less than 0 strokes solid",
         "local p = P.new() p:setLineDash(3, -4) p:moveTo(0, 0) p:lineTo(100, 0) p:strokePath(2) return entries(p)",
         solidLine, ""},
        {"a pattern adding up to no number strokes solid",
         "local p = P.new() p:setLineDash(0/0, 1) p:moveTo(0, 0) p:lineTo(100, 0) p:strokePath(2) "
         "return entries(p)",
         solidLine, ""},
        {"a pattern adding up to infinity strokes solid",
         "local p = P.new() p:setLineDash(1, math.huge) p:moveTo(0, 0) p:lineTo(100, 0) p:strokePath(2) "
         "return entries(p)",
         solidLine, ""},
        {"a period a million times too short for the path strokes solid",
         "local p = P.new() p:setLineDash(1e-9, 1e-9) p:moveTo(0, 0) p:lineTo(100, 0) p:strokePath(2) "
         "return entries(p)",
         solidLine, ""},
        {"only the first 16 pairs count",
         "local p = P.new() p:setLineDash(0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0, "
         "0,0, 0,0, 5,5) p:moveTo(0, 0) p:lineTo(100, 0) p:strokePath(2) return entries(p)",
         solidLine, ""},
        {"an offset of a trillion periods lands where a whole period does",
         "local p, q = P.new(), P.new() p:setLineDash(3, 1, 4e12) q:setLineDash(3, 1, 4) "
         "for _, r in ipairs({p, q}) do r:moveTo(0, 0) r:lineTo(10, 0) r:strokePath(2) end "
         "return entries(p) == entries(q), (select(3, p:getBounds()))",
         "true 10", ""},
        {"an infinite offset counts as 0: every line starts the pattern afresh",
         "local p, q = P.new(), P.new() p:setLineDash(3, 1, math.huge) q:setLineDash(3, 1) "
         "for _, r in ipairs({p, q}) do r:moveTo(0, 0) r:lineTo(10, 0) r:moveTo(0, 5) r:lineTo(10, 5) "
         "r:strokePath(2) end "
         "return entries(p) == entries(q)",
         "true", ""},
        {"a curve through a point that is not a number",
         "local p = P.new() p:moveTo(0, 0) p:curve4(0/0, 5, 10, 10, 20, 0) local x1, y1, x2, y2 = p:getBounds() "
         "p:strokePath(2) return x1, x2, p:isEmpty()",
         "0 20 false", ""},
        {"a curve starting at a point that is not a number",
         "local p = P.new() p:moveTo(0/0, 0) p:curve3(5, 10, 20, 0) p:strokePath(2) return p:isEmpty()", "false", ""},
        {"a curve reaching 1e300",
         "local p = P.new() p:moveTo(0, 0) p:curve4(1e300, 5, -1e300, 10, 20, 0) local x1, y1, x2, y2 = p:getBounds() "
         "return x1 >= -2^30, x2 <= 2^30",
         "true true", ""},
        {"a corner radius of 1e20 keeps a bounded arc",
         "local p = P.new() p:roundedRect(0, 0, 10, 10, 1e20) return #points(p) < 10000",
         "true", ""},
        {"corner radii that are not numbers",
         "local p = P.new() p:roundedRect(0, 0, 10, 10, 0/0, math.huge, -math.huge, 1e300) return p:isEmpty()",
         "false", ""},
        {"a round stroke a trillion units wide",
         "local p = P.new() p:setLineStyle('round', 'round') p:moveTo(0, 0) p:lineTo(10, 0) p:lineTo(10, 10) "
         "p:strokePath(1e12) return #points(p) < 100000",
         "true", ""},
    };
    ScriptState lua;
    for (const BoundedCase& c : cases) {
        SCOPED_TRACE(c.why);
        testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        const std::string result = lua.run(c.chunk);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
        EXPECT_EQ(result, c.expected);
    }
}
