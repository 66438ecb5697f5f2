// The imaging library's vector path: straight segments with a colour and a
// line width, filled or stroked, anti-aliased, onto an Image of any pixel
// format under an affine transform, and text drawn from its last point.
//
// Entries are only ever appended. Drawing leaves the path as it was, except
// that drawing text appends a move_to where the text ended, so a further text
// continues there. A Path is used by one thread at a time; everything a
// drawing call needs is built and freed within the call.

#ifndef ONDREL_DRAWING_PATH_HPP
#define ONDREL_DRAWING_PATH_HPP

#include <agg_path_storage.h>
#include <agg_trans_affine.h>

#include <vector>

class Image;

namespace agg {
class font_engine_coretext_int32;
}

class Path
{
public:
    // 0 and 1 fill by the non-zero and the even-odd rule; 255 strokes.
    enum filling_rule_t : unsigned char {
        fill_non_zero = 0,
        fill_even_odd = 1,
        fill_stroke = 255,
    };

    Path();
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;

    // Components 0..1, used for filling and stroking alike; values outside
    // that range (and NaN, as 0) are clamped when drawn.
    void setFillColor(double r, double g, double b, double a);
    // Stroke width: output pixels for draw, text units for drawText.
    void setLineWidth(double width);
    // Dash and gap lengths in pairs from `start`; an unpaired last value is
    // ignored. An empty list (the default) strokes solid.
    void setLineDash(double start, const std::vector<double>& dashes);

    void moveTo(double x, double y);
    void addLineTo(double x, double y);
    // Closes the polygon when the last entry is a drawing vertex.
    void close();
    void addRect(double x1, double y1, double x2, double y2);

    const agg::path_storage& vertices() const { return m_vertices; }

    // Renders the path through `mtx`: filled by the rule, or stroked (255)
    // with the line width in output pixels. Parts outside the image are cut
    // off. Marks the image modified, even for an empty path.
    void draw(Image& image, filling_rule_t rule, agg::trans_affine mtx);

    // Draws UTF-8 text from the path's last point, (0, 0) for an empty path,
    // with glyphs `height` pixels high before `mtx`; tab stops every 8
    // columns, a line feed starts a new line 1.2 * height lower. Rule 255
    // strokes the outlines with the line width scaled by `mtx`; any other rule
    // fills them. `font` is a font name for the font engine, null for the
    // default font files. With all four of w, h, xoff, yoff given only
    // measures: the text box's size and the offset from its top-left corner
    // to the text origin, in output pixels; with all four null draws and
    // appends a move_to where the text ended. False (nothing drawn, measured
    // or appended) for null text or when no font loads.
    bool drawText(Image& image, const char* text, double height, const char* font, agg::trans_affine mtx,
                  filling_rule_t rule, double* w = nullptr, double* h = nullptr, double* xoff = nullptr,
                  double* yoff = nullptr);

    // Loads the font for one text call: by name, or the default font files
    // in turn; each failure prints "failed to load ttf font: <name>".
    static bool load_font(agg::font_engine_coretext_int32& engine, const char* font);

private:
    agg::path_storage m_vertices;
    double m_r, m_g, m_b, m_a;
    double m_line_width;
    double m_dash_start;
    std::vector<double> m_dashes;
    int m_line_cap;
    int m_line_join;
};

#endif
