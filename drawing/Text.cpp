// Text: fonts into the state's engine, glyphs out of its cache, outlines
// into paths and rasterisers.

#include "drawing/Text.hpp"

#include "drawing/OutlineFeed.hpp"
#include "scripting/LuaWrapper.hpp"

#include <agg_conv_curve.h>

#include <cmath>
#include <iostream>

namespace {

// Loads fonts into a shared engine, selects one glyph at a time from the cache and turns its
// outline into path vertices or rasteriser input. setFont has to succeed before selectGlyph can
// find anything, because the lookup uses the engine's current font; the metric and drawing
// functions then read the selected glyph. addToPath and both rasterisers check the glyph and
// position its outline through the same helpers, but only the rasterisers flatten the curves
// first.
typedef agg::serialized_integer_path_adaptor<agg::int32, 6> GlyphOutline;

// Curves of glyph outlines are flattened at this approximation scale.
constexpr double kGlyphCurveApproximation = 1.0;

// The selected glyph's outline when it has one, with the message `missing`
// or `notOutline` written otherwise.
const CachedGlyph* outlineGlyph(const Text& text, const char* missing, const char* notOutline)
{
    if (!text.glyph) {
        std::cerr << missing << std::endl;
        return nullptr;
    }
    if (text.glyph->data_type != agg::glyph_data_outline) {
        std::cerr << notOutline << std::endl;
        return nullptr;
    }
    // Borrowed from text.glyph, so use it only while that selection stays in place.
    return text.glyph.get();
}

void place(GlyphOutline& outline, const CachedGlyph& g, double x, double y)
{
    // The adaptor reads the glyph's bytes in place, so `g` must outlive `outline`. Coordinates are
    // divided by 64 and then offset: a stored 96 with x = 10 comes out at 11.5.
    outline.init(g.data.data(), unsigned(g.data.size()), x, y, 1.0);
}

// Calls `use` with the selected glyph's outline at (x, y), its curves
// flattened, when it has one; else writes the rasterising warning.
template <class Use>
void withFlatGlyph(const Text& text, double x, double y, Use&& use)
{
    const CachedGlyph* g = outlineGlyph(text, "Warning: no glyph", "Warning: unexpected glyph type");
    if (!g)
        return;
    GlyphOutline outline;
    place(outline, *g, x, y);
    agg::conv_curve<GlyphOutline> flat(outline);
    // Set without regard to any matrix applied later, so magnifying enlarges the segments instead
    // of adding more.
    flat.approximation_scale(kGlyphCurveApproximation);
    // `flat` refers to the local `outline`; `use` must consume it before returning and keep no
    // reference.
    use(flat);
}

}  // namespace

int Text::setFont(lua_State* L, TextFonts& fonts, const std::string& family, const std::string& style, double size)
{
    // Any bytes, zero bytes included; none (nil) loads the font by name.
    std::string bytes;
    // Checked before any member or engine setting changes, so a wrong type leaves both as they
    // were. An empty string acts like nil.
    if (!lua_isnoneornil(L, 5) && !LuaWrapper::Convert<std::string>::get(L, 5, bytes))
        LuaWrapper::argError(L, 5, "std::string");
    fontData = std::move(bytes);
    agg::font_engine_coretext_base& engine = fonts.engine;
    engine.hinting(hinting);
    engine.flip_y(true);
    engine.height(size);
    if (!engine.load_font(family.c_str(), style.c_str(), agg::glyph_ren_outline,
                          fontData.empty() ? nullptr : fontData.data(), long(fontData.size()))) {
        std::cerr << "failed to load font: " << family << "-" << style << std::endl;
        lua_pushboolean(L, false);
        return 1;
    }
    engine.height(size);
    const double a = engine.ascender(), d = engine.descender(), total = a - d;
    // The ascender's share of the total is scaled to `size` and floored; the descender is set so
    // that their difference equals the engine's total. With a = 15, d = -5 and size 16, total is
    // 20, ascender floor(0.75 * 16) = 12 and descender 12 - 20 = -8.
    ascender = std::floor(a / total * size);
    descender = ascender - total;
    lua_pushboolean(L, true);
    return 1;
}

bool Text::selectGlyph(TextFonts* fonts, unsigned code)
{
    glyph = fonts ? fonts->cache.glyph(code) : nullptr;
    return glyph != nullptr;
}

int Text::getBounds(lua_State* L)
{
    // Corners are inclusive, hence the + 1 below: x1 = 2, x2 = 5 is 4 wide, and the -1 corners
    // here give a width and height of 0.
    const agg::rect_i b = glyph ? glyph->bounds : agg::rect_i(0, 0, -1, -1);
    lua_pushnumber(L, b.x1);
    lua_pushnumber(L, b.y1);
    lua_pushnumber(L, b.x2 - b.x1 + 1);
    lua_pushnumber(L, b.y2 - b.y1 + 1);
    return 4;
}

int Text::getAdvancements(lua_State* L)
{
    lua_pushnumber(L, glyph ? glyph->advance_x : 0);
    lua_pushnumber(L, glyph ? glyph->advance_y : 0);
    return 2;
}

int Text::getAscenderDescender(lua_State* L)
{
    lua_pushnumber(L, ascender);
    lua_pushnumber(L, descender);
    return 2;
}

int Text::getKerning(lua_State* L, TextFonts* fonts)
{
    double dx = 0, dy = 0;
    // The pair comes from the shared cache, not from this Text, so a selection made through
    // another Text of the state changes it.
    if (glyph && fonts && fonts->cache.previous() && fonts->cache.last())
        fonts->engine.add_kerning(fonts->cache.previous()->glyph_index, fonts->cache.last()->glyph_index, &dx, &dy);
    lua_pushnumber(L, dx);
    lua_pushnumber(L, dy);
    return 2;
}

int Text::getFonts(lua_State* L)
{
    const char* filter = nullptr;
    if (!lua_isnoneornil(L, 2) && !LuaWrapper::Convert<const char*>::get(L, 2, filter))
        LuaWrapper::argError(L, 2, "const char*");
    // The engine lists no fonts, whatever the filter.
    (void)filter;
    lua_newtable(L);
    return 1;
}

bool Text::addToPath(double x, double y, XPath& path)
{
    const CachedGlyph* g = outlineGlyph(*this, "addToPath: no glyph", "addToPath: NYI glyph type");
    if (!g)
        return false;
    GlyphOutline outline;
    place(outline, *g, x, y);
    path.append(outline);
    return true;
}

template <class Rasterizer>
void rasterizeGlyph(Rasterizer& ras, double x, double y, const Text& text, Transform mtx, unsigned subpixel)
{
    withFlatGlyph(text, x, y, [&](auto& flat) { feedFilled(ras, flat, mtx, subpixel); });
}

template <class Rasterizer>
void rasterizeStrokedGlyph(Rasterizer& ras, double x, double y, const Text& text, const Transform& mtx, double width,
                           agg::line_cap_e cap, agg::line_join_e join, float miterLimit,
                           const std::vector<float>& dashes, float dashStart)
{
    withFlatGlyph(text, x, y, [&](auto& flat) {
        // The style carries a pointer to the caller's `dashes`, valid only during this call.
        feedStroked(ras, flat, mtx, {width, cap, join, miterLimit, &dashes, dashStart});
    });
}

// The template bodies are visible only in this source, so another rasteriser type needs its own
// instantiation here or it will not link.
template void rasterizeGlyph(ScanlineRasterizer&, double, double, const Text&, Transform, unsigned);
template void rasterizeStrokedGlyph(ScanlineRasterizer&, double, double, const Text&, const Transform&, double,
                                    agg::line_cap_e, agg::line_join_e, float, const std::vector<float>&, float);
