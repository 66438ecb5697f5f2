// The base renderer through which AGG's scanline loops draw straight into an
// Image of any of the eight pixel formats.
//
// Colours are agg::rgba8 and covers 8-bit; a colour's alpha and a cover
// combine into one effective alpha, (a * (cover + 1)) >> 8, which copies the
// colour at 255 and blends with AGG 2.4's non-premultiplied arithmetic below
// that. Gray formats take the colour's luminance; RGBA8 also composes alpha;
// 16-bit formats are blended on their top 8 bits and written back scaled by
// 257, so 8-bit white is 16-bit white. Every span is clipped to the clip box,
// which never reaches outside the image.
//
// A renderer lives on the caller's stack for one drawing call and owns
// nothing. An image of another layout gets the unhandled-layout diagnostic
// once per span and keeps its pixels.

#ifndef ONDREL_DRAWING_IMAGE_RENDERER_HPP
#define ONDREL_DRAWING_IMAGE_RENDERER_HPP

#include "image/ImageIterator.hpp"

#include <agg_basics.h>
#include <agg_color_rgba.h>
#include <agg_rasterizer_scanline_aa.h>

class renderer_velt_image
{
public:
    typedef agg::rgba8 color_type;

    struct blender_velt_image {
        // Blends the colour into the pixel under `it` with `alpha`; `cover`
        // is accepted for AGG's blender interface and ignored.
        static void blend_pix(Image::iterator& it, unsigned cr, unsigned cg, unsigned cb, unsigned alpha,
                              unsigned cover);
    };

    // Clip box (0, 0, width - 1, height - 1); empty for an image without pixels.
    explicit renderer_velt_image(Image& image);

    // Narrows the clip box (inclusive on all sides) to its overlap with the image.
    void clip_box(int x1, int y1, int x2, int y2);

    void blend_hline(int x1, int y, int x2, const agg::rgba8& c, agg::int8u cover);
    void blend_solid_hspan(int x, int y, int len, const agg::rgba8& c, const agg::int8u* covers);
    // Per-pixel colours; covers[i] when covers is given, else `cover` for all.
    void blend_color_hspan(int x, int y, int len, const agg::rgba8* colors, const agg::int8u* covers,
                           agg::int8u cover);

private:
    // Clips a span starting at x with len pixels; false when nothing is left.
    // `skipped` tells how many leading pixels were cut off.
    bool clipSpan(int& x, int y, int& len, int& skipped) const;

    Image* image;
    int x1, y1, x2, y2;
};

// A colour component (0..1) as a byte: clamped to 0..1, NaN as 0, then
// trunc(v * 255 + 0.5). Clamping rather than wrapping keeps 1.01 opaque white
// instead of turning it into a byte near 0.
agg::int8u colourByte(double v);

// Clips the rasteriser to the image rectangle (0, 0, width, height).
void clipToImage(agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip<agg::ras_conv_int> >& ras, const Image& image);

// Renders what the rasteriser holds in one colour into the image.
void renderSolid(agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip<agg::ras_conv_int> >& ras, Image& image,
                 const agg::rgba8& colour);

#endif
