// Sub-pixel blending into RGBA rows.

#include "drawing/LcdPixelFormat.hpp"

#include <vector>

namespace agg {

// Works in two passes because neighbouring coverages overlap: their shares are summed per
// sub-pixel first, so each colour byte is blended just once.
void pixfmt_rgba32_lcd::blend_solid_hspan(int x, int y, unsigned len, const rgba8& c, const int8u* covers)
{
    if (len == 0 || y < 0 || unsigned(y) >= rows->height())
        return;
    const int8u* primary = lut;
    const int8u* secondary = lut + 256;
    const int8u* tertiary = lut + 512;

    // Entry k of the spread belongs to sub-pixel x - 2 + k; sums wrap at 8
    // bits as the bytes they are.
    std::vector<int8u> spread(size_t(len) + 4, 0);
    // With lcd_subpix_lut a lone coverage of 255 spreads as 23, 46, 115, 46, 23; five full ones in
    // a row sum to 253, so that table never wraps a byte.
    for (unsigned i = 0; i < len; ++i) {
        const unsigned v = covers[i];
        spread[i] += tertiary[v];
        spread[i + 1] += secondary[v];
        spread[i + 2] += primary[v];
        spread[i + 3] += secondary[v];
        spread[i + 4] += tertiary[v];
    }

    const long long subpixels = width();
    int8u* row = rows->row_ptr(y);
    for (size_t k = 0; k < spread.size(); ++k) {
        const long long position = (long long)x - 2 + (long long)k;
        // Must precede the division: -1 / 3 is 0 and would land in the first pixel.
        if (position < 0 || position >= subpixels)
            continue;
        // Sub-pixel 7, for example, is the green byte of pixel 2.
        const unsigned channel = unsigned(position % 3);
        int8u* pixel = row + 4 * (position / 3);
        const int col = channel == 0 ? c.r : channel == 1 ? c.g : c.b;
        const int alpha = int(c.a) * int(spread[k]);
        int8u& byte = pixel[channel];
        if (alpha == 255 * 255)
            byte = int8u(col);
        else if (alpha != 0)
            byte = int8u(((col - int(byte)) * alpha + int(byte) * 65536) >> 16);
        if (channel == 2) {
            const unsigned a = (unsigned(c.a) * spread[k]) >> 8;
            const unsigned old = pixel[3];
            // The product is rounded up, so an old alpha of 255 stays 255 and one of 0 becomes a.
            pixel[3] = int8u(old + a - ((old * a + 255) >> 8));
        }
    }
}

void pixfmt_rgba32_lcd::blend_hline(int x, int y, unsigned len, const rgba8& c, int8u cover)
{
    std::vector<int8u> covers(len, cover);
    blend_solid_hspan(x, y, len, c, covers.data());
}

}  // namespace agg
