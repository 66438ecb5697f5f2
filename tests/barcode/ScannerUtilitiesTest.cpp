// Bar windows and module words.

#include "barcode/ScannerUtilities.hpp"

#include <gtest/gtest.h>

using Zebrin::bar_vector_t;
using Zebrin::scanner_utilities;
using Zebrin::token_iterator;
using Zebrin::token_line_t;

namespace {

// A window of alternating tokens, bar first unless said otherwise.
bar_vector_t window(std::initializer_list<unsigned> widths, bool barFirst = true)
{
    // The leading space of 99 is where the cursor starts. get_bars reads from the token after the
    // cursor, so this one never enters the window. With barFirst false a second space follows it,
    // which is fine because tokens are taken by count.
    token_line_t line{{false, 99}};
    bool bar = barFirst;
    for (unsigned w : widths) {
        line.emplace_back(bar, w);
        bar = !bar;
    }
    token_iterator cursor = line.begin();
    bar_vector_t v;
    scanner_utilities::get_bars(cursor, line.end(), v, unsigned(widths.size()));
    return v;
}

TEST(ModuleWords, PlainWords)
{
    // u is the width of one module in pixels and modules the total the window must fill; a word of
    // 0 means no match. Bars become ones and spaces zeros, first element in the highest bits:
    // 2,1,2,2,2,2 at u = 1 gives 11 0 11 00 11 00.
    struct Case {
        const char* why;
        bar_vector_t window;
        double u;
        unsigned modules;
        unsigned short word;
    } const cases[] = {
        {"2,1,2,2,2,2 in 11 modules", window({2, 1, 2, 2, 2, 2}), 1, 11, 0b11011001100},
        {"2,1,2,2,2,2 is not 10 modules", window({2, 1, 2, 2, 2, 2}), 1, 10, 0},
        {"a space first", window({1, 2, 1}, false), 1, 4, 0b0110},
        {"4.6 modules is no element", window({46, 10, 10}), 10, 6, 0},
        {"4.4 modules rounds to 4", window({44, 10, 10}), 10, 6, 0b111101},
        {"1.5 modules rounds up", window({15, 10, 10}), 10, 4, 0b1101},
        {"0.4 modules is no element", window({4, 10, 10}), 10, 3, 0},
        {"a unit of 0", window({1, 1, 1}), 0, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(scanner_utilities::get_module_word(c.window, c.u, c.modules), c.word);
    }
    // The reverse reading takes the elements last to first, and each keeps its colour: 1,1,3 gives
    // 111 0 1.
    EXPECT_EQ(scanner_utilities::reverse_get_module_word(window({2, 1, 2, 2, 2, 2}), 1, 11), 0b00110011011);
    EXPECT_EQ(scanner_utilities::reverse_get_module_word(window({1, 1, 3}), 1, 5), 0b11101);
}

TEST(ModuleWords, AdjustingTheUnit)
{
    // uAfter is the unit the call leaves behind. The retries at a scaled unit do not show in it:
    // 6,6,25 has its own unit 37 / 4 = 9.25, so u becomes (2 * 9.25 + 10) / 3 = 9.5, and it stays
    // 9.5 although the word is found at five quarters of that.
    struct Case {
        const char* why;
        bar_vector_t window;
        double u;
        unsigned modules;
        unsigned short word;
        double uAfter;
    } const cases[] = {
        {"fits as given", window({10, 10, 10}), 10, 3, 0b101, 10},
        // Own unit 130 / 11 = 11.8: u moves to (2 * 11.8 + 10) / 3 = 11.2.
        {"moved towards the window's unit", window({12, 12, 12, 12, 35, 47}), 10, 11, 0b10101110000,
         (2 * 130.0 / 11 + 10) / 3},
        {"more than 40 % off", window({15, 15, 15, 15, 44, 56}), 10, 11, 0, 10},
        // Own unit 30 / 5 = 6 moves u to 22 / 3, which still fails; 0.75 u fits.
        {"three quarters of the unit", window({4, 8, 18}), 10, 5, 0b10111, 22 / 3.0},
        {"five quarters of the unit", window({6, 6, 25}), 10, 4, 0b1011, 9.5},
        {"bars one pixel wider", window({2, 6, 2}), 4, 3, 0b101, (2 * 10 / 3.0 + 4) / 3},
        {"bars one pixel narrower", window({6, 2, 6}), 4, 3, 0b101, (2 * 14 / 3.0 + 4) / 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The call writes to u, so it gets a copy and the table keeps its starting value.
        double u = c.u;
        EXPECT_EQ(scanner_utilities::get_module_word_adjust_u(c.window, u, c.modules), c.word);
        EXPECT_DOUBLE_EQ(u, c.uAfter);
    }
    // The unit is derived from the total width, which does not depend on direction, so both calls
    // must end with the same u. Here 24 / 4 = 6 moves it from 10 to 22 / 3; the 16 then counts as
    // two modules and each 4 as one.
    double forward = 10, backward = 10;
    EXPECT_EQ(scanner_utilities::get_module_word_adjust_u(window({4, 4, 16}), forward, 4), 0b1011);
    EXPECT_EQ(scanner_utilities::reverse_get_module_word_adjust_u(window({4, 4, 16}), backward, 4), 0b1101);
    EXPECT_DOUBLE_EQ(backward, forward);
}

TEST(ModuleWords, ParityAndQuietLimit)
{
    // The parity is 1 for an odd count of ones: 0001101 has three, 0100111 has four.
    EXPECT_EQ(scanner_utilities::get_parity(0b0001101), 1);
    EXPECT_EQ(scanner_utilities::get_parity(0b0100111), 0);
    EXPECT_DOUBLE_EQ(scanner_utilities::max_u(19, 0.35), 4.05);
    EXPECT_DOUBLE_EQ(scanner_utilities::max_u(4, 0.35), 0);
}

TEST(BarWindows, ReadingStopsAtTheLineEnd)
{
    const token_line_t line{{false, 50}, {true, 2}, {false, 3}, {true, 4}, {false, 5}};
    token_iterator cursor = line.begin();
    bar_vector_t v;
    EXPECT_EQ(scanner_utilities::get_bars(cursor, line.end(), v, 2), 2u);
    EXPECT_EQ(v.bar_sum, 2);
    EXPECT_EQ(v.space_sum, 3);
    // add_bars appends to the window where get_bars starts it afresh. Six tokens are asked for but
    // two remain, so the return value is the number really read, and the sums grow to 2 + 4 and 3
    // + 5.
    EXPECT_EQ(scanner_utilities::add_bars(cursor, line.end(), v, 6), 2u);
    EXPECT_EQ(v.tokens.size(), 4u);
    EXPECT_EQ(v.bar_sum, 6);
    EXPECT_EQ(v.space_sum, 8);
    EXPECT_EQ(v.total_width, 14u);
    // The cursor rests on the last token read, not on end(), so it can still be dereferenced.
    EXPECT_EQ(cursor, line.end() - 1);

    cursor = line.begin();
    EXPECT_EQ(scanner_utilities::get_bars(cursor, line.end(), v, 6), 4u);
    EXPECT_EQ(v.tokens.size(), 4u);
    EXPECT_EQ(cursor, line.end() - 1);
    // With nothing after the cursor the old window is still emptied, so a caller cannot mistake
    // the previous tokens for new ones.
    EXPECT_EQ(scanner_utilities::get_bars(cursor, line.end(), v, 1), 0u);
    EXPECT_TRUE(v.tokens.empty());
    EXPECT_EQ(v.total_width, 0u);
}

}  // namespace
