// The paper in the simulated scanners: what each side of each sheet shows,
// as a function of the position on the sheet.
//
// Positions are in 1/1200 inch from the sheet's top-left corner; samples are
// 16-bit (0 black, 65535 white). The pattern is a set of slanted triangle
// waves, different for each channel, side and sheet: smooth enough that a
// scaled or JPEG-compressed page stays close to a reference, and never
// symmetric, so a mirrored, shifted or swapped page differs everywhere.

#ifndef ONDREL_TESTS_SCANNERS_SIM_SHEET_GENERATOR_HPP
#define ONDREL_TESTS_SCANNERS_SIM_SHEET_GENERATOR_HPP

#include <cstdint>

namespace scannersim {

enum class Side { Front = 0, Back = 1 };

// Sample of `channel` (0 red, 1 green, 2 blue) at (x, y) on `side` of sheet
// `sheet` (1 for the first).
std::uint16_t sheetSample(double x, double y, int channel, Side side, int sheet);

// The grey sample there: the mean of the three channels, as a device
// scanning in grey sees it.
std::uint16_t sheetGrey(double x, double y, Side side, int sheet);

}  // namespace scannersim

#endif
