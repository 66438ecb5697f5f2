// File structure of the streaming PDF writer: object order and numbers, the
// cross-reference table and trailer, page trees, appended updates, failures.

#include "kanlo/Kanlo.hpp"
#include "pdf/PDF.hpp"
#include "pdf/PDFCodec.hpp"

#include "PdfFixtures.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <cctype>
#include <sstream>
#include <streambuf>

using testing::HasSubstr;
using testing::Not;

namespace {

// The object numbers in the order their headers appear.
std::vector<unsigned> objectOrder(const std::string& pdf)
{
    std::vector<unsigned> order;
    // Each hit is at the blank after the object number, so the number is found by walking back
    // over the digits. For "\n12 0 obj\n" start moves two characters left and "12" is converted.
    for (size_t k = pdf.find(" 0 obj\n"); k != std::string::npos; k = pdf.find(" 0 obj\n", k + 1)) {
        size_t start = k;
        // The cast is needed because isdigit is undefined for negative values, and bytes of binary
        // streams can be negative as char.
        while (start > 0 && std::isdigit(static_cast<unsigned char>(pdf[start - 1])))
            --start;
        // A header counts only with at least one digit and at the start of a line, which keeps
        // most chance matches inside stream data out of the list.
        if (start < k && (start == 0 || pdf[start - 1] == '\n'))
            order.push_back(unsigned(std::stoul(pdf.substr(start, k - start))));
    }
    return order;
}

// Gives the offset of the last header with this number, so in an updated file the newest version
// of the object wins; npos if there is none.
size_t offsetOf(const std::string& pdf, unsigned number)
{
    const std::string header = std::to_string(number) + " 0 obj\n";
    size_t at = std::string::npos;
    // Without the line-start check a search for object 1 would also hit the tail of "11 0 obj".
    for (size_t k = pdf.find(header); k != std::string::npos; k = pdf.find(header, k + 1))
        if (k == 0 || pdf[k - 1] == '\n')
            at = k;
    return at;
}

// Pads to the fixed width of a cross-reference offset: 15 becomes "0000000015". The value must
// have at most ten digits, as the subtraction is unsigned.
std::string tenDigits(size_t value)
{
    std::string text = std::to_string(value);
    return std::string(10 - text.size(), '0') + text;
}

// The page object numbers of the file's newest page tree, as qpdf lists them.
std::string qpdfPages(const std::string& path)
{
    // qpdf prints a line such as "page 1: 4 0 R" for each page, so the references after ": " are
    // the pages in reading order. The result for two pages looks like "4 8".
    const auto result = testsupport::run("qpdf --show-pages " + testsupport::quoted(path));
    std::string pages;
    for (const std::string& number : pdftest::referencesAfter(result.output, ": "))
        pages += (pages.empty() ? "" : " ") + number;
    return pages;
}

// The two numbers PDFCodec needs to continue a file: the offset that becomes /Prev, and the
// highest object number in use, after which the new objects are numbered.
struct AppendPoint {
    uint64_t prevXref;
    unsigned objBase;
};

// Where the newest cross-reference section of a file starts, and its /Size - 1.
AppendPoint appendPoint(const std::string& pdf)
{
    const size_t start = pdf.rfind("startxref\n");
    const size_t size = pdf.rfind("/Size ");
    // /Size is one more than the highest object number: "/Size 11" gives base 10, and the first
    // appended object is 11. The 10 and 6 skip the lengths of the two search strings.
    return {std::stoull(pdf.substr(start + 10)), unsigned(std::stoul(pdf.substr(size + 6)) - 1)};
}

}  // namespace

TEST(PDFWriter, OnePageWithOneImageHasTheDocumentedLayout)
{
    std::ostringstream out;
    Image image = pdftest::patternImage(4, 2, 1, 8);
    {
        // The block matters: nobody calls finish() here, so the destructor completes the document,
        // and out may only be read after it. The creator string holds parentheses and a backslash
        // to test escaping.
        PDFCodec pdf(&out, "Ondrel (1.0) \\", "", "", 0, 0, 0, 0, false);
        pdf.beginPage(612, 595.276);
        pdf.showImage(image, 0, 0, 612, 595.276, 75, "none,device");
    }
    const std::string pdf = out.str();
    // Nine bytes of version line and four of a comment with bytes above 127, which tells transfer
    // programs that the file is binary.
    EXPECT_EQ(pdf.substr(0, 13), std::string("%PDF-1.5\n%\xC9\xCC\n"));
    // Numbers and order in the file differ. 1 to 3 are fixed for info, tree and catalog, 4 to 6 go
    // to the page, and 7 and 8 to the image and its length. The image is written while the page is
    // still open, and the tree and catalog come last, when all pages are known.
    EXPECT_EQ(objectOrder(pdf), (std::vector<unsigned>{1, 7, 8, 4, 5, 6, 2, 3}));
    EXPECT_EQ(pdftest::objectBody(pdf, 1), "<</Creator(Ondrel \\(1.0\\) \\\\)/Producer(Varnholt PDF2)>>");
    // The height 595.276 is written with one decimal, as 595.3, here and in the content stream.
    EXPECT_EQ(pdftest::objectBody(pdf, 4),
              "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 595.3]/Contents 5 0 R/Resources<</ProcSet[/PDF/ImageB]"
              "/XObject<</I1 7 0 R>>>>>>");
    EXPECT_EQ(pdftest::objectBody(pdf, 2), "<</Type/Pages/Count 1/Kids[4 0 R]>>");
    EXPECT_EQ(pdftest::objectBody(pdf, 3), "<</Type/Catalog/Pages 2 0 R>>");
    // With "none" the dictionary has no /Filter and the 8 raw bytes (4 by 2 pixels, one byte each)
    // follow unchanged. The length is a reference to object 8, which comes after the data.
    EXPECT_EQ(pdftest::objectBody(pdf, 7),
              "<</Type/XObject/Subtype/Image/Width 4/Height 2/ColorSpace/DeviceGray/BitsPerComponent 8/Length 8 0 R"
              ">>stream\n" +
                  std::string(reinterpret_cast<const char*>(image.getRawData()), 8) + "\nendstream ");
    EXPECT_EQ(pdftest::objectBody(pdf, 8), "8");
    // Object 6 holds the length of the stored, compressed content, not of the text it inflates to.
    EXPECT_EQ(pdftest::objectBody(pdf, 6), std::to_string(pdftest::streamData(pdf, 5).size()));
    EXPECT_EQ(pdftest::inflate(pdftest::streamData(pdf, 5)), "q 612 0 0 595.3 0 0 cm /I1 Do Q\n");

    // The table has nine entries for eight objects, as entry 0 is the head of the free list. Each
    // entry is exactly 20 bytes, including the blank before the line break, because readers
    // compute an entry's position from its number.
    std::string xref = "xref\n0 9\n0000000000 65535 f \n";
    for (unsigned n = 1; n <= 8; ++n)
        xref += tenDigits(offsetOf(pdf, n)) + " 00000 n \n";
    // The first match is needed: "startxref\n" further down contains the same five characters.
    const size_t xrefAt = pdf.find("xref\n");
    // substr runs to the end of the output, so this also proves that nothing follows %%EOF.
    EXPECT_EQ(pdf.substr(xrefAt), xref + "trailer<</Size 9/Root 3 0 R/Info 1 0 R>>\nstartxref\n" +
                                      std::to_string(xrefAt) + "\n%%EOF\n");

    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("one.pdf"), pdf);
    EXPECT_TRUE(pdftest::qpdfAccepts(dir.file("one.pdf")));
}

TEST(PDFWriter, DocumentWithoutPagesIsComplete)
{
    std::ostringstream out;
    { PDFCodec pdf(&out, "c", "", "", 0, 0, 0, 0, false); }
    const std::string pdf = out.str();
    EXPECT_EQ(pdftest::objectBody(pdf, 2), "<</Type/Pages/Count 0/Kids[]>>");
    // Entry 0 and the three fixed objects: info, tree and catalog.
    EXPECT_THAT(pdf, HasSubstr("xref\n0 4\n"));
    EXPECT_THAT(pdf, HasSubstr("trailer<</Size 4/Root 3 0 R/Info 1 0 R>>"));
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("empty.pdf"), pdf);
    EXPECT_TRUE(pdftest::qpdfAccepts(dir.file("empty.pdf")));
}

TEST(PDFWriter, InterleaveRestoresManualDuplexOrder)
{
    // Page n is object 4 + 3(n - 1), as each page takes three numbers. The expected order takes
    // pages from the front and the back in turn: for 5 pages 1, 5, 2, 4, 3, that is objects 4, 16,
    // 7, 13, 10. With an odd count the middle page comes last, without a partner.
    const struct {
        int pages;
        const char* kids;
    } cases[] = {
        {1, "4 0 R"},
        {2, "4 0 R 7 0 R"},
        {3, "4 0 R 10 0 R 7 0 R"},
        {4, "4 0 R 13 0 R 7 0 R 10 0 R"},
        {5, "4 0 R 16 0 R 7 0 R 13 0 R 10 0 R"},
        {6, "4 0 R 19 0 R 7 0 R 16 0 R 10 0 R 13 0 R"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pages);
        std::ostringstream out;
        {
            PDFCodec pdf(&out, "c", "", "", 0, 0, 0, 0, true);
            // Each beginPage also ends the page before it, and the destructor ends the last one,
            // so even blank pages take their three object numbers.
            for (int i = 0; i < c.pages; ++i)
                pdf.beginPage(100, 100);
        }
        EXPECT_EQ(pdftest::objectBody(out.str(), 2),
                  "<</Type/Pages/Count " + std::to_string(c.pages) + "/Kids[" + c.kids + "]>>");
    }
}

TEST(PDFWriter, DocumentIdHoldsTheNonEmptyStrings)
{
    // The strings are raw bytes and appear as lowercase hex, two digits a byte: "A" becomes <41>.
    // This way any byte value can stand in the trailer.
    const struct {
        std::string id1, id2;
        const char* expected;  // null: no /ID entry
    } cases[] = {
        {"", "", nullptr},
        {"", "\x01\xAB", "/ID[<01ab>]"},
        {"A", "\xFF", "/ID[<41><ff>]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id1 + "|" + c.id2);
        std::ostringstream out;
        { PDFCodec pdf(&out, "c", c.id1, c.id2, 0, 0, 0, 0, false); }
        // A null expectation must be sorted out before it is joined to a string. The text runs
        // from /Info to the closing ">>", so nothing else may stand between or after.
        if (c.expected)
            EXPECT_THAT(out.str(), HasSubstr(std::string("/Info 1 0 R") + c.expected + ">>"));
        else
            EXPECT_THAT(out.str(), Not(HasSubstr("/ID")));
    }
}

TEST(PDFWriter, FontNamesFromCallersAreEscaped)
{
    std::ostringstream out;
    {
        PDFCodec pdf(&out, "c", "", "", 0, 0, 0, 0, false);
        pdf.beginPage(100, 100);
        pdf.beginText(0);
        pdf.showText("Bad Name/(x)#", "a", 10);
        pdf.endText();
    }
    // Blank, slash, parentheses and the number sign each become # and two hex digits. A bare slash
    // would start a new name, and a bare # would be read as the start of an escape. Matching up to
    // /Encoding shows that the name ends where it should.
    EXPECT_THAT(out.str(), HasSubstr("/BaseFont/Bad#20Name#2F#28x#29#23/Encoding"));
}

// Appends to a two-page document and checks the page order qpdf sees. The
// first file's pages are objects 4 and 8 (the font is 7); its page tree is
// object 2. New pages are 14, 18, 21, 24 (their font is 17).
TEST(PDFWriter, AppendPlacesTheOldPagesAsAsked)
{
    testsupport::TempDir dir;
    std::ostringstream first;
    {
        PDFCodec pdf(&first, "c", "", "", 0, 0, 0, 0, false);
        pdftest::writePages(pdf, 1, 2);
    }
    const AppendPoint at = appendPoint(first.str());
    ASSERT_EQ(at.objBase, 10u);  // info, tree, catalog, 2 × 3 page objects, font

    // oldPages is the old tree's object number, and its sign picks the place: 2 puts the old pages
    // first, -2 last, and 0 leaves them out. Interleaving reorders only the new pages: 14, 18, 21,
    // 24 become 14, 24, 18, 21, while 4 and 8 stay in front.
    const struct {
        const char* name;
        int oldPages;
        int newPages;
        bool interleave;
        const char* order;  // page object numbers
    } cases[] = {
        {"old first", 2, 2, false, "4 8 14 18"},
        {"old last", -2, 2, false, "14 18 4 8"},
        {"old dropped", 0, 2, false, "14 18"},
        {"interleaved after the old", 2, 4, true, "4 8 14 24 18 21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".pdf");
        testsupport::writeFile(path, first.str());
        {
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            // The count of old pages has to agree with the tree argument: 0 when the old tree is
            // dropped, else 2.
            PDFCodec pdf(&file, "c", "", "", at.prevXref, at.objBase, c.oldPages, c.oldPages == 0 ? 0 : 2,
                         c.interleave);
            pdftest::writePages(pdf, 3, c.newPages);
            EXPECT_TRUE(pdf.finish());
        }
        EXPECT_TRUE(pdftest::qpdfAccepts(path));
        EXPECT_EQ(qpdfPages(path), c.order);
        const std::string pdf = testsupport::readFile(path);
        // An update may only add bytes, since the old cross-reference section, still reached
        // through /Prev, holds absolute offsets into them.
        EXPECT_EQ(pdf.compare(0, first.str().size(), first.str()), 0) << "the old bytes stay as they were";
        const std::string update = pdf.substr(first.str().size());
        // The update begins directly with object 11, one above the base, and has no second file
        // header.
        EXPECT_EQ(update.substr(0, 10), "11 0 obj\n<");
        // Three fixed objects, three for each page and one font: 2 new pages give 10 entries from
        // object 11, so "11 10".
        EXPECT_THAT(update, HasSubstr("xref\n11 " + std::to_string(3 + 3 * c.newPages + 1) + "\n"));
        // /Prev is there even when the old pages are dropped: they leave the page tree, not the
        // file.
        EXPECT_THAT(update, HasSubstr("/Prev " + std::to_string(at.prevXref) + "/Info 11 0 R"));
    }
}

TEST(PDFWriter, AppendKeepsTheOldCatalogEntriesButRefusesEncryptedFiles)
{
    registerKanloModule();  // the page script, which reads compressed catalogs, requires it
    testsupport::TempDir dir;
    const std::string source = dir.file("source.pdf");
    {
        std::ofstream out(source, std::ios::binary);
        PDFCodec pdf(&out, "c", "", "", 0, 0, 0, 0, false);
        pdftest::writePages(pdf, 1, 3);
    }
    // Page labels in the catalog: qpdf writes an editable copy, the labels go
    // into its catalog, and fix-qdf mends the offsets.
    const std::string labelled = dir.file("labelled.pdf");
    ASSERT_EQ(testsupport::run("qpdf --qdf --object-streams=disable " + testsupport::quoted(source) + " " +
                               dir.file("qdf.pdf") + " && sed 's|/Type /Catalog|/Type /Catalog /PageLabels << /Nums "
                               "[ 0 << /S /r >> ] >>|' " + dir.file("qdf.pdf") + " | fix-qdf > " +
                               testsupport::quoted(labelled))
                  .status,
              0);
    // sed passes text through silently when its pattern doesn't match, so this makes sure that the
    // labels really went in.
    ASSERT_THAT(testsupport::readFile(labelled), HasSubstr("/PageLabels"));
    // The same with the catalog in an object stream, as most PDF files have it.
    const std::string packed = dir.file("packed.pdf");
    ASSERT_EQ(testsupport::run("qpdf --object-streams=generate " + testsupport::quoted(labelled) + " " +
                               testsupport::quoted(packed))
                  .status,
              0);
    const std::string packedBytes = testsupport::readFile(packed);
    ASSERT_THAT(packedBytes, Not(HasSubstr("/PageLabels"))) << "the catalog is compressed";
    // Taken, like packedBytes, before the loop below appends to packed.pdf. The damaged copy is
    // built from the original bytes and needs the numbers that belong to them.
    const pdftest::AppendPoint packedAt = pdftest::qpdfAppendPoint(packed);

    for (const std::string& original : {labelled, packed}) {
        SCOPED_TRACE(original);
        const pdftest::AppendPoint at = pdftest::qpdfAppendPoint(original);
        ASSERT_EQ(at.error, "");
        {
            std::fstream file(original, std::ios::in | std::ios::out | std::ios::binary);
            // The highest number is the base for new objects, and the positive tree number keeps
            // the three old pages in front of the new page 4.
            PDFCodec pdf(&file, "c", "", "", std::stoull(at.startxref), unsigned(std::stoul(at.highest)),
                         std::stoi(at.pageTree), 3, false);
            pdftest::writePages(pdf, 4, 1);
            EXPECT_TRUE(pdf.finish());
        }
        EXPECT_TRUE(pdftest::qpdfAccepts(original));
        EXPECT_EQ(testsupport::run("qpdf --show-npages " + testsupport::quoted(original)).output, "4\n");
        const auto labels = testsupport::run("qpdf --json --json-key=pagelabels " + testsupport::quoted(original));
        EXPECT_THAT(labels.output, HasSubstr("\"/S\": \"/r\"")) << "page labels survive the append";
        const auto text = testsupport::run("pdftotext " + testsupport::quoted(original) + " -").output;
        // The first and last old page and the new one: text from both parts of the file must be
        // readable through the joined page tree.
        for (const char* page : {"page 1", "page 3", "page 4"})
            EXPECT_THAT(text, HasSubstr(page));
    }

    // A damaged object stream: the pages still go on, without the old
    // catalog's entries, and a diagnostic says so.
    std::string damaged = packedBytes;
    const size_t objectStream = damaged.find("/ObjStm");
    ASSERT_NE(objectStream, std::string::npos);
    // The 7 skips "stream\n" and lands on the first byte of the compressed data.
    const size_t data = damaged.find("stream\n", objectStream) + 7;
    // 16 bytes are replaced by 16 others, so every offset in the file stays right and only the
    // content of the object stream is spoiled.
    damaged.replace(data, 16, std::string(16, 'x'));
    const std::string broken = dir.file("broken.pdf");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened again below.
    std::ofstream(broken, std::ios::binary) << damaged;
    testing::internal::CaptureStderr();
    {
        std::fstream file(broken, std::ios::in | std::ios::out | std::ios::binary);
        PDFCodec pdf(&file, "c", "", "", std::stoull(packedAt.startxref), unsigned(std::stoul(packedAt.highest)),
                     std::stoi(packedAt.pageTree), 3, false);
        pdftest::writePages(pdf, 4, 1);
        EXPECT_TRUE(pdf.finish());
    }
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("its entries are not carried over"));
    // The file has grown, so the update was written in spite of the warning.
    EXPECT_GT(testsupport::readFile(broken).size(), damaged.size());

    // An encrypted original: nothing is appended.
    const std::string locked = dir.file("locked.pdf");
    ASSERT_EQ(testsupport::run("qpdf --encrypt user owner 256 -- " + testsupport::quoted(source) + " " +
                               testsupport::quoted(locked))
                  .status,
              0);
    const std::string sealed = testsupport::readFile(locked);
    // Read from the raw bytes, which works without a password because startxref and the trailer's
    // /Size are not encrypted.
    const AppendPoint lockedAt = appendPoint(sealed);
    {
        std::fstream file(locked, std::ios::in | std::ios::out | std::ios::binary);
        PDFCodec pdf(&file, "c", "", "", lockedAt.prevXref, lockedAt.objBase, 2, 3, false);
        pdftest::writePages(pdf, 4, 1);
        EXPECT_FALSE(pdf.finish());
    }
    // Refusing has to leave the file byte for byte as it was, not just report failure. The block
    // above has closed the stream by now.
    EXPECT_EQ(testsupport::readFile(locked), sealed);
}

TEST(PDFWriter, AppendRefusesFilesItCannotContinue)
{
    std::ostringstream first;
    {
        PDFCodec pdf(&first, "c", "", "", 0, 0, 0, 0, false);
        pdftest::writePages(pdf, 1, 1);
    }
    const AppendPoint at = appendPoint(first.str());
    // The file's header takes 13 bytes, so offset 20 lies within object 1 and not at a
    // cross-reference section. The other offset is past the end, where there is nothing to read.
    const struct {
        const char* name;
        uint64_t prevXref;
    } cases[] = {
        {"offset inside an object", 20},
        {"offset beyond the end", at.prevXref + 100000},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("old.pdf");
        // Both cases use the same path, so the file is written anew for each.
        testsupport::writeFile(path, first.str());
        testing::internal::CaptureStderr();
        {
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            PDFCodec pdf(&file, "c", "", "", c.prevXref, at.objBase, 2, 1, false);
            pdftest::writePages(pdf, 2, 1);
            EXPECT_FALSE(pdf.finish());
        }
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("refusing to append"));
        // No byte may have been added or changed, so the user keeps a file that still opens.
        EXPECT_EQ(testsupport::readFile(path), first.str());
    }
}

namespace {

// Accepts every byte but reports the position it is told to, so the writer
// believes the output is already this long.
class FarBuffer : public std::streambuf
{
public:
    explicit FarBuffer(int64_t start) : start(start) {}

protected:
    // not_eof turns even an eof argument into another value; returning eof would tell the stream
    // that the write had failed.
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    // tellp() ends up here. The answer is the same however much has been written, so the reported
    // position never moves on from start.
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override
    {
        return pos_type(off_type(start));
    }

private:
    int64_t start;
};

// Refuses every byte after the first `budget`.
class FullDisk : public std::streambuf
{
public:
    explicit FullDisk(size_t budget) : budget(budget) {}

protected:
    int_type overflow(int_type c) override
    {
        // eof makes the stream set badbit, which is how the writer can learn of the failure.
        if (budget == 0)
            return traits_type::eof();
        --budget;
        return traits_type::not_eof(c);
    }
    // Takes what still fits and reports that count; fewer than n makes the stream set badbit. With
    // 50 bytes left, a write of 80 takes 50 and leaves a budget of 0.
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        const auto taken = std::min<std::streamsize>(n, std::streamsize(budget));
        budget -= size_t(taken);
        return taken;
    }

private:
    size_t budget;
};

}  // namespace

TEST(PDFWriter, FailuresStickUntilTheDocumentIsFinished)
{
    {
        SCOPED_TRACE("offsets beyond ten digits");
        // Ten bytes below the first offset with eleven digits. After the 13 bytes of the file
        // header object 1 would start at 10000000003, which no cross-reference entry can hold. The
        // buffer and the stream are declared before the codec so that they outlive its destructor.
        FarBuffer far(9999999990);
        std::ostream out(&far);
        PDFCodec pdf(&out, "c", "", "", 0, 0, 0, 0, false);
        pdf.beginPage(10, 10);
        EXPECT_FALSE(pdf.finish());
        EXPECT_FALSE(pdf.finish()) << "the failure is not reset";
    }
    {
        SCOPED_TRACE("a disk that fills up in the middle of a page");
        // Enough for the file header and the first objects but not for three pages, so the failure
        // comes while pages are being written.
        FullDisk disk(200);
        std::ostream out(&disk);
        PDFCodec pdf(&out, "c", "", "", 0, 0, 0, 0, false);
        pdftest::writePages(pdf, 1, 3);
        EXPECT_FALSE(pdf.finish());
    }
    {
        SCOPED_TRACE("a one-image document on a full disk");
        // No compression could make this fit: the cross-reference table of a one-image document
        // alone, nine entries of 20 bytes, takes 180.
        FullDisk disk(100);
        std::ostream out(&disk);
        Image image = pdftest::patternImage(64, 64, 3, 8);
        // Here the failure has to come through the codec's writeImage as its return value, as the
        // caller never sees the PDFCodec object.
        EXPECT_FALSE(pdf_loader().writeImage(&out, image, 75, "flate"));
    }
}
