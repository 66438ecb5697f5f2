// Interleaved 2 of 5 scanner, in scan order and upside down.
//
// The start pattern (narrow bar, space, bar, space) fixes how the widths of
// bars and of spaces relate to the symbol's width (printing often makes bars
// fatter than spaces); every group's bars are checked against that. Upside
// down the stop pattern (wide bar, narrow space, narrow bar) comes first,
// mirrored, and the start pattern closes the symbol.

#include "barcode/Code25i.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace Zebrin {

namespace {

constexpr unsigned kGroupElements = 10;
// Fewer digits are no symbol: a blank page's grain holds many runs that pass
// for a start pattern, a pair or two and a stop pattern. Six is what barcode
// readers commonly require of this symbology without a fixed length.
constexpr size_t kMinDigits = 6;
// Neighbouring groups differ in width by less than half.
constexpr double kMaxWidthChange = 0.5;
// A group's bars may differ this much from what the start pattern predicts.
constexpr double kBarSumLow = 0.8;
constexpr double kBarSumHigh = 1.2;

struct code25i_impl {
    std::array<char, 32> digits{};

    constexpr code25i_impl()
    {
        // Wide/narrow patterns of 0 to 9, first element in the most significant bit.
        constexpr std::array<unsigned, 10> patterns = {0b00110, 0b10001, 0b01001, 0b11000, 0b00101,
                                                       0b10100, 0b01100, 0b00011, 0b10010, 0b01010};
        for (unsigned d = 0; d < patterns.size(); ++d)
            digits[patterns[d]] = char('0' + d);
    }
};

constexpr code25i_impl kTables;

// The digit of five elements (bars or spaces) summing to `sum`; 0 when an
// element is neither wide nor narrow or the pattern is no digit. With two wide
// and three narrow elements a wide one is about 1/3 of the sum and a narrow
// one about 1/8; the bands around those leave a gap between the classes.
char digitOf(const unsigned (&e)[5], double sum)
{
    unsigned pattern = 0;
    for (unsigned w : e) {
        if (w >= sum / 5.2 && w <= sum / 1.5)
            pattern = (pattern << 1) | 1;
        else if (w >= sum / 15 && w <= sum / 5.3)
            pattern <<= 1;
        else
            return 0;
    }
    return pattern ? kTables.digits[pattern] : 0;
}

// Bar and space digit of a group whose tokens, in symbol order, are taken at
// index(i) for i = 0 .. 9. Returns false when either is no digit.
template <typename Index>
bool classifyGroup(const bar_vector_t& window, Index index, char& barDigit, char& spaceDigit)
{
    unsigned bars[5], spaces[5];
    for (unsigned i = 0; i < 5; ++i) {
        bars[i] = window.tokens[index(2 * i)].second;
        spaces[i] = window.tokens[index(2 * i + 1)].second;
    }
    barDigit = digitOf(bars, window.bar_sum);
    spaceDigit = digitOf(spaces, window.space_sum);
    return barDigit && spaceDigit;
}

// Ratios of the first bar and space before the start pattern.
bool plausibleFirstPair(const bar_vector_t& window, unsigned quiet)
{
    const double b = window.tokens[0].second, s = window.tokens[1].second;
    return b >= 0.6 * s && b <= 3 * s && 2.5 * (b + s) <= quiet;
}

bool within(double a, double b, double low, double high)
{
    return a >= low * b && a <= high * b;
}

scanner_result_t success(std::string text, int x, int y)
{
    return scanner_result_t{true, bartype_code25i, std::move(text), x, y};
}

}  // namespace

scanner_result_t code25i_t::scan(token_iterator& cursor, token_iterator end, int x, int y, unsigned quiet)
{
    const scanner_result_t failed;
    if (get_bars(cursor, end, window, 2) != 2 || !plausibleFirstPair(window, quiet))
        return failed;
    if (add_bars(cursor, end, window, 2) != 2)
        return failed;
    const auto& t = window.tokens;
    if (!within(t[0].second, t[2].second, 0.6, 1.3) || !within(t[1].second, t[3].second, 0.6, 1.3))
        return failed;
    const double half = window.total_width / 2.0;
    const double barFactor = window.bar_sum / half;
    const double spaceFactor = window.space_sum / half;

    std::string text;
    double previous = 0;
    for (;;) {
        if (get_bars(cursor, end, window, 3) != 3)
            return failed;
        // The stop pattern: wide bar, narrow space, narrow bar, then the
        // trailing quiet zone. The wide bar is 1.4 to 3.1 x 1.3 narrow ones;
        // the space 0.18 x 0.8 to 0.25 x 1.2 of the pattern (scaled by how
        // spaces print).
        const double B = t[0].second, S = t[1].second, N = t[2].second, V = window.total_width;
        const auto after = std::next(cursor);
        if (B > 1.4 * N && B < 4.03 * N && S > 0.144 * V * spaceFactor && S < 0.3 * V * spaceFactor &&
            after != end && after->second > 1.3 * V) {
            if (text.size() < kMinDigits)
                return failed;
            return success(std::move(text), x, y);
        }
        if (add_bars(cursor, end, window, kGroupElements - 3) != kGroupElements - 3)
            return failed;
        const double w = window.total_width;
        if (previous > 0 && std::fabs(w - previous) >= kMaxWidthChange * previous)
            return failed;
        const double expected = barFactor * w / 2;
        if (window.bar_sum < kBarSumLow * expected || window.bar_sum > kBarSumHigh * expected)
            return failed;
        if (!t.front().first || t.back().first)
            return failed;
        char bar, space;
        if (!classifyGroup(window, [](unsigned i) { return i; }, bar, space))
            return failed;
        text += bar;
        text += space;
        previous = w;
    }
}

scanner_result_t code25i_t::reverse_scan(token_iterator& cursor, token_iterator end, int x, int y, unsigned quiet)
{
    const scanner_result_t failed;
    if (get_bars(cursor, end, window, 2) != 2 || !plausibleFirstPair(window, quiet))
        return failed;
    if (add_bars(cursor, end, window, 1) != 1)
        return failed;
    const auto& t = window.tokens;
    // The mirrored stop pattern: narrow bar, narrow space, wide bar.
    if (!within(t[0].second, t[2].second, 0.18, 0.65))
        return failed;
    // Bars make about three quarters of the stop pattern's width.
    const double factor = window.bar_sum / (0.75 * window.total_width);

    std::string text;
    double previous = 0;
    for (;;) {
        if (get_bars(cursor, end, window, 4) != 4)
            return failed;
        // The mirrored start pattern: space, bar, space, bar of one width
        // each, then the leading quiet zone.
        const double V = window.total_width;
        const double bars = window.bar_sum, spaces = window.space_sum;
        const auto after = std::next(cursor);
        auto half = [](double part, double sum) { return sum / part > 1.4 && sum / part < 2.6; };
        if (bars > kBarSumLow * factor * V / 2 && bars < kBarSumHigh * factor * V / 2 && half(t[1].second, bars) &&
            half(t[3].second, bars) && half(t[0].second, spaces) && half(t[2].second, spaces) && after != end &&
            after->second > V) {
            if (text.size() < kMinDigits)
                return failed;
            std::reverse(text.begin(), text.end());
            return success(std::move(text), x, y);
        }
        if (add_bars(cursor, end, window, kGroupElements - 4) != kGroupElements - 4)
            return failed;
        const double w = window.total_width;
        if (previous > 0 && std::fabs(w - previous) >= kMaxWidthChange * previous)
            return failed;
        const double expected = factor * w / 2;
        if (window.bar_sum < kBarSumLow * expected || window.bar_sum > kBarSumHigh * expected)
            return failed;
        if (t.front().first || !t.back().first)
            return failed;
        char bar, space;
        if (!classifyGroup(window, [](unsigned i) { return kGroupElements - 1 - i; }, bar, space))
            return failed;
        text += space;
        text += bar;
        previous = w;
    }
}

}  // namespace Zebrin
