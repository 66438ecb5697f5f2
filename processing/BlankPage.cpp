// Blank-page detection.
//
// The page is reduced to a 1-bit copy (a cleared bit is black) and the black
// pixels inside the margins are counted eight at a time from whole bytes. The
// low bits of a row's last byte that no pixel covers are masked off, so a
// width that is not a multiple of 8 adds no phantom black pixels.

#include "processing/BlankPage.hpp"

#include "image/Colorspace.hpp"
#include "processing/Bilevel.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

namespace {

// The threshold of every reduction to 1 bit: above it is white.
constexpr uint8_t kThreshold = 127;
// The unsharp mask before thresholding: radius and standard deviation.
constexpr int kMaskRadius = 1;
constexpr double kMaskSigma = 2.1;

// Black pixels of a 1-bit image in rows my .. h - my - 1 and bytes mb ..
// stridefill() - mb - 1.
int64_t countBlack(const Image& page, int mb, int my)
{
    const int64_t rowBytes = page.stridefill();
    if (int64_t(my) >= int64_t(page.h) - my || int64_t(mb) >= rowBytes - mb)
        return 0;
    // Bits of the last byte that hold pixels, highest first.
    const int usedBits = int(page.w - (rowBytes - 1) * 8);
    const uint8_t lastMask = uint8_t(0xFF << (8 - usedBits));
    const uint8_t* data = page.getRawData();
    const size_t stride = page.stride();
    int64_t black = 0;
    for (int y = my; y < page.h - my; ++y) {
        const uint8_t* row = data + y * stride;
        for (int64_t i = mb; i < rowBytes - mb; ++i) {
            if (i == rowBytes - 1)
                black += usedBits - std::popcount(uint8_t(row[i] & lastMask));
            else
                black += 8 - std::popcount(row[i]);
        }
    }
    return black;
}

}  // namespace

bool detect_empty_page(Image& image, double percent, int mx, int my, int* blackCount)
{
    int64_t black = 0;
    bool blank = false;
    if (isPixelFormat(image) && image.w > 0 && image.h > 0 && image.getRawData()) {
        const int mb = std::max(mx, 0) / 8;
        my = std::max(my, 0);
        if (image.bps == 1) {
            black = countBlack(image, mb, my);
        } else {
            Image page;
            page = image;
            if (image.spp == 1 && image.bps < 8) {
                colorspace_by_name(page, "gray1", kThreshold);
            } else {
                colorspace_by_name(page, "gray8", kThreshold);
                bilevelize(page, 0, 0, 128, 0, kMaskRadius, kMaskSigma);
                colorspace_gray8_to_gray1(page, kThreshold);
            }
            if (page.spp == 1 && page.bps == 1)
                black = countBlack(page, mb, my);
        }
        const float share = float((double(black) * 100.0) / (double(image.w) * double(image.h)));
        blank = percent > share;
    }
    if (blackCount)
        *blackCount = int(std::min<int64_t>(black, std::numeric_limits<int>::max()));
    return blank;
}
