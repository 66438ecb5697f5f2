// The drawing methods of the script class "Image": colour, line style and
// dashes, the user transform, and paths filled or stroked into the image.
//
// Every drawing call builds its rasteriser (identity gamma, clipped to the
// image) and renderer on the stack and blends straight into the image's own
// pixel format. Of the stored state the drawing reads the colour and the
// transform only: "strokePath" always strokes with butt caps, miter joins and
// no dashes, whatever "setLineStyle" and "setLineDash" stored. Drawing marks
// the pixels modified, so a later write uses them rather than the encoded
// data of an attached codec.

#include "kanlo/KanloClasses.hpp"

#include "drawing/ImagePattern.hpp"
#include "drawing/ImageRenderer.hpp"
#include "drawing/StrokeSettings.hpp"
#include "drawing/Transform.hpp"
#include "drawing/XPath.hpp"
#include "image/XImage.hpp"

#include <agg_gamma_functions.h>

#include <optional>

namespace {

// The fixed line style of "strokePath".
constexpr float kStrokeMiterLimit = 1.0f;

Transform userTransform(const XImage& image)
{
    Transform t;
    t.load_from(image.transform);
    return t;
}

// A rasteriser ready for one drawing call into `image`.
void prepare(ScanlineRasterizer& ras, const Image& image, bool evenOdd)
{
    ras.gamma(agg::gamma_none());
    clipToImage(ras, image);
    ras.filling_rule(evenOdd ? agg::fill_even_odd : agg::fill_non_zero);
}

agg::rgba8 drawingColour(const XImage& image)
{
    return agg::rgba8(colourByte(image.r), colourByte(image.g), colourByte(image.b), colourByte(image.a));
}

void color(XImage& image, double r, double g, double b, double a)
{
    image.r = r, image.g = g, image.b = b, image.a = a;
}

int setLineStyle(lua_State* L, XImage& image)
{
    readLineStyle(L, image.cap, image.join, image.miter_limit);
    return 0;
}

int setLineDash(lua_State* L, XImage& image)
{
    readLineDash(L, image.dashes, image.dash_offset);
    return 0;
}

void setTransform(XImage& image, std::optional<Transform*> transform)
{
    Transform t;
    if (transform)
        t = **transform;
    t.store_to(image.transform);
}

// Image drawing always blends the colour over the image; the operator is
// accepted so that scripts written for the canvas run unchanged.
void setCompOp(XImage&, std::optional<const char*>) {}

void fillPath(XImage& image, XPath& path, std::optional<int> rule)
{
    ScanlineRasterizer ras;
    prepare(ras, image, rule.value_or(0) == 1);
    rasterizePath(ras, path, userTransform(image), 1);
    renderSolid(ras, image, drawingColour(image));
    image.setRawData();
}

void strokePath(XImage& image, XPath& path, double width)
{
    ScanlineRasterizer ras;
    prepare(ras, image, false);
    rasterizeStrokedPath(ras, path, userTransform(image), width, agg::butt_cap, agg::miter_join, kStrokeMiterLimit,
                         nullptr, 0.0f);
    renderSolid(ras, image, drawingColour(image));
    image.setRawData();
}

void fillPathImage(XImage& image, XPath& path, XImage& source, std::optional<double> opacity,
                   std::optional<Transform*> sourceTransform, std::optional<bool> filter)
{
    const Transform placement = userTransform(image);
    // From image pixels to source pixels: the inverse of what places the
    // source, which is the given transform or else the image's own.
    Transform toSource = sourceTransform ? **sourceTransform : placement;
    toSource.invert();
    ScanlineRasterizer ras;
    prepare(ras, image, false);
    rasterizePath(ras, path, placement, 1);
    renderer_velt_image ren(image);
    render_solid_image_template(ras, ren, source, opacity.value_or(1.0), toSource, filter.value_or(true));
    image.setRawData();
}

}  // namespace

void exportImageDrawing(lua_State* L)
{
    using namespace LuaWrapper;
    ExportToLua<MethodWrapper_0_4<XImage, &color>>(L, kKanloModule, "color");
    ExportToLua<MethodWrapper_N_0<XImage, &setLineStyle>>(L, kKanloModule, "setLineStyle");
    ExportToLua<MethodWrapper_N_0<XImage, &setLineDash>>(L, kKanloModule, "setLineDash");
    ExportToLua<MethodWrapper_0_1<XImage, &setTransform>>(L, kKanloModule, "setTransform");
    ExportToLua<MethodWrapper_0_1<XImage, &setCompOp>>(L, kKanloModule, "setCompOp");
    ExportToLua<MethodWrapper_0_2<XImage, &fillPath>>(L, kKanloModule, "fillPath");
    ExportToLua<MethodWrapper_0_2<XImage, &strokePath>>(L, kKanloModule, "strokePath");
    ExportToLua<MethodWrapper_0_5<XImage, &fillPathImage>>(L, kKanloModule, "fillPathImage");
}
