// Text drawn from a path: measuring, layout, decoding, failures.

#include "drawing/Path.hpp"

#include "Pictures.hpp"
#include "drawing/FontEngine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <cstring>

using pictures::blank;
using pictures::pixel;

namespace {

// The expected numbers depend on this font's shapes, such as the height of A and the plain bar of
// I, so another font would need other values.
const char* const kFont = "DejaVu Sans";
// A line feed moves the pen by 1.2 times this height, 48 pixels.
const double kHeight = 40;

// What drawText returns through its four pointers. xoff and yoff lead from the top left corner of
// the box to the text's origin, so with the origin at (0, 0) the corner is at minus the offsets.
struct Box {
    double w, h, xoff, yoff;
    // The measured extent in output pixels.
    double x1() const { return -xoff; }
    // y grows downwards, so a glyph standing on the baseline has a negative top: for A, yoff is
    // about 29.2 and y1 about -29.2.
    double y1() const { return -yoff; }
};

// Passing the pointers makes drawText measure instead of draw: the image must stay unmarked and
// the path must gain no vertex, which is checked on each call. The path is new, so the text starts
// at (0, 0), and the tiny image does not limit the box.
Box measure(const char* text, agg::trans_affine mtx = agg::trans_affine(), Path::filling_rule_t rule = Path::fill_non_zero,
            double lineWidth = 1)
{
    Image image = blank(4, 4, 1, 8, 0);
    Path path;
    path.setLineWidth(lineWidth);
    Box b{-1, -1, -1, -1};
    EXPECT_TRUE(path.drawText(image, text, kHeight, kFont, mtx, rule, &b.w, &b.h, &b.xoff, &b.yoff));
    EXPECT_FALSE(image.modified);
    EXPECT_EQ(path.vertices().total_vertices(), 0u);
    return b;
}

// Asks a font engine of its own for the advance of one code point at kHeight, so the tests can
// compare the pen with the font's number instead of with drawText itself. advance_x belongs to the
// glyph prepared last. EXPECT is used because gtest's ASSERT macros cannot stand in a function
// that returns a value.
double advance(unsigned code)
{
    agg::font_engine_coretext_int32 engine;
    engine.height(kHeight);
    EXPECT_TRUE(engine.load_font(kFont, nullptr, agg::glyph_ren_outline));
    EXPECT_TRUE(engine.prepare_glyph(code));
    return engine.advance_x();
}

// The last point of a path.
std::pair<double, double> penOf(const Path& path)
{
    // drawText appends the new pen position to the path as a vertex, so the last vertex tells
    // where the text ended. For an empty path the result is (0, 0).
    double x = 0, y = 0;
    path.vertices().last_vertex(&x, &y);
    return {x, y};
}

// Draws black text on a white 8-bit gray image from (x, y).
Image drawn(const char* text, double x, double y, agg::trans_affine mtx = agg::trans_affine(),
            Path::filling_rule_t rule = Path::fill_non_zero)
{
    Image image = blank(400, 300, 1, 8, 255);
    Path path;
    path.setFillColor(0, 0, 0, 1);
    path.moveTo(x, y);
    EXPECT_TRUE(path.drawText(image, text, kHeight, kFont, mtx, rule));
    return image;
}

// The sizes are compared first, since memcmp takes its length from `a` alone. Both images must
// have the same format, as those made by blank() with equal arguments do; padding bytes count as
// well.
bool samePixels(Image& a, Image& b)
{
    return a.w == b.w && a.h == b.h && std::memcmp(a.getRawData(), b.getRawData(), size_t(a.stride()) * a.h) == 0;
}

}  // namespace

TEST(Text, NullEmptyAndMissingFonts)
{
    {
        SCOPED_TRACE("null text: false, nothing touched");
        Image image = blank(10, 10, 1, 8, 0);
        Path path;
        double w = -7;
        EXPECT_FALSE(path.drawText(image, nullptr, 10, kFont, agg::trans_affine(), Path::fill_non_zero));
        // The same call with the pointers set: null text is refused in measuring mode too, and -7
        // in `w` would show a write through any of the four.
        EXPECT_FALSE(path.drawText(image, nullptr, 10, kFont, agg::trans_affine(), Path::fill_non_zero, &w, &w, &w, &w));
        EXPECT_EQ(w, -7);
        EXPECT_FALSE(image.modified);
        EXPECT_EQ(path.vertices().total_vertices(), 0u);
    }
    {
        SCOPED_TRACE("empty text: true, image marked, pen where the origin lands");
        Image image = blank(10, 10, 1, 8, 0);
        Path path;
        // The pen is at (100, 50) and the translation adds (3, 4), so the text begins and, being
        // empty, ends at (103, 54). That point is the second vertex, after the one from moveTo.
        path.moveTo(100, 50);
        EXPECT_TRUE(path.drawText(image, "", 10, kFont, agg::trans_affine_translation(3, 4), Path::fill_non_zero));
        EXPECT_TRUE(image.modified);
        EXPECT_EQ(path.vertices().total_vertices(), 2u);
        EXPECT_EQ(penOf(path), std::make_pair(103.0, 54.0));
        // Measured from (0, 0), the origin lands on (3, 4) while the empty box stays at (0, 0)
        // with no size, so the offsets are 3 and 4.
        const Box b = measure("", agg::trans_affine_translation(3, 4));
        EXPECT_EQ(b.w, 0);
        EXPECT_EQ(b.h, 0);
        EXPECT_EQ(b.xoff, 3);
        EXPECT_EQ(b.yoff, 4);
    }
    {
        SCOPED_TRACE("a font that cannot load: the message, false, nothing written");
        Image image = blank(10, 10, 1, 8, 0);
        Path path;
        double w = -7;
        // Capturing has to begin before the call; GetCapturedStderr ends it and returns the text.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(path.drawText(image, "x", 10, "/nonexistent/font.ttf", agg::trans_affine(), Path::fill_non_zero,
                                   &w, &w, &w, &w));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to load ttf font: /nonexistent/font.ttf\n");
        EXPECT_EQ(w, -7);
        EXPECT_FALSE(image.modified);
    }
    {
        SCOPED_TRACE("some of the four pointers: measures, writes only those given");
        Image image = blank(10, 10, 1, 8, 0);
        Path path;
        double w = -1, yoff = -1;
        // One pointer that is not null is enough to select measuring, so the image and the path
        // stay untouched although two pointers are missing.
        EXPECT_TRUE(path.drawText(image, "H", kHeight, kFont, agg::trans_affine(), Path::fill_non_zero, &w, nullptr,
                                  nullptr, &yoff));
        EXPECT_EQ(w, measure("H").w);
        EXPECT_EQ(yoff, measure("H").yoff);
        EXPECT_FALSE(image.modified);
        EXPECT_EQ(path.vertices().total_vertices(), 0u);
    }
    {
        SCOPED_TRACE("no font name: the default font file");
        Path path;
        Image image = blank(10, 10, 1, 8, 0);
        EXPECT_TRUE(path.drawText(image, "x", 10, nullptr, agg::trans_affine(), Path::fill_non_zero));
    }
}

TEST(Text, MeasuredBoxIsTheDrawnBoxUnderARotation)
{
    const agg::trans_affine rotation = agg::trans_affine_rotation(30 * M_PI / 180);
    for (Path::filling_rule_t rule : {Path::fill_non_zero, Path::fill_stroke}) {
        SCOPED_TRACE(int(rule));
        Image image = blank(400, 300, 1, 8, 255);
        Path path;
        path.setFillColor(0, 0, 0, 1);
        path.setLineWidth(3);
        path.moveTo(120, 60);
        Box b;
        // Measuring first neither draws nor moves the pen, so the second call draws the same text
        // from the same point (120, 60). `b` has no values before this, hence the ASSERT.
        ASSERT_TRUE(path.drawText(image, "Ondrel 42, Wg", kHeight, kFont, rotation, rule, &b.w, &b.h, &b.xoff,
                                  &b.yoff));
        ASSERT_TRUE(path.drawText(image, "Ondrel 42, Wg", kHeight, kFont, rotation, rule));
        // The bounds start inverted, minimum at the far edge and maximum at -1, so the first inked
        // pixel replaces all four.
        int x1 = image.w, y1 = image.h, x2 = -1, y2 = -1;
        for (int y = 0; y < image.h; ++y)
            for (int x = 0; x < image.w; ++x)
                if (pixel(image, x, y).r < 255)
                    x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
        // The box's corner is where the origin (120, 60) lands minus the offsets.
        const double mx1 = 120 - b.xoff, my1 = 60 - b.yoff;
        // The box has fractional edges and the drawn bounds are whole pixels, hence the tolerance
        // of 1. The last pixel is at corner + size - 1: a box 10 wide from 5 ends at pixel 14.
        EXPECT_NEAR(x1, mx1, 1);
        EXPECT_NEAR(y1, my1, 1);
        EXPECT_NEAR(x2, mx1 + b.w - 1, 1);
        EXPECT_NEAR(y2, my1 + b.h - 1, 1);
    }
}

TEST(Text, LaysOutSpacesTabsAndLines)
{
    const double space = advance(' ');
    {
        SCOPED_TRACE("a space widens the advance, not the box; the baseline is at the origin");
        // `blank` here is the box of a single space and hides the function of that name inside
        // this block. A space has no outline, so its box has no size.
        const Box a = measure("A"), ab = measure("A B"), blank = measure(" ");
        EXPECT_EQ(ab.x1(), a.x1());
        EXPECT_EQ(ab.y1(), a.y1());
        // The height counts one more than the distance between top and bottom, so 1 is taken off
        // again: for A about -29.2 + 30.2 - 1 = 0.
        EXPECT_NEAR(a.y1() + a.h - 1, 0, 1e-9);  // the glyph sits on the baseline
        EXPECT_NEAR(a.yoff, 29.2, 0.1);          // cap height of A above it
        EXPECT_EQ(blank.w, 0);
        EXPECT_EQ(blank.h, 0);
    }
    {
        SCOPED_TRACE("tab stops every 8 columns");
        struct Case {
            const char* tabbed;
            // A tab fills up to the next multiple of 8 characters, counted in characters and not
            // in width, and each missing column is as wide as a space. After "abc" that is 5
            // spaces; after 8 characters the column is already a stop, so the tab adds a full 8.
            const char* spaced;
        } const cases[] = {{"\tX", "        X"}, {"abc\tX", "abc     X"}, {"12345678\tX", "12345678        X"}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.spaced);
            const Box t = measure(c.tabbed), s = measure(c.spaced);
            EXPECT_NEAR(t.x1(), s.x1(), 1e-9);
            EXPECT_NEAR(t.w, s.w, 1e-9);
        }
        EXPECT_NEAR(measure("\tX").x1() - measure("X").x1(), 8 * space, 1e-9);
    }
    {
        SCOPED_TRACE("a line feed returns to x 0, 1.2 heights lower");
        // `fed` has nothing on its first line, so its box is that of "c" alone, moved down by 48.
        // The box of "ab\nc" covers both lines, so only its bottom edge can be compared with
        // `fed`.
        const Box c = measure("c"), second = measure("ab\nc"), fed = measure("\nc");
        EXPECT_NEAR(fed.x1(), c.x1(), 1e-9);
        EXPECT_NEAR(fed.y1(), c.y1() + 1.2 * kHeight, 1e-9);
        EXPECT_NEAR(second.y1() + second.h, fed.y1() + fed.h, 1e-9);
        Image image = blank(10, 10, 1, 8, 0);
        Path path;
        path.moveTo(5, 7);
        ASSERT_TRUE(path.drawText(image, "ab\nc", kHeight, kFont, agg::trans_affine(), Path::fill_non_zero));
        // The pen returns to the x where the text began, 5, not to the image's edge, and ends one
        // advance of "c" further. Its y is 7 + 48 = 55.
        EXPECT_NEAR(penOf(path).first, 5 + advance('c'), 1e-9);
        EXPECT_NEAR(penOf(path).second, 7 + 1.2 * kHeight, 1e-9);
    }
}

TEST(Text, ContinuesWhereTheLastTextEnded)
{
    // The text drawn in one call is the reference for the same text drawn in two: the second call
    // must pick up the pen that the first left in the path.
    Image once = drawn("ABCD", 10, 60);
    Image twice = blank(400, 300, 1, 8, 255);
    Path path;
    path.setFillColor(0, 0, 0, 1);
    path.moveTo(10, 60);
    ASSERT_TRUE(path.drawText(twice, "AB", kHeight, kFont, agg::trans_affine(), Path::fill_non_zero));
    EXPECT_NEAR(penOf(path).first, 10 + advance('A') + advance('B'), 1e-9);
    EXPECT_EQ(penOf(path).second, 60);
    // No moveTo in between, since that would set the pen anew and hide a wrong end position.
    ASSERT_TRUE(path.drawText(twice, "CD", kHeight, kFont, agg::trans_affine(), Path::fill_non_zero));
    EXPECT_TRUE(samePixels(once, twice));

    // After close() the last point is the closing entry's (0, 0).
    Path closed;
    // addRect closes its own outline, so the next text starts at (0, 0) and not at a corner of the
    // rectangle.
    closed.addRect(50, 50, 60, 60);
    Image image = blank(10, 10, 1, 8, 0);
    ASSERT_TRUE(closed.drawText(image, "", kHeight, kFont, agg::trans_affine(), Path::fill_non_zero));
    EXPECT_EQ(penOf(closed), std::make_pair(0.0, 0.0));
}

TEST(Text, RulesFillOrStrokeWithAScaledWidth)
{
    Image nonZero = drawn("Wg8", 20, 100, agg::trans_affine(), Path::fill_non_zero);
    Image evenOdd = drawn("Wg8", 20, 100, agg::trans_affine(), Path::fill_even_odd);
    // The holes in these glyphs stay empty under both rules only if their contours run against the
    // outer ones; otherwise the non-zero rule would fill them.
    EXPECT_TRUE(samePixels(nonZero, evenOdd));

    // DejaVu Sans' I is a plain bar: its stroke widens the box by the width
    // on each side, 2 scaled by 3.
    const agg::trans_affine scale3 = agg::trans_affine_scaling(3);
    // Here the width is scaled: 2 * 3 = 6. Half of the stroke, 3, lies outside each edge of the
    // bar, so the box grows by 3 + 3 = 6 in each direction.
    const Box filled = measure("I", scale3), stroked = measure("I", scale3, Path::fill_stroke, 2);
    EXPECT_NEAR(stroked.w - filled.w, 6, 1e-6);
    EXPECT_NEAR(stroked.h - filled.h, 6, 1e-6);
}

TEST(Text, DecodesUtf8AndReportsBadSequences)
{
    // A message ends with the whole text, not just the bad bytes. "\xC3" "A" is split in two
    // literals because A would otherwise be read as another hex digit. It decodes to (0x03 << 6) |
    // (0x41 & 0x3F) = 0xC1. In the last two cases only the A moves the pen: the cut sequence
    // yields no glyph, and the five bytes with the bad lead are skipped together.
    struct Case {
        const char* why;
        const char* text;
        const char* message;
        double advance;  // of the pen
    } const cases[] = {
        {"two-byte e acute", "\xC3\xA9", "", advance(0xE9)},
        {"four-byte emoji", "\xF0\x9F\x98\x80", "", advance(0x1F600)},
        {"stray continuation byte becomes U+0000", "\x80", "invalid utf-8 count: 1\x80\n", 0},
        {"a bad continuation byte is used all the same", "\xC3" "A",
         "incorrect utf-8 multi-byte mark: \xC3" "A\n", advance(0xC1)},
        {"cut short by the end", "A\xE2\x82", "incorrect utf-8 multi-byte mark: A\xE2\x82\n", advance('A')},
        {"five leading ones", "\xF8\x80\x80\x80\x80" "A", "invalid utf-8 count: 5\xF8\x80\x80\x80\x80" "A\n",
         advance('A')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Image image = blank(50, 50, 1, 8, 0);
        Path path;
        // With the pen at x = 0, its x after drawing is the advance itself.
        path.moveTo(0, 20);
        testing::internal::CaptureStderr();
        // A bad sequence is reported on stderr but is no failure: the result is true in all cases.
        EXPECT_TRUE(path.drawText(image, c.text, kHeight, kFont, agg::trans_affine(), Path::fill_non_zero));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_NEAR(penOf(path).first, c.advance, 1e-9);
    }
}

TEST(Text, HostileHeightsAndMatricesEndQuickly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Heights and matrices that would ask for endless work or leave the range of integer
    // coordinates. drawText must still return true for them within the time limit; the measured
    // numbers and the pixels are not checked.
    struct Case {
        const char* why;
        double height;
        agg::trans_affine mtx;
    } const cases[] = {
        {"zero height", 0, agg::trans_affine()},
        {"negative height", -30, agg::trans_affine()},
        {"NaN height", nan, agg::trans_affine()},
        {"infinite height", inf, agg::trans_affine()},
        {"glyphs of 10^6 pixels", 1e6, agg::trans_affine()},
        {"glyphs beyond 32-bit outlines", 1e9, agg::trans_affine()},
        {"matrix scaling by 10^9", 20, agg::trans_affine_scaling(1e9)},
        {"NaN matrix", 20, agg::trans_affine(nan, 0, 0, nan, nan, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Image image = blank(64, 64, 1, 8, 0);
        Path path;
        path.setFillColor(1, 1, 1, 1);
        path.moveTo(10, 40);
        const auto start = std::chrono::steady_clock::now();
        double w, h, xoff, yoff;
        // The text holds glyphs, a tab and a line feed, so the extreme values pass through each
        // kind of layout step. This call measures and the next one strokes, and one limit covers
        // both.
        EXPECT_TRUE(path.drawText(image, "Hg\tW\nx", c.height, kFont, c.mtx, Path::fill_non_zero, &w, &h, &xoff, &yoff));
        EXPECT_TRUE(path.drawText(image, "Hg\tW\nx", c.height, kFont, c.mtx, Path::fill_stroke));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}
