// QR symbols made by qrencode and judged by zbarimg; Micro QR made by zint.

#include "barcode/QrCode.hpp"

#include "BarcodeFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using testsupport::quoted;
using testsupport::run;
using Zebrin::bartype_microqrcode;
using Zebrin::bartype_qrcode;

std::string qrencode(const testsupport::TempDir& dir, int version, char level, const std::string& text)
{
    const std::string png = dir.file("qr.png");
    const auto made = run("qrencode -s 4 -m 4 -l " + std::string(1, level) + " -v " + std::to_string(version) +
                              " -o " + quoted(png) + " " + quoted(text),
                          true);
    if (made.status != 0)
        throw std::runtime_error("qrencode: " + made.output);
    return png;
}

// Versions and levels whose blocks are not all of one size.
bool mixedBlocks(int version, char level)
{
    const std::string mixed[] = {"5Q", "5H", "7Q", "7H", "8M", "8Q", "8H", "9M", "9Q", "9H"};
    const std::string key = std::to_string(version) + level;
    return std::find(std::begin(mixed), std::end(mixed), key) != std::end(mixed);
}

TEST(QrCode, DecodesWhatZbarimgReads)
{
    testsupport::TempDir dir;
    // Numeric, alphanumeric and byte segments; qrencode picks the masks.
    const std::string texts[] = {"31415926535897932384", "HELLO WORLD $%*+-./:", "Mixed case, bytes & more"};
    int t = 0;
    for (int version = 1; version <= 9; ++version)
        for (char level : {'L', 'M', 'Q', 'H'}) {
            const std::string text = texts[t++ % 3];
            SCOPED_TRACE(testing::Message() << version << level << " " << text);
            const std::string png = qrencode(dir, version, level, text);
            const auto judged = fixtures::zbar(png);
            ASSERT_EQ(judged, std::set<std::string>{"QR-Code:" + text});
            testing::internal::CaptureStderr();
            const auto found = fixtures::scanRows(fixtures::pngImage(png), bartype_qrcode, 1);
            testing::internal::GetCapturedStderr();
            if (mixedBlocks(version, level))
                EXPECT_TRUE(found.empty());
            else
                EXPECT_EQ(found, (fixtures::Found{{bartype_qrcode, text}}));
        }
}

TEST(QrCode, MicroQrIsReportedAsItsOwnKind)
{
    testsupport::TempDir dir;
    struct Case {
        int version;
        const char* text;
    };
    for (const Case c : {Case{1, "12345"}, Case{2, "AB12"}, Case{3, "Micro 3"}, Case{4, "Micro QR M4"}}) {
        SCOPED_TRACE(c.version);
        const std::string png = dir.file("micro.png");
        const auto made = run("zint -b MICROQR --vers=" + std::to_string(c.version) +
                              " --scale=2 --whitesp=4 --vwhitesp=4 -d " + quoted(c.text) + " -o " + quoted(png), true);
        ASSERT_EQ(made.status, 0) << made.output;
        const Image image = fixtures::pngImage(png);
        const fixtures::Found expected{{bartype_microqrcode, c.text}};
        EXPECT_EQ(fixtures::scanRows(image, bartype_microqrcode, 1), expected);
        EXPECT_EQ(fixtures::scanRows(image, bartype_qrcode | bartype_microqrcode, 1), expected);
        EXPECT_TRUE(fixtures::scanRows(image, bartype_qrcode, 1).empty());
    }
    // A QR symbol asked for with both bits is a QR symbol.
    const std::string png = qrencode(dir, 2, 'M', "BOTH KINDS");
    EXPECT_EQ(fixtures::scanRows(fixtures::pngImage(png), bartype_qrcode | bartype_microqrcode, 1),
              (fixtures::Found{{bartype_qrcode, "BOTH KINDS"}}));
}

// Symbols as a scanner sees them: modules of 3 to 8 pixels in half-pixel
// steps, each size at three sub-pixel phases of the module grid (x, y),
// rendered with exact area coverage, one file each. Every symbol has its own
// text, `text(kind version, pitch in tenths, phase index)`, whose modules
// `modules(text)` gives.
constexpr double kPhases[][2] = {{0.25, 0.5}, {0.5, 0.75}, {0.75, 0.25}};

struct Covered {
    std::vector<std::string> files;
    std::set<std::string> texts;
    std::set<std::string> ours;  // what we read in the files, one by one
};

template <typename Text, typename Modules>
Covered coveredSymbols(const testsupport::TempDir& dir, Text text, Modules modules, int requested)
{
    Covered out;
    for (int tenths = 30; tenths <= 80; tenths += 5)
        for (int f = 0; f < int(std::size(kPhases)); ++f) {
            const std::string placed = text(tenths, f);
            const Image image =
                fixtures::coverModules(modules(placed), tenths / 10.0, kPhases[f][0], kPhases[f][1], 4);
            out.files.push_back(dir.file(std::to_string(tenths) + "-" + std::to_string(f) + ".pgm"));
            testsupport::writeFile(out.files.back(), fixtures::toPgm(image));
            out.texts.insert(placed);
            testing::internal::CaptureStderr();
            for (const auto& found : fixtures::scanRows(image, requested, 1)) {
                EXPECT_EQ(found.first, requested);
                out.ours.insert(found.second);
            }
            testing::internal::GetCapturedStderr();
        }
    return out;
}

std::set<std::string> prefixed(const std::string& prefix, const std::set<std::string>& texts)
{
    std::set<std::string> out;
    for (const auto& t : texts)
        out.insert(prefix + t);
    return out;
}

// The module pitch comes from the distance between the finders' outer
// edges, so a module size that is no whole number of pixels does not drift
// the sampling grid over the symbol.
TEST(QrCode, FractionalModuleSizesReadAsTheJudgesReadThem)
{
    testsupport::TempDir dir;
    const char levels[] = "HQMHMQMLL";  // versions whose blocks are all of one size
    for (int version = 1; version <= 9; ++version) {
        SCOPED_TRACE(version);
        const Covered c = coveredSymbols(
            dir,
            [&](int tenths, int f) {
                return "V" + std::to_string(version) + " P" + std::to_string(tenths) + " F" + std::to_string(f);
            },
            [&](const std::string& text) { return fixtures::qrencodeModules(version, levels[version - 1], text); },
            bartype_qrcode);
        EXPECT_EQ(fixtures::zbar(c.files), prefixed("QR-Code:", c.texts));
        EXPECT_EQ(fixtures::zxing(c.files, "QRCode"), prefixed("QRCode:", c.texts));
        EXPECT_EQ(c.ours, c.texts);
    }
}

// Micro QR takes its pitch from its finder and timing patterns. zbarimg
// reads no Micro QR; ZXingReader misses a few of these, all of which we read.
TEST(QrCode, FractionalModuleSizesOfMicroQrReadAsZxingReadsThem)
{
    testsupport::TempDir dir;
    for (int version = 1; version <= 4; ++version) {
        SCOPED_TRACE(version);
        const Covered c = coveredSymbols(
            dir,
            [&](int tenths, int f) {
                // M1 holds five digits, M2 six letters and digits.
                const std::string t = std::to_string(tenths), p = std::to_string(f);
                return version == 1   ? "1" + t + p
                       : version == 2 ? "2P" + t + "F" + p
                                      : "M" + std::to_string(version) + " P" + t + " F" + p;
            },
            [&](const std::string& text) {
                return fixtures::zintMatrix("-b MICROQR --vers=" + std::to_string(version) + " -d " +
                                            testsupport::quoted(text));
            },
            bartype_microqrcode);
        const auto judged = fixtures::zxing(c.files, "MicroQRCode");
        EXPECT_GE(judged.size(), c.texts.size() * 3 / 4);
        for (const auto& j : judged)
            EXPECT_TRUE(prefixed("MicroQRCode:", c.ours).count(j)) << j;
        EXPECT_EQ(c.ours, c.texts);
    }
}

// Micro QR symbols on pages of scanner noise, whose specks cut the runs of
// the finder's edge or of a timing pattern short, so that the top row and
// the left column measure different sizes: an M2 symbol from a 300 dpi page
// (a speck on its left timing pattern), an M1 symbol of 12-pixel modules
// (a light speck on the finder's top edge), both of which the decoder read
// before it measured both edges, and an M3 symbol (a speck on its top
// timing pattern). ZXingReader reads the first and the last.
TEST(QrCode, MicroQrOnNoisyPagesReads)
{
    const struct {
        const char* file;  // in tests/barcode/data
        const char* text;
        bool zxing;
    } cases[] = {
        {"microqr-m2-noise-300dpi.png", "01890", true},
        {"microqr-m2-noise.png", "01890", true},
        {"microqr-m1-noise.png", "00777", false},
        {"microqr-m3-noise.png", "02220", true},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string png = dir.file(c.file);
        testsupport::writeFile(png, testsupport::readFile(testsupport::fromEnvironment("ONDREL_SOURCE_DIR") +
                                                           "/tests/barcode/data/" + c.file));
        if (c.zxing) {
            EXPECT_EQ(fixtures::zxing({png}, "MicroQRCode"), std::set<std::string>{std::string("MicroQRCode:") + c.text});
        }
        testing::internal::CaptureStderr();
        const auto found = fixtures::scanRows(fixtures::pngImage(png), bartype_microqrcode, 1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(found, (fixtures::Found{{bartype_microqrcode, c.text}}));
    }
}

TEST(QrCode, SizesOutsideTheVersionsAreRejectedBeforeReading)
{
    struct Case {
        int n;
        bool micro;
        const char* message;
    };
    const Case cases[] = {
        {57, false, "unsupported version\n"},
        {61, false, "NYI alignments for version\n"},
        {23, false, "version or m/n dimensions disagree!\n"},
        {17, false, ""},
        {4001, false, "NYI alignments for version\n"},
        {19, true, "unsupported version\n"},
        {9, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        Image symbol = fixtures::gray(c.n > 100 ? 10 : c.n * 3, c.n > 100 ? 10 : c.n * 3, 255);
        std::string unused, code = "kept";
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Zebrin::decodeQR(symbol, c.n, c.n, unused, c.micro, code));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(code, "kept");
    }
}

TEST(QrCode, FinderProfile)
{
    struct Case {
        std::vector<int> runs;
        int width;
    };
    const Case cases[] = {
        {{3, 3, 9, 3, 3}, 21},
        {{3, 3, 2, 3, 3}, 0},
        {{10, 4, 30, 10, 10}, 0},
        {{7, 7, 21, 7, 7, 1}, 49},
        {{3, 3, 9, 3}, 0},
        // Modules of 3 pixels on a half-pixel phase: runs of exactly 1.5 and
        // 0.75 times a third of the centre are inside the bounds.
        {{2, 4, 8, 4, 2}, 20},
        {{2, 6, 12, 2, 2}, 24},
        {{3, 4, 16, 9, 5}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Zebrin::isFinder(c.runs, 0), c.width);
}

TEST(QrCode, ATextPageHoldsNoTwoDimensionalSymbol)
{
    // Lines of text are full of finder-like runs; none may pass for a symbol.
    // (bench/barcode.cpp times this search beside zbarimg.)
    testsupport::TempDir dir;
    const std::string png = dir.file("text.png");
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog. 0123456789\\n";
    const std::string command = "convert -size 1654x2339 xc:white -font DejaVu-Sans -pointsize 22 -fill black "
                                "-annotate +80+100 " + testsupport::quoted(text) + " -type Grayscale " +
                                testsupport::quoted(png);
    const auto made = run(command, true);
    ASSERT_EQ(made.status, 0) << made.output;
    const Image page = fixtures::pngImage(png);
    EXPECT_TRUE(fixtures::zbar(png).empty());
    testing::internal::CaptureStderr();
    const auto found = fixtures::scanRows(page, Zebrin::bartype_datamatrix | bartype_qrcode | bartype_microqrcode, 1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(found.empty());
}

}  // namespace
