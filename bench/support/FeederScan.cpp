// The synthetic feeder scan of the comparisons.

#include "support/FeederScan.hpp"

#include "support/PeerBench.hpp"

#include <cmath>
#include <cstddef>

// Fills each scan pixel by turning its position back into sheet coordinates and sampling the text
// page there, or dark backing outside it.
Image makeFeederScan(int width, int height, int sheetWidth, int sheetHeight, double angle, uint32_t seed)
{
    Image scan;
    scan.spp = 1;
    scan.bps = 8;
    scan.resize(width, height, 0);
    scan.setResolution(300, 300);
    uint8_t* p = scan.getRawData();
    const double a = angle / 180 * 3.141592653589793, c = std::cos(a), s = std::sin(a);
    // The added term keeps the middle of the sheet's top edge at (height - sheetHeight) / 2 for
    // every angle, since the turn alone would lift it by sheetWidth * sin(a) / 2.
    const double x0 = (width - sheetWidth) / 2.0, y0 = (height - sheetHeight) / 2.0 + sheetWidth * std::sin(a) / 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t noise = nextNoise(seed);
            const double i = (x - x0) * c - (y - y0) * s, j = (x - x0) * s + (y - y0) * c;
            const bool onSheet = i >= 0 && i < sheetWidth && j >= 0 && j < sheetHeight;
            p[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
                onSheet ? textPageSample(int(i), int(j), sheetWidth, sheetHeight, noise)
                        : uint8_t(25 + (noise >> 24) % 9);  // dark backing
        }
    return scan;
}
