// The font service: scalable fonts found by name or made from font-file
// bytes, with glyph lookup, outlines, advances and vertical metrics.
//
// Fonts are looked up through fontconfig and read with FreeType. Sizes are in
// pixels per em; outlines come in pixels with y pointing up and the baseline
// at y = 0, unhinted, so they scale exactly with the size. Every font holds its
// own FreeType instance and its own copy of any font-file bytes, so fonts on
// different threads share nothing; one font serialises its own calls.
//
// Failure: the factories return null when no scalable font can be had; the
// other calls answer "none" (glyph 0, an empty outline, a zero advance).

#ifndef ONDREL_PLATFORM_FONTS_FONTS_HPP
#define ONDREL_PLATFORM_FONTS_FONTS_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One element of a glyph outline; `count` points are valid (move and line 1,
// quadratic 2 with the control point first, cubic 3, close 0).
struct OutlineElement {
    enum Kind { MoveTo, LineTo, QuadTo, CubicTo, Close };
    struct Point {
        double x, y;
    };

    Kind kind;
    int count;
    Point points[3];
};

struct GlyphAdvance {
    double width;
    double height;
};

class Font
{
public:
    // The installed font that best matches `name` (a family, a family and a
    // style as "Family-Style", a PostScript or full name; an absolute path
    // loads that file only), at `size` pixels per em. A size that is not
    // positive and finite stands for the platform's default of 12. Null when
    // nothing scalable can be loaded.
    static std::shared_ptr<Font> createWithName(const std::string& name, double size);
    // A font from font-file bytes, which are copied; the first face of a
    // collection. Null for data FreeType cannot read as a scalable font.
    static std::shared_ptr<Font> createWithData(const uint8_t* bytes, size_t count, double size);

    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    double size() const { return pixelSize; }
    // The face's PostScript name, or its family name when it has none.
    std::string name() const;

    // The glyph for a Unicode code point (the full 21 bits), 0 when none.
    unsigned glyphForCharacter(char32_t code) const;
    // Appends the glyph's outline; false (nothing appended) for a glyph the
    // font does not have. A glyph without contours (a space) is true and empty.
    bool glyphOutline(unsigned glyph, std::vector<OutlineElement>& out) const;
    // Pen movement after the glyph, in pixels; zero for a missing glyph.
    GlyphAdvance glyphAdvance(unsigned glyph) const;

    // Distance from the baseline to the top and to the bottom, both positive.
    double ascent() const;
    double descent() const;

private:
    struct Face;
    Font(std::unique_ptr<Face> face, double size);
    static std::shared_ptr<Font> open(const std::string& path, long index, std::vector<uint8_t> bytes, double size);

    std::unique_ptr<Face> face;
    double pixelSize;
};

// The name of the font the platform uses for its own interface text; found
// once per process and answered from then on without a lookup.
const std::string& systemFontName();

}  // namespace platform

#endif
