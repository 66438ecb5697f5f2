// Rotated and sheared cut-outs: the straightening step of deskew.
//
// Both sample in fixed-point weights of 1/256. The rotated copy interpolates
// in two stages (rows first, each truncated to whole levels, then between the
// rows), which gives different pixels than the single-stage weights of the
// in-place turn: deskewed pages depend on these exact values. Every source
// read is guarded by the image bounds; what lies outside is background. The
// result's rows are filled in bands over the cores.

#include "processing/CropRotate.hpp"

#include "processing/Background.hpp"
#include "processing/Bands.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kWeightOne = 256;
// Shear start columns beyond this lie far outside any image; keeping them
// inside 64-bit range lets the column arithmetic stay exact.
constexpr double kFarOutside = 1e18;
// Makes a row start just below a whole column (by less than this) count as
// that column, so rounding noise in the tangent does not blur whole rows.
constexpr double kColumnSnap = 0.0001;

// The empty w x h result in the source's format and resolution.
std::unique_ptr<Image> newResult(const Image& source, unsigned w, unsigned h)
{
    if (w > unsigned(INT32_MAX) || h > unsigned(INT32_MAX))
        throw std::bad_alloc();
    auto result = std::make_unique<Image>();
    result->copyMeta(source);
    result->resize(int(w), int(h), 0);
    const uint64_t bytes = uint64_t(result->stride()) * h;
    if (bytes)
        std::memset(result->getRawData(), 0, bytes);  // no stray bits beside sub-byte pixels
    result->setRawData();
    return result;
}

template <typename Cursor>
typename Cursor::value_type backgroundFor(const Image& image, const Image::iterator& background)
{
    const pixel_value<4> all = backgroundValue(background, image.Type());
    typename Cursor::value_type value;
    for (int k = 0; k < Cursor::samples; ++k)
        value[k] = all[k];
    return value;
}

// A turn by sin s and cos c with the cut-out's origin at (x0, y0) of a
// source of sw x sh pixels, which may have none to read.
struct Turn {
    float s, c, x0, y0;
    int sw, sh;
    bool hasPixels;
};

template <typename Cursor>
struct copy_crop_rotate_template {
    using Value = typename Cursor::value_type;

    Image* operator()(Image& image, int x, int y, unsigned w, unsigned h, double angle,
                      const Image::iterator& background)
    {
        const bool hasPixels = image.getRawData() != nullptr;
        double a = std::fmod(angle, 360);
        if (a < 0)
            a += 360;
        const double r = a / 180 * kPi;
        const float s = float(std::sin(r));
        const float c = float(std::cos(r));

        std::unique_ptr<Image> result = newResult(image, w, h);
        if (h == 0 || w == 0)
            return result.release();
        const Value bg = backgroundFor<Cursor>(image, background);
        const Cursor source(image), target(*result);
        const Turn turn{s, c, float(x), float(y), image.w, image.h, hasPixels};
        forEachBand(int(h), int64_t(w), [&](int first, int end) { turnRows(source, target, first, end, w, turn, bg); });
        return result.release();
    }

    // Rows [first, end) of the cut-out. Everything comes by value, so the
    // compiler keeps it in registers rather than reloading it past every
    // store of a pixel.
    static void turnRows(Cursor src, Cursor dst, int first, int end, unsigned w, const Turn turn, Value bg)
    {
        const float s = turn.s, c = turn.c, fx0 = turn.x0, fy0 = turn.y0;
        const int sw = turn.sw, sh = turn.sh;
        const bool hasPixels = turn.hasPixels;
        for (unsigned j = unsigned(first); j < unsigned(end); ++j) {
            const float fj = float(j);
            dst.at(0, int(j));
            for (unsigned i = 0; i < w; ++i, ++dst) {
                const float fi = float(i);
                const float sx = (c * fi + s * fj) + fx0;
                const float sy = (c * fj - fi * s) + fy0;
                if (!(hasPixels && sx >= 0 && sy >= 0 && sx < float(sw) && sy < float(sh))) {
                    dst.set(bg);
                    continue;
                }
                // Both are at least 0 here, where truncation is the floor (without a
                // call into the maths library).
                const int x0 = int(sx), y0 = int(sy);
                const int x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
                const int32_t fx = int32_t((sx - float(x0)) * 256.0f);
                const int32_t fy = int32_t((sy - float(y0)) * 256.0f);
                const Value tl = *src.at(x0, y0), tr = *src.at(x1, y0);
                const Value bl = *src.at(x0, y1), br = *src.at(x1, y1);
                Value v;
                for (int k = 0; k < Cursor::samples; ++k) {
                    // At most 65535 x 256 per stage: 32 bits hold 16-bit channels.
                    const int32_t top = tl[k] * (kWeightOne - fx) + tr[k] * fx;
                    const int32_t bottom = bl[k] * (kWeightOne - fx) + br[k] * fx;
                    v[k] = ((bottom / kWeightOne) * fy + (top / kWeightOne) * (kWeightOne - fy)) / kWeightOne;
                }
                dst.set(v);
            }
        }
    }
};

template <typename Cursor>
struct copy_crop_shear_template {
    Image* operator()(Image& image, int x, int y, unsigned w, unsigned h, double xangle, double yangle,
                      const Image::iterator& background)
    {
        using Value = typename Cursor::value_type;
        const bool hasPixels = image.getRawData() != nullptr;
        // A NaN fails the range test too: it would poison every row start.
        if (!(std::fabs(xangle) <= 90) || !(std::fabs(yangle) <= 90)) {
            std::fprintf(stderr, "shaer: angle too high\n");
            xangle = yangle = 0;
        }
        const double t = std::tan(xangle / 180 * kPi);
        const int sw = image.w, sh = image.h;
        // A positive tangent pivots on the bottom row, a negative one on the top.
        const double anchor = t > 0 ? double(sw) - std::trunc(double(sw) + std::fabs(t) * double(sh)) : 0;

        std::unique_ptr<Image> result = newResult(image, w, h);
        const Value bg = backgroundFor<Cursor>(image, background);
        if (h == 0 || w == 0)
            return result.release();

        const Cursor source(image), target(*result);
        forEachBand(int(h), int64_t(w), [&](int first, int end) {
            Cursor src = source, dst = target;
            for (unsigned j = unsigned(first); j < unsigned(end); ++j) {
                const int64_t row = int64_t(y) + j;
                const double u = (double(row) * t + anchor) + double(x);
                const double start = std::floor(u + kColumnSnap);
                const bool rowInside = hasPixels && row >= 0 && row < sh && start > -kFarOutside && start < kFarOutside;
                const int64_t l = rowInside ? int64_t(start) : 0;
                const int32_t f = rowInside ? std::clamp(int32_t((u - double(l)) * 256), 0, kWeightOne - 1) : 0;
                dst.at(0, int(j));
                for (unsigned i = 0; i < w; ++i, ++dst) {
                    if (!rowInside) {
                        dst.set(bg);
                        continue;
                    }
                    const int64_t column = l + i;
                    const Value left = column >= 0 && column < sw ? *src.at(int(column), int(row)) : bg;
                    const Value right = column + 1 >= 0 && column + 1 < sw ? *src.at(int(column + 1), int(row)) : bg;
                    Value v;
                    for (int k = 0; k < Cursor::samples; ++k)
                        v[k] = int32_t((int64_t(left[k]) * (kWeightOne - f) + int64_t(right[k]) * f) / kWeightOne);
                    dst.set(v);
                }
            }
        });
        return result.release();
    }
};

}  // namespace

Image* copy_crop_rotate(Image& image, int x, int y, unsigned w, unsigned h, double angle,
                        const Image::iterator& background)
{
    image.getRawData();  // decode first: the decoded format picks the instance
    return codegen_return<Image*, copy_crop_rotate_template>(image, x, y, w, h, angle, background);
}

Image* copy_crop_shear(Image& image, int x, int y, unsigned w, unsigned h, double xangle, double yangle,
                       const Image::iterator& background)
{
    image.getRawData();  // decode first: the decoded format picks the instance
    return codegen_return<Image*, copy_crop_shear_template>(image, x, y, w, h, xangle, yangle, background);
}
