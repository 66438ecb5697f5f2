// The script environment's handle on fonts and glyphs (script class "Text"):
// it loads a font at a pixel size into its state's font engine, remembers
// the font's ascender and descender, selects one glyph at a time from the
// state's glyph cache, appends a glyph's outline to a path, and hands it to
// a scanline rasteriser filled (rasterizeGlyph) or stroked
// (rasterizeStrokedGlyph).
//
// The engine and the cache (TextFonts) belong to one Lua state and so to one
// thread: states on different threads never share them. The engine keeps one
// current font for every Text of its state; a later "setFont" on any of them
// changes the font that selectGlyph of all of them uses. Outlines have 32-bit
// coordinates in 1/64 pixel, y growing downwards as in images. A selected
// glyph is shared with the cache, so it stays valid after the cache drops its
// font. Operations that take the Lua state read further script arguments
// themselves (the object is argument 1) and return the count of results.

#ifndef ONDREL_DRAWING_TEXT_HPP
#define ONDREL_DRAWING_TEXT_HPP

#include "drawing/FontEngine.hpp"
#include "drawing/GlyphCache.hpp"
#include "drawing/Transform.hpp"
#include "drawing/XPath.hpp"

#include "lua.h"

#include <memory>
#include <string>
#include <vector>

// Fonts one cache keeps glyphs of, and the engine keeps loaded, at once.
constexpr unsigned kTextFontSlots = 8;

// The font engine and glyph cache of one Lua state.
struct TextFonts {
    TextFonts() : engine(kTextFontSlots), cache(engine, kTextFontSlots) {}
    TextFonts(const TextFonts&) = delete;
    TextFonts& operator=(const TextFonts&) = delete;

    agg::font_engine_coretext_int32 engine;
    GlyphCache cache;
};

class Text
{
public:
    // Loads family and style at `size` pixels into the engine, from the font
    // bytes of script argument 5 when given (not nil), else by name. Pushes
    // true, with the ascender and descender set, or false after
    // "failed to load font: family-style" on standard error, keeping them.
    int setFont(lua_State* L, TextFonts& fonts, const std::string& family, const std::string& style, double size);
    // Takes effect at the next setFont.
    void setHinting(bool on) { hinting = on; }
    // Makes the glyph of the code point current; false, with no glyph
    // selected, when the current font has none (or no font was loaded:
    // `fonts` null).
    bool selectGlyph(TextFonts* fonts, unsigned code);

    // x1, y1, width, height of the selected glyph's pixel bounds; zeros
    // without one. 4 results.
    int getBounds(lua_State* L);
    // Advance x, y; 0, 0 without a glyph. 2 results.
    int getAdvancements(lua_State* L);
    // 2 results.
    int getAscenderDescender(lua_State* L);
    // Kerning between the two glyphs the cache handed out last, when this
    // Text has a glyph; the engine adds none, so 0, 0. 2 results.
    int getKerning(lua_State* L, TextFonts* fonts);
    // A table of the engine's font names for the optional filter string of
    // script argument 2: the engine lists none, so it is empty. 1 result.
    int getFonts(lua_State* L);
    // Appends the selected glyph's outline with its origin at (x, y), every
    // contour closed. False, after "addToPath: no glyph" or "addToPath: NYI
    // glyph type" on standard error, with the path unchanged.
    bool addToPath(double x, double y, XPath& path);

    double ascender = 0;
    double descender = 0;
    std::shared_ptr<const CachedGlyph> glyph;
    bool hinting = true;
    std::string fontData;
};

// Adds the selected glyph's filled outline, origin at (x, y), flattened and
// fed as rasterizePath feeds a path (x stretched by `subpixel` above 1,
// mapped unless `mtx` is the identity). Without an outline glyph writes
// "Warning: no glyph" or "Warning: unexpected glyph type" and adds nothing.
template <class Rasterizer>
void rasterizeGlyph(Rasterizer& ras, double x, double y, const Text& text, Transform mtx, unsigned subpixel);

// The same for the outline of the glyph's stroke, built in glyph
// coordinates with the given style and dashes, then mapped through `mtx`.
template <class Rasterizer>
void rasterizeStrokedGlyph(Rasterizer& ras, double x, double y, const Text& text, const Transform& mtx, double width,
                           agg::line_cap_e cap, agg::line_join_e join, float miterLimit,
                           const std::vector<float>& dashes, float dashStart);

extern template void rasterizeGlyph(ScanlineRasterizer&, double, double, const Text&, Transform, unsigned);
extern template void rasterizeStrokedGlyph(ScanlineRasterizer&, double, double, const Text&, const Transform&,
                                           double, agg::line_cap_e, agg::line_join_e, float,
                                           const std::vector<float>&, float);

#endif
