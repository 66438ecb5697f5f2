// Path: building, filling and stroking, and text drawn from its last point.
//
// Geometry goes source -> curves -> transform (-> dashes -> stroke) into one
// anti-aliasing rasteriser, whose spans the Image renderer blends. For paths
// the stroke follows the transform, so its width is in output pixels; for
// text it comes first, so its width scales with the matrix. The rasteriser is
// clipped to the image and every coordinate is bounded before it, so a shape
// reaching far outside the image costs no more than the part inside it.

#include "drawing/Path.hpp"

#include "drawing/AggLimits.hpp"
#include "drawing/FontEngine.hpp"
#include "drawing/GlyphCache.hpp"
#include "drawing/ImageRenderer.hpp"
#include "image/Image.hpp"
#include "image/ImageIterator.hpp"

#include "platform/foundation/Paths.hpp"

#include <agg_bounding_rect.h>
#include <agg_conv_curve.h>
#include <agg_conv_dash.h>
#include <agg_conv_stroke.h>
#include <agg_conv_transform.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_scanline.h>
#include <agg_scanline_p.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <iostream>

namespace {

typedef agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip<agg::ras_conv_int> > Rasterizer;

// Font slots of the engine and of the glyph cache of one text call.
constexpr unsigned kTextFonts = 32;
// Line spacing as a multiple of the text height.
constexpr double kLineSpacing = 1.2;
// Columns between tab stops.
constexpr int kTabColumns = 8;
// A dash pattern shorter than this (in output pixels) would cut a path into
// countless pieces; such a pattern strokes solid.
constexpr double kMinDashPeriod = 1.0 / 16;

// Fonts tried in order when text is drawn without a font name: the Debian
// location of DejaVu Sans first, then the X11 locations.
const char* const fonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/X11/share/fonts/TTF/DejaVuSans.ttf",
    "/usr/X11/share/fonts/TTF/Vera.ttf",
};

// Decodes the code point at `pos` and moves past it. Bad sequences are
// reported and decoded all the same; false only when a sequence is cut short
// by the end of the text, which ends decoding.
bool nextCodePoint(const unsigned char* s, size_t len, size_t& pos, const char* text, char32_t& out)
{
    const unsigned lead = s[pos++];
    if (lead < 0x80) {
        out = lead;
        return true;
    }
    const int n = std::countl_one(static_cast<unsigned char>(lead));
    if (n < 2 || n > 4)
        std::cerr << "invalid utf-8 count: " << n << text << '\n';
    uint32_t code = lead & (0xFFu >> n);
    for (int i = 1; i < n; ++i) {
        if (pos >= len) {
            std::cerr << "incorrect utf-8 multi-byte mark: " << text << '\n';
            return false;
        }
        const unsigned byte = s[pos++];
        if ((byte & 0xC0) != 0x80)
            std::cerr << "incorrect utf-8 multi-byte mark: " << text << '\n';
        code = code * 64 + (byte & 0x3F);
    }
    out = char32_t(code);
    return true;
}

}  // namespace

Path::Path()
    : m_r(0), m_g(0), m_b(0), m_a(1), m_line_width(1.0), m_dash_start(0), m_line_cap(agg::butt_cap),
      m_line_join(agg::miter_join)
{
}

void Path::setFillColor(double r, double g, double b, double a)
{
    m_r = r, m_g = g, m_b = b, m_a = a;
}

void Path::setLineWidth(double width)
{
    m_line_width = width;
}

void Path::setLineDash(double start, const std::vector<double>& dashes)
{
    m_dash_start = start;
    m_dashes = dashes;
}

void Path::moveTo(double x, double y)
{
    m_vertices.move_to(x, y);
}

void Path::addLineTo(double x, double y)
{
    m_vertices.line_to(x, y);
}

void Path::close()
{
    double x, y;
    if (m_vertices.total_vertices() > 0 && agg::is_vertex(m_vertices.last_vertex(&x, &y)))
        m_vertices.end_poly(agg::path_flags_close);
}

void Path::addRect(double x1, double y1, double x2, double y2)
{
    moveTo(x1, y1);
    addLineTo(x2, y1);
    addLineTo(x2, y2);
    addLineTo(x1, y2);
    close();
}

void Path::draw(Image& image, filling_rule_t rule, agg::trans_affine mtx)
{
    const agg::rgba8 colour(colourByte(m_r), colourByte(m_g), colourByte(m_b), colourByte(m_a));
    Rasterizer ras;
    clipToImage(ras, image);
    agg::conv_curve<agg::path_storage> curves(m_vertices);
    agg::conv_transform<agg::conv_curve<agg::path_storage> > transformed(curves, mtx);
    typedef decltype(transformed) Transformed;

    if (rule == fill_stroke) {
        double period = 0;
        std::vector<std::pair<double, double> > pairs;
        for (size_t i = 0; i + 1 < m_dashes.size(); i += 2) {
            const double dash = m_dashes[i], gap = m_dashes[i + 1];
            if (std::isfinite(dash) && std::isfinite(gap) && dash >= 0 && gap >= 0) {
                pairs.emplace_back(dash, gap);
                period += dash + gap;
            }
        }
        auto stroke = [&](auto& source) {
            agg::conv_stroke<std::remove_reference_t<decltype(source)> > s(source);
            s.width(m_line_width);
            s.line_cap(agg::line_cap_e(m_line_cap));
            s.line_join(agg::line_join_e(m_line_join));
            addBounded(ras, s);
        };
        if (period < kMinDashPeriod) {
            stroke(transformed);
        } else {
            agg::conv_dash<Transformed> dashed(transformed);
            for (const auto& p : pairs)
                dashed.add_dash(p.first, p.second);
            dashed.dash_start(m_dash_start);
            stroke(dashed);
        }
    } else {
        ras.filling_rule(rule == fill_even_odd ? agg::fill_even_odd : agg::fill_non_zero);
        addBounded(ras, transformed);
    }
    renderSolid(ras, image, colour);
    image.setRawData();
}

bool Path::load_font(agg::font_engine_coretext_int32& engine, const char* font)
{
    if (font) {
        if (engine.load_font(font, nullptr, agg::glyph_ren_outline))
            return true;
        std::cerr << "failed to load ttf font: " << platform::printablePath(font) << '\n';
        return false;
    }
    for (const char* file : fonts) {
        if (engine.load_font(file, nullptr, agg::glyph_ren_outline))
            return true;
        std::cerr << "failed to load ttf font: " << platform::printablePath(file) << '\n';
    }
    return false;
}

bool Path::drawText(Image& image, const char* text, double height, const char* font, agg::trans_affine mtx,
                    filling_rule_t rule, double* w, double* h, double* xoff, double* yoff)
{
    if (!text)
        return false;
    // Any of the four pointers asks for measuring; only given ones are written.
    const bool measuring = w || h || xoff || yoff;
    const agg::rgba8 colour(colourByte(m_r), colourByte(m_g), colourByte(m_b), colourByte(m_a));
    Rasterizer ras;
    clipToImage(ras, image);

    agg::font_engine_coretext_int32 engine(kTextFonts);
    GlyphCache cache(engine, kTextFonts);

    // The text origin lands on the path's last point; a closing entry stores (0, 0).
    double startX = 0, startY = 0;
    if (m_vertices.total_vertices() > 0)
        m_vertices.last_vertex(&startX, &startY);
    agg::trans_affine M = mtx;
    M *= agg::trans_affine_translation(startX, startY);

    typedef agg::conv_curve<GlyphCache::path_adaptor_type> Curves;
    Curves curves(cache.path_adaptor());
    agg::conv_transform<Curves> fill(curves, M);
    agg::conv_stroke<Curves> outline(curves);
    outline.width(m_line_width);
    agg::conv_transform<agg::conv_stroke<Curves> > stroke(outline, M);
    const bool stroking = rule == fill_stroke;

    engine.height(height);
    if (!load_font(engine, font))
        return false;
    engine.hinting(true);
    engine.height(height);
    engine.flip_y(true);

    double boxX1 = 0, boxY1 = 0, boxX2 = 0, boxY2 = 0;
    bool boxEmpty = true;
    auto measure = [&](auto& source) {
        double x1, y1, x2, y2;
        if (!agg::bounding_rect_single(source, 0, &x1, &y1, &x2, &y2))
            return;
        if (boxEmpty) {
            boxX1 = x1, boxY1 = y1, boxX2 = x2, boxY2 = y2;
            boxEmpty = false;
            return;
        }
        boxX1 = std::min(boxX1, x1), boxY1 = std::min(boxY1, y1);
        boxX2 = std::max(boxX2, x2), boxY2 = std::max(boxY2, y2);
    };

    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t length = std::strlen(text);
    double penX = 0, penY = 0;
    int column = 0;
    size_t pos = 0;
    char32_t code;
    while (pos < length && nextCodePoint(bytes, length, pos, text, code)) {
        if (code == '\t') {
            const int k = kTabColumns - column % kTabColumns;
            if (auto space = cache.glyph(' ')) {
                penX += k * space->advance_x;
                penY += k * space->advance_y;
            }
            column += k;
            continue;
        }
        if (code == '\n') {
            penX = 0;
            penY += kLineSpacing * height;
            column = 0;
            continue;
        }
        // A character the font has no glyph for takes no space and no column.
        const std::shared_ptr<const CachedGlyph> glyph = cache.glyph(unsigned(code));
        if (!glyph)
            continue;
        ++column;
        if (glyph->data_type == agg::glyph_data_outline && !glyph->data.empty()) {
            cache.init_embedded_adaptors(glyph.get(), penX, penY);
            if (measuring)
                stroking ? measure(stroke) : measure(fill);
            else if (stroking)
                addBounded(ras, stroke);
            else
                addBounded(ras, fill);
        }
        penX += glyph->advance_x;
        penY += glyph->advance_y;
    }

    if (measuring) {
        const bool any = !boxEmpty;
        if (w)
            *w = any ? boxX2 - boxX1 + 1 : 0;
        if (h)
            *h = any ? boxY2 - boxY1 + 1 : 0;
        if (xoff)
            *xoff = M.tx - (any ? boxX1 : 0);
        if (yoff)
            *yoff = M.ty - (any ? boxY1 : 0);
        return true;
    }
    renderSolid(ras, image, colour);
    image.setRawData();
    M.transform(&penX, &penY);
    moveTo(penX, penY);
    return true;
}
