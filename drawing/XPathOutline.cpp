// The script path as outlines: its stroke, its intersection with another
// path, and both handed to a scanline rasteriser.
//
// Geometry runs path entries -> curves flattened (-> dashes -> stroke) ->
// transform -> bounded coordinates -> rasteriser. Strokes are built in path
// coordinates, before any transform, so their width scales with it; the
// dash and arc guards of AggLimits.hpp apply to every stroke built here.

#include "drawing/XPath.hpp"

#include "drawing/AggLimits.hpp"
#include "drawing/OutlineFeed.hpp"

#include <agg_conv_clipper.h>
#include <agg_conv_curve.h>

#include <cmath>
#include <exception>
#include <iostream>

namespace {

typedef agg::conv_curve<PathEntries> FlatPath;

// Clipper's adaptor scales coordinates by 10^kClipScaling before rounding.
constexpr int kClipScaling = 2;

// True when every coordinate of the path fits Clipper's adaptor.
bool withinClipRange(const agg::path_storage& path)
{
    for (unsigned i = 0; i < path.total_vertices(); ++i) {
        double x, y;
        path.vertex(i, &x, &y);
        if (!(std::fabs(x) <= kMaxClipCoordinate && std::fabs(y) <= kMaxClipCoordinate))
            return false;
    }
    return true;
}

}  // namespace

void XPath::strokePath(double width)
{
    PathEntries entries(*this);
    FlatPath flat(entries);
    XPath outline;
    withStrokeOutline(flat,
                      {width, agg::line_cap_e(cap), agg::line_join_e(join), miterLimit, &dashes, dashOffset},
                      [&](auto& stroke) { outline.append(stroke); });
    agg::path_storage::operator=(outline);
}

void XPath::clip(const XPath& other, bool even_odd)
{
    XPath result;
    // Clipper refuses (or, through the adaptor's int rounding, garbles)
    // coordinates beyond its range, and a singular transform leaves
    // coordinates that are not numbers at all.
    if (!withinClipRange(*this) || !withinClipRange(other)) {
        std::cerr << "clip: a coordinate is not finite or beyond ±" << long(kMaxClipCoordinate)
                  << ", the path is left empty\n";
    } else {
        try {
            PathEntries subjectEntries(*this), clipEntries(other);
            FlatPath subject(subjectEntries), clipper(clipEntries);
            const agg::clipper_PolyFillType fill = even_odd ? agg::clipper_even_odd : agg::clipper_non_zero;
            agg::conv_clipper<FlatPath, FlatPath> intersection(subject, clipper, agg::clipper_and, fill, fill,
                                                              kClipScaling);
            result.append(intersection);
        } catch (const std::exception& e) {
            std::cerr << "clip: " << e.what() << ", the path is left empty\n";
            result.reset();
        }
    }
    agg::path_storage::operator=(result);
}

template <class Rasterizer>
void rasterizePath(Rasterizer& ras, XPath& path, Transform mtx, unsigned subpixel)
{
    PathEntries entries(path);
    FlatPath flat(entries);
    feedFilled(ras, flat, mtx, subpixel);
}

template <class Rasterizer>
void rasterizeStrokedPath(Rasterizer& ras, XPath& path, const Transform& mtx, double width, agg::line_cap_e cap,
                          agg::line_join_e join, float miterLimit, const std::vector<float>* dashes,
                          float dashStart)
{
    PathEntries entries(path);
    FlatPath flat(entries);
    feedStroked(ras, flat, mtx, {width, cap, join, miterLimit, dashes, dashStart});
}

template void rasterizePath(ScanlineRasterizer&, XPath&, Transform, unsigned);
template void rasterizeStrokedPath(ScanlineRasterizer&, XPath&, const Transform&, double, agg::line_cap_e,
                                   agg::line_join_e, float, const std::vector<float>*, float);
