// The script environment's vector path (script class "Path"): an
// agg::path_storage that carries its own stroke style, can be replaced by
// the outline of its stroke or by its intersection with another path, and
// is handed to a scanline rasteriser by rasterizePath and
// rasterizeStrokedPath.
//
// Entries are AGG's: a command byte and a point. 1 move_to, 2 line_to,
// 3 curve3 and 4 curve4 points are drawing vertices; end_poly (0x0F, with
// the flags close 0x40, ccw 0x10, cw 0x20) stores the point (0, 0). The
// current point is the point of the last entry when that is a drawing
// vertex. move_to, line_to, line_rel, curve3, curve3_rel, curve4,
// curve4_rel, arc_to and arc_rel are AGG's; relative points are taken from
// the current point, or used as they are without one.
//
// Whatever reads the path as a polygon flattens its curves (AGG's
// subdivision at approximation scale 1, in path coordinates, before any
// transform). Operations that take the Lua state read further script
// arguments themselves (the object is argument 1) and return the count of
// results they pushed; a wrong argument type raises the binding library's
// argument error and does not return. No operation fails otherwise:
// degenerate input gives degenerate output, and every operation ends in
// bounded time whatever the coordinates (see AggLimits.hpp).

#ifndef ONDREL_DRAWING_XPATH_HPP
#define ONDREL_DRAWING_XPATH_HPP

#include "drawing/Transform.hpp"

#include "lua.h"

#include <agg_basics.h>
#include <agg_math_stroke.h>
#include <agg_path_storage.h>
#include <agg_rasterizer_scanline_aa.h>

#include <vector>

class XPath : public agg::path_storage
{
public:
    // No entries, solid, butt caps, miter joins, miter limit 1.
    XPath() = default;

    // AGG's own path building, as members of this class so that the script
    // binding calls them on an XPath (GCC takes a base's member called
    // through the bound class for type punning); the curves in the forms
    // with every point given.
    void move_to(double x, double y) { agg::path_storage::move_to(x, y); }
    void line_to(double x, double y) { agg::path_storage::line_to(x, y); }
    void line_rel(double dx, double dy) { agg::path_storage::line_rel(dx, dy); }
    void curve3(double xc, double yc, double x, double y) { agg::path_storage::curve3(xc, yc, x, y); }
    void curve3_rel(double dxc, double dyc, double dx, double dy)
    {
        agg::path_storage::curve3_rel(dxc, dyc, dx, dy);
    }
    void curve4(double x1, double y1, double x2, double y2, double x, double y)
    {
        agg::path_storage::curve4(x1, y1, x2, y2, x, y);
    }
    void curve4_rel(double dx1, double dy1, double dx2, double dy2, double dx, double dy)
    {
        agg::path_storage::curve4_rel(dx1, dy1, dx2, dy2, dx, dy);
    }
    void arc_to(double rx, double ry, double angle, bool large_arc, bool sweep, double x, double y)
    {
        agg::path_storage::arc_to(rx, ry, angle, large_arc, sweep, x, y);
    }
    void arc_rel(double rx, double ry, double angle, bool large_arc, bool sweep, double dx, double dy)
    {
        agg::path_storage::arc_rel(rx, ry, angle, large_arc, sweep, dx, dy);
    }

    // move_to (x1, y1), line_to (x2, y1), (x2, y2), (x1, y2), end_poly with
    // close; the corner order sets the direction.
    void rect(double x1, double y1, double x2, double y2);
    // A closed rectangle with arcs for corners (AGG's rounded_rect, corners
    // ordered, radii as given). Corner radii: r for all four unless script
    // arguments 7, 8 and 9 are all given (not nil); then (min x, min y) gets
    // argument 8, (max x, min y) 9, (max x, max y) 7 and (min x, max y) r.
    // Ends with end_poly, close and ccw. 0 results.
    int rounded_rect(lua_State* L, double x1, double y1, double x2, double y2, double r);
    // end_poly with close when the last entry is a drawing vertex.
    void close();
    // Removes all entries; style and dashes stay.
    void reset();
    bool isEmpty() const;

    // Pushes the point of the last entry whatever its command (0, 0 when
    // there is none); 2 results.
    int getLast(lua_State* L);
    // Pushes x1, y1, x2, y2 of the flattened path's points, end_poly entries
    // skipped; 0, 0, 0, 0 when there are none. 4 results.
    int getBounds(lua_State* L);

    // Maps the point of every drawing vertex through `m`.
    void transform(Transform& m);
    // Appends this path's entries present at the call, in order, to
    // `target`, which may be this path itself (one copy is appended). Walks
    // with the path's iteration position and leaves it at the end.
    void addToPath(XPath& target);

    // Cap, join and miter limit from script arguments 2 to 4 (readLineStyle).
    // 0 results.
    int setLineStyle(lua_State* L);
    // Dashes and dash offset from script arguments 2 on (readLineDash); no
    // arguments make the line solid. 0 results.
    int setLineDash(lua_State* L);

    // Replaces the entries by the outline of the path's stroke of full
    // width `width` with the path's style; a dash pattern that cannot dash
    // the path strokes solid (strokesDashed). Iteration position 0.
    void strokePath(double width);
    // Replaces the entries by the intersection with `other` (Clipper, both
    // paths filled even-odd or non-zero, coordinates rounded half away from
    // zero to hundredths). A coordinate that is not finite or beyond
    // kMaxClipCoordinate leaves an empty path and one line on standard
    // error. Iteration position 0; `other` is not changed.
    void clip(const XPath& other, bool even_odd);

    int cap = agg::butt_cap;      // agg::line_cap_e
    int join = agg::miter_join;   // agg::line_join_e
    float miterLimit = 1.0f;
    float dashOffset = 0.0f;      // read only while there are dashes
    std::vector<float> dashes;    // dash, gap, dash, gap ...; empty = solid

    // Appends every entry of `source` as it comes (rewound first), end_poly
    // entries with the point (0, 0).
    template <class Source>
    void append(Source& source);
};

// Clipper's adaptor rounds coordinates times 100 to int: beyond this they
// would not fit.
constexpr double kMaxClipCoordinate = 21474836.0;

// The one rasteriser the drawing classes feed.
typedef agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip<agg::ras_conv_int> > ScanlineRasterizer;

// Adds the filled outline of the flattened path, mapped through `mtx` (not
// mapped when that is the identity within 1e-14) after x is stretched by
// `subpixel` when above 1, to what `ras` holds (reset first when it has been
// swept since). Coordinates are bounded for the rasteriser. Sets no clip
// box, filling rule or gamma and renders nothing.
template <class Rasterizer>
void rasterizePath(Rasterizer& ras, XPath& path, Transform mtx, unsigned subpixel);

// Adds the outline of the path's stroke, built in path coordinates (so its
// width scales with `mtx`) with the given style, dashed when `dashes` is
// given, not empty and can dash the path, then mapped through `mtx`.
// Otherwise as rasterizePath.
template <class Rasterizer>
void rasterizeStrokedPath(Rasterizer& ras, XPath& path, const Transform& mtx, double width, agg::line_cap_e cap,
                          agg::line_join_e join, float miterLimit, const std::vector<float>* dashes,
                          float dashStart);

extern template void rasterizePath(ScanlineRasterizer&, XPath&, Transform, unsigned);
extern template void rasterizeStrokedPath(ScanlineRasterizer&, XPath&, const Transform&, double, agg::line_cap_e,
                                          agg::line_join_e, float, const std::vector<float>*, float);

template <class Source>
void XPath::append(Source& source)
{
    double x, y;
    unsigned cmd;
    source.rewind(0);
    while (!agg::is_stop(cmd = source.vertex(&x, &y))) {
        if (agg::is_vertex(cmd))
            vertices().add_vertex(x, y, cmd);
        else
            vertices().add_vertex(0.0, 0.0, cmd);
    }
}

#endif
