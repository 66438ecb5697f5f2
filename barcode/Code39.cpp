// Code 39 scanner, in scan order and upside down.
//
// A character window is classified by its own width W: a bar is wide from
// W / 7.9, a space from W / 7.2, so wide-to-narrow ratios from 2 to 3 both
// classify. Read upside down, each character's tokens are classified from
// the last to the first, and the collected text is reversed at the end.

#include "barcode/Code39.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace Zebrin {

namespace {

constexpr unsigned kCharacterElements = 9;
// Element classes against the character's width W: narrow from W / 30, wide
// bars from W / 7.9 and wide spaces from W / 7.2 (spaces print thinner), and
// narrow up to 98 % of the wide threshold.
constexpr double kNarrowMinParts = 30;
constexpr double kWideBarParts = 7.9;
constexpr double kWideSpaceParts = 7.2;
constexpr double kNarrowMaxOfWide = 0.98;
// The gap between characters: previous / 30 to previous / 7.
constexpr double kGapMinParts = 30;
constexpr double kGapMaxParts = 7;
// The quiet zone must be at least this share of the start character.
constexpr double kQuietShare = 0.4;
// Neighbouring characters differ in width by less than half.
constexpr double kMaxWidthChange = 0.5;
constexpr unsigned char kStartStop = 254;
constexpr unsigned char kNoCharacter = 255;

// Wide/narrow patterns of the characters, first element in the most
// significant bit (1 = wide).
struct Character {
    char c;
    unsigned pattern;
};
constexpr std::array<Character, 44> kCharacters = {{
    {'0', 0b000110100}, {'1', 0b100100001}, {'2', 0b001100001}, {'3', 0b101100000}, {'4', 0b000110001},
    {'5', 0b100110000}, {'6', 0b001110000}, {'7', 0b000100101}, {'8', 0b100100100}, {'9', 0b001100100},
    {'A', 0b100001001}, {'B', 0b001001001}, {'C', 0b101001000}, {'D', 0b000011001}, {'E', 0b100011000},
    {'F', 0b001011000}, {'G', 0b000001101}, {'H', 0b100001100}, {'I', 0b001001100}, {'J', 0b000011100},
    {'K', 0b100000011}, {'L', 0b001000011}, {'M', 0b101000010}, {'N', 0b000010011}, {'O', 0b100010010},
    {'P', 0b001010010}, {'Q', 0b000000111}, {'R', 0b100000110}, {'S', 0b001000110}, {'T', 0b000010110},
    {'U', 0b110000001}, {'V', 0b011000001}, {'W', 0b111000000}, {'X', 0b010010001}, {'Y', 0b110010000},
    {'Z', 0b011010000}, {'-', 0b010000101}, {'.', 0b110000100}, {' ', 0b011000100}, {'$', 0b010101000},
    {'/', 0b010100010}, {'+', 0b010001010}, {'%', 0b000101010}, {'*', 0b010010100},
}};

struct code39_impl {
    std::array<unsigned char, 512> characters{};

    constexpr code39_impl()
    {
        for (auto& c : characters)
            c = kNoCharacter;
        for (const auto& c : kCharacters)
            characters[c.pattern] = c.c == '*' ? kStartStop : static_cast<unsigned char>(c.c);
    }
};

constexpr code39_impl kTables;

// The character of a nine-token window; kNoCharacter when an element is
// neither wide nor narrow.
unsigned char classify(const bar_vector_t& window, bool backwards)
{
    const double w = window.total_width;
    const double narrowMin = std::floor(w / kNarrowMinParts);
    unsigned pattern = 0;
    for (unsigned i = 0; i < kCharacterElements; ++i) {
        const token_t& t = window.tokens[backwards ? kCharacterElements - 1 - i : i];
        const double wide = t.first ? w / kWideBarParts : w / kWideSpaceParts;
        const double e = t.second;
        if (e >= wide && e <= w)
            pattern = (pattern << 1) | 1;
        else if (e >= narrowMin && e <= kNarrowMaxOfWide * wide)
            pattern <<= 1;
        else
            return kNoCharacter;
    }
    return pattern ? kTables.characters[pattern] : kNoCharacter;
}

bool barsAtBothEnds(const bar_vector_t& window)
{
    return window.tokens.front().first && window.tokens.back().first;
}

}  // namespace

bool code39_t::expect_n(token_iterator& cursor, token_iterator end, unsigned previous)
{
    if (cursor == end || std::next(cursor) == end)
        return false;
    ++cursor;
    const double w = cursor->second;
    return !cursor->first && w >= previous / kGapMinParts && w <= previous / kGapMaxParts;
}

scanner_result_t code39_t::scan(token_iterator& cursor, token_iterator end, int x, int y, unsigned quiet)
{
    return read(cursor, end, x, y, quiet, false);
}

scanner_result_t code39_t::reverse_scan(token_iterator& cursor, token_iterator end, int x, int y, unsigned quiet)
{
    return read(cursor, end, x, y, quiet, true);
}

scanner_result_t code39_t::read(token_iterator& cursor, token_iterator end, int x, int y, unsigned quiet,
                                bool backwards)
{
    const scanner_result_t failed;
    // The start/stop character begins with a narrow bar and a wide space; read
    // backwards it begins with two narrow elements.
    if (get_bars(cursor, end, window, 2) != 2)
        return failed;
    const double b = window.tokens[0].second, s = window.tokens[1].second;
    if (backwards ? (b > 1.8 * s || s > 1.8 * b) : (b > 0.8 * s || s > 4 * b))
        return failed;
    if (add_bars(cursor, end, window, kCharacterElements - 2) != kCharacterElements - 2)
        return failed;
    if (!barsAtBothEnds(window) || kQuietShare * window.total_width > quiet)
        return failed;
    if (classify(window, backwards) != kStartStop)
        return failed;

    std::string text;
    for (;;) {
        const unsigned previous = window.total_width;
        if (!expect_n(cursor, end, previous))
            return failed;
        if (get_bars(cursor, end, window, kCharacterElements) != kCharacterElements)
            return failed;
        const double w = window.total_width;
        if (std::fabs(w - previous) >= kMaxWidthChange * previous)
            return failed;
        if (!barsAtBothEnds(window))
            return failed;
        const unsigned char c = classify(window, backwards);
        if (c == kNoCharacter)
            return failed;
        if (c == kStartStop)
            break;
        text += char(c);
    }
    if (text.empty())
        return failed;
    if (backwards)
        std::reverse(text.begin(), text.end());

    return scanner_result_t{true, bartype_code39, std::move(text), x, y};
}

}  // namespace Zebrin
