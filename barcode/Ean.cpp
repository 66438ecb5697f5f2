// EAN-13, EAN-8 and UPC-A scanner.
//
// The left half of a symbol read in scan order holds L codes (odd parity) and,
// for EAN-13, G codes (even parity) whose pattern encodes the leading digit;
// the right half holds R codes. Read upside down, the first half met is the
// right half backwards, and a reversed R code is the G code of the same
// digit, so an even first digit marks an upside-down symbol. The second half
// is then the left half backwards: the complement of a reversed L code is the
// G code of the digit, that of a reversed G code its L code.

#include "barcode/Ean.hpp"

#include <algorithm>
#include <array>

namespace Zebrin {

namespace {

constexpr unsigned kDigitModules = 7;
constexpr unsigned kGuardModules = 3;
constexpr unsigned kCentreModules = 5;
constexpr unsigned kEan8HalfDigits = 4;
constexpr unsigned kEan13HalfDigits = 6;
// Module width tolerance against the quiet zone before the start guard.
constexpr double kQuietTolerance = 0.35;

// The L codes of the digits 0 to 9; R codes are their complements and G codes
// the R codes reversed.
constexpr std::array<unsigned, 10> kLCodes = {0b0001101, 0b0011001, 0b0010011, 0b0111101, 0b0100011,
                                              0b0110001, 0b0101111, 0b0111011, 0b0110111, 0b0001011};

constexpr unsigned reverse7(unsigned w)
{
    unsigned r = 0;
    for (int i = 0; i < 7; ++i)
        r = (r << 1) | ((w >> i) & 1);
    return r;
}

struct ean_impl {
    std::array<char, 128> digits{};      // module word -> '0'..'9', 0 for none
    std::array<char, 64> first_digit{};  // left-half parity pattern -> leading digit
    std::array<unsigned char, 32> guards{};

    constexpr ean_impl()
    {
        for (unsigned d = 0; d < 10; ++d) {
            const unsigned l = kLCodes[d];
            const unsigned r = ~l & 0x7F;
            digits[l] = char('0' + d);
            digits[r] = char('0' + d);
            digits[reverse7(r)] = char('0' + d);
        }
        // Parity of the six left-half digits, first digit in bit 5; 1 = L (odd).
        constexpr std::array<unsigned, 10> parity = {0b111111, 0b110100, 0b110010, 0b110001, 0b101100,
                                                     0b100110, 0b100011, 0b101010, 0b101001, 0b100101};
        for (unsigned d = 0; d < 10; ++d)
            first_digit[parity[d]] = char('0' + d);
        guards[0b101] = guard_normal;
        guards[0b01010] = guard_centre;
        guards[0b010101] = guard_upce_end;
        guards[0b1011] = guard_addon;
        guards[0b01] = guard_addon_delineator;
    }

    enum : unsigned char {
        guard_normal = 1,
        guard_centre = 2,
        guard_upce_end = 3,          // not used by the scanner
        guard_addon = 4,             // accepted as an end guard
        guard_addon_delineator = 5,  // not used
    };

    unsigned char guard(unsigned short word) const { return word < guards.size() ? guards[word] : 0; }
    char digit(unsigned short word) const { return word < digits.size() ? digits[word] : 0; }
};

constexpr ean_impl kTables;

}  // namespace

scanner_result_t ean_t::scan(token_iterator& cursor, token_iterator end, int x, int y, unsigned quiet,
                             directions_t directions)
{
    const scanner_result_t failed;

    // Start guard: bar, space, bar of one module each.
    if (get_bars(cursor, end, window, 2) != 2)
        return failed;
    const double b = window.tokens[0].second, s = window.tokens[1].second;
    if (b < s / 2 || b > 2 * s)
        return failed;
    if (add_bars(cursor, end, window, 1) != 1)
        return failed;
    double u = window.total_width / 3.0;
    if (u > max_u(quiet, kQuietTolerance))
        return failed;
    if (kTables.guard(get_module_word_adjust_u(window, u, kGuardModules)) != ean_impl::guard_normal)
        return failed;

    // First half, up to the centre guard.
    unsigned i = 0, parity = 0;
    bool upsideDown = false;
    std::string text;
    for (;;) {
        if (get_bars(cursor, end, window, 4) != 4)
            return failed;
        if (i == kEan13HalfDigits)
            break;
        if (i == kEan8HalfDigits && get_module_word(window, u, 4))
            break;  // four one-module elements: the centre guard of an EAN-8 symbol
        const unsigned short w = get_module_word_adjust_u(window, u, kDigitModules);
        const char digit = kTables.digit(w);
        if (!w || !digit)
            return failed;
        if (i == 0 && !get_parity(w)) {
            if (!(directions & direction_reverse))
                return failed;
            upsideDown = true;
            i = 1;
        } else {
            if (i == 0 && !(directions & direction_forward))
                return failed;
            ++i;
            if (!upsideDown)
                parity = 2 * parity + unsigned(get_parity(w));
        }
        text += digit;
    }

    // Centre guard: the four tokens read plus one.
    if (add_bars(cursor, end, window, 1) != 1)
        return failed;
    if (kTables.guard(get_module_word_adjust_u(window, u, kCentreModules)) != ean_impl::guard_centre)
        return failed;
    if (i != kEan13HalfDigits && i != kEan8HalfDigits)
        return failed;

    // Second half: as many digits again.
    for (unsigned k = 0; k < i; ++k) {
        if (get_bars(cursor, end, window, 4) != 4)
            return failed;
        const unsigned short w = get_module_word_adjust_u(window, u, kDigitModules);
        if (!w)
            return failed;
        const unsigned short lookup = upsideDown ? static_cast<unsigned short>(~w & 0x3F) : w;
        const char digit = kTables.digit(lookup);
        if (!digit)
            return failed;
        text += digit;
        if (upsideDown)
            parity = (parity >> 1) | (unsigned(1 - get_parity(lookup)) << 5);
    }

    // End guard; an add-on guard may stand there too.
    if (get_bars(cursor, end, window, 3) != 3)
        return failed;
    const unsigned char endGuard = kTables.guard(get_module_word_adjust_u(window, u, kGuardModules));
    if (endGuard != ean_impl::guard_normal && endGuard != ean_impl::guard_addon)
        return failed;

    if (upsideDown)
        std::reverse(text.begin(), text.end());

    int type;
    if (i == kEan8HalfDigits) {
        type = bartype_ean8;
    } else {
        const char first = kTables.first_digit[parity & 0x3F];
        if (!first)
            return failed;
        if (first == '0') {
            type = bartype_upca;
        } else {
            type = bartype_ean13;
            text.insert(text.begin(), first);
        }
    }

    // Check digit: weights 3, 1, 3, ... from the rightmost data digit.
    const char check = text.back();
    text.pop_back();
    int sum = 0, weight = 3;
    for (auto it = text.rbegin(); it != text.rend(); ++it, weight = 4 - weight)
        sum += (*it - '0') * weight;
    if (check - '0' != (10 - sum % 10) % 10)
        return failed;

    return scanner_result_t{true, type, std::move(text), x, y};
}

}  // namespace Zebrin
