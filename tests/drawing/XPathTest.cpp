// The script path handed to a rasteriser: sub-pixel stretch, accumulation,
// the transform, strokes and dashes, and coordinates that are not numbers
// or far out of range, which end in bounded time with a defined result.

#include "drawing/XPath.hpp"

#include "Pictures.hpp"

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
    // Only the two ends are recorded, so a gap between them does not show; a test that cares about
    // one has to probe a pixel inside it.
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

}  // namespace

TEST(XPathRasterizing, SubpixelThreeTriplesX)
{
    XPath path;
    // With subpixel 3 the x range 1 to 10 becomes 3 to 30, which inks columns 3 to 29, while y
    // stays 1 to 3 and inks rows 1 and 2. With subpixel 1 the columns are 1 to 9.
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
    // One rasteriser takes both paths before anything is rendered, so its outlines add up.
    ScanlineRasterizer ras;
    rasterizePath(ras, left, Transform(), 1);
    rasterizePath(ras, right, Transform(), 1);
    Image both = blank(10, 2, 1, 8, 255);
    renderBlack(ras, both);
    EXPECT_EQ(inkedColumns(both, 1), std::make_pair(0, 7));
    // Columns 0 and 7 are only the outer ends, so this pixel in the gap shows that there are two
    // rectangles and not one wide one.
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
    // x from 1 to 3 maps to 3 to 7, so columns 3 to 6 are inked; y from 1 to 2 maps to 2 to 4, so
    // rows 2 and 3.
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
    // The width goes through the transform like the points do: 2 * 3 = 6 around y = 15 gives rows
    // 12 to 17. Butt caps add nothing at the ends, so the line covers exactly x from 0 to 30.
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
    // One period is 10 units: 4 inked, then 6 empty. Starting at offset 2 leaves 2 units of the
    // first dash, so columns 0 and 1 are inked, 2 to 7 empty, 8 to 11 inked, 12 to 17 empty, and
    // 18 and 19 inked. An empty pattern has to act like none and give a solid line.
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
        // The stroke of width 2 around y = 2 covers rows 1 and 2, so row 2 is fully inked wherever
        // there is a dash.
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
    // A closed arch that would ink pixels of the 10 x 10 image under a normal transform, so a
    // count of 0 shows that the transform made it collapse.
    XPath curved;
    curved.move_to(1, 1);
    curved.curve4(1, 9, 9, 9, 9, 1);
    curved.close();
    XPath huge;
    huge.rect(-1e300, -1e300, 1e300, 1e300);
    Transform nan;
    // NaN stands in the factor for x only. With x taken as 0, all points fall on one vertical
    // line, which encloses no area.
    nan.set(kNaN, 0, 0, 1, 0, 0);
    Transform singular;
    // The determinant is 1 * 4 - 2 * 2 = 0, so this matrix has no inverse, yet invert() is called
    // on it and the result is used.
    singular.set(1, 2, 2, 4, 0, 0);
    singular.invert();
    // The members are references. The temporary Transform() objects live as long as `cases`
    // because braces initialise the aggregate, and `curved` and `huge` are shared by several
    // cases, so rasterising must leave a path fit for another run.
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
        // Counts any pixel that is not white. The filled huge rectangle, cut to the clip box,
        // gives 10 * 10 = 100; when stroked, its edges lie far outside and give 0.
        int inked = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                inked += pixel(image, x, y).r != 255;
        EXPECT_EQ(inked, c.inked);
    }
}
