// Font engine: names, signatures, the font cache, glyphs; the glyph cache.

#include "drawing/FontEngine.hpp"

#include "Pictures.hpp"
#include "TestSupport.hpp"
#include "drawing/ImageRenderer.hpp"
#include "drawing/GlyphCache.hpp"
#include "platform/fonts/Fonts.hpp"

#include <agg_bounding_rect.h>
#include <agg_renderer_scanline.h>
#include <gtest/gtest.h>

namespace {

// Checks how the font engine resolves a request to a current font, keeps fonts under their
// signatures and prepares glyphs, and how GlyphCache stores those glyphs and replays them. The
// usual order is height, load_font, then prepare_glyph, whose results are read from the engine
// before the next glyph replaces them; several tests break that order on purpose to pin down the
// failure results. A GlyphCache follows whatever font its engine has current. The expected metrics
// and bounds belong to the font files named here, so other fonts would change the numbers.
const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kNimbusMono = "/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Regular.otf";

// Returns -1 for a glyph that could not be prepared, which keeps failure apart from the genuine
// zero advance of a combining mark.
double advanceOf(agg::font_engine_coretext_base& engine, unsigned code)
{
    return engine.prepare_glyph(code) ? engine.advance_x() : -1;
}

}  // namespace

TEST(FontEngine, ResolvesGenericNamesAndAppendsStyles)
{
    // Generic names match in any letter case. A null, empty or "regular" style adds nothing, a
    // full style name is joined with a hyphen, and the single letter "B" adds no suffix.
    struct Case {
        const char* name;
        const char* style;
        std::string resolved;
    } const cases[] = {
        {"SANS", nullptr, platform::systemFontName()},
        {"Sans-Serif", nullptr, platform::systemFontName()},
        {"System", "", platform::systemFontName()},
        {"serif", "Bold", "Times New Roman-Bold"},
        {"Serif", "regular", "Times New Roman"},
        {"serif", "B", "Times New Roman"},
        {"MONOSPACE", nullptr, "Monaco"},
        {"Helvetica", "Oblique", "Helvetica-Oblique"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agg::font_engine_coretext_int32 engine;
        engine.height(12);
        ASSERT_TRUE(engine.load_font(c.name, c.style, agg::glyph_ren_outline));
        EXPECT_EQ(engine.name(), c.resolved);
        // rfind from position 0 tests for a prefix. The comma is part of it so that "Times New
        // Roman-Bold" cannot pass for "Times New Roman".
        EXPECT_EQ(std::string(engine.font_signature()).rfind(c.resolved + ",", 0), 0u);
    }
    EXPECT_EQ(agg::sysfont, platform::systemFontName());
}

TEST(FontEngine, SignatureNamesEverythingThatShapesAGlyph)
{
    agg::font_engine_coretext_int32 engine;
    // Before the first load the signature is an empty string, not a null pointer.
    EXPECT_STREQ(engine.font_signature(), "");
    EXPECT_EQ(engine.change_stamp(), 0);
    engine.height(20);
    ASSERT_TRUE(engine.load_font("Helvetica", nullptr, agg::glyph_ren_outline));
    // The whole string is compared because find_font looks fonts up by it: a setting missing from
    // it would let two different fonts share one cache entry. The height set above shows up as
    // 20.000000.
    EXPECT_STREQ(engine.font_signature(),
                 "Helvetica,2,0:20.000000x0.000000,1,0,00000000,"
                 "000100000000000000000000000100000000000000000000");
    EXPECT_EQ(engine.change_stamp(), 1);  // no font was current at the first lookup

    // The raster renderings hash the identity gamma; native ones are served by them.
    ASSERT_TRUE(engine.load_font("Helvetica", nullptr, agg::glyph_ren_native_mono));
    // rendering() reports the rendering that took the place of the requested one, so callers
    // choosing an adaptor must ask the engine.
    EXPECT_EQ(engine.rendering(), agg::glyph_ren_agg_mono);
    EXPECT_STREQ(engine.font_signature(),
                 "Helvetica,3,0:20.000000x0.000000,1,0,29058C73,"
                 "000100000000000000000000000100000000000000000000");
    ASSERT_TRUE(engine.load_font("Helvetica", nullptr, agg::glyph_ren_native_gray8));
    EXPECT_EQ(engine.rendering(), agg::glyph_ren_agg_gray8);
}

TEST(FontEngine, CachesFontsFirstInFirstOut)
{
    // The argument limits the cache to two fonts, so the third distinct name below forces one out.
    agg::font_engine_coretext_int32 engine(2);
    engine.height(16);
    auto load = [&](const char* name) {
        EXPECT_TRUE(engine.load_font(name, nullptr, agg::glyph_ren_outline)) << name;
        return std::string(engine.font_signature());
    };
    const std::string a = load("Helvetica");
    EXPECT_EQ(load("Helvetica"), a);
    EXPECT_EQ(engine.num_fonts(), 1u);
    const std::string b = load("Courier");
    EXPECT_EQ(load("Helvetica"), a);  // a hit does not refresh the entry
    EXPECT_EQ(engine.num_fonts(), 2u);
    // Helvetica goes although it was requested last, because it was loaded first. Dropping the
    // least recently used font would have removed Courier instead.
    load("Times New Roman");
    EXPECT_EQ(engine.num_fonts(), 2u);
    EXPECT_EQ(engine.find_font(a.c_str()), -1);
    // The remaining entries move down: Courier was at index 1 and is now at 0.
    EXPECT_EQ(engine.find_font(b.c_str()), 0);

    // After a failure no font is current, so the next load builds its font
    // anew and caches it again.
    agg::font_engine_coretext_int32 roomy(4);
    roomy.height(16);
    ASSERT_TRUE(roomy.load_font("Courier", nullptr, agg::glyph_ren_outline));
    ASSERT_TRUE(roomy.load_font("Courier", nullptr, agg::glyph_ren_outline));
    EXPECT_EQ(roomy.num_fonts(), 1u);
    // A failed load also drops the font that was current, so the signature turns empty, glyphs are
    // refused and both metrics read 0.
    EXPECT_FALSE(roomy.load_font("/nonexistent/font.ttf", nullptr, agg::glyph_ren_outline));
    EXPECT_STREQ(roomy.font_signature(), "");
    EXPECT_FALSE(roomy.prepare_glyph('A'));
    EXPECT_EQ(roomy.ascender(), 0);
    EXPECT_EQ(roomy.descender(), 0);
    ASSERT_TRUE(roomy.load_font("Courier", nullptr, agg::glyph_ren_outline));
    EXPECT_EQ(roomy.num_fonts(), 2u);
    // Both Courier entries carry the same signature, and the search returns the first of them.
    EXPECT_EQ(roomy.find_font(roomy.font_signature()), 0);
}

TEST(FontEngine, FontsFromBytesAreCachedByNameAndOwned)
{
    const std::string sans = testsupport::readFile(kDejaVuSans);
    std::string mono = testsupport::readFile(kNimbusMono);
    ASSERT_FALSE(sans.empty());
    ASSERT_FALSE(mono.empty());

    // A second engine loads the same font by path and supplies the advance that the font built
    // from bytes must reproduce.
    agg::font_engine_coretext_int32 reference;
    reference.height(24);
    ASSERT_TRUE(reference.load_font(kDejaVuSans, nullptr, agg::glyph_ren_outline));
    const double sansI = advanceOf(reference, 'i');

    agg::font_engine_coretext_int32 engine;
    engine.height(24);
    {
        std::string bytes = sans;  // freed before the font is used
        ASSERT_TRUE(engine.load_font("memory", nullptr, agg::glyph_ren_outline, bytes.data(), long(bytes.size())));
    }
    EXPECT_EQ(advanceOf(engine, 'i'), sansI);
    // Other bytes under the same name, style and height: the first font.
    ASSERT_TRUE(engine.load_font("memory", nullptr, agg::glyph_ren_outline, mono.data(), long(mono.size())));
    // The second font is monospaced, so its 'i' would be much wider; an equal advance shows that
    // the cached sans font was kept.
    EXPECT_EQ(advanceOf(engine, 'i'), sansI);
    EXPECT_EQ(engine.num_fonts(), 1u);

    // A new name is needed here, because bytes given under a cached name are not looked at.
    const std::string junk = "definitely not a font file";
    EXPECT_FALSE(engine.load_font("junk", nullptr, agg::glyph_ren_outline, junk.data(), long(junk.size())));
}

TEST(FontEngine, PreparesGlyphs)
{
    agg::font_engine_coretext_int32 engine;
    engine.height(100);
    EXPECT_FALSE(engine.prepare_glyph('A'));
    ASSERT_TRUE(engine.load_font(kDejaVuSans, nullptr, agg::glyph_ren_outline));
    // At height 100 the metrics read as hundredths of an em.
    EXPECT_NEAR(engine.ascender(), 92.8, 0.1);
    EXPECT_NEAR(engine.descender(), -23.6, 0.1);

    {
        SCOPED_TRACE("H as an outline, y up, then flipped");
        ASSERT_TRUE(engine.prepare_glyph('H'));
        EXPECT_EQ(engine.data_type(), agg::glyph_data_outline);
        EXPECT_EQ(engine.bounds().y1, 0);
        EXPECT_EQ(engine.bounds().y2, 73);  // cap height 0.729 em, rounded up
        // A vertex of the serialized outline is two 32-bit coordinates, 8 bytes in all.
        EXPECT_EQ(engine.data_size() % 8, 0u);
        EXPECT_GT(engine.data_size(), 0u);
        // The flip applies from the next prepare_glyph on, without loading the font again. It
        // mirrors 0 .. 73 to -73 .. 0, so y1 remains the smaller bound, and it stays on for the
        // raster checks further down.
        engine.flip_y(true);
        ASSERT_TRUE(engine.prepare_glyph('H'));
        EXPECT_EQ(engine.bounds().y1, -73);
        EXPECT_EQ(engine.bounds().y2, 0);
    }
    {
        SCOPED_TRACE("a space has no outline but an advance");
        // Preparing succeeds even though there is nothing to draw, so empty data must not be taken
        // for a failure.
        ASSERT_TRUE(engine.prepare_glyph(' '));
        EXPECT_EQ(engine.data_size(), 0u);
        EXPECT_EQ(engine.bounds().x1, 0);
        EXPECT_EQ(engine.bounds().y1, 0);
        EXPECT_EQ(engine.bounds().x2, 0);
        EXPECT_EQ(engine.bounds().y2, 0);
        EXPECT_NEAR(engine.advance_x(), 31.8, 0.1);
        EXPECT_EQ(engine.advance_y(), 0);
    }
    {
        SCOPED_TRACE("a combining mark does not advance");
        ASSERT_TRUE(engine.prepare_glyph(0x0301));
        EXPECT_EQ(engine.advance_x(), 0);
        EXPECT_NE(engine.glyph_index(), 0u);
    }
    {
        SCOPED_TRACE("code points are looked up whole");
        ASSERT_TRUE(engine.prepare_glyph(0x1F600));
        const unsigned smiley = engine.glyph_index();
        // 0xF600 is 0x1F600 cut to 16 bits, and 0x10041 cut the same way is 'A' (0x41). A lookup
        // that dropped the high bits would mix these pairs up.
        EXPECT_FALSE(engine.prepare_glyph(0xF600));
        EXPECT_FALSE(engine.prepare_glyph(0x10041));  // not 'A'
        ASSERT_TRUE(engine.prepare_glyph('A'));
        EXPECT_NE(engine.glyph_index(), smiley);
    }
    {
        SCOPED_TRACE("raster renderings");
        ASSERT_TRUE(engine.load_font(kDejaVuSans, nullptr, agg::glyph_ren_agg_gray8));
        ASSERT_TRUE(engine.prepare_glyph('H'));
        EXPECT_EQ(engine.data_type(), agg::glyph_data_gray8);
        // AGG's serialized scanlines open with four 32-bit bounds, 16 bytes, so anything longer
        // holds at least some scanline data.
        EXPECT_GT(engine.data_size(), 16u);
        EXPECT_EQ(engine.bounds().y1, -73);
        ASSERT_TRUE(engine.load_font(kDejaVuSans, nullptr, agg::glyph_ren_agg_mono));
        ASSERT_TRUE(engine.prepare_glyph('H'));
        EXPECT_EQ(engine.data_type(), agg::glyph_data_mono);
        // A rendering value outside the enumeration still loads; it is refused only when a glyph
        // is prepared.
        ASSERT_TRUE(engine.load_font(kDejaVuSans, nullptr, agg::glyph_rendering(7)));
        EXPECT_FALSE(engine.prepare_glyph('H'));
    }
    double x = 3, y = 4;
    // Without kerning the call returns false and must leave the caller's pen position alone.
    EXPECT_FALSE(engine.add_kerning(1, 2, &x, &y));
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
}

TEST(FontEngine, SixteenBitOutlinesRefuseWhatTheyCannotHold)
{
    // The heights lie on either side of the 16-bit limit. AGG's packed coordinate gives one bit to
    // the vertex command and six to the fraction, which leaves 16384 / 64 = 256 pixels each way.
    for (double height : {100.0, 1000.0}) {
        SCOPED_TRACE(height);
        agg::font_engine_coretext_int16 narrow;
        agg::font_engine_coretext_int32 wide;
        narrow.height(height);
        wide.height(height);
        ASSERT_TRUE(narrow.load_font(kDejaVuSans, nullptr, agg::glyph_ren_outline));
        ASSERT_TRUE(wide.load_font(kDejaVuSans, nullptr, agg::glyph_ren_outline));
        ASSERT_TRUE(wide.prepare_glyph('W'));
        // Makes sure the glyph is wide enough for the test: at height 1000 it passes 900 pixels,
        // far beyond 256.
        EXPECT_GT(wide.bounds().x2, height * 0.9);
        // 16 bits hold +-256 pixels: a 1000-pixel glyph is refused, not wrapped.
        EXPECT_EQ(narrow.prepare_glyph('W'), height < 256);
        if (height < 256) {
            EXPECT_EQ(narrow.bounds().x2, wide.bounds().x2);
        }
    }
}

TEST(GlyphCache, KeepsGlyphsPerFontAndFullCodePoint)
{
    agg::font_engine_coretext_int32 engine;
    // Room for a single font table, so that loading another font later has to drop the first.
    GlyphCache cache(engine, 1);
    EXPECT_EQ(cache.glyph('A'), nullptr);  // no font yet
    engine.height(40);
    ASSERT_TRUE(engine.load_font(kDejaVuSans, nullptr, agg::glyph_ren_outline));
    auto a = cache.glyph('A');
    ASSERT_NE(a, nullptr);
    // The same pointer means that the second request was answered from the table and not prepared
    // again.
    EXPECT_EQ(cache.glyph('A'), a);
    EXPECT_NE(cache.glyph(0x1F600), nullptr);
    EXPECT_EQ(cache.glyph(0xF600), nullptr);

    // The stored outline reads back through the path adaptor at the pen.
    cache.init_embedded_adaptors(a.get(), 100, 10);
    // The adaptor has to be initialised with the glyph and pen position before it is read. One
    // unit of slack is allowed because bounds are whole pixels while outline points have
    // fractions.
    double x1, y1, x2, y2;
    ASSERT_TRUE(agg::bounding_rect_single(cache.path_adaptor(), 0, &x1, &y1, &x2, &y2));
    EXPECT_NEAR(x1, 100 + a->bounds.x1, 1);
    EXPECT_NEAR(y2, 10 + a->bounds.y2, 1);

    // Another font drops the only table; a glyph still held stays valid.
    ASSERT_TRUE(engine.load_font("Courier", nullptr, agg::glyph_ren_outline));
    // Loading a font on the engine is enough: the cache notices the change at the next request.
    auto courierA = cache.glyph('A');
    ASSERT_NE(courierA, nullptr);
    // The first glyph is still held, so its address cannot have been reused and comparing the
    // pointers is meaningful.
    EXPECT_NE(courierA, a);
    EXPECT_EQ(a->data.size() % 8, 0u);
    EXPECT_FALSE(a->data.empty());
}

TEST(GlyphCache, RasterGlyphsRenderThroughTheirScanlineAdaptors)
{
    // Gray and mono glyphs are stored differently, and each kind has its own adaptor and scanline.
    for (agg::glyph_rendering rendering : {agg::glyph_ren_agg_gray8, agg::glyph_ren_agg_mono}) {
        SCOPED_TRACE(int(rendering));
        agg::font_engine_coretext_int32 engine;
        GlyphCache cache(engine);
        engine.height(40);
        // Image rows run downward, so the outline is flipped before any glyph is cached; the
        // letter then stands above the pen at negative y.
        engine.flip_y(true);
        ASSERT_TRUE(engine.load_font(kDejaVuSans, nullptr, rendering));
        auto h = cache.glyph('H');
        ASSERT_NE(h, nullptr);

        Image image = pictures::blank(80, 80, 1, 8, 0);
        renderer_velt_image base(image);
        cache.init_embedded_adaptors(h.get(), 10, 60);
        if (rendering == agg::glyph_ren_agg_gray8) {
            agg::renderer_scanline_aa_solid<renderer_velt_image> solid(base);
            solid.color(agg::rgba8(255, 255, 255, 255));
            agg::render_scanlines(cache.gray8_adaptor(), cache.gray8_scanline(), solid);
        } else {
            agg::renderer_scanline_bin_solid<renderer_velt_image> solid(base);
            solid.color(agg::rgba8(255, 255, 255, 255));
            agg::render_scanlines(cache.mono_adaptor(), cache.mono_scanline(), solid);
        }
        // The inked rows and columns are the glyph's bounds moved to (10, 60).
        int x1 = 80, y1 = 80, x2 = -1, y2 = -1;
        // The extremes start out inverted, so the first inked pixel sets all four. Faint
        // anti-aliased pixels count as ink too.
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x)
                if (pictures::pixel(image, x, y).r > 0)
                    x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
        EXPECT_EQ(x1, 10 + h->bounds.x1);
        EXPECT_EQ(y1, 60 + h->bounds.y1);
        // The upper bounds are exclusive: a glyph ending at y2 = 0 with the pen at 60 has its last
        // inked row at 59.
        EXPECT_EQ(x2 + 1, 10 + h->bounds.x2);
        EXPECT_EQ(y2 + 1, 60 + h->bounds.y2);
        EXPECT_EQ(y2, 59);  // standing on the baseline
        // The middle of the left stem is fully covered.
        EXPECT_EQ(pictures::pixel(image, 10 + h->bounds.x1 + 2, 45).r, 255);
    }
}
