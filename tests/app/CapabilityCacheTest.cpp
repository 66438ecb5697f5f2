// Capability lists and ranges read back from the cache: what is taken, what
// is clamped and what is refused; and trimming values to a range.

#include "app/scanner/CapabilityCache.hpp"

#include <gtest/gtest.h>

using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// One choice in the form the cache stores it: a dictionary with a text label and an integer
// semantic.
PlistValue choice(const char* label, int semantic)
{
    return PlistValue(PlistDictionary{{kChoiceLabel, PlistValue(label)}, {kChoiceSemantic, PlistValue::integer(semantic)}});
}

PlistValue real(double v)
{
    return PlistValue::real(v);
}

}  // namespace

TEST(ChoiceProperty, TakesCheckedListsAndClampsTheirDefault)
{
    // The semantics skip 2, so position and semantic differ for the last choice: it is at index 2
    // but means 3.
    const PlistValue a = choice("Normal", 0), b = choice("ADF Front", 1), c = choice("ADF Duplex", 3);
    // The array holds the choices followed by the number of the default one, and count leaves that
    // number out: {a, b, c, 1} has four elements but three choices.
    struct Case {
        const char* why;
        PlistArray list;
        bool taken;
        int count, defaultIndex;
    } const cases[] = {
        {"a list of three with default 1", {a, b, c, PlistValue::integer(1)}, true, 3, 1},
        {"a default of 7 with three choices is the last", {a, b, c, PlistValue::integer(7)}, true, 3, 2},
        {"a negative default is the first", {a, b, c, PlistValue::integer(-4)}, true, 3, 0},
        {"a real default is truncated", {a, b, c, real(1.9)}, true, 3, 1},
        {"only the default number", {PlistValue::integer(0)}, false, 0, 0},
        {"no default number", {a, b, c}, false, 0, 0},
        {"a choice that is no dictionary", {a, PlistValue("b"), PlistValue::integer(0)}, false, 0, 0},
        {"empty", {}, false, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        // A new property for each case, so a refused list must read as no choices and default 0.
        ChoiceProperty list;
        EXPECT_EQ(list.invokeCached(k.list), k.taken);
        EXPECT_EQ(list.getCount(), k.count);
        EXPECT_EQ(list.getDefaultIndex(), k.defaultIndex);
    }

    ChoiceProperty list;
    ASSERT_TRUE(list.invokeCached({a, c, PlistValue::integer(1)}));
    EXPECT_EQ(list.label(1), "ADF Duplex");
    // The semantic comes from the entry and not from its position, which is 1 here.
    EXPECT_EQ(list.semantic(1), 3);
    // Index 2 is where the array keeps the default number; it must not be handed out as a choice.
    EXPECT_EQ(list.getAttribute(kChoiceLabel, 2), nullptr) << "past the choices";
    EXPECT_EQ(list.getAttribute("width", 0), nullptr);
    EXPECT_TRUE(list.verifyAttribute(kChoiceLabel, AttributeKind::Text));
    EXPECT_TRUE(list.verifyAttribute(kChoiceSemantic, AttributeKind::Number));
    // The key exists but holds a number, so asking for text is refused just like an unknown key.
    EXPECT_FALSE(list.verifyAttribute(kChoiceSemantic, AttributeKind::Text));
    EXPECT_FALSE(list.verifyAttribute("resolution", AttributeKind::Number));
    EXPECT_TRUE(ChoiceProperty().verifyAttribute("resolution", AttributeKind::Number)) << "no choices: nothing to refuse";

    // A refused list leaves the one before.
    EXPECT_FALSE(list.invokeCached({PlistValue::integer(0)}));
    // The new list is checked before it replaces the old one, so both choices are still there.
    EXPECT_EQ(list.getCount(), 2);

    // Entries added keep the default number last.
    list.add("Automatic", 5);
    EXPECT_EQ(list.getCount(), 3);
    // The new choice goes in before the number: {a, c, 1} becomes {a, c, Automatic, 1}, and the
    // default still points at the same choice.
    EXPECT_EQ(list.contents().back(), PlistValue::integer(1));
    EXPECT_EQ(list.label(2), "Automatic");
    ChoiceProperty empty;
    empty.add("Automatic", 8);
    // The first entry added to an empty list also creates the default number, 0, so the contents
    // have the form that invokeCached takes.
    EXPECT_EQ(empty.contents(), (PlistArray{choice("Automatic", 8), PlistValue::integer(0)}));
}

TEST(NumberProperty, TrimsToItsRangeAndSteps)
{
    NumberProperty dpi;
    ASSERT_TRUE(dpi.invokeCached({PlistValue::integer(50), PlistValue::integer(600), PlistValue::integer(25),
                                  PlistValue::integer(300)}));
    // Values are clamped to the range and then lowered to a whole number of steps counted from the
    // minimum, not from 0: 99 is 49 above 50, 49 % 25 is 24, and 99 - 24 gives 75.
    struct Trim {
        int value, expected;
    } const trims[] = {{99, 75}, {600, 600}, {601, 600}, {40, 50}, {50, 50}, {75, 75}, {599, 575}};
    for (const Trim& t : trims)
        EXPECT_EQ(dpi.trimInt(t.value), t.expected) << t.value;

    NumberProperty free;
    ASSERT_TRUE(free.invokeCached({PlistValue::integer(50), PlistValue::integer(600), PlistValue::integer(0),
                                   PlistValue::integer(300)}));
    // The step has to be tested before dividing, as an integer remainder by 0 is undefined.
    EXPECT_EQ(free.trimInt(99), 99) << "step 0 keeps the value";

    // The extreme range: the distance from the minimum does not fit an int.
    NumberProperty wide;
    ASSERT_TRUE(wide.invokeCached({PlistValue::integer(INT32_MIN), PlistValue::integer(INT32_MAX),
                                   PlistValue::integer(1000), PlistValue::integer(0)}));
    // The distance is 2000000000 + 2147483648 = 4147483648, beyond a 32-bit int, so it is taken in
    // 64 bits. Its remainder by 1000 is 648, which gives 1999999352.
    EXPECT_EQ(wide.trimInt(2000000000), 2000000000 - (2000000000 - std::int64_t{INT32_MIN}) % 1000);

    NumberProperty edge;
    ASSERT_TRUE(edge.invokeCached({real(0), real(215.9), real(0.5), real(215.9)}));
    EXPECT_EQ(edge.trimFloat(100.7f), 100.5f);
    // The maximum is kept although it lies on no step: lowering it to a multiple of 0.5 would give
    // 215.5 and cut off the edge of the range.
    EXPECT_EQ(edge.trimFloat(300), 215.9f);
    EXPECT_EQ(edge.trimFloat(-1), 0.0f);
    EXPECT_EQ(edge.maxFloat(), 215.9f);
    // The fraction is dropped, not rounded: 215.9 reads as 215.
    EXPECT_EQ(edge.maxInt(), 215);
}

TEST(NumberProperty, RefusesShortOrForeignRanges)
{
    // Four different numbers, so each result shows whether a place was overwritten, cleared to 0
    // or left alone.
    const PlistArray good{PlistValue::integer(1), PlistValue::integer(2), PlistValue::integer(3), PlistValue::integer(4)};
    struct Case {
        const char* why;
        PlistArray values;
        bool taken;
        int min, max, step, def;
    } const cases[] = {
        {"four numbers", good, true, 1, 2, 3, 4},
        {"five numbers: the first four", {real(10), real(20), real(0), real(15), real(99)}, true, 10, 20, 0, 15},
        {"three numbers: the missing default cleared", {real(10), real(20), real(0)}, false, 10, 20, 0, 0},
        {"a text third: the numbers before it taken, it cleared", {real(10), real(20), PlistValue("x"), real(15)},
         false, 10, 20, 0, 4},
        {"a text first", {PlistValue("x"), real(20), real(0), real(15)}, false, 0, 2, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        NumberProperty range;
        // Loaded first because a refused range, unlike a refused list of choices, does change the
        // property. Reading stops at the first missing or non-numeric place and clears it, and the
        // places after it keep their old values: with a text third, 10 and 20 are taken, the step
        // becomes 0 and the default stays 4.
        ASSERT_TRUE(range.invokeCached(good));
        EXPECT_EQ(range.invokeCached(c.values), c.taken);
        EXPECT_EQ(range.minInt(), c.min);
        EXPECT_EQ(range.maxInt(), c.max);
        EXPECT_EQ(range.stepInt(), c.step);
        EXPECT_EQ(range.defaultInt(), c.def);
    }
    EXPECT_EQ(NumberProperty().maxFloat(), 0.0f) << "numbers not set read as 0";
}
