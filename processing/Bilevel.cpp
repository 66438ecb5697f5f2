// Bilevel conversion: preparing scanned pages for black-and-white output.
//
// `bilevelize` stretches and reduces to gray in one forward pass over the RGB
// buffer: a gray byte is written at offset y * w + x, never past the RGB
// pixel it comes from, so the pass can work in place. `bilevelize2` reads the
// gray page and writes a fresh buffer; its per-tile thresholds come from the
// edges inside a tile, borrowed from the nearest tiles (by Manhattan
// distance) when a tile has too few of its own. Its passes over the rows are
// split into bands over the cores.

#include "processing/Bilevel.hpp"

#include "image/Colorspace.hpp"
#include "image/Tone.hpp"
#include "processing/Bands.hpp"
#include "processing/Convolution.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <climits>
#include <iterator>
#include <mutex>
#include <set>
#include <vector>

namespace {

constexpr int kLevels = 256;
// The stretch factor is 255 * 256 / (high - low): a fixed-point ramp that the
// shift by 8 turns back into levels.
constexpr int64_t kStretchScale = 65280;
// Without overrides the stretched range spans at least this many levels.
constexpr int kMinRange = 128;

bool isGray1(const Image& image)
{
    return image.spp == 1 && image.bps == 1;
}

bool isGray8(const Image& image)
{
    return image.spp == 1 && image.bps == 8;
}

struct Levels {
    int low, high;
};

// Darkest level held by two or more pixels, and the paper's luminance from
// the most frequent level of each of the first three channels.
Levels findLevels(const std::vector<std::vector<unsigned>>& hist)
{
    const size_t channels = std::min<size_t>(hist.size(), 3);
    auto channel = [&](size_t c) -> const std::vector<unsigned>& { return hist[channels == 3 ? c : 0]; };
    int lowest = kLevels - 1;
    bool found = false;
    int background[3] = {0, 0, 0};
    for (int level = 0; level < kLevels; ++level)
        for (size_t c = 0; c < 3; ++c) {
            const auto& h = channel(c);
            if (!found && h[level] >= 2) {
                lowest = level;
                found = true;
            }
            if (h[level] > h[background[c]])
                background[c] = level;
        }
    const int paper = int(0.21267 * background[0] + 0.71516 * background[1] + 0.07217 * background[2]);
    const int low = std::max(0, std::min(lowest, paper - kMinRange));
    const int high = std::min(kLevels - 1, std::max(paper, low + kMinRange));
    return {low, high};
}

int32_t stretch(int v, int low, int64_t factor)
{
    return int32_t(std::clamp<int64_t>(factor * (v - low) / 256, 0, 255));
}

// Gaussian unsharp mask: the source weight 2 minus a normalised Gaussian blur.
void sharpen(Image& image, int radius, double sigma)
{
    const double s = float(sigma);
    const double q = 2 * s * s;
    if (!(q > 0))
        return;  // no spread: the blur is the pixel itself and 2 s - s = s
    // Every tap weighs in the normalisation; only taps that can land inside
    // the image are kept for the filter, and once a weight has underflowed
    // to 0 every farther one is 0 too and changes nothing.
    const int kept = std::min(radius, std::max(image.w, image.h) - 1);
    std::vector<double> g(size_t(kept) + 1);
    g[0] = 1;
    double z = 1;
    for (int k = 1; k <= radius; ++k) {
        const float k2 = float(k) * float(k);
        const double gk = std::exp(-double(k2) / q);
        if (gk == 0)
            break;
        if (k <= kept)
            g[k] = gk;
        z += gk;
        z += gk;
    }
    std::vector<double> cH(g.size()), cV(g.size());
    for (size_t k = 0; k < g.size(); ++k) {
        cH[k] = g[k] * (1 / z);
        cV[k] = -cH[k];
    }
    decomposable_sym_convolution_matrix(image, cH.data(), cV.data(), kept, kept, 2.0);
}

// Tiles of 32 x 32 pixels collecting the mid-levels of strong edges.
constexpr int kTileShift = 5;
constexpr int kTileSide = 1 << kTileShift;
// A tile with fewer samples borrows from its neighbourhood.
constexpr uint32_t kEnoughSamples = 32;
// Neighbours differing by more than this mark the darker one black.
constexpr int kContrast = 32;
// An edge counts from this step in level up.
constexpr int kEdgeStep = 40;
// Threshold of a tile that found no sample at all.
constexpr int kDefaultThreshold = 128;

struct Tile {
    int64_t sum = 0;     // 64 bits: a tile may gather the samples of many others
    uint32_t count = 0;  // 32 bits: a 16-bit count wraps in large blank areas
    bool closed = false;
};

class TileGrid
{
public:
    TileGrid(int w, int h)
        : tw(int((int64_t(w) + kTileSide - 1) >> kTileShift)), th(int((int64_t(h) + kTileSide - 1) >> kTileShift)),
          tiles(size_t(tw) * size_t(th))
    {
    }

    Tile& at(int x, int y) { return tiles[size_t(y >> kTileShift) * tw + (x >> kTileShift)]; }

    void add(int x, int y, int sample)
    {
        Tile& t = at(x, y);
        t.sum += sample;
        ++t.count;
    }

    // Adds the samples of a grid of the same size.
    void addSums(const TileGrid& other)
    {
        for (size_t i = 0; i < tiles.size(); ++i) {
            tiles[i].sum += other.tiles[i].sum;
            tiles[i].count += other.tiles[i].count;
        }
    }

    // Every tile with too few samples takes over, ring by ring of growing
    // Manhattan distance, the samples of the tiles that are not closed and
    // have some; one with no donor gets the default sample. Rings stop short
    // of the number of tile columns.
    //
    // A ring without a donor changes nothing, so after one the search goes
    // straight on to the nearest donor farther out: a page of one or two rows
    // of tiles across half a million pixels has rings thousands long with
    // nothing in them, which walked one by one took minutes. The donors
    // still open are kept by row of tiles, in column order, for that look-up.
    void fillSparseTiles()
    {
        std::vector<std::set<int>> donorsByRow(static_cast<size_t>(th));
        size_t donors = 0;
        for (int ty = 0; ty < th; ++ty)
            for (int tx = 0; tx < tw; ++tx)
                if (tiles[size_t(ty) * tw + tx].count > 0) {
                    donorsByRow[size_t(ty)].insert(donorsByRow[size_t(ty)].end(), tx);
                    ++donors;
                }
        for (int ty = 0; ty < th; ++ty)
            for (int tx = 0; tx < tw; ++tx) {
                Tile& t = tiles[size_t(ty) * tw + tx];
                if (t.count >= kEnoughSamples)
                    continue;
                const bool wasDonor = t.count > 0;
                // Beyond the farthest corner no ring meets the grid.
                const int64_t farthest = std::max(tx, tw - 1 - tx) + int64_t(std::max(ty, th - 1 - ty));
                const int64_t lastRing = std::min<int64_t>(tw - 1, farthest);
                if (donors > (wasDonor ? 1u : 0u))
                    for (int64_t r = 1; r <= lastRing && t.count < kEnoughSamples; ++r)
                        if (!visitRing(t, tx, ty, int(r)))
                            r = nearestDonor(donorsByRow, tx, ty, r + 1) - 1;
                if (!t.closed) {
                    t.sum += kDefaultThreshold;
                    ++t.count;
                    t.closed = true;
                }
                // The tile is closed now: it donates no more.
                if (wasDonor) {
                    donorsByRow[size_t(ty)].erase(tx);
                    --donors;
                }
            }
    }

    // Every tile's threshold, row by row of tiles, once the sparse tiles
    // are filled.
    std::vector<uint16_t> thresholds() const
    {
        std::vector<uint16_t> out(tiles.size());
        for (size_t i = 0; i < tiles.size(); ++i)
            out[i] = uint16_t(uint64_t(tiles[i].sum) / tiles[i].count);
        return out;
    }
    int columns() const { return tw; }

private:
    // Adds the samples of tile (x, y) when it donates; true when it did.
    bool take(Tile& t, int x, int y)
    {
        if (x < 0 || x >= tw)
            return false;
        const Tile& d = tiles[size_t(y) * tw + x];
        if (d.closed || d.count == 0)
            return false;
        t.sum += d.sum;
        t.count += d.count;
        t.closed = true;
        return true;
    }

    // The tiles at distance r from (tx, ty) donate; true when one did. Only
    // the ring's tiles in rows of the grid are looked at: (tx -+ k,
    // ty - r + k) above and (tx -+ k, ty + r - k) below, k from 0 to r.
    bool visitRing(Tile& t, int tx, int ty, int r)
    {
        bool took = false;
        const int64_t aboveFrom = std::max(0, r - ty), aboveTo = std::min<int64_t>(r, int64_t(r) - ty + th - 1);
        for (int64_t k = aboveFrom; k <= aboveTo; ++k) {
            const int y = int(ty - r + k);
            took |= take(t, int(tx - k), y);
            if (k > 0)
                took |= take(t, int(tx + k), y);
        }
        const int64_t belowFrom = std::max<int64_t>(0, int64_t(r) + ty - th + 1),
                      belowTo = std::min<int64_t>(r - 1, int64_t(r) + ty);
        for (int64_t k = belowFrom; k <= belowTo; ++k) {
            const int y = int(ty + r - k);
            took |= take(t, int(tx - k), y);
            if (k > 0)
                took |= take(t, int(tx + k), y);
        }
        return took;
    }

    // The smallest distance of at least `from` from (tx, ty) at which a tile
    // still donates; past every ring when none does.
    int64_t nearestDonor(const std::vector<std::set<int>>& donorsByRow, int tx, int ty, int64_t from) const
    {
        int64_t nearest = INT64_MAX;
        for (int y = 0; y < th; ++y) {
            const std::set<int>& row = donorsByRow[size_t(y)];
            const int64_t dy = std::abs(y - ty);
            const int64_t across = std::max<int64_t>(0, from - dy);  // columns apart, at least
            if (const auto right = row.lower_bound(int(std::min<int64_t>(INT_MAX, tx + across))); right != row.end())
                nearest = std::min(nearest, *right - tx + dy);
            if (const auto left = row.upper_bound(int(std::max<int64_t>(INT_MIN, tx - across)));
                left != row.begin())
                nearest = std::min(nearest, tx - *std::prev(left) + dy);
        }
        return nearest;
    }

    int tw, th;
    std::vector<Tile> tiles;
};

// Picks the larger step of c over its two predecessors (`near`, then `far`)
// and counts it as an edge sample, the mid-level of the step, when it is
// strong and the edge does not go on steeper beyond c. `e` yields the step
// after c and is asked only when c is not at the end of its line.
template <typename NextStep>
bool edgeSample(int c, int near, int far, bool last, NextStep e, int& sample)
{
    const int d1 = c - near, d2 = c - far;
    int d = d1, o = near;
    if ((d2 < 0 && d2 < d1) || (d2 > 0 && d2 > d1))
        d = d2, o = far;
    if (std::abs(d) < kEdgeStep)
        return false;
    if (!last) {
        const int next = e();
        if (!((d < 0 && next >= d) || (d > 0 && next <= d)))
            return false;
    }
    sample = (o + c) / 2;
    return true;
}

}  // namespace

void bilevelize(Image& image, int low, int high, int, int, int radius, double sigma)
{
    if (isGray1(image) || !isPixelFormat(image) || image.w <= 0 || image.h <= 0 || !image.getRawData())
        return;
    const auto hist = histogram(image, kLevels);
    if (hist.empty())
        return;
    Levels levels = findLevels(hist);
    if (low != 0)
        levels.low = low;
    if (high != 0)
        levels.high = high;
    if (levels.high == levels.low)
        return;  // an empty range has no stretch factor
    const int64_t factor = kStretchScale / (int64_t(levels.high) - levels.low);

    if (!colorspace_by_name(image, "rgb8", 127) || image.spp != 3 || image.bps != 8)
        return;
    uint8_t* data = image.getRawData();
    const size_t w = size_t(image.w), stride = image.stride();
    for (int y = 0; y < image.h; ++y) {
        const uint8_t* rgb = data + y * stride;
        uint8_t* gray = data + y * w;
        for (size_t x = 0; x < w; ++x, rgb += 3) {
            const int32_t r = stretch(rgb[0], levels.low, factor);
            const int32_t g = stretch(rgb[1], levels.low, factor);
            const int32_t b = stretch(rgb[2], levels.low, factor);
            // The weights sum to 98: stretched white becomes 249.
            gray[x] = uint8_t((28 * r + 59 * g + 11 * b) / 100);
        }
    }
    image.spp = 1;
    image.resize(image.w, image.h, 0);  // shrinks, keeping the gray rows
    image.setRawData();

    if (radius >= 1)
        sharpen(image, radius, sigma);
}

void bilevelize2(Image& image)
{
    if (isGray1(image) || !isPixelFormat(image) || image.w <= 0 || image.h <= 0 || !image.getRawData())
        return;
    if (!colorspace_by_name(image, "gray8", 127) || !isGray8(image))
        return;
    image.setRawData();
    const int w = image.w, h = image.h;

    // The result buffer is had before the gray page is given up.
    Image out;
    out.copyMeta(image);
    out.resize(w, h, 0);
    uint8_t* const dst = out.getRawData();
    const uint8_t* const src = image.getRawData();
    const size_t stride = image.stride();

    // Edge samples, gathered band by band into tiles of the band's own and
    // summed into the page's grid: sums of whole numbers, the same in any order.
    TileGrid grid(w, h);
    std::mutex gridLock;
    forEachBand(std::max(0, h - 2), w, [&](int first, int end) {
        TileGrid band(w, h);
        // A copy of the accessor local to the band keeps the page's address
        // and row length in registers.
        const auto S = [src, stride](int x, int y) -> int { return src[y * stride + x]; };
        int sample = 0;
        for (int y = first + 1; y < end + 1; ++y) {
            for (int x = 1; x < w - 1; ++x) {
                const int c = S(x + 1, y);
                if (edgeSample(c, S(x, y), S(x - 1, y), x >= w - 2, [&] { return S(x + 2, y) - c; }, sample))
                    band.add(x, y, sample);
            }
            for (int x = 0; x < w; ++x) {
                const int c = S(x, y + 1);
                if (edgeSample(c, S(x, y), S(x, y - 1), y >= h - 2, [&] { return S(x, y + 2) - c; }, sample))
                    band.add(x, y, sample);
            }
        }
        std::lock_guard guard(gridLock);
        grid.addSums(band);
    });
    grid.fillSparseTiles();

    // A pixel is black when a direct neighbour is lighter by more than the
    // contrast step (the darker of two such neighbours is marked), or when it
    // lies at or below its tile's threshold.
    const std::vector<uint16_t> thresholds = grid.thresholds();
    const int tileColumns = grid.columns();
    forEachBand(h, w, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            const uint8_t* row = src + y * stride;
            const uint8_t* up = y > 0 ? row - stride : row;
            const uint8_t* down = y + 1 < h ? row + stride : row;
            const uint16_t* threshold = thresholds.data() + size_t(y >> kTileShift) * tileColumns;
            uint8_t* marks = dst + size_t(y) * w;
            for (int x = 0; x < w; ++x) {
                const int a = row[x];
                const int left = x > 0 ? row[x - 1] : a, right = x + 1 < w ? row[x + 1] : a;
                const int lightest = std::max(std::max<int>(up[x], down[x]), std::max(left, right));
                marks[x] = lightest - a > kContrast || a <= threshold[x >> kTileShift] ? 0 : 255;
            }
        }
    });

    image.copyTransferOwnership(out);
}
