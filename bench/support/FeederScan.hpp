// A synthetic gray feeder scan: a text page turned by a small angle on a
// dark feeder backing, as the deskew and pipeline comparisons scan it.

#ifndef ONDREL_BENCH_SUPPORT_FEEDER_SCAN_HPP
#define ONDREL_BENCH_SUPPORT_FEEDER_SCAN_HPP

#include "image/Image.hpp"

#include <cstdint>

// A width x height 8-bit gray scan at 300 dpi holding a sheetWidth x
// sheetHeight text page (textPageSample) turned by `angle` degrees about its
// centre line, on a dark backing; `seed` starts the noise.
Image makeFeederScan(int width, int height, int sheetWidth, int sheetHeight, double angle, uint32_t seed);

#endif
