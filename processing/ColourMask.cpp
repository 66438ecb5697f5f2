// Colour masks: one pass over the source through its typed cursor, writing
// one mask byte per pixel.

#include "processing/ColourMask.hpp"

#include "image/ImageIterator.hpp"

namespace {

constexpr uint8_t kInside = 0;
constexpr uint8_t kOutside = 255;

template <typename Cursor>
struct color2mask_template {
    void operator()(Image& source, Image& mask, const uint16_t* low, const uint16_t* high) const
    {
        // Alpha is never compared, whatever the format holds.
        constexpr int channels = Cursor::samples == 1 ? 1 : 3;
        Cursor cursor(source);
        uint8_t* out = mask.getRawData();
        const uint32_t stride = mask.stride();
        for (int y = 0; y < source.h; ++y) {
            // Seats the cursor afresh on each row, because stepping past the last pixel need not
            // reach the next row's first one when rows are padded.
            cursor.at(0, y);
            uint8_t* row = out + uint64_t(y) * stride;
            for (int x = 0; x < source.w; ++x, ++cursor) {
                const auto v = *cursor;
                bool inside = true;
                for (int c = 0; c < channels && inside; ++c) {
                    const uint16_t sample = uint16_t(v[c]);
                    // With bounds 10 and 20, samples 10 and 20 pass and 21 fails, which ends the
                    // channel loop. A low bound above its high bound in a compared channel turns
                    // the whole mask white.
                    inside = low[c] <= sample && sample <= high[c];
                }
                row[x] = inside ? kInside : kOutside;
            }
        }
    }
};

}  // namespace

void color2mask(Image& source, Image& mask, const uint16_t low[3], const uint16_t high[3])
{
    // `mask` must not be `source`: its format and size are overwritten before the source is read.
    // Emptying it first means the early return leaves no old pixels behind.
    mask.spp = 1;
    mask.bps = 8;
    mask.resize(0, 0, 0);
    if (source.w <= 0 || source.h <= 0 || !isPixelFormat(source) || !source.getRawData())
        return;
    mask.resize(source.w, source.h, 0);
    codegen<color2mask_template>(source, mask, low, high);
    mask.setRawData();
}
