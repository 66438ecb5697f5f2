// Bar windows and module words: how every scanner reads a token line.
//
// A scanner reads tokens through a cursor into the token line and the line's
// end. The cursor stands on the last token consumed: reading n tokens advances
// it n times, so after a scanner returns, its caller finds the cursor on the
// last token the scanner read. A read never moves the cursor onto the end.
//
// A module word has one bit per module, 1 for a bar module, the first module
// in the most significant bit, as the symbology tables are written. Each
// element must round to 1 to 4 modules; a word that cannot be resolved is 0.

#ifndef ONDREL_BARCODE_SCANNER_UTILITIES_HPP
#define ONDREL_BARCODE_SCANNER_UTILITIES_HPP

#include "barcode/Tokenizer.hpp"

namespace Zebrin {

typedef token_line_t::const_iterator token_iterator;

// A window of consecutive tokens with their summed widths.
struct bar_vector_t {
    std::vector<token_t> tokens;
    int bar_sum = 0;
    int space_sum = 0;
    unsigned total_width = 0;  // bar_sum + space_sum
};

struct scanner_utilities {
    // Fills the window with the next n tokens and returns how many there were;
    // fewer than n when the line ends first (the window then holds those).
    static unsigned get_bars(token_iterator& cursor, token_iterator end, bar_vector_t& window, unsigned n);
    // As get_bars, appending to the window and its sums.
    static unsigned add_bars(token_iterator& cursor, token_iterator end, bar_vector_t& window, unsigned n);

    // The word of the window's tokens at module width u; 0 unless every token
    // is 1 to 4 modules and they add up to `modules`.
    static unsigned short get_module_word(const bar_vector_t& window, double u, unsigned modules);
    // The same reading the tokens from last to first (an upside-down symbol in
    // its own order).
    static unsigned short reverse_get_module_word(const bar_vector_t& window, double u, unsigned modules);

    // get_module_word with fallbacks, stopping at the first non-zero word:
    // u as given; u moved two thirds of the way to the window's own unit (kept
    // in u for the next character; 0 at once when the two differ by more than
    // 40 %); 0.75 u and 1.25 u; bars one pixel wider; bars one pixel narrower.
    static unsigned short get_module_word_adjust_u(const bar_vector_t& window, double& u, unsigned modules);
    // The same fallbacks, every try reading the tokens from last to first.
    static unsigned short reverse_get_module_word_adjust_u(const bar_vector_t& window, double& u, unsigned modules);

    // The number of set bits modulo 2.
    static int get_parity(unsigned short word);

    // The widest module a quiet zone of `quiet` pixels admits with tolerance f:
    // (quiet / 5, in integers) * (f + 1).
    static double max_u(unsigned quiet, double f);
};

}  // namespace Zebrin

#endif
