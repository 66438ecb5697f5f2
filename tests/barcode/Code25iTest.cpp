// Interleaved 2 of 5: symbols made by zint and GNU barcode, judged by
// zbarimg, and token lines of exact widths.

#include "barcode/Code25i.hpp"
#include "barcode/PageSearch.hpp"

#include "BarcodeFixtures.hpp"

#include <gtest/gtest.h>

using fixtures::Found;
using Zebrin::bartype_code25i;
using Zebrin::code25i_t;
using Zebrin::token_iterator;
using Zebrin::token_line_t;

namespace {

TEST(Code25i, SymbolsUprightAndUpsideDown)
{
    testsupport::TempDir dir;
    for (int rotate : {0, 180}) {
        SCOPED_TRACE("zint, turned " + std::to_string(rotate));
        const Image image = fixtures::zintImage(dir, "-b C25INTER -d 123456 --quietzones --scale=2", rotate);
        if (rotate == 0) {
            EXPECT_EQ(fixtures::zbar(dir.file("symbol.pgm")), std::set<std::string>{"I2/5:123456"});
        }
        EXPECT_EQ(fixtures::scanRows(image, bartype_code25i, 5), (Found{{bartype_code25i, "123456"}}));
        EXPECT_EQ(fixtures::scanRows(image, bartype_code25i, rotate ? 1 : 4), Found{});
    }
    for (const char* text : {"123456", "90817263545463728190"}) {
        for (bool upsideDown : {false, true}) {
            SCOPED_TRACE(std::string("GNU barcode ") + text + (upsideDown ? " upside down" : ""));
            Image image = fixtures::drawWidths(fixtures::gnuBarcodeWidths("i25", text, false), 3, 40, 20);
            if (upsideDown) {
                image = fixtures::turned(image);
            } else {
                testsupport::writeFile(dir.file("drawn.pgm"), fixtures::toPgm(image));
                EXPECT_EQ(fixtures::zbar(dir.file("drawn.pgm")), std::set<std::string>{std::string("I2/5:") + text});
            }
            EXPECT_EQ(fixtures::scanRows(image, bartype_code25i, 5), (Found{{bartype_code25i, text}}));
        }
    }
    // Four digits are too few, as they are for zbarimg by default.
    const Image image = fixtures::zintImage(dir, "-b C25INTER -d 1234 --quietzones --scale=2");
    EXPECT_EQ(fixtures::zbar(dir.file("symbol.pgm")), std::set<std::string>{});
    EXPECT_EQ(fixtures::scanRows(image, bartype_code25i, 5), Found{});
}

// Symbol 123456 (or 1234 with two groups) with narrow 2 and wide 5 pixels:
// start, the groups, stop.
token_line_t line123456(unsigned quiet, unsigned trailing, int groups = 3)
{
    // Start nnnn; group 12 (bars 1 = wnnnw, spaces 2 = nwnnw); group 34
    // (bars 3 = wwnnn, spaces 4 = nnwnw); group 56 (bars 5 = wnwnn, spaces
    // 6 = nwwnn); stop wnn.
    const unsigned n = 2, w = 5;
    token_line_t line{{false, quiet}, {true, n}, {false, n}, {true, n}, {false, n}};
    auto group = [&](const char* bars, const char* spaces) {
        for (int i = 0; i < 5; ++i) {
            line.emplace_back(true, bars[i] == 'w' ? w : n);
            line.emplace_back(false, spaces[i] == 'w' ? w : n);
        }
    };
    const char* patterns[][2] = {{"wnnnw", "nwnnw"}, {"wwnnn", "nnwnw"}, {"wnwnn", "nwwnn"}};
    for (int g = 0; g < groups; ++g)
        group(patterns[g][0], patterns[g][1]);
    line.emplace_back(true, w);
    line.emplace_back(false, n);
    line.emplace_back(true, n);
    line.emplace_back(false, trailing);
    return line;
}

TEST(Code25i, ExactWidths)
{
    struct Case {
        const char* why;
        token_line_t line;
        bool found;
    } const cases[] = {
        {"quiet zone 20", line123456(20, 20), true},
        {"quiet zone 10 = 2.5 x (2 + 2)", line123456(10, 20), true},
        {"quiet zone 9", line123456(9, 20), false},
        {"trailing quiet zone of 1.3 x the stop", line123456(20, 11), false},  // 1.3 x 9 = 11.7
        {"trailing quiet zone above 1.3 x the stop", line123456(20, 12), true},
        {"four digits", line123456(20, 20, 2), false},
        {"start then stop", token_line_t{{false, 20}, {true, 2}, {false, 2}, {true, 2}, {false, 2}, {true, 5},
                                         {false, 2}, {true, 2}, {false, 20}},
         false},
    };
    code25i_t scanner;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        token_iterator cursor = c.line.begin();
        const auto result = scanner.scan(cursor, c.line.end(), 5, 6, c.line.front().second);
        EXPECT_EQ(result.valid, c.found);
        if (c.found) {
            EXPECT_EQ(result.type, bartype_code25i);
            EXPECT_EQ(result.code, "123456");
            EXPECT_EQ(result.x, 5);
            EXPECT_EQ(result.y, 6);
            EXPECT_EQ(cursor, c.line.end() - 2);  // on the stop's last bar
        }
        // The same line read from its other end.
        token_line_t mirrored(c.line.rbegin(), c.line.rend());
        token_iterator back = mirrored.begin();
        const auto reversed = scanner.reverse_scan(back, mirrored.end(), 5, 6, mirrored.front().second);
        if (c.found) {
            EXPECT_EQ(reversed.code, "123456");
        }
    }

    // Four digits give nothing upside down either.
    const token_line_t four = line123456(20, 20, 2);
    const token_line_t mirrored(four.rbegin(), four.rend());
    token_iterator back = mirrored.begin();
    EXPECT_FALSE(scanner.reverse_scan(back, mirrored.end(), 0, 0, 20).valid);

    // A second group half as wide again as the first ends the scan.
    token_line_t line = line123456(20, 20);
    for (size_t i = 15; i < 25; ++i)
        line[i].second = line[i].second * 3 / 2 + 1;
    token_iterator cursor = line.begin();
    EXPECT_FALSE(scanner.scan(cursor, line.end(), 0, 0, 20).valid);
}

// Grey noise (an A4 page at 200 dpi, as a blank page scans, searched at the
// quick depth) holds many runs that pass for a start pattern, one or two
// digit pairs and a stop pattern; six digits at least keep such texts out.
TEST(Code25i, NoisePagesGiveNoText)
{
    testsupport::TempDir dir;
    for (int seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        const std::string pgm = dir.file("noise.pgm");
        const auto made = testsupport::run("convert -size 1654x2339 xc:gray50 -seed " + std::to_string(seed) +
                                               " +noise Gaussian -colorspace Gray -depth 8 " + testsupport::quoted(pgm),
                                           true);
        ASSERT_EQ(made.status, 0) << made.output;
        int full = 0, quick = 0;
        Zebrin::barcode_map_t found;
        Zebrin::scanForBarcodes(fixtures::fromPgm(testsupport::readFile(pgm)), bartype_code25i, false, full, quick,
                                found);
        for (const auto& f : found)
            ADD_FAILURE() << f.first.code << " at " << f.first.x << ", " << f.first.y << " seen " << f.second;
    }
}

}  // namespace
