// The compositing operators of drawing surfaces, by their script codes.
//
// Most are AGG's own SVG operators. Six are ours: the four that Debian's
// AGG leaves out (minus is defined there but not tabled; contrast, invert and
// invert-rgb are not built), src-atop, whose AGG version takes the blue
// result from the green channel, and soft-light, which Debian's AGG draws
// with a later curve (mixing Dca.Sa into it) instead of SVG 1.2's. Ours follow AGG's form: colours as doubles
// 0..1, the source premultiplied and scaled by the cover, the destination's
// bytes read as premultiplied values.

#include "drawing/Compositing.hpp"

#include <agg_pixfmt_rgba.h>

#include <algorithm>
#include <cmath>

namespace {

typedef agg::rgba8 Colour;
typedef agg::order_rgba Order;
typedef agg::blender_base<Colour, Order> Base;
typedef void (*CompOpFunction)(agg::int8u* p, agg::int8u r, agg::int8u g, agg::int8u b, agg::int8u a,
                               agg::cover_type cover);

// Dca' = Sca.Da + Dca.(1 - Sa)
// Da'  = Da
void srcAtop(agg::int8u* p, agg::int8u r, agg::int8u g, agg::int8u b, agg::int8u a, agg::cover_type cover)
{
    const agg::rgba s = Base::get(r, g, b, a, cover);
    agg::rgba d = Base::get(p);
    const double s1a = 1 - s.a;
    d.r = s.r * d.a + d.r * s1a;
    d.g = s.g * d.a + d.g * s1a;
    d.b = s.b * d.a + d.b * s1a;
    Base::set(p, d);
}

// SVG 1.2's soft-light, with m = Dca/Da (0 where Da is 0):
// if 2.Sca < Sa:      Dca' = Dca.(Sa + (1 - m).(2.Sca - Sa)) + Sca.(1 - Da) + Dca.(1 - Sa)
// else if 8.Dca <= Da: Dca' = Dca.(Sa + (1 - m).(2.Sca - Sa).(3 - 8.m)) + Sca.(1 - Da) + Dca.(1 - Sa)
// otherwise:          Dca' = Dca.Sa + (m^0.5.Da - Dca).(2.Sca - Sa) + Sca.(1 - Da) + Dca.(1 - Sa)
// Da' = Sa + Da - Sa.Da
void softLight(agg::int8u* p, agg::int8u r, agg::int8u g, agg::int8u b, agg::int8u a, agg::cover_type cover)
{
    const agg::rgba s = Base::get(r, g, b, a, cover);
    if (s.a <= 0)
        return;
    agg::rgba d = Base::get(p);
    auto channel = [&](double dca, double sca) {
        const double m = d.a > 0 ? dca / d.a : 0;
        double v;
        if (2 * sca < s.a)
            v = dca * (s.a + (1 - m) * (2 * sca - s.a));
        else if (8 * dca <= d.a)
            v = dca * (s.a + (1 - m) * (2 * sca - s.a) * (3 - 8 * m));
        else
            v = dca * s.a + (std::sqrt(m) * d.a - dca) * (2 * sca - s.a);
        return v + sca * (1 - d.a) + dca * (1 - s.a);
    };
    d.r = channel(d.r, s.r);
    d.g = channel(d.g, s.g);
    d.b = channel(d.b, s.b);
    d.a = s.a + d.a - s.a * d.a;
    d.r = std::clamp(d.r, 0.0, d.a);
    d.g = std::clamp(d.g, 0.0, d.a);
    d.b = std::clamp(d.b, 0.0, d.a);
    Base::set(p, d);
}

// AGG 2.4's contrast:
// Dca' = (Dca - Da/2).(2.Sca - Sa + 1) + Da/2, limited to 0 .. Da
// Da'  = Da
void contrast(agg::int8u* p, agg::int8u r, agg::int8u g, agg::int8u b, agg::int8u a, agg::cover_type cover)
{
    const agg::rgba s = Base::get(r, g, b, a, cover);
    agg::rgba d = Base::get(p);
    const double half = d.a / 2;
    auto channel = [&](double dc, double sc) {
        return std::clamp((dc - half) * (2 * sc - s.a + 1) + half, 0.0, d.a);
    };
    d.r = channel(d.r, s.r);
    d.g = channel(d.g, s.g);
    d.b = channel(d.b, s.b);
    Base::set(p, d);
}

// invert:     Dca' = (Da - Dca).Sa  + Dca.(1 - Sa)
// invert-rgb: Dca' = (Da - Dca).Sca + Dca.(1 - Sa)
// both:       Da'  = Sa + Da - Sa.Da
template <bool perChannel>
void invert(agg::int8u* p, agg::int8u r, agg::int8u g, agg::int8u b, agg::int8u a, agg::cover_type cover)
{
    const agg::rgba s = Base::get(r, g, b, a, cover);
    if (s.a <= 0)
        return;
    agg::rgba d = Base::get(p);
    const double s1a = 1 - s.a;
    auto channel = [&](double dc, double sc) { return (d.a - dc) * (perChannel ? sc : s.a) + dc * s1a; };
    d.r = channel(d.r, s.r);
    d.g = channel(d.g, s.g);
    d.b = channel(d.b, s.b);
    d.a = s.a + d.a - s.a * d.a;
    Base::set(p, d);
}

struct NamedCompOp {
    const char* name;
    CompOpFunction blend;
};

// ORDER COMP OP: index = script code.
const NamedCompOp kCompOps[kCompOpCount] = {
    {"clear", agg::comp_op_rgba_clear<Colour, Order>::blend_pix},
    {"src", agg::comp_op_rgba_src<Colour, Order>::blend_pix},
    {"dst", agg::comp_op_rgba_dst<Colour, Order>::blend_pix},
    {"src-over", agg::comp_op_rgba_src_over<Colour, Order>::blend_pix},
    {"dst-over", agg::comp_op_rgba_dst_over<Colour, Order>::blend_pix},
    {"src-in", agg::comp_op_rgba_src_in<Colour, Order>::blend_pix},
    {"dst-in", agg::comp_op_rgba_dst_in<Colour, Order>::blend_pix},
    {"src-out", agg::comp_op_rgba_src_out<Colour, Order>::blend_pix},
    {"dst-out", agg::comp_op_rgba_dst_out<Colour, Order>::blend_pix},
    {"src-atop", srcAtop},
    {"dst-atop", agg::comp_op_rgba_dst_atop<Colour, Order>::blend_pix},
    {"xor", agg::comp_op_rgba_xor<Colour, Order>::blend_pix},
    {"plus", agg::comp_op_rgba_plus<Colour, Order>::blend_pix},
    {"minus", agg::comp_op_rgba_minus<Colour, Order>::blend_pix},
    {"multiply", agg::comp_op_rgba_multiply<Colour, Order>::blend_pix},
    {"screen", agg::comp_op_rgba_screen<Colour, Order>::blend_pix},
    {"overlay", agg::comp_op_rgba_overlay<Colour, Order>::blend_pix},
    {"darken", agg::comp_op_rgba_darken<Colour, Order>::blend_pix},
    {"lighten", agg::comp_op_rgba_lighten<Colour, Order>::blend_pix},
    {"color-dodge", agg::comp_op_rgba_color_dodge<Colour, Order>::blend_pix},
    {"color-burn", agg::comp_op_rgba_color_burn<Colour, Order>::blend_pix},
    {"hard-light", agg::comp_op_rgba_hard_light<Colour, Order>::blend_pix},
    {"soft-light", softLight},
    {"difference", agg::comp_op_rgba_difference<Colour, Order>::blend_pix},
    {"exclusion", agg::comp_op_rgba_exclusion<Colour, Order>::blend_pix},
    {"contrast", contrast},
    {"invert", invert<false>},
    {"invert-rgb", invert<true>},
};

}  // namespace

int compOpCode(std::string_view name)
{
    for (int code = 0; code < kCompOpCount; ++code)
        if (name == kCompOps[code].name)
            return code;
    return -1;
}

void compositing_adaptor_rgba::blend_pix(unsigned op, value_type* p, value_type r, value_type g, value_type b,
                                         value_type a, agg::cover_type cover)
{
    if (op >= unsigned(kCompOpCount))
        return;
    kCompOps[op].blend(p, Colour::multiply(r, a), Colour::multiply(g, a), Colour::multiply(b, a), a, cover);
}
