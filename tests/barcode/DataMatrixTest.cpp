// Data Matrix symbols made by dmtxwrite, judged by dmtxread.

#include "barcode/DataMatrix.hpp"
#include "barcode/DataMatrixText.hpp"

#include "BarcodeFixtures.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::quoted;
using testsupport::run;

// A symbol of `size` from dmtxwrite in `encoding`, with quiet zones wide
// enough for the iterator's quiet-zone rule. Returns the PNG's path.
std::string dmtxSymbol(const testsupport::TempDir& dir, const std::string& text, const std::string& size,
                       char encoding, int module = 5)
{
    const std::string png = dir.file("dm-" + size + "-" + encoding + ".png");
    testsupport::writeFile(dir.file("message.txt"), text);
    const auto made = run("dmtxwrite -m " + std::to_string(4 * module) + " -d " + std::to_string(module) +
                              " -e " + encoding + " -s " + size + " -o " + quoted(png) + " " +
                              quoted(dir.file("message.txt")),
                          true);
    if (made.status != 0)
        throw std::runtime_error("dmtxwrite: " + made.output);
    return png;
}

std::string dmtxread(const std::string& png) { return run("dmtxread " + quoted(png)).output; }

TEST(DataMatrix, DecodesWhatDmtxreadReads)
{
    testsupport::TempDir dir;
    struct Case {
        const char* size;
        const char* text;
    };
    const Case cases[] = {
        {"10x10", "12A"},
        {"12x12", "Hi 42"},
        {"14x14", "ABCDEFG"},
        {"16x16", "Data 2026"},
        {"18x18", "Matrix, ok?"},
        {"20x20", "Mixed Case text"},
        {"22x22", "abc DEF 0123456789"},
        {"24x24", "ONDREL SCANNING 24X24"},
        {"26x26", "The quick brown fox 26"},
        {"32x32", "Pack my box with five dozen liquor jugs"},
        {"36x36", "How vexingly quick daft zebras jump! 36x36"},
        {"40x40", "Sphinx of black quartz, judge my vow: forty by forty."},
        {"44x44", "Jackdaws love my big sphinx of quartz; forty-four modules a side."},
        {"48x48", "The five boxing wizards jump quickly over forty-eight modules, all of them in a row."},
    };
    for (const Case& c : cases)
        for (char encoding : {'a', 'c', 't', '8'}) {
            SCOPED_TRACE(testing::Message() << c.size << " " << encoding);
            std::string png;
            try {
                png = dmtxSymbol(dir, c.text, c.size, encoding);
            } catch (const std::runtime_error&) {
                continue;  // the text does not fit this size in this encodation
            }
            const std::string judged = dmtxread(png);
            ASSERT_EQ(judged, c.text);
            const auto found = fixtures::scanRows(fixtures::pngImage(png), Zebrin::bartype_datamatrix, 1);
            EXPECT_EQ(found, (fixtures::Found{{Zebrin::bartype_datamatrix, judged}}));
        }
}

TEST(DataMatrix, LargeSymbolsAreCorrectedBlockByBlock)
{
    testsupport::TempDir dir;
    std::string text;
    for (int i = 0; text.size() < 400; ++i)
        text += "line " + std::to_string(i) + "; ";
    for (const char* size : {"52x52", "96x96"}) {
        SCOPED_TRACE(size);
        const std::string png = dmtxSymbol(dir, text.substr(0, 150), size, 'a', 4);
        Image image = fixtures::pngImage(png);

        const fixtures::Found expected{{Zebrin::bartype_datamatrix, dmtxread(png)}};
        EXPECT_EQ(fixtures::scanRows(image, Zebrin::bartype_datamatrix, 1), expected);

        // Scribbles over modules inside the symbol: 8 x 8 modules are within
        // what the interleaved blocks correct; the upper half is far beyond,
        // and the decode then fails cleanly.
        const int module = 4, margin = 16;
        const int sideModules = std::stoi(size);
        auto scribble = [&](int modulesAcross, int modulesDown) {
            Image damaged = image;
            uint8_t* p = damaged.getRawData();
            for (int y = margin + 2 * module; y < margin + (2 + modulesDown) * module; ++y)
                for (int x = margin + 2 * module; x < margin + (2 + modulesAcross) * module; ++x)
                    p[y * damaged.stride() + x] = (x / module * 7 + y / module * 3) % 5 < 2 ? 0 : 255;
            return fixtures::scanRows(damaged, Zebrin::bartype_datamatrix, 1);
        };
        EXPECT_EQ(scribble(8, 8), expected);
        EXPECT_TRUE(scribble(sideModules - 4, sideModules / 2).empty());
    }
}

TEST(DataMatrix, UnsupportedSizesAreReported)
{
    struct Case {
        int n;
        const char* message;
    };
    for (const Case c : {Case{144, "unsupported datamatrix size: 132x132\n"},
                         Case{28, "unsupported datamatrix size: 26x26\n"}}) {
        SCOPED_TRACE(c.n);
        Image symbol = fixtures::gray(c.n * 4, c.n * 4, 0);
        std::string code = "kept";
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Zebrin::decodeDataMatrix(symbol, c.n, c.n, code));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(code, "kept");
    }
    // Entirely dark or light cut-outs fail the border check silently.
    for (int fill : {0, 255}) {
        Image symbol = fixtures::gray(50, 50, fill);
        std::string code;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Zebrin::decodeDataMatrix(symbol, 10, 10, code));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }

}

// Every encodation, with its latches and its returns to ASCII at the end of
// the data, as dmtxread reads it: texts of every length up to past a full
// EDIFACT group and C40 triple, in each mode dmtxwrite can write them.
TEST(DataMatrix, EveryEncodationReadsAsDmtxreadReadsIt)
{
    testsupport::TempDir dir;
    const std::string texts[] = {"PO*12345*ACME>X", "DOC245 SCAN663919", "A", "AB", "ABC", "ABCD", "ABCDE",
                                 "ABCDEFG", "X12 *>\r09", "ab", "abcd", "Text mode 7", "ED=I/F:A.C.T+?",
                                 "Mixed 123 abc ABC *> 456 !?"};
    for (const std::string& text : texts)
        for (char encoding : {'a', 'c', 't', 'x', 'e', '8', 'b'}) {
            SCOPED_TRACE(testing::Message() << text << " " << encoding);
            std::string png;
            try {
                png = dmtxSymbol(dir, text, "24x24", encoding);
            } catch (const std::runtime_error&) {
                continue;  // the text has characters this encodation cannot hold
            }
            // dmtxread misreads a lone C40 character that dmtxwrite pads
            // (A as N5GOE in 12 x 12); ZXingReader then confirms the text.
            const std::string judged = dmtxread(png);
            if (judged != text) {
                EXPECT_EQ(fixtures::zxingBytes(png), text) << "dmtxread reads " << judged;
            }
            EXPECT_EQ(fixtures::scanRows(fixtures::pngImage(png), Zebrin::bartype_datamatrix, 1),
                      (fixtures::Found{{Zebrin::bartype_datamatrix, text}}));
        }
    // zint picks encodations of its own, EDIFACT among them.
    for (const char* text : {"DOC245 SCAN663919", "INVOICE 2026/0042 PAGE 3"}) {
        SCOPED_TRACE(text);
        const Image image = fixtures::zintImage(dir, "-b DATAMATRIX --square --scale=4 --whitesp=4 --vwhitesp=4 -d " +
                                                         testsupport::quoted(text));
        EXPECT_EQ(dmtxread(dir.file("symbol.png")), text);
        EXPECT_EQ(fixtures::scanRows(image, Zebrin::bartype_datamatrix, 1),
                  (fixtures::Found{{Zebrin::bartype_datamatrix, text}}));
    }
}

// FNC1, the macros, Structured Append, Reader Programming and ECI, as zint
// writes them and ZXingReader reads them (dmtxread drops FNC1 separators and
// reads Structured Append and ECI designators as text).
TEST(DataMatrix, FunctionCodewordsReadAsZxingReadsThem)
{
    testsupport::TempDir dir;
    struct Case {
        const char* args;
        std::string text;
    } const cases[] = {
        {"--gs1 -d '[01]09501101530003[10]AB12'", "010950110153000310AB12"},
        {"--gs1 -d '[10]AB12[17]260101'", "10AB12\x1d" "17260101"},
        {"--esc -d '[)>\\R05\\GABC\\R\\E'", "[)>\x1e" "05\x1d" "ABC\x1e\x04"},
        {"--structapp=1,2 -d ABC", "ABC"},
        {"--init -d ABC", "ABC"},
        {"--eci=26 -d 'Grüße'", "Grüße"},
        {"--eci=3 -d 'é'", "\xe9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Image image =
            fixtures::zintImage(dir, std::string("-b DATAMATRIX --square --scale=4 --whitesp=4 --vwhitesp=4 ") + c.args);
        EXPECT_EQ(fixtures::zxingBytes(dir.file("symbol.png")), c.text);
        EXPECT_EQ(fixtures::scanRows(image, Zebrin::bartype_datamatrix, 1),
                  (fixtures::Found{{Zebrin::bartype_datamatrix, c.text}}));
    }
}

// Codeword sequences worked out by hand from the encodation rules.
TEST(DataMatrix, Encodations)
{
    struct Case {
        const char* why;
        std::vector<uint8_t> codewords;
        bool read;
        std::string text;
    } const cases[] = {
        {"ASCII, digit pair, pad", {142, 66, 129, 50}, true, "12A"},
        {"Upper Shift", {235, 66}, true, "\xc1"},
        {"C40 ABC, unlatch, ASCII", {230, 89, 233, 254, 66}, true, "ABCA"},
        {"Text abc", {239, 89, 233}, true, "abc"},
        {"X12 ABC", {238, 89, 233}, true, "ABC"},
        {"X12 CR * > (values 0, 1, 2)", {238, 0, 43}, true, "\r*>"},
        // Shift 2 then 0 is "!"; Shift 1 then 1 is the control character 1:
        // values 1, 0, 0 and 1, 3, 3 (two spaces); a shift carries over.
        {"C40 Shift 2, Shift 1", {230, 6, 65, 6, 188}, true, "!\x01  "},
        {"C40 Upper Shift (Shift 2, 30) before A", {230, 10, 255}, true, "\xc1"},
        {"C40 FNC1 (Shift 2, 27) is a group separator", {230, 10, 121}, true, "\x1d"},
        {"C40 lone last codeword is ASCII", {230, 89, 233, 66}, true, "ABCA"},
        // A B C unlatch in 6 bits each: 000001 000010 000011 011111.
        {"EDIFACT ABC, unlatch, ASCII", {240, 4, 32, 223, 69}, true, "ABCD"},
                // A B C C, and no unlatch: two codewords left are ASCII.
        {"EDIFACT to the end", {240, 4, 32, 195, 69, 70}, true, "ABCCDE"},
        // Unlatch as the second value: 000001 011111 -> the rest of the
        // second codeword is padding.
        {"EDIFACT early unlatch", {240, 5, 240, 66}, true, "AA"},
        // Length 2 at position 2: 2 + (149 * 2) mod 255 + 1 = 46; bytes 'h'
        // and 'i' at positions 3 and 4: 104 + 193, 105 + 87.
        {"Base 256 then ASCII", {231, 46, 41, 192, 66}, true, "hiA"},
        {"Base 256 to the end (length 0)", {231, 44, 41, 192}, true, "hi"},
        {"Base 256 longer than the data", {231, 47, 41, 192}, false, ""},
        {"FNC1 opening the data, then a separator", {232, 66, 232, 67}, true, "A\x1d" "B"},
        {"macro 06", {237, 66}, true, "[)>\x1e" "06\x1d" "A\x1e\x04"},
        {"macro not at the start", {66, 236}, false, ""},
        {"ECI 26 then bytes", {241, 27, 66}, true, "A"},
        {"codeword 0", {66, 0}, false, ""},
        {"codeword 242", {242}, false, ""},
        {"Upper Shift as the last codeword", {66, 235}, false, ""},
        {"Upper Shift of a latch", {235, 230}, false, ""},
        {"C40 values beyond 39", {230, 250, 1}, false, ""},
        {"C40 Shift 1 value 32", {230, 5, 1}, false, ""},
        {"C40 Shift 2 value 28", {230, 10, 161}, false, ""},
        {"ECI without its number", {66, 241}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string text = "kept:";
        testing::internal::CaptureStderr();
        EXPECT_EQ(Zebrin::interpretDataMatrix(c.codewords.data(), c.codewords.size(), text), c.read);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(text, "kept:" + c.text);
        EXPECT_EQ(err.empty(), c.read) << err;
    }
}

}  // namespace
