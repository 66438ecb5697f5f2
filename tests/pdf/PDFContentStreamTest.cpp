// Page content streams: number formatting and the text and colour operators.

#include "pdf/PDF.hpp"

#include "PdfFixtures.hpp"

#include <gtest/gtest.h>

#include <sstream>

TEST(PDFContentStream, QuantizeRoundsAndStripsTrailingZeros)
{
    // Rounding comes before the zeros are stripped: 0.04 at one decimal becomes 0.0 and then "0",
    // while -0.04 keeps its sign. Zeros before the decimal point stay, as 100 shows.
    const struct {
        double value;
        int precision;
        const char* text;
    } cases[] = {
        {612, 1, "612"},   {595.276, 1, "595.3"}, {0.04, 1, "0"},   {-0.04, 1, "-0"},
        {100, 0, "100"},   {0.5, 2, "0.5"},       {0.333, 2, "0.33"}, {10.05, 1, "10.1"},
        {-12, 1, "-12"},   {0, 2, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(quantize(c.value, c.precision).str(), c.text);
    }
}

TEST(PDFContentStream, TextAndColourOperators)
{
    std::ostringstream out;
    PDFContext context(&out, "c", "", "", 0, 0, 0, 0, false);
    context.beginPage(612, 792);
    PDFContentStream& content = context.currentPage->content;
    // One call sets both the stroking and the filling colour. Equal channels shrink to a single
    // gray operand, others give three.
    content.setFillColor(0, 0, 0);
    content.setFillColor(0.333, 0.5, 0);
    content.beginText(3);
    content.textTo(72, 72);
    // Positions count down from the top of the 792-point page: 792 - 72 = 720. The second move is
    // relative, 72 - 84 = -12.
    content.textTo(72, 84);
    content.endText();
    content.beginText(0);
    content.textTo(72, 84);  // a new text object moves from the origin again
    content.endText();
    EXPECT_EQ(content.text.str(),
              "0 G\n0 g\n"
              "0.33 0.5 0 RG\n0.33 0.5 0 rg\n"
              "BT\n3 Tr\n72 720 Td\n0 -12 Td\nET\n"
              "BT\n72 708 Td\nET\n");
    EXPECT_EQ(content.procSets, 4);
}

TEST(PDFContentStream, EmptyPageHasAnEmptyCompressedStream)
{
    std::ostringstream out;
    {
        PDFContext context(&out, "c", "", "", 0, 0, 0, 0, false);
        context.beginPage(100, 100);
        EXPECT_TRUE(context.finish());
    }
    const std::string pdf = out.str();
    // Zlib needs 8 bytes for empty input: 2 of header, 2 for an empty final block and 4 of
    // checksum. Object 6 holds that length.
    EXPECT_EQ(pdftest::objectBody(pdf, 6), "8");
    EXPECT_EQ(pdftest::streamData(pdf, 5).size(), 8u);
    EXPECT_EQ(pdftest::inflate(pdftest::streamData(pdf, 5)), "");
    EXPECT_NE(pdftest::objectBody(pdf, 4).find("/ProcSet[/PDF]>>"), std::string::npos);
}
