// How drawing surfaces put colour onto their RGBA rows: the straight-alpha
// source-over blender and the 28 named compositing operators.
//
// Rows hold straight (not premultiplied) R, G, B, A bytes. Source-over, the
// default, blends with AGG 2.4's integer arithmetic (blender_rgba_straight).
// Every other operator goes through compositing_adaptor_rgba, which
// premultiplies the source colour and applies the operator to the pixel
// bytes as AGG's SVG operators do; with an opaque destination that is the
// SVG result. The operators are numbered by the script names' codes, which
// are AGG 2.4's: Debian's AGG (2.6) lacks four of them and numbers the rest
// differently, so the table maps each code to its operator by name.

#ifndef ONDREL_DRAWING_COMPOSITING_HPP
#define ONDREL_DRAWING_COMPOSITING_HPP

#include <agg_basics.h>
#include <agg_color_rgba.h>
#include <agg_pixfmt_rgba.h>
#include <agg_renderer_base.h>
#include <agg_rendering_buffer.h>

#include <string_view>

// Codes of the operators; ORDER COMP OP: kCompOpNames and the operator table
// in Compositing.cpp follow this order.
enum SurfaceCompOp {
    kCompOpSrcOver = 3,
    kCompOpCount = 28,
};

// The operator's code for a script name, -1 for an unknown name.
int compOpCode(std::string_view name);

// AGG 2.4's straight-alpha source-over: the effective alpha is
// (alpha * (cover + 1)) >> 8; 255 copies the colour, 0 keeps the pixel, and
// otherwise each channel c becomes ((src - c) * alpha + c * 256) >> 8 and the
// pixel's alpha D becomes alpha + D - ((alpha * D + 255) >> 8).
struct blender_rgba_straight {
    typedef agg::rgba8 color_type;
    typedef agg::order_rgba order_type;
    typedef agg::int8u value_type;
    typedef agg::int32u calc_type;

    static void blend_pix(value_type* p, unsigned cr, unsigned cg, unsigned cb, unsigned alpha, unsigned cover)
    {
        blend_pix(p, cr, cg, cb, (alpha * (cover + 1)) >> 8);
    }
    static void blend_pix(value_type* p, unsigned cr, unsigned cg, unsigned cb, unsigned alpha)
    {
        if (alpha == 255) {
            p[0] = value_type(cr), p[1] = value_type(cg), p[2] = value_type(cb), p[3] = 255;
            return;
        }
        const int a = int(alpha);
        auto mix = [a](unsigned src, value_type old) {
            return value_type(((int(src) - int(old)) * a + int(old) * 256) >> 8);
        };
        p[0] = mix(cr, p[0]);
        p[1] = mix(cg, p[1]);
        p[2] = mix(cb, p[2]);
        const int d = p[3];
        p[3] = value_type(a + d - ((a * d + 255) >> 8));
    }
};

// The adaptor AGG's custom-blend pixel format calls with the operator code.
struct compositing_adaptor_rgba {
    typedef agg::rgba8 color_type;
    typedef agg::order_rgba order_type;
    typedef agg::int8u value_type;
    typedef agg::int32u calc_type;
    typedef agg::int64u long_type;

    // A code outside 0 .. kCompOpCount - 1 leaves the pixel.
    static void blend_pix(unsigned op, value_type* p, value_type r, value_type g, value_type b, value_type a,
                          agg::cover_type cover);
};

// The surface's two pixel formats and their base renderers: source-over,
// and every other operator by its code.
typedef agg::pixfmt_alpha_blend_rgba<blender_rgba_straight, agg::rendering_buffer> pixfmt_rgba32_straight;
typedef agg::pixfmt_custom_blend_rgba<compositing_adaptor_rgba, agg::rendering_buffer> pixfmt_rgba32_composite;
typedef agg::renderer_base<pixfmt_rgba32_straight> renderer_rgba32_straight;
typedef agg::renderer_base<pixfmt_rgba32_composite> renderer_rgba32_composite;

#endif
