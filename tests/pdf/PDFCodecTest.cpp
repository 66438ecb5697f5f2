// The PDF codec: one-image documents through the registry, and a multi-page
// document of every kind of page judged by the poppler tools and qpdf.

#include "pdf/PDFCodec.hpp"

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"

#include "PdfFixtures.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using testing::HasSubstr;

namespace {

std::string mediaBox(const std::string& pdf, unsigned pageObject)
{
    const std::string page = pdftest::objectBody(pdf, pageObject);
    const size_t start = page.find("/MediaBox[");
    return start == std::string::npos ? "" : page.substr(start + 10, page.find(']', start) - start - 10);
}

// The pixels of page N rendered at 72 dpi, as 8-bit RGB rows. Poppler's
// cairo renderer places an image scaled 1:1 on whole pixels (its splash
// renderer, pdftoppm, blends neighbouring rows even then).
std::string renderPage(const std::string& path, int page, int& w, int& h)
{
    testsupport::TempDir dir;
    const std::string n = std::to_string(page);
    testsupport::run("pdftocairo -png -r 72 -f " + n + " -l " + n + " -singlefile " + testsupport::quoted(path) +
                     " " + dir.file("page") + " && pngtopnm " + dir.file("page.png") + " | ppmtoppm > " +
                     dir.file("page.ppm"));
    std::istringstream in(testsupport::readFile(dir.file("page.ppm")));
    std::string magic;
    int max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(PDFCodec, OneImageDocumentsThroughTheRegistry)
{
    const struct {
        const char* name;
        int w, h, spp, bps, xres, yres;
        const char* mediaBox;
        const char* procSet;
        const char* colourSpace;
        unsigned page;  // its object number: after the image, its length, and a profile with its length
    } cases[] = {
        {"A4 at 300 dpi", 2480, 3508, 1, 1, 300, 300, "0 0 595.2 841.9", "/ImageB", "/DeviceGray", 6},
        {"no resolution", 2480, 3508, 1, 1, 0, 0, "0 0 2480 3508", "/ImageB", "/DeviceGray", 6},
        {"different resolutions", 200, 100, 1, 8, 200, 100, "0 0 72 72", "/ImageB", "[/ICCBased 6 0 R]", 8},
        {"rgba", 20, 10, 4, 8, 72, 72, "0 0 20 10", "/ImageC", "[/ICCBased 6 0 R]", 8},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = pdftest::patternImage(c.w, c.h, c.spp, c.bps, c.xres, c.yres);
        const std::string path = dir.file("one.pdf");
        ASSERT_TRUE(ImageCodec::Write(path, image, 75, "none"));
        const std::string pdf = testsupport::readFile(path);
        EXPECT_EQ(mediaBox(pdf, c.page), c.mediaBox);
        EXPECT_THAT(pdftest::objectBody(pdf, c.page), HasSubstr(std::string("/ProcSet[/PDF") + c.procSet + "]"));
        EXPECT_THAT(pdftest::objectBody(pdf, 1), HasSubstr("<</Creator(Varnholt)"));
        EXPECT_THAT(pdftest::objectBody(pdf, 4), HasSubstr(std::string("/ColorSpace") + c.colourSpace));
        EXPECT_EQ(pdftest::objectBody(pdf, 5), std::to_string(pdftest::streamData(pdf, 4).size()));
        const std::string content = "<</Filter/FlateDecode/Length " + std::to_string(c.page + 2) + " ";
        EXPECT_EQ(pdftest::objectBody(pdf, c.page + 1).substr(0, content.size()), content);
        EXPECT_TRUE(pdftest::qpdfAccepts(path));
        EXPECT_EQ(image.spp, c.spp);
    }
    EXPECT_EQ(pdf_loader().getID(), "PDF");
}

TEST(PDFCodec, OperationsBeforeTheFirstPageAreHarmless)
{
    std::ostringstream out;
    Image image = pdftest::patternImage(2, 2, 1, 8);
    testing::internal::CaptureStderr();
    {
        PDFCodec pdf(&out, "c", "", "", 0, 0, 0, 0, false);
        pdf.beginText(0);
        pdf.textTo(1, 1);
        pdf.showText("Helvetica", "x", 10);
        pdf.setFillColor(1, 0, 0);
        pdf.showImage(image, 0, 0, 1, 1, 75, "");
        pdf.endText();
        EXPECT_TRUE(pdf.finish());
    }
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("PDFCodec: showImage before the first page"));
    EXPECT_EQ(pdftest::objectBody(out.str(), 2), "<</Type/Pages/Count 0/Kids[]>>");
    EXPECT_EQ(out.str().find("/Subtype/Image"), std::string::npos);
}

// Every kind of page in one document, written as the application's export
// writes it: black fill colour, text in both fonts, the page image last.
TEST(PDFCodec, MultiPageDocumentJudgedByPoppler)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("scan.pdf");
    const std::string jpeg = dir.file("photo.jpg");
    ASSERT_EQ(testsupport::run("convert -size 64x40 gradient:navy-orange -quality 85 " + jpeg).status, 0);
    struct Page {
        Image image;
        const char* options;
        const char* listed;  // color comp bpc enc, as pdfimages -list shows them
        bool lossless;
        int tolerance;  // largest sample difference after rendering
    };
    Page pages[] = {
        {pdftest::patternImage(64, 40, 1, 1), "", "gray    1   1  ccitt", true, 0},
        {pdftest::patternImage(64, 40, 1, 8), "none,device", "gray    1   8  image", true, 0},
        // Calibrated RGB is sRGB, which the renderer shows as it is.
        {pdftest::patternImage(64, 40, 3, 8), "flate", "icc     3   8  image", true, 1},
        {pdftest::patternImage(64, 40, 4, 8), "icc", "icc     3   8  jpeg", false, 0},
        {Image(), "jpeg", "icc     3   8  jpeg", false, 0},
    };
    Image& photo = pages[4].image;
    ASSERT_GT(ImageCodec::Read(jpeg, photo), 0);
    {
        std::ofstream out(path, std::ios::binary);
        PDFCodec pdf(&out, "Ondrel 1.0", "", "", 0, 0, 0, 0, false);
        for (Page& page : pages) {
            pdf.beginPage(page.image.w, page.image.h);
            pdf.setFillColor(0, 0, 0);
            pdf.beginText(0);
            pdf.textTo(2, 10);
            pdf.showText("Helvetica", "Seite Ω", 6);
            pdf.textTo(2, 20);
            pdf.showText("Courier", "Σελίδα", 6);
            pdf.endText();
            pdf.showImage(page.image, 0, 0, page.image.w, page.image.h, 75, page.options);
        }
        EXPECT_TRUE(pdf.finish());
    }
    EXPECT_TRUE(pdftest::qpdfAccepts(path));

    const auto list = testsupport::run("pdfimages -list " + testsupport::quoted(path)).output;
    for (size_t i = 0; i < std::size(pages); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_THAT(list, HasSubstr(std::to_string(i + 1) + "     " + std::to_string(i) + " image      64    40  " +
                                    pages[i].listed));
    }
    const auto text = testsupport::run("pdftotext " + testsupport::quoted(path) + " -").output;
    size_t found = 0;
    for (size_t at = text.find("Seite Ω"); at != std::string::npos; at = text.find("Seite Ω", at + 1))
        ++found;
    EXPECT_EQ(found, std::size(pages)) << text;
    EXPECT_THAT(text, HasSubstr("Σελίδα"));

    // The JPEG file went into the document unchanged.
    ASSERT_EQ(testsupport::run("pdfimages -j -f 5 -l 5 " + testsupport::quoted(path) + " " + dir.file("out")).status,
              0);
    EXPECT_EQ(testsupport::readFile(dir.file("out-000.jpg")), testsupport::readFile(jpeg));

    // qpdf undoes the Flate and predictor coding of the lossless pages: the
    // samples are the source's.
    std::istringstream rows(list);
    std::string line;
    std::getline(rows, line);
    std::getline(rows, line);
    for (size_t i = 0; i < std::size(pages) && std::getline(rows, line); ++i) {
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        std::string field, object;
        for (int k = 0; k < 11 && fields >> field; ++k)
            if (k == 10)
                object = field;
        if (i == 0 || !pages[i].lossless)
            continue;  // qpdf decodes neither fax nor JPEG data
        const std::string samples =
            testsupport::run("qpdf --show-object=" + object + " --filtered-stream-data " + testsupport::quoted(path))
                .output;
        Image& image = pages[i].image;
        std::string expected = pdftest::rgbPixels(image);
        if (image.spp == 1)
            for (size_t k = 0; k < expected.size() / 3; ++k)
                expected[k] = expected[3 * k];
        expected.resize(size_t(image.w) * image.h * image.spp);
        EXPECT_EQ(samples, expected);
    }

    // The page images cover the text, so rendering shows the images alone.
    for (size_t i = 0; i < std::size(pages); ++i) {
        if (!pages[i].lossless)
            continue;
        SCOPED_TRACE(i + 1);
        int w = 0, h = 0;
        const std::string rendered = renderPage(path, int(i + 1), w, h);
        ASSERT_EQ(w, 64);
        ASSERT_EQ(h, 40);
        EXPECT_LE(pdftest::largestDifference(rendered, pdftest::rgbPixels(pages[i].image)), pages[i].tolerance);
    }
}
