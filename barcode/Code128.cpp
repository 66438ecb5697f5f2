// Code 128 scanner, in scan order and upside down.
//
// A symbol is 11 modules: three bars and three spaces starting with a bar.
// Its first module is always a bar and its last a space, so the nine middle
// modules (the key) identify it. The stop pattern is 13 modules; its first
// eleven have a key of their own (value 106).

#include "barcode/Code128.hpp"

#include <array>
#include <cstdio>

namespace Zebrin {

namespace {

constexpr unsigned kSymbolModules = 11;
constexpr unsigned kStopModules = 13;
constexpr unsigned kNoSymbol = 255;
constexpr unsigned kStop = 106;
constexpr unsigned kStartA = 103;
constexpr unsigned kStartC = 105;
constexpr unsigned kModulo = 103;
// Module width tolerance against the quiet zone before the first symbol.
constexpr double kQuietTolerance = 0.35;
constexpr int kControlOffset = 64;  // set A: values 64..95 are the characters 0..31
constexpr int kPrintableOffset = 32;

// Element widths of the symbol values 0 to 105 and of the stop's first six
// elements, bar first.
constexpr std::array<const char*, 107> kPatterns = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "233111",
};

enum Function : int {
    fnc1 = 0,
    fnc2 = 1,
    fnc3 = 2,
    fnc4 = 3,
    shift = 4,
    code_a = 5,
    code_b = 6,
    code_c = 7,
    start_a = 8,
    start_b = 9,
    start_c = 10,
    stop = 11,
    no_function = -1,
};

enum CodeSet { set_a, set_b, set_c };

struct code128_impl {
    std::array<unsigned char, 512> values{};
    // Functions of the values 96 to 105 per code set.
    std::array<std::array<signed char, 10>, 3> functions{{
        {fnc3, fnc2, shift, code_c, code_b, fnc4, fnc1, start_a, start_b, start_c},
        {fnc3, fnc2, shift, code_c, fnc4, code_a, fnc1, start_a, start_b, start_c},
        {no_function, no_function, no_function, no_function, code_b, code_a, fnc1, start_a, start_b, start_c},
    }};

    constexpr code128_impl()
    {
        for (auto& v : values)
            v = kNoSymbol;
        for (unsigned v = 0; v < kPatterns.size(); ++v) {
            unsigned word = 0;
            bool bar = true;
            for (const char* p = kPatterns[v]; *p; ++p, bar = !bar) {
                const unsigned c = unsigned(*p - '0');
                word = (word << c) | (bar ? (1u << c) - 1 : 0u);
            }
            values[(word >> 1) & 0x1FF] = static_cast<unsigned char>(v);
        }
    }

    unsigned value(unsigned short key) const { return values[key & 0x1FF]; }
};

constexpr code128_impl kTables;

// What one symbol value means in a code set: a function, or text.
struct Piece {
    int function = no_function;
    std::string text;
};

Piece pieceOf(unsigned v, CodeSet set)
{
    Piece piece;
    if (v == kStop) {
        piece.function = stop;
    } else if (set == set_c) {
        if (v <= 99) {
            piece.text = {char('0' + v / 10), char('0' + v % 10)};
        } else {
            piece.function = kTables.functions[set_c][v - 96];
        }
    } else if (v >= 96) {
        piece.function = kTables.functions[set][v - 96];
    } else if (set == set_a && v >= 64) {
        piece.text = std::string(1, char(int(v) - kControlOffset));
    } else {
        piece.text = std::string(1, char(int(v) + kPrintableOffset));
    }
    return piece;
}

// A key of a module word: its first module a bar, its last a space.
unsigned short keyOf(unsigned short word)
{
    return (word & 0x400) && !(word & 1) ? static_cast<unsigned short>((word >> 1) & 0x1FF) : 0;
}

}  // namespace

scanner_result_t code128_t::scan(token_iterator& cursor, token_iterator end, int x, int y, unsigned quiet)
{
    const scanner_result_t failed;
    if (get_bars(cursor, end, window, 2) != 2)
        return failed;
    const unsigned b = window.tokens[0].second, s = window.tokens[1].second;
    if (b < s || b > 4 * s)
        return failed;
    if (add_bars(cursor, end, window, 4) != 4)
        return failed;
    double u = window.total_width / double(kSymbolModules);
    if (u > max_u(quiet, kQuietTolerance))
        return failed;

    std::list<unsigned short> keys;
    const unsigned short start = keyOf(get_module_word_adjust_u(window, u, kSymbolModules));
    const unsigned value = kTables.value(start);
    if (!start || value < kStartA || value > kStartC)
        return failed;
    keys.push_back(start);

    for (;;) {
        if (kTables.value(keys.back()) == kStop) {
            keys.pop_back();
            if (keys.size() > 1)
                return decode_key_list(keys, x, y);
            return failed;
        }
        if (get_bars(cursor, end, window, 6) != 6)
            return failed;
        const unsigned short key = keyOf(get_module_word_adjust_u(window, u, kSymbolModules));
        if (!key || kTables.value(key) == kNoSymbol)
            return failed;
        keys.push_back(key);
    }
}

scanner_result_t code128_t::reverse_scan(token_iterator& cursor, token_iterator end, int x, int y, unsigned quiet)
{
    const scanner_result_t failed;
    // The stop pattern read backwards: its final bar (2 modules) and the space
    // before it (1 module) come first.
    if (get_bars(cursor, end, window, 2) != 2)
        return failed;
    const double b = window.tokens[0].second, s = window.tokens[1].second;
    if (b < 1.2 * s || b > 3 * s)
        return failed;
    if (add_bars(cursor, end, window, 5) != 5)
        return failed;
    double u = window.total_width / double(kStopModules);
    if (u > max_u(quiet, kQuietTolerance))
        return failed;
    window.tokens.erase(window.tokens.begin());
    if (kTables.value(keyOf(reverse_get_module_word(window, u, kSymbolModules))) != kStop)
        return failed;

    std::list<unsigned short> keys;
    unsigned last = kStop;
    for (;;) {
        if (last >= kStartA && last <= kStartC) {
            if (keys.size() > 1)
                return decode_key_list(keys, x, y);
            return failed;
        }
        if (get_bars(cursor, end, window, 6) != 6)
            return failed;
        const unsigned short key = keyOf(reverse_get_module_word_adjust_u(window, u, kSymbolModules));
        last = kTables.value(key);
        if (!key || last == kNoSymbol)
            return failed;
        keys.push_front(key);
    }
}

scanner_result_t code128_t::decode_key_list(const std::list<unsigned short>& keys, int x, int y)
{
    const scanner_result_t failed;
    if (keys.size() < 2)
        return failed;
    unsigned sum = kTables.value(keys.front());
    int type = bartype_code128;
    CodeSet set = set_a;
    bool shifted = false;
    // FNC4 adds 128 to the next character of set A or B; two in a row
    // switch that on for every character until the next two in a row, and
    // while it is on, a single FNC4 leaves the next character as it is.
    bool extended = false, fnc4Next = false, fnc4Before = false;
    std::string text;

    auto key = keys.begin();
    const auto check = std::prev(keys.end());
    for (unsigned i = 0; key != check; ++key, ++i) {
        const unsigned v = kTables.value(*key);
        if (v == kNoSymbol)
            return failed;
        CodeSet effective = set;
        if (shifted && set != set_c)
            effective = set == set_a ? set_b : set_a;
        const Piece piece = pieceOf(v, effective);
        shifted = false;
        const bool isFnc4 = piece.function == fnc4;
        switch (piece.function) {
        case no_function:
            if (piece.text.size() == 1 && extended != fnc4Next)
                text += char(piece.text[0] + 128);
            else
                text += piece.text;
            fnc4Next = false;
            break;
        case fnc1:
            if (i == 1)
                type = bartype_gs1_128;
            else
                text += char(29);  // GS separates GS1 element strings
            break;
        case shift: shifted = true; break;
        case code_a:
        case start_a: set = set_a; break;
        case code_b:
        case start_b: set = set_b; break;
        case code_c:
        case start_c: set = set_c; break;
        case stop: return failed;
        case fnc4:
            if (fnc4Before) {
                extended = !extended;
                fnc4Next = false;
            } else {
                fnc4Next = true;
            }
            break;
        case fnc2:
        case fnc3: std::fprintf(stderr, "WARNING: Function charaters for code128 are not yet supported.\n"); break;
        }
        // A pair of FNC4 latches once; a third starts a new pair.
        fnc4Before = isFnc4 && !fnc4Before;
        sum += v * i;
    }
    if (sum % kModulo != kTables.value(*check))
        return failed;

    return scanner_result_t{true, type, std::move(text), x, y};
}

}  // namespace Zebrin
