// The barcode iterator: quiet zones, the order of the scanners, positions
// and the end of the iteration.

#include "barcode/BarcodeIterator.hpp"

#include "BarcodeFixtures.hpp"

#include <gtest/gtest.h>

using fixtures::Found;
using Zebrin::BarcodeIterator;
using Zebrin::bartype_code25i;
using Zebrin::bartype_code39;
using Zebrin::bartype_patchcode;

namespace {

constexpr int kAllLinear = 1 | 2 | 4 | 16 | 64 | 512 | 1024;

// An 8-bit grey image of one row pattern: runs of (pixels, dark) in order.
Image runs(const std::vector<std::pair<int, bool>>& pattern, int h = 10)
{
    std::vector<int> row;
    for (auto [n, dark] : pattern)
        row.insert(row.end(), size_t(n), dark ? 0 : 255);
    return fixtures::rows(row, h);
}

// The runs of a GNU barcode symbol, `unit` pixels a width unit, without its
// leading empty space.
std::vector<std::pair<int, bool>> symbol(const std::string& encoding, const std::string& text, int unit = 2)
{
    const std::string widths = fixtures::gnuBarcodeWidths(encoding, text, false);
    std::vector<std::pair<int, bool>> out;
    bool bar = false;
    for (char c : widths) {
        if (c != '0')
            out.emplace_back((c - '0') * unit, bar);
        bar = !bar;
    }
    return out;
}

std::vector<std::pair<int, bool>> operator+(std::vector<std::pair<int, bool>> a,
                                            const std::vector<std::pair<int, bool>>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Sighting {
    int type;
    std::string code;
    int x, y;
    bool operator==(const Sighting&) const = default;
};

template <bool vertical>
std::vector<Sighting> sightings(const Image& image, int lines, int skip, int requested, int directions)
{
    std::vector<Sighting> out;
    for (BarcodeIterator<vertical> it(image, lines, skip, requested, directions); !it.end(); it.next())
        out.push_back({it->type, it->code, it->x, it->y});
    return out;
}

TEST(BarcodeIterator, SymbolsSideBySideAndTheirPositions)
{
    // Code 39 "AB" at x = 40 and I2/5 "123456" after a gap of 60 pixels.
    const auto code39 = symbol("39", "AB");
    const auto i25 = symbol("i25", "123456");
    int width39 = 0;
    for (auto [n, dark] : code39)
        width39 += n;
    const Image image = runs(std::vector<std::pair<int, bool>>{{41, false}} + code39 +
                             std::vector<std::pair<int, bool>>{{60, false}} + i25 +
                             std::vector<std::pair<int, bool>>{{40, false}},
                             5);
    // Bands at rows 0 and 2 (the last line never starts a band).
    const std::vector<Sighting> expected = {
        {bartype_code39, "AB", 40, 0},
        {bartype_code25i, "123456", 40 + width39 + 60, 0},
        {bartype_code39, "AB", 40, 2},
        {bartype_code25i, "123456", 40 + width39 + 60, 2},
    };
    EXPECT_EQ(sightings<false>(image, 1, 2, kAllLinear, 5), expected);

    // Columns: the same picture turned, positions along y.
    const Image across = fixtures::turnedRight(image);
    const auto down = sightings<true>(across, 1, 2, kAllLinear, 5);
    ASSERT_EQ(down.size(), 4u);
    EXPECT_EQ(down[0], (Sighting{bartype_code39, "AB", 0, 40}));
    EXPECT_EQ(down[1], (Sighting{bartype_code25i, "123456", 0, 40 + width39 + 60}));
}

// A light gap must be wider than 6 pixels to be a quiet zone. A patch code
// (narrow 2, wide 5 pixels, 0.8 inch at 25 dpi) stands behind a dark block.
TEST(BarcodeIterator, QuietZones)
{
    auto page = [](int gap) {
        Image image = runs({{20, false}, {10, true}, {gap, false}, {5, true}, {2, false}, {5, true}, {2, false},
                            {2, true}, {2, false}, {2, true}, {20, false}});
        image.setResolution(25, 25);
        return image;
    };
    EXPECT_EQ(fixtures::scanRows(page(6), bartype_patchcode, 1), Found{});
    // 7 is also narrower than three times the first bar (15): no linear
    // scanner would be tried, but the patch code test is independent.
    EXPECT_EQ(fixtures::scanRows(page(7), bartype_patchcode, 1), (Found{{bartype_patchcode, "1"}}));
}

// Linear scanners need 24 tokens from the quiet zone on: one digit pair of
// Interleaved 2 of 5 (17 elements) at the end of a line is not tried; with
// more tokens behind it, it is tried, but two digits are too few.
TEST(BarcodeIterator, LinearSymbolsNeedTwentyFourTokens)
{
    const auto pair = symbol("i25", "05");
    const auto blank = std::vector<std::pair<int, bool>>{{40, false}};
    const auto tail = std::vector<std::pair<int, bool>>{{2, true}, {2, false}, {2, true}, {2, false}, {2, true},
                                                         {40, false}};
    EXPECT_EQ(fixtures::scanRows(runs(blank + pair + blank), bartype_code25i, 5), Found{});
    EXPECT_EQ(fixtures::scanRows(runs(blank + pair + blank + tail), bartype_code25i, 5), Found{});
    EXPECT_EQ(fixtures::scanRows(runs(blank + symbol("i25", "050505") + blank), bartype_code25i, 5),
              (Found{{bartype_code25i, "050505"}}));
}

TEST(BarcodeIterator, RequestsAndDirectionsThatFindNothing)
{
    const Image image = runs(std::vector<std::pair<int, bool>>{{40, false}} + symbol("39", "AB") +
                             std::vector<std::pair<int, bool>>{{40, false}});
    struct Case {
        int requested, directions;
        bool found;
    } const cases[] = {
        {bartype_code39, 1, true}, {bartype_code39, 15, true}, {bartype_code39, 0, false},
        {bartype_code39, 2 | 8, false}, {2048, 5, false}, {4096, 5, false}, {8, 5, false},
        {32, 5, false}, {128 | 256, 5, false}, {0, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("request " + std::to_string(c.requested) + " directions " + std::to_string(c.directions));
        EXPECT_EQ(fixtures::scanRows(image, c.requested, c.directions).size(), c.found ? 1u : 0u);
    }
}

// The barcodes of the band that exhausts the image are reported too: a strip
// of one band (three rows every eight) still yields its symbol.
TEST(BarcodeIterator, TheLastBandCounts)
{
    const auto code39 = std::vector<std::pair<int, bool>>{{40, false}} + symbol("39", "AB") +
                        std::vector<std::pair<int, bool>>{{40, false}};
    for (int h : {1, 3, 9, 10}) {
        SCOPED_TRACE("height " + std::to_string(h));
        const auto found = sightings<false>(runs(code39, h), 3, 8, bartype_code39, 5);
        EXPECT_EQ(found.size(), h == 10 ? 2u : 1u);
    }
}

TEST(BarcodeIterator, EmptyImagesEndAtOnce)
{
    for (const Image& image : {fixtures::gray(0, 10, 255), fixtures::gray(10, 0, 255), Image()}) {
        BarcodeIterator<false> rows(image, 3, 8, kAllLinear, 15);
        BarcodeIterator<true> columns(image, 3, 8, kAllLinear, 5);
        EXPECT_TRUE(rows.end());
        EXPECT_TRUE(columns.end());
        rows.next();
        EXPECT_TRUE(rows.end());
        EXPECT_FALSE(rows->valid);
    }
}

}  // namespace
