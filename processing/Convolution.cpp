// Convolution filters: a general integer kernel and a separable symmetric one.
//
// The general filter writes into a fresh buffer and reads the untouched old
// one, so every sum sees source samples only, and its rows are split into
// bands over the cores. The separable filter works in
// place: output row o is written only once every row up to o + ry has been
// filtered horizontally into a ring of rows and row o's own samples have been
// read for the source weight, so no source row is overwritten before its
// last reader.

#include "processing/Convolution.hpp"

#include "image/ImageIterator.hpp"
#include "processing/Bands.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Kernel values and the divisor come from scripts too; values beyond 32 bits
// saturate instead of overflowing the truncation.
int64_t truncateKernelValue(double v)
{
    constexpr double kLimit = double(std::numeric_limits<int32_t>::max());
    if (std::isnan(v))
        return 0;
    if (v >= kLimit)
        return int64_t(kLimit);
    if (v <= -kLimit)
        return -int64_t(kLimit);
    return int64_t(v);
}

// Mirrors an index about the border without repeating the edge sample; an
// image smaller than the kernel can mirror past the far side, so the result
// is clamped into the image.
int mirror(int64_t i, int n)
{
    if (i < 0)
        i = -i;
    else if (i >= n)
        i = 2 * int64_t(n) - 2 - i;
    return int(std::clamp<int64_t>(i, 0, n - 1));
}

template <typename Cursor>
struct convolution_matrix_template {
    void operator()(Image& image, const double* kernel, int kw, int kh, double divisor) const
    {
        constexpr int channels = Cursor::samples;
        const int w = image.w, h = image.h;
        if (w <= 0 || h <= 0 || !kernel || !image.getRawData())
            return;
        const int64_t dv = truncateKernelValue(divisor);
        if (dv == 0)
            return;  // no defined quotient: keep the image as it is
        if (kw <= 0 || kh <= 0)
            kw = kh = 0;  // an empty kernel sums to 0 everywhere
        std::vector<int64_t> c(size_t(kw) * size_t(kh));
        for (size_t i = 0; i < c.size(); ++i)
            c[i] = truncateKernelValue(kernel[i]);
        const int cx = kw / 2, cy = kh / 2;

        // The new buffer is had before the old one is given up, so a failed
        // allocation leaves the image whole.
        Image out;
        out.copyMeta(image);
        out.resize(w, h, 0);
        // Samples of fewer than 8 bits are set in place: the bits past a
        // row's last pixel would keep whatever the new buffer held.
        if constexpr (Cursor::bits < 8)
            std::memset(out.getRawData(), 0, size_t(out.stride()) * size_t(h));
        const Cursor source(image), target(out);
        forEachBand(h, int64_t(w) * kw * kh, [&](int first, int end) {
            Cursor src = source, dst = target;
            int64_t sum[channels];
            for (int y = first; y < end; ++y) {
                const bool innerRow = y >= cy && y < h - cy;
                dst.at(0, y);
                for (int x = 0; x < w; ++x) {
                    std::fill(sum, sum + channels, 0);
                    const int64_t* weight = c.data();
                    if (innerRow && x >= cx && x < w - cx) {
                        for (int ky = 0; ky < kh; ++ky) {
                            src.at(x - cx, y - cy + ky);
                            for (int kx = 0; kx < kw; ++kx, ++src, ++weight) {
                                const auto v = *src;
                                for (int ch = 0; ch < channels; ++ch)
                                    sum[ch] += *weight * v[ch];
                            }
                        }
                    } else {
                        for (int ky = 0; ky < kh; ++ky) {
                            const int sy = mirror(int64_t(y) - cy + ky, h);
                            for (int kx = 0; kx < kw; ++kx, ++weight) {
                                const auto v = *src.at(mirror(int64_t(x) - cx + kx, w), sy);
                                for (int ch = 0; ch < channels; ++ch)
                                    sum[ch] += *weight * v[ch];
                            }
                        }
                    }
                    typename Cursor::value_type result;
                    for (int ch = 0; ch < channels; ++ch)
                        result[ch] = int32_t(std::clamp<int64_t>(sum[ch] / dv, 0, Cursor::max));
                    dst.set(result);
                    ++dst;
                }
            }
        });
        image.copyTransferOwnership(out);
    }
};

// Truncates toward zero and clamps into 0..max; NaN gives 0.
int32_t toSample(double v, int32_t max)
{
    if (v >= max)
        return max;
    return v > 0 ? int32_t(v) : 0;
}

template <typename Cursor>
struct decomposable_sym_convolution_matrix_template {
    void operator()(Image& image, const double* cH, const double* cV, int rx, int ry, double ws) const
    {
        constexpr int spp = Cursor::samples;
        const int w = image.w, h = image.h;
        if (w <= 0 || h <= 0 || rx < 0 || ry < 0 || !cH || !cV || !image.getRawData())
            return;
        const size_t n = size_t(w) * spp;
        // Taps farther than the image is wide or high never land inside it,
        // so the walks stop there whatever the radius.
        const int reachX = std::min(rx, w - 1), reachY = std::min(ry, h - 1);
        // Row r lives in slot r mod ringRows; rows o - ry .. o + ry are all
        // held at once, and never more than the image has.
        const size_t ringRows = size_t(std::min<int64_t>(2 * int64_t(ry) + 1, h));
        std::vector<double> line(n);
        std::vector<double> ring(ringRows * n);
        auto filtered = [&](int64_t row) { return ring.data() + size_t(row % int64_t(ringRows)) * n; };

        Cursor cursor(image);
        for (int64_t r = 0; r < int64_t(h) + ry; ++r) {
            if (r < h) {
                cursor.at(0, int(r));
                for (int x = 0; x < w; ++x, ++cursor) {
                    const auto v = *cursor;
                    for (int c = 0; c < spp; ++c)
                        line[size_t(x) * spp + c] = v[c];
                }
                double* f = filtered(r);
                for (size_t i = 0; i < n; ++i)
                    f[i] = cH[0] * line[i];
                for (int k = 1; k <= reachX; ++k) {
                    const size_t d = size_t(k) * spp;
                    for (size_t i = 0; i < n; ++i) {
                        const bool left = i >= d, right = i + d < n;
                        if (left && right)
                            f[i] += cH[k] * (line[i - d] + line[i + d]);
                        else if (right)
                            f[i] += cH[k] * line[i + d];
                        else if (left)
                            f[i] += cH[k] * line[i - d];
                    }
                }
            }
            const int64_t o = r - ry;
            if (o < 0)
                continue;
            cursor.at(0, int(o));
            for (int x = 0; x < w; ++x, ++cursor) {
                const auto v = *cursor;
                for (int c = 0; c < spp; ++c)
                    line[size_t(x) * spp + c] = ws == 0 ? 0.0 : ws * v[c];
            }
            const double* centre = filtered(o);
            for (size_t i = 0; i < n; ++i)
                line[i] += cV[0] * centre[i];
            for (int t = 1; t <= reachY; ++t) {
                const bool above = o - t >= 0, below = o + t < h;
                const double* up = above ? filtered(o - t) : nullptr;
                const double* down = below ? filtered(o + t) : nullptr;
                for (size_t i = 0; i < n; ++i) {
                    if (above && below)
                        line[i] += cV[t] * (up[i] + down[i]);
                    else if (below)
                        line[i] += cV[t] * down[i];
                    else if (above)
                        line[i] += cV[t] * up[i];
                }
            }
            cursor.at(0, int(o));
            for (int x = 0; x < w; ++x, ++cursor) {
                typename Cursor::value_type result;
                for (int c = 0; c < spp; ++c)
                    result[c] = toSample(line[size_t(x) * spp + c], Cursor::max);
                cursor.set(result);
            }
        }
        image.setRawData();
    }
};

}  // namespace

void convolution_matrix(Image& image, const double* kernel, int kw, int kh, double divisor)
{
    codegen<convolution_matrix_template>(image, kernel, kw, kh, divisor);
}

void decomposable_sym_convolution_matrix(Image& image, const double* cH, const double* cV, int rx, int ry, double ws)
{
    codegen<decomposable_sym_convolution_matrix_template>(image, cH, cV, rx, ry, ws);
}
