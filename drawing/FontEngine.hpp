// The glyph source of vector text: fonts from the platform's font service,
// kept in a small first-in first-out cache keyed by a signature string, and
// each requested character as an AGG integer outline (1/64 pixel) or as AGG
// mono or gray scanlines, with bounds, advance and glyph index.
//
// It answers what a glyph cache expects of a font engine (GlyphCache): the
// signature and change stamp of the current font and the last prepared glyph.
// The engine owns its fonts, including copies of font-file bytes it was given,
// so a font never outlives its data. One engine serves one thread; the system
// font's name, resolved for the generic family names, is looked up once per
// process under std::call_once.

#ifndef ONDREL_DRAWING_FONT_ENGINE_HPP
#define ONDREL_DRAWING_FONT_ENGINE_HPP

#include <agg_basics.h>
#include <agg_conv_curve.h>
#include <agg_font_cache_manager.h>
#include <agg_path_storage_integer.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_scanline_bin.h>
#include <agg_scanline_storage_aa.h>
#include <agg_scanline_storage_bin.h>
#include <agg_scanline_u.h>
#include <agg_trans_affine.h>

#include <memory>
#include <string>
#include <vector>

namespace platform {
class Font;
struct OutlineElement;
}  // namespace platform

namespace agg {

// The platform's system font name, empty until an engine first resolves a
// generic family name.
extern std::string sysfont;

class font_engine_coretext_base
{
public:
    typedef serialized_scanlines_adaptor_aa<int8u> gray8_adaptor_type;
    typedef serialized_scanlines_adaptor_bin mono_adaptor_type;
    typedef scanline_storage_aa8 scanlines_aa_type;
    typedef scanline_storage_bin scanlines_bin_type;

    // flag32: 32-bit outline coordinates; else 16-bit, which hold glyphs
    // within +-256 pixels only (a larger glyph is refused, never wrapped).
    font_engine_coretext_base(bool flag32, unsigned max_fonts = 32);
    ~font_engine_coretext_base();
    font_engine_coretext_base(const font_engine_coretext_base&) = delete;
    font_engine_coretext_base& operator=(const font_engine_coretext_base&) = delete;

    // Makes a font current: from `font_mem` (copied) when given with a
    // non-zero size, else by name. Generic names ("serif", "sans-serif",
    // "sans", "system", "monospace", any case) are resolved first and a style
    // other than "Regular" is appended as "-style". A font with an equal
    // signature comes from the cache. False, and no current font, when the
    // service has none.
    bool load_font(const char* font_name, const char* style, glyph_rendering ren, const char* font_mem = nullptr,
                   long font_mem_size = 0);

    // Stored for the next load_font (height) or the next glyph (flip_y);
    // neither rebuilds the signature.
    void height(double h) { m_height = float(h); }
    void hinting(bool h) { m_hinting = h; }
    void flip_y(bool f) { m_flip_y = f; }
    double height() const { return m_height; }
    bool hinting() const { return m_hinting; }
    bool flip_y() const { return m_flip_y; }

    // Ascent and minus the descent of the current font; 0 without one.
    double ascender() const;
    double descender() const;

    // Index of the cached font with this signature, -1 when none.
    int find_font(const char* signature) const;
    void update_signature();

    // Prepares the glyph of a Unicode code point; false without a current
    // font, for a character the font lacks, or a rendering other than outline
    // (2), AGG mono (3) and AGG gray (4).
    bool prepare_glyph(unsigned glyph_code);
    // Copies data_size() bytes of the prepared glyph; nothing for a null
    // pointer or size 0.
    void write_glyph_to(int8u* data) const;
    // Kerning is not applied: always false, x and y unchanged.
    bool add_kerning(unsigned first, unsigned second, double* x, double* y);

    bool flag32() const { return m_flag32; }
    const char* name() const { return m_name.c_str(); }
    const char* font_signature() const { return m_signature.c_str(); }
    int change_stamp() const { return m_change_stamp; }
    unsigned num_fonts() const { return unsigned(m_fonts.size()); }
    glyph_rendering rendering() const { return m_glyph_rendering; }

    unsigned glyph_index() const { return m_glyph_index; }
    unsigned data_size() const { return m_data_size; }
    glyph_data_type data_type() const { return m_data_type; }
    const rect_i& bounds() const { return m_bounds; }
    double advance_x() const { return m_advance_x; }
    double advance_y() const { return m_advance_y; }

private:
    struct CachedFont {
        std::string signature;
        std::shared_ptr<platform::Font> font;
    };

    bool prepareOutline(const std::vector<platform::OutlineElement>& outline);
    template <class Storage>
    void sweep(Storage& path);

    bool m_flag32;
    int m_change_stamp;
    std::string m_name;
    std::string m_signature;
    float m_height;
    float m_width;
    bool m_hinting;
    bool m_flip_y;
    std::vector<CachedFont> m_fonts;  // oldest first
    unsigned m_max_fonts;
    std::shared_ptr<platform::Font> m_cur_font;
    int m_resolution;
    glyph_rendering m_glyph_rendering;
    unsigned m_glyph_index;
    unsigned m_data_size;
    glyph_data_type m_data_type;
    rect_i m_bounds;
    double m_advance_x;
    double m_advance_y;
    trans_affine m_affine;

    path_storage_integer<int16, 6> m_path16;
    path_storage_integer<int32, 6> m_path32;
    conv_curve<path_storage_integer<int16, 6> > m_curves16;
    conv_curve<path_storage_integer<int32, 6> > m_curves32;
    scanline_u8 m_scanline_aa;
    scanline_bin m_scanline_bin;
    scanlines_aa_type m_scanlines_aa;
    scanlines_bin_type m_scanlines_bin;
    rasterizer_scanline_aa<> m_rasterizer;
};

// The engine with 32-bit outline coordinates, as text drawing uses it.
class font_engine_coretext_int32 : public font_engine_coretext_base
{
public:
    explicit font_engine_coretext_int32(unsigned max_fonts = 32) : font_engine_coretext_base(true, max_fonts) {}
};

// The engine with 16-bit outline coordinates.
class font_engine_coretext_int16 : public font_engine_coretext_base
{
public:
    explicit font_engine_coretext_int16(unsigned max_fonts = 32) : font_engine_coretext_base(false, max_fonts) {}
};

// Appends a platform outline to an integer path in 1/64 pixel, y negated when
// flip_y is set, each coordinate truncated toward zero. False, with the
// storage cleared, when a coordinate does not fit the storage's integers.
bool decompose_cgpath_outline(const std::vector<platform::OutlineElement>& path, bool flip_y,
                              const trans_affine& mtx, path_storage_integer<int32, 6>& storage);
bool decompose_cgpath_outline(const std::vector<platform::OutlineElement>& path, bool flip_y,
                              const trans_affine& mtx, path_storage_integer<int16, 6>& storage);

}  // namespace agg

#endif
