// Patch code scanner.
//
// The first gap is the narrow unit n. The mark is accepted only when the
// other gaps are within 20 % of it, no bar exceeds 3 n, the space after the
// last bar is at least 5 n, and the four bars span 0.8 inch within 10 %.

#include "barcode/PatchCode.hpp"

namespace Zebrin {

namespace {

constexpr unsigned kMarkTokens = 8;  // four bars, three gaps and the space after
constexpr double kMarkInches = 0.8;
constexpr double kSizeTolerance = 0.1;
constexpr double kTrailingUnits = 5;
constexpr double kWideUnits = 2;   // a bar wider than this many units is wide
constexpr double kMaxBarUnits = 3;

struct Pattern {
    unsigned bars;  // first bar in the most significant bit, 1 = wide
    const char* text;
};
constexpr Pattern kPatterns[] = {
    {0b1100, "1"}, {0b1001, "2"}, {0b1010, "3"}, {0b0110, "4"}, {0b0011, "6"}, {0b0101, "T"},
};

}  // namespace

scanner_result_t patchcode_t::scan(token_iterator& cursor, token_iterator end, int x, int y, unsigned,
                                   directions_t, int resolution)
{
    const scanner_result_t failed;
    if (get_bars(cursor, end, window, kMarkTokens) != kMarkTokens)
        return failed;
    const auto& t = window.tokens;
    const double n = t[1].second;
    if (kTrailingUnits * n > t[7].second)
        return failed;
    const double span = window.total_width - t[7].second;
    const double expected = kMarkInches * resolution;
    if (span < (1 - kSizeTolerance) * expected || span > (1 + kSizeTolerance) * expected)
        return failed;
    for (size_t gap : {3u, 5u})
        if (t[gap].second < 0.8 * n || t[gap].second > 1.2 * n)
            return failed;
    unsigned bars = 0;
    for (size_t bar : {0u, 2u, 4u, 6u}) {
        if (t[bar].second > kMaxBarUnits * n)
            return failed;
        bars = (bars << 1) | (t[bar].second > kWideUnits * n ? 1u : 0u);
    }
    for (const auto& p : kPatterns)
        if (p.bars == bars) {
            return scanner_result_t{true, bartype_patchcode, p.text, x, y};
        }
    return failed;
}

}  // namespace Zebrin
