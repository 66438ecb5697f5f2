// How flattened outlines reach a scanline rasteriser, shared by the script
// path and the glyphs: filled (mapped, bounded) or stroked (built in outline
// coordinates, dashed when the pattern can dash it, then mapped). Private to
// drawing/: the sources that include it instantiate it for their outlines.

#ifndef ONDREL_DRAWING_OUTLINE_FEED_HPP
#define ONDREL_DRAWING_OUTLINE_FEED_HPP

#include "drawing/AggLimits.hpp"

#include <agg_conv_dash.h>
#include <agg_conv_stroke.h>
#include <agg_conv_transform.h>
#include <agg_math_stroke.h>
#include <agg_path_length.h>
#include <agg_trans_affine.h>

#include <type_traits>
#include <vector>

struct StrokeStyle {
    double width;
    agg::line_cap_e cap;
    agg::line_join_e join;
    double miterLimit;
    const std::vector<float>* dashes;  // null or empty: solid
    double dashStart;
};

// Calls `use` with the stroke outline of `source`: cut into dashes first
// when the pattern can dash it, else solid.
template <class Source, class Use>
void withStrokeOutline(Source& source, const StrokeStyle& style, Use&& use)
{
    auto styled = [&](auto& stroke) {
        stroke.width(style.width);
        stroke.line_cap(style.cap);
        stroke.line_join(style.join);
        stroke.miter_limit(style.miterLimit);
        stroke.approximation_scale(arcApproximationScale(style.width / 2));
        use(stroke);
    };
    const std::vector<float>* dashes = style.dashes;
    if (dashes && !dashes->empty() && strokesDashed(*dashes, agg::path_length(source))) {
        agg::conv_dash<Source> dashed(source);
        for (size_t i = 0; i + 1 < dashes->size(); i += 2)
            dashed.add_dash((*dashes)[i], (*dashes)[i + 1]);
        if (style.dashStart != 0)
            dashed.dash_start(dashStart(*dashes, style.dashStart));
        agg::conv_stroke<agg::conv_dash<Source> > stroke(dashed);
        styled(stroke);
    } else {
        agg::conv_stroke<Source> stroke(source);
        styled(stroke);
    }
}

// Adds the flattened outline `flat`, its x stretched by `subpixel` when above
// 1, mapped through `mtx` unless that is the identity within 1e-14.
template <class Rasterizer, class Flat>
void feedFilled(Rasterizer& ras, Flat& flat, agg::trans_affine mtx, unsigned subpixel)
{
    if (subpixel > 1) {
        mtx.sx *= subpixel;
        mtx.shx *= subpixel;
        mtx.tx *= subpixel;
    }
    if (mtx.is_identity()) {
        addBounded(ras, flat);
    } else {
        agg::conv_transform<Flat> mapped(flat, mtx);
        addBounded(ras, mapped);
    }
}

// Adds the outline of the stroke of `flat`, mapped through `mtx`.
template <class Rasterizer, class Flat>
void feedStroked(Rasterizer& ras, Flat& flat, const agg::trans_affine& mtx, const StrokeStyle& style)
{
    agg::trans_affine mapping = mtx;  // AGG's converter holds it by non-const reference
    withStrokeOutline(flat, style, [&](auto& stroke) {
        agg::conv_transform<std::remove_reference_t<decltype(stroke)> > mapped(stroke, mapping);
        addBounded(ras, mapped);
    });
}

#endif
