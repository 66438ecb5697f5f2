// Glyph tables per font signature over a font engine.

#include "drawing/GlyphCache.hpp"

// Serves glyphs from one table per engine signature and asks the engine only for characters the
// current table lacks. glyph() first synchronizes, so a font change is noticed at the next
// request, then looks up or prepares the character and records it as the last one handed out. The
// engine is held by reference and must outlive the cache.
GlyphCache::GlyphCache(agg::font_engine_coretext_base& engine, unsigned max_fonts)
    : m_engine(engine), m_max_fonts(max_fonts ? max_fonts : 1), m_change_stamp(-1), m_current(nullptr)
{
}

void GlyphCache::synchronize()
{
    // m_current is tested as well, so after an empty signature each call looks again.
    if (m_change_stamp == m_engine.change_stamp() && m_current)
        return;
    m_change_stamp = m_engine.change_stamp();
    m_last.reset();
    m_previous.reset();
    const std::string signature = m_engine.font_signature();
    m_current = nullptr;
    if (signature.empty())
        return;
    for (FontGlyphs& f : m_fonts)
        if (f.signature == signature) {
            m_current = &f;
            return;
        }
    if (m_fonts.size() >= m_max_fonts)
        m_fonts.pop_front();
    // A deque keeps its other elements in place when one is added at the back or removed at the
    // front, so m_current stays valid until its own table is dropped.
    m_fonts.push_back(FontGlyphs{signature, {}});
    m_current = &m_fonts.back();
}

std::shared_ptr<const CachedGlyph> GlyphCache::glyph(unsigned code)
{
    synchronize();
    // An engine that lost its font clears its signature without a new stamp.
    if (!m_current || m_current->signature != m_engine.font_signature())
        return nullptr;
    auto found = m_current->glyphs.find(code);
    if (found != m_current->glyphs.end())
        return handOut(found->second);
    if (!m_engine.prepare_glyph(code))
        return nullptr;
    auto g = std::make_shared<CachedGlyph>();
    g->glyph_index = m_engine.glyph_index();
    g->data.resize(m_engine.data_size());
    g->data_type = m_engine.data_type();
    g->bounds = m_engine.bounds();
    g->advance_x = m_engine.advance_x();
    g->advance_y = m_engine.advance_y();
    m_engine.write_glyph_to(g->data.data());
    m_current->glyphs.emplace(code, g);
    return handOut(g);
}

const std::shared_ptr<const CachedGlyph>& GlyphCache::handOut(const std::shared_ptr<const CachedGlyph>& g)
{
    m_previous = std::move(m_last);
    m_last = g;
    return m_last;
}

// The adaptors read the glyph's bytes in place, so the caller must hold the glyph while using
// them.
void GlyphCache::init_embedded_adaptors(const CachedGlyph* g, double x, double y, double scale)
{
    if (!g)
        return;
    const agg::int8u* data = g->data.data();
    const unsigned size = unsigned(g->data.size());
    switch (g->data_type) {
    case agg::glyph_data_mono: m_mono.init(data, size, x, y); return;
    case agg::glyph_data_gray8: m_gray8.init(data, size, x, y); return;
    case agg::glyph_data_outline:
        if (m_engine.flag32())
            m_path32.init(data, size, x, y, scale);
        else
            m_path16.init(data, size, x, y, scale);
        return;
    case agg::glyph_data_invalid: return;
    }
}
