// Path building, filling and stroking.

#include "drawing/Path.hpp"

#include "Pictures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

using pictures::blank;
using pictures::pixel;

namespace {

// Lists the command of each entry by index, which leaves the const path as it was.
std::vector<unsigned> commands(const Path& path)
{
    std::vector<unsigned> out;
    for (unsigned i = 0; i < path.vertices().total_vertices(); ++i) {
        double x, y;
        out.push_back(path.vertices().command(i));
        path.vertices().vertex(i, &x, &y);
    }
    return out;
}

// Rows of column x whose gray value is not 0.
int inkedRowCount(Image& image, int x)
{
    int n = 0;
    for (int y = 0; y < image.h; ++y)
        n += pixel(image, x, y).r != 0;
    return n;
}

}  // namespace

TEST(Path, ClosesOnlyAfterADrawingVertex)
{
    Path path;
    // An empty path has nothing to close, so no entry may appear.
    path.close();
    EXPECT_TRUE(commands(path).empty());
    path.addRect(1, 2, 3, 4);
    // addRect already ends with a closing entry, so this close() must not add a second one: four
    // corners and one end_poly make five entries.
    path.close();
    const std::vector<unsigned> rect = {agg::path_cmd_move_to, agg::path_cmd_line_to, agg::path_cmd_line_to,
                                        agg::path_cmd_line_to, unsigned(agg::path_cmd_end_poly) | unsigned(agg::path_flags_close)};
    EXPECT_EQ(commands(path), rect);
    // end_poly is 0x0F and the close flag 0x40 in AGG, together 0x4F.
    EXPECT_EQ(rect.back(), 0x4Fu);
    double x = -1, y = -1;
    // Entry 4 is the closing one. It carries the coordinates (0, 0), and the start values of -1
    // show that they were really written.
    path.vertices().vertex(4, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST(Path, ConvertsAndClampsTheColour)
{
    // Values are clamped to 0..1 and rounded to a byte: 0.5 * 255 = 127.5 becomes 128, 1.7 becomes
    // 255 and -0.3 becomes 0. NaN has to end as 0 too.
    struct Case {
        double v;
        int byte;
    } const cases[] = {{1.0, 255}, {0.0, 0}, {0.5, 128}, {1.7, 255}, {-0.3, 0},
                       {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        // The background is 9, not 0, so an expected 0 can only come from drawing.
        Image image = blank(2, 2, 3, 8, 9);
        Path path;
        path.setFillColor(c.v, 0, 1, 1);
        path.addRect(0, 0, 2, 2);
        path.draw(image, Path::fill_non_zero, agg::trans_affine());
        EXPECT_EQ(pixel(image, 1, 1), (pictures::Pixel{c.byte, 0, 255, 255}));
    }
    {
        SCOPED_TRACE("opacity above 1 copies, below 0 draws nothing");
        Image image = blank(2, 1, 1, 8, 9);
        Path over, under;
        over.setFillColor(1, 1, 1, 3.0);
        over.addRect(0, 0, 1, 1);
        over.draw(image, Path::fill_non_zero, agg::trans_affine());
        under.setFillColor(1, 1, 1, -2.0);
        under.addRect(1, 0, 2, 1);
        under.draw(image, Path::fill_non_zero, agg::trans_affine());
        // Opacity 3.0 acts as 1 and replaces the 9 with 255; opacity -2.0 acts as 0, so the second
        // pixel keeps its 9.
        EXPECT_EQ(pixel(image, 0, 0).r, 255);
        EXPECT_EQ(pixel(image, 1, 0).r, 9);
    }
}

TEST(Path, FillsByTheRuleAndStrokesInOutputPixels)
{
    {
        SCOPED_TRACE("overlapping rectangles: even-odd leaves the overlap empty, non-zero fills it");
        // The rectangles share columns 4 to 7 and run the same way round, so the winding number
        // there is 2: not zero, hence filled by one rule, but even, hence empty by the other.
        // Columns 2, 6 and 10 probe the left part, the overlap and the right part.
        for (Path::filling_rule_t rule : {Path::fill_non_zero, Path::fill_even_odd}) {
            Image image = blank(12, 4, 1, 8, 0);
            Path path;
            path.setFillColor(1, 1, 1, 1);
            path.addRect(0, 0, 8, 4);
            path.addRect(4, 0, 12, 4);
            path.draw(image, rule, agg::trans_affine());
            EXPECT_EQ(pixel(image, 2, 2).r, 255);
            EXPECT_EQ(pixel(image, 6, 2).r, rule == Path::fill_even_odd ? 0 : 255);
            EXPECT_EQ(pixel(image, 10, 2).r, 255);
        }
    }
    {
        SCOPED_TRACE("a stroke under a transform scaling by 2 keeps its stored width");
        Image image = blank(40, 40, 1, 8, 0);
        Path path;
        path.setFillColor(1, 1, 1, 1);
        path.setLineWidth(2);
        path.moveTo(2, 10);
        path.addLineTo(18, 10);
        // The line at y = 10 lands on y = 20 and the width stays 2, so rows 19 and 20 are inked; a
        // width scaled along would ink 18 to 21. In x the line runs from 4 to 36, which leaves
        // column 2 blank.
        path.draw(image, Path::fill_stroke, agg::trans_affine_scaling(2));
        EXPECT_EQ(inkedRowCount(image, 20), 2);
        EXPECT_EQ(pixel(image, 20, 19).r, 255);
        EXPECT_EQ(pixel(image, 20, 20).r, 255);
        EXPECT_EQ(pixel(image, 2, 19).r, 0);  // before the scaled start
    }
    {
        SCOPED_TRACE("dashes cut the stroke into pieces after the transform");
        Image image = blank(40, 4, 1, 8, 0);
        Path path;
        path.setFillColor(1, 1, 1, 1);
        path.setLineWidth(2);
        path.setLineDash(0, {4, 4, 99});  // the unpaired 99 is ignored
        path.moveTo(0, 1);
        path.addLineTo(20, 1);
        // The line becomes 40 pixels long and is then cut 4 on, 4 off: columns 0 to 3 are inked, 4
        // to 7 empty, 8 to 11 inked and so on. Dashes cut before the transform would be 8 pixels
        // long in x and ink columns 5 and 6.
        path.draw(image, Path::fill_stroke, agg::trans_affine_scaling(2, 1));
        for (int x : {1, 2, 9, 10, 17, 33})
            EXPECT_EQ(pixel(image, x, 1).r, 255) << x;
        for (int x : {5, 6, 13, 14, 21, 38})
            EXPECT_EQ(pixel(image, x, 1).r, 0) << x;
    }
}

TEST(Path, ClipsToTheImageAndMarksItModified)
{
    {
        SCOPED_TRACE("a rectangle larger than the image fills all of it");
        // One bit per pixel: a row of five fits in one byte, with the pixels in the five high
        // bits. All set gives 0xF8, and the three low bits keep the 0 of the blank image.
        Image image = blank(5, 5, 1, 1, 0);
        Path path;
        path.setFillColor(1, 1, 1, 1);
        path.addRect(-10, -10, 10, 10);
        path.draw(image, Path::fill_non_zero, agg::trans_affine());
        for (int y = 0; y < 5; ++y)
            EXPECT_EQ(image.getRawData()[y], 0xF8) << y;  // padding bits untouched
    }
    {
        SCOPED_TRACE("an empty path draws nothing but marks the image modified");
        Image image = blank(3, 3, 3, 8, 0);
        Path path;
        path.draw(image, Path::fill_non_zero, agg::trans_affine());
        EXPECT_TRUE(image.modified);
        EXPECT_EQ(pixel(image, 1, 1), (pictures::Pixel{0, 0, 0, 255}));
    }
}

TEST(Path, HostileGeometryEndsQuicklyWithinTheImage)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* why;
        double x1, y1, x2, y2, width;
        Path::filling_rule_t rule;
        std::vector<double> dashes;
    } const cases[] = {
        {"rectangle of 10^12 pixels", -1e12, -1e12, 1e12, 1e12, 1, Path::fill_non_zero, {}},
        {"infinite corner", -inf, 0, 5, 5, 1, Path::fill_even_odd, {}},
        {"NaN corner", nan, 0, 5, 5, 1, Path::fill_non_zero, {}},
        {"huge stroke width", 0, 0, 5, 5, 1e15, Path::fill_stroke, {}},
        {"NaN stroke width", 0, 0, 5, 5, nan, Path::fill_stroke, {}},
        {"dashes too short to draw", -1e9, 2, 1e9, 2, 1, Path::fill_stroke, {1e-12, 1e-12}},
        {"negative and NaN dashes", 0, 2, 50, 2, 1, Path::fill_stroke, {-3, nan, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Image image = blank(16, 16, 3, 16, 0);
        Path path;
        path.setFillColor(1, 1, 1, 1);
        path.setLineWidth(c.width);
        path.setLineDash(0, c.dashes);
        path.addRect(c.x1, c.y1, c.x2, c.y2);
        // A steady clock, so that a change of the system time cannot disturb the limit.
        const auto start = std::chrono::steady_clock::now();
        path.draw(image, c.rule, agg::trans_affine());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(image.modified);
    }
}
