// An imprint-like page (a box with text over it), drawn the way the
// application's imprinter draws, on one thread and on several at once.

#include "drawing/Path.hpp"

#include "Pictures.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

using pictures::blank;

namespace {

// Measures the text under a rotation, places the measured box's corner at
// (60, 40), draws a box behind the text (measured unturned) and then the text.
void imprint(Image& page, Path::filling_rule_t rule)
{
    const char* text = "Ondrel 2026-12-14\tpage 7\nBatch \xC3\xA9t\xC3\xA9 #42";
    const double height = 36;
    Path box, words;
    box.setFillColor(1.0, 0.9, 0.4, 0.6);
    words.setFillColor(0.7, 0.0, 0.1, 1.0);
    words.setLineWidth(1.5);

    agg::trans_affine mtx = agg::trans_affine_rotation(-20 * M_PI / 180);
    words.moveTo(0, 0);
    double w, h, xoff, yoff;
    ASSERT_TRUE(words.drawText(page, text, height, "Helvetica", mtx, rule, &w, &h, &xoff, &yoff));
    // Top-left corner of the measured box at (60, 40).
    mtx *= agg::trans_affine_translation(60 + xoff, 40 + yoff);

    ASSERT_TRUE(words.drawText(page, text, height, "Helvetica", agg::trans_affine(), rule, &w, &h, &xoff, &yoff));
    box.addRect(-xoff, -yoff, w - xoff, h - yoff);
    box.draw(page, Path::fill_non_zero, mtx);
    ASSERT_TRUE(words.drawText(page, text, height, "Helvetica", mtx, rule));
}

Image page(Path::filling_rule_t rule)
{
    Image image = blank(640, 400, 3, 8, 255);
    imprint(image, rule);
    return image;
}

}  // namespace

TEST(Imprint, SamePixelsOnOneThreadAndOnMany)
{
    testsupport::TempDir dir;
    const Path::filling_rule_t rules[] = {Path::fill_non_zero, Path::fill_stroke};
    std::vector<std::string> alone;
    for (Path::filling_rule_t rule : rules) {
        Image image = page(rule);
        alone.push_back(dir.file("alone" + std::to_string(int(rule)) + ".ppm"));
        testsupport::writeFile(alone.back(), pictures::pnm(image));
    }
    // The PNG beside the test program shows how an imprint looks.
    const std::string shown = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "drawing-imprint.png";
    const auto png =
        testsupport::run("convert " + testsupport::quoted(alone[0]) + " " + testsupport::quoted(shown), true);
    EXPECT_EQ(png.status, 0) << png.output;

    constexpr int kThreads = 6;
    std::vector<std::string> many(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            Image image = page(rules[i % 2]);
            many[size_t(i)] = pictures::pnm(image);
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        const std::string file = dir.file("many" + std::to_string(i) + ".ppm");
        testsupport::writeFile(file, many[size_t(i)]);
        const auto ae = testsupport::run("compare -metric AE " + testsupport::quoted(alone[size_t(i % 2)]) + " " +
                                             testsupport::quoted(file) + " null:",
                                         true);
        EXPECT_EQ(ae.status, 0) << ae.output;
        EXPECT_EQ(ae.output, "0");
    }
    // The two styles differ, so the comparison can see a difference.
    const auto styles = testsupport::run(
        "compare -metric AE " + testsupport::quoted(alone[0]) + " " + testsupport::quoted(alone[1]) + " null:", true);
    EXPECT_EQ(styles.status, 1) << styles.output;
}
