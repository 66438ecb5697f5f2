// The PDF and text writer, judged by qpdf, poppler's tools, unrtf and
// xmllint: page sizes, image encodings, text layers, text documents,
// appends, and documents that fail to write.

#include "WriterTestSupport.hpp"

#include "app/output/PdfAppend.hpp"
#include "app/page/SaveType.hpp"
#include "image/ImageCodec.hpp"

#include <gmock/gmock.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace writertest;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testsupport::quoted;
using testsupport::readFile;

namespace {

// The helpers build on each other: textPages() makes numbered pages, write() puts them in one
// document, and pageTexts() reads the words back, so a test can tell the order of the pages and
// which were lost.
class PdfExportTest : public WriterTest
{
protected:
    // qpdf finds no fault in the file, and poppler counts `pages` pages in it.
    static void judgePdf(const std::string& pdf, int pages)
    {
        judge("qpdf --check " + quoted(pdf));
        EXPECT_EQ(judge("pdfinfo " + quoted(pdf) + " | awk '/^Pages:/ {print $2}'"), std::to_string(pages) + "\n");
    }

    // Writes the jobs as one document to `name` and finishes it.
    std::string write(const std::string& name, std::vector<std::unique_ptr<image_job>> jobs)
    {
        // The jobs all go to the same path, and the document ends only with the finish call for
        // the last one. The list must not be empty, as its last job is used.
        const std::string path = file(name);
        for (auto& j : jobs)
            controller.writers().exportLQPDF(*j, path, false);
        controller.writers().finishLQPDF(*jobs.back(), path);
        return path;
    }

    // A document of `count` pages whose text layers say "<word> N".
    std::string textPages(const std::string& name, int count, const std::string& word, int format = SavePDF)
    {
        ui.settings.prefOCR->setState(1);
        std::vector<std::unique_ptr<image_job>> jobs;
        for (int i = 1; i <= count; ++i) {
            jobs.push_back(job(page(160, 120, 1, 8, 100), format, i));
            jobs.back()->text = hocrLine(word + " " + std::to_string(i));
        }
        return write(name, std::move(jobs));
    }

    // The words of each page, as pdftotext reads them.
    static std::vector<std::string> pageTexts(const std::string& pdf)
    {
        std::vector<std::string> texts;
        const std::string pages = judge("pdfinfo " + quoted(pdf) + " | awk '/^Pages:/ {print $2}'");
        for (int p = 1; p <= std::stoi(pages); ++p) {
            // One page is read at a time, with runs of blanks, line ends and form feeds squeezed
            // to one space. The space left at the end is cut off below, so a page reads as "old 1"
            // exactly.
            std::string text = judge("pdftotext -f " + std::to_string(p) + " -l " + std::to_string(p) + " " +
                                     quoted(pdf) + " - | tr -s ' \\n\\f' ' '");
            while (!text.empty() && text.back() == ' ')
                text.pop_back();
            texts.push_back(text);
        }
        return texts;
    }
};

TEST_F(PdfExportTest, AManualDuplexScanPutsEachBackAfterItsFront)
{
    // The fronts of two sheets, then the stack turned over: back 2, back 1.
    controller.scanSource().setEntries({SourceNormal, SourceADFFront, SourceADFManualDuplex}, 2);
    // Pages 1 and 2 are the fronts, 3 is the back of sheet 2 and 4 the back of sheet 1, hence 1,
    // 4, 2, 3 in the document.
    const std::string pdf = textPages("duplex.pdf", 4, "old");
    EXPECT_THAT(pageTexts(pdf), ElementsAre("old 1", "old 4", "old 2", "old 3"));
    controller.scanSource().setEntries({SourceNormal, SourceADFFront, SourceADFManualDuplex}, 1);
    EXPECT_THAT(pageTexts(textPages("simplex.pdf", 3, "old")), ElementsAre("old 1", "old 2", "old 3"));
}

TEST_F(PdfExportTest, CompressedPdfEncodesEachPageByItsDepth)
{
    std::vector<std::unique_ptr<image_job>> jobs;
    jobs.push_back(job(page(200, 100, 1, 1, 150), SaveCompressedPDF, 1));
    jobs.push_back(job(page(200, 100, 1, 4, 150), SaveCompressedPDF, 2));
    jobs.push_back(job(page(200, 100, 3, 8, 150), SaveCompressedPDF, 3));
    const std::string pdf = write("compressed.pdf", std::move(jobs));

    EXPECT_THAT(files(), ElementsAre("compressed.pdf"));
    judge("qpdf --check " + quoted(pdf));
    // The first two lines of the list are its heading and a rule; column 9 names the encoding.
    const std::string list = judge("pdfimages -list " + quoted(pdf) + " | awk 'NR > 2 {print $9}'");
    EXPECT_EQ(list, "ccitt\nimage\njpeg\n");
}

TEST_F(PdfExportTest, HighlyCompressedPdfStoresColourAsJpeg2000)
{
    std::vector<std::unique_ptr<image_job>> jobs;
    jobs.push_back(job(page(240, 160, 3, 8, 72), SaveHighlyCompressedPDF, 1));
    const std::string pdf = write("high.pdf", std::move(jobs));
    judge("qpdf --check " + quoted(pdf));
    EXPECT_EQ(judge("pdfimages -list " + quoted(pdf) + " | awk 'NR > 2 {print $9}'"), "jpx\n");

    // Rendered at the page's own resolution, the page is the image.
    judge("pdftoppm -r 72 -png " + quoted(pdf) + " " + quoted(file("rendered")));
    // At 72 dpi one pixel is one point, so the 240x160 page renders at 240x160 and can be compared
    // without scaling. The test relies on page() giving the same pixels for the same arguments.
    Image original = *page(240, 160, 3, 8, 72);
    ASSERT_TRUE(ImageCodec::Write(file("original.png"), original));
    // ImageMagick's compare exits with 1 when the images merely differ and prints its figure to
    // standard error, so the status is not checked and the error stream is merged in.
    const auto compared = testsupport::run("compare -metric RMSE " + quoted(file("rendered-1.png")) + " " +
                                           quoted(file("original.png")) + " null: 2>&1");
    // The output has the form "absolute (relative)". The part after the bracket runs from 0 to 1,
    // and the bound of 0.05 leaves room for lossy coding.
    const double rmse = std::stod(compared.output.substr(compared.output.find('(') + 1));
    EXPECT_LT(rmse, 0.05) << compared.output;
}

TEST_F(PdfExportTest, PageSizeFollowsTheResolution)
{
    // The size in points is pixels * 72 / dpi: 2550 * 72 / 300 = 612. In the last case 101 * 72 /
    // 200 = 36.36 and 99 * 72 / 200 = 35.64, which become 37 and 36.
    const struct {
        const char* why;
        int w, h, dpi;
        const char* size;
    } cases[] = {
        {"letter at 300 dpi", 2550, 3300, 300, "612 x 792 pts"},
        {"no resolution counts as 72 dpi", 100, 50, 0, "100 x 50 pts"},
        {"a part point is rounded up", 101, 99, 200, "37 x 36 pts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::unique_ptr<image_job>> jobs;
        jobs.push_back(job(page(c.w, c.h, 1, 1, c.dpi), SavePDF, 1));
        const std::string pdf = write(std::string(c.why) + ".pdf", std::move(jobs));
        // The leading space keeps a longer number that ends in the same digits from matching.
        EXPECT_THAT(judge("pdfinfo " + quoted(pdf)), HasSubstr(" " + std::string(c.size)));
    }
}

TEST_F(PdfExportTest, TextLayersCarryBarcodesOnceAndRecognisedWords)
{
    // Two copies of one Code 128 symbol on the page.
    judge("zint -b 20 --height=40 -d ORDER-4711 -o " + quoted(file("bar.png")));
    judge("convert " + quoted(file("bar.png")) + " -bordercolor white -border 40 " + quoted(file("bar.png")) +
          " -append -colorspace gray -gravity south -background white -extent 800x600 " + quoted(file("two.png")));
    ui.settings.prefBarcode->setState(1);
    ui.settings.prefOCR->setState(1);
    std::vector<std::unique_ptr<image_job>> jobs;
    jobs.push_back(job(pageFromFile(file("two.png"), 150), SaveCompressedPDF, 1));
    jobs.back()->text = hocrLine("Quarterly report seventeen");
    const std::string pdf = write("layers.pdf", std::move(jobs));
    std::remove(file("bar.png").c_str());
    std::remove(file("two.png").c_str());

    judge("qpdf --check " + quoted(pdf));
    // pdftotext breaks the invisible words apart; their order is what counts.
    const std::string text = judge("pdftotext " + quoted(pdf) + " - | tr -s ' \\n\\f' ' '");
    EXPECT_THAT(text, HasSubstr("Quarterly report seventeen"));
    const size_t first = text.find("ORDER-4711");
    // The first hit must exist before the second search, which would otherwise start at npos + 1,
    // and that wraps round to 0.
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("ORDER-4711", first + 1), std::string::npos) << text;
}

TEST_F(PdfExportTest, TextDocumentsHoldEveryPageWithTheirHeadsAndTails)
{
    const std::string txt = textPages("three.txt", 3, "plain", SavePlainText);
    const std::string text = readFile(txt);
    // Only the third position is checked against npos. If either of the others were missing, it
    // would hold npos, the largest value, and one of the comparisons below would fail.
    const size_t one = text.find("plain 1"), two = text.find("plain 2"), three = text.find("plain 3");
    ASSERT_NE(three, std::string::npos) << text;
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);

    const std::string rtf = readFile(textPages("three.rtf", 3, "rich", SaveRTF));
    EXPECT_EQ(rtf.substr(0, 12), "{\\rtf1\\ansi\n");
    EXPECT_EQ(rtf.substr(rtf.size() - 2), "}\n");
    // Breaks stand between pages, so three pages have two.
    size_t breaks = 0;
    for (size_t at = rtf.find("\\page "); at != std::string::npos; at = rtf.find("\\page ", at + 1))
        ++breaks;
    EXPECT_EQ(breaks, 2u);
    const std::string unrtf = judge("unrtf --text " + quoted(file("three.rtf")));
    EXPECT_THAT(unrtf, HasSubstr("rich 3"));

    const std::string html = readFile(textPages("three.html", 3, "marked", SaveHTML));
    const size_t body = html.find("<body>\n");
    ASSERT_NE(body, std::string::npos);
    // The 7 is the length of the body line, so everything up to and including it has to take
    // exactly 197 bytes; a head of another length fails here.
    EXPECT_EQ(body + 7, 197u);
    EXPECT_EQ(html.substr(html.size() - 16), "\n</body></html>\n");
    EXPECT_EQ(judge("xmllint --html --noout " + quoted(file("three.html"))), "");
    EXPECT_THAT(html, HasSubstr("marked 2"));
}

TEST_F(PdfExportTest, AppendsAndPrependsToAnExistingDocument)
{
    textPages("base.pdf", 5, "old");
    // The copy has its objects packed in object streams and so a cross-reference stream in place
    // of the plain table, which the append has to cope with.
    judge("qpdf --object-streams=generate " + quoted(file("base.pdf")) + " " + quoted(file("five.pdf")));
    for (const bool prepend : {false, true}) {
        SCOPED_TRACE(prepend ? "prepend" : "append");
        const std::string target = file(prepend ? "prepended.pdf" : "appended.pdf");
        judge("cp " + quoted(file("five.pdf")) + " " + quoted(target));
        std::vector<std::unique_ptr<image_job>> jobs;
        for (int i = 1; i <= 2; ++i) {
            jobs.push_back(job(page(160, 120, 1, 8, 100), SavePDF, i));
            jobs.back()->text = hocrLine("new " + std::to_string(i));
            image_job& j = *jobs.back();
            // Filled in for both jobs before any page is written, so they hold the same numbers,
            // taken from the untouched file.
            ASSERT_TRUE(prepAppend(target.c_str(), j.appendXref, j.appendObjBase, j.appendPages, j.appendPageCount));
            // The sign carries the direction: a negative page tree number puts the new pages
            // first.
            if (prepend)
                j.appendPages = -j.appendPages;
        }
        EXPECT_EQ(jobs[0]->appendPageCount, 5u);
        for (auto& j : jobs)
            controller.writers().exportLQPDF(*j, target, false);
        controller.writers().finishLQPDF(*jobs.back(), target);

        judge("qpdf --check " + quoted(target));
        const std::vector<std::string> old = {"old 1", "old 2", "old 3", "old 4", "old 5"};
        std::vector<std::string> expected = prepend ? std::vector<std::string>{"new 1", "new 2"} : old;
        // One arm is a named vector and the other a temporary, so the choice yields a temporary;
        // binding it to this reference keeps it alive to the end of the block.
        const std::vector<std::string>& after = prepend ? old : std::vector<std::string>{"new 1", "new 2"};
        expected.insert(expected.end(), after.begin(), after.end());
        EXPECT_EQ(pageTexts(target), expected);
    }
    EXPECT_EQ(testsupport::folderEntries(dir.path()).size(), 4u);  // no temporary file is left
}

TEST_F(PdfExportTest, AnAppendKeepsTheOldObjectsOfAFileWhoseSizeUndercountsThem)
{
    // The trailer's /Size says 3 where the file holds many more objects: new
    // objects numbered from it would replace the old pages' own.
    std::string bytes = readFile(textPages("base.pdf", 3, "old"));
    const size_t size = bytes.rfind("/Size ");
    ASSERT_NE(size, std::string::npos);
    // Counts the digits after the 6 characters of the key. At least two digits mean a size of 10
    // or more, so the 3 put there is certain to be too small.
    const size_t digits = bytes.find_first_not_of("0123456789", size + 6) - (size + 6);
    ASSERT_GE(digits, 2u);
    // The width stays the same, so no byte offset moves: "17" would become "03".
    bytes.replace(size + 6, digits, std::string(digits - 1, '0') + "3");
    const std::string target = file("undercounted.pdf");
    testsupport::writeFile(target, bytes);

    auto added = job(page(160, 120, 1, 8, 100), SavePDF, 1);
    added->text = hocrLine("new 1");
    ASSERT_TRUE(prepAppend(target.c_str(), added->appendXref, added->appendObjBase, added->appendPages,
                           added->appendPageCount));
    controller.writers().exportLQPDF(*added, target, false);
    controller.writers().finishLQPDF(*added, target);

    EXPECT_EQ(pageTexts(target), (std::vector<std::string>{"old 1", "old 2", "old 3", "new 1"}));
}

TEST_F(PdfExportTest, AFileWhosePageTreeIsNotOfGenerationZeroIsNotAppendedTo)
{
    // The update refers to the old page tree as generation 0; a tree of
    // another generation would drop out of the document and its pages with
    // it. Object, references and cross-reference entry are changed in place.
    std::string bytes = readFile(textPages("base.pdf", 2, "old"));
    const size_t pagesKey = bytes.find("/Pages ");
    ASSERT_NE(pagesKey, std::string::npos);
    const std::string number = bytes.substr(pagesKey + 7, bytes.find(' ', pagesKey + 7) - (pagesKey + 7));
    auto replaceAll = [&bytes](const std::string& from, const std::string& to) {
        for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
            bytes.replace(at, from.size(), to);
    };
    // The blank here and the line end in the next call keep an object such as 12 from matching
    // when the tree is number 2.
    replaceAll(" " + number + " 0 R", " " + number + " 1 R");
    replaceAll("\n" + number + " 0 obj", "\n" + number + " 1 obj");
    const size_t table = bytes.rfind("xref\n0 ");
    ASSERT_NE(table, std::string::npos);
    // Two line ends are passed, after "xref" and after the range line, to reach entry 0. An entry
    // takes 20 bytes, so object 3 would begin 60 bytes further on.
    const size_t entry = bytes.find('\n', bytes.find('\n', table) + 1) + 1 + 20 * std::stoul(number);
    ASSERT_EQ(bytes.substr(entry + 11, 7), "00000 n");
    // An entry is ten digits of offset, a blank, five of generation, a blank and a letter, so byte
    // 15 is the last generation digit and 00000 becomes 00001.
    bytes[entry + 15] = '1';
    const std::string target = file("generation.pdf");
    testsupport::writeFile(target, bytes);
    // Poppler must still read both pages; otherwise the refusal below could be put down to a
    // damaged file.
    ASSERT_EQ(pageTexts(target), (std::vector<std::string>{"old 1", "old 2"}));

    std::uint32_t xref, objectBase, pageCount;
    int pageTree;
    EXPECT_FALSE(prepAppend(target.c_str(), xref, objectBase, pageTree, pageCount));
    EXPECT_EQ(readFile(target), bytes);
}

// Runs the writer in a child whose files may not grow beyond `limit` bytes,
// so a write fails midway; answers what the child wrote to standard error.
std::string writeUnderSizeLimit(const std::function<void()>& writeDocument, off_t limit, const std::string& log)
{
    // The limit and the ignored signal stay in the child. So does everything the callback changes
    // in memory, including the jobs and the writer; the parent sees only the files and the exit
    // status.
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        // By default this signal kills the process at the limit. Ignored, it lets the write fail
        // with EFBIG, which is the "File too large" looked for in the log.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit r{rlim_t(limit), rlim_t(limit)};
        setrlimit(RLIMIT_FSIZE, &r);
        writeDocument();
        // Leaves without running exit handlers or flushing buffers copied from the parent, and
        // without going on with the remaining tests in the child.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return readFile(log);
}

TEST_F(PdfExportTest, AFailedWriteLeavesNoDocumentBehind)
{
    // An append that fails midway leaves the old file byte for byte.
    textPages("base.pdf", 5, "old");
    const std::string target = file("target.pdf");
    judge("qpdf --object-streams=generate " + quoted(file("base.pdf")) + " " + quoted(target));
    const std::string before = readFile(target);
    std::vector<std::unique_ptr<image_job>> jobs;
    for (int i = 1; i <= 3; ++i) {
        // A page is 1200 * 800 * 3 = 2,880,000 bytes before any coding, chosen large so that the
        // new pages overrun the 20,000 bytes allowed beyond the old file.
        jobs.push_back(job(page(1200, 800, 3, 8, 100), SavePDF, i));
        image_job& j = *jobs.back();
        ASSERT_TRUE(prepAppend(target.c_str(), j.appendXref, j.appendObjBase, j.appendPages, j.appendPageCount));
    }
    const std::string appendLog = writeUnderSizeLimit(
        [&] {
            for (auto& j : jobs)
                controller.writers().exportLQPDF(*j, target, false);
            controller.writers().finishLQPDF(*jobs.back(), target);
        },
        off_t(before.size() + 20000), file("append.log"));
    EXPECT_EQ(readFile(target), before);
    // One line of ours (the writer may add what it found of the old file).
    EXPECT_THAT(appendLog, testing::ContainsRegex("target.pdf: write failed: File too large; document discarded\n"));
    EXPECT_EQ(appendLog.find("discarded"), appendLog.rfind("discarded")) << appendLog;

    // A new document that fails leaves neither its temporary file nor the
    // name reserved for it.
    const std::string fresh = file("fresh.pdf");
    const std::string freshLog = writeUnderSizeLimit(
        [&] {
            for (auto& j : jobs) {
                // Zero takes the append away, so the same jobs begin a new document. The change is
                // made in the child only.
                j->appendXref = 0;
                controller.writers().exportLQPDF(*j, fresh, false);
            }
            controller.writers().finishLQPDF(*jobs.back(), fresh);
        },
        20000, file("fresh.log"));
    EXPECT_EQ(std::count(freshLog.begin(), freshLog.end(), '\n'), 1) << freshLog;
    // The prefix catches the reserved name as well as a temporary name built on it; fresh.log does
    // not match.
    EXPECT_THAT(files(), Not(testing::Contains(testing::StartsWith("fresh.pdf"))));
}

TEST_F(PdfExportTest, AnUnwritableFolderLeavesNothing)
{
    // A plain file in the folder's place blocks opening the document and making the folder alike,
    // even for a user whom permissions would not stop.
    testsupport::writeFile(file("plain-file"), "not a folder");
    const std::string target = file("plain-file/Scan-001.pdf");
    auto j = job(page(100, 100, 1, 8, 100), SaveCompressedPDF, 1);
    j->multifile = false;  // finished at once
    testing::internal::CaptureStderr();
    controller.writers().exportLQPDF(*j, target, false);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_THAT(said, HasSubstr(target));
    EXPECT_NE(access(target.c_str(), F_OK), 0);
    EXPECT_NE(access((target + ".part").c_str(), F_OK), 0);
    EXPECT_THAT(files(), ElementsAre("plain-file"));
}

// The output folder removed during a run: a document opened after it went
// makes it again, and one being written when it went is put back whole
// under its name when it ends.
TEST_F(PdfExportTest, ARemovedFolderIsMadeAgainAndTheDocumentKept)
{
    const std::string later = file("gone-before/Scan-001.pdf");
    auto single = job(page(100, 100, 1, 8, 100), SaveCompressedPDF, 1);
    single->multifile = false;
    controller.writers().exportLQPDF(*single, later, false);
    judgePdf(later, 1);

    const std::string during = file("gone-during/Scan-002.pdf");
    judge("mkdir " + quoted(file("gone-during")));
    testsupport::writeFile(file("gone-during/other"), "the user's");
    std::vector<std::unique_ptr<image_job>> jobs;
    for (int i = 1; i <= 3; ++i)
        jobs.push_back(job(page(300, 200, 3, 8, 100), SavePDF, i));
    controller.writers().exportLQPDF(*jobs[0], during, false);
    // Two pages go in before the folder vanishes and one after, so the count of 3 shows that
    // neither part was lost.
    controller.writers().exportLQPDF(*jobs[1], during, false);
    judge("rm -r " + quoted(file("gone-during")));
    controller.writers().exportLQPDF(*jobs[2], during, false);
    testing::internal::CaptureStderr();
    // Only the finish call is captured, so the notice has to come from there and not from a page
    // written earlier.
    controller.writers().finishLQPDF(*jobs.back(), during);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_THAT(said, HasSubstr("its folder was removed while the document was written; made again"));
    judgePdf(during, 3);
    EXPECT_NE(access((during + ".part").c_str(), F_OK), 0);
}

TEST_F(PdfExportTest, AnEncryptedFileIsNotAppendedTo)
{
    textPages("base.pdf", 2, "old");
    const std::string target = file("locked.pdf");
    judge("qpdf --encrypt user owner 256 -- " + quoted(file("base.pdf")) + " " + quoted(target));
    const std::string before = readFile(target);
    auto j = job(page(100, 100, 1, 8, 100), SavePDF, 1);
    // The numbers as a script that missed the encryption would give them.
    j->appendXref = uint32_t(std::stoul(before.substr(before.rfind("startxref") + 9)));
    // These are set by hand and prepAppend() is not called, so the refusal has to come from the
    // writer itself.
    j->appendObjBase = 20;
    j->appendPages = 1;
    j->appendPageCount = 2;
    testing::internal::CaptureStderr();
    controller.writers().exportLQPDF(*j, target, false);
    controller.writers().finishLQPDF(*j, target);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(target), before);
}

}  // namespace
