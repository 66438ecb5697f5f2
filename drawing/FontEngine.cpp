// Font engine over the platform's font service, for AGG's glyph pipeline.
//
// The signature names everything that shapes a glyph (name, rendering, size,
// hinting, flip, gamma, matrix), so a glyph cache can tell fonts apart by it
// alone; the change stamp tells the cache that a new signature was built.

#include "drawing/FontEngine.hpp"

#include "platform/fonts/Fonts.hpp"

#include <agg_renderer_scanline.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <strings.h>

namespace agg {

// Turns a font request and a code point into glyph data. load_font settles name, style and
// rendering, then takes the font from m_fonts or the platform service; prepare_glyph fetches an
// outline, converts it to integer coordinates and, for mono and gray, sweeps it into scanlines;
// write_glyph_to serializes what the last prepare_glyph left behind. Paths, rasterizer and
// scanline storages are members reused by each glyph, so data must be written out before the next
// one is prepared. sysfont itself is filled in by systemFont().
std::string sysfont;

namespace {

// The generic family names and the platform names they stand for; an empty
// name means the system font.
struct GenericFamily {
    const char* generic;
    const char* name;
};
constexpr GenericFamily kGenericFamilies[] = {
    {"serif", "Times New Roman"},
    {"sans-serif", ""},
    {"sans", ""},
    {"system", ""},
    {"monospace", "Monaco"},
};

// Outline coordinates are integers in 1/64 pixel.
constexpr double kCoordScale = 64.0;
// The curve converter's approximation scale for the raster renderings.
constexpr double kCurveApproximation = 4.0;

// Entry n is n after eight shift steps, each mixing in the constant when the bit shifted out is 1.
// For example, 128 becomes 1 after seven plain shifts, and the eighth turns it into 0xEDB88320.
constexpr std::array<uint32_t, 256> makeCrc32Table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrc32Table = makeCrc32Table();

uint32_t crc32(const uint8_t* bytes, size_t count)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i)
        crc = kCrc32Table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

const std::string& systemFont()
{
    static std::once_flag once;
    std::call_once(once, [] { sysfont = platform::systemFontName(); });
    return sysfont;
}

// Matches the generic names without regard to case: "Monospace" gives "Monaco", "SANS" the system
// font. Other names, the empty one included, come back unchanged.
std::string resolveName(const char* name)
{
    for (const GenericFamily& g : kGenericFamilies)
        if (strcasecmp(name, g.generic) == 0)
            return *g.name ? std::string(g.name) : systemFont();
    return name;
}

template <typename... Args>
std::string format(const char* fmt, Args... args)
{
    // The first call only measures, the second writes; its terminator goes into the slot the
    // string keeps past its end, hence size() + 1.
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    std::snprintf(out.data(), out.size() + 1, fmt, args...);
    return out;
}

// A coordinate in 1/64 pixel when the storage's integers hold it after the
// storage's one-bit shift.
template <class T>
bool toFixed(double v, T& out)
{
    // Halving the maximum leaves room for the shift. For int16 the limit is 16383, just under 256
    // pixels, as 256 * 64 = 16384 is already refused.
    constexpr double limit = double(std::numeric_limits<T>::max() >> 1);
    const double fixed = std::trunc(v * kCoordScale);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. It must come before the cast, which is undefined for values out of range.
    if (!(fixed >= -limit && fixed <= limit))
        return false;
    out = T(fixed);
    return true;
}

// Each point goes through the matrix first and is flipped afterwards, so the flip also negates the
// matrix's y translation. Elements are appended; prepareOutline empties the storage beforehand.
template <class T>
bool decompose(const std::vector<platform::OutlineElement>& path, bool flip_y, const trans_affine& mtx,
               path_storage_integer<T, 6>& storage)
{
    for (const platform::OutlineElement& e : path) {
        T xs[3], ys[3];
        for (int i = 0; i < e.count; ++i) {
            double x = e.points[i].x, y = e.points[i].y;
            mtx.transform(&x, &y);
            if (!toFixed(x, xs[i]) || !toFixed(flip_y ? -y : y, ys[i])) {
                storage.remove_all();
                return false;
            }
        }
        switch (e.kind) {
        case platform::OutlineElement::MoveTo: storage.move_to(xs[0], ys[0]); break;
        case platform::OutlineElement::LineTo: storage.line_to(xs[0], ys[0]); break;
        case platform::OutlineElement::QuadTo: storage.curve3(xs[0], ys[0], xs[1], ys[1]); break;
        case platform::OutlineElement::CubicTo: storage.curve4(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2]); break;
        case platform::OutlineElement::Close: break;  // the integer path closes every contour itself
        }
    }
    return true;
}

template <class Storage>
rect_i pixelBounds(const Storage& path)
{
    // The box covers the stored vertices, curve control points included, so it can be larger than
    // the inked shape. Rounding outward keeps partly covered pixels: -0.25 to 9.2 becomes -1 to
    // 10.
    const rect_d b = path.bounding_rect();
    return rect_i(int(std::floor(b.x1)), int(std::floor(b.y1)), int(std::ceil(b.x2)), int(std::ceil(b.y2)));
}

}  // namespace

bool decompose_cgpath_outline(const std::vector<platform::OutlineElement>& path, bool flip_y,
                              const trans_affine& mtx, path_storage_integer<int32, 6>& storage)
{
    return decompose(path, flip_y, mtx, storage);
}

bool decompose_cgpath_outline(const std::vector<platform::OutlineElement>& path, bool flip_y,
                              const trans_affine& mtx, path_storage_integer<int16, 6>& storage)
{
    return decompose(path, flip_y, mtx, storage);
}

// A limit of 0 becomes 1, since load_font would otherwise erase from an empty vector. The curve
// converters refer to the path members of this same object, so an engine cannot be copied member
// by member.
font_engine_coretext_base::font_engine_coretext_base(bool flag32, unsigned max_fonts)
    : m_flag32(flag32), m_change_stamp(0), m_height(0), m_width(0), m_hinting(true), m_flip_y(false),
      m_max_fonts(max_fonts ? max_fonts : 1), m_resolution(0), m_glyph_rendering(glyph_ren_native_gray8),
      m_glyph_index(0), m_data_size(0), m_data_type(glyph_data_invalid), m_bounds(1, 1, 0, 0), m_advance_x(0),
      m_advance_y(0), m_curves16(m_path16), m_curves32(m_path32)
{
    m_curves16.approximation_scale(kCurveApproximation);
    m_curves32.approximation_scale(kCurveApproximation);
}

font_engine_coretext_base::~font_engine_coretext_base() = default;

bool font_engine_coretext_base::load_font(const char* font_name, const char* style, glyph_rendering ren,
                                          const char* font_mem, long font_mem_size)
{
    // prepare_glyph accepts only the outline and AGG renderings, so a native request is mapped to
    // its AGG counterpart; left as it was, every glyph would be refused.
    if (ren == glyph_ren_native_mono)
        ren = glyph_ren_agg_mono;
    else if (ren == glyph_ren_native_gray8)
        ren = glyph_ren_agg_gray8;
    m_glyph_rendering = ren;

    m_name = resolveName(font_name ? font_name : "");
    // "serif" with "Bold" becomes "Times New Roman-Bold"; a style of one character or none is
    // ignored.
    if (style && std::strlen(style) > 1 && strcasecmp(style, "Regular") != 0)
        m_name += std::string("-") + style;

    // Builds the key of the requested font while the previous one is still current. Without a
    // current font the signature is empty, which matches no entry, so the font is created anew.
    update_signature();
    const int cached = find_font(m_signature.c_str());
    if (cached >= 0) {
        m_cur_font = m_fonts[size_t(cached)].font;
        return true;
    }

    if (font_mem && font_mem_size > 0)
        m_cur_font = platform::Font::createWithData(reinterpret_cast<const uint8_t*>(font_mem),
                                                    size_t(font_mem_size), m_height);
    else
        m_cur_font = platform::Font::createWithName(m_name, m_height);
    if (!m_cur_font) {
        // With m_cur_font null this clears the signature built above, which would otherwise name a
        // font that was not loaded.
        update_signature();
        return false;
    }
    // First in, first out: a cache hit does not refresh an entry.
    if (m_fonts.size() >= m_max_fonts)
        m_fonts.erase(m_fonts.begin());
    // Must come before push_back, which stores the signature as the key: if no font was current on
    // entry, it is still empty here.
    update_signature();
    m_fonts.push_back({m_signature, m_cur_font});
    return true;
}

double font_engine_coretext_base::ascender() const
{
    return m_cur_font ? m_cur_font->ascent() : 0.0;
}

double font_engine_coretext_base::descender() const
{
    return m_cur_font ? -m_cur_font->descent() : 0.0;
}

int font_engine_coretext_base::find_font(const char* signature) const
{
    for (size_t i = 0; i < m_fonts.size(); ++i)
        if (m_fonts[i].signature == signature)
            return int(i);
    return -1;
}

void font_engine_coretext_base::update_signature()
{
    if (!m_cur_font) {
        m_signature.clear();
        return;
    }
    uint32_t gamma_hash = 0;
    if (m_glyph_rendering == glyph_ren_native_gray8 || m_glyph_rendering == glyph_ren_agg_mono ||
        m_glyph_rendering == glyph_ren_agg_gray8) {
        uint8_t gamma[256];
        for (unsigned i = 0; i < 256; ++i)
            gamma[i] = uint8_t(m_rasterizer.apply_gamma(i));
        gamma_hash = crc32(gamma, sizeof gamma);
    }
    m_signature = format("%s,%d,%d:%fx%f,%d,%d,%08X", m_name.c_str(), int(m_glyph_rendering), m_resolution,
                         double(m_height), double(m_width), int(m_hinting), int(m_flip_y), gamma_hash);
    if (m_glyph_rendering == glyph_ren_outline || m_glyph_rendering == glyph_ren_agg_mono ||
        m_glyph_rendering == glyph_ren_agg_gray8) {
        double m[6];
        m_affine.store_to(m);
        // The matrix enters in 16.16 fixed point: 1.0 gives 65536, written 00010000.
        m_signature += format(",%08X%08X%08X%08X%08X%08X", int(m[0] * 65536.0), int(m[1] * 65536.0),
                              int(m[2] * 65536.0), int(m[3] * 65536.0), int(m[4] * 65536.0),
                              int(m[5] * 65536.0));
    }
    ++m_change_stamp;
}

// add_path pulls vertices from the curve converter, which flattens the curves of the integer path
// underneath.
template <class Storage>
void font_engine_coretext_base::sweep(Storage& curves)
{
    m_rasterizer.reset();
    m_rasterizer.add_path(curves);
    if (m_glyph_rendering == glyph_ren_agg_mono) {
        m_scanlines_bin.prepare();
        render_scanlines(m_rasterizer, m_scanline_bin, m_scanlines_bin);
        // max_x and max_y name the last covered pixel, so 1 is added for an exclusive edge: pixels
        // 0 to 9 give 0 and 10.
        m_bounds = rect_i(m_scanlines_bin.min_x(), m_scanlines_bin.min_y(), m_scanlines_bin.max_x() + 1,
                          m_scanlines_bin.max_y() + 1);
        m_data_size = m_scanlines_bin.byte_size();
        m_data_type = glyph_data_mono;
    } else {
        m_scanlines_aa.prepare();
        render_scanlines(m_rasterizer, m_scanline_aa, m_scanlines_aa);
        m_bounds = rect_i(m_scanlines_aa.min_x(), m_scanlines_aa.min_y(), m_scanlines_aa.max_x() + 1,
                          m_scanlines_aa.max_y() + 1);
        m_data_size = m_scanlines_aa.byte_size();
        m_data_type = glyph_data_gray8;
    }
}

// m_flag32 picks the path that is filled, and write_glyph_to tests the same flag. For the scanline
// renderings the path is only the input of sweep, which sets bounds, size and type itself.
bool font_engine_coretext_base::prepareOutline(const std::vector<platform::OutlineElement>& outline)
{
    const bool outlineOnly = m_glyph_rendering == glyph_ren_outline;
    if (m_flag32) {
        m_path32.remove_all();
        if (!decompose_cgpath_outline(outline, m_flip_y, m_affine, m_path32))
            return false;
        if (!outlineOnly) {
            sweep(m_curves32);
            return true;
        }
        m_bounds = pixelBounds(m_path32);
        m_data_size = m_path32.byte_size();
    } else {
        m_path16.remove_all();
        if (!decompose_cgpath_outline(outline, m_flip_y, m_affine, m_path16))
            return false;
        if (!outlineOnly) {
            sweep(m_curves16);
            return true;
        }
        m_bounds = pixelBounds(m_path16);
        m_data_size = m_path16.byte_size();
    }
    m_data_type = glyph_data_outline;
    return true;
}

bool font_engine_coretext_base::prepare_glyph(unsigned glyph_code)
{
    if (!m_cur_font)
        return false;
    if (m_glyph_rendering != glyph_ren_outline && m_glyph_rendering != glyph_ren_agg_mono &&
        m_glyph_rendering != glyph_ren_agg_gray8)
        return false;
    // The full code point: characters beyond the 16-bit plane have glyphs too.
    const unsigned glyph = m_cur_font->glyphForCharacter(char32_t(glyph_code));
    // Glyph 0 marks a character the font lacks. Returning here leaves the fields of the previously
    // prepared glyph in place, so callers must go by the result.
    if (glyph == 0)
        return false;
    std::vector<platform::OutlineElement> outline;
    if (!m_cur_font->glyphOutline(glyph, outline))
        return false;
    if (!prepareOutline(outline)) {
        m_data_size = 0;
        m_data_type = glyph_data_invalid;
        return false;
    }
    const platform::GlyphAdvance advance = m_cur_font->glyphAdvance(glyph);
    m_glyph_index = glyph;
    m_advance_x = advance.width;
    m_advance_y = advance.height;
    // An advance is a distance, so only the linear part of the matrix applies, without its
    // translation.
    m_affine.transform_2x2(&m_advance_x, &m_advance_y);
    return true;
}

void font_engine_coretext_base::write_glyph_to(int8u* data) const
{
    if (!data || m_data_size == 0)
        return;
    switch (m_data_type) {
    case glyph_data_outline:
        if (m_flag32)
            m_path32.serialize(data);
        else
            m_path16.serialize(data);
        return;
    case glyph_data_mono: m_scanlines_bin.serialize(data); return;
    case glyph_data_gray8: m_scanlines_aa.serialize(data); return;
    case glyph_data_invalid: return;
    }
}

bool font_engine_coretext_base::add_kerning(unsigned, unsigned, double*, double*)
{
    return false;
}

}  // namespace agg
