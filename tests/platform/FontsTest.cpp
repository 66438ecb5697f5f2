// The font service: names, font-file bytes, glyphs, outlines and metrics.

#include "platform/fonts/Fonts.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

// This path serves as a name for createWithName and as the source of the raw bytes for
// createWithData. The exact metrics checked below hold for this face alone.
const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Goes from character to glyph to advance, in the units of the font's size. A character the face
// lacks maps to glyph 0, so that glyph's advance is what comes back.
double advanceOf(const platform::Font& font, char32_t c)
{
    return font.glyphAdvance(font.glyphForCharacter(c)).width;
}

}  // namespace

TEST(Fonts, ResolvesNamesAsThePlatformDoes)
{
    struct Case {
        const char* name;
        const char* font;  // PostScript name of the face found
    } const cases[] = {
        {"Helvetica", "NimbusSans-Regular"},
        {"Helvetica-Bold", "NimbusSans-Bold"},
        {"Times New Roman", "NimbusRoman-Regular"},
        {"Times New Roman-Bold", "NimbusRoman-Bold"},
        {"Courier", "NimbusMonoPS-Regular"},
        {"NimbusSans-Italic", "NimbusSans-Italic"},   // a PostScript name
        {"DejaVu Sans-Bold", "DejaVuSans-Bold"},       // family and style
        {"DejaVu Sans", "DejaVuSans"},
        {kDejaVuSans, "DejaVuSans"},                  // a file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto font = platform::Font::createWithName(c.name, 20);
        // ASSERT ends the test here, because the next lines dereference the pointer.
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->name(), c.font);
        EXPECT_EQ(font->size(), 20);
    }
    {
        SCOPED_TRACE("Monaco stands for a monospaced face");
        auto mono = platform::Font::createWithName("Monaco", 10);
        ASSERT_NE(mono, nullptr);
        // A narrow and a wide letter advance equally only in a fixed-pitch face, so the check
        // holds whichever face is substituted.
        EXPECT_EQ(advanceOf(*mono, 'i'), advanceOf(*mono, 'W'));
    }
    {
        SCOPED_TRACE("an unknown family still gets the best match; a missing file gets nothing");
        EXPECT_NE(platform::Font::createWithName("No Such Family 12345", 10), nullptr);
        EXPECT_EQ(platform::Font::createWithName("/nonexistent/font.ttf", 10), nullptr);
    }
    EXPECT_FALSE(platform::systemFontName().empty());
    // The system font's name has to work as input to createWithName, not merely be non-empty.
    EXPECT_EQ(platform::Font::createWithName(platform::systemFontName(), 12)->name(), "DejaVuSans");
}

TEST(Fonts, MakesFontsFromBytesItOwns)
{
    std::string bytes = testsupport::readFile(kDejaVuSans);
    ASSERT_GT(bytes.size(), 1000u);
    auto font = platform::Font::createWithData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 32);
    ASSERT_NE(font, nullptr);
    // The caller's buffer may go away: the font keeps its own copy.
    std::string(bytes.size(), 'x').swap(bytes);
    // The swap moved the font bytes into a temporary that died with that statement, so a font
    // still pointing at them would fail on the outline requested next.
    bytes.clear();
    std::vector<platform::OutlineElement> outline;
    EXPECT_TRUE(font->glyphOutline(font->glyphForCharacter('O'), outline));
    // The two contours of an O need a MoveTo and a Close each, which makes four, so more than four
    // means curves lie between them.
    EXPECT_GT(outline.size(), 4u);
    EXPECT_EQ(font->name(), "DejaVuSans");

    // No bytes, too few bytes and plenty of zero bytes must each yield null rather than a font
    // without glyphs.
    for (const std::string& junk : {std::string(), std::string("not a font"), std::string(5000, '\0')}) {
        SCOPED_TRACE(junk.size());
        EXPECT_EQ(platform::Font::createWithData(reinterpret_cast<const uint8_t*>(junk.data()), junk.size(), 12),
                  nullptr);
    }
}

TEST(Fonts, GlyphsOutlinesAndMetricsScaleWithTheSize)
{
    auto small = platform::Font::createWithName(kDejaVuSans, 10);
    auto large = platform::Font::createWithName(kDejaVuSans, 1000);
    ASSERT_TRUE(small && large);

    const unsigned h = small->glyphForCharacter('H');
    // Glyph 0 is the answer for a character the face lacks.
    ASSERT_NE(h, 0u);
    std::vector<platform::OutlineElement> a, b;
    ASSERT_TRUE(small->glyphOutline(h, a));
    ASSERT_TRUE(large->glyphOutline(h, b));
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.front().kind, platform::OutlineElement::MoveTo);
    EXPECT_EQ(a.back().kind, platform::OutlineElement::Close);
    double top = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < a[i].count; ++k) {
            // Points scale by exactly 1000 / 10 = 100. Fitting the outline to whole pixels at size
            // 10 would break this tolerance.
            EXPECT_NEAR(a[i].points[k].x * 100, b[i].points[k].x, 1e-9);
            top = std::max(top, a[i].points[k].y);
        }
    // Cap height of DejaVu Sans is 0.729 em, above the baseline (y up).
    EXPECT_NEAR(top, 7.29, 0.01);
    EXPECT_NEAR(small->ascent(), 9.28, 0.01);
    // The descent is a positive distance although it lies below the baseline.
    EXPECT_NEAR(small->descent(), 2.36, 0.01);
    EXPECT_NEAR(advanceOf(*large, 'H'), 100 * advanceOf(*small, 'H'), 1e-9);

    std::vector<platform::OutlineElement> space;
    // A blank glyph succeeds with an empty outline, unlike the glyph number outside the font
    // further down, which returns false.
    EXPECT_TRUE(small->glyphOutline(small->glyphForCharacter(' '), space));
    EXPECT_TRUE(space.empty());
    EXPECT_GT(advanceOf(*small, ' '), 0);

    // Characters beyond the 16-bit plane are looked up by their full code point.
    EXPECT_NE(small->glyphForCharacter(0x1F600), 0u);
    EXPECT_EQ(small->glyphForCharacter(0xF600), 0u);
    // Cut to 16 bits, 0x1F600 would become 0xF600 and 0x10041 would become 0x41, the letter A, so
    // a shortened lookup would wrongly find a glyph here.
    EXPECT_EQ(small->glyphForCharacter(0x10041), 0u);

    std::vector<platform::OutlineElement> none;
    EXPECT_FALSE(small->glyphOutline(1u << 30, none));
    EXPECT_EQ(small->glyphAdvance(1u << 30).width, 0);
}

TEST(Fonts, FontsOnSeveralThreadsAreIndependent)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector never reallocates and each thread writes its
    // own element without a lock.
    std::vector<double> widths(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&widths, i] {
            auto font = platform::Font::createWithName(i % 2 ? "Helvetica" : "sans", 12);
            double w = 0;
            for (char32_t c = 32; c < 127; ++c) {
                std::vector<platform::OutlineElement> outline;
                font->glyphOutline(font->glyphForCharacter(c), outline);
                w += advanceOf(*font, c);
            }
            widths[size_t(i)] = w;
        });
    // The widths may be read only after every thread has ended.
    for (auto& t : threads)
        t.join();
    // Threads 0 and 1 are the references for the two names: widths[5] is compared with widths[1].
    // Exact equality is fair because equal advances are added in the same order.
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(widths[size_t(i)], widths[size_t(i % 2)]);
}
