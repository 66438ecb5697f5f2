// Decoded barcodes: the default result, the map ordering and symbology names.

#include "barcode/ScannerResult.hpp"

#include <gtest/gtest.h>

using Zebrin::barcode_comp;
using Zebrin::scanner_result_t;

namespace {

// Sets valid itself and leaves the position at 0, so a case names just the fields it is about. A
// row that needs an invalid result has to clear the flag on a copy afterwards.
scanner_result_t result(int type, const std::string& code, int x = 0, int y = 0)
{
    scanner_result_t r;
    r.valid = true;
    r.type = type;
    r.code = code;
    r.x = x;
    r.y = y;
    return r;
}

TEST(ScannerResult, DefaultIsNothing)
{
    const scanner_result_t r;
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.type, 0);
    EXPECT_EQ(r.code, "");
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
}

TEST(ScannerResult, MapOrdering)
{
    // aFirst and bFirst are the expected answers for less(a, b) and less(b, a). Both false means
    // the two keys are equivalent, so a map using this ordering would keep a single entry for
    // them. In the unsigned row, "\xe9" is byte 233 and sorts after 'z' at 122, though as a signed
    // char it would be negative and sort first.
    struct Case {
        const char* why;
        scanner_result_t a, b;
        bool aFirst, bFirst;
    } const cases[] = {
        {"Code 128 before Code 39", result(16, "123"), result(64, "123"), true, false},
        {"a prefix first", result(64, "12"), result(64, "123"), true, false},
        {"bytes compare unsigned", result(64, "z"), result(64, "\xe9"), true, false},
        {"position takes no part", result(64, "123", 5, 6), result(64, "123", 50, 60), false, false},
        {"validity takes no part", result(64, "1"), [] { auto r = result(64, "1"); r.valid = false; return r; }(),
         false, false},
    };
    const barcode_comp less;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(less(c.a, c.b), c.aFirst);
        EXPECT_EQ(less(c.b, c.a), c.bFirst);
    }
}

TEST(ScannerResult, SymbologyNames)
{
    // Single bits from 1 to 16384 have a name. 3 combines the bits of ean8 and ean13 and yields
    // "?", so a mask of several types has no name.
    const std::pair<int, const char*> names[] = {
        {1, "ean8"},        {2, "ean13"},       {4, "upca"},        {8, "upce"},      {16, "code128"},
        {32, "code128"},    {64, "code39"},     {128, "code39"},    {256, "code39"},  {512, "code25"},
        {1024, "patchcode"}, {2048, "datamatrix"}, {4096, "pdf417"}, {8192, "qrcode"}, {16384, "microqrcode"},
        {0, "?"},           {3, "?"},           {32768, "?"},
    };
    for (auto [type, name] : names)
        EXPECT_STREQ(Zebrin::bartype_name(type), name) << type;
}

}  // namespace
