// Output file naming through the application controller: the sequence
// probe, names without a sequence token, folders and slashes, the home
// folder, the "On existing files" choices with the dialog answered through
// the responder, appending to PDF files judged by qpdf, barcode texts from
// symbols made by zint, and the temporary-file protocol.

#include "app/AppController.hpp"
#include "app/page/SaveType.hpp"

#include "OutputTestSupport.hpp"
#include "TestSupport.hpp"
#include "image/ImageCodec.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/Responder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <sys/stat.h>

using platform::TokenFieldItem;
using testsupport::quoted;
using testsupport::readFile;
using testsupport::run;
using testsupport::writeFile;

namespace {

enum Existing { AskUser = 0, IncreaseSequence = 1, Overwrite = 2, Append = 3, Prepend = 4 };

bool exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The number after `key` in qpdf's view of object `object` of the file.
long qpdfNumber(const std::string& pdf, const std::string& object, const std::string& key)
{
    const auto shown = run("qpdf --show-object=" + object + " " + quoted(pdf));
    const std::string marker = key + " ";
    const auto at = shown.output.find(marker);
    if (at == std::string::npos)
        return -1;
    const char* digits = shown.output.c_str() + at + marker.size();
    return *digits >= '0' && *digits <= '9' ? std::strtol(digits, nullptr, 10) : -1;
}

class FileNamingTest : public testing::Test
{
protected:
    FileNamingTest() : responder([](const std::string& what) { ADD_FAILURE() << what; })
    {
        registerStandardCodecs();
        controller = outputtest::launchController(ui);
        ui.settings.prefFolder->setStringValue(dir.path());
        ui.settings.prefOnExistingFiles->selectItemAt(IncreaseSequence);
        // The profile default asks for each name; the tests that want the
        // dialog turn it on.
        ui.settings.prefEditFilename->setState(platform::kStateOff);
        page.image = outputtest::whitePage(40, 30);
        page.page = page.sheet = 1;
    }
    ~FileNamingTest() override { platform::UserDefaults::standard().removeObjectForKey(kNoTempFilesKey); }

    void setTemplate(std::vector<TokenFieldItem> objects) { ui.settings.tokenField->setObjectValue(std::move(objects)); }

    std::optional<std::string> nextName(int format = SavePDF)
    {
        page.format = format;
        return controller->fileNaming().nextFilename(page, std::chrono::system_clock::now());
    }

    platform::Responder responder;
    MainInterface ui = buildMainInterface();
    std::unique_ptr<AppController> controller;
    testsupport::TempDir dir;
    image_job page;
};

// Sets HOME for one test.
class ScopedHome
{
public:
    explicit ScopedHome(const std::string& path) : saved(std::getenv("HOME") ? std::getenv("HOME") : "")
    {
        setenv("HOME", path.c_str(), 1);
    }
    ~ScopedHome() { setenv("HOME", saved.c_str(), 1); }

private:
    std::string saved;
};

}  // namespace

TEST_F(FileNamingTest, EachNewFileTakesTheFirstFreeSequenceNumber)
{
    writeFile(dir.file("Scan-001.pdf"), "one");
    writeFile(dir.file("Scan-002.pdf"), "two");
    EXPECT_EQ(nextName(), dir.file("Scan-003.pdf"));
    EXPECT_EQ(page.fileSeq, 3);
    // The name is reserved at once by its empty temporary file; nothing
    // stands under the final name before the document is complete.
    EXPECT_EQ(readFile(dir.file("Scan-003.pdf.part")), "");
    EXPECT_FALSE(exists(dir.file("Scan-003.pdf")));
    EXPECT_EQ(nextName(SaveJPEG), dir.file("Scan-001.jpg"));
}

// The last document deleted, its number is given again; a number below one
// in use never is, so documents keep the order they were made in: the gap a
// deleted document or a killed run's abandoned one left stays.
TEST_F(FileNamingTest, NumbersFollowTheOrderDocumentsWereMadeIn)
{
    writeFile(dir.file("Scan-001.pdf"), "one");
    writeFile(dir.file("Scan-002.pdf"), "two");
    std::remove(dir.file("Scan-002.pdf").c_str());
    EXPECT_EQ(nextName(), dir.file("Scan-002.pdf"));
    EXPECT_EQ(page.fileSeq, 2);

    // 008 abandoned by a killed run, its temporary file since cleared; 009
    // and 041 are there.
    writeFile(dir.file("Scan-009.pdf"), "nine");
    writeFile(dir.file("Scan-041.pdf"), "forty-one");
    EXPECT_EQ(nextName(), dir.file("Scan-042.pdf"));
    // A killed run's temporary file holds its number.
    writeFile(dir.file("Scan-043.pdf.part"), "half a document");
    EXPECT_EQ(nextName(), dir.file("Scan-044.pdf"));
    // Numbers looked ahead are 32: past them a gap is the end of the sequence.
    for (const auto& [last, next] : {std::pair{"Scan-034", "Scan-035"}, std::pair{"Scan-035", "Scan-002"}}) {
        SCOPED_TRACE(last);
        const std::string folder = dir.file(last);
        std::filesystem::create_directory(folder);
        ui.settings.prefFolder->setStringValue(folder);
        writeFile(folder + "/Scan-001.pdf", "one");
        writeFile(folder + "/" + last + ".pdf", "last");
        EXPECT_EQ(nextName(), folder + "/" + next + ".pdf");
    }
}

TEST_F(FileNamingTest, AUniqueDateTagPerFileRenewsTheDateForEachFile)
{
    platform::FakeClock clock;
    setTemplate({{TokenFieldItem::Kind::Token, "Minute"}, {TokenFieldItem::Kind::Text, "-"},
                 {TokenFieldItem::Kind::Token, "Second"}});
    // The date and time of this moment as the tokens write them.
    const auto now = [] {
        const std::time_t t = std::chrono::system_clock::to_time_t(platform::Clock::wallNow());
        std::tm local{};
        localtime_r(&t, &local);
        char text[8];
        std::strftime(text, sizeof text, "%M-%S", &local);
        return std::string(text);
    };
    // Off: every file of the batch takes the batch's date.
    std::vector<std::optional<std::string>> shared;
    for (int file = 0; file < 2; ++file) {
        controller->fileNaming().saveAsDialog(page);
        shared.push_back(page.filename);
        clock.advance(std::chrono::seconds(61));
    }
    ASSERT_TRUE(shared[0] && shared[1]);
    EXPECT_EQ(*shared[1], shared[0]->substr(0, shared[0]->size() - 4) + "-2.pdf");

    // On: each file takes the moment its name is chosen.
    ui.settings.prefUniqueDatePerFile->setState(platform::kStateOn);
    for (int file = 0; file < 2; ++file) {
        const std::string expected = dir.file(now() + ".pdf");
        controller->fileNaming().saveAsDialog(page);
        EXPECT_EQ(page.filename, expected);
        clock.advance(std::chrono::seconds(61));
    }
}

TEST_F(FileNamingTest, ANameWithoutSequenceTokenGetsTheAttemptNumber)
{
    setTemplate({{TokenFieldItem::Kind::Text, "Scan"}});
    EXPECT_EQ(nextName(), dir.file("Scan.pdf"));
    EXPECT_EQ(nextName(), dir.file("Scan-2.pdf"));
    EXPECT_EQ(nextName(), dir.file("Scan-3.pdf"));
    EXPECT_EQ(page.fileSeq, 3);
}

TEST_F(FileNamingTest, SlashesCollapseAndMissingFoldersAreMade)
{
    ui.settings.prefFolder->setStringValue(dir.path() + "//deep///er/");
    // A "/" typed into the template makes a folder too.
    setTemplate({{TokenFieldItem::Kind::Text, "by-year//2024/Scan"}});
    EXPECT_EQ(nextName(SaveTIFF), dir.path() + "/deep/er/by-year/2024/Scan.tif");
    EXPECT_TRUE(exists(dir.path() + "/deep/er/by-year/2024/Scan.tif.part"));
}

TEST_F(FileNamingTest, AnEmptyOrRelativeFolderIsInTheHomeFolder)
{
    const ScopedHome home(dir.path());
    ui.settings.prefFolder->setStringValue("");
    EXPECT_EQ(nextName(), dir.file("Scan-001.pdf"));
    ui.settings.prefFolder->setStringValue("Scans");
    EXPECT_EQ(nextName(), dir.file("Scans/Scan-001.pdf"));
    ui.settings.prefFolder->setStringValue("~/Tilde");
    EXPECT_EQ(nextName(), dir.file("Tilde/Scan-001.pdf"));
}

TEST_F(FileNamingTest, AskUserShowsTheDialogForAnExistingFile)
{
    ui.settings.prefOnExistingFiles->selectItemAt(AskUser);
    writeFile(dir.file("Scan-001.pdf"), "kept");
    responder.expect({.title = "Save As...", .paths = {dir.file("Chosen")}});
    responder.expect({.title = "Save As...", .button = 1});
    EXPECT_EQ(nextName(), dir.file("Chosen.pdf"));
    EXPECT_EQ(nextName(), std::nullopt);  // cancelled
    const auto records = responder.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, platform::DialogKind::SavePanel);
    EXPECT_EQ(records[0].proposedPath, dir.file("Scan-001.pdf"));
    EXPECT_EQ(records[0].informativeText, "");
    EXPECT_EQ(records[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(readFile(dir.file("Scan-001.pdf")), "kept");
    EXPECT_EQ(responder.unused(), 0u);
}

TEST_F(FileNamingTest, EditEachFilenameAsksOnceAndKeepsAGivenExtension)
{
    ui.settings.prefEditFilename->setState(platform::kStateOn);
    responder.expect({.title = "Save As...", .paths = {dir.file("Named.pdf")}});
    responder.expect({.title = "Save As...", .paths = {dir.file("Named.pdf")}});
    EXPECT_EQ(nextName(), dir.file("Named.pdf"));
    EXPECT_EQ(responder.records().at(0).proposedPath, dir.file("Scan-001.pdf"));
    // Another format's extension is not this format's: it is added.
    EXPECT_EQ(nextName(SavePNG), dir.file("Named.pdf.png"));
}

// The page drawer beside the file-name dialog slides shut before it leaves
// the panel: worth a wait when a screen shows it, none when the dialog is
// answered without one (a headless run, a test's responder).
TEST(FileNameDrawer, ClosingWaitsOnlyWhereAScreenShowsTheDrawer)
{
    // A screen whose person takes the proposed name at once.
    class ScreenPresenter : public platform::DialogPresenter
    {
    public:
        void present(const platform::DialogRecord&, const std::shared_ptr<platform::Window>&,
                     std::function<void(const platform::DialogAnswer&)> answered) override
        {
            platform::RunLoop::current().perform([answered] { answered({}); });
        }
    };
    registerStandardCodecs();
    MainInterface ui = buildMainInterface();
    const auto controller = outputtest::launchController(ui);
    testsupport::TempDir dir;
    ui.settings.prefFolder->setStringValue(dir.path());
    ui.settings.prefOnExistingFiles->selectItemAt(IncreaseSequence);
    ui.settings.prefEditFilename->setState(platform::kStateOn);
    image_job page;
    page.image = outputtest::whitePage(40, 30);
    page.page = page.sheet = 1;
    page.format = SavePDF;

    struct Row {
        const char* why;
        bool screen;
        platform::Clock::duration wait;
    };
    const Row rows[] = {
        {"headless, answered by a responder", false, platform::Clock::duration::zero()},
        {"on a screen", true, std::chrono::milliseconds(400)},
    };
    ScreenPresenter presenter;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        std::optional<platform::Responder> responder;
        if (row.screen)
            platform::Responder::setPresenter(&presenter);
        else
            responder.emplace().expect({.title = "Save As..."});
        const platform::FakeClock clock;
        const auto before = clock.now();
        EXPECT_TRUE(controller->fileNaming().nextFilename(page, std::chrono::system_clock::now()));
        EXPECT_EQ(clock.now() - before, row.wait);
        platform::Responder::setPresenter(nullptr);
    }
}

TEST_F(FileNamingTest, AMissingBarcodeAsksForTheNameWithTheMessage)
{
    setTemplate({{TokenFieldItem::Kind::Token, "QR Code"}});
    responder.expect({.title = "Save As...", .paths = {dir.file("typed")}});
    EXPECT_EQ(nextName(), dir.file("typed.pdf"));
    EXPECT_EQ(responder.records().at(0).informativeText, "One or more of the configured barcodes could not be found.");
    EXPECT_EQ(responder.records().at(0).proposedPath, dir.file("QR Code.pdf"));
}

TEST_F(FileNamingTest, OverwriteKeepsTheOldFileUntilTheDocumentReplacesIt)
{
    setTemplate({{TokenFieldItem::Kind::Text, "Fixed"}});
    ui.settings.prefOnExistingFiles->selectItemAt(Overwrite);
    writeFile(dir.file("Fixed.pdf"), "old document");
    EXPECT_EQ(nextName(), dir.file("Fixed.pdf"));
    EXPECT_EQ(nextName(), dir.file("Fixed.pdf"));
    EXPECT_EQ(readFile(dir.file("Fixed.pdf")), "old document");
}

TEST_F(FileNamingTest, AddingToAFileOfAnotherFormatThanPdfTakesANewName)
{
    writeFile(dir.file("Scan-001.tif"), "a TIFF the user keeps");
    // Each choice takes the next new name (a name is given once in a run).
    for (const auto& [choice, name] : {std::pair{Append, "Scan-002.tif"}, std::pair{Prepend, "Scan-003.tif"}}) {
        SCOPED_TRACE(choice);
        ui.settings.prefOnExistingFiles->selectItemAt(choice);
        EXPECT_EQ(nextName(SaveTIFF), dir.file(name));
        EXPECT_EQ(page.appendXref, 0u);
        EXPECT_EQ(readFile(dir.file("Scan-001.tif")), "a TIFF the user keeps");
    }
}

TEST_F(FileNamingTest, AppendingToAPdfAsksThePageScriptForItsNumbers)
{
    // Two pages whose catalog qpdf numbers as it likes, with an update after them.
    const std::string one = dir.file("one.pdf");
    writeFile(one, testsupport::onePagePdf("[0 0 200 100]"));
    const std::string existing = dir.file("Scan-001.pdf");
    const auto made = run("qpdf --empty --pages " + quoted(one) + " " + quoted(one) + " -- " + quoted(existing), true);
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string pdf = readFile(existing);
    const std::size_t startxref = pdf.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    const long xref = std::stol(pdf.substr(startxref + 10));
    const long root = qpdfNumber(existing, "trailer", "/Root");
    const long size = qpdfNumber(existing, "trailer", "/Size");
    const long tree = qpdfNumber(existing, std::to_string(root), "/Pages");
    ASSERT_GT(tree, 0);

    for (const int choice : {Append, Prepend}) {
        SCOPED_TRACE(choice);
        ui.settings.prefOnExistingFiles->selectItemAt(choice);
        for (const int format : {SavePDF, SaveCompressedPDF, SaveHighlyCompressedPDF}) {
            page.appendXref = page.appendObjBase = page.appendPageCount = 0;
            page.appendPages = 0;
            EXPECT_EQ(nextName(format), existing);
            EXPECT_EQ(page.appendXref, std::uint32_t(xref));
            EXPECT_EQ(page.appendObjBase, std::uint32_t(size - 1));
            EXPECT_EQ(page.appendPageCount, 2u);
            EXPECT_EQ(page.appendPages, choice == Prepend ? -tree : tree);
        }
    }
    EXPECT_EQ(readFile(existing), pdf);
}

TEST_F(FileNamingTest, AFileThatTakesNoPagesAsksForAnotherName)
{
    ui.settings.prefOnExistingFiles->selectItemAt(Append);
    writeFile(dir.file("Scan-001.pdf"), "not a PDF at all");
    writeFile(dir.file("Other.pdf"), "nor this");
    responder.expect({.title = "Save As...", .paths = {dir.file("Other.pdf")}});
    responder.expect({.title = "Save As...", .paths = {dir.file("Fresh.pdf")}});
    responder.expect({.title = "Save As...", .button = 1});
    EXPECT_EQ(nextName(), dir.file("Fresh.pdf"));
    EXPECT_EQ(page.appendXref, 0u);
    EXPECT_TRUE(exists(dir.file("Fresh.pdf.part")));
    const auto records = responder.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].informativeText, "Could not open file to add pages");
    EXPECT_EQ(records[1].proposedPath, dir.file("Other.pdf"));
    // A cancel names nothing.
    EXPECT_EQ(nextName(), std::nullopt);
}

TEST_F(FileNamingTest, ACode128FromThePageNamesAFileInsideTheFolder)
{
    struct Case {
        const char* zint;
        const char* zbar;
        const char* name;
    } const cases[] = {
        {"-b CODE128 -d '../../x'", "CODE-128:../../x", ".._.._x.pdf"},
        {"-b CODE128 --esc -d 'A\\x01B'", "CODE-128:A\x01" "B", "A_B.pdf"},
    };
    setTemplate({{TokenFieldItem::Kind::Token, "CODE128"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zint);
        image_job job;
        job.page = job.sheet = 1;
        job.image = outputtest::whitePage(700, 320);
        outputtest::pasteSymbol(*job.image, dir, c.zint, c.zbar, 20, 20);
        EXPECT_EQ(controller->fileNaming().nextFilename(job, std::chrono::system_clock::now()), dir.file(c.name));
        EXPECT_TRUE(exists(dir.file(c.name) + ".part"));
    }
    EXPECT_FALSE(exists(dir.path() + "/../../x.pdf"));
}

TEST_F(FileNamingTest, AnImportedFilesPathNamesAFileInsideTheFolder)
{
    // The output folder lies two levels down, so that a name that escaped
    // it would still land in the test's own folder.
    const std::string folder = dir.file("out/box");
    ui.settings.prefFolder->setStringValue(folder);
    struct Case {
        const char* source;
        const char* name;
    } const cases[] = {
        {"../../escaped/page.png", "__/__/escaped/page.pdf"},
        {"./in/../box.tif", "_/in/__/box.pdf"},
        {"/in/box/Invoice.2024.tif", "in/box/Invoice.2024.pdf"},  // folders of the path are kept
    };
    setTemplate({{TokenFieldItem::Kind::Token, "Filename"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        page.sourceFilename = c.source;
        EXPECT_EQ(nextName(), folder + "/" + c.name);
        EXPECT_TRUE(exists(folder + "/" + c.name + ".part"));
    }
    EXPECT_FALSE(exists(dir.file("escaped")));
}

TEST_F(FileNamingTest, ANewDocumentIsWrittenUnderItsTemporaryName)
{
    const std::string final = dir.file("Doc.pdf");
    const std::string temporary = final + ".part";
    EXPECT_EQ(controller->fileNaming().prepareNewFile(final), temporary);
    EXPECT_FALSE(exists(final)) << "made only when the document is complete";

    // An old document of the name stays until the new one replaces it.
    writeFile(final, "old");
    EXPECT_EQ(controller->fileNaming().prepareNewFile(final), temporary);
    EXPECT_EQ(readFile(final), "old");

    // With temporary files off, the final name is reserved and written.
    platform::UserDefaults::standard().setBool(kNoTempFilesKey, true);
    const std::string direct = dir.file("Direct.pdf");
    EXPECT_EQ(controller->fileNaming().prepareNewFile(direct), direct);
    EXPECT_TRUE(exists(direct));
    EXPECT_EQ(nextName(), dir.file("Scan-001.pdf"));
    EXPECT_TRUE(exists(dir.file("Scan-001.pdf")));
    EXPECT_FALSE(exists(dir.file("Scan-001.pdf.part")));
}

// Names cut to what the file system takes: each folder to 255 bytes, the
// file's own name so that ".<extension>.part" still fits, at a UTF-8
// boundary, its trailing counter kept.
TEST(OutputPaths, NamesAreCutToTheFileSystemsLimit)
{
    const std::string e = "\xc3\xa9";  // é, two bytes
    std::string accents;
    for (int i = 0; i < 200; ++i)
        accents += e;
    const std::string digits(300, '7');
    const struct {
        const char* why;
        std::string name;
        std::string fitted;
    } cases[] = {
        {"short", "Scan-001", "Scan-001"},
        {"just fits", std::string(246, 'a'), std::string(246, 'a')},
        {"one byte over", std::string(247, 'a'), std::string(246, 'a')},
        {"a long code and its counter", std::string(300, 'Q') + "-001", std::string(242, 'Q') + "-001"},
        {"cut inside a character", accents + "-12", accents.substr(0, 242) + "-12"},
        {"a long folder", std::string(300, 'F') + "/Scan-001", std::string(255, 'F') + "/Scan-001"},
        {"digits are no counter past 32", digits, std::string(214, '7') + std::string(32, '7')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(fitName(c.name, "pdf", "part"), c.fitted);
    }
}

TEST_F(FileNamingTest, ANameLongerThanTheFileSystemTakesIsShortenedAndWritten)
{
    setTemplate({{TokenFieldItem::Kind::Text, std::string(300, 'Q') + "-"},
                 {TokenFieldItem::Kind::Token, "Seq# (001)"}});
    testing::internal::CaptureStderr();
    const auto first = nextName();
    const auto second = nextName();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, dir.file(std::string(242, 'Q') + "-001.pdf"));
    EXPECT_EQ(*second, dir.file(std::string(242, 'Q') + "-002.pdf"));
    EXPECT_TRUE(exists(*first + ".part"));
    EXPECT_EQ(controller->fileNaming().prepareNewFile(*first), *first + ".part");
    EXPECT_THAT(said, testing::HasSubstr("is longer than the file system allows; shortened to"));
}

// A link inside the output folder that a name's folder passes through does
// not lead the document out of it.
TEST_F(FileNamingTest, FoldersOfANameStayInsideTheOutputFolderPastLinks)
{
    const std::string folder = dir.file("out");
    const std::string outside = dir.file("elsewhere");
    ASSERT_EQ(run("mkdir -p " + quoted(folder) + " " + quoted(outside) + " && ln -s " + quoted(outside) + " " +
                  quoted(folder + "/link") + " && ln -s " + quoted(folder) + " " + quoted(folder + "/self"))
                  .status,
              0);
    ui.settings.prefFolder->setStringValue(folder);
    struct Case {
        const char* folders;
        const char* name;
    } const cases[] = {
        {"link/", "link_Scan-001.pdf"},
        {"link/deeper/", "link_deeper_Scan-001.pdf"},
        {"self/", "self/Scan-001.pdf"},  // a link that stays inside is followed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folders);
        setTemplate({{TokenFieldItem::Kind::Text, std::string(c.folders) + "Scan-"},
                     {TokenFieldItem::Kind::Token, "Seq# (001)"}});
        testing::internal::CaptureStderr();
        EXPECT_EQ(nextName(), folder + "/" + c.name);
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(testsupport::folderEntries(outside), std::vector<std::string>{});
}

// A name handed out in this run is never handed out again, even when its
// file is gone (its folder was removed): numbering goes on.
TEST_F(FileNamingTest, ANumberIsNotGivenTwiceInARun)
{
    EXPECT_EQ(nextName(), dir.file("Scan-001.pdf"));
    std::remove(dir.file("Scan-001.pdf").c_str());
    EXPECT_EQ(nextName(), dir.file("Scan-002.pdf"));
    ui.settings.prefOnExistingFiles->selectItemAt(Overwrite);
    EXPECT_EQ(nextName(), dir.file("Scan-001.pdf"));  // the user asked for the same name each time
}
