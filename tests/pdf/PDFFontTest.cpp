// Standard fonts: text operators, code assignment, encodings, ToUnicode maps
// and widths; pdftotext judges that the text comes back.

#include "pdf/PDF.hpp"
#include "pdf/PDFCodec.hpp"
#include "pdf/UnicodeMap.hpp"

#include "PdfFixtures.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using testing::HasSubstr;
using testing::Not;

namespace {

// One page of a fresh document: info 1, tree 2, catalog 3, page 4, content 5
// and its length 6; the first font is object 7.
struct TextPage {
    // The context writes through a pointer to this stream, so the stream is declared first:
    // members are built in order and destroyed in reverse.
    std::ostringstream out;
    PDFContext context{&out, "c", "", "", 0, 0, 0, 0, false};

    // content() goes through currentPage, so a page has to be open before a test shows text.
    TextPage() { context.beginPage(612, 792); }

    // The entry is a reference into the context's map, so the new font is stored there and a
    // second call with the same name returns the same object. Tests can thus inspect the codes
    // that show() assigned.
    PDFFont& font(const std::string& name)
    {
        PDFFont*& entry = context.fontMap[name];
        if (!entry)
            entry = new PDFFont(context.xref, name, context.fontCount);
        return *entry;
    }
    PDFContentStream& content() { return context.currentPage->content; }
    // Without advances the text comes out as plain Tj strings; with them it becomes TJ arrays that
    // carry the adjustments.
    void show(const std::string& name, const std::string& text, double size = 12,
              const std::vector<int>* advances = nullptr)
    {
        content().showText(font(name), text, size, advances, 100);
    }
    std::string operators() { return content().text.str(); }
    std::string finished()
    {
        context.finish();
        return out.str();
    }
};

// Encodes one code point as UTF-8. U+03A9 takes the two-byte branch: 0x3A9 >> 6 is 0x0E, giving
// CE, and the low six bits 0x29 give A9. The caller must pass a valid code point, since surrogates
// and values above U+10FFFF are not checked.
std::string utf8(uint32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | c >> 6);
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | c >> 12);
        s += char(0x80 | (c >> 6 & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | c >> 18);
        s += char(0x80 | (c >> 12 & 0x3F));
        s += char(0x80 | (c >> 6 & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

}  // namespace

TEST(PDFFont, StandardCharactersUseWinAnsiEncoding)
{
    TextPage page;
    page.content().beginText(0);
    page.show("Helvetica", "Hello");
    page.show("Helvetica", " (x\\y)");
    page.content().endText();
    page.content().beginText(0);
    page.show("Helvetica", "\xC2\xAC\xC3\xBE");  // U+00AC, U+00FE: WinAnsi 172 and 254
    page.content().endText();
    // Two strings in one text object share a single Tf, while the next BT repeats it. Parentheses
    // and backslashes are escaped, and the two-byte UTF-8 characters come out as single WinAnsi
    // bytes.
    EXPECT_EQ(page.operators(), "BT\n/F1 12 Tf\n(Hello)Tj\n( \\(x\\\\y\\))Tj\nET\nBT\n/F1 12 Tf\n(\xAC\xFE)Tj\nET\n");
    const std::string pdf = page.finished();
    EXPECT_EQ(pdftest::objectBody(pdf, 7), "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>");
    EXPECT_THAT(pdftest::objectBody(pdf, 4), HasSubstr("/ProcSet[/PDF/Text]/Font<</F1 7 0 R>>"));
}

TEST(PDFFont, LineFeedsAndAdvances)
{
    // Entry i is the adjustment after byte i of the text, and a line feed takes up an index too.
    // With "ab\nc", index 2 is the line feed, so a 30 there opens the array of the next line,
    // whereas a 30 at index 3 follows the "c".
    const std::vector<int> ab50c{0, 50, 0}, abc30{0, 0, 30}, abLfC30{0, 0, 0, 30};
    // At size 12 the first line feed sets the leading to 18 before T*, and the one directly after
    // it adds only another T*. Empty text still selects the font but shows no string.
    const struct {
        const char* name;
        std::string text;
        const std::vector<int>* advances;
        const char* operators;
    } cases[] = {
        {"line feed", "a\nb", nullptr, "(a)Tj 18 TL T*\n(b)Tj\n"},
        {"two line feeds", "a\n\nb", nullptr, "(a)Tj 18 TL T*\nT*\n(b)Tj\n"},
        {"advance inside", "abc", &ab50c, "[(ab)50(c)]TJ\n"},
        {"advance at the end", "abc", &abc30, "[(abc)30]TJ\n"},
        {"empty text", "", nullptr, ""},
        {"line feed with advances", "ab\nc", &abLfC30, "[(ab)]TJ 18 TL T*\n[(c)30]TJ\n"},
        {"advance at a line feed", "ab\nc", &abc30, "[(ab)]TJ 18 TL T*\n[30(c)]TJ\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextPage page;
        page.show("Helvetica", c.text, 12, c.advances);
        EXPECT_EQ(page.operators(), std::string("/F1 12 Tf\n") + c.operators);
    }
}

TEST(PDFFont, OtherCharactersGetFreeCodesAndAnEncoding)
{
    TextPage page;
    page.show("Helvetica", "\xCE\x91\xCE\xA9");  // Alpha, Omega
    // Characters outside WinAnsi take the lowest free codes from 1 upwards in order of appearance,
    // so Alpha is 1 and Omega is 2.
    EXPECT_EQ(page.operators(), "/F1 12 Tf\n(\x01\x02)Tj\n");
    const std::string pdf = page.finished();
    EXPECT_EQ(pdftest::objectBody(pdf, 7),
              "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding 8 0 R/ToUnicode 9 0 R/FirstChar 1/LastChar 2"
              "/Widths[600 600]>>");
    EXPECT_EQ(pdftest::objectBody(pdf, 8),
              "<</Type/Encoding/BaseEncoding/WinAnsiEncoding/Differences[1/Alpha/Omegagreek]>>");
    // Object 9 is the ToUnicode map, compressed, and object 10 its length. Each range maps one
    // code to the UTF-16 value in hex.
    const std::string cmap = pdftest::inflate(pdftest::streamData(pdf, 9));
    EXPECT_THAT(cmap, HasSubstr("2 beginbfrange\n<01> <01> <0391>\n<02> <02> <03a9>\nendbfrange\n"));
    EXPECT_EQ(pdftest::objectBody(pdf, 10), std::to_string(pdftest::streamData(pdf, 9).size()));
}

TEST(PDFFont, CodeSearchOrderAndTakenStandardCodes)
{
    {
        SCOPED_TRACE("the 32nd new character takes 254");
        TextPage page;
        std::string text;
        // The 31 letters fill codes 1 to 31. Code 32 is the standard code of the space, so the
        // next new character goes to the upper end of the table.
        for (uint32_t c = 0x410; c < 0x410 + 31; ++c)  // Cyrillic: no WinAnsi codes
            text += utf8(c);
        page.show("Courier", text + utf8(0x3C9));
        EXPECT_EQ(page.font("Courier").codes.at(0x3C9), 254);
    }
    {
        SCOPED_TRACE("space and no-break space share 32");
        TextPage page;
        testing::internal::CaptureStderr();
        // Both characters have WinAnsi code 32. The space comes first and keeps it, and the
        // no-break space falls back to the first free code, 1, with a message.
        page.show("Helvetica", " \xC2\xA0");
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("default mapping already remapped, in use"));
        EXPECT_EQ(page.font("Helvetica").codes.at(0x20), 32);
        EXPECT_EQ(page.font("Helvetica").codes.at(0xA0), 1);
    }
    {
        SCOPED_TRACE("characters without a glyph name");
        TextPage page;
        page.show("Helvetica", "\xE4\xB8\xAD\xF0\x9F\x98\x80");  // U+4E2D, U+1F600
        // The capture starts after show(), so the message about the missing name is shown to come
        // from writing the font, not from assigning the codes.
        testing::internal::CaptureStderr();
        const std::string pdf = page.finished();
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Adobe glyph name missing for: 0x4e2d"));
        EXPECT_THAT(pdftest::objectBody(pdf, 8), HasSubstr("[1/u4E2D/u1F600]"));
        // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, added to D800 give d83d, and
        // its lower ten, 0x200, added to DC00 give de00.
        EXPECT_THAT(pdftest::inflate(pdftest::streamData(pdf, 9)), HasSubstr("<02> <02> <d83dde00>\n"))
            << "code points above U+FFFF map to a surrogate pair";
    }
    {
        SCOPED_TRACE("a base font without widths, standard characters only");
        TextPage page;
        testing::internal::CaptureStderr();
        page.show("Times-Roman", "abc");
        const std::string pdf = page.finished();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_THAT(pdftest::objectBody(pdf, 7), HasSubstr("/Times-Roman/Encoding/WinAnsiEncoding>>"));
    }
}

TEST(PDFFont, FullFontContinuesInANewFontResource)
{
    TextPage page;
    std::string text;
    // A simple font has one-byte codes, at most 256, so 300 distinct characters cannot fit into
    // one resource.
    for (uint32_t c = 0x4E00; c < 0x4E00 + 300; ++c)
        text += utf8(c);
    // The capture only keeps the messages about glyph names out of the test log; its text is not
    // checked.
    testing::internal::CaptureStderr();
    page.show("Helvetica", text);
    const std::string pdf = page.finished();
    testing::internal::GetCapturedStderr();
    const std::string operators = pdftest::inflate(pdftest::streamData(pdf, 5));
    EXPECT_EQ(operators.find("/F1 12 Tf\n("), 0u);
    // The switch happens within one show() call: the open string is closed, the second resource is
    // selected and a new string begins.
    const size_t second = operators.find(")Tj\n/F2 12 Tf\n(");
    ASSERT_NE(second, std::string::npos);
    // The two maps together hold 300 entries, so no character was lost or given a code in both
    // fonts.
    EXPECT_EQ(page.font("Helvetica").codes.size() + page.font("Helvetica").overflow->codes.size(), 300u);
    EXPECT_THAT(pdftest::objectBody(pdf, 4), HasSubstr("/Font<<"));
    EXPECT_THAT(pdf, HasSubstr("/BaseFont/Helvetica/Encoding"));
    EXPECT_EQ(page.font("Helvetica").overflow->resourceName(), "/F2");
}

// Widths come from the tables by code point: Helvetica's own, 600 elsewhere.
TEST(PDFFont, WidthTables)
{
    EXPECT_EQ(glyphWidth(widthTable("Helvetica"), 'A'), 667);
    EXPECT_EQ(glyphWidth(widthTable("Helvetica-Bold"), 'A'), 722);
    EXPECT_EQ(glyphWidth(widthTable("Helvetica-Oblique"), 'i'), 222);
    EXPECT_EQ(glyphWidth(widthTable("Helvetica"), 0x130), 278);
    // The no-break space shares WinAnsi code 32 with the space but is looked up by its own code
    // point, where Helvetica has no entry, so the width falls back to 600.
    EXPECT_EQ(glyphWidth(widthTable("Helvetica"), 0xA0), 600);
    EXPECT_EQ(glyphWidth(widthTable("Helvetica"), 0x391), 600);
    EXPECT_EQ(glyphWidth(widthTable("Courier-Bold"), 'W'), 600);
    EXPECT_EQ(unicode_map[0x3A9].glyph_name, std::string("Omegagreek"));
    EXPECT_EQ(unicode_map[0x20AC].winansi_code, 128);
    EXPECT_EQ(unicode_map[0xA0].winansi_code, 32);
    EXPECT_EQ(unicode_map['g'].extent_flags, kExtentDescender);
    EXPECT_EQ(unicode_map[0xD6].extent_flags, kExtentAscender | kExtentAboveCapitals);
}

// pdftotext reads the text of both fonts back, Greek and the characters of a
// second font resource included.
TEST(PDFFont, TextExtractsThroughTheUnicodeMaps)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("text.pdf");
    // The text holds 64 Cyrillic, 24 + 25 Greek and 128 Latin characters, 241 in all and each of
    // them once. U+03A2 is skipped because Unicode assigns no character there.
    std::string many;
    for (uint32_t c = 0x410; c < 0x450; ++c)  // Cyrillic capitals and small letters
        many += utf8(c);
    for (uint32_t c = 0x391; c <= 0x3A9; ++c)  // Greek capitals
        if (c != 0x3A2)
            many += utf8(c);
    for (uint32_t c = 0x3B1; c <= 0x3C9; ++c)  // Greek small letters
        many += utf8(c);
    for (uint32_t c = 0x100; c < 0x180; ++c)  // Latin Extended-A
        many += utf8(c);
    {
        // The block closes the file before the tools open it; otherwise bytes could still sit in
        // the stream's buffer.
        std::ofstream out(path, std::ios::binary);
        PDFCodec pdf(&out, "c", "", "", 0, 0, 0, 0, false);
        pdf.beginPage(1000, 400);
        pdf.beginText(0);
        pdf.textTo(20, 50);
        pdf.showText("Helvetica", "Grüße (Καλημέρα) €5", 12);
        pdf.textTo(20, 100);
        pdf.showText("Courier-Bold", "ΑΒΓ αβγ \\ ok", 12);
        pdf.endText();
        // The page is wide enough for one line: 241 characters of 0.6 × 8 points take about 1157
        // points.
        pdf.beginPage(5000, 400);
        pdf.beginText(0);
        pdf.textTo(10, 50);
        pdf.showText("Courier", many, 8);
        pdf.endText();
        EXPECT_TRUE(pdf.finish());
    }
    EXPECT_TRUE(pdftest::qpdfAccepts(path));
    const auto first = testsupport::run("pdftotext -f 1 -l 1 " + testsupport::quoted(path) + " -");
    EXPECT_THAT(first.output, HasSubstr("Grüße (Καλημέρα) €5"));
    EXPECT_THAT(first.output, HasSubstr("ΑΒΓ αβγ \\ ok"));
    // Raw mode keeps the order of the content stream. Blanks, line feeds and the form feed at the
    // page end are dropped below, since the tool adds them itself.
    const auto second = testsupport::run("pdftotext -f 2 -l 2 -raw " + testsupport::quoted(path) + " -");
    std::string letters;
    for (char c : second.output)
        if (c != ' ' && c != '\n' && c != '\f')
            letters += c;
    EXPECT_EQ(letters, many);
}
