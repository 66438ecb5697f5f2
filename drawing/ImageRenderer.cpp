// Span blending into Image buffers of every pixel format.
//
// Each span looks the pixel format up once, when it builds its cursor, and
// then walks pixel by pixel; a pixel whose effective alpha is full is written
// without reading the old value.

#include "drawing/ImageRenderer.hpp"

#include <agg_renderer_scanline.h>
#include <agg_scanline_p.h>

#include <algorithm>

namespace {

constexpr unsigned kOpaque = 255;

// The colour's alpha scaled by a cover; 255 only when both are 255.
unsigned effectiveAlpha(unsigned alpha, unsigned cover)
{
    return (alpha * (cover + 1)) >> 8;
}

bool isWide(int type)
{
    return type == GRAY16 || type == RGB16;
}

// An 8-bit sample in the image's own range: 16-bit samples span 0..65535.
int widen(int type, unsigned v)
{
    return isWide(type) ? int(v * 257) : int(v);
}

void copyPix(Image::iterator& it, unsigned r, unsigned g, unsigned b)
{
    it.setRGB(widen(it.type, r), widen(it.type, g), widen(it.type, b));
    it.setA(kOpaque);
    it.set();
}

// Copies or blends one pixel, as its effective alpha decides.
void paintPix(Image::iterator& it, const agg::rgba8& c, unsigned cover)
{
    const unsigned alpha = effectiveAlpha(c.a, cover);
    if (alpha == kOpaque)
        copyPix(it, c.r, c.g, c.b);
    else
        renderer_velt_image::blender_velt_image::blend_pix(it, c.r, c.g, c.b, alpha, cover);
}

}  // namespace

void renderer_velt_image::blender_velt_image::blend_pix(Image::iterator& it, unsigned cr, unsigned cg,
                                                        unsigned cb, unsigned alpha, unsigned /*cover*/)
{
    *it;
    int r, g, b;
    it.getRGB(r, g, b);
    if (isWide(it.type))
        r >>= 8, g >>= 8, b >>= 8;
    const int a = int(alpha);
    auto mix = [a](unsigned c, int old) { return (((int(c) - old) * a + old * 256) >> 8) & 0xFF; };
    const int nr = mix(cr, r), ng = mix(cg, g), nb = mix(cb, b);
    if (it.type == RGBA8) {
        const int old = it.getA();
        it.setA((a + old - ((a * old + 255) >> 8)) & 0xFF);
    }
    it.setRGB(widen(it.type, unsigned(nr)), widen(it.type, unsigned(ng)), widen(it.type, unsigned(nb)));
    it.set();
}

renderer_velt_image::renderer_velt_image(Image& img) : image(&img), x1(0), y1(0), x2(img.w - 1), y2(img.h - 1)
{
    // Nothing to draw into: an empty box rejects every span.
    if (!img.getRawData() || img.w <= 0 || img.h <= 0)
        x1 = y1 = 0, x2 = y2 = -1;
}

void renderer_velt_image::clip_box(int bx1, int by1, int bx2, int by2)
{
    x1 = std::max(x1, bx1);
    y1 = std::max(y1, by1);
    x2 = std::min(x2, bx2);
    y2 = std::min(y2, by2);
}

bool renderer_velt_image::clipSpan(int& x, int y, int& len, int& skipped) const
{
    skipped = 0;
    if (y > y2 || y < y1 || len <= 0)
        return false;
    if (x < x1) {
        // Widened: x may lie far left of the box.
        const int64_t cut = int64_t(x1) - x;
        if (cut >= len)
            return false;
        skipped = int(cut);
        len -= skipped;
        x = x1;
    }
    if (int64_t(x) + len > int64_t(x2) + 1) {
        len = x2 - x + 1;
        if (len <= 0)
            return false;
    }
    return true;
}

void renderer_velt_image::blend_hline(int hx1, int y, int hx2, const agg::rgba8& c, agg::int8u cover)
{
    if (hx1 > hx2)
        std::swap(hx1, hx2);
    if (y > y2 || y < y1 || hx1 > x2 || hx2 < x1 || c.a == 0)
        return;
    hx1 = std::max(hx1, x1);
    hx2 = std::min(hx2, x2);
    Image::iterator it = Image::iterator(image, false).at(hx1, y);
    if (it.type == 0)
        return;
    // The run's cover enters only through the effective alpha.
    for (int x = hx1; x <= hx2; ++x, ++it)
        paintPix(it, c, cover);
}

void renderer_velt_image::blend_solid_hspan(int x, int y, int len, const agg::rgba8& c, const agg::int8u* covers)
{
    int skipped;
    if (!clipSpan(x, y, len, skipped) || c.a == 0)
        return;
    covers += skipped;
    Image::iterator it = Image::iterator(image, false).at(x, y);
    if (it.type == 0)
        return;
    for (int i = 0; i < len; ++i, ++it)
        paintPix(it, c, covers[i]);
}

void renderer_velt_image::blend_color_hspan(int x, int y, int len, const agg::rgba8* colors,
                                            const agg::int8u* covers, agg::int8u cover)
{
    // Clipped like the solid span: a generator's span may reach past the image.
    int skipped;
    if (!clipSpan(x, y, len, skipped))
        return;
    colors += skipped;
    if (covers)
        covers += skipped;
    Image::iterator it = Image::iterator(image, false).at(x, y);
    if (it.type == 0)
        return;
    for (int i = 0; i < len; ++i, ++it) {
        if (colors[i].a != 0)
            paintPix(it, colors[i], covers ? covers[i] : cover);
    }
}

agg::int8u colourByte(double v)
{
    return agg::int8u(clampUnit(v) * 255 + 0.5);
}

void clipToImage(agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip<agg::ras_conv_int> >& ras, const Image& image)
{
    ras.clip_box(0, 0, image.w > 0 ? image.w : 0, image.h > 0 ? image.h : 0);
}

void renderSolid(agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip<agg::ras_conv_int> >& ras, Image& image,
                 const agg::rgba8& colour)
{
    renderer_velt_image base(image);
    agg::renderer_scanline_aa_solid<renderer_velt_image> solid(base);
    solid.color(colour);
    agg::scanline_p8 sl;
    agg::render_scanlines(ras, sl, solid);
}
