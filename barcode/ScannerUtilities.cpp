// Bar windows and module words: how every scanner reads a token line.

#include "barcode/ScannerUtilities.hpp"

#include <bitset>
#include <cmath>

namespace Zebrin {

namespace {

// Elements wider than this many modules exist in none of the symbologies.
constexpr unsigned kMaxModulesPerElement = 4;
// The window's own unit may differ this much from the running unit before
// the character is taken for something else.
constexpr double kMaxUnitDrift = 0.4;

// The word of the window with every bar `grow` pixels wider and every space
// `grow` pixels narrower, read forwards or backwards.
unsigned short moduleWord(const bar_vector_t& window, double u, unsigned modules, bool backwards, int grow)
{
    if (!(u > 0))
        return 0;
    unsigned word = 0, total = 0;
    const size_t n = window.tokens.size();
    for (size_t i = 0; i < n; ++i) {
        const token_t& t = window.tokens[backwards ? n - 1 - i : i];
        const double width = double(t.second) + (t.first ? grow : -grow);
        const double q = width / u;
        // lround gives 1 .. 4 exactly for 0.5 <= q < 4.5 (halves away from zero).
        if (!(q >= 0.5 && q < kMaxModulesPerElement + 0.5))
            return 0;
        const unsigned c = unsigned(std::lround(q));
        total += c;
        if (total > modules)
            return 0;
        word = (word << c) | (t.first ? (1u << c) - 1 : 0u);
    }
    return total == modules ? static_cast<unsigned short>(word) : 0;
}

unsigned short adjustingWord(const bar_vector_t& window, double& u, unsigned modules, bool backwards)
{
    if (unsigned short w = moduleWord(window, u, modules, backwards, 0))
        return w;
    const double own = double(window.total_width) / modules;
    if (own != u) {
        if (std::fabs(own - u) > kMaxUnitDrift * u)
            return 0;
        u = (2 * own + u) / 3;
        if (unsigned short w = moduleWord(window, u, modules, backwards, 0))
            return w;
    }
    if (unsigned short w = moduleWord(window, 0.75 * u, modules, backwards, 0))
        return w;
    if (unsigned short w = moduleWord(window, 1.25 * u, modules, backwards, 0))
        return w;
    if (unsigned short w = moduleWord(window, u, modules, backwards, 1))
        return w;
    return moduleWord(window, u, modules, backwards, -1);
}

}  // namespace

unsigned scanner_utilities::get_bars(token_iterator& cursor, token_iterator end, bar_vector_t& window, unsigned n)
{
    window.tokens.clear();
    window.bar_sum = 0;
    window.space_sum = 0;
    return add_bars(cursor, end, window, n);
}

unsigned scanner_utilities::add_bars(token_iterator& cursor, token_iterator end, bar_vector_t& window, unsigned n)
{
    unsigned read = 0;
    for (; read < n; ++read) {
        if (cursor == end || std::next(cursor) == end)
            break;
        ++cursor;
        window.tokens.push_back(*cursor);
        (cursor->first ? window.bar_sum : window.space_sum) += int(cursor->second);
    }
    window.total_width = unsigned(window.bar_sum + window.space_sum);
    return read;
}

unsigned short scanner_utilities::get_module_word(const bar_vector_t& window, double u, unsigned modules)
{
    return moduleWord(window, u, modules, false, 0);
}

unsigned short scanner_utilities::reverse_get_module_word(const bar_vector_t& window, double u, unsigned modules)
{
    return moduleWord(window, u, modules, true, 0);
}

unsigned short scanner_utilities::get_module_word_adjust_u(const bar_vector_t& window, double& u, unsigned modules)
{
    return adjustingWord(window, u, modules, false);
}

unsigned short scanner_utilities::reverse_get_module_word_adjust_u(const bar_vector_t& window, double& u,
                                                                   unsigned modules)
{
    return adjustingWord(window, u, modules, true);
}

int scanner_utilities::get_parity(unsigned short word)
{
    return int(std::bitset<16>(word).count() % 2);
}

double scanner_utilities::max_u(unsigned quiet, double f)
{
    return double(quiet / 5) * (f + 1);
}

}  // namespace Zebrin
