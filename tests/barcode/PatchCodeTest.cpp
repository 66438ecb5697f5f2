// Patch codes drawn at 200 and 300 dots per inch.

#include "barcode/PatchCode.hpp"

#include "BarcodeFixtures.hpp"

#include <gtest/gtest.h>

using fixtures::Found;
using Zebrin::bartype_patchcode;

namespace {

// A patch code of four bars ('w' wide, 'n' narrow): narrow bars and the
// first gap `n` pixels, wide bars `wide`, the other gaps `gap` (n when 0).
Image patch(const char* bars, int n, int wide, int resolution, int gap = 0)
{
    const int margin = 8 * n;
    std::vector<int> row(size_t(2 * margin), 255);
    auto put = [&](int pixels, int value) { row.insert(row.end() - margin, size_t(pixels), value); };
    for (int i = 0; i < 4; ++i) {
        put(bars[i] == 'w' ? wide : n, 0);
        if (i < 3)
            put(i == 0 || !gap ? n : gap, 255);
    }
    Image image = fixtures::rows(row, 12);
    image.setResolution(resolution, resolution);
    return image;
}

TEST(PatchCode, EveryCodeAtTwoResolutions)
{
    struct Case {
        const char* bars;
        const char* text;
        const char* upsideDown;  // read from the other side
    } const cases[] = {
        {"wwnn", "1", "6"}, {"wnnw", "2", "2"}, {"wnwn", "3", "T"},
        {"nwwn", "4", "4"}, {"nnww", "6", "1"}, {"nwnw", "T", "3"},
    };
    for (const auto& c : cases)
        for (int dpi : {200, 300}) {
            SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(dpi) + " dpi");
            const int n = dpi * 8 / 100;  // the mark spans 2 x 2.5 n + 5 n = 0.8 inch
            Image image = patch(c.bars, n, n * 5 / 2, dpi);
            EXPECT_EQ(fixtures::scanRows(image, bartype_patchcode, 1), (Found{{bartype_patchcode, c.text}}));
            Image other = fixtures::turned(image);
            other.setResolution(dpi, dpi);
            EXPECT_EQ(fixtures::scanRows(other, bartype_patchcode, 4), (Found{{bartype_patchcode, c.upsideDown}}));
            // Across the page, read in columns against the vertical resolution.
            Image across = fixtures::turnedRight(image);
            across.setResolution(1, dpi);
            EXPECT_EQ(fixtures::scanColumns(across, bartype_patchcode, 5), (Found{{bartype_patchcode, c.text}}));
            // Without a resolution there is no patch code.
            Image unknown = image;
            unknown.setResolution(0, 0);
            EXPECT_EQ(fixtures::scanRows(unknown, bartype_patchcode, 5), Found{});
            EXPECT_EQ(fixtures::scanRows(image, bartype_patchcode, 0), Found{});
        }
}

TEST(PatchCode, SizeAndProportions)
{
    struct Case {
        const char* why;
        int n, wide, gap;
        bool found;
    } const cases[] = {
        // At 200 dpi the four bars must span 144 to 176 pixels: 2 wide + 5 n.
        {"144 pixels", 14, 37, 0, true},
        {"176 pixels", 18, 43, 0, true},
        {"143 pixels", 15, 34, 0, false},
        {"177 pixels", 17, 46, 0, false},
        {"wide bars of 3 units", 14, 42, 0, true},
        {"wide bars of 3.5 units", 12, 42, 0, false},
        {"wide bars of 2 units are narrow", 16, 32, 0, false},
        {"inner gaps of 1.2 units", 15, 40, 18, true},
        {"inner gaps of 1.25 units", 16, 40, 20, false},
        {"inner gaps of 0.75 units", 16, 44, 12, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Found expected = c.found ? Found{{bartype_patchcode, "1"}} : Found{};
        EXPECT_EQ(fixtures::scanRows(patch("wwnn", c.n, c.wide, 200, c.gap), bartype_patchcode, 1), expected);
    }
}

}  // namespace
