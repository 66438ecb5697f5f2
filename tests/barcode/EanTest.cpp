// EAN-13, EAN-8 and UPC-A symbols made by zint, judged by zbarimg.

#include "barcode/Ean.hpp"

#include "BarcodeFixtures.hpp"

#include <gtest/gtest.h>

using Zebrin::bartype_ean13;
using Zebrin::bartype_ean8;
using Zebrin::bartype_upca;
using Zebrin::ean_t;
using Zebrin::token_iterator;
using Zebrin::token_line_t;

namespace {

using fixtures::Found;

constexpr int kEanUpc = Zebrin::bartype_ean8 | Zebrin::bartype_ean13 | Zebrin::bartype_upca;

Found scanRows(const Image& image, int directions)
{
    return fixtures::scanRows(image, kEanUpc, directions, 3, 8);
}

// The text zbarimg reads, without its type and less the check digit.
std::string judged(const std::string& path, const std::string& prefix)
{
    const auto read = fixtures::zbar(path, "-Supca.enable");
    if (read.size() != 1 || read.begin()->rfind(prefix, 0) != 0)
        return "zbarimg read: " + std::to_string(read.size()) + " symbols";
    const std::string text = read.begin()->substr(prefix.size());
    return text.substr(0, text.size() - 1);
}

TEST(Ean, ZintSymbolsUprightAndUpsideDown)
{
    struct Case {
        const char* zint;
        const char* zbarType;
        int type;
        const char* text;
    } const cases[] = {
        {"-b EANX -d 590123412345", "EAN-13:", bartype_ean13, "590123412345"},
        {"-b EANX -d 400638133393", "EAN-13:", bartype_ean13, "400638133393"},
        {"-b EANX -d 9638507", "EAN-8:", bartype_ean8, "9638507"},
        {"-b UPCA -d 01234567890", "UPC-A:", bartype_upca, "01234567890"},
        {"-b UPCA -d 72527273070", "UPC-A:", bartype_upca, "72527273070"},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases)
        for (int scale : {1, 2}) {
            SCOPED_TRACE(std::string(c.zint) + " scale " + std::to_string(scale));
            Image upright = fixtures::zintImage(dir, std::string(c.zint) + " --scale=" + std::to_string(scale));
            EXPECT_EQ(judged(dir.file("symbol.pgm"), c.zbarType), c.text);
            for (bool upsideDown : {false, true}) {
                SCOPED_TRACE(upsideDown ? "upside down" : "upright");
                const Image image = upsideDown ? fixtures::turned(upright) : upright;
                EXPECT_EQ(scanRows(image, 5), (Found{{c.type, c.text}}));
                // Upright symbols need bit 1, upside-down ones bit 4.
                EXPECT_EQ(scanRows(image, upsideDown ? 1 : 4), Found{});
                EXPECT_EQ(scanRows(image, upsideDown ? 4 : 1), (Found{{c.type, c.text}}));
            }
        }
}

TEST(Ean, SymbolsThatGiveNothing)
{
    testsupport::TempDir dir;
    // UPC-E: zbarimg reads it (as the EAN-13 it expands to); we do not.
    const Image upce = fixtures::zintImage(dir, "-b UPCE -d 0123456 --scale=2");
    EXPECT_EQ(fixtures::zbar(dir.file("symbol.pgm")), std::set<std::string>{"EAN-13:0012345000065"});
    EXPECT_EQ(scanRows(upce, 5), Found{});

    // A wrong check digit: the modules of 590123412345 with the check symbol
    // of 590123412346 (the last seven modules before the end guard).
    const std::string good = fixtures::zintModules("-b EANX -d 590123412345");
    const std::string other = fixtures::zintModules("-b EANX -d 590123412346");
    const size_t check = 3 + 6 * 7 + 5 + 5 * 7;
    const std::string badCheck = good.substr(0, check) + other.substr(check);
    // A parity pattern that is none of the ten: the fourth left digit (2, an
    // L code) drawn as its G code (the L code complemented and reversed)
    // turns LGGLLG into LGGGLG.
    std::string badParity = good;
    const size_t fourth = 3 + 3 * 7;
    for (size_t i = 0; i < 7; ++i)
        badParity[fourth + i] = good[fourth + 6 - i] == '1' ? '0' : '1';
    for (const auto& [modules, found] : {std::pair{good, Found{{bartype_ean13, "590123412345"}}},
                                         std::pair{badCheck, Found{}}, std::pair{badParity, Found{}}}) {
        const Image drawn = fixtures::drawModules(modules, 3, 11, 40);
        testsupport::writeFile(dir.file("drawn.pgm"), fixtures::toPgm(drawn));
        EXPECT_EQ(fixtures::zbar(dir.file("drawn.pgm")).size(), found.size());
        EXPECT_EQ(scanRows(drawn, 5), found);
    }
}

// The module may be at most (quiet / 5) * 1.35 pixels wide.
TEST(Ean, QuietZoneLimitsTheModule)
{
    const std::string modules = fixtures::zintModules("-b EANX -d 590123412345");
    struct Case {
        unsigned unit, quiet;
        bool found;
    } const cases[] = {
        {4, 19, true},   // 4 <= 4.05
        {5, 19, false},  // 5 > 4.05
        {5, 20, true},   // 5 <= 5.4
        {3, 10, false},  // 3 > 2.7
    };
    ean_t ean;
    for (const auto& c : cases) {
        SCOPED_TRACE("unit " + std::to_string(c.unit) + " quiet " + std::to_string(c.quiet));
        const token_line_t line = fixtures::tokensOf(modules, c.unit, c.quiet);
        token_iterator cursor = line.begin();
        const auto result = ean.scan(cursor, line.end(), 17, 23, c.quiet, 1);
        EXPECT_EQ(result.valid, c.found);
        if (c.found) {
            EXPECT_EQ(result.type, bartype_ean13);
            EXPECT_EQ(result.code, "590123412345");
            EXPECT_EQ(result.x, 17);
            EXPECT_EQ(result.y, 23);
            EXPECT_EQ(cursor, line.end() - 2);  // on the end guard's last bar
        } else {
            EXPECT_EQ(result.code, "");
            EXPECT_EQ(result.type, 0);
        }
    }
}

}  // namespace
