// The OCR program Glyphmere: its command line, its languages, the results it
// makes from tesseract's TSV, its pre-filters, and the program run on pages
// that ImageMagick renders.

#include "platform/ocr/CompactHocr.hpp"
#include "platform/ocr/Glyphmere.hpp"
#include "platform/ocr/GlyphmereOptions.hpp"
#include "platform/ocr/PreFilter.hpp"
#include "platform/ocr/Tesseract.hpp"

#include "ChildProcess.hpp"
#include "MainLoop.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

namespace {

// The words of a text, split at any white space.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::string word;
    // The added space ends the last word, so nothing is left to store after the loop. The cast is
    // needed because isspace is undefined for negative char values.
    for (const char c : text + " ")
        if (std::isspace(static_cast<unsigned char>(c))) {
            // Runs of white space would otherwise add empty words.
            if (!word.empty())
                out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    return out;
}

}  // namespace

// The parser is strict about order: language, format, output, input, then at most one filter, then
// the speller. Each rejected row breaks one of these rules.
TEST(GlyphmereOptions, TakesExactlyTheCommandLineRows)
{
    // The last three fields count only in valid rows; the others leave them empty.
    struct Row {
        const char* line;
        bool valid;
        platform::OcrFormat format;
        platform::PreFilter filter;
        bool speller;
    };
    using F = platform::PreFilter;
    using O = platform::OcrFormat;
    const Row rows[] = {
        {"-l en -f hocr -o out in", true, O::Hocr, F::None, false},
        {"-l de -f text -o out in --speller", true, O::Text, F::None, true},
        {"-l fr -f hocr -o out in --dotmatrix", true, O::Hocr, F::DotMatrix, false},
        {"-l nl -f hocr -o out in --fax --speller", true, O::Hocr, F::Fax, true},
        {"-l en -f hocr -o out in --speller --fax", false, {}, {}, {}},  // the mode comes first
        {"-l en -f hocr -o out in --fax --dotmatrix", false, {}, {}, {}},
        {"-l en -f pdf -o out in", false, {}, {}, {}},
        {"-f hocr -l en -o out in", false, {}, {}, {}},
        {"-l en -f hocr -o out", false, {}, {}, {}},
        {"-l en -f hocr -o out in extra", false, {}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        std::string error;
        // The parser gets the arguments without the program's name in front.
        const auto options = platform::parseGlyphmereOptions(words(row.line), error);
        ASSERT_EQ(options.has_value(), row.valid) << error;
        if (!row.valid) {
            EXPECT_THAT(error, HasSubstr("usage: Glyphmere -l CODE"));
            // A rejected line yields no options, so the checks below would dereference an empty
            // optional.
            continue;
        }
        EXPECT_EQ(options->format, row.format);
        EXPECT_EQ(options->filter, row.filter);
        EXPECT_EQ(options->speller, row.speller);
        EXPECT_EQ(options->output, "out");
        EXPECT_EQ(options->input, "in");
    }
}

// Each application code has to lead to the right tesseract language, and the two digit codes share
// the English data with a whitelist on top.
TEST(GlyphmereOptions, MapsTheApplicationsLanguageCodes)
{
    const std::pair<const char*, const char*> rows[] = {
        {"en", "eng"}, {"fr", "fra"}, {"de", "deu"}, {"it", "ita"}, {"pt", "por"}, {"es", "spa"}, {"sv", "swe"},
        {"da", "dan"}, {"no", "nor"}, {"pl", "pol"}, {"ru", "rus"}, {"tr", "tur"}, {"bg", "bul"}, {"cs", "ces"},
        {"et", "est"}, {"hu", "hun"}, {"hr", "hrv"}, {"lv", "lav"}, {"lt", "lit"}, {"ro", "ron"}, {"sl", "slv"},
        {"uk", "ukr"}, {"sr", "srp"}, {"fi", "fin"}, {"nl", "nld"}, {"digits", "eng"}, {"digits+", "eng"},
    };
    for (const auto& [code, tesseract] : rows) {
        SCOPED_TRACE(code);
        const platform::OcrLanguage* language = platform::findOcrLanguage(code);
        ASSERT_NE(language, nullptr);
        // Compares the characters; EXPECT_EQ would compare the two pointers.
        EXPECT_STREQ(language->tesseract, tesseract);
        // A whitelist exists for the codes starting with "digits" and for no other row, so
        // ordinary languages keep their full alphabet.
        EXPECT_EQ(language->whitelist != nullptr, std::string(code).starts_with("digits"));
    }
    // The package name is built from tesseract's three-letter code, not from the application's
    // "de".
    EXPECT_EQ(platform::languagePackage(*platform::findOcrLanguage("de")), "tesseract-ocr-deu");
    std::string error;
    EXPECT_FALSE(platform::parseGlyphmereOptions(words("-l xx -f hocr -o out in"), error));
    // A well-formed line with an unknown code names the code in its message instead of printing
    // the usage text.
    EXPECT_EQ(error, "unknown language code \"xx\"");
}

// The argument order is part of the check. The first request turns on each optional part, the
// second leaves all of them out.
TEST(GlyphmereTesseract, ArgumentsForDictionariesDigitsAndResolution)
{
    platform::TesseractRequest request;
    request.image = "page.bmp";
    request.language = platform::findOcrLanguage("digits");
    // Switching the dictionaries off adds two settings, one for the system word list and one for
    // the frequent words.
    request.dictionaries = false;
    request.dpi = 204;
    EXPECT_THAT(platform::tesseractArguments(request),
                ElementsAre("tesseract", "page.bmp", "stdout", "-l", "eng", "--dpi", "204", "-c",
                            "tessedit_char_whitelist=0123456789", "-c", "load_system_dawg=0", "-c",
                            "load_freq_dawg=0", "tsv"));
    // The same request is reused, so a whitelist left over from the digits would show up in the
    // second list.
    request.language = platform::findOcrLanguage("fr");
    request.dictionaries = true;
    // Zero means that the resolution is unknown, and the --dpi pair is then left out.
    request.dpi = 0;
    EXPECT_THAT(platform::tesseractArguments(request),
                ElementsAre("tesseract", "page.bmp", "stdout", "-l", "fra", "tsv"));
}

namespace {

// tesseract's TSV of a page with two paragraphs: a line of two words, then
// two lines, one holding markup characters; a row of another level and a
// broken row between them.
const std::string kTsv =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n"
    "1\t1\t0\t0\t0\t0\t0\t0\t2480\t800\t-1\t\n"
    "2\t1\t1\t0\t0\t0\t201\t263\t813\t48\t-1\t\n"
    "3\t1\t1\t1\t0\t0\t201\t263\t813\t48\t-1\t\n"
    "4\t1\t1\t1\t1\t0\t201\t263\t813\t48\t-1\t\n"
    "5\t1\t1\t1\t1\t1\t201\t264\t84\t37\t96.9\tThe\n"
    "5\t1\t1\t1\t1\t2\t302\t264\t116\t47\t96.7\tquick\n"
    "5\t1\t1\t1\t1\tbroken\n"
    "3\t1\t1\t2\t0\t0\t200\t363\t555\t148\t-1\t\n"
    "4\t1\t1\t2\t1\t0\t200\t363\t555\t48\t-1\t\n"
    "5\t1\t1\t2\t1\t1\t200\t364\t68\t37\t96.8\t\"A&B\"\n"
    "5\t1\t1\t2\t1\t2\t287\t364\t85\t47\t96.0\t<x>\n"
    "4\t1\t1\t2\t2\t0\t200\t463\t90\t48\t-1\t\n"
    "5\t1\t1\t2\t2\t1\t200\t464\t90\t37\t95.0\tdog\n";

}  // namespace

// Each text line becomes a paragraph element of its own, so the second TSV paragraph, with two
// lines, gives two. The row cut short after "broken" is dropped and does not spoil its neighbours.
TEST(GlyphmereResults, CompactHocrFromTsv)
{
    // TSV gives left, top, width and height, while a bbox holds left, top, right and bottom: the
    // first line's 201, 263, 813, 48 become 201 263 1014 311, since 201 + 813 = 1014 and 263 + 48
    // = 311.
    EXPECT_EQ(platform::compactHocr(kTsv),
              "<div class=\"ocr_page\" title=\"bbox 0 0 2480 800\">\n"
              "<p title=\"bbox 201 263 1014 311\"><span title=\"bbox 201 264 285 301\">The</span> "
              "<span title=\"bbox 302 264 418 311\">quick</span></p>\n"
              "<p title=\"bbox 200 363 755 411\"><span title=\"bbox 200 364 268 401\">&quot;A&amp;B&quot;</span> "
              "<span title=\"bbox 287 364 372 411\">&lt;x&gt;</span></p>\n"
              "<p title=\"bbox 200 463 290 511\"><span title=\"bbox 200 464 290 501\">dog</span></p>\n"
              "</div>\n");
    // A page without words still gives a result.
    EXPECT_EQ(platform::compactHocr(kTsv.substr(0, kTsv.find("2\t1\t1"))),
              "<div class=\"ocr_page\" title=\"bbox 0 0 2480 800\">\n</div>\n");
}

// Words are joined by one space and lines by a newline, an empty line separates the paragraphs,
// and a form feed ends the page. Markup characters stay as they are, unlike in the hOCR.
TEST(GlyphmereResults, PlainTextFromTsv)
{
    EXPECT_EQ(platform::plainText(kTsv), "The quick\n\n\"A&B\" <x>\ndog\n\f");
    // Even without any rows the page end is written, so the output is never empty.
    EXPECT_EQ(platform::plainText(""), "\f");
}

namespace {

// A raster drawn from rows of '#' (ink) and '.' (paper).
platform::InkRaster raster(const std::vector<std::string>& rows, int dpi = 300)
{
    // The width comes from the first row, so there must be at least one row and all must be
    // equally long.
    platform::InkRaster r;
    r.width = int(rows[0].size());
    r.height = int(rows.size());
    r.dpi = dpi;
    // Pixels are stored row after row from the top, so the one at (x, y) lands at index y * width
    // + x. In an 11-pixel-wide picture, (2, 1) is element 13.
    for (const std::string& row : rows)
        for (const char c : row)
            r.ink.push_back(c == '#');
    return r;
}

// Turns a raster back into the drawing that `raster` takes, so a failed comparison prints two
// pictures instead of a list of flags.
std::vector<std::string> rows(const platform::InkRaster& r)
{
    std::vector<std::string> out;
    for (int y = 0; y < r.height; ++y) {
        std::string row;
        for (int x = 0; x < r.width; ++x)
            row += r.at(x, y) ? '#' : '.';
        out.push_back(row);
    }
    return out;
}

}  // namespace

TEST(GlyphmerePreFilter, DotMatrixJoinsDotsAndKeepsGaps)
{
    // Dots one pixel apart become one blot, a column of dots a stroke; the
    // gap of three between two characters stays.
    auto r = raster({
        "...........",
        "...........",
        "..#.#...#..",
        "...........",
        "..#.#...#..",
        "...........",
        "...........",
    });
    platform::applyPreFilter(r, platform::PreFilter::DotMatrix);
    // The ink fills columns 2 to 4 and rows 2 to 4, the span of the dots, without growing past
    // their outer edges. Columns 5 to 7 stay white, so the two characters do not merge.
    EXPECT_THAT(rows(r), ElementsAreArray({
                             "...........",
                             "...........",
                             "..###...#..",
                             "..###...#..",
                             "..###...#..",
                             "...........",
                             "...........",
                         }));
}

TEST(GlyphmerePreFilter, FaxRemovesSpecksAndFillsHoles)
{
    // Two lone specks, at (0, 0) and (1, 4), and a block of ink in columns 3 to 7 with one hole at
    // (5, 2).
    auto r = raster({
        "#.......",
        "...#####",
        "...##.##",
        "...#####",
        ".#......",
    });
    platform::applyPreFilter(r, platform::PreFilter::Fax);
    // The picture agrees with a majority vote over each 3 by 3 neighbourhood. The hole has eight
    // inked pixels of nine and fills, a speck has one and goes. The corner at (3, 1) has four and
    // goes as well, while (4, 1) beside it has five and stays.
    EXPECT_THAT(rows(r), ElementsAreArray({
                             "........",
                             "....###.",
                             "...#####",
                             "....###.",
                             "........",
                         }));
}

// One picture in three pixel depths must give the same raster, which shows that ink is decided by
// colour and not by the stored bit pattern.
TEST(GlyphmerePreFilter, ReadsBmpsMadeByImageMagick)
{
    testsupport::TempDir dir;
    // A 1-bit, an 8-bit palette and a 24-bit BMP of the same little picture.
    const std::string bitmap = dir.file("ink.pbm");
    // In a plain PBM, 1 is black. The three rows all differ, so a reader that forgets that BMP
    // files usually store the bottom row first would return the picture upside down.
    testsupport::writeFile(bitmap, "P1\n5 3\n1 0 0 0 1\n0 1 0 1 0\n0 0 1 0 0\n");
    for (const std::string type : {"bilevel", "palette", "truecolor"}) {
        SCOPED_TRACE(type);
        const std::string bmp = dir.file(type + ".bmp");
        // BMP3 asks for the version 3 header. The file holds the density in whole pixels per
        // metre, so 200 per inch is stored as 7874.
        const auto made = testsupport::run("convert " + bitmap + " -units PixelsPerInch -density 200 -type " + type +
                                               " BMP3:" + bmp, true);
        ASSERT_EQ(made.status, 0) << made.output;
        platform::InkRaster r;
        std::string error;
        ASSERT_TRUE(platform::readBmp(testsupport::readFile(bmp), r, error)) << error;
        // 7874 * 0.0254 is 199.9996, so the reader has to round; cutting off the fraction would
        // give 199.
        EXPECT_EQ(r.dpi, 200);
        // Five pixels do not fill a row to the multiple of four bytes that BMP demands: at 24 bits
        // they take 15 bytes and one of padding. A reader that ignored the padding would shift the
        // later rows.
        EXPECT_THAT(rows(r), ElementsAre("#...#", ".#.#.", "..#.."));
        // Our PBM of it reads back the same through netpbm.
        testsupport::writeFile(dir.file("back.pbm"), platform::toPbm(r));
        const auto plain = testsupport::run("pnmtopnm -plain " + dir.file("back.pbm"));
        EXPECT_EQ(plain.output, "P1\n5 3\n10001\n01010\n00100\n");
    }
}

// Each row pairs bytes with the message they must produce, so a file refused for the wrong reason
// fails too. The hand-made headers are 62 bytes: 14 for the file header, 40 for the image header
// and 8 for a palette of two colours.
TEST(GlyphmerePreFilter, RefusesWhatIsNotAnUncompressedBmp)
{
    // The second row has the right signature but only 22 bytes, too few for both headers.
    const std::pair<const char*, std::string> rows[] = {
        {"not a BMP file", "P4\n1 1\n\0"},
        {"not a BMP file", std::string("BM") + std::string(20, '\0')},
        {"bad image dimensions", [] {
             // A valid 1-bit header except for the width at offset 18, which is zero.
             std::string b(62, '\0');
             b[0] = 'B', b[1] = 'M', b[10] = 62, b[14] = 40, b[18] = 0, b[22] = 1, b[26] = 1, b[28] = 1;
             return b;
         }()},
        {"truncated pixel data", [] {
             // 100 by 100 pixels at one bit need 13 bytes a row, padded to 16, so 1600 bytes of
             // pixels; this file ends where they should begin.
             std::string b(62, '\0');
             b[0] = 'B', b[1] = 'M', b[10] = 62, b[14] = 40, b[18] = 100, b[22] = 100, b[26] = 1, b[28] = 1;
             return b;
         }()},
        {"only uncompressed BMP files", [] {
             // The field at offset 30 is the compression. One stands for run-length coding of
             // 8-bit pixels, and only zero means plain pixels.
             std::string b(62, '\0');
             b[0] = 'B', b[1] = 'M', b[10] = 62, b[14] = 40, b[18] = 1, b[22] = 1, b[26] = 1, b[28] = 8, b[30] = 1;
             return b;
         }()},
    };
    for (const auto& [message, bytes] : rows) {
        SCOPED_TRACE(message);
        platform::InkRaster r;
        std::string error;
        EXPECT_FALSE(platform::readBmp(bytes, r, error));
        EXPECT_THAT(error, HasSubstr(message));
    }
}

namespace {

// A BMP of known lines of text at 300 dpi, drawn by ImageMagick; `extra`
// goes before the output (an effect applied to the drawn page).
std::string renderedBmp(const testsupport::TempDir& dir, const std::vector<std::string>& lines,
                        const std::string& extra = "")
{
    // Collects one drawing operation for each line, quoted for the shell because the texts contain
    // characters such as "&" and parentheses.
    std::string draw;
    // The baseline of the first line. Later ones follow 90 pixels apart, and after the loop y is
    // one step beyond the last, which makes it the page height: two lines sit at 120 and 210 on a
    // page 300 high.
    int y = 120;
    for (const std::string& line : lines) {
        draw += " -annotate +100+" + std::to_string(y) + " " + testsupport::quoted(line);
        y += 90;
    }
    const std::string path = dir.file("page.bmp");
    // The density comes after the drawing, so it only labels the file and the letters are 40
    // pixels in size, or 40 / 300 * 72 = 9.6 points in print. -monochrome leaves pure black and
    // white.
    const auto made = testsupport::run("convert -size 1800x" + std::to_string(y) +
                                           " xc:white -font /usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"
                                           " -pointsize 40 -fill black" + draw + extra +
                                           " -monochrome -units PixelsPerInch -density 300 BMP3:" + path,
                                       true);
    // ASSERT cannot be used in a function that returns a value, so a failed drawing is recorded
    // here and the caller goes on.
    EXPECT_EQ(made.status, 0) << made.output;
    return path;
}

// Runs the program named by the environment variable. The arguments reach the shell as they stand,
// so one string can carry several of them.
testsupport::CommandResult glyphmere(const std::string& arguments)
{
    return testsupport::run(testsupport::quoted(testsupport::fromEnvironment("ONDREL_GLYPHMERE")) + " " + arguments,
                            true);
}

}  // namespace

// Input and output are the same path here, so the page has to be read before the result is written
// over it.
TEST(GlyphmereProgram, WritesCompactHocrOverItsInput)
{
    testsupport::TempDir dir;
    const std::string page = renderedBmp(dir, {"Sale of 12 chairs & 3 tables", "Die Lieferung kommt morgen"});
    const auto run = glyphmere("-l de -f hocr -o " + page + " " + page);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string hocr = testsupport::readFile(page);
    EXPECT_THAT(hocr, HasSubstr(">Sale</span> <span title=\"bbox "));
    // A bare ampersand would make the markup ill-formed, so the one drawn on the page must arrive
    // escaped.
    EXPECT_THAT(hocr, HasSubstr(">&amp;</span>"));
    EXPECT_THAT(hocr, HasSubstr(">Lieferung</span>"));
    // Well-formed markup, judged by xmllint.
    const auto lint = testsupport::run("xmllint --noout " + page, true);
    EXPECT_EQ(lint.status, 0) << lint.output;
    // No working file may remain beside the page, which keeps its name although it now holds
    // markup.
    EXPECT_THAT(testsupport::folderEntries(dir.path()), ElementsAre("page.bmp"));
}

// Output goes to a separate file, and --speller follows the input as the command line demands.
TEST(GlyphmereProgram, WritesPlainText)
{
    testsupport::TempDir dir;
    const std::string page = renderedBmp(dir, {"Le chat dort sur la chaise", "pendant que nous mangeons"});
    const std::string out = dir.file("out.txt");
    const auto run = glyphmere("-l fr -f text -o " + out + " " + page + " --speller");
    ASSERT_EQ(run.status, 0) << run.output;
    // tesseract finds two blocks here, an empty line apart as in its own text.
    EXPECT_EQ(testsupport::readFile(out), "Le chat dort sur la chaise\n\npendant que nous mangeons\n\f");
}

// The program's text is tesseract's own for the page, word for word: what
// the program runs tesseract with (its preloaded library among it) changes
// no result.
TEST(GlyphmereProgram, ReadsWhatTesseractReadsOnItsOwn)
{
    testsupport::TempDir dir;
    // The empty string draws nothing but still takes its 90 pixels, which sets the last two lines
    // apart as a second paragraph.
    const std::string page = renderedBmp(
        dir, {"This program is free software: you can redistribute it", "and/or modify it under the terms of the",
              "GNU General Public License as published by the Free", "Software Foundation, either version 3 of the",
              "License, or (at your option) any later version.", "", "Delivery note 4711 of 12 March 2024:",
              "3 boxes, 17.5 kg; received with thanks (signed)"});
    const std::string out = dir.file("out.txt");
    const auto run = glyphmere("-l en -f text -o " + out + " " + page);
    ASSERT_EQ(run.status, 0) << run.output;
    // Tesseract is held to one thread, and its messages are thrown away so that only the
    // recognised text is compared.
    const auto own = testsupport::run("OMP_THREAD_LIMIT=1 tesseract " + page + " stdout -l eng 2>/dev/null");
    ASSERT_EQ(own.status, 0);
    // Comparing words leaves differences in spacing and line breaks out of account.
    EXPECT_THAT(words(testsupport::readFile(out)), ElementsAreArray(words(own.output)));
    // Two empty results would also be equal, so one word known to be on the page must have been
    // read.
    EXPECT_THAT(words(own.output), testing::Contains("Delivery"));
}

// The page mixes letters and digits, and the whitelist has to keep the letters out of the result.
TEST(GlyphmereProgram, DigitsReadOnlyDigits)
{
    testsupport::TempDir dir;
    const std::string page = renderedBmp(dir, {"Order 4711 of 2024"});
    const auto run = glyphmere("-l digits -f text -o " + page + " " + page);
    ASSERT_EQ(run.status, 0) << run.output;
    // What tesseract makes of the letters is left open: it may drop them or take them for digits.
    // Only the absence of letters and the real number are checked.
    EXPECT_THAT(testsupport::readFile(page), testing::Not(testing::ContainsRegex("[A-Za-z]")));
    EXPECT_THAT(testsupport::readFile(page), HasSubstr("4711"));
}

// A page whose file gives no resolution is read at the one tesseract
// estimates from its letters: for letters the size of 10-point print at 300
// dpi, one near that, not the 70 dpi it lays such a page out at when it is
// left to estimate while it reads. A page tesseract cannot read gives none.
TEST(GlyphmereTesseract, APageWithoutAResolutionGetsTesseractsEstimate)
{
    testsupport::TempDir dir;
    const std::string drawn = renderedBmp(dir, {"Nothing is lost when the program", "is killed in a batch"});
    const std::string page = dir.file("none.bmp");
    // Saves the same pixels again with the density removed, so the letters are all that an
    // estimate can go by.
    ASSERT_EQ(testsupport::run("convert " + testsupport::quoted(drawn) + " -units Undefined -density 0 BMP3:" +
                                   testsupport::quoted(page),
                               true)
                  .status,
              0);
    platform::TesseractRequest request;
    request.image = page;
    request.language = platform::findOcrLanguage("en");
    const int dpi = platform::estimatedResolution(request);
    // The estimate follows from measured letters and is not exact, hence a range around 300.
    EXPECT_GE(dpi, 200);
    EXPECT_LE(dpi, 600);
    request.image = dir.file("missing.bmp");
    // Zero is also the value for which tesseractArguments leaves out --dpi, so a failed estimate
    // can go into a request unchanged.
    EXPECT_EQ(platform::estimatedResolution(request), 0);
}

// Status 2 is a wrong command line, 69 means that recognition cannot work at all, and 1 is a
// failure of this page only. After each of them the page must be as it was.
TEST(GlyphmereProgram, FailuresLeaveTheInputAndExitNonZero)
{
    // The junk file and the empty language folder live outside `dir`, so that `dir` can be checked
    // for holding the page and nothing else.
    testsupport::TempDir dir, tessdata, elsewhere;
    const std::string page = renderedBmp(dir, {"Nothing to read here"});
    // The bytes before any run, compared again after each row.
    const std::string image = testsupport::readFile(page);
    const std::string junk = elsewhere.file("junk.bmp");
    testsupport::writeFile(junk, "no image at all");
    struct Row {
        const char* why;
        std::string arguments;
        int status;
        std::string message;
    };
    const Row rows[] = {
        {"unknown language", "-l xx -f hocr -o " + page + " " + page, 2, "Glyphmere: unknown language code \"xx\""},
        {"wrong command line", "-l en -f hocr " + page, 2, "usage: Glyphmere"},
        // Status 69: recognition is unavailable, no page will fare better.
        {"missing language pack", "-l de -f hocr -o " + page + " " + page, 69,
         "no language data for \"de\" (" + tessdata.path() + "/deu.traineddata): install the package "
         "tesseract-ocr-deu"},
        {"tesseract not installed", "-l en -f hocr -o " + page + " " + page, 69,
         "Glyphmere: cannot run tesseract: No such file or directory"},
        {"unreadable image", "-l en -f hocr -o " + page + " " + junk, 1, "tesseract ended with status"},
        {"missing image", "-l en -f hocr -o " + page + " " + dir.file("none.bmp"), 1,
         "Glyphmere: " + dir.file("none.bmp") + ": No such file or directory"},
        {"filter on a missing image", "-l en -f hocr -o " + page + " " + dir.file("none.bmp") + " --fax", 1,
         "none.bmp: No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // An empty language folder for the missing pack; a PATH without tesseract.
        std::string prefix;
        // The assignment stands before the command, so the shell sets the variable for this one
        // run and the next row starts with the usual environment.
        if (std::string(row.why) == "missing language pack")
            prefix = "TESSDATA_PREFIX=" + tessdata.path() + " ";
        else if (std::string(row.why) == "tesseract not installed")
            prefix = "PATH=" + dir.path() + " ";
        const auto run = testsupport::run(prefix + testsupport::quoted(testsupport::fromEnvironment("ONDREL_GLYPHMERE")) +
                                              " " + row.arguments,
                                          true);
        EXPECT_EQ(run.status, row.status);
        EXPECT_THAT(run.output, HasSubstr(row.message));
        // Most rows name the page as their output, so a program that opened or emptied it before
        // recognition had succeeded would fail here.
        EXPECT_EQ(testsupport::readFile(page), image);
        // Shows that a failed run also takes its working files away.
        EXPECT_THAT(testsupport::folderEntries(dir.path()), ElementsAre("page.bmp"));
    }
}

// The result goes over the handed-over file in place: the file stays the one
// the application holds locked, so a clean-up of another run never takes it
// for a file a killed run left.
TEST(GlyphmereProgram, TheResultStaysInTheFileHandedOver)
{
    testsupport::TempDir dir;
    const std::string page = renderedBmp(dir, {"Kept in the same file"});
    // The word `struct` is required, since the function stat hides the type of the same name.
    struct stat before {}, after {};
    ASSERT_EQ(stat(page.c_str(), &before), 0);
    const auto run = glyphmere("-l en -f text -o " + page + " " + page);
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(stat(page.c_str(), &after), 0);
    // An equal inode number shows that the file was written in place. Writing a new file and
    // renaming it over the page would leave the same name but another inode.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_THAT(testsupport::readFile(page), HasSubstr("Kept in the same file"));
}

// A result the folder has no room for (a full disk, here the file-size
// limit) makes recognition unavailable: no page would fare better.
TEST(GlyphmereProgram, NoRoomForTheResultIsUnavailable)
{
    testsupport::TempDir dir;
    // The result has to be larger than the limit: 24 words at about 45 bytes each, markup
    // included, come to some 1080 bytes. A shell counts a block as 512 or 1024 bytes, and the text
    // exceeds both.
    const std::string page = renderedBmp(dir, {"The quick brown fox jumps over the lazy dog again and again",
                                               "and the result of all these words takes more than a block"});
    // A path of its own, so that a half-written result would show up in the folder as a second
    // entry.
    const std::string out = dir.file("out.html");
    // The shell ignores SIGXFSZ for the program, which then sees EFBIG as on a full disk.
    const auto run = testsupport::run("trap '' XFSZ; ulimit -f 1; exec " +
                                          testsupport::quoted(testsupport::fromEnvironment("ONDREL_GLYPHMERE")) +
                                          " -l en -f hocr -o " + out + " " + page,
                                      true);
    EXPECT_EQ(run.status, 69) << run.output;
    EXPECT_THAT(run.output, HasSubstr("File too large"));
    // The part that fitted has to be removed, since a cut-off result could be taken for a complete
    // one.
    EXPECT_THAT(testsupport::folderEntries(dir.path()), ElementsAre("page.bmp"));
}

// SIGTERM, which the program gets when the application that started it dies,
// ends the tesseract it runs as well.
TEST(GlyphmereProgram, EndingTheProgramEndsTesseract)
{
    testsupport::TempDir dir, bin;
    const std::string page = renderedBmp(dir, {"Never read"});
    const std::string pidFile = dir.file("tesseract.pid");
    // The process number goes to a .part file that is then renamed, so the waiting loop never sees
    // the final name with half the content. `exec` lets sleep take over the shell's process, so
    // the number stays right, and the redirection lets go of the inherited output.
    testsupport::writeFile(bin.file("tesseract"), "#!/bin/sh\necho $$ > " + pidFile + ".part\nmv " + pidFile +
                                                      ".part " + pidFile + "\nexec sleep 60 >/dev/null 2>&1\n");
    // Without the execute bit the search through PATH would pass over the script.
    chmod(bin.file("tesseract").c_str(), 0755);
    testsupport::ChildProcess program({"env", "PATH=" + bin.path() + ":/usr/bin:/bin",
                                       testsupport::fromEnvironment("ONDREL_GLYPHMERE"), "-l", "en", "-f", "text",
                                       "-o", page, page});
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    while (access(pidFile.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(access(pidFile.c_str(), F_OK), 0) << "the stand-in tesseract never ran";
    // atoi stops at the newline that echo wrote after the number.
    const pid_t tesseract = std::atoi(testsupport::readFile(pidFile).c_str());
    kill(program.processId(), SIGTERM);
    program.finish();
    bool gone = false;
    // Waits up to 200 * 10 ms = 2 seconds, because an ended process keeps its number until its
    // parent has collected it.
    for (int i = 0; i < 200 && !gone; ++i) {
        // Signal 0 delivers nothing and only asks whether the process exists.
        gone = kill(tesseract, 0) != 0;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "tesseract " << tesseract << " outlived the program";
    if (!gone)
        kill(tesseract, SIGKILL);
}
