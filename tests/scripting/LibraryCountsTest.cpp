// The standard library's counts and ranges at the ends of the integers: the
// lowest and highest int, the first numbers beyond them and numbers no
// integer holds. The suite runs under UndefinedBehaviorSanitizer (with the
// check of number-to-integer conversions), so an overflow or an undefined
// cast ends it; each result is the sound one.

#include "LuaTestState.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Tables of Lua expressions are evaluated one by one in a fresh Lua state, and each outcome is
// compared as text. A row gives either the exact tostring of the value or, with `fails` set, a
// part of the error message. Each test builds its table and hands its bounds to expectCases, which
// defines the named limits first, so that rows can use them.
struct Case {
    const char* expression;  // Lua, with INT_MIN, INT_MAX and HUGE at hand
    const char* result;      // tostring of its value, or the end of its error
    bool fails = false;
};

void expectCases(const Case* begin, const Case* end)
{
    testsupport::LuaTestState lua;
    // Power binds tighter than minus in Lua, so -2^31 is -(2^31), the lowest int. The globals stay
    // for all rows of the table, as one state serves them all.
    ASSERT_EQ(lua.run("INT_MIN, INT_MAX, HUGE = -2^31, 2^31 - 1, 1e300"), "");
    for (const Case* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->expression);
        // tostring turns numbers, booleans and nil into comparable text and uses just the first
        // value of an expression that gives several.
        const std::string error = lua.run(std::string("result = tostring(") + c->expression + ")");
        if (c->fails) {
            // A search and not an equality, since Lua puts the chunk and line before the message.
            // A row that should fail but succeeds leaves `error` empty, so the search finds
            // nothing and the check fails.
            EXPECT_NE(error.find(c->result), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(lua.bytes("result"), c->result);
        }
    }
}

TEST(LuaLibraryCounts, StringRepeat)
{
    // A number beyond the integers converts to the lowest (as x86 does):
    // for a count, none.
    const Case cases[] = {
        {"string.rep('ab', 3)", "ababab"},
        {"string.rep('x', INT_MIN)", ""},
        {"string.rep('x', -1)", ""},
        {"string.rep('x', 0)", ""},
        {"string.rep('x', HUGE)", ""},
        {"string.rep('x', -HUGE)", ""},
        {"string.rep('x', 0/0)", ""},
        {"string.rep('', INT_MAX)", ""},
        {"string.rep('ab', INT_MAX)", "resulting string too large", true},
        {"string.rep('x', INT_MAX + 1)", "resulting string too large", true},
        {"string.rep('x', 2^32 + 3)", "resulting string too large", true},  // not 3 copies
        {"string.rep('xyz', 2^53)", "resulting string too large", true},
        {"#string.rep('x', 100000)", "100000"},
    };
    // The bounds come from the array itself, so a new row is run without any count to update.
    expectCases(std::begin(cases), std::end(cases));
}

TEST(LuaLibraryCounts, StringSubAndByte)
{
    // HUGE and -HUGE both convert to the lowest integer. As an end position that lies before the
    // string, so sub(-HUGE, HUGE) is empty, while -2^53 and 2^53 are held exactly, are clipped to
    // 1 and 5, and give "hello".
    const Case cases[] = {
        {"string.sub('hello', INT_MIN)", "hello"},
        {"string.sub('hello', INT_MAX)", ""},
        {"string.sub('hello', 2, INT_MAX)", "ello"},
        {"string.sub('hello', INT_MIN, INT_MIN)", ""},
        {"string.sub('hello', INT_MIN, INT_MAX)", "hello"},
        {"string.sub('hello', INT_MAX, INT_MIN)", ""},
        {"string.sub('hello', -HUGE, HUGE)", ""},
        {"string.sub('hello', 2, -HUGE)", ""},
        {"string.sub('hello', -2^53, 2^53)", "hello"},
        {"select('#', string.byte('hello', INT_MIN, INT_MAX))", "5"},
        {"select('#', string.byte('hello', INT_MAX, INT_MIN))", "0"},
        {"select('#', string.byte('hello', -HUGE, HUGE))", "0"},
    };
    expectCases(std::begin(cases), std::end(cases));
}

TEST(LuaLibraryCounts, StringFormatWidthsAndIntegerConversions)
{
    // Widths and precisions stop at two digits. '%.99d' of INT_MIN is 99 digits and a sign, 100
    // characters; '%99.99f' of -1e308 is a sign, 309 digits, the point and 99 decimals, 410.
    // Conversions are 64 bits wide: %d takes -2^63 but not 2^63, while %X takes 2^63 and %o
    // refuses 2^64. -2^63 - 2^11 is the next double below the lowest integer. For a negative
    // number %u adds 2^64, so INT_MIN gives 2^64 - 2^31.
    const Case cases[] = {
        {"string.format('%5d|%-12d|%+d', INT_MAX, INT_MIN, 0)", "2147483647|-2147483648 |+0"},
        {"string.format('%99d', INT_MAX):len()", "99"},
        {"string.format('%.99d', INT_MIN):len()", "100"},
        {"string.format('%99.99f', -1e308):len()", "410"},
        {"string.format('%100d', 1)", "invalid format (width or precision too long)", true},
        {"string.format('%.100f', 1)", "invalid format (width or precision too long)", true},
        {"string.format('%d', -2^63)", "-9223372036854775808"},
        {"string.format('%d', 2^63)", "number has no integer representation", true},
        {"string.format('%d', HUGE)", "number has no integer representation", true},
        {"string.format('%i', -HUGE)", "number has no integer representation", true},
        {"string.format('%d', 0/0)", "number has no integer representation", true},
        {"string.format('%x', -1)", "ffffffffffffffff"},
        {"string.format('%X', 2^63)", "8000000000000000"},
        {"string.format('%u', INT_MIN)", "18446744071562067968"},
        {"string.format('%o', 2^64)", "number has no integer representation", true},
        {"string.format('%x', -2^63 - 2^11)", "number has no integer representation", true},
        {"string.format('%c%c', 72, 105)", "Hi"},
        {"string.format('%c', INT_MAX + 1)", "number has no integer representation", true},
        {"string.format('%c', -HUGE)", "number has no integer representation", true},
    };
    expectCases(std::begin(cases), std::end(cases));
}

TEST(LuaLibraryCounts, TableConcatRanges)
{
    // A start beyond the end gives an empty string, and a missing element stops the call at once,
    // so the range from 2 to INT_MAX ends at index 4. Cut to 32 bits, 2^32 + 1 would become 1 and
    // find 'a'. In the last row both ends convert to -2^63, so one index is visited; the message
    // shows it with Lua's 14 significant digits.
    const Case cases[] = {
        {"table.concat({'a', 'b', 'c'}, ',', 2, 3)", "b,c"},
        {"table.concat({'a', 'b', 'c'}, ',', INT_MAX, INT_MAX - 1)", ""},
        {"table.concat({'a', 'b', 'c'}, ',', INT_MIN, INT_MIN)", "at index -2147483648 in table", true},
        {"table.concat({'a', 'b', 'c'}, ',', 2, INT_MAX)", "invalid value (nil) at index 4 in table", true},
        {"table.concat({}, ',', INT_MIN, INT_MAX)", "at index -2147483648 in table", true},
        {"table.concat({'a'}, ',', 2^32 + 1, 2^32 + 1)", "at index 4294967297 in table", true},  // not t[1]
        {"table.concat({[INT_MAX + 1] = 'x', [INT_MAX + 2] = 'y'}, '', INT_MAX + 1, INT_MAX + 2)", "xy"},
        {"table.concat({'a'}, ',', -HUGE, HUGE)", "at index -9.2233720368548e+18 in table", true},
    };
    expectCases(std::begin(cases), std::end(cases));
}

TEST(LuaLibraryCounts, UnpackAndRandomRanges)
{
    // From INT_MIN to INT_MAX there are 2^32 values, a count that would wrap to 0 in 32 bits, and
    // from -1 to INT_MAX there are 2^31 + 1, too many for an int. Ranges that end at INT_MAX also
    // show that stepping past the last index does not overflow. An absent element still counts as
    // a result, so unpacking just INT_MAX gives one nil.
    const Case cases[] = {
        {"select('#', unpack({}, INT_MIN, INT_MAX))", "too many results to unpack", true},
        {"select('#', unpack({}, -1, INT_MAX))", "too many results to unpack", true},
        {"unpack({}, INT_MAX, INT_MAX)", "nil"},
        {"select('#', unpack({}, INT_MAX - 1, INT_MAX))", "2"},
        {"select('#', unpack({1, 2, 3}, INT_MIN, INT_MIN))", "1"},
        {"select('#', unpack({1, 2, 3}, INT_MAX, INT_MIN))", "0"},
        {"(function() local r = math.random(INT_MIN, INT_MAX) "
         "return r >= INT_MIN and r <= INT_MAX and r == math.floor(r) end)()",
         "true"},
        {"math.random(INT_MAX, INT_MAX)", "2147483647"},
        {"math.random(INT_MIN, INT_MIN)", "-2147483648"},
    };
    expectCases(std::begin(cases), std::end(cases));
}

}  // namespace
