// Code 39: symbols made by zint and GNU barcode, judged by zbarimg.

#include "barcode/Code39.hpp"

#include "BarcodeFixtures.hpp"

#include <gtest/gtest.h>

using fixtures::Found;
using Zebrin::bartype_code39;

namespace {

// GNU barcode's widths with wide elements `ratio` units wide.
std::string withRatio(std::string widths, char ratio)
{
    for (char& c : widths)
        if (c == '3')
            c = ratio;
    return widths;
}

TEST(Code39, SymbolsUprightAndUpsideDown)
{
    struct Case {
        const char* why;
        std::string widths;
        const char* zbar;
        std::string text;
    } const cases[] = {
        // GNU barcode adds the check character W; it stays in the text.
        {"CODE39 with its check character", fixtures::gnuBarcodeWidths("39", "CODE39"), "CODE-39:CODE39W", "CODE39W"},
        {"wide to narrow 2", withRatio(fixtures::gnuBarcodeWidths("39", "CODE39", false), '2'), "CODE-39:CODE39",
         "CODE39"},
        {"full-ASCII pairs stay two characters", fixtures::gnuBarcodeWidths("39", "+A", false), "CODE-39:+A", "+A"},
        {"every character", fixtures::gnuBarcodeWidths("39", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%", false),
         "CODE-39:0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%"},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases)
        for (bool upsideDown : {false, true}) {
            SCOPED_TRACE(std::string(c.why) + (upsideDown ? " upside down" : ""));
            Image image = fixtures::drawWidths(c.widths, 3, 60, 20);
            if (upsideDown) {
                image = fixtures::turned(image);
            } else {
                testsupport::writeFile(dir.file("drawn.pgm"), fixtures::toPgm(image));
                EXPECT_EQ(fixtures::zbar(dir.file("drawn.pgm")), std::set<std::string>{c.zbar});
            }
            EXPECT_EQ(fixtures::scanRows(image, bartype_code39, 5), (Found{{bartype_code39, c.text}}));
            EXPECT_EQ(fixtures::scanRows(image, bartype_code39, upsideDown ? 1 : 4), Found{});
            EXPECT_EQ(fixtures::scanRows(image, bartype_code39 * 6, 5), Found{});  // bits 128 and 256 alone
        }

    testsupport::TempDir zintDir;
    for (int rotate : {0, 180}) {
        const Image image = fixtures::zintImage(zintDir, "-b CODE39 -d CODE39 --quietzones --scale=2", rotate);
        EXPECT_EQ(fixtures::zbar(zintDir.file("symbol.pgm")), std::set<std::string>{"CODE-39:CODE39"});
        EXPECT_EQ(fixtures::scanRows(image, bartype_code39, 5), (Found{{bartype_code39, "CODE39"}}));
    }
}

TEST(Code39, BadSymbolsGiveNothing)
{
    // *A* as GNU barcode draws it: the start character is widths 1..9, then
    // the gap, A, the gap and the stop character.
    const std::string a = fixtures::gnuBarcodeWidths("39", "A", false);
    const std::string star = a.substr(1, 9);
    const std::string ab = fixtures::gnuBarcodeWidths("39", "AB", false);
    struct Case {
        const char* why;
        std::string widths;
        bool zbarReads;  // zbarimg is more lenient with gaps
    } const cases[] = {
        {"no data: **", "0" + star + "1" + star, false},
        // Gaps may be at most a seventh of the character before: 15 / 7 < 3.
        {"a wide gap", "0" + star + "3" + a.substr(11), true},
        // A in double size after the start character.
        {"a character 50 % wider", [&] {
             std::string w = "0" + star + "1";
             for (char c : a.substr(11, 9))
                 w += std::string(1, char('0' + 2 * (c - '0')));
             return w + "1" + star;
         }(),
         false},
        {"no stop character", ab.substr(0, 30), false},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Image image = fixtures::drawWidths(c.widths, 3, 60, 20);
        testsupport::writeFile(dir.file("drawn.pgm"), fixtures::toPgm(image));
        EXPECT_EQ(fixtures::zbar(dir.file("drawn.pgm")).size(), c.zbarReads ? 1u : 0u);
        EXPECT_EQ(fixtures::scanRows(image, bartype_code39, 5), Found{});
    }
}

}  // namespace
