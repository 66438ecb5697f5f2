// Limits that keep AGG's geometry in range and its loops finite.
//
// AGG trusts its input: its rasteriser overflows 24.8 fixed point past about
// 8 million pixels, its curve subdivision never ends on a point that is not
// finite, its arc and round-join steps shrink towards nothing as the radius
// grows, and its dash generator walks the pattern once per period along the
// path. Everything in this folder that hands script-given geometry to AGG
// passes through these guards, so every drawing call ends in bounded time
// and memory whatever the numbers; within the limits AGG's results are kept
// exactly.

#ifndef ONDREL_DRAWING_AGG_LIMITS_HPP
#define ONDREL_DRAWING_AGG_LIMITS_HPP

#include <agg_basics.h>
#include <agg_path_storage.h>

#include <cmath>
#include <vector>

// The rasteriser works in 24.8 fixed point in an int, and its clipper takes
// differences of two coordinates: beyond this many pixels from the origin
// those would overflow.
constexpr double kMaxCoordinate = double(1 << 21);

// `v` within ±limit: NaN as 0, everything else clamped.
inline double clampedTo(double v, double limit)
{
    if (std::isnan(v))
        return 0;
    return v < -limit ? -limit : (v > limit ? limit : v);
}

// A coordinate for the rasteriser.
inline double bounded(double v)
{
    return clampedTo(v, kMaxCoordinate);
}

// Passes a vertex source through with every coordinate bounded.
template <class Source>
class BoundedVertices
{
public:
    explicit BoundedVertices(Source& s) : source(s) {}
    void rewind(unsigned id) { source.rewind(id); }
    unsigned vertex(double* x, double* y)
    {
        const unsigned cmd = source.vertex(x, y);
        if (agg::is_vertex(cmd))
            *x = bounded(*x), *y = bounded(*y);
        return cmd;
    }

private:
    Source& source;
};

// Adds every vertex of `source`, bounded, to a rasteriser, which resets
// itself first when it has been swept since.
template <class Rasterizer, class Source>
void addBounded(Rasterizer& ras, Source& source)
{
    BoundedVertices<Source> b(source);
    ras.add_path(b);
}

// Curve points are read within ±kMaxCurveCoordinate, NaN as 0:
// AGG subdivides a curve until every piece lies within half a unit of its
// chord, so the farther its points reach, the more pieces it makes, and a
// point that is not finite never satisfies the test.
constexpr double kMaxCurveCoordinate = double(1 << 30);

// The entries of a path read by index, as the vertex source that curve
// flattening takes. Reading leaves the path, and its own iteration position,
// untouched, so a path may be read while it is const or read twice at once.
// The points a curve is built from (its start, its control points and its
// end, as AGG's curve converter takes them) are bounded as above; other
// points pass unchanged.
class PathEntries
{
public:
    explicit PathEntries(const agg::path_storage& path) : path(path) {}
    void rewind(unsigned) { next = 0, curvePointsDue = 0; }
    unsigned vertex(double* x, double* y);

private:
    const agg::path_storage& path;
    unsigned next = 0;
    // Entries still to be read as points of the curve begun before them.
    unsigned curvePointsDue = 0;
};

// Arcs of round joins, round caps and rounded corners are cut into steps
// that shrink with the square root of the radius; AGG's step reaches 0 at
// about 1e15. Up to this radius AGG's approximation (scale 1) is kept.
constexpr double kMaxExactArcRadius = double(1 << 16);

// The approximation scale for arcs of `radius`: 1 up to kMaxExactArcRadius,
// beyond it small enough that an arc keeps the step count of that radius.
double arcApproximationScale(double radius);

// AGG's dash generator keeps this many (dash, gap) pairs of a pattern.
constexpr unsigned kMaxDashPairs = 16;
// Dash periods along one stroked path, at most; a pattern that would repeat
// more often strokes solid.
constexpr double kMaxDashPeriods = double(1 << 20);

// True when `dashes` (dash, gap, dash, gap ...) can dash a path of `length`:
// the first kMaxDashPairs complete pairs add up to a positive finite period
// that fits at most kMaxDashPeriods times into the length. Otherwise the
// generator would emit vertices without end (a period of 0 or less, or
// none) or without measure, and the stroke is drawn solid instead.
bool strokesDashed(const std::vector<float>& dashes, double length);

// The dash start to give AGG for `offset` into a pattern for which
// strokesDashed holds: non-finite as 0, and beyond one period reduced to its
// remainder, which AGG would otherwise reach by stepping through the pattern
// dash by dash.
double dashStart(const std::vector<float>& dashes, double offset);

#endif
