// The script classes "Codec" and "PDFCodec" and the class functions
// "readImage" and "writeImage": multi-page TIFF files judged by libtiff and
// ImageMagick, PDF documents by qpdf and poppler, appends at the numbers qpdf
// reads, RTF by unrtf and HTML by xmllint; files that cannot be opened and
// disks that fill up.

#include "KanloTestSupport.hpp"
#include "PdfFixtures.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

using kanlotest::KanloTest;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::quoted;

// Two lines of hOCR at 300 dpi, the second with characters HTML escapes.
const char kHocr[] = "<div class='ocr_page' title='bbox 0 0 2480 3508'>"
                     "<span class='ocr_line' title='bbox 300 300 1500 360'>"
                     "<span class='ocrx_word' title='bbox 300 300 700 360'>searchable</span> "
                     "<span class='ocrx_word' title='bbox 760 300 1100 360'>words</span></span>"
                     "<span class='ocr_line' title='bbox 300 500 1500 560'>"
                     "<span class='ocrx_word' title='bbox 300 500 700 560'>R&amp;D</span> "
                     "<span class='ocrx_word' title='bbox 760 500 1100 560'>a&lt;b</span></span></div>";

// The count includes ".", ".." and the descriptor opendir itself uses. These are the same at each
// call, so a difference between two counts is meaningful while the number alone is not.
int openDescriptors()
{
    int count = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (readdir(fds))
            ++count;
        closedir(fds);
    }
    return count;
}

class DocumentWriters : public KanloTest
{
protected:
    void SetUp() override
    {
        // The base class goes first, since the lines below already use the Lua state.
        KanloTest::SetUp();
        lua.setBytes("dir", dir.path());
        lua.setBytes("hocr", kHocr);
        // Two pages of different layouts, their samples also as raw files
        // for ImageMagick.
        std::string rgb, gray;
        // 40 x 30 pixels of three bytes, then 24 x 16 of one. The sizes must agree with
        // setImageData below and with the -size options given to ImageMagick.
        for (int i = 0; i < 40 * 30 * 3; ++i)
            rgb += char(i * 7);
        for (int i = 0; i < 24 * 16; ++i)
            gray += char(i * 3);
        testsupport::writeFile(dir.file("page0.rgb"), rgb);
        testsupport::writeFile(dir.file("page1.gray"), gray);
        lua.setBytes("rgb", rgb);
        lua.setBytes("gray", gray);
        // page0 and page1 are Lua globals, so the chunks a test runs later can use them. An empty
        // string from run means the chunk ended without an error; otherwise it is the error's
        // text.
        ASSERT_EQ(lua.run("page0 = K.Image.new() page0:setImageData(40, 30, 3, 8, rgb) "
                          "page1 = K.Image.new() page1:setImageData(24, 16, 1, 8, gray)"),
                  "");
    }

    std::string text(const std::string& pdf) { return testsupport::run("pdftotext " + quoted(pdf) + " -").output; }

    // Runs the chunk and returns what it wrote to standard error.
    std::string diagnostics(const std::string& code)
    {
        // A failing chunk is recorded with EXPECT and not ASSERT, so the capture is still ended
        // and its text returned.
        testing::internal::CaptureStderr();
        EXPECT_EQ(lua.run(code), "") << code;
        return testing::internal::GetCapturedStderr();
    }

    testsupport::TempDir dir;
};

}  // namespace

TEST_F(DocumentWriters, CodecWritesMultiPageTiff)
{
    // The chunk calls delete itself instead of waiting for Lua's garbage collector, because the
    // file is examined right afterwards.
    ASSERT_EQ(lua.run("local c = K.Codec.new(dir .. '/pages.tif') "
                      "assert(c:writeMultiImage(page0, 80, '', 0) and c:writeMultiImage(page1, 80, '', 1)) "
                      "c:delete()"),
              "");
    const std::string tiff = dir.file("pages.tif");
    const auto info = testsupport::run("tiffinfo " + quoted(tiff) + " 2>&1");
    EXPECT_EQ(info.status, 0) << info.output;
    size_t directories = 0;
    // tiffinfo prints this heading once per page, so counting it counts the pages that can be
    // reached through the IFD chain.
    for (size_t at = info.output.find("TIFF Directory"); at != std::string::npos;
         at = info.output.find("TIFF Directory", at + 1))
        ++directories;
    EXPECT_EQ(directories, 2u) << info.output;
    // Raw sample files have no header, so ImageMagick has to be told size, depth and layout.
    const std::string pages[] = {"-size 40x30 -depth 8 rgb:" + quoted(dir.file("page0.rgb")),
                                 "-size 24x16 -depth 8 gray:" + quoted(dir.file("page1.gray"))};
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        // The AE metric is the number of differing pixels, printed to standard error, hence the
        // redirection. "0" means the page matches to the last sample.
        EXPECT_EQ(testsupport::run("compare -metric AE " + quoted(tiff + "[" + std::to_string(page) + "]") + " " +
                                   pages[page] + " null: 2>&1")
                      .output,
                  "0");
    }

    // A codec prefix chooses TIFF whatever the name.
    ASSERT_EQ(lua.run("local c = K.Codec.new('tif:' .. dir .. '/out.dat') "
                      "assert(c:writeMultiImage(page0, 80, '', 0) and c:writeMultiImage(page1, 80, '', 1)) "
                      "c:delete()"),
              "");
    // The name ends in .dat, so identify has to recognise the format by the content. It prints one
    // line per page.
    EXPECT_EQ(testsupport::run("identify " + quoted(dir.file("out.dat")) + " | wc -l").output, "2\n");
}

TEST_F(DocumentWriters, CodecWithoutAMultiPageWriterRefusesPages)
{
    // Neither case raises a Lua error: creating the codec succeeds, and the failure shows up as
    // false from writeMultiImage.
    const Case cases[] = {
        {"PNG has none: an empty file and false",
         "local c = K.Codec.new(dir .. '/page.png') assert(c:writeMultiImage(page0, 80, '', 0) == false) c:delete() "
         "local f = assert(io.open(dir .. '/page.png', 'rb')) assert(f:read('*a') == '') f:close()"},
        {"a missing folder", "local c = K.Codec.new(dir .. '/missing/pages.tif') "
                             "assert(c:writeMultiImage(page0, 80, '', 0) == false) c:delete()"},
    };
    runAll(cases);
}

TEST_F(DocumentWriters, ReadImageAndWriteImage)
{
    // The cases build on one another: the second reads the q.jpg that the first one wrote, so
    // their order matters.
    const Case cases[] = {
        {"write at quality 80 unless given", "assert(K.Codec.writeImage(dir .. '/q.jpg', page0)) "
                                             "assert(K.Codec.writeImage(dir .. '/q60.jpg', page0, 60, ''))"},
        {"read back", "local i = K.Image.new() assert(K.Codec.readImage(dir .. '/q.jpg', i, '', 0) ~= 0) "
                      "assert(i:width() == 40 and i:codecID() == 'JPEG')"},
        {"a codec prefix", "assert(K.Codec.writeImage('png:' .. dir .. '/noext', page1)) "
                           "local i = K.Image.new() assert(K.Codec.readImage(dir .. '/noext', i, '', 0) == 1) "
                           "assert(i:height() == 16)"},
        {"nothing to read or to write with", "assert(K.Codec.readImage(dir .. '/none', K.Image.new(), '', 0) == 0) "
                                             "assert(K.Codec.writeImage(dir .. '/x.unknown', page0) == false)"},
    };
    runAll(cases);
    // JPEG files carry no quality number; identify works it out from the quantisation tables. 80
    // is therefore what the writer really used when the script gave none.
    EXPECT_EQ(testsupport::run("identify -format %Q " + quoted(dir.file("q.jpg"))).output, "80");
    EXPECT_EQ(testsupport::run("identify -format %Q " + quoted(dir.file("q60.jpg"))).output, "60");
}

TEST_F(DocumentWriters, PdfWithTextAnImageAndAnInvisibleLayer)
{
    const std::string pdf = dir.file("doc.pdf");
    // The second beginPage also ends the first page, so there is no call for that. The hOCR text
    // goes onto page two at 300 dpi, where its 2480 x 3508 pixels come to about 595 x 842 points,
    // the page size given here.
    ASSERT_EQ(lua.run("local d = K.PDFCodec.new(dir .. '/doc.pdf', 'pdf', 'Ondrel test') "
                      "d:beginPage(300, 200) d:beginText() d:textTo(20, 30) "
                      "d:showText('Helvetica', 'Hello from a script', 12) d:endText() "
                      "d:showImage(page0, 20, 40, 80, 60, 80, '') "
                      "d:beginPage(595, 842) assert(d:overtext(hocr, 300, 300)) d:delete()"),
              "");
    EXPECT_TRUE(pdftest::qpdfAccepts(pdf));
    EXPECT_EQ(testsupport::run("qpdf --show-npages " + quoted(pdf)).output, "2\n");
    const std::string words = text(pdf);
    EXPECT_THAT(words, HasSubstr("Hello from a script"));
    // The hOCR has these as two separate word elements; they have to come out in order and with a
    // space between.
    EXPECT_THAT(words, HasSubstr("searchable words"));
    // The entity &amp; of the hOCR must be decoded on the way into the PDF, or the reader would
    // find "R&amp;D" in the text.
    EXPECT_THAT(words, HasSubstr("R&D"));
    EXPECT_THAT(words, HasSubstr("<b"));  // pdftotext may space the invisible glyphs
}

TEST_F(DocumentWriters, UnmodifiedJpegBecomesThePdfsImage)
{
    const std::string jpeg = dir.file("photo.jpg");
    ASSERT_EQ(testsupport::run("convert -size 64x48 gradient:white-navy -quality 85 " + quoted(jpeg)).status, 0);
    lua.setBytes("jpeg", testsupport::readFile(jpeg));
    // The image is loaded from the JPEG's bytes and not changed, so the writer can pass the data
    // on. The quality of 80 in showImage must then have no effect.
    ASSERT_EQ(lua.run("local i = K.Image.new() i:setImageMem(jpeg) "
                      "local d = K.PDFCodec.new(dir .. '/photo.pdf', 'pdf', 'test') "
                      "d:beginPage(64, 48) d:showImage(i, 0, 0, 64, 48, 80, '') d:delete()"),
              "");
    ASSERT_EQ(testsupport::run("pdfimages -j " + quoted(dir.file("photo.pdf")) + " " + quoted(dir.file("out"))).status,
              0);
    // pdfimages -j saves JPEG data as it is stored in the PDF. Equal bytes prove the picture was
    // not decoded and compressed again, which would cost quality.
    EXPECT_EQ(testsupport::readFile(dir.file("out-000.jpg")), testsupport::readFile(jpeg));
}

TEST_F(DocumentWriters, AppendKeepsOldAndNewPages)
{
    // The old file is one our writer made and qpdf rewrote with its own
    // numbering, so the numbers below are qpdf's.
    ASSERT_EQ(lua.run("local d = K.PDFCodec.new(dir .. '/ours.pdf', 'pdf', 'test') "
                      "for n = 1, 2 do "
                      "  d:beginPage(200, 100) d:beginText() d:textTo(10, 50) d:showText('Helvetica', 'old ' .. n, 12) "
                      "  d:endText() "
                      "end d:delete()"),
              "");
    const std::string pdf = dir.file("doc.pdf");
    // Disabling object streams makes qpdf write each object on its own, with a classic
    // cross-reference table.
    ASSERT_EQ(testsupport::run("qpdf --object-streams=disable " + quoted(dir.file("ours.pdf")) + " " + quoted(pdf))
                  .status,
              0);
    const pdftest::AppendPoint point = pdftest::qpdfAppendPoint(pdf);
    ASSERT_EQ(point.error, "");
    // The four numbers are pasted into the chunk as arguments in a fixed order: the old startxref,
    // the highest object number, the page tree's object and the page count. Swapped numbers would
    // still be valid Lua, so the order has to match the constructor.
    ASSERT_EQ(lua.run("local d = K.PDFCodec.new(dir .. '/doc.pdf', 'pdf', 'test', '', '', " + point.startxref + ", " +
                      point.highest + ", " + point.pageTree + ", " + point.pages +
                      ") d:beginPage(200, 100) d:beginText() d:textTo(10, 50) "
                      "d:showText('Helvetica', 'new page', 12) d:endText() d:delete()"),
              "");
    EXPECT_TRUE(pdftest::qpdfAccepts(pdf));
    // Two old pages and the new one. The text checks below show that the old pages are still
    // reachable and not merely counted.
    EXPECT_EQ(testsupport::run("qpdf --show-npages " + quoted(pdf)).output, "3\n");
    const std::string words = text(pdf);
    EXPECT_THAT(words, HasSubstr("old 1"));
    EXPECT_THAT(words, HasSubstr("old 2"));
    EXPECT_THAT(words, HasSubstr("new page"));
}

TEST_F(DocumentWriters, AppendToAMissingFileFailsWithNothingLeftOpen)
{
    // Counted before the failing constructor so that a descriptor left open by it shows up as a
    // difference.
    const int before = openDescriptors();
    // The last argument, 1000, is the position of the old cross-reference data and makes this an
    // append. The call goes through pcall, so the chunk can look at the message; find's final true
    // makes it a plain text search.
    EXPECT_EQ(lua.run("local ok, e = pcall(K.PDFCodec.new, dir .. '/none.pdf', 'pdf', 'test', '', '', 1000) "
                      "assert(not ok and e:find('error opening file', 1, true), e)"),
              "");
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(access(dir.file("none.pdf").c_str(), F_OK), -1) << "an append creates no file";
    // Without pcall the error ends the chunk and comes back from run. This is the path for a new
    // document, whose folder does not exist.
    EXPECT_THAT(lua.run("K.PDFCodec.new(dir .. '/missing/x.pdf', 'pdf', 'test')"), HasSubstr("error opening file"));
}

TEST_F(DocumentWriters, PagesAndTextBeforeTheFirstPageTouchNoPage)
{
    // The order is the point here: everything up to beginPage comes too early. overtext returns
    // false with a message, the image and text calls are dropped, and the page begun afterwards
    // must still give a valid document.
    const std::string messages = diagnostics("local d = K.PDFCodec.new(dir .. '/early.pdf', 'pdf', 'test') "
                                             "assert(d:overtext(hocr, 300, 300) == false) "
                                             "d:showImage(page0, 0, 0, 10, 10, 80, '') "
                                             "d:beginText() d:textTo(1, 2) d:showText('Helvetica', 'nowhere', 9) "
                                             "d:endText() d:beginPage(100, 100) d:delete()");
    EXPECT_THAT(messages, HasSubstr("overtext before the first page"));
    EXPECT_TRUE(pdftest::qpdfAccepts(dir.file("early.pdf")));
    EXPECT_THAT(testsupport::readFile(dir.file("early.pdf")), Not(HasSubstr("/Image")));
    EXPECT_THAT(text(dir.file("early.pdf")), Not(HasSubstr("nowhere")));
}

TEST_F(DocumentWriters, RtfDocument)
{
    // An RTF document takes its content from overtext alone; the page, image and text calls before
    // it are accepted and leave nothing behind, so one script can serve several formats. The 2 in
    // the second overtext call is the page number.
    ASSERT_EQ(lua.run("local d = K.PDFCodec.new(dir .. '/doc.rtf', 'rtf', 'test') "
                      "d:beginPage(100, 100) d:showImage(page0, 0, 0, 10, 10, 80, '') "
                      "d:beginText() d:textTo(1, 2) d:showText('Helvetica', 'not in rtf', 9) d:endText() "
                      "assert(d:overtext(hocr, 300, 300)) assert(d:overtext(hocr, 300, 300, 2)) d:delete()"),
              "");
    const std::string rtf = testsupport::readFile(dir.file("doc.rtf"));
    EXPECT_THAT(rtf, StartsWith("{\\rtf1\\ansi\n"));
    // The closing brace ends the group opened in the first line and is written when the document
    // is deleted; without it the file would be cut short for an RTF reader.
    EXPECT_THAT(rtf, EndsWith("}\n"));
    EXPECT_THAT(rtf, Not(HasSubstr("not in rtf")));
    // The first and the last occurrence are at the same place when there is no second one.
    EXPECT_EQ(rtf.find("\\page "), rtf.rfind("\\page ")) << "one page break, before page 2";
    const auto parsed = testsupport::run("unrtf --text " + quoted(dir.file("doc.rtf")), true);
    EXPECT_EQ(parsed.status, 0) << parsed.output;
    EXPECT_THAT(parsed.output, HasSubstr("searchable words"));
}

TEST_F(DocumentWriters, HtmlDocument)
{
    ASSERT_EQ(lua.run("local d = K.PDFCodec.new(dir .. '/doc.html', 'html', 'test') "
                      "assert(d:overtext(hocr, 300, 300)) d:delete()"),
              "");
    const std::string html = testsupport::readFile(dir.file("doc.html"));
    // 197 is the length of the fixed head compared below, up to and including the line break after
    // <body>. A file no longer than that would have no text in it.
    ASSERT_GT(html.size(), 197u);
    EXPECT_EQ(html.substr(0, 197),
              "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\n"
              "\"http://www.w3.org/TR/html4/loose.dtd\">\n"
              "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
              "</head><body>\n");
    EXPECT_THAT(html, EndsWith("\n</body></html>\n"));
    // Characters special to HTML must be escaped in the output, whereas the PDF and plain text
    // outputs show them as ordinary characters.
    EXPECT_THAT(html, HasSubstr("R&amp;D"));
    EXPECT_THAT(html, HasSubstr("a&lt;b"));
    // With --noout xmllint prints nothing but complaints, so the output has to be empty as well as
    // the status 0.
    const auto lint = testsupport::run("xmllint --html --noout " + quoted(dir.file("doc.html")), true);
    EXPECT_EQ(lint.status, 0);
    EXPECT_EQ(lint.output, "");
}

TEST_F(DocumentWriters, OtherFormatsWriteTheTextLayersText)
{
    // For "txt" the document is the bare text: no markup around it, words separated by spaces, and
    // the entities of the hOCR turned back into characters.
    ASSERT_EQ(lua.run("local d = K.PDFCodec.new(dir .. '/doc.txt', 'txt', 'test') "
                      "assert(d:overtext(hocr, 300, 300)) d:delete()"),
              "");
    const std::string words = testsupport::readFile(dir.file("doc.txt"));
    EXPECT_THAT(words, StartsWith("searchable words"));
    EXPECT_THAT(words, HasSubstr("R&D a<b"));
}

TEST_F(DocumentWriters, PdfOnStandardOutput)
{
    // The capture replaces the descriptor behind standard output, so the PDF is caught however the
    // writer sends it. It must end before the checks, as their messages go to standard output too.
    testing::internal::CaptureStdout();
    EXPECT_EQ(lua.run("local d = K.PDFCodec.new('-', 'pdf', 'test') d:beginPage(100, 100) d:delete()"), "");
    const std::string pdf = testing::internal::GetCapturedStdout();
    EXPECT_THAT(pdf, StartsWith("%PDF-"));
    EXPECT_THAT(pdf, EndsWith("%%EOF\n"));
    // The name "-" makes the writer use a stream it does not own. Deleting the document may flush
    // it but not close it, and F_GETFD gives -1 for a closed descriptor.
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1) << "standard output stays open";
    EXPECT_TRUE(std::cout.good());
}

TEST_F(DocumentWriters, AFullDiskIsReportedWhenTheDocumentIsDeleted)
{
    // Linux lets /dev/full be opened but fails writes to it with "no space left". Since output is
    // buffered, the PDF and HTML chunks run through without a Lua error and the loss is reported
    // on standard error. The TIFF page write raises an error itself, hence the pcall, and the
    // report is expected all the same.
    const struct {
        const char* code;
        const char* message;
    } cases[] = {
        {"local d = K.PDFCodec.new('/dev/full', 'pdf', 'test') d:beginPage(100, 100) "
         "d:showImage(page0, 0, 0, 100, 100, 80, '') d:delete()",
         "/dev/full: writing the document failed"},
        {"local d = K.PDFCodec.new('/dev/full', 'html', 'test') d:overtext(hocr, 300, 300) d:delete()",
         "/dev/full: writing the document failed"},
        {"local c = K.Codec.new('tif:/dev/full') assert(not pcall(c.writeMultiImage, c, page0, 80, '', 0)) "
         "c:delete()",
         "/dev/full: writing the pages failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_THAT(diagnostics(c.code), HasSubstr(c.message));
    }
}
