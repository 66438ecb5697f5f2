// Flatbed document detection.
//
// The lid colour is read on a thin frame along the scan's border. Every
// second row and column is then scanned from each side for its first pixel
// that differs from the lid; these edge points vote in a line Hough
// accumulator, the four strongest distinct lines become the document's
// sides, and when they form two nearly parallel pairs their intersections
// give the document's rectangle and skew.
//
// The accumulator's staircase voting puts a line's votes at its true distance
// in the row after its own angle, so a peak in row a stands for the angle of
// row a - 1: read that way, a straight page measures 0 degrees and is not
// resampled. The accumulator only finds each side to a cell, a quarter degree
// and a pixel; each side is then fitted to its own edge points, and the
// corner is placed to the nearest pixel. A rectangle smaller than a document
// can be, or one whose sides most scans do not find (lines fitted to the
// print of a sheet as light as the lid), is no document.

#include "deskew/Deskew.hpp"

#include "deskew/HoughAccum.hpp"
#include "deskew/Rounding.hpp"
#include "image/ImageIterator.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kAngles = 720;             // steps of 0.25 degrees
constexpr int kMarginDivisor = 100;      // the frame and the skipped margin: 1 % of each side
constexpr int kMinVotesDivisor = 20;     // a line spans at least 5 % of the shorter side
constexpr int kHistogramBins = 64;
constexpr double kSameLineAngle = 0.08726646259971647;  // 5 degrees
constexpr int kSameLineDistance = 200;                  // pixels
constexpr int64_t kDarkThreshold = 32;
constexpr int64_t kLightThreshold = 24;
constexpr int64_t kWideScale = 257;  // 16-bit levels per 8-bit level
// 1 GiB of vote cells: diagonals up to 186,000 pixels, far beyond any page.
constexpr double kMaxHoughCells = double(1 << 28);
constexpr double kLineHalfLength = 100;  // the two points that stand for an edge's line
constexpr double kMaxSizeFactor = 2;     // a side longer than twice the scan's is no document
constexpr double kRefineDistance = 4;    // pixels: the edge points that belong to a side
constexpr double kRefineCells = 3;       // the fit may turn a side by this many cells at most
constexpr int kRefinePasses = 3;         // fits, each about the line the last one gave
constexpr int64_t kMinRefinePoints = 10;
constexpr double kNoTurn = 1e-9;  // radians
constexpr double kMinDocumentShare = 0.1;  // of the scan's side, and at least an inch
constexpr double kMinSideSupport = 0.75;   // share of the scans crossing a side that find it

using Point = std::pair<int, int>;

struct peak {
    float angle;
    int distance;
    int votes;
};

struct edge {
    double distance;  // whole pixels from the accumulator, sub-pixel once fitted
    double angle;

    // The intersection with another edge's line, or false when parallel.
    bool intersection(const edge& other, std::pair<double, double>& point) const
    {
        double ax, ay, dx, dy, bx, by, ex, ey;
        twoPoints(ax, ay, dx, dy);
        other.twoPoints(bx, by, ex, ey);
        const double k = ey * dx - ex * dy;
        if (k == 0)
            return false;
        const double s = ((ay - by) * ex - ey * (ax - bx)) / k;
        point = {ax + s * dx, ay + s * dy};
        return true;
    }

    // A point of the line and the step to a second one.
    void twoPoints(double& x, double& y, double& dx, double& dy) const
    {
        const double footX = distance * std::cos(angle + kPi / 2), footY = distance * std::sin(angle + kPi / 2);
        const double ux = std::cos(angle), uy = std::sin(angle);
        x = footX - kLineHalfLength * ux;
        y = footY - kLineHalfLength * uy;
        dx = 2 * kLineHalfLength * ux;
        dy = 2 * kLineHalfLength * uy;
    }
};

bool peak_comp(const peak& a, const peak& b) { return a.votes > b.votes; }
bool edge_comp(const edge& a, const edge& b) { return std::fabs(a.angle) < std::fabs(b.angle); }

// The lid colour: per channel the most frequent of 64 levels on a frame 1 %
// of each side deep (one pixel more at the bottom and right), as the middle
// of its bin in 0..1.
void determineBackground(Image& image, double& r, double& g, double& b)
{
    std::array<std::array<int64_t, kHistogramBins>, 3> histogram{};
    const int w = image.w, h = image.h;
    const int mx = w / kMarginDivisor, my = h / kMarginDivisor;
    const Image::const_iterator origin(&image, false);
    auto count = [&](int x, int y) {
        Image::const_iterator it = origin.at(x, y);
        *it;
        double c[3];
        it.getRGB(c[0], c[1], c[2]);
        for (int k = 0; k < 3; ++k)
            ++histogram[size_t(k)][size_t(int(std::trunc(255 * c[k])) / 4)];
    };
    if (image.getRawData()) {
        for (int y = 0; y < h; ++y) {
            const bool band = y < my || y >= h - my - 1;
            for (int x = 0; x < w; ++x) {
                if (!band && x == mx)
                    x = std::max(mx, w - mx - 1);  // skip the interior
                count(x, y);
            }
        }
    }
    double* out[3] = {&r, &g, &b};
    for (int k = 0; k < 3; ++k) {
        const auto& bins = histogram[size_t(k)];
        const int best = int(std::max_element(bins.begin(), bins.end()) - bins.begin());  // lowest of equals
        *out[k] = (4.0 * best + 2) / 255;
    }
}

template <typename Cursor>
struct fastAutoCrop3_template {
    static constexpr bool kWide = Cursor::max == 65535;
    static constexpr bool kGray = Cursor::samples == 1;

    deskew_rect operator()(Image& image)
    {
        const int w = image.w, h = image.h;
        const deskew_rect whole{0, 0, w, h, 0, 0, 0.0f};
        if (!image.getRawData() || w <= 0 || h <= 0)
            return whole;

        double r, g, b;
        determineBackground(image, r, g, b);
        const double scale = kWide ? 65535 : 255;
        const int64_t R = int64_t(std::trunc(r * scale)), G = int64_t(std::trunc(g * scale)),
                      B = int64_t(std::trunc(b * scale));
        const int64_t L = (11 * R + 16 * G + 5 * B) / 32;
        const bool dark = double(kGray ? L : R) < scale / 2;
        // On the sample scale: 16-bit samples carry 257 times the levels, and
        // their noise with them.
        const int64_t threshold = (dark ? kDarkThreshold : kLightThreshold) * (kWide ? kWideScale : 1);

        Cursor cursor(image);
        auto isBackground = [&](int x, int y) {
            const auto v = *cursor.at(x, y);
            if constexpr (kGray)
                return std::llabs(v[0] - L) < threshold;
            else
                return std::llabs(v[0] - R) < threshold && std::llabs(v[1] - G) < threshold &&
                       std::llabs(v[2] - B) < threshold;
        };

        // The accumulator grows with the diagonal, not the area: a hostile
        // strip one pixel wide would need gigabytes for a kilobyte image.
        if (2 * std::sqrt(double(w) * w + double(h) * h) * kAngles > kMaxHoughCells)
            return whole;
        LineHoughAccum accum(kAngles);
        accum.Init(w, h);
        // The points found down and up the columns lie on the nearly
        // horizontal sides, those found along the rows on the others.
        std::vector<Point> columnPoints, rowPoints;
        auto vote = [&](int x, int y, std::vector<Point>& points) {
            if (x >= 0 && x < w && y >= 0 && y < h) {
                accum.DoAddPoint(x, y);
                points.emplace_back(x, y);
            }
        };
        // First non-background position from `from` towards `to` (both
        // included), or `to` + step when there is none.
        auto firstHit = [&](int from, int to, auto pixelAt) {
            const int step = from <= to ? 1 : -1;
            int i = from;
            for (; i != to + step; i += step)
                if (!pixelAt(i))
                    break;
            return i;
        };

        const int x0 = w / kMarginDivisor, x1 = w - x0, y0 = h / kMarginDivisor, y1 = h - y0;
        if (x0 < x1 && y0 < y1) {
            for (int x = x0; x < x1; x += 2) {
                auto inColumn = [&](int y) { return isBackground(x, y); };
                int y = firstHit(y0, y1 - 1, inColumn);
                if (y == y0)  // the document reaches into the margin
                    y = firstHit(0, y0, inColumn);
                if (y <= y1 - 1)
                    vote(x, y, columnPoints);
            }
            for (int x = x0; x < x1; x += 2) {
                auto inColumn = [&](int y) { return isBackground(x, y); };
                int y = firstHit(y1 - 1, y0, inColumn);
                if (y == y1 - 1)
                    y = firstHit(h - 1, y1 - 1, inColumn);
                if (y >= y0)
                    vote(x, y, columnPoints);
            }
        }
        if (y0 < y1 && x0 < x1 - 1) {
            for (int y = y0; y < y1; y += 2) {
                auto inRow = [&](int x) { return isBackground(x, y); };
                int x = firstHit(x0, x1 - 2, inRow);
                if (x == x0)
                    x = firstHit(0, x0, inRow);
                if (x <= x1 - 2)
                    vote(x, y, rowPoints);
            }
            for (int y = y0; y < y1; y += 2) {
                auto inRow = [&](int x) { return isBackground(x, y); };
                int x = firstHit(x1 - 1, x0 + 1, inRow);
                if (x == x1 - 1)
                    x = firstHit(w - 1, x1 - 1, inRow);
                if (x >= x0 + 1)
                    vote(x, y, rowPoints);
            }
        }

        const std::vector<peak> peaks = findPeaks(accum, std::min(w / kMinVotesDivisor, h / kMinVotesDivisor));
        if (peaks.size() < 4)
            return whole;
        std::vector<edge> edges;
        for (size_t i = 0; i < 4; ++i) {
            // The angle index again, so that the float of the peak adds no
            // error: a straight side lies at exactly 0 or -pi/2.
            const double index = std::round(double(peaks[i].angle) * kAngles / kPi);
            edge e{double(peaks[i].distance), std::fmod((index - kAngles / 2) * kPi / kAngles, 2 * kPi)};
            const bool nearlyHorizontal = std::fabs(std::cos(e.angle)) > std::fabs(std::sin(e.angle));
            refine(e, nearlyHorizontal ? columnPoints : rowPoints);
            edges.push_back(e);
        }
        std::stable_sort(edges.begin(), edges.end(), edge_comp);
        const std::optional<deskew_rect> found = rectangle(edges, w, h);
        if (!found || !largeEnough(*found, image) ||
            !seenAlongEverySide(edges, columnPoints, rowPoints, x0, x1, y0, y1))
            return whole;
        return *found;
    }

    // A document is at least an inch (when the scan names its resolution)
    // and a tenth of the scan's side along each of its sides: anything
    // smaller is a stray line pair (a text column's margin between a sheet's
    // edge and its print), and cutting it out would lose the page.
    static bool largeEnough(const deskew_rect& r, const Image& image)
    {
        const double inchX = std::max(image.xres, 0), inchY = std::max(image.yres, 0);
        return r.width >= std::max(inchX, kMinDocumentShare * image.w) &&
               r.height >= std::max(inchY, kMinDocumentShare * image.h);
    }

    // A sheet's side is found by nearly every scan that crosses it: the
    // first pixel unlike the lid lies on it. Sides fitted to the print of a
    // sheet the lid hides (its paper as light as the lid) are seen by few:
    // the scans cross the gaps between words and lines, and the ragged ends
    // of lines. Each side needs points of kMinSideSupport of the scans
    // crossing it between its corners, within kRefineDistance of it.
    static bool seenAlongEverySide(const std::vector<edge>& edges, const std::vector<Point>& columnPoints,
                                   const std::vector<Point>& rowPoints, int x0, int x1, int y0, int y1)
    {
        for (size_t e = 0; e < 4; ++e) {
            const bool nearlyHorizontal = e < 2;
            const edge& other1 = edges[nearlyHorizontal ? 2 : 0];
            const edge& other2 = edges[nearlyHorizontal ? 3 : 1];
            std::pair<double, double> a, b;
            if (!edges[e].intersection(other1, a) || !edges[e].intersection(other2, b))
                return false;
            // Along the side: columns for a nearly horizontal one, rows else.
            const double from = nearlyHorizontal ? std::min(a.first, b.first) : std::min(a.second, b.second);
            const double to = nearlyHorizontal ? std::max(a.first, b.first) : std::max(a.second, b.second);
            const int first = nearlyHorizontal ? x0 : y0, end = nearlyHorizontal ? x1 : y1;
            int64_t scans = 0;
            for (int i = first; i < end; i += 2)
                scans += i >= from && i <= to;
            const double theta = edges[e].angle + kPi / 2, c = std::cos(theta), s = std::sin(theta);
            int64_t seen = 0;
            for (const auto& [x, y] : nearlyHorizontal ? columnPoints : rowPoints) {
                const int along = nearlyHorizontal ? x : y;
                const bool onTheSide = std::fabs(x * c + y * s - edges[e].distance) <= kRefineDistance;
                seen += along >= from && along <= to && onTheSide;
            }
            if (scans == 0 || double(seen) < kMinSideSupport * double(scans))
                return false;
        }
        return true;
    }

    // A side's peak leaves it up to a quarter degree and a pixel off, more
    // in two cases: a straight side far from the origin spreads its votes
    // evenly over two distances in the row after its angle, and the nearer
    // one wins; and a nearly vertical side turned slightly clockwise needs
    // the last angle row, which is never searched, so its peak lands a few
    // rows away. The side is therefore fitted by least squares to its own
    // edge points (those within kRefineDistance of its line, widened by one
    // angle cell's error about the peak), again about each fitted line, and
    // takes the fit while it stays within kRefineCells rows of the peak.
    static void refine(edge& e, const std::vector<Point>& points)
    {
        const double peakAngle = e.angle;
        for (int pass = 0; pass < kRefinePasses; ++pass) {
            const double theta = e.angle + kPi / 2, c = std::cos(theta), s = std::sin(theta);
            // Coordinates along the side (t) and across it (n), about the foot point.
            double sumT = 0, sumN = 0, sumTT = 0, sumTN = 0;
            int64_t count = 0;
            // The peak's angle may be a cell off, which moves the line by
            // that cell's share of the distance along it from the foot
            // point: a side far from the origin needs the wider window.
            const double cellSlack = pass == 0 ? kPi / kAngles : 0;
            for (const auto& [x, y] : points) {
                const double n = x * c + y * s - e.distance;
                const double t = -x * s + y * c;
                if (std::fabs(n) > kRefineDistance + std::fabs(t) * cellSlack)
                    continue;
                ++count;
                sumT += t, sumN += n, sumTT += t * t, sumTN += t * n;
            }
            const double denominator = double(count) * sumTT - sumT * sumT;
            if (count < kMinRefinePoints || !(std::fabs(denominator) > 0))
                return;
            const double slope = (double(count) * sumTN - sumT * sumN) / denominator;  // dn / dt
            const double n0 = (sumN - slope * sumT) / double(count);
            // A straight side keeps its angle exactly: cos(pi / 2) is not 0
            // in floating point, and the tiny slope it leaves is no skew.
            const double turn = -std::atan(slope);
            if (std::fabs(turn) < kNoTurn) {
                e.distance += n0;
                return;
            }
            if (!(std::fabs(e.angle + turn - peakAngle) <= kRefineCells * kPi / kAngles))
                return;
            // n = n0 + slope t is the normal turned by -atan(slope), at
            // distance (rho + n0) / sqrt(1 + slope^2).
            e.angle += turn;
            e.distance = (e.distance + n0) / std::sqrt(1 + slope * slope);
        }
    }

    // Local maxima above `minVotes`, lines within 5 degrees and 200 pixels of
    // each other merged into the one with most votes; most votes first.
    static std::vector<peak> findPeaks(const LineHoughAccum& accum, int minVotes)
    {
        const int n = int(accum.cosTable.size()), R = accum.distanceCount;
        auto cell = [&](int a, int d) { return accum.cells[size_t(a) * size_t(R) + size_t(d)]; };
        std::vector<peak> peaks;
        for (int a = 1; a < n - 1; ++a) {
            for (int d = 1; d < R - 1; ++d) {
                const int c = cell(a, d);
                if (c <= minVotes)
                    continue;
                bool maximum = true;
                for (int da = -1; da <= 1 && maximum; ++da)
                    for (int dd = -1; dd <= 1; ++dd)
                        if (cell(a + da, d + dd) > c) {
                            maximum = false;
                            break;
                        }
                if (!maximum)
                    continue;
                const double theta = kPi * double(a - 1) / double(n);
                const int rho = d - R / 2;
                bool matched = false;
                for (peak& p : peaks) {
                    const bool same = p.angle - kSameLineAngle < theta && theta < p.angle + kSameLineAngle &&
                                      p.distance - kSameLineDistance < rho && rho < p.distance + kSameLineDistance;
                    // A line near theta 0 seen again near pi, with the opposite sign of distance.
                    const bool wrapped = p.angle - kSameLineAngle < 0 && theta > kPi + p.angle - kSameLineAngle &&
                                         p.distance - kSameLineDistance < -rho &&
                                         -rho < p.distance + kSameLineDistance;
                    if (same || wrapped) {
                        if (c > p.votes)
                            p = peak{float(theta), rho, c};
                        matched = true;
                        break;
                    }
                }
                if (!matched)
                    peaks.push_back(peak{float(theta), rho, c});
            }
        }
        // Stable, so equal counts keep the order found and results repeat.
        std::stable_sort(peaks.begin(), peaks.end(), peak_comp);
        return peaks;
    }

    // The document from two pairs of nearly parallel sides, the two most
    // nearly horizontal first; none when they do not form one.
    static std::optional<deskew_rect> rectangle(std::vector<edge> edges, int w, int h)
    {
        edge middle[2];
        for (int pair = 0; pair < 2; ++pair) {
            edge& e0 = edges[size_t(2 * pair)];
            edge& e1 = edges[size_t(2 * pair + 1)];
            if (std::fabs(e0.angle - e1.angle) > kPi / 2) {
                edge& smaller = e0.angle < e1.angle ? e0 : e1;
                smaller.angle += kPi;
                smaller.distance = -smaller.distance;
            }
            // The fitted distances are halved exactly: whole pixels would
            // move the middle line by up to half a pixel.
            middle[pair] = edge{(e0.distance + e1.distance) / 2, (e0.angle + e1.angle) * 0.5};
            if (std::fabs(e0.angle - e1.angle) > kSameLineAngle)
                return std::nullopt;
        }
        std::pair<double, double> p1, p2, p3, p4;
        if (!middle[0].intersection(edges[2], p1) || !middle[0].intersection(edges[3], p2) ||
            !middle[1].intersection(edges[0], p3) || !middle[1].intersection(edges[1], p4))
            return std::nullopt;
        const auto [x1, y1] = p1;
        const auto [x2, y2] = p2;
        const auto [x3, y3] = p3;
        const auto [x4, y4] = p4;
        const double D = (y4 - y3) * (x2 - x1) - (y2 - y1) * (x4 - x3);
        if (D == 0)
            return std::nullopt;
        const double width = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
        const double height = std::sqrt((x4 - x3) * (x4 - x3) + (y4 - y3) * (y4 - y3));
        if (!(width <= kMaxSizeFactor * w) || !(height <= kMaxSizeFactor * h))
            return std::nullopt;
        const double t = ((y1 - y3) * (x4 - x3) - (y4 - y3) * (x1 - x3)) / D;
        const double cx = x1 + t * (x2 - x1), cy = y1 + t * (y2 - y1);
        const double alpha = double(float(middle[0].angle));
        const int W = clampToInt(width), H = clampToInt(height);
        deskew_rect rect;
        rect.width = W;
        rect.height = H;
        // The nearest pixel: truncation would shift the cut-out by up to a
        // pixel towards the origin.
        rect.x = roundToInt(cx - (W / 2.0) * std::cos(alpha) + (H / 2.0) * std::sin(alpha));
        rect.y = roundToInt(cy - (W / 2.0) * std::sin(alpha) - (H / 2.0) * std::cos(alpha));
        rect.angle = float(-alpha * 180 / kPi);
        rect.x_back = rect.y_back = 0;
        return rect;
    }
};

}  // namespace

deskew_rect deskewFlatbed(Image& image)
{
    image.getRawData();  // decode first: the decoded format picks the instance
    return codegen_return<deskew_rect, fastAutoCrop3_template>(image);
}
