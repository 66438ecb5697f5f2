// Error-diffusion dithering.
//
// Floyd–Steinberg along serpentine rows with two rows of single-precision
// error accumulators (the current row and the next), indexed by x * spp +
// channel. The quantisation mixes single and double precision on purpose:
// the levels it yields (127, not 128, for three shades of 8 bits) depend on
// it. Errors are limited before they spread, so a run of extreme values
// cannot build an unbounded error.

#include "processing/Dither.hpp"

#include "image/ImageIterator.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

template <typename Cursor>
struct FloydSteinberg_template {
    void operator()(Image& image, int shades) const
    {
        constexpr int spp = Cursor::samples;
        // Alpha is not a tone: RGBA8 dithers its colour channels only.
        constexpr int toned = spp == 4 ? 3 : spp;
        constexpr int32_t M = Cursor::max;
        constexpr float kErrorLimit = M == 255 ? 63.0f : 16383.0f;
        const int w = image.w, h = image.h;
        if (shades < 2 || w <= 0 || h <= 0 || !image.getRawData())
            return;
        const float k = float(shades - 1) / float(M);

        const size_t n = size_t(w) * spp;
        std::vector<float> current(n), next(n);
        Cursor cursor(image);
        int d = 1;
        for (int y = 0; y < h; ++y) {
            std::fill(next.begin(), next.end(), 0.0f);
            int x = d > 0 ? 0 : w - 1;
            cursor.at(x, y);
            for (int i = 0; i < w; ++i, x += d) {
                auto value = *cursor;
                const bool ahead = x + d >= 0 && x + d < w;
                const bool behind = x - d >= 0 && x - d < w;
                for (int c = 0; c < toned; ++c) {
                    const size_t at = size_t(x) * spp + c;
                    const float a = float(value[c]) + current[at];
                    const float product = a * k;
                    const float q = float(std::floor(double(product) + 0.5) / double(k));
                    int32_t level;
                    if (q > M)
                        level = M;
                    else if (q < 0)
                        level = 0;
                    else
                        level = int32_t(double(q) + 0.5);
                    float error = a - float(level);
                    if (std::fabs(error) > kErrorLimit)
                        error = error > 0 ? kErrorLimit : -kErrorLimit;
                    next[at] += (5.0f * error) / 16.0f;
                    if (ahead) {
                        const size_t a2 = size_t(x + d) * spp + c;
                        current[a2] += (7.0f * error) / 16.0f;
                        next[a2] += (1.0f * error) / 16.0f;
                    }
                    if (behind)
                        next[size_t(x - d) * spp + c] += (3.0f * error) / 16.0f;
                    value[c] = level;
                }
                cursor.set(value);
                if (d > 0)
                    ++cursor;
                else
                    --cursor;
            }
            d = -d;
            std::swap(current, next);
        }
        image.setRawData();
    }
};

}  // namespace

void FloydSteinberg(Image& image, int shades)
{
    codegen<FloydSteinberg_template>(image, shades);
}
