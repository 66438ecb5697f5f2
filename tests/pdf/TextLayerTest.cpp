// The invisible text layer and the text export: operators checked where the
// numbers are worked out by hand, a two-column page judged by poppler and
// qpdf, and the exports compared with golden files and parsed by unrtf and
// xmllint.

#include "pdf/TextLayer.hpp"

#include "image/Colorspace.hpp"
#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/HOCR.hpp"
#include "pdf/PDFCodec.hpp"
#include "pdf/UnicodeMap.hpp"

#include "PdfFixtures.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

using testing::HasSubstr;
using testing::Not;

namespace {

std::string word(const std::string& box, const std::string& text)
{
    return "<span class='ocrx_word' title='bbox " + box + "; x_wconf 95'>" + text + "</span>";
}

// The operators of the one page of a document whose text layer is `hocr`:
// info 1, page tree 2, catalog 3, page 4, its content 5.
std::string layerOperators(const std::string& hocr, unsigned xres = 72, unsigned yres = 72)
{
    std::ostringstream out;
    {
        PDFCodec codec(&out, "test", "", "", 0, 0, 0, 0, false);
        codec.beginPage(612, 792);
        std::istringstream in(hocr);
        EXPECT_TRUE(overtext(in, &codec, xres, yres, nullptr, "", 1, "", ""));
        EXPECT_TRUE(codec.finish());
    }
    return pdftest::inflate(pdftest::streamData(out.str(), 5));
}

std::string exportText(const std::string& hocr, const std::string& format, int page = 1,
                       const std::string& header = "", const std::string& footer = "")
{
    std::istringstream in(hocr);
    std::ostringstream out;
    EXPECT_TRUE(overtext(in, nullptr, 72, 72, &out, format, page, header, footer));
    return out.str();
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(TextLayer, FontSizeFromBoxHeights)
{
    // 10 pixels at 300 dpi with ascenders: (10 + 1) * 72 / 300 * 15 / 11.
    EXPECT_THAT(layerOperators(word("0 0 200 10", "Hello world"), 300, 300), HasSubstr("/F1 3.6 Tf\n"));
    // Punctuation has no letter body and gives no sample: the smallest size.
    EXPECT_THAT(layerOperators(word("0 0 20 10", "...")), HasSubstr("/F1 1 Tf\n"));
}

TEST(TextLayer, FontSizesAreRoundedByRange)
{
    // At 72 dpi a box of height h with ascenders samples (h + 1) * 15 / 11
    // points: fifths of a point below 9, whole points below 14, even points
    // from there, halves away from zero.
    const std::pair<double, const char*> cases[] = {
        {8.05, "8"}, {8.5, "8.6"}, {12.7, "12"}, {14.9, "14"}, {15.1, "16"}, {17, "18"},
    };
    for (const auto& [sample, size] : cases) {
        SCOPED_TRACE(sample);
        const std::string height = std::to_string(sample * 11 / 15 - 1);
        EXPECT_THAT(layerOperators(word("0 0 100 " + height, "Hd")), HasSubstr(std::string("/F1 ") + size + " Tf\n"));
    }
}

TEST(TextLayer, EachWordIsStretchedOverItsBoxAndTheBlankOverTheGap)
{
    // At 72 dpi a pixel is a point, and both boxes sample (10 + 1) * 15 / 11
    // = 15 points: size 16. "abcd" is 2.168 sizes wide in Helvetica, 34.688
    // points, stretched over its 40-point box: 115.3 %. The space (0.278
    // sizes, 4.448 points) fills the 10 points to "hik": 224.8 %. "hik" is
    // 1.278 sizes, 20.448 points, over 20: 97.8 %. Each word starts at its
    // box's left edge on the baseline, its bottom, 40 points down.
    const std::string ops = layerOperators(word("10 30 50 40", "abcd") + " " + word("60 30 80 40", "hik"));
    EXPECT_EQ(ops, "BT\n3 Tr\n10 752 Td\n115.3 Tz\n/F1 16 Tf\n(abcd)Tj\n224.8 Tz\n( )Tj\n50 0 Td\n97.8 Tz\n(hik)Tj\n"
                   "ET\n");
}

TEST(TextLayer, ATiltedLineIsDrawnOnItsOwnBaseline)
{
    // A line falling by one row in ten columns: the three words' bottoms lie
    // on it where it is lowest under each box, at its right end, and the
    // middle word has a descender, so its bottom does not count. Each word
    // is drawn on the baseline under its centre: 2.5, 3 and 3.5 rows higher
    // than its box's bottom. The tilt leaves the size as a level line's:
    // (10 + 1) * 15 / 11 points, 16.
    const std::string hocr = word("0 100 50 115", "Hello") + " " + word("60 106 120 124", "gap") + " " +
                             word("130 113 200 130", "there");
    const std::string ops = layerOperators(hocr);
    EXPECT_THAT(ops, HasSubstr("0 679.5 Td\n"));   // 792 - (115 - 2.5)
    EXPECT_THAT(ops, HasSubstr("60 -6.5 Td\n"));   // the line at 90 lies at 119, 6.5 below 112.5
    EXPECT_THAT(ops, HasSubstr("70 -7.5 Td\n"));   // 130 - 3.5 lies 7.5 below that
    EXPECT_THAT(ops, HasSubstr("/F1 16 Tf\n"));
}

TEST(TextLayer, WideGapsCutALineIntoSegments)
{
    const std::string hocr = word("0 0 40 10", "Left") + " " + word("400 0 440 10", "Right");
    EXPECT_EQ(count(layerOperators(hocr), "BT\n3 Tr\n"), 2u);
    EXPECT_EQ(exportText(hocr, "txt"), "Left\nRight\n");
}

TEST(TextLayer, ResolutionZeroAndExtremeBoxesStayFinite)
{
    const std::string hocr = word("10 10 60 30", "Hello") + " " + word("70 10 120 30", "there");
    EXPECT_EQ(layerOperators(hocr, 0, 0), layerOperators(hocr, 1, 1));

    // Boxes at the largest coordinates read, words far apart and overlapping,
    // at the lowest resolution: sizes and jumps in the hundreds of millions.
    const std::string extreme = word("0 0 1000000 1000000", "Huge") + word("999999 0 1000000 3", "tiny") +
                                word("-1000000 -1000000 -999990 0", "back") + word("5 5 6 6", "l-");
    for (const unsigned resolution : {0u, 1u, 4000000000u}) {
        SCOPED_TRACE(resolution);
        const std::string ops = layerOperators(extreme, resolution, resolution);
        EXPECT_THAT(ops, Not(HasSubstr("inf")));
        EXPECT_THAT(ops, Not(HasSubstr("nan")));
        EXPECT_THAT(ops, HasSubstr("Tf"));
    }
}

TEST(TextExport, LinesParagraphsAndHyphens)
{
    struct Case {
        const char* why;
        std::string first, second;  // texts of two lines, the second at y
        int y;
        const char* txt;
    };
    const Case cases[] = {
        {"a paragraph goes on after one space", "Hello", "again", 30, "Hello again\n"},
        {"a hyphenated word comes out whole", "Hello wor-", "ld again", 30, "Hello world again\n"},
        {"an em dash as well", "Hello wor\xE2\x80\x94", "ld again", 30, "Hello world again\n"},
        {"a paragraph's end keeps a soft hyphen", "Hello wor-", "ld again", 200,
         "Hello wor\xC2\xAD\nld again\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string y = std::to_string(c.y);
        const std::string hocr = word("10 10 200 20", c.first) + "<br>" + word("10 " + y + " 150 " + std::to_string(c.y + 10), c.second);
        EXPECT_EQ(exportText(hocr, "txt"), c.txt);
    }
}

TEST(TextExport, StylesAndMarkup)
{
    struct Case {
        const char* why;
        std::string hocr;
        const char* format;
        const char* text;
    };
    std::string mono;  // eight letters of one width: monospaced
    for (int i = 0; i < 8; ++i)
        mono += word(std::to_string(10 * i) + " 0 " + std::to_string(10 * i + 10) + " 10", std::string(1, "liWM"[i % 4]));
    const std::string compact = word("0 0 40 10", "Hello") + "<b>" + word("50 0 70 10", "big") + "</b>" +
                                word("80 0 130 10", "world");
    const std::string pretty = word("0 0 40 10", "Hello") + " <b>" + word("50 0 70 10", "big") + "</b> " +
                               word("80 0 130 10", "world");
    const Case cases[] = {
        {"a bold word in compact hOCR", compact, "html", "Hello<b> big</b> world<br>"},
        {"a bold word in compact hOCR, plain text", compact, "txt", "Hello big world\n"},
        {"a bold word between blanks", pretty, "html", "Hello <b>big </b>world<br>"},
        {"a bold word between blanks, plain text", pretty, "txt", "Hello big world\n"},
        {"underlined bold", "<b><u>" + word("0 0 50 10", "Hello") + "</u></b>", "html", "<b><u>Hello</u></b><br>"},
        {"underlined monospaced italic", "<i><u>" + mono + "</u></i>", "html",
         "<tt><i><u>liWMliWM</u></i></tt><br>"},
        {"html escapes", word("0 0 50 10", "a&lt;b&amp;c&quot;&gt;"), "html", "a&lt;b&amp;c&quot;&gt;<br>"},
        {"rtf escapes and \\uc0 once per run", word("0 0 50 10", "{\xC3\xA9}\xC3\xA9\\"), "rtf",
         "\\{\\uc0\\u233 \\}\\u233 \\\\\\\n"},
        {"rtf beyond the BMP as a surrogate pair", word("0 0 50 10", "\xF0\x9F\x98\x80"), "rtf",
         "\\uc0\\u-10179 \\u-8704 \\\n"},
        {"rtf bold italic underlined", "<b><i><u>" + word("0 0 50 10", "Hi") + "</u></i></b>", "rtf",
         "{\\b\\i\\ul Hi}\\\n"},
        {"an entity decoded once", word("0 0 50 10", "&amp;lt;&#39;"), "txt", "&lt;'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(exportText(c.hocr, c.format), c.text);
    }
}

TEST(TextExport, PagesHeadersAndUnknownFormats)
{
    const std::string hocr = word("0 0 50 10", "Body");
    EXPECT_EQ(exportText(hocr, "rtf", 1), "Body\\\n");
    EXPECT_EQ(exportText(hocr, "rtf", 2), "\\page Body\\\n");
    EXPECT_EQ(exportText(hocr, "txt", 2), "Body\n");
    EXPECT_EQ(exportText(hocr, "txt", 1, "  Head ", "Foot"), "Head\nBody\nFoot\n");
    EXPECT_EQ(exportText(hocr, ""), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(exportText(hocr, "doc"), "");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("unknown txt fmt: doc"));
}

// A page of two columns under a heading at 150 dpi, written the way
// tesseract writes hOCR (declarations, nested blocks, single-quoted titles,
// indentation), with the right column first in the markup. Every word has
// ascenders and no descenders and is as wide as Helvetica sets it at 12
// points, the size the layer estimates from its 18-pixel boxes.
struct PlacedWord {
    std::string text;
    int x1, y1, x2, y2;
};

constexpr int kDpi = 150;
constexpr int kPageWidth = 1275, kPageHeight = 1650;

double pointsToPixels(double points)
{
    return points * kDpi / 72;
}

std::vector<PlacedWord> placeLine(const std::string& text, double left, int bottom, double size, int height)
{
    std::vector<PlacedWord> words;
    double x = left;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
        double width = 0;
        for (const char c : w)
            width += helvetica_metrics[static_cast<unsigned char>(c)];
        const double right = x + pointsToPixels(width / 1000 * size);
        words.push_back({w, int(std::lround(x)), bottom - height, int(std::lround(right)), bottom});
        x = right + pointsToPixels(helvetica_metrics[' '] / 1000.0 * size);
    }
    return words;
}

struct TwoColumnPage {
    std::vector<std::vector<PlacedWord>> heading, left, right;  // lines of words
    std::string hocr;

    TwoColumnPage()
    {
        heading.push_back(placeLine("The Old Mill", 150, 300, 18, 26));
        const char* leftText[] = {"The old mill stood beside", "the dark north bank of the", "little river that flowed",
                                  "into the cold lake"};
        const char* rightText[] = {"Each winter the whole", "hamlet huddled behind", "its thick stone walls and",
                                   "waited for the thaw"};
        for (int i = 0; i < 4; ++i) {
            left.push_back(placeLine(leftText[i], 150, 400 + 30 * i, 12, 18));
            right.push_back(placeLine(rightText[i], 675, 400 + 30 * i, 12, 18));
        }
        hocr = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n<html>\n <head>\n  <title></title>\n"
               "  <meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"/>\n </head>\n <body>\n"
               "  <div class='ocr_page' id='page_1' title='image \"page.png\"; bbox 0 0 1275 1650; ppageno 0'>\n";
        block(heading);
        block(right);
        block(left);
        hocr += "  </div>\n </body>\n</html>\n";
    }

    static std::string box(int x1, int y1, int x2, int y2)
    {
        return std::to_string(x1) + " " + std::to_string(y1) + " " + std::to_string(x2) + " " + std::to_string(y2);
    }

    void block(const std::vector<std::vector<PlacedWord>>& lines)
    {
        const int x1 = lines.front().front().x1, y1 = lines.front().front().y1;
        int x2 = 0;
        for (const auto& line : lines)
            x2 = std::max(x2, line.back().x2);
        const int y2 = lines.back().back().y2;
        hocr += "   <div class='ocr_carea' title='bbox " + box(x1, y1, x2, y2) + "'>\n    <p class='ocr_par' title='bbox " +
                box(x1, y1, x2, y2) + "'>\n";
        for (const auto& line : lines) {
            hocr += "     <span class='ocr_line' title='bbox " +
                    box(line.front().x1, line.front().y1, line.back().x2, line.back().y2) +
                    "; baseline 0 0; x_size 18'>\n";
            for (const PlacedWord& w : line)
                hocr += "      <span class='ocrx_word' title='bbox " + box(w.x1, w.y1, w.x2, w.y2) +
                        "; x_wconf 95'>" + w.text + "</span>\n";
            hocr += "     </span>\n";
        }
        hocr += "    </p>\n   </div>\n";
    }

    std::vector<PlacedWord> readingOrder() const
    {
        std::vector<PlacedWord> all;
        for (const auto* part : {&heading, &left, &right})
            for (const auto& line : *part)
                all.insert(all.end(), line.begin(), line.end());
        return all;
    }
};

// The page image: the words drawn by ImageMagick in Nimbus Sans where the
// hOCR says they are.
Image renderPage(const TwoColumnPage& page, const testsupport::TempDir& dir)
{
    std::string draw;
    for (const PlacedWord& w : page.readingOrder())
        draw += " -pointsize " + std::string(w.y2 - w.y1 == 26 ? "37.5" : "25") + " -annotate +" + std::to_string(w.x1) +
                "+" + std::to_string(w.y2) + " " + testsupport::quoted(w.text);
    const std::string path = dir.file("page.pgm");
    const auto result = testsupport::run("convert -size " + std::to_string(kPageWidth) + "x" +
                                         std::to_string(kPageHeight) +
                                         " xc:white -font /usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf "
                                         "-fill black" + draw + " -depth 8 pgm:" + path, true);
    EXPECT_EQ(result.status, 0) << result.output;
    Image image;
    EXPECT_GT(ImageCodec::Read(path, image), 0);
    image.xres = image.yres = kDpi;
    return image;
}

std::string fromSource(const std::string& name)
{
    const char* top = std::getenv("ONDREL_SOURCE_DIR");
    return testsupport::readFile(std::string(top ? top : ".") + "/tests/pdf/golden/" + name);
}

// The words of hOCR with their boxes, in document order.
std::vector<PlacedWord> wordsOf(const std::string& hocr)
{
    std::vector<PlacedWord> words;
    const std::string tag = "class='ocrx_word'";
    for (size_t at = hocr.find(tag); at != std::string::npos; at = hocr.find(tag, at + 1)) {
        PlacedWord w;
        const size_t box = hocr.find("bbox ", at);
        EXPECT_EQ(std::sscanf(hocr.c_str() + box, "bbox %d %d %d %d", &w.x1, &w.y1, &w.x2, &w.y2), 4);
        const size_t text = hocr.find('>', at) + 1;
        w.text = hocr.substr(text, hocr.find('<', text) - text);
        words.push_back(w);
    }
    return words;
}

// A one-page document of `image` at `dpi` dots per inch, coded as
// `encoding`, with `hocr` as its text layer; what the layer said on standard
// error goes to `said`.
std::string layeredPage(const std::string& hocr, Image& image, int dpi, const char* encoding, std::string& said)
{
    const double width = double(image.w) * 72 / dpi, height = double(image.h) * 72 / dpi;
    std::ostringstream out;
    {
        PDFCodec codec(&out, "test", "", "", 0, 0, 0, 0, false);
        codec.beginPage(width, height);
        std::istringstream in(hocr);
        testing::internal::CaptureStderr();
        overtext(in, &codec, unsigned(dpi), unsigned(dpi), nullptr, "", 1, "", "");
        said = testing::internal::GetCapturedStderr();
        codec.showImage(image, 0, 0, width, height, 75, encoding);
        EXPECT_TRUE(codec.finish());
    }
    return out.str();
}

// Lays `hocr` over `image` on a page of its size and lets poppler and qpdf
// judge: the words in content order, each box within 2 points of the word's
// hOCR box (allowing for ink and side bearings), the standard font not
// embedded.
void judgeTextLayer(const std::string& hocr, Image& image, const std::vector<PlacedWord>& expected)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("page.pdf");
    std::string said;
    testsupport::writeFile(path, layeredPage(hocr, image, kDpi, "flate", said));
    EXPECT_EQ(said, "Warning: unclosed tag: '?xml'\n");
    EXPECT_TRUE(pdftest::qpdfAccepts(path));

    // The words in content order, column by column.
    std::string words, raw;
    for (const PlacedWord& w : expected)
        words += (words.empty() ? "" : " ") + w.text;
    const auto text = testsupport::run("pdftotext -raw " + testsupport::quoted(path) + " -");
    ASSERT_EQ(text.status, 0);
    std::istringstream rawWords(text.output);
    for (std::string w; rawWords >> w;)
        raw += (raw.empty() ? "" : " ") + w;
    EXPECT_EQ(raw, words);

    const auto layout = testsupport::run("pdftotext -bbox-layout " + testsupport::quoted(path) + " -");
    ASSERT_EQ(layout.status, 0);
    size_t found = 0;
    for (size_t at = layout.output.find("<word "); at != std::string::npos;
         at = layout.output.find("<word ", at + 1), ++found) {
        ASSERT_LT(found, expected.size());
        const PlacedWord& w = expected[found];
        SCOPED_TRACE(w.text);
        const size_t textStart = layout.output.find('>', at) + 1;
        EXPECT_EQ(layout.output.substr(textStart, layout.output.find('<', textStart) - textStart), w.text);
        // Poppler's vertical extent is the font's ascent and descent: the
        // bottom of a word without descenders lies a descent below its box.
        const double size = w.y2 - w.y1 >= 24 ? 18 : 12;
        const double descent = size * 207 / 1000;
        const double box[4] = {w.x1 * 72.0 / kDpi, w.y1 * 72.0 / kDpi, w.x2 * 72.0 / kDpi,
                               w.y2 * 72.0 / kDpi + descent};
        // An OCR box ends where the ink does, the text's advance its side
        // bearings later: up to a tenth of the size for a large heading.
        const double slack[4] = {2, 2, 2 + size / 10, 2};
        const char* names[4] = {"xMin=\"", "yMin=\"", "xMax=\"", "yMax=\""};
        for (int k = 0; k < 4; ++k) {
            const size_t value = layout.output.find(names[k], at) + 6;
            EXPECT_NEAR(std::stod(layout.output.substr(value, 20)), box[k], slack[k]) << names[k];
        }
    }
    EXPECT_EQ(found, expected.size());

    const auto fonts = testsupport::run("pdffonts " + testsupport::quoted(path));
    ASSERT_EQ(fonts.status, 0);
    EXPECT_THAT(fonts.output, Not(HasSubstr("Courier")));
    EXPECT_THAT(fonts.output, testing::ContainsRegex("Helvetica +Type 1 +WinAnsi +no +no"));
}

TEST(TextLayer, TwoColumnPageJudgedByPoppler)
{
    const TwoColumnPage page;
    testsupport::TempDir dir;
    Image image = renderPage(page, dir);
    judgeTextLayer(page.hocr, image, page.readingOrder());
}

// The same page recognised by tesseract: its hOCR as it writes it, its word
// boxes as it measures them.
TEST(TextLayer, TesseractPageJudgedByPoppler)
{
    const TwoColumnPage page;
    testsupport::TempDir dir;
    Image image = renderPage(page, dir);
    const auto ocr = testsupport::run("tesseract " + testsupport::quoted(dir.file("page.pgm")) + " " +
                                      testsupport::quoted(dir.file("ocr")) + " --dpi 150 hocr", true);
    ASSERT_EQ(ocr.status, 0) << ocr.output;
    const std::string hocr = testsupport::readFile(dir.file("ocr.hocr"));
    std::vector<PlacedWord> expected = wordsOf(hocr);
    // Tesseract reads the page as laid out: heading, left column, right.
    const std::vector<PlacedWord> known = page.readingOrder();
    ASSERT_EQ(expected.size(), known.size());
    for (size_t i = 0; i < known.size(); ++i)
        EXPECT_EQ(expected[i].text, known[i].text);
    judgeTextLayer(hocr, image, expected);
}

// Scanned license text: pages set by ImageMagick at 300 dpi in Nimbus Roman,
// straight and turned by 2 degrees, stored as a scan would store them
// (deflate, JPEG, fax-coded bilevel). Tesseract reads each page image; its
// hOCR becomes the page's text layer, and three text extractors judge the
// layer against what tesseract read: each finds the words (poppler,
// MuPDF and Ghostscript tell words apart differently: by the gaps between
// glyphs or by the spaces), poppler finds the phrases of each line, and
// each word poppler finds lies where tesseract saw it in the image.
const char* const kLicenseText =
    "The GNU General Public License is a free, copyleft license for\n"
    "software and other kinds of works.\n"
    "The licenses for most software and other practical works are designed\n"
    "to take away your freedom to share and change the works. By contrast,\n"
    "the GNU General Public License is intended to guarantee your freedom to\n"
    "share and change all versions of a program to make sure it remains free\n"
    "software for all its users. We, the Free Software Foundation, use the\n"
    "GNU General Public License for most of our software; it applies also to\n"
    "any other work released this way by its authors. You can apply it to\n"
    "your programs, too.";

// A tesseract word: its text, its box in pixels and its line.
struct ReadWord {
    std::string text;
    double x1, y1, x2, y2;
    int line;
};

std::vector<ReadWord> tesseractWords(const std::string& hocr)
{
    std::vector<ReadWord> words;
    int line = -1;
    for (size_t at = hocr.find("class='ocr"); at != std::string::npos; at = hocr.find("class='ocr", at + 1)) {
        if (hocr.compare(at, 17, "class='ocrx_word'") != 0) {
            line += hocr.compare(at, 16, "class='ocr_line'") == 0;
            continue;
        }
        ReadWord w{"", 0, 0, 0, 0, line};
        EXPECT_EQ(std::sscanf(hocr.c_str() + hocr.find("bbox ", at), "bbox %lf %lf %lf %lf", &w.x1, &w.y1, &w.x2, &w.y2),
                  4);
        const size_t text = hocr.find('>', at) + 1;
        w.text = htmlDecode(hocr.substr(text, hocr.find('<', text) - text));
        if (!w.text.empty())
            words.push_back(w);
    }
    return words;
}

// The share of `expected` found among the words of `text`, each found once.
double recall(const std::vector<ReadWord>& expected, const std::string& text)
{
    std::map<std::string, int> found;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        ++found[w];
    size_t hits = 0;
    for (const ReadWord& w : expected)
        if (found[w.text] > 0) {
            --found[w.text];
            ++hits;
        }
    return expected.empty() ? 0 : double(hits) / double(expected.size());
}

std::string oneLine(const std::string& text)
{
    std::string out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

TEST(TextLayer, ScannedPagesAreFoundWhereTesseractReadsThem)
{
    constexpr int kScanDpi = 300;
    const struct {
        const char* why;
        double skew;           // degrees, clockwise
        const char* encoding;  // of the page image
        bool bilevel;
    } pages[] = {
        {"straight, deflated gray", 0, "flate", false},
        {"2 degrees clockwise, JPEG", 2, "jpeg", false},
        {"2 degrees counter-clockwise, fax-coded", -2, "ccitt", true},
    };
    testsupport::TempDir dir;
    const std::string set = dir.file("set.pgm");
    const auto made = testsupport::run("convert -density 300 -background white -fill black -font NimbusRoman-Regular "
                                       "-pointsize 11 -interline-spacing 6 label:" + testsupport::quoted(kLicenseText) +
                                       " -bordercolor white -border 90 -colorspace gray -depth 8 " +
                                       testsupport::quoted(set), true);
    ASSERT_EQ(made.status, 0) << made.output;
    std::vector<double> distances;
    for (const auto& p : pages) {
        SCOPED_TRACE(p.why);
        const std::string scan = dir.file("scan.pgm"), pdf = dir.file("scan.pdf");
        const auto turned = testsupport::run("convert " + testsupport::quoted(set) + " -background white -rotate " +
                                             std::to_string(p.skew) + " +repage" + (p.bilevel ? " -threshold 50%" : "") +
                                             " -depth 8 " + testsupport::quoted(scan), true);
        ASSERT_EQ(turned.status, 0) << turned.output;
        // On one thread: tesseract's OpenMP workers spin for minutes on a busy machine.
        const auto ocr = testsupport::run("OMP_THREAD_LIMIT=1 tesseract " + testsupport::quoted(scan) + " " +
                                          testsupport::quoted(dir.file("ocr")) + " --dpi 300 hocr", true);
        ASSERT_EQ(ocr.status, 0) << ocr.output;
        const std::string hocr = testsupport::readFile(dir.file("ocr.hocr"));
        const std::vector<ReadWord> read = tesseractWords(hocr);
        ASSERT_GT(read.size(), 100u);

        Image image;
        ASSERT_GT(ImageCodec::Read(scan, image), 0);
        if (p.bilevel)
            colorspace_by_name(image, "bw");
        std::string said;
        testsupport::writeFile(pdf, layeredPage(hocr, image, kScanDpi, p.encoding, said));

        const auto poppler = testsupport::run("pdftotext " + testsupport::quoted(pdf) + " -");
        const auto mupdf = testsupport::run("mutool draw -F txt -o - " + testsupport::quoted(pdf));
        const auto ghostscript =
            testsupport::run("gs -q -dNOPAUSE -dBATCH -sDEVICE=txtwrite -sOutputFile=- " + testsupport::quoted(pdf));
        EXPECT_GE(recall(read, poppler.output), 0.97) << poppler.output;
        EXPECT_GE(recall(read, mupdf.output), 0.97) << mupdf.output;
        EXPECT_GE(recall(read, ghostscript.output), 0.97) << ghostscript.output;
        std::printf("%s: recall of tesseract's %zu words: pdftotext %.3f, mutool %.3f, gs txtwrite %.3f\n", p.why,
                    read.size(), recall(read, poppler.output), recall(read, mupdf.output),
                    recall(read, ghostscript.output));

        // Every three words of a line that tesseract read are found together
        // in the order of the content (pdftotext -raw) and by MuPDF, which
        // follows a tilted line. Poppler's layout analysis takes a line
        // that rises or falls by more than half its size as two lines, and
        // reads the higher first: on the straight page it finds every phrase.
        const std::string raw = oneLine(testsupport::run("pdftotext -raw " + testsupport::quoted(pdf) + " -").output);
        const std::string laidOut = oneLine(poppler.output), followed = oneLine(mupdf.output);
        int phrases = 0, inLayout = 0;
        for (size_t i = 0; i + 2 < read.size(); ++i)
            if (read[i].line == read[i + 2].line) {
                const std::string phrase = read[i].text + " " + read[i + 1].text + " " + read[i + 2].text;
                EXPECT_THAT(raw, HasSubstr(phrase));
                EXPECT_THAT(followed, HasSubstr(phrase));
                if (p.skew == 0) {
                    EXPECT_THAT(laidOut, HasSubstr(phrase));
                }
                ++phrases;
                inLayout += laidOut.find(phrase) != std::string::npos;
            }
        std::printf("%s: phrases of three words found by pdftotext's layout analysis: %d of %d\n", p.why, inLayout,
                    phrases);

        // Each word's box against tesseract's: the left and right edges and
        // the middle between top and bottom, the farthest of the three. A
        // word found more than once is taken where it lies nearest.
        const auto layout = testsupport::run("pdftotext -bbox " + testsupport::quoted(pdf) + " -");
        std::multimap<std::string, std::array<double, 4>> layer;
        for (size_t at = layout.output.find("<word "); at != std::string::npos;
             at = layout.output.find("<word ", at + 1)) {
            std::array<double, 4> box;
            ASSERT_EQ(std::sscanf(layout.output.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
                                  &box[0], &box[1], &box[2], &box[3]),
                      4);
            for (double& v : box)
                v = v * kScanDpi / 72;
            const size_t start = layout.output.find('>', at) + 1;
            layer.emplace(htmlDecode(layout.output.substr(start, layout.output.find('<', start) - start)), box);
        }
        std::vector<double> page;
        for (const ReadWord& w : read) {
            double nearest = INFINITY;
            for (auto [it, end] = layer.equal_range(w.text); it != end; ++it) {
                const auto& b = it->second;
                nearest = std::min(nearest, std::max({std::fabs(b[0] - w.x1), std::fabs(b[2] - w.x2),
                                                      std::fabs((b[1] + b[3]) / 2 - (w.y1 + w.y2) / 2)}));
            }
            if (std::isfinite(nearest)) {
                EXPECT_LE(nearest, 10) << w.text << " at " << w.x1 << "," << w.y1;
                page.push_back(nearest);
            }
        }
        EXPECT_GE(double(page.size()), 0.97 * double(read.size()));
        std::sort(page.begin(), page.end());
        std::printf("%s: layer words from tesseract's: median %.1f px, farthest %.1f px\n", p.why,
                    page[page.size() / 2], page.back());
    }
}

TEST(TextExport, TwoColumnPageMatchesGoldenFiles)
{
    const TwoColumnPage page;
    testsupport::TempDir dir;
    for (const std::string format : {"txt", "html", "rtf"}) {
        SCOPED_TRACE(format);
        testing::internal::CaptureStderr();
        const std::string body = exportText(page.hocr, format);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(body, fromSource("twocolumn." + format));
        if (format == "html") {
            const std::string file = dir.file("page.html");
            testsupport::writeFile(file, "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>page</title>"
                                         "</head><body>\n" + body + "\n</body></html>\n");
            const auto lint = testsupport::run("xmllint --html --noout " + testsupport::quoted(file), true);
            EXPECT_EQ(lint.status, 0);
            EXPECT_EQ(lint.output, "");
        } else if (format == "rtf") {
            const std::string file = dir.file("page.rtf");
            testsupport::writeFile(file, "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}}\n" + body + "}\n");
            const auto text = testsupport::run("unrtf --text " + testsupport::quoted(file), true);
            EXPECT_EQ(text.status, 0) << text.output;
            EXPECT_THAT(text.output, HasSubstr("The old mill stood beside the dark north bank"));
            EXPECT_THAT(text.output, HasSubstr("waited for the thaw"));
        }
    }
}

}  // namespace
