// Limits that keep AGG's geometry in range and its loops finite.

#include "drawing/AggLimits.hpp"

namespace {

// The length of one repeat of the pattern: the sum of the complete pairs
// that AGG's dash generator keeps.
double dashPeriod(const std::vector<float>& dashes)
{
    double period = 0;
    for (size_t i = 0; i + 1 < dashes.size() && i / 2 < kMaxDashPairs; i += 2)
        period += double(dashes[i]) + double(dashes[i + 1]);
    return period;
}

}  // namespace

unsigned PathEntries::vertex(double* x, double* y)
{
    const unsigned total = path.total_vertices();
    if (next >= total)
        return agg::path_cmd_stop;
    const unsigned cmd = path.vertex(next++, x, y);
    // AGG's curve converter reads the two (curve3) or three (curve4) entries
    // from the first control point on as the curve's points, whatever their
    // commands, and starts the curve at the point read before.
    bool curvePoint = true;
    if (curvePointsDue > 0)
        --curvePointsDue;
    else if (agg::is_curve3(cmd))
        curvePointsDue = 1;
    else if (agg::is_curve4(cmd))
        curvePointsDue = 2;
    else
        curvePoint = next < total && agg::is_curve(path.command(next));
    if (curvePoint)
        *x = clampedTo(*x, kMaxCurveCoordinate), *y = clampedTo(*y, kMaxCurveCoordinate);
    return cmd;
}

double arcApproximationScale(double radius)
{
    const double r = std::fabs(radius);
    return r > kMaxExactArcRadius ? kMaxExactArcRadius / r : 1.0;
}

bool strokesDashed(const std::vector<float>& dashes, double length)
{
    const double period = dashPeriod(dashes);
    if (!(period > 0) || !std::isfinite(period))
        return false;
    return length / period <= kMaxDashPeriods;  // false for a length that is not a number
}

double dashStart(const std::vector<float>& dashes, double offset)
{
    if (!std::isfinite(offset))
        return 0;
    const double period = dashPeriod(dashes);
    const double a = std::fabs(offset);
    if (a <= period)
        return offset;
    // AGG takes the start's magnitude into the pattern and keeps its sign;
    // a whole number of periods lands where one period does.
    double rest = std::fmod(a, period);
    if (rest == 0)
        rest = period;
    return std::copysign(rest, offset);
}
