// Resizing an image in place: area averaging and bilinear resampling.
//
// Both build the new pixels in a second image of the new size and install
// them only when they are complete, so the source stays readable throughout
// and an allocation failure leaves the image as it was; the new rows are
// split into bands over the cores. Column maps and
// weights are computed once per call into heap arrays (worker threads have
// small stacks); sums are 64-bit, so neither 16-bit samples nor very large
// reduction areas overflow.

#include "processing/Scale.hpp"

#include "image/ImageCodec.hpp"
#include "image/ImageIterator.hpp"
#include "processing/Bands.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWeightOne = 256;  // bilinear weights are fractions of 1/256

// The new size of the common frame, or false (with a diagnostic) for a size
// that no image can have.
bool newSize(const Image& image, double sx, double sy, bool fixed, int& w, int& h)
{
    const double tw = std::trunc(fixed ? sx : double(image.w) * sx);
    const double th = std::trunc(fixed ? sy : double(image.h) * sy);
    if (!(tw >= 0 && tw <= INT32_MAX && th >= 0 && th <= INT32_MAX)) {
        std::fprintf(stderr, "scale: bad size %g x %g, image left unchanged\n", tw, th);
        return false;
    }
    // A factor can ask for more pixels than any page may hold; refused
    // before the buffer is grown, like an image file of that size.
    const std::string tooLarge = pixelLimitMessage(uint64_t(tw), uint64_t(th));
    if (!tooLarge.empty()) {
        std::fprintf(stderr, "scale: %s, image left unchanged\n", tooLarge.c_str());
        return false;
    }
    w = int(tw);
    h = int(th);
    return true;
}

// The old resolution carried over to the new size; 64 bits so that large
// resolutions times large sizes cannot overflow.
int32_t scaledResolution(int32_t res, int newSize, int oldSize)
{
    if (oldSize <= 0)
        return res;
    const int64_t v = int64_t(res) * newSize / oldSize;
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// A zero-filled image of the new size in the source's format; false when the
// source has no pixels to read (the zero-filled image is then the result).
bool prepare(Image& image, int w, int h, Image& result)
{
    const bool hasPixels = image.getRawData() != nullptr && image.w > 0 && image.h > 0;
    result.copyMeta(image);
    result.resize(w, h, 0);
    const uint64_t bytes = uint64_t(result.stride()) * uint64_t(h);
    if (bytes)
        std::memset(result.getRawData(), 0, bytes);
    return hasPixels && bytes;
}

// Installs the new pixels and carries the resolution over to the new size.
void finish(Image& image, Image& result)
{
    const int oldW = image.w, oldH = image.h;
    const int32_t xres = scaledResolution(image.xres, result.w, oldW);
    const int32_t yres = scaledResolution(image.yres, result.h, oldH);
    image.copyTransferOwnership(result);  // frees the old buffer, marks modified
    image.setResolution(xres, yres);
}

// Source range [first, first + count) of each destination position along one
// axis. Shrinking, source position p feeds destination p * to / from, so every
// source pixel counts once; growing, destination d repeats source d * from / to.
struct AxisMap {
    std::vector<int> first;
    std::vector<int> count;
};

AxisMap boxAxis(int from, int to)
{
    AxisMap map{std::vector<int>(size_t(to), 0), std::vector<int>(size_t(to), 0)};
    if (to <= from) {
        for (int p = 0; p < from; ++p) {
            const auto d = size_t(int64_t(p) * to / from);
            if (map.count[d]++ == 0)
                map.first[d] = p;
        }
    } else {
        for (int d = 0; d < to; ++d) {
            map.first[size_t(d)] = int(int64_t(d) * from / to);
            map.count[size_t(d)] = 1;
        }
    }
    return map;
}

template <typename Cursor>
struct box_scale_template {
    void operator()(Image& image, double sx, double sy, bool fixed)
    {
        int w, h;
        if (!newSize(image, sx, sy, fixed, w, h))
            return;
        Image result;
        if (prepare(image, w, h, result)) {
            const AxisMap cols = boxAxis(image.w, w);
            const AxisMap rows = boxAxis(image.h, h);
            constexpr int n = Cursor::samples;
            // A band's cost is the source rows it reads.
            const Cursor source(image), target(result);
            forEachBand(h, int64_t(image.w) * (image.h / h + 1), [&](int first, int end) {
                std::vector<int64_t> sums(size_t(w) * n);
                Cursor src = source, dst = target;
                for (int y = first; y < end; ++y) {
                    std::fill(sums.begin(), sums.end(), 0);
                    const int rowFirst = rows.first[size_t(y)], rowCount = rows.count[size_t(y)];
                    for (int sy2 = rowFirst; sy2 < rowFirst + rowCount; ++sy2)
                        for (int x = 0; x < w; ++x) {
                            src.at(cols.first[size_t(x)], sy2);
                            for (int c = 0; c < cols.count[size_t(x)]; ++c, ++src) {
                                const auto v = *src;
                                for (int k = 0; k < n; ++k)
                                    sums[size_t(x) * n + k] += v[k];
                            }
                        }
                    dst.at(0, y);
                    for (int x = 0; x < w; ++x, ++dst) {
                        const int64_t count = int64_t(rowCount) * cols.count[size_t(x)];
                        typename Cursor::value_type v;
                        for (int k = 0; k < n; ++k)
                            v[k] = int32_t(sums[size_t(x) * n + k] / count);
                        dst.set(v);
                    }
                }
            });
        }
        finish(image, result);
    }
};

// Corner-aligned source position of each destination position along one
// axis: the two neighbours and the weight of the second, in 1/256.
struct BilinearAxis {
    std::vector<int> lo;
    std::vector<int> hi;
    std::vector<int> weight;
};

BilinearAxis bilinearAxis(int from, int to)
{
    BilinearAxis axis{std::vector<int>(size_t(to)), std::vector<int>(size_t(to)), std::vector<int>(size_t(to))};
    for (int d = 0; d < to; ++d) {
        // A single destination position has no second corner: it takes the centre.
        const float pos = to == 1 ? float(from - 1) / 2.0f : float(d) * float(from - 1) / float(to - 1);
        const int lo = std::clamp(int(std::floor(pos)), 0, from - 1);
        axis.lo[size_t(d)] = lo;
        axis.hi[size_t(d)] = lo == from - 1 ? lo : lo + 1;
        axis.weight[size_t(d)] = std::clamp(int((pos - float(lo)) * 256.0f), 0, kWeightOne - 1);
    }
    return axis;
}

// The arrays of a BilinearAxis, to be passed by value.
struct AxisView {
    explicit AxisView(const BilinearAxis& axis) : lo(axis.lo.data()), hi(axis.hi.data()), weight(axis.weight.data()) {}
    const int* lo;
    const int* hi;
    const int* weight;
};

template <typename Cursor>
struct bilinear_scale_template {
    void operator()(Image& image, double sx, double sy, bool fixed)
    {
        int w, h;
        if (!newSize(image, sx, sy, fixed, w, h))
            return;
        Image result;
        if (prepare(image, w, h, result)) {
            const BilinearAxis cols = bilinearAxis(image.w, w);
            const BilinearAxis rows = bilinearAxis(image.h, h);
            const Cursor source(image), target(result);
            forEachBand(h, w, [&](int first, int end) {
                scaleRows(source, target, first, end, w, AxisView(cols), AxisView(rows));
            });
        }
        finish(image, result);
    }

    // Rows [first, end) of the new page. Everything comes by value, so the
    // compiler keeps it in registers rather than reloading it past every
    // store of a pixel.
    static void scaleRows(Cursor src, Cursor dst, int first, int end, int w, AxisView cols, AxisView rows)
    {
        for (int y = first; y < end; ++y) {
            const int y0 = rows.lo[y], y1 = rows.hi[y];
            const int64_t fy = rows.weight[y];
            dst.at(0, y);
            for (int x = 0; x < w; ++x, ++dst) {
                const int x0 = cols.lo[x], x1 = cols.hi[x];
                const int64_t fx = cols.weight[x];
                const auto p00 = *src.at(x0, y0), p01 = *src.at(x1, y0);
                const auto p10 = *src.at(x0, y1), p11 = *src.at(x1, y1);
                typename Cursor::value_type v;
                for (int k = 0; k < Cursor::samples; ++k) {
                    const int64_t top = (kWeightOne - fx) * p00[k] + fx * p01[k];
                    const int64_t bottom = (kWeightOne - fx) * p10[k] + fx * p11[k];
                    v[k] = int32_t(((kWeightOne - fy) * (top / kWeightOne) + fy * (bottom / kWeightOne)) /
                                   kWeightOne);
                }
                dst.set(v);
            }
        }
    }
};

}  // namespace

void box_scale(Image& image, double sx, double sy, bool fixed)
{
    if (sx == 1 && sy == 1 && !fixed)
        return;
    image.getRawData();  // decode first: the decoded format picks the instance
    codegen<box_scale_template>(image, sx, sy, fixed);
}

void bilinear_scale(Image& image, double sx, double sy, bool fixed)
{
    if (sx == 1 && sy == 1 && !fixed)
        return;
    image.getRawData();  // decode first: the decoded format picks the instance
    codegen<bilinear_scale_template>(image, sx, sy, fixed);
}

void scale(Image& image, double sx, double sy, bool fixed)
{
    if (sx == 1 && sy == 1 && !fixed)
        return;
    if (!image.modified && image.getCodec() && image.getCodec()->scale(image, sx, sy, fixed))
        return;
    // Area averaging only reduces: a growing height would leave rows that no
    // source row feeds, so any factor above 1 goes to the bilinear path.
    if (fixed || !(sx <= 0.5) || sy > 1)
        bilinear_scale(image, sx, sy, fixed);
    else
        box_scale(image, sx, sy, false);
}
