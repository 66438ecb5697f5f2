// Median and smoothing filters for cleaning scanned pages.
//
// The median reads the old buffer and writes a fresh packed one; windows that
// reach over an edge hold fewer values rather than repeated edge samples. The
// two common full windows (9 and 25 values) go through fixed exchange
// networks, every other count through a partial selection sort; inside the
// border of whole-byte images the 3 x 3 network runs on many samples at once.
// Rows are split into bands over the cores (each row reads only the old
// buffer). Smoothing is one recursive pass in place, on one thread: each
// pixel reads its already smoothed left and upper neighbours.

#include "processing/Median.hpp"

#include "image/ImageIterator.hpp"
#include "processing/Bands.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Compare-exchange steps (i, j) leaving the smaller value at i. After the
// nine-value network position 4 holds the median.
constexpr int kMedian9[][2] = {{1, 2}, {4, 5}, {7, 8}, {0, 1}, {3, 4}, {6, 7}, {1, 2}, {4, 5}, {7, 8}, {0, 3},
                               {5, 8}, {4, 7}, {3, 6}, {1, 4}, {2, 5}, {4, 7}, {4, 2}, {6, 4}, {4, 2}};

// Odd-even merge sort of 32 wires restricted to the first 25 and to the steps
// that can still reach position 12, which then holds the median.
constexpr int kMedian25[][2] = {
    {0, 1},   {2, 3},   {0, 2},   {1, 3},   {1, 2},   {4, 5},   {6, 7},   {4, 6},   {5, 7},   {5, 6},   {0, 4},
    {2, 6},   {2, 4},   {1, 5},   {3, 7},   {3, 5},   {1, 2},   {3, 4},   {5, 6},   {8, 9},   {10, 11}, {8, 10},
    {9, 11},  {9, 10},  {12, 13}, {14, 15}, {12, 14}, {13, 15}, {13, 14}, {8, 12},  {10, 14}, {10, 12}, {9, 13},
    {11, 15}, {11, 13}, {9, 10},  {11, 12}, {13, 14}, {0, 8},   {4, 12},  {4, 8},   {2, 10},  {6, 14},  {6, 10},
    {2, 4},   {6, 8},   {10, 12}, {1, 9},   {5, 13},  {5, 9},   {3, 11},  {7, 15},  {7, 11},  {3, 5},   {7, 9},
    {11, 13}, {1, 2},   {3, 4},   {5, 6},   {7, 8},   {9, 10},  {11, 12}, {13, 14}, {16, 17}, {18, 19}, {16, 18},
    {17, 19}, {17, 18}, {20, 21}, {22, 23}, {20, 22}, {21, 23}, {21, 22}, {16, 20}, {18, 22}, {18, 20}, {17, 21},
    {19, 23}, {19, 21}, {17, 18}, {19, 20}, {21, 22}, {16, 24}, {20, 24}, {18, 20}, {22, 24}, {19, 21}, {17, 18},
    {19, 20}, {21, 22}, {23, 24}, {0, 16},  {8, 24},  {8, 16},  {4, 20},  {12, 20}, {12, 16}, {2, 18},  {10, 18},
    {6, 22},  {6, 10},  {10, 12}, {1, 17},  {9, 17},  {5, 21},  {13, 21}, {13, 17}, {3, 19},  {11, 19}, {7, 23},
    {7, 11},  {11, 13}, {11, 12}};

// Minimum and maximum rather than a test and a swap, unrolled with the
// positions as constants: on scanned pages the comparisons are unpredictable,
// and the branch-free form keeps the values in registers.
template <const auto& Steps, typename T, size_t... I>
void exchangeNetwork(T* v, std::index_sequence<I...>)
{
    // The comparison of vectors gives a mask per lane, which selects lane by
    // lane; for single values it is the plain minimum and maximum.
    auto exchange = [v](int i, int j) {
        const T a = v[i], b = v[j];
        v[i] = a < b ? a : b;
        v[j] = a < b ? b : a;
    };
    (exchange(Steps[I][0], Steps[I][1]), ...);
}

template <const auto& Steps, typename T>
void exchangeNetwork(T* v)
{
    exchangeNetwork<Steps>(v, std::make_index_sequence<std::size(Steps)>());
}

// Rearranges 25 values so that position 12 holds the median.
template <typename T>
void median_opt25(T* v)
{
    exchangeNetwork<kMedian25>(v);
}

// The value of rank n / 2 (0-based, ascending) among n values.
template <typename T>
T selectMedian(T* v, size_t n)
{
    if (n == 9) {
        exchangeNetwork<kMedian9>(v);
        return v[4];
    }
    if (n == 25) {
        median_opt25(v);
        return v[12];
    }
    for (size_t i = 0; i <= n / 2; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (v[j] < v[i])
                std::swap(v[i], v[j]);
    return v[n / 2];
}

// Sums of 16-bit samples and weights need 64 bits.
template <typename Cursor>
using wide_t = std::conditional_t<(Cursor::max > 255), int64_t, int32_t>;

// The full 3 x 3 window of whole-byte samples: every sample of a pixel is the
// median of the same sample of its eight neighbours and itself, so a row's
// samples (all channels alike) go through the exchange network side by side,
// sixteen bytes of them at once in vector registers.
template <typename Sample>
class FullWindow3
{
public:
    typedef Sample Lanes __attribute__((vector_size(16)));
    static constexpr int kLanes = int(sizeof(Lanes) / sizeof(Sample));

    // Writes samples [0, count) of `out` from the rows above, at and below,
    // each pointing at the same sample; `step` samples lie between neighbours.
    static void row(const uint8_t* above, const uint8_t* at, const uint8_t* below, uint8_t* out, int64_t count,
                    int step)
    {
        constexpr int64_t size = sizeof(Sample);
        const int64_t left = -step * size;
        int64_t i = 0;
        for (; i + kLanes <= count; i += kLanes)
            store(out + i * size, medianAt<Lanes>(above, at, below, i * size, left));
        for (; i < count; ++i)
            store(out + i * size, medianAt<Sample>(above, at, below, i * size, left));
    }

private:
    // The median of the window whose centre is at byte `o` of the middle
    // row, as a single sample or as a vector of neighbouring samples.
    template <typename T>
    static T medianAt(const uint8_t* above, const uint8_t* at, const uint8_t* below, int64_t o, int64_t left)
    {
        T v[9] = {load<T>(above + o + left), load<T>(above + o), load<T>(above + o - left),
                  load<T>(at + o + left),    load<T>(at + o),    load<T>(at + o - left),
                  load<T>(below + o + left), load<T>(below + o), load<T>(below + o - left)};
        exchangeNetwork<kMedian9>(v);
        return v[4];
    }

    // 16-bit samples of a padded row may be unaligned: bytewise loads and stores.
    template <typename T>
    static T load(const uint8_t* p)
    {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    template <typename T>
    static void store(uint8_t* p, const T& v)
    {
        std::memcpy(p, &v, sizeof v);
    }
};

template <typename Cursor>
struct median_template {
    void operator()(Image& image, unsigned int radius) const
    {
        constexpr int channels = Cursor::samples;
        using Value = wide_t<Cursor>;
        const int w = image.w, h = image.h;
        if (w <= 0 || h <= 0 || !image.getRawData())
            return;
        // A window wider than the image collects the same samples as one
        // that just covers it.
        const int r = int(std::min<int64_t>(radius, std::max(w, h) - 1));
        const size_t side = 2 * size_t(r) + 1;
        const size_t area = side * side;

        Image out;
        out.copyMeta(image);
        out.resize(w, h, 0);
        // Samples of fewer than 8 bits are set in place: the bits past a
        // row's last pixel would keep whatever the new buffer held, and a
        // file written from the page would differ from run to run.
        if constexpr (Cursor::bits < 8)
            std::memset(out.getRawData(), 0, size_t(out.stride()) * size_t(h));
        const Cursor source(image), target(out);
        // Columns [first, end) of row y, through windows clipped to the image.
        const auto clippedRow = [&](std::vector<Value>& window, int y, int first, int end) {
            Cursor src = source, dst = target;
            const int y0 = std::max(0, y - r), y1 = std::min(h - 1, y + r);
            dst.at(first, y);
            for (int x = first; x < end; ++x, ++dst) {
                const int x0 = std::max(0, x - r), x1 = std::min(w - 1, x + r);
                size_t n = 0;
                for (int wy = y0; wy <= y1; ++wy) {
                    src.at(x0, wy);
                    for (int wx = x0; wx <= x1; ++wx, ++src, ++n) {
                        const auto v = *src;
                        for (int c = 0; c < channels; ++c)
                            window[c * area + n] = v[c];
                    }
                }
                typename Cursor::value_type result;
                for (int c = 0; c < channels; ++c)
                    result[c] = int32_t(selectMedian(window.data() + c * area, n));
                dst.set(result);
            }
        };
        forEachBand(h, int64_t(w) * int64_t(area), [&](int first, int end) {
            std::vector<Value> window(area * channels);
            for (int y = first; y < end; ++y) {
                if constexpr (Cursor::bits >= 8) {
                    if (r == 1 && y > 0 && y < h - 1 && w > 2) {
                        // Inside the border every window is full.
                        clippedRow(window, y, 0, 1);
                        const int64_t stride = source.stride;
                        const uint8_t* at = source.first + y * stride + Cursor::bytes_per_pixel;
                        uint8_t* to = target.first + y * int64_t(target.stride) + Cursor::bytes_per_pixel;
                        FullWindow3<std::conditional_t<(Cursor::bits > 8), uint16_t, uint8_t>>::row(
                            at - stride, at, at + stride, to, int64_t(w - 2) * channels, channels);
                        clippedRow(window, y, w - 1, w);
                        continue;
                    }
                }
                clippedRow(window, y, 0, w);
            }
        });
        image.copyTransferOwnership(out);
    }
};

template <typename Cursor>
struct smooth_template {
    void operator()(Image& image, int border) const
    {
        constexpr int channels = Cursor::samples;
        constexpr int32_t M = Cursor::max;
        using Wide = wide_t<Cursor>;
        const int w = image.w, h = image.h;
        // The four neighbours must lie inside the image.
        if (border < 1 || int64_t(w) <= 2 * int64_t(border) || int64_t(h) <= 2 * int64_t(border) ||
            !image.getRawData())
            return;

        Cursor up(image), mid(image), down(image), out(image);
        for (int y = border; y < h - border; ++y) {
            // Walking right, the left neighbour is the result just written and
            // the centre is the right neighbour read one step before.
            auto left = *mid.at(border - 1, y);
            auto centre = *mid.at(border, y);
            up.at(border, y - 1);
            down.at(border, y + 1);
            out.at(border, y);
            ++mid;
            for (int x = border; x < w - border; ++x, ++mid, ++up, ++down, ++out) {
                const auto right = *mid;
                const auto above = *up;
                const auto below = *down;
                typename Cursor::value_type result;
                for (int c = 0; c < channels; ++c) {
                    const Wide C = centre[c];
                    const Wide mean = (Wide(left[c]) + right[c] + above[c] + below[c]) >> 2;
                    Wide k = 2 * (std::abs(left[c] - C) + std::abs(right[c] - C) + std::abs(above[c] - C) +
                                  std::abs(below[c] - C));
                    k = std::min<Wide>(k, M);
                    result[c] = int32_t((C * k + (M - k) * mean) / M);
                }
                out.set(result);
                left = result;
                centre = right;
            }
        }
        image.setRawData();
    }
};

}  // namespace

void median(Image& image, unsigned int radius)
{
    codegen<median_template>(image, radius);
}

void smooth(Image& image, int border)
{
    codegen<smooth_template>(image, border);
}
