// Formats as localised texts use them.

#include "platform/foundation/StringFormat.hpp"

#include <gtest/gtest.h>

using platform::stringWithFormat;

// Checks formatted strings against a table of exact results, covering plain and numbered
// conversions, mixed argument types and mismatches. A missing argument, or a text given to %d,
// leaves an empty place, unknown conversions stay as written, and a "%@" that arrives inside an
// argument is not filled again.
TEST(StringFormat, ConversionsPositionsAndMismatches)
{
    struct Case {
        const char* why;
        std::string got;
        const char* expected;
    } const cases[] = {
        {"text and integer", stringWithFormat("%d (%@)", {3, std::string("frontside")}), "3 (frontside)"},
        {"two texts", stringWithFormat("%@ - %@", {std::string("Ondrel"), std::string("Fake")}), "Ondrel - Fake"},
        {"positions reorder", stringWithFormat("%2$@ %1$d", {7, std::string("Seite")}), "Seite 7"},
        {"long and unsigned", stringWithFormat("%ld/%u/%i", {-1, 2, 3}), "-1/2/3"},
        {"percent sign", stringWithFormat("100%% of %@", {std::string("x")}), "100% of x"},
        {"missing argument", stringWithFormat("Page %@: %@ ...", {std::string("1")}), "Page 1:  ..."},
        {"text for an integer", stringWithFormat("%d", {std::string("x")}), ""},
        {"integer for a text", stringWithFormat("%@", {12}), "12"},
        {"not a conversion", stringWithFormat("50%x and a lone %", {}), "50%x and a lone %"},
        {"format left to fill", stringWithFormat("Page %@: %@ ...", {std::string("2"), std::string("%@")}),
         "Page 2: %@ ..."},
    };
    // The formatting is already done when the array is built, so this loop only compares, and the
    // trace names the row of a failed comparison.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.got, c.expected);
    }
}
