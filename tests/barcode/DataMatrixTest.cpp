// Data Matrix symbols made by dmtxwrite, judged by dmtxread.

#include "barcode/DataMatrix.hpp"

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

TEST(DataMatrix, UnsupportedSizesAndCodewordsAreReported)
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

    // X12 is not read: it is reported and the rest is read as ASCII.
    testsupport::TempDir dir;
    const std::string png = dmtxSymbol(dir, "ABCDEF", "16x16", 'x');
    testing::internal::CaptureStderr();
    const auto found = fixtures::scanRows(fixtures::pngImage(png), Zebrin::bartype_datamatrix, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unsuported codeword @0/12: 238"), std::string::npos) << err;
    EXPECT_EQ(found.size(), 1u);
}

}  // namespace
