// The sheets' pattern.

#include "SheetGenerator.hpp"

#include <cmath>

namespace scannersim {

namespace {

// Computes samples from position alone, with no stored state: sheetSample folds a linear phase
// through triangle, and sheetGrey averages its three channels.
constexpr double kUnitsPerInch = 1200.0;

// A triangle wave of period 1: 0 at whole numbers, 1 half-way.
double triangle(double t)
{
    const double fraction = t - std::floor(t);
    return fraction < 0.5 ? 2 * fraction : 2 - 2 * fraction;
}

}  // namespace

std::uint16_t sheetSample(double x, double y, int channel, Side side, int sheet)
{
    const double u = x / kUnitsPerInch, v = y / kUnitsPerInch;
    const int back = side == Side::Back ? 1 : 0;
    // At the origin of sheet 1's front, channel 0 has t = 0.31, which triangle makes 0.62, so the
    // sample is 40632.
    const double t = u * 0.9 * (1 + 0.25 * channel) + v * 0.6 * (1 + 0.15 * back) + 0.23 * channel +
                     0.31 * sheet + 0.5 * back;
    return static_cast<std::uint16_t>(std::lround(triangle(t) * 65535.0));
}

std::uint16_t sheetGrey(double x, double y, Side side, int sheet)
{
    // Three samples can add up to 196605, too much for 16 bits; the division drops the remainder.
    unsigned sum = 0;
    for (int channel = 0; channel < 3; ++channel)
        sum += sheetSample(x, y, channel, side, sheet);
    return static_cast<std::uint16_t>(sum / 3);
}

}  // namespace scannersim
