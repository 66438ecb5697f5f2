// The script path: building, queries, stroke style and copying.

#include "drawing/XPath.hpp"

#include "drawing/AggLimits.hpp"
#include "drawing/StrokeSettings.hpp"
#include "scripting/LuaWrapper.hpp"

#include <agg_conv_curve.h>
#include <agg_rounded_rect.h>

#include <algorithm>

namespace {

double numberArgument(lua_State* L, int index)
{
    return LuaWrapper::Unpack<double, LuaWrapper::TypeError<double>>::convert(L, index);
}

}  // namespace

void XPath::rect(double x1, double y1, double x2, double y2)
{
    move_to(x1, y1);
    line_to(x2, y1);
    line_to(x2, y2);
    line_to(x1, y2);
    end_poly(agg::path_flags_close);
}

int XPath::rounded_rect(lua_State* L, double x1, double y1, double x2, double y2, double r)
{
    double r2 = r, r3 = r, r4 = r;
    // The three arguments count only together: with argument 9 missing or nil, 7 and 8 are ignored
    // and every corner keeps r. They are read before anything is appended, so a wrong type leaves
    // the path as it was.
    if (!lua_isnoneornil(L, 7) && !lua_isnoneornil(L, 8) && !lua_isnoneornil(L, 9)) {
        r2 = numberArgument(L, 7);
        r3 = numberArgument(L, 8);
        r4 = numberArgument(L, 9);
    }
    agg::rounded_rect outline;
    outline.rect(x1, y1, x2, y2);
    // AGG takes the radii from (min x, min y) through (max x, min y) and (max x, max y) to (min x,
    // max y). With r = 1 and arguments 2, 3, 4 those corners get 3, 4, 2 and 1.
    outline.radius(r3, r3, r4, r4, r2, r2, r, r);
    // The outline has one scale for all its arcs, so the smallest of the four serves every corner.
    outline.approximation_scale(std::min({arcApproximationScale(r), arcApproximationScale(r2),
                                          arcApproximationScale(r3), arcApproximationScale(r4)}));
    append(outline);
    return 0;
}

void XPath::close()
{
    end_poly(agg::path_flags_close);
}

void XPath::reset()
{
    remove_all();
}

bool XPath::isEmpty() const
{
    return total_vertices() == 0;
}

int XPath::getLast(lua_State* L)
{
    double x = 0, y = 0;
    // After rect() or close() this gives 0, 0, the point stored with end_poly, not the last
    // corner.
    if (total_vertices() > 0)
        last_vertex(&x, &y);
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    return 2;
}

int XPath::getBounds(lua_State* L)
{
    // Flattening keeps control points out of the box: a curve3 from (0, 0) by (5, 10) to (10, 0)
    // reaches y of about 5, not 10.
    PathEntries entries(*this);
    agg::conv_curve<PathEntries> flat(entries);
    flat.rewind(0);
    bool seen = false;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    double x, y;
    unsigned cmd;
    while (!agg::is_stop(cmd = flat.vertex(&x, &y))) {
        // Its point is no part of the shape and would stretch the box to the origin.
        if (agg::is_end_poly(cmd))
            continue;
        if (!seen) {
            // The first point seeds the box; starting from the zeros would always include the
            // origin.
            x1 = x2 = x, y1 = y2 = y;
            seen = true;
            continue;
        }
        if (x < x1)
            x1 = x;
        if (y < y1)
            y1 = y;
        if (x > x2)
            x2 = x;
        if (y > y2)
            y2 = y;
    }
    for (double v : {x1, y1, x2, y2})
        lua_pushnumber(L, v);
    return 4;
}

void XPath::transform(Transform& m)
{
    for (unsigned i = 0; i < total_vertices(); ++i) {
        double x, y;
        // Curve control points are mapped too, which maps the curve itself, while end_poly entries
        // keep their (0, 0).
        if (agg::is_vertex(vertex(i, &x, &y))) {
            m.agg::trans_affine::transform(&x, &y);
            modify_vertex(i, x, y);
        }
    }
}

void XPath::addToPath(XPath& target)
{
    // Counted at the call: appending to this path itself would otherwise
    // keep the walk ahead of its end for ever.
    const unsigned count = total_vertices();
    rewind(0);
    for (unsigned i = 0; i < count; ++i) {
        double x, y;
        const unsigned cmd = vertex(&x, &y);
        if (agg::is_stop(cmd))
            break;
        // The command is stored unchanged, so curves stay curves in the target.
        target.vertices().add_vertex(x, y, cmd);
    }
}

int XPath::setLineStyle(lua_State* L)
{
    // Vectorial::strokePath uses the surface's own style instead of these fields.
    readLineStyle(L, cap, join, miterLimit);
    return 0;
}

int XPath::setLineDash(lua_State* L)
{
    readLineDash(L, dashes, dashOffset);
    return 0;
}
