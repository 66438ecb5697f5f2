// Code 128: symbols made by zint and GNU barcode, judged by zbarimg, and the
// text decoder on symbol values.

#include "barcode/Code128.hpp"

#include "BarcodeFixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using fixtures::Found;
using Zebrin::bartype_code128;
using Zebrin::bartype_gs1_128;
using Zebrin::code128_t;

namespace {

constexpr int kCode128 = bartype_code128;

// Characters from..to; pairs of digits from..to (zint takes up to 60 symbols).
std::string printable(char from, char to)
{
    std::string s;
    for (char c = from; c <= to; ++c)
        s += c;
    return s;
}
std::string pairs(int from, int to)
{
    std::string s;
    for (int i = from; i <= to; ++i)
        s += std::to_string(i / 10) + std::to_string(i % 10);
    return s;
}
const std::string kTexts[] = {printable(' ', 'O'), printable('P', '~'), pairs(0, 49), pairs(50, 99)};
const std::string kZints[] = {"-b CODE128 -d " + testsupport::quoted(kTexts[0]),
                              "-b CODE128 -d " + testsupport::quoted(kTexts[1]), "-b CODE128 -d " + kTexts[2],
                              "-b CODE128 -d " + kTexts[3]};
const std::string kZbars[] = {"CODE-128:" + kTexts[0], "CODE-128:" + kTexts[1], "CODE-128:" + kTexts[2],
                              "CODE-128:" + kTexts[3]};

TEST(Code128, SymbolsUprightAndUpsideDown)
{
    struct Case {
        const char* why;
        const char* zint;   // zint arguments, or
        const char* gnu;    // GNU barcode "encoding:text" drawn from its widths
        const char* zbar;   // what zbarimg reads
        int type;
        std::string text;
    } const cases[] = {
        {"zint Hi", "-b CODE128 -d Hi", nullptr, "CODE-128:Hi", bartype_code128, "Hi"},
        {"GNU barcode Hi", nullptr, "128b:Hi", "CODE-128:Hi", bartype_code128, "Hi"},
        {"digits in set C", "-b CODE128 -d 12345678", nullptr, "CODE-128:12345678", bartype_code128, "12345678"},
        {"GS1-128", "-b GS1_128 -d [01]09501101530003", nullptr, "CODE-128:0109501101530003", bartype_gs1_128,
         "0109501101530003"},
        // A TAB is set-A text: it stays in the text.
        {"zint A TAB B", "-b CODE128 --esc -d 'A\\tB'", nullptr, "CODE-128:A\tB", bartype_code128, "A\tB"},
        {"START A, A, HT, B", nullptr, "128raw:103 33 73 34", "CODE-128:A\tB", bartype_code128, "A\tB"},
        // Every value of the sets B and C, through the symbol table.
        {"set B, space to O", kZints[0].c_str(), nullptr, kZbars[0].c_str(), bartype_code128, kTexts[0]},
        {"set B, P to ~", kZints[1].c_str(), nullptr, kZbars[1].c_str(), bartype_code128, kTexts[1]},
        {"set C, 00 to 49", kZints[2].c_str(), nullptr, kZbars[2].c_str(), bartype_code128, kTexts[2]},
        {"set C, 50 to 99", kZints[3].c_str(), nullptr, kZbars[3].c_str(), bartype_code128, kTexts[3]},
        {"START A, NUL, LF, CR", nullptr, "128raw:103 64 74 77 33", nullptr, bartype_code128,
         std::string("\0\n\rA", 4)},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image upright;
        if (c.zint) {
            upright = fixtures::zintImage(dir, std::string(c.zint) + " --quietzones --scale=2");
        } else {
            const std::string spec = c.gnu;
            const size_t colon = spec.find(':');
            upright = fixtures::drawWidths(fixtures::gnuBarcodeWidths(spec.substr(0, colon), spec.substr(colon + 1)),
                                           3, 40, 30);
            testsupport::writeFile(dir.file("symbol.pgm"), fixtures::toPgm(upright));
        }
        if (c.zbar) {
            EXPECT_EQ(fixtures::zbar(dir.file("symbol.pgm")), std::set<std::string>{c.zbar});
        }
        for (bool upsideDown : {false, true}) {
            SCOPED_TRACE(upsideDown ? "upside down" : "upright");
            const Image image = upsideDown ? fixtures::turned(upright) : upright;
            EXPECT_EQ(fixtures::scanRows(image, kCode128, 5), (Found{{c.type, c.text}}));
            EXPECT_EQ(fixtures::scanRows(image, kCode128, upsideDown ? 1 : 4), Found{});
            // Bit 32 alone runs no scanner.
            EXPECT_EQ(fixtures::scanRows(image, bartype_gs1_128, 5), Found{});
        }
    }
}

// FNC4 gives the characters 128 to 255 as ZXingReader reads them (zbarimg
// drops FNC4: it reads "Aé" as "Ai"). zint writes a single FNC4 before each
// such character, or two in a row for a run of them.
TEST(Code128, Fnc4GivesExtendedCharacters)
{
    testsupport::TempDir dir;
    for (const char* text : {"Aé", "Ééèêëàâ", "x ÀÁÂÃÄ y"}) {
        SCOPED_TRACE(text);
        const Image image = fixtures::zintImage(dir, "-b CODE128 -d " + testsupport::quoted(text) + " --quietzones --scale=2");
        const std::string bytes = fixtures::zxingBytes(dir.file("symbol.png"));
        EXPECT_EQ(testsupport::run("printf %s " + testsupport::quoted(bytes) + " | iconv -f latin1 -t utf-8").output,
                  text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fixtures::scanRows(image, kCode128, 5), (Found{{bartype_code128, bytes}}));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// The keys of symbol values, as GNU barcode draws them: the nine middle
// modules of each 11-module symbol.
std::list<unsigned short> keysOf(const std::string& values)
{
    const std::string widths = fixtures::gnuBarcodeWidths("128raw", values);
    std::list<unsigned short> keys;
    // Skip the leading space; the last seven widths are the stop.
    for (size_t at = 1; at + 7 < widths.size(); at += 6) {
        unsigned word = 0;
        for (size_t i = 0; i < 6; ++i) {
            const unsigned c = unsigned(widths[at + i] - '0');
            word = (word << c) | (i % 2 == 0 ? (1u << c) - 1 : 0u);
        }
        keys.push_back(static_cast<unsigned short>((word >> 1) & 0x1FF));
    }
    return keys;
}

TEST(Code128, DecodingSymbolValues)
{
    struct Case {
        const char* why;
        const char* values;  // symbol values; GNU barcode adds the check
        int type;
        std::string text;
    } const cases[] = {
        {"START B, H, i", "104 40 73", bartype_code128, "Hi"},
        {"START C, 12, 34", "105 12 34", bartype_code128, "1234"},
        {"START C, FNC1, 01, 23", "105 102 1 23", bartype_gs1_128, "0123"},
        {"FNC1 later is GS", "105 1 102 23", bartype_code128, "01\x1d" "23"},
        {"SHIFT to B for one symbol", "103 98 80 80", bartype_code128, "p\x10"},
        {"SHIFT from B to A", "104 98 73 73", bartype_code128, "\ti"},
        {"CODE C then CODE B", "104 33 99 12 100 33", bartype_code128, "A12A"},
        {"CODE A from C", "105 12 101 64", bartype_code128, std::string("12\0", 3)},
        {"control characters are text", "103 64 65 73 74 75 95", bartype_code128,
         std::string("\0\x01\t\n\x0b\x1f", 6)},
        // FNC4 is 100 in set B and 101 in set A: one shifts the next
        // character up by 128, two in a row every character until the next
        // two, and in between one leaves the next character as it is.
        {"FNC4 in set B", "104 33 100 73 34", bartype_code128, "A\xe9" "B"},
        {"FNC4 in set A", "103 101 64 33", bartype_code128, "\x80" "A"},
        {"FNC4 twice, once, twice", "104 100 100 33 34 100 35 100 100 36", bartype_code128, "\xc1\xc2" "C" "D"},
        {"FNC4 before a shifted character", "104 100 98 64 33", bartype_code128, "\x80" "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto result = code128_t::decode_key_list(keysOf(c.values), 3, 4);
        EXPECT_TRUE(result.valid);
        EXPECT_EQ(result.type, c.type);
        EXPECT_EQ(result.code, c.text);
        EXPECT_EQ(result.x, 3);
        EXPECT_EQ(result.y, 4);
    }

    // A wrong check symbol, a lone start symbol and a stop inside the list.
    auto keys = keysOf("104 40 73");
    keys.back() = keysOf("104 41").front();  // 41 'I': not the check
    EXPECT_FALSE(code128_t::decode_key_list(keys, 0, 0).valid);
    EXPECT_FALSE(code128_t::decode_key_list({keysOf("104").front()}, 0, 0).valid);
    EXPECT_FALSE(code128_t::decode_key_list({}, 0, 0).valid);
}

TEST(Code128, BadSymbolsGiveNothing)
{
    const std::string hi = fixtures::gnuBarcodeWidths("128raw", "104 40 73");
    struct Case {
        const char* why;
        std::string widths;
    } const cases[] = {
        // Check 84 (124112) replaced by 85 (124211).
        {"wrong check", hi.substr(0, 19) + "124211" + hi.substr(25)},
        {"a symbol that resolves to no modules", hi.substr(0, 13) + "151111" + hi.substr(19)},
        // START B begins 2 1: a first space wider than the bar is no start.
        {"start with a wide first space", "0" + std::string("121214") + hi.substr(7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Image image = fixtures::drawWidths(c.widths, 3, 40, 20);
        EXPECT_EQ(fixtures::scanRows(image, kCode128, 5), Found{});
    }
}

}  // namespace
