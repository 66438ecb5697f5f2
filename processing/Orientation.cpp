// Page orientation and text skew from the shapes of the characters.
//
// The page is made bilevel, cut into 8-connected components of character
// size, and the components are chained into text lines. In upright Latin
// text the bottoms of the characters gather on the baseline, below the
// middle of the line, and accents and dots sit above; every line votes from
// where its tops and bottoms gather and where its marks sit, counted across
// the line so that a skewed line reads as a level one, and compared with the
// same line read upside down. Lines much taller than the page's lines (two
// lines chained into one) do not vote. A page is turned only on a clear
// margin of votes; otherwise it stays as it is. The tilt of a line is
// measured from the bottoms of neighbouring characters.
//
// Candidates are kept sorted by top row (ties in the order found, so results
// never depend on the sort's implementation), and every scan for a
// neighbour stops at the first candidate that starts more than one largest
// character below the current one.

#include "processing/Orientation.hpp"

#include "image/Colorspace.hpp"
#include "image/ImageIterator.hpp"
#include "processing/AutoColor.hpp"
#include "processing/Bilevel.hpp"
#include "processing/Lut.hpp"
#include "processing/Rotate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <vector>

namespace {

// Level stretch before thresholding: levels 2 .. 190 spread over 0 .. 255.
constexpr double kStretchLow = 2, kStretchSpan = 188;
// The work image is bilevel at this level.
constexpr uint8_t kWorkThreshold = 127;
// Pixels below this are dark when judging a character's surroundings.
constexpr int kDarkLevel = 128;

// Character sizes: 40 points at the work image's resolution, fixed limits
// for a missing or low one.
constexpr int kLargestUnset = 166, kLargestLow = 111;
constexpr int kLowResolution = 200;
constexpr int kLargestPoints = 40, kPointsPerInch = 72;
// The smallest character is a square of the noise size's ceiling.
constexpr double kNoiseUnset = 1.5, kNoiseLow = 1, kNoisePer300Dpi = 1.5, kReferenceDpi = 300;

// Chains with more steps than this count in the vertical text test; the test
// needs more steps than kVerticalMinSteps in all, and this many more
// downward than rightward ones.
constexpr int kChainMinSteps = 3, kVerticalMinSteps = 8;
constexpr double kVerticalRatio = 1.5;
// A text line needs more steps than this.
constexpr int kLineMinSteps = 2;
// A line starts at the leftmost of the first 1/16 of the remaining candidates.
constexpr size_t kLineStartShare = 16;
// Marks lie within the character's columns widened by this.
constexpr int kMarkSlack = 2;
// A neighbour may stand up to this many of the wider character's widths away.
constexpr int kMaxGapWidths = 4;
// Rows around a character's top and bottom that still share its line.
constexpr double kLineSlackShare = 0.11, kLineSlackRows = 1.5;
// A band decides when it holds more than this percentage of the line's members.
constexpr int kBandPercent = 80;
constexpr double kEdgeBandRatio = 0.66;
// Neighbouring characters measure the skew when their centres are at most
// this many widths apart and the tilt between them is within 10 degrees.
constexpr int kSkewMaxWidths = 3;
constexpr double kSkewMaxRadians = 0.17453292519943295;
// A line angle is the mean slope to the point this many places on.
constexpr size_t kSlopeReach = 4;
// Stands in for a zero horizontal distance.
constexpr float kTinyDx = 1e-7f;
// A skew is reported only from more lines than this.
constexpr size_t kMinSkewLines = 3;

// The middle bands sit a quarter and three quarters down the line and span
// 1.5 sevenths of its height.
constexpr double kUpperBand = 0.25, kLowerBand = 0.75;
constexpr float kBandSevenths = 7;
// A line taller than this many times the page's median line does not vote.
constexpr double kMaxLineHeight = 1.5;

// A turn needs a clear margin of votes: at least kClearMargin times as many
// for it as against it, and as many votes for it as half the lines that
// voted, up to more than kClearVotes. A page of many lines thus needs many
// votes, while a note of two or three lines, each voting once, can be read.
// The same margin reads a page as clearly upright; anything less leaves the
// page as it is.
constexpr int kClearVotes = 5;
constexpr int kClearMargin = 2;

struct Limits {
    int largest;   // largest character side in pixels
    int64_t least; // fewest points of a character
};

Limits limitsFor(int resolution)
{
    double noise;
    int64_t largest;
    if (resolution == 0) {
        largest = kLargestUnset;
        noise = kNoiseUnset;
    } else if (resolution < kLowResolution) {
        largest = kLargestLow;
        noise = kNoiseLow;
    } else {
        largest = int64_t(resolution) * kLargestPoints / kPointsPerInch;
        noise = resolution * kNoisePer300Dpi / kReferenceDpi;
    }
    const int64_t side = int64_t(std::ceil(noise));
    return {int(std::min<int64_t>(largest, std::numeric_limits<int>::max() / 2)), side * side};
}

int overlap(int a1, int a2, int b1, int b2)
{
    const int length = std::min(a2, b2) - std::max(a1, b1) + 1;
    return length > 0 ? length : 0;
}

bool sharesRow(const cluster* a, const cluster* b)
{
    return b->y2 >= a->y1 && b->y1 <= a->y2;
}

// A dot or accent of `cur`: less than half as tall, within its columns and
// above or below it.
bool isMark(const cluster* cur, const cluster* c)
{
    return c->clusterHeight() < cur->clusterHeight() / 2 && c->x1 >= cur->x1 - kMarkSlack &&
           c->x2 <= cur->x2 + kMarkSlack && !sharesRow(cur, c);
}

// The work image: a bilevel 8-bit gray copy of the page, ink black.
std::unique_ptr<Image> prepareWork(Image& page)
{
    auto work = std::make_unique<Image>(page);
    if (work->spp == 1 && work->bps == 1) {
        colorspace_by_name(*work, "gray8");
    } else {
        if (work->spp > 3)
            colorspace_by_name(*work, "rgb8");
        unsigned char table[256];
        for (int i = 0; i < 256; ++i)
            table[i] = (unsigned char)int(
                std::min(255.0, std::max(0.0, i * 255.0 / kStretchSpan - kStretchLow * 255.0 / kStretchSpan)));
        lut(*work, table, table, table);
        bilevelize2(*work);
    }
    autoInvert(*work);
    return work;
}

// More than half of the window around the cluster is dark: part of a
// picture or a dark margin rather than a character on paper.
bool inDarkSurroundings(const Image& work, const cluster& c)
{
    const int mx = std::max(2, c.clusterWidth() / 2), my = std::max(2, c.clusterHeight() / 2);
    const int xa = std::max(0, c.x1 - mx), xb = std::min(c.x2 + mx, work.w);
    const int ya = std::max(0, c.y1 - my), yb = std::min(c.y2 + my, work.h);
    const uint8_t* pixels = work.getRawData();
    int64_t dark = 0;
    for (int y = ya; y < yb; ++y) {
        const uint8_t* row = pixels + uint64_t(y) * work.stride();
        for (int x = xa; x < xb; ++x)
            dark += row[x] < kDarkLevel;
    }
    return dark * 2 > int64_t(xb - xa) * (yb - ya);
}

// The components of character size, sorted by top row.
std::vector<std::unique_ptr<cluster>> characters(Image& work, const Limits& limits)
{
    const int w = work.w, h = work.h;
    uint8_t* pixels = work.getRawData();
    std::vector<uint8_t> visited(size_t(w) * size_t(h), 0);
    std::vector<std::unique_ptr<cluster>> kept;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (pixels[uint64_t(y) * work.stride() + x] != 0 || visited[size_t(y) * w + x] != 0)
                continue;
            auto c = std::make_unique<cluster>(pixels, visited.data(), int(work.stride()), w, w, h, x, y);
            c->advance(x, y, 0, 0);
            const int cw = c->clusterWidth(), ch = c->clusterHeight();
            if (cw > limits.largest || ch > limits.largest || int64_t(c->points.size()) < limits.least)
                continue;
            if ((cw == 1 && ch > 3) || (ch == 1 && cw > 3))
                continue;
            if (inDarkSurroundings(work, *c))
                continue;
            c->pixels = nullptr;  // the visit map goes with this function
            c->visited = nullptr;
            kept.push_back(std::move(c));
        }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return clustComp(a.get(), b.get()); });
    return kept;
}

// Follows chains of nearest neighbours and tells whether they run downward
// rather than rightward.
bool runsVertically(const std::vector<cluster*>& sorted, int largest)
{
    std::list<cluster*> remaining(sorted.begin(), sorted.end());
    int down = 0, right = 0;
    while (!remaining.empty()) {
        cluster* cur = remaining.front();
        remaining.pop_front();
        int steps = 0, chainDown = 0, chainRight = 0;
        for (;;) {
            auto best = remaining.end();
            float bestScore = 0;
            for (auto it = remaining.begin(); it != remaining.end();) {
                cluster* c = *it;
                if (int64_t(c->y1) > int64_t(cur->y2) + largest)
                    break;
                if (isMark(cur, c)) {
                    it = remaining.erase(it);
                    continue;
                }
                const float dist = clusterDist(cur, c);
                const float together = float(clusterOverlapX(cur, c) + clusterOverlapY(cur, c));
                const float score = dist > 0 ? together / dist : std::numeric_limits<float>::infinity();
                if (best == remaining.end() || score > bestScore)
                    best = it, bestScore = score;
                ++it;
            }
            if (best == remaining.end())
                break;
            if ((*best)->y1 > cur->y2)
                ++chainDown;
            else if ((*best)->x1 > cur->x2)
                ++chainRight;
            cur = *best;
            remaining.erase(best);
            ++steps;
        }
        if (steps > kChainMinSteps)
            down += chainDown, right += chainRight;
    }
    return down + right > kVerticalMinSteps && down > kVerticalRatio * right;
}

struct baseline {
    std::vector<cluster*> clusters;  // in the order they joined, marks included
};

// Chains the sorted candidates into text lines of more than two steps.
std::vector<baseline> textLines(const std::vector<cluster*>& sorted, int largest)
{
    std::list<cluster*> list(sorted.begin(), sorted.end());
    std::vector<baseline> lines;
    while (!list.empty()) {
        baseline line;
        auto start = list.begin();
        const size_t look = list.size() / kLineStartShare;
        if (look > 1) {
            auto it = list.begin();
            for (size_t i = 0; i < look; ++i, ++it)
                if ((*it)->x1 < (*start)->x1)
                    start = it;
        }
        cluster* cur = *start;
        list.erase(start);
        line.clusters.push_back(cur);
        int steps = 0;
        for (;;) {
            auto best = list.end();
            float bestScore = 0;
            for (auto it = list.begin(); it != list.end();) {
                cluster* c = *it;
                if (int64_t(c->y1) > int64_t(cur->y2) + largest)
                    break;
                const cluster* T = c->clusterHeight() >= cur->clusterHeight() ? c : cur;
                const cluster* S = T == c ? cur : c;
                const int t = T->clusterHeight();
                const int lo = int(T->y1 - kLineSlackShare * t - kLineSlackRows);
                const int hi = int(T->y2 + kLineSlackShare * t + kLineSlackRows);
                const int top = T->y1 < S->y1 ? S->y1 : lo;
                const int bottom = S->y2 < T->y2 ? S->y2 : hi;
                if (top > bottom) {
                    ++it;
                    continue;
                }
                if (isMark(cur, c)) {
                    c->anchor = cur;
                    line.clusters.push_back(c);
                    it = list.erase(it);
                    continue;
                }
                const cluster* W = S->x2 - S->x1 > T->x2 - T->x1 ? S : T;
                const cluster* N = W == T ? S : T;
                const int gap = std::max(0, N->x1 <= W->x1 ? W->x1 - N->x2 : N->x1 - W->x2);
                if (int64_t(gap) > int64_t(kMaxGapWidths) * W->clusterWidth()) {
                    ++it;
                    continue;
                }
                const float score =
                    (1.0f / float(gap + 1)) * float(bottom + 1 - top) / float(hi + 1 - lo);
                if (best == list.end() || score > bestScore)
                    best = it, bestScore = score;
                ++it;
            }
            if (best == list.end())
                break;
            cur = *best;
            list.erase(best);
            line.clusters.push_back(cur);
            ++steps;
        }
        if (steps > kLineMinSteps)
            lines.push_back(std::move(line));
    }
    return lines;
}

struct Votes {
    int upright = 0;
    int upsideDown = 0;
};

int sumRows(const std::vector<int>& counts, int64_t from, double until)
{
    int sum = 0;
    for (int64_t k = std::max<int64_t>(from, 0); k < until && k < int64_t(counts.size()); ++k)
        sum += counts[size_t(k)];
    return sum;
}

// What the bands of a line say, its row counts starting at its top row: +1
// upright, -1 upside down, 0 nothing. The middle bands sit a quarter and
// three quarters down the line, each from half a seventh of its height above
// to a seventh below; when one of them holds most of the line's tops and
// bottoms, upright text has more of them in the lower one (its baseline)
// than in the upper (the tops of its small letters). Otherwise the edge
// bands, a seventh of the height at the top and the bottom, are compared.
int bandReading(const std::vector<int>& counts, int members)
{
    const int n = int(counts.size()), d = n + 1;
    const float M = float(d) / kBandSevenths;
    const int A = sumRows(counts, int64_t(kUpperBand * d - 0.5 * M), kUpperBand * d + M);
    const int B = sumRows(counts, int64_t(kLowerBand * d - 0.5 * M), kLowerBand * d + M);
    if (A * 100 / members > kBandPercent || B * 100 / members > kBandPercent)
        return A < B ? 1 : -1;
    const int Y = sumRows(counts, 0, M);
    const int Z = sumRows(counts, int64_t(n - M), n);
    if (Y * 100 / members > kBandPercent || Z * 100 / members > kBandPercent) {
        if (kEdgeBandRatio * Z > Y)
            return 1;
        if (kEdgeBandRatio * Y > Z)
            return -1;
    }
    return 0;
}

// A line's rows, counted across it from its top: its own tilt (`slope`,
// rows per column) is taken off, so that the tops and bottoms of a skewed
// line gather in bands as those of a level one do. Rows are counted in
// pairs, so one-pixel differences do not split a band.
struct LineProfile {
    std::vector<int> counts;  // tops and bottoms of the characters per row
    std::vector<int> marks;   // middle row of each mark
    int top;                  // first row holding a top or bottom
    int members;              // characters and marks
    int height() const { return int(counts.size()) + 1 - top; }
};

LineProfile profileOf(const baseline& line, double slope)
{
    const int x0 = line.clusters.front()->x1;
    auto across = [&](const cluster* c, int y) { return y - slope * ((c->x1 + c->x2) / 2 - x0); };
    double first = std::numeric_limits<double>::infinity();
    for (const cluster* c : line.clusters)
        first = std::min(first, across(c, c->y1));
    auto row = [&](const cluster* c, int y) { return int(std::lround(across(c, y) - first)); };
    int lowest = 0;
    for (const cluster* c : line.clusters)
        if (!c->anchor)
            lowest = std::max(lowest, row(c, c->y2) & ~1);
    LineProfile p{std::vector<int>(size_t(lowest) + 1, 0), {}, 0, int(line.clusters.size())};
    for (const cluster* c : line.clusters) {
        if (c->anchor) {
            p.marks.push_back((row(c, c->y1) + row(c, c->y2)) / 2);
        } else {
            ++p.counts[size_t(row(c, c->y1) & ~1)];
            ++p.counts[size_t(row(c, c->y2) & ~1)];
        }
    }
    while (p.top < int(p.counts.size()) && p.counts[size_t(p.top)] == 0)
        ++p.top;
    return p;
}

// One line's votes from where its characters' tops and bottoms gather and
// where its marks sit.
void vote(const LineProfile& p, Votes& votes)
{
    // The bands are not mirror images of each other, so the line is read
    // both as it stands and turned upside down; it votes when the two
    // readings agree, or when only one of them says anything.
    const std::vector<int> asItStands(p.counts.begin() + p.top, p.counts.end());
    const std::vector<int> turnedOver(asItStands.rbegin(), asItStands.rend());
    const int reading = bandReading(asItStands, p.members) - bandReading(turnedOver, p.members);
    if (reading > 0)
        ++votes.upright;
    else if (reading < 0)
        ++votes.upsideDown;

    int upper = 0, lower = 0;
    for (const int middle : p.marks)
        ++(middle - p.top < p.height() / 2 ? upper : lower);
    if (2 * lower < upper)
        ++votes.upright;
    else if (2 * upper < lower)
        ++votes.upsideDown;
}

// The tilt of one line in degrees from the bottoms of neighbouring
// characters; none when no pair of neighbours qualifies.
bool lineAngle(const baseline& line, float& degrees)
{
    struct Point {
        int x, y;
    };
    std::vector<Point> points;
    const auto& m = line.clusters;
    for (size_t j = 0; j + 1 < m.size(); ++j) {
        const cluster* a = m[j];
        const cluster* b = m[j + 1];
        if (a->anchor || b->anchor)
            continue;
        const int ca = a->x1 + a->clusterWidth() / 2, cb = b->x1 + b->clusterWidth() / 2;
        const int dx = cb - ca, dy = b->y2 - a->y2;
        const float slope = std::atan(float(dy) / (dx ? float(dx) : kTinyDx));
        if (std::abs(dx) <= kSkewMaxWidths * std::min(a->clusterWidth(), b->clusterWidth()) &&
            slope >= -kSkewMaxRadians && slope <= kSkewMaxRadians) {
            points.push_back({ca, a->y2});
            points.push_back({cb, b->y2});
        }
    }
    if (points.size() < 2)
        return false;
    float sum = 0;
    for (size_t j = 1; j < points.size(); ++j) {
        const size_t k = j + kSlopeReach < points.size() ? j + kSlopeReach : j;
        const int dx = points[k].x - points[j - 1].x;
        sum += std::atan(float(points[k].y - points[j - 1].y) / (dx ? float(dx) : kTinyDx));
    }
    degrees = float(sum / float(points.size() - 1) * 180 / M_PI);
    return true;
}

std::vector<cluster*> pointers(const std::vector<std::unique_ptr<cluster>>& owned)
{
    std::vector<cluster*> raw;
    raw.reserve(owned.size());
    for (const auto& c : owned)
        raw.push_back(c.get());
    return raw;
}

// The slope (rows per column) of a line's characters: a straight line is
// fitted by least squares through their bottoms and again without the
// bottoms that lie off it by more than a quarter of the characters' median
// height (descenders); the same through their tops. Upright, most bottoms
// sit on the baseline; upside down, most tops do: the fit that keeps more
// characters is the line's direction.
double lineSlope(const baseline& line)
{
    std::vector<const cluster*> chars;
    std::vector<int> heights;
    for (const cluster* c : line.clusters)
        if (!c->anchor)
            chars.push_back(c), heights.push_back(c->clusterHeight());
    if (chars.size() < 2)
        return 0;
    std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
    const double tolerance = heights[heights.size() / 2] / 4.0;
    struct Fit {
        double slope = 0, intercept = 0;
        int kept = 0;
    };
    auto fit = [&](auto rowOf) {
        Fit f;
        for (int pass = 0; pass < 2; ++pass) {
            double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (const cluster* c : chars) {
                const double x = (c->x1 + c->x2) / 2.0, y = rowOf(c);
                if (pass > 0 && std::fabs(y - (f.intercept + f.slope * x)) > tolerance)
                    continue;
                n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
            }
            const double d = n * sxx - sx * sx;
            if (n < 2 || !(std::fabs(d) > 0))
                break;
            f.slope = (n * sxy - sx * sy) / d;
            f.intercept = (sy - f.slope * sx) / n;
            f.kept = int(n);
        }
        return f;
    };
    const Fit bottoms = fit([](const cluster* c) { return double(c->y2); });
    const Fit tops = fit([](const cluster* c) { return double(c->y1); });
    return tops.kept > bottoms.kept ? tops.slope : bottoms.slope;
}

enum class Reading { Upright, UpsideDown, Unclear };

// Chains the characters into lines, lets every line vote and measures its
// skew; stores the page's skew (the negated median line angle) in `angle`
// when more than kMinSkewLines lines measured one.
Reading readLines(const std::vector<std::unique_ptr<cluster>>& found, const Limits& limits, float* angle)
{
    const std::vector<baseline> lines = textLines(pointers(found), limits.largest);
    std::vector<float> angles;
    std::vector<LineProfile> profiles;
    for (const baseline& line : lines) {
        float degrees;
        if (lineAngle(line, degrees))
            angles.push_back(degrees);
        profiles.push_back(profileOf(line, lineSlope(line)));
    }
    // A line much taller than the page's lines are has chained characters
    // of the next line too (a steep skew lets them overlap): its bands and
    // marks say nothing.
    std::vector<int> heights;
    for (const LineProfile& p : profiles)
        heights.push_back(p.height());
    Votes votes;
    int voting = 0;  // lines whose votes count
    if (!heights.empty()) {
        std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
        const double tallest = kMaxLineHeight * heights[heights.size() / 2];
        for (const LineProfile& p : profiles)
            if (p.height() <= tallest) {
                vote(p, votes);
                ++voting;
            }
    }
    if (angle && angles.size() > kMinSkewLines) {
        std::stable_sort(angles.begin(), angles.end());
        *angle = -angles[angles.size() / 2];
    }
    const int U = votes.upright, F = votes.upsideDown;
    const int needed = std::clamp((voting + 1) / 2, 1, kClearVotes + 1);
    if (F >= needed && F >= kClearMargin * U)
        return Reading::UpsideDown;
    if (U >= needed && U >= kClearMargin * F)
        return Reading::Upright;
    return Reading::Unclear;
}

}  // namespace

bool clustComp(cluster const* a, cluster const* b)
{
    return a->y1 < b->y1;
}

int clusterOverlapX(cluster const* a, cluster const* b)
{
    return overlap(a->x1, a->x2, b->x1, b->x2);
}

int clusterOverlapY(cluster const* a, cluster const* b)
{
    return overlap(a->y1, a->y2, b->y1, b->y2);
}

float clusterDist(cluster const* a, cluster const* b)
{
    const float dx = float((a->x1 + (a->x2 + 1 - a->x1) / 2) - (b->x1 + (b->x2 + 1 - b->x1) / 2));
    const float dy = float((a->y1 + (a->y2 + 1 - a->y1) / 2) - (b->y1 + (b->y2 + 1 - b->y1) / 2));
    return std::sqrt(dx * dx + dy * dy);
}

int autoRotate2(Image& image, float* angle, bool turned, Image* handed)
{
    std::unique_ptr<Image> work(handed);
    if (work) {
        // A caller's image of another layout would be read as 8-bit gray.
        if (work->spp != 1 || work->bps != 8)
            colorspace_by_name(*work, "gray8");
        colorspace_gray8_threshold(*work, kWorkThreshold);
    } else {
        work = prepareWork(image);
    }
    if (work->spp != 1 || work->bps != 8 || work->w <= 0 || work->h <= 0 || !work->getRawData())
        return 0;

    const Limits limits = limitsFor(work->xres);
    std::vector<std::unique_ptr<cluster>> owned = characters(*work, limits);
    if (turned) {
        // Only the skew is wanted: the page is never turned.
        readLines(owned, limits, angle);
        return 0;
    }
    if (runsVertically(pointers(owned), limits.largest)) {
        // The lines run down the page: read them on the work image turned a
        // quarter clockwise, and turn the page only when that reading is
        // clear.
        owned.clear();
        rotate(*work, 90, Image::iterator(work.get(), false));
        const Limits turnedLimits = limitsFor(work->xres);
        owned = characters(*work, turnedLimits);
        switch (readLines(owned, turnedLimits, angle)) {
        case Reading::Upright: return 90;
        case Reading::UpsideDown: return 270;
        case Reading::Unclear: return 0;
        }
    }
    return readLines(owned, limits, angle) == Reading::UpsideDown ? 180 : 0;
}
