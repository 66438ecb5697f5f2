// Prepared glyphs per font, keyed by the full Unicode code point.
//
// The cache follows its engine's change stamp: when the engine builds a new
// signature the cache switches to (or starts) the glyph table of that
// signature, keeping at most `max_fonts` tables and dropping the oldest first.
// A glyph is handed out as a shared pointer, so it stays valid for as long as
// the caller holds it, even after its table is dropped.

#ifndef ONDREL_DRAWING_GLYPH_CACHE_HPP
#define ONDREL_DRAWING_GLYPH_CACHE_HPP

#include "drawing/FontEngine.hpp"

#include <agg_path_storage_integer.h>
#include <agg_scanline_storage_aa.h>
#include <agg_scanline_storage_bin.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct CachedGlyph {
    unsigned glyph_index;
    std::vector<agg::int8u> data;
    agg::glyph_data_type data_type;
    agg::rect_i bounds;
    double advance_x;
    double advance_y;
};

class GlyphCache
{
public:
    typedef agg::serialized_integer_path_adaptor<agg::int32, 6> path_adaptor_type;
    typedef agg::serialized_integer_path_adaptor<agg::int16, 6> path_adaptor16_type;
    typedef agg::serialized_scanlines_adaptor_aa<agg::int8u> gray8_adaptor_type;
    typedef gray8_adaptor_type::embedded_scanline gray8_scanline_type;
    typedef agg::serialized_scanlines_adaptor_bin mono_adaptor_type;
    typedef mono_adaptor_type::embedded_scanline mono_scanline_type;

    explicit GlyphCache(agg::font_engine_coretext_base& engine, unsigned max_fonts = 32);

    // The glyph of a code point in the engine's current font, prepared on
    // first use; null when the engine has no glyph for it.
    std::shared_ptr<const CachedGlyph> glyph(unsigned code);

    // The glyph handed out last and the one before it, since the cache last
    // switched fonts; null when none.
    const std::shared_ptr<const CachedGlyph>& last() const { return m_last; }
    const std::shared_ptr<const CachedGlyph>& previous() const { return m_previous; }

    // Points the adaptor of the glyph's data type at its data, placed at (x, y).
    void init_embedded_adaptors(const CachedGlyph* glyph, double x, double y, double scale = 1.0);

    path_adaptor_type& path_adaptor() { return m_path32; }
    path_adaptor16_type& path_adaptor16() { return m_path16; }
    gray8_adaptor_type& gray8_adaptor() { return m_gray8; }
    gray8_scanline_type& gray8_scanline() { return m_gray8_scanline; }
    mono_adaptor_type& mono_adaptor() { return m_mono; }
    mono_scanline_type& mono_scanline() { return m_mono_scanline; }

private:
    struct FontGlyphs {
        std::string signature;
        std::unordered_map<unsigned, std::shared_ptr<const CachedGlyph>> glyphs;
    };

    // Follows the engine to the table of its current signature.
    void synchronize();
    // Makes `g` the last glyph handed out and returns it.
    const std::shared_ptr<const CachedGlyph>& handOut(const std::shared_ptr<const CachedGlyph>& g);

    agg::font_engine_coretext_base& m_engine;
    unsigned m_max_fonts;
    int m_change_stamp;
    std::deque<FontGlyphs> m_fonts;  // oldest first
    FontGlyphs* m_current;
    std::shared_ptr<const CachedGlyph> m_last, m_previous;

    path_adaptor_type m_path32;
    path_adaptor16_type m_path16;
    gray8_adaptor_type m_gray8;
    gray8_scanline_type m_gray8_scanline;
    mono_adaptor_type m_mono;
    mono_scanline_type m_mono_scanline;
};

#endif
