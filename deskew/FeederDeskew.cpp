// Feeder-scan edge and skew detection.
//
// A feeder scan holds a strip of the feeder's backing above and below the
// sheet. Each column's backing colour and noise are measured on those strips
// (or, without strips, on the outermost columns), every row of the middle
// three quarters is scanned from the left and the right, and every column of
// the middle three quarters from the top and the bottom, for the first run of
// pixel pairs that differ from the backing. The edge is the first pixel of
// that run that differs, which lies on the paper (or within a pixel of it):
// a run completes two or four positions past it. On a light backing the
// sheet's edge may cast a shadow line darker than the backing; an edge that
// starts darker is walked across the shadow to the first pixel that is no
// longer darker than the backing, the paper. The points of each edge are
// cleaned of strays and outliers and fitted with a straight line; the corners
// are the lines' intersections (the top-left one rounded up) and the skew is
// the median of the edge directions that have enough points. A result that
// cannot be a sheet of this scan (a skew beyond 45 degrees, corners far
// outside it, sides longer than its diagonal) gives way to the whole image.
//
// The detector is written once over the typed cursors. Sample values are
// those of the cursor (sub-byte gray reads as 0..255, 16-bit as 0..65535);
// the limits below are stated for 8-bit samples and scaled by kWide16 for
// the 16-bit formats.

#include "deskew/Deskew.hpp"

#include "deskew/Rounding.hpp"
#include "image/ImageIterator.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kMmPerInch = 25.4;
constexpr int kDefaultResolution = 200;  // assumed when the scan names none
constexpr double kBorderMm = 0.5;        // runs closer to the border are noise
constexpr double kWalkMm = 8;            // how far a shadow walk may go
constexpr double kLeftReserveMm = 5;     // the left scan stops this far left of the middle
constexpr int kHighResolution = 301;     // from here on runs must be longer
constexpr int kShortRun = 3;
constexpr int kLongRun = 5;
constexpr double kNeighbourDistance = 2.0;  // a point farther from both neighbours is a stray
constexpr double kOutlierDistance = 32.0;   // pixels off the first fit
constexpr double kMinEdgeShare = 0.05;      // of the edge's length, else the border stands in
constexpr double kAngleAgreement = 1.0;     // degrees between the horizontal and vertical pairs
constexpr int kMinVotePercent = 10;
constexpr double kFitEpsilon = 2.220446049250313e-16;
// A record past these bounds is no sheet of the scan: the skew of a fed sheet
// stays far below 45 degrees, a sheet's corner may lie a little outside the
// scan (a sheet about as wide as the feeder, skewed), not more than this
// share of the scan's width or height, and no side is longer than the scan's
// diagonal.
constexpr double kMaxSkewDegrees = 45;
constexpr double kMaxOutsideShare = 0.05;

// Limits in 8-bit levels; the 16-bit formats use them times 257, except the
// light class of the backing, which has its own 16-bit value.
constexpr int64_t kWide16 = 257;
constexpr int64_t kStripDifference = 85;  // strips this far apart disagree
constexpr int64_t kDarkClass = 85;        // also: backings at or below are dark
constexpr int64_t kLightClass = 218;
constexpr int64_t kLightClass16 = 57338;
constexpr int64_t kThresholdFloor = 16;
constexpr int64_t kThresholdFloorLight = 12;
constexpr int64_t kThresholdCeiling = 48;

using Point = std::pair<int, int>;
using Points = std::vector<Point>;

struct Line {
    double x1, y1, x2, y2;

    // Direction from the first point to the second, in [0, 2 pi).
    double angle() const
    {
        if (x2 >= x1) {
            const double a = std::atan((y2 - y1) / (x2 - x1));
            return a < 0 ? a + 2 * kPi : a;
        }
        return std::atan((y1 - y2) / (x1 - x2)) + kPi;
    }
    double dx() const { return x2 - x1; }
    double dy() const { return y2 - y1; }
};

// Least-squares fit q = a + b p over points (p, q).
template <typename T>
struct LinearRegression {
    int64_t n = 0;
    T sumX = 0, sumY = 0, sumXX = 0, sumYY = 0, sumXY = 0;
    T a = 0, b = 0, r2 = 0, r = 0, stdError = 0;

    void clear() { *this = LinearRegression(); }

    template <typename It>
    void addRange(It first, It last)
    {
        for (; first != last; ++first) {
            const T x = T(first->first), y = T(first->second);
            ++n;
            sumX += x, sumY += y;
            sumXX += x * x, sumYY += y * y, sumXY += x * y;
        }
        const T nn = T(n);
        const T denominator = nn * sumXX - sumX * sumX;
        if (n >= 3 && std::fabs(denominator) > kFitEpsilon) {
            b = (nn * sumXY - sumX * sumY) / denominator;
            a = (sumY - b * sumX) / nn;
            const T sxy = sumXY - sumX * sumY / nn;
            const T syy = sumYY - sumY * sumY / nn;
            r2 = b * sxy / syy;
            r = std::sqrt(r2);
            stdError = std::sqrt((syy - b * sxy) / (nn - 2));
        } else {
            a = b = r2 = r = stdError = 0;
        }
    }
};

// Intersection of the infinite lines through two segments; false when they
// are parallel.
bool intersect(const Line& l, const Line& m, double& x, double& y)
{
    const double cross = l.dx() * m.dy() - l.dy() * m.dx();
    if (cross == 0.0)
        return false;
    const double t = ((m.x1 - l.x1) * m.dy() - (m.y1 - l.y1) * m.dx()) / cross;
    x = l.x1 + t * l.dx();
    y = l.y1 + t * l.dy();
    return true;
}

// Drops every point farther than kNeighbourDistance from both its
// predecessor (the last point kept) and its successor.
void removeStrays(Points& points)
{
    auto near = [](const Point& p, const Point& q) {
        const double dx = p.first - q.first, dy = p.second - q.second;
        return std::sqrt(dx * dx + dy * dy) <= kNeighbourDistance;
    };
    Points kept;
    for (size_t i = 0; i < points.size(); ++i) {
        const bool byPredecessor = !kept.empty() && near(kept.back(), points[i]);
        const bool bySuccessor = i + 1 < points.size() && near(points[i], points[i + 1]);
        if (byPredecessor || bySuccessor)
            kept.push_back(points[i]);
    }
    points.swap(kept);
}

float medianAngle(std::vector<double> votes)
{
    std::sort(votes.begin(), votes.end());
    double median;
    switch (votes.size()) {
    case 0: median = 0.0; break;
    case 1: median = votes[0]; break;
    case 2: median = (votes[0] + votes[1]) / 2; break;
    case 3: median = votes[1]; break;
    default: median = (votes[1] + votes[2]) / 2; break;
    }
    return float(-median);
}

template <typename Cursor>
struct deskewParameters_template {
    static constexpr bool kWide = Cursor::max == 65535;
    static constexpr int64_t kScale = kWide ? kWide16 : 1;
    static constexpr int kChannels = Cursor::samples == 1 ? 1 : 3;
    using Value = typename Cursor::value_type;
    using Levels = std::array<int64_t, 3>;

    Image* image = nullptr;
    int w = 0, h = 0;
    std::optional<Cursor> pixels;  // set once the image is known
    std::vector<Levels> background;  // per column, as the background row reads back
    std::vector<int64_t> threshold;  // per column
    int minBorder = 0, walkLength = 0, runLength = 0, leftStop = 0;

    Levels levels(const Value& v) const
    {
        Levels l{};
        for (int k = 0; k < kChannels; ++k)
            l[k] = v[k];
        return l;
    }
    Levels at(int x, int y)
    {
        Cursor c = *pixels;
        return levels(*c.at(x, y));
    }
    // The channel of largest magnitude decides, ties favouring red, then green.
    static int64_t strongest(const Levels& d)
    {
        int64_t best = d[0];
        for (int k = 1; k < kChannels; ++k)
            if (std::llabs(d[k]) > std::llabs(best))
                best = d[k];
        return best;
    }
    int64_t luminance(const Levels& l) const
    {
        return kChannels == 1 ? l[0] : (16 * l[1] + 11 * l[0] + 5 * l[2]) / 32;
    }

    // Backing colour and edge threshold of every column.
    void measureBackground(int top, int bottom)
    {
        Image row;
        row.copyMeta(*image);
        row.resize(w, 1, 0);
        if (w > 0)
            std::memset(row.getRawData(), 0, row.stride());  // sub-byte stores keep their neighbours
        Cursor rowCursor(row);
        background.assign(size_t(w), Levels{});
        threshold.assign(size_t(w), 0);

        std::array<std::vector<int64_t>, 3> samples, lower;
        auto collect = [&](int column, int from, int to, std::array<std::vector<int64_t>, 3>& into) {
            for (int y = from; y < to; ++y) {
                const Levels l = at(column, y);
                for (int k = 0; k < kChannels; ++k)
                    into[k].push_back(l[k]);
            }
        };
        auto measure = [&](int column) {
            for (int k = 0; k < 3; ++k)
                samples[k].clear(), lower[k].clear();
            if (top > 0 || bottom > 0) {
                collect(column, 0, top, samples);
                collect(column, h - bottom, h, lower);
                if (top > 0 && bottom > 0) {
                    auto middle = [](const std::array<std::vector<int64_t>, 3>& s) {
                        const size_t i = s[0].size() / 2;
                        return kChannels == 1 ? s[0][i] : (s[0][i] + s[1][i] + s[2][i]) / 3;
                    };
                    if (std::llabs(middle(samples) - middle(lower)) > kStripDifference * kScale)
                        for (auto& s : samples)
                            s.clear();
                }
                for (int k = 0; k < kChannels; ++k)
                    samples[k].insert(samples[k].end(), lower[k].begin(), lower[k].end());
            } else {
                collect(column, 0, h, samples);
            }
            const size_t n = samples[0].size(), lo = n / 4, hi = 3 * n / 4;
            Levels mean{};
            for (int k = 0; k < kChannels; ++k) {
                std::sort(samples[k].begin(), samples[k].end());
                int64_t sum = 0;
                for (size_t i = lo; i < hi; ++i)
                    sum += samples[k][i];
                mean[k] = hi > lo ? sum / int64_t(hi - lo) : 0;
            }
            for (int k = kChannels; k < 3; ++k)
                mean[k] = mean[0];
            int64_t spread = 0;
            for (size_t i = lo; i < hi; ++i)
                for (int k = 0; k < kChannels; ++k)
                    spread = std::max(spread, int64_t(std::fabs(double(mean[k]) - double(samples[k][i]))));
            const int64_t u = (mean[0] + mean[1] + mean[2]) / 3;
            const int64_t lightClass = kWide ? kLightClass16 : kLightClass;
            spread *= u < kDarkClass * kScale ? 6 : u < lightClass ? 3 : 2;
            const int64_t floor = (u >= lightClass ? kThresholdFloorLight : kThresholdFloor) * kScale;
            spread = std::clamp(spread, floor, kThresholdCeiling * kScale);

            Value v;
            if constexpr (kChannels == 1)
                v[0] = int32_t((16 * mean[1] + 11 * mean[0] + 5 * mean[2]) / 32);
            else
                for (int k = 0; k < 3; ++k)
                    v[k] = int32_t(mean[k]);
            // Read back through the row so that sub-byte formats compare
            // against the level they can hold.
            Cursor c = rowCursor;
            c.at(column, 0).set(v);
            background[size_t(column)] = levels(*c.at(column, 0));
            threshold[size_t(column)] = spread;
        };
        auto spreadTo = [&](int from, int first, int last) {
            for (int c = first; c <= last; ++c) {
                background[size_t(c)] = background[size_t(from)];
                threshold[size_t(c)] = threshold[size_t(from)];
            }
        };

        if (top > 0 || bottom > 0) {
            for (int c = 0; c < w; ++c)
                measure(c);
        } else if (w > 0) {
            // No strips: the outermost columns stand for their halves.
            measure(0);
            spreadTo(0, 1, w / 2 - 1);
            if (w > 1) {
                measure(w - 1);
                spreadTo(w - 1, w / 2, w - 2);
            }
        }
    }

    bool isEdge(int64_t d, int64_t limit) const { return std::llabs(d) >= limit && d != 0; }

    // Image and background averages of two neighbouring columns.
    int64_t horizontalDifference(int y, int i, int j)
    {
        const Levels a = at(i, y), b = at(j, y);
        Levels d;
        for (int k = 0; k < kChannels; ++k)
            d[k] = ((a[k] + b[k]) >> 1) - ((background[size_t(i)][k] + background[size_t(j)][k]) >> 1);
        return strongest(d);
    }
    // Image average of two neighbouring rows against the column's background.
    int64_t verticalDifference(int x, int y, int z)
    {
        const Levels a = at(x, y), b = at(x, z);
        Levels d;
        for (int k = 0; k < kChannels; ++k)
            d[k] = ((a[k] + b[k]) >> 1) - background[size_t(x)][k];
        return strongest(d);
    }

    // Image sample against the background of its column, one pixel.
    int64_t pixelDifference(int x, int y)
    {
        const Levels a = at(x, y);
        Levels d;
        for (int k = 0; k < kChannels; ++k)
            d[k] = a[k] - background[size_t(x)][k];
        return strongest(d);
    }

    // The edge of a run whose first differing pixel is `first` (column or
    // row, by the step) and whose first pair differed by `onset`. On a light
    // backing a sheet's edge casts a shadow line darker than the backing: an
    // edge that starts darker is walked across it, at most walkLength steps
    // and while `inside(x, y)`, to the first pixel that has come back at
    // least halfway from the shadow's darkest to the backing, where the paper
    // begins. A shadow darkens once and then brightens into the paper: a walk
    // that grows darker again by the column's threshold has met something
    // on a sheet darker than the backing (ink), and like a walk that ends
    // without a brightening it leaves the edge at `first`.
    template <typename Inside>
    int acrossShadow(int x, int y, int dx, int dy, int64_t onset, Inside inside)
    {
        const int first = dx != 0 ? x : y;
        if (onset >= 0 || luminance(background[size_t(x)]) <= kDarkClass * kScale)
            return first;
        int64_t darkest = 0, previous = 0;
        bool darkening = true;
        for (int step = 0; step < walkLength && inside(x, y); ++step, x += dx, y += dy) {
            const int64_t d = pixelDifference(x, y);
            if (darkest < 0 && d > darkest / 2)
                return dx != 0 ? x : y;
            if (d >= previous)
                darkening = false;
            else if (!darkening && d < darkest - threshold[size_t(x)])
                return first;
            darkest = std::min(darkest, d);
            previous = d;
        }
        return first;
    }

    // The first run of runLength positions whose pixel pair differs from the
    // backing, scanning i = from, from + step, ... while more(i): position i
    // compares the pair (i, i + step) by pair(i), its single pixel i by
    // pixel(i), against the threshold limit(i). The run's first differing
    // pixel is its first position's pixel when that differs alone, else the
    // next one: the pair before did not differ, so a pixel the sheet's edge
    // crosses lies there.
    struct Run {
        int end;        // where the run completes
        int first;      // its first differing pixel
        int64_t onset;  // the difference of its first pair
    };
    template <typename More, typename Pair, typename Pixel, typename Limit>
    std::optional<Run> firstRun(int from, int step, More more, Pair pair, Pixel pixel, Limit limit) const
    {
        int run = 0, start = 0;
        int64_t onset = 0;
        for (int i = from; more(i); i += step) {
            const int64_t d = pair(i);
            if (!isEdge(d, limit(i))) {
                run = 0;
                continue;
            }
            if (run++ == 0)
                start = i, onset = d;
            if (run == runLength)
                return Run{i, std::llabs(pixel(start)) >= limit(start) ? start : start + step, onset};
        }
        return std::nullopt;
    }

    int leftEdge(int y)
    {
        const auto run = firstRun(
            0, 1, [&](int i) { return i <= leftStop - runLength && i + 1 < w; },
            [&](int i) { return horizontalDifference(y, i, i + 1); }, [&](int i) { return pixelDifference(i, y); },
            [&](int i) { return threshold[size_t(i)]; });
        if (!run || run->end < minBorder)
            return -1;
        return acrossShadow(run->first, y, 1, 0, run->onset, [&](int x, int) { return x < leftStop; });
    }

    int rightEdge(int y)
    {
        const auto run = firstRun(
            w - 1, -1, [&](int x) { return x >= runLength - 1 && x >= 1; },
            [&](int x) { return horizontalDifference(y, x, x - 1); }, [&](int x) { return pixelDifference(x, y); },
            [&](int x) { return threshold[size_t(x)]; });
        if (!run || run->end >= w - minBorder)
            return -1;
        return acrossShadow(run->first, y, -1, 0, run->onset, [](int x, int) { return x >= 0; });
    }

    int topEdge(int x, int start)
    {
        const auto run = firstRun(
            start, 1, [&](int y) { return y < h / 4 && y + 1 < h; },
            [&](int y) { return verticalDifference(x, y, y + 1); }, [&](int y) { return pixelDifference(x, y); },
            [&](int) { return threshold[size_t(x)]; });
        if (!run || run->end < start + minBorder)
            return -1;
        return acrossShadow(x, run->first, 0, 1, run->onset, [&](int, int y) { return y < h / 4; });
    }

    int bottomEdge(int x)
    {
        const auto run = firstRun(
            h - 1, -1, [&](int y) { return y >= h / 2 && y >= 1; },
            [&](int y) { return verticalDifference(x, y, y - 1); }, [&](int y) { return pixelDifference(x, y); },
            [&](int) { return threshold[size_t(x)]; });
        if (!run || run->end > h - minBorder)
            return -1;
        return acrossShadow(x, run->first, 0, -1, run->onset, [&](int, int y) { return y >= h / 2; });
    }

    // A pair of opposite edges found on one row or column: both are kept
    // only when they do not cross.
    static void keep(int near, int far, int at, Points& nearList, Points& farList)
    {
        if (near < far) {
            if (near >= 0)
                nearList.emplace_back(at, near);
            if (far >= 0)
                farList.emplace_back(at, far);
        } else if (near >= 0 && far < 0) {
            nearList.emplace_back(at, near);
        }
    }

    deskew_rect operator()(Image& img, int top, int bottom)
    {
        image = &img;
        w = img.w;
        h = img.h;
        // Scripts may pass any counts: the strips must stay inside the image.
        top = std::clamp(top, 0, std::max(h, 0));
        bottom = std::clamp(bottom, 0, std::max(h, 0));
        const deskew_rect start{0, 0, w, h, 0, 0, 0.0f};
        if (int64_t(h) <= int64_t(top) + bottom) {
            std::fprintf(stderr, "Not enough lines to deskew\n");
            return start;
        }
        if (w > 0 && h > 0 && !img.getRawData())
            return start;  // a lazily loaded image that failed to decode
        pixels.emplace(img);

        const double resolution = img.xres < 1 ? kDefaultResolution : img.xres;
        minBorder = int(resolution * kBorderMm / kMmPerInch);
        walkLength = int(resolution * kWalkMm / kMmPerInch);
        runLength = resolution < kHighResolution ? kShortRun : kLongRun;
        leftStop = int(double(w / 2) + -(resolution * kLeftReserveMm) / kMmPerInch);

        measureBackground(top, bottom);

        Points topPoints, bottomPoints, leftPoints, rightPoints;
        for (int y = h / 8; y < 7 * int64_t(h) / 8; ++y)
            keep(leftEdge(y), rightEdge(y), y, leftPoints, rightPoints);
        const int topStart = top == 0 ? 0 : top + 1;
        for (int x = w / 8; x < 7 * int64_t(w) / 8; ++x)
            keep(topEdge(x, topStart), bottomEdge(x), x, topPoints, bottomPoints);

        Points* lists[4] = {&topPoints, &bottomPoints, &leftPoints, &rightPoints};
        LinearRegression<double> fits[4];
        for (int e = 0; e < 4; ++e) {
            removeStrays(*lists[e]);
            fits[e].addRange(lists[e]->begin(), lists[e]->end());
        }
        for (int e = 0; e < 4; ++e) {
            const LinearRegression<double>& f = fits[e];
            std::erase_if(*lists[e], [&](const Point& p) {
                return std::fabs(f.b * p.first + f.a - p.second) > kOutlierDistance;
            });
            fits[e].clear();
            fits[e].addRange(lists[e]->begin(), lists[e]->end());
        }
        const LinearRegression<double>&fTop = fits[0], &fBottom = fits[1], &fLeft = fits[2], &fRight = fits[3];

        const double dw = w, dh = h;
        Line lTop{0, fTop.a, dw, fTop.a + fTop.b * dw};
        Line lBottom{0, fBottom.a, dw, fBottom.a + fBottom.b * dw};
        Line lLeft{fLeft.a, 0, fLeft.a + fLeft.b * dh, dh};
        Line lRight{fRight.a, 0, fRight.a + fRight.b * dh, dh};
        if (double(fTop.n) < kMinEdgeShare * dw)
            lTop = Line{0, double(top), dw, double(top)};
        if (double(fBottom.n) < kMinEdgeShare * dw)
            lBottom = Line{0, dh - 1 - bottom, dw, dh - 1 - bottom};
        if (double(fLeft.n) < kMinEdgeShare * dh)
            lLeft = Line{0, 0, 0, dh};
        if (double(fRight.n) < kMinEdgeShare * dh)
            lRight = Line{dw - 1, 0, dw - 1, dh};

        double tlx, tly, trx, try_, blx, bly, brx, bry;
        if (!intersect(lTop, lLeft, tlx, tly) || !intersect(lTop, lRight, trx, try_) ||
            !intersect(lBottom, lLeft, blx, bly) || !intersect(lBottom, lRight, brx, bry)) {
            std::fprintf(stderr, "lines parallel!?\n");
            return start;
        }
        const Line eTop{tlx, tly, trx, try_}, eBottom{blx, bly, brx, bry};
        const Line eLeft{tlx, tly, blx, bly}, eRight{trx, try_, brx, bry};

        auto degrees = [](double radians) {
            double d = std::fmod(radians, 2 * kPi) / kPi * 180;
            return d > 180 ? d - 360 : d;
        };
        const double aTop = degrees(eTop.angle()), aBottom = degrees(eBottom.angle());
        const double aLeft = degrees(eLeft.angle() - kHalfPi), aRight = degrees(eRight.angle() - kHalfPi);

        const int64_t nT = fTop.n, nB = fBottom.n, nL = fLeft.n, nR = fRight.n;
        const int64_t total = std::max<int64_t>(nT + nB + nL + nR, 1);
        std::vector<double> votes;
        const double disagreement = std::fabs((aTop + aBottom) / 2 - (aLeft + aRight) / 2);
        if (!(disagreement > kAngleAgreement)) {
            if (nT * 100 / total > kMinVotePercent)
                votes.push_back(aTop);
            if (nB * 100 / total > kMinVotePercent)
                votes.push_back(aBottom);
        }
        if (votes.empty() || nT + nB <= 2 * (nL + nR)) {
            if (nL * 100 / total > kMinVotePercent)
                votes.push_back(aLeft);
            if (nR * 100 / total > kMinVotePercent)
                votes.push_back(aRight);
        }

        auto midpoint = [](const Line& l) { return std::pair((l.x1 + l.x2) / 2, (l.y1 + l.y2) / 2); };
        auto distance = [](std::pair<double, double> p, std::pair<double, double> q) {
            const double dx = p.first - q.first, dy = p.second - q.second;
            return std::sqrt(dx * dx + dy * dy);
        };
        deskew_rect rect;
        rect.x = clampToInt(std::ceil(tlx));
        rect.y = clampToInt(std::ceil(tly));
        rect.width = clampToInt(std::floor(distance(midpoint(eLeft), midpoint(eRight))));
        rect.height = clampToInt(std::floor(distance(midpoint(eBottom), midpoint(eTop))));
        rect.angle = medianAngle(votes);
        rect.x_back = clampToInt(double(w - 1) - std::ceil(trx));
        rect.y_back = clampToInt(std::ceil(try_));
        if (!fitsTheScan(rect)) {
            std::fprintf(stderr, "deskew: no sheet of the scan found (%d x %d at %g degrees), whole image kept\n",
                         rect.width, rect.height, double(rect.angle));
            return start;
        }
        return rect;
    }

    // Whether the cut-out can be a sheet of this scan: its skew within 45
    // degrees, its corners at most kMaxOutsideShare of the scan's width or
    // height beyond its border, its sides no longer than its diagonal. Lines
    // fitted to a stray edge or to a sheet far larger than the scan meet
    // anywhere, and their cut-out would be cut as given.
    bool fitsTheScan(const deskew_rect& r) const
    {
        if (!std::isfinite(r.angle) || std::fabs(r.angle) > kMaxSkewDegrees)
            return false;
        const double diagonal = std::hypot(double(w), double(h));
        if (r.width > diagonal || r.height > diagonal)
            return false;
        // The corners as the apply step maps the cut-out onto the scan.
        const double theta = double(r.angle) / 180 * kPi, c = std::cos(theta), s = std::sin(theta);
        const double slackX = kMaxOutsideShare * w, slackY = kMaxOutsideShare * h;
        for (const double i : {0.0, double(r.width)})
            for (const double j : {0.0, double(r.height)}) {
                const double x = r.x + i * c + j * s, y = r.y + j * c - i * s;
                if (x < -slackX || x > w - 1 + slackX || y < -slackY || y > h - 1 + slackY)
                    return false;
            }
        return true;
    }
};

}  // namespace

deskew_rect deskewParameters(Image& image, int top, int bottom)
{
    return codegen_return<deskew_rect, deskewParameters_template>(image, top, bottom);
}
