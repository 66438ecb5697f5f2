// Drawing surfaces: fills and strokes of paths and glyphs in the surface
// colour, with the pixels of an image or from a gradient.
//
// Every call builds its rasteriser, pixel format and renderer on the stack.
// They work on the surface's view (the part of its rows inside its pixel
// memory): geometry is placed through the user transform followed by the
// shift from surface to view pixels, the rasteriser cuts it to the clip box
// widened by one pixel, and the renderer writes only inside the clip box.
// An empty clip, or a surface with no rows, draws nothing.

#include "drawing/Vectorial.hpp"

#include "drawing/Compositing.hpp"
#include "drawing/Gradients.hpp"
#include "drawing/ImagePattern.hpp"
#include "drawing/ImageRenderer.hpp"
#include "drawing/LcdPixelFormat.hpp"
#include "drawing/Text.hpp"
#include "drawing/XPath.hpp"
#include "image/XImage.hpp"
#include "scripting/LuaWrapper.hpp"

#include <agg_gamma_functions.h>
#include <agg_renderer_scanline.h>
#include <agg_scanline_p.h>

#include <optional>
#include <type_traits>

namespace {

// Sub-pixels per pixel in LCD mode.
constexpr unsigned kLcdFactor = 3;

// Where one drawing call draws.
struct DrawTarget {
    agg::rendering_buffer rows;
    int dx, dy;     // surface pixel (0, 0) in view pixels
    PixelBox clip;  // the clip box in view pixels
};

std::optional<DrawTarget> drawTarget(const Vectorial& v)
{
    DrawTarget t;
    if (v.clipBox.empty() || !v.view(t.rows, t.dx, t.dy))
        return std::nullopt;
    t.clip = {v.clipBox.x1 + t.dx, v.clipBox.y1 + t.dy, v.clipBox.x2 + t.dx, v.clipBox.y2 + t.dy};
    return t;
}

// `m` followed by the shift into the view.
Transform inView(const Transform& m, const DrawTarget& t)
{
    Transform placed = m;
    if (t.dx != 0 || t.dy != 0)
        placed.translate(t.dx, t.dy);
    return placed;
}

void prepare(ScanlineRasterizer& ras, const DrawTarget& t, unsigned subpixel, bool evenOdd)
{
    ras.gamma(agg::gamma_none());
    ras.filling_rule(evenOdd ? agg::fill_even_odd : agg::fill_non_zero);
    const PixelBox& c = t.clip;
    if (subpixel == kLcdFactor)
        ras.clip_box((c.x1 - 3) * 3, c.y1 - 1, (c.x2 + 3) * 3, c.y2 + 1);
    else
        ras.clip_box(c.x1 - 1, c.y1 - 1, c.x2 + 1, c.y2 + 1);
}

agg::rgba8 drawingColour(const Vectorial& v)
{
    return agg::rgba8(colourByte(v.r), colourByte(v.g), colourByte(v.b), colourByte(v.a));
}

// Calls `draw` with the base renderer of the surface's operator over the
// view, clipped to the clip box.
template <class Draw>
void withRenderer(const Vectorial& v, DrawTarget& t, Draw&& draw)
{
    auto clipped = [&](auto& base) {
        base.clip_box(t.clip.x1, t.clip.y1, t.clip.x2, t.clip.y2);
        draw(base);
    };
    if (v.compOp == kCompOpSrcOver) {
        pixfmt_rgba32_straight pixels(t.rows);
        renderer_rgba32_straight base(pixels);
        clipped(base);
    } else {
        pixfmt_rgba32_composite pixels(t.rows, unsigned(v.compOp));
        renderer_rgba32_composite base(pixels);
        clipped(base);
    }
}

template <class Base>
void renderSolidOn(Base& base, ScanlineRasterizer& ras, const agg::rgba8& colour)
{
    agg::renderer_scanline_aa_solid<Base> solid(base);
    solid.color(colour);
    agg::scanline32_p8 sl;
    agg::render_scanlines(ras, sl, solid);
}

void renderSolid(const Vectorial& v, ScanlineRasterizer& ras, DrawTarget& t)
{
    withRenderer(v, t, [&](auto& base) { renderSolidOn(base, ras, drawingColour(v)); });
}

// Sub-pixel rendering ignores the operator.
void renderLcd(const Vectorial& v, ScanlineRasterizer& ras, DrawTarget& t)
{
    agg::pixfmt_rgba32_lcd pixels(t.rows, lcd_subpix_lut.data());
    agg::renderer_base<agg::pixfmt_rgba32_lcd> base(pixels);
    base.clip_box(3 * t.clip.x1, t.clip.y1, 3 * t.clip.x2 + 2, t.clip.y2);
    renderSolidOn(base, ras, drawingColour(v));
}

void render(const Vectorial& v, ScanlineRasterizer& ras, DrawTarget& t, unsigned subpixel)
{
    if (subpixel == kLcdFactor)
        renderLcd(v, ras, t);
    else
        renderSolid(v, ras, t);
}

// Fills what `ras` holds with `image`; `toImage` maps surface pixels to
// image pixels.
void renderImage(const Vectorial& v, ScanlineRasterizer& ras, DrawTarget& t, XImage& image, double opacity,
                 const Transform& toImage, bool filter)
{
    Transform fromView;
    if (t.dx != 0 || t.dy != 0) {
        Transform then = toImage;
        fromView.translate(-t.dx, -t.dy);
        fromView.multiply(then);
    } else {
        fromView = toImage;
    }
    withRenderer(v, t, [&](auto& base) {
        render_solid_image_template(ras, base, image, opacity, fromView, filter);
    });
}

// The steps every fill and stroke shares: nothing without a target; else a
// rasterizer prepared for it, filled by `rasterize` (ras, the user transform
// in the target's view) and painted by `paint` (ras, target).
template <class Rasterize, class Paint>
void drawShape(const Vectorial& v, unsigned subpixel, bool evenOdd, Rasterize rasterize, Paint paint)
{
    std::optional<DrawTarget> t = drawTarget(v);
    if (!t)
        return;
    ScanlineRasterizer ras;
    prepare(ras, *t, subpixel, evenOdd);
    rasterize(ras, inView(v.userTransform, *t));
    paint(ras, *t);
}

template <class T>
std::optional<T> optionalArgument(lua_State* L, int index)
{
    if (lua_isnoneornil(L, index))
        return std::nullopt;
    return LuaWrapper::Unpack<T, LuaWrapper::TypeError<T>>::convert(L, index);
}

std::optional<Transform> optionalTransform(lua_State* L, int index)
{
    if (lua_isnoneornil(L, index))
        return std::nullopt;
    return *LuaWrapper::Unpack<Transform&, LuaWrapper::TypeError<Transform&>>::convert(L, index);
}

}  // namespace

int Vectorial::fillPath(lua_State* L, XPath& path)
{
    const int rule = optionalArgument<int>(L, 3).value_or(0);
    const bool lcd = optionalArgument<bool>(L, 4).value_or(false);
    const unsigned subpixel = lcd && scale() <= 1 ? kLcdFactor : 1;
    drawShape(*this, subpixel, rule == 1,
         [&](ScanlineRasterizer& ras, const Transform& view) { rasterizePath(ras, path, view, subpixel); },
         [&](ScanlineRasterizer& ras, DrawTarget& t) { render(*this, ras, t, subpixel); });
    return 0;
}

void Vectorial::strokePath(XPath& path, double width)
{
    drawShape(*this, 1, false,
         [&](ScanlineRasterizer& ras, const Transform& view) {
             rasterizeStrokedPath(ras, path, view, width, agg::line_cap_e(cap), agg::line_join_e(join), miterLimit,
                                  &dashes, dashOffset);
         },
         [&](ScanlineRasterizer& ras, DrawTarget& t) { renderSolid(*this, ras, t); });
}

int Vectorial::fillText(lua_State* L, double x, double y, const Text& text)
{
    unsigned subpixel = scale() <= 1 ? kLcdFactor : 1;
    if (optionalArgument<bool>(L, 5) == false)
        subpixel = 1;
    drawShape(*this, subpixel, false,
         [&](ScanlineRasterizer& ras, const Transform& view) { rasterizeGlyph(ras, x, y, text, view, subpixel); },
         [&](ScanlineRasterizer& ras, DrawTarget& t) { render(*this, ras, t, subpixel); });
    return 0;
}

void Vectorial::strokeText(double x, double y, const Text& text, double width)
{
    drawShape(*this, 1, false,
         [&](ScanlineRasterizer& ras, const Transform& view) {
             rasterizeStrokedGlyph(ras, x, y, text, view, width, agg::line_cap_e(cap), agg::line_join_e(join),
                                   miterLimit, dashes, dashOffset);
         },
         [&](ScanlineRasterizer& ras, DrawTarget& t) { renderSolid(*this, ras, t); });
}

int Vectorial::fillPathImage(lua_State* L, XPath& path, XImage& image)
{
    const double opacity = optionalArgument<double>(L, 4).value_or(1.0);
    const std::optional<Transform> placement = optionalTransform(L, 5);
    const bool filter = optionalArgument<bool>(L, 6).value_or(true);
    // From surface pixels to image pixels: the inverse of what places the
    // image, the given transform over the base one or else the user transform.
    Transform toImage = userTransform;
    if (placement) {
        toImage = *placement;
        toImage.multiply(baseTransform);
    }
    toImage.invert();
    drawShape(*this, 1, false,
         [&](ScanlineRasterizer& ras, const Transform& view) { rasterizePath(ras, path, view, 1); },
         [&](ScanlineRasterizer& ras, DrawTarget& t) { renderImage(*this, ras, t, image, opacity, toImage, filter); });
    return 0;
}

void Vectorial::fillTextImage(double x, double y, const Text& text, XImage& image)
{
    drawShape(*this, 1, false,
         [&](ScanlineRasterizer& ras, const Transform& view) { rasterizeGlyph(ras, x, y, text, view, 1); },
         [&](ScanlineRasterizer& ras, DrawTarget& t) {
             renderImage(*this, ras, t, image, 1.0, Transform(), true);
         });
}

// ---- gradients ----------------------------------------------------------------

namespace {

// Paints what `ras` holds from the gradient; `toGradient` maps surface
// pixels to gradient space.
void renderGradient(const Vectorial& v, ScanlineRasterizer& ras, DrawTarget& t, const Transform& toGradient,
                    const GradientTable& table)
{
    Transform fromView = toGradient;
    if (t.dx != 0 || t.dy != 0) {
        Transform then = toGradient;
        fromView.reset();
        fromView.translate(-t.dx, -t.dy);
        fromView.multiply(then);
    }
    withRenderer(v, t, [&](auto& base) {
        render_solid_gradient(ras, base, fromView, table, v.gradientType, v.gradientMode);
    });
}

// From surface pixels to gradient space for the path methods: back to user
// units, then through the optional transform at script argument `index`.
Transform pathGradientMatrix(lua_State* L, int index, const Transform& user)
{
    Transform g = user;
    g.invert();
    if (std::optional<Transform> t = optionalTransform(L, index))
        g.multiply(*t);
    return g;
}

}  // namespace

void Vectorial::setGradient(lua_State* L, GradientTable& table)
{
    readGradient(L, 2, table, gradientType, gradientMode);
}

int Vectorial::fillPathGradient(lua_State* L, XPath& path, const GradientTable& table)
{
    const Transform toGradient = pathGradientMatrix(L, 3, userTransform);
    drawShape(*this, 1, false,
         [&](ScanlineRasterizer& ras, const Transform& view) { rasterizePath(ras, path, view, 1); },
         [&](ScanlineRasterizer& ras, DrawTarget& t) { renderGradient(*this, ras, t, toGradient, table); });
    return 0;
}

int Vectorial::strokePathGradient(lua_State* L, XPath& path, double width, const GradientTable& table)
{
    const Transform toGradient = pathGradientMatrix(L, 4, userTransform);
    drawShape(*this, 1, false,
         [&](ScanlineRasterizer& ras, const Transform& view) {
             rasterizeStrokedPath(ras, path, view, width, agg::line_cap_e(cap), agg::line_join_e(join), miterLimit,
                                  &dashes, dashOffset);
         },
         [&](ScanlineRasterizer& ras, DrawTarget& t) { renderGradient(*this, ras, t, toGradient, table); });
    return 0;
}

int Vectorial::fillTextGradient(lua_State* L, double x, double y, const Text& text, const GradientTable& table)
{
    // Glyph gradients map surface pixels straight to gradient space.
    const Transform toGradient = optionalTransform(L, 5).value_or(Transform());
    drawShape(*this, 1, false,
         [&](ScanlineRasterizer& ras, const Transform& view) { rasterizeGlyph(ras, x, y, text, view, 1); },
         [&](ScanlineRasterizer& ras, DrawTarget& t) { renderGradient(*this, ras, t, toGradient, table); });
    return 0;
}
