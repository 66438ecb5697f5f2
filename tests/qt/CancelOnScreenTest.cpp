// The progress panel during a batch, on an offscreen screen: its Cancel
// button, clicked as a person clicks it, stops an import of twenty files as
// SIGTERM does (the pages read are written into their document, the files
// not read are named as lost, nothing is left behind); and every state it
// draws names the page's own file, with counters that never go back.

#include "MainLoop.hpp"
#include "OnScreen.hpp"
#include "TestSupport.hpp"

#include "app/panels/Progress.hpp"
#include "app/scan/ScanController.hpp"
#include "app/selection/ScannerBackEnds.hpp"
#include "app/settings/InformationalAlert.hpp"
#include "pdf/PDFCodec.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Timer.hpp"
#include "platform/foundation/UserDefaults.hpp"

#include <QPushButton>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace {

// Three grey pages, each with something on it (a blank page may be left
// out), for a TIFF of three pages.
const std::string kThreePages = "-depth 8 xc:white xc:gray xc:silver -fill black -draw 'rectangle 10,10 60,40' "
                                "-type Grayscale -compress lzw";

// Twelve such pages (a batch that stays in work over several of the panel's
// redraws).
const std::string kTwelvePages = "-depth 8 xc:white xc:gray xc:silver xc:white xc:gray xc:silver xc:white xc:gray "
                                 "xc:silver xc:white xc:gray xc:silver -fill black -draw 'rectangle 10,10 60,40' "
                                 "-type Grayscale -compress lzw";

// The file of each page of a batch of these files with these page counts.
std::vector<std::string> pagesOf(const std::vector<std::pair<std::string, int>>& files)
{
    std::vector<std::string> pages;
    for (const auto& [file, count] : files)
        pages.insert(pages.end(), std::size_t(count), file);
    return pages;
}

// The panel's lines, "Processing file F, image i/n" and "Page N of [at
// least ]M: step ...", into the file, page and total; false for others.
bool parseLines(const std::string& info, const std::string& info2, std::string& file, int& page, int& total)
{
    const std::string lead = "Processing file ";
    const std::size_t image = info.rfind(", image ");
    if (!info.starts_with(lead) || image == std::string::npos)
        return false;
    file = info.substr(lead.size(), image - lead.size());
    return std::sscanf(info2.c_str(), "Page %d of at least %d:", &page, &total) == 2 ||
           std::sscanf(info2.c_str(), "Page %d of %d:", &page, &total) == 2;
}

// A batch's client: the documents, the losses and the end it hears of.
struct Client : ScanDoneDelegate {
    bool ended = false;
    void scanDone() override { ended = true; }
};

class BatchOnScreen : public SettingsOnScreen
{
protected:
    BatchOnScreen()
    {
        registerAllCodecs();  // the files are read through the registry, as the program reads them
        s.prefFolder->setStringValue(documents.path());
        s.prefOnExistingFiles->selectItemAt(1);
        s.prefOCR->setState(platform::kStateOff);
        controller->completion().setScanClient(
            [this](const std::optional<std::string>& path, const ScanDoneDelegate*, const std::string& lost) {
                if (path)
                    written.push_back(*path);
                else if (!lost.empty())
                    losses.push_back(lost);
            });
    }
    ~BatchOnScreen() override { controller->completion().setScanClient(nullptr); }

    Progress& progress() { return *controller->progressPanel(); }

    testsupport::TempDir files;
    testsupport::TempDir documents;
    std::vector<std::string> written, losses;
    Failsafe failsafe;
};

}  // namespace

TEST_F(BatchOnScreen, CancelStopsAnImportOfTwentyFilesAsSigtermDoes)
{
    // Twenty files of three pages each, more than the workers take at once.
    std::vector<std::string> paths;
    for (int i = 1; i <= 20; ++i) {
        paths.push_back(files.file("file" + std::to_string(i) + ".tif"));
        ASSERT_EQ(testsupport::run("convert -size 200x150 " + kThreePages + " " + testsupport::quoted(paths.back())).status, 0);
    }
    // The document's name is asked for, and the question stays until the
    // person has clicked Cancel: the first page holds the output, so the
    // import cannot have read every file before the click.
    s.prefEditFilename->setState(platform::kStateOn);
    bool clicked = false;
    responder.expect({.title = "Save As...", .when = [&] { return clicked; }});
    QTimer person;
    QObject::connect(&person, &QTimer::timeout, [&] {
        auto* cancel = shown<QPushButton>(*progress().cancelButton());
        if (clicked || !cancel || !cancel->isVisible())
            return;
        QTest::mouseClick(cancel, Qt::LeftButton);
        clicked = true;
    });
    person.start(20);

    Client client;
    controller->openRequests().openFilesWithDelegate(paths, &client);
    ASSERT_TRUE(testsupport::serveMainUntil([&] { return client.ended && !controller->batch().documentsPending(); },
                                            platform::Application::shared().eventMode()));
    EXPECT_TRUE(clicked);

    // One document, complete, with the pages read before the click.
    ASSERT_EQ(written.size(), 1u);
    const int pages = controller->batch().batchMeter().snapshot().done - controller->batch().batchMeter().snapshot().skipped;
    EXPECT_GT(pages, 0);
    EXPECT_LT(pages, 60);
    const auto checked = testsupport::run("qpdf --check " + testsupport::quoted(written[0]), true);
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_THAT(testsupport::run("pdfinfo " + testsupport::quoted(written[0])).output,
                testing::ContainsRegex("Pages: +" + std::to_string(pages) + "\n"));
    // The files not read are named as lost, as SIGTERM names them.
    ASSERT_FALSE(losses.empty());
    EXPECT_THAT(losses.back(), testing::MatchesRegex("cancelled; [0-9]+ of 20 files are not read"));
    // Nothing else in the folder: no reserved name, no part of a file.
    EXPECT_THAT(testsupport::folderEntries(documents.path()),
                testing::ElementsAre(written[0].substr(documents.path().size() + 1)));
    // The next import runs whole: the Cancel was the last one's.
    s.prefEditFilename->setState(platform::kStateOff);
    Client next;
    written.clear();
    controller->openRequests().openFilesWithDelegate({paths[0]}, &next);
    ASSERT_TRUE(testsupport::serveMainUntil([&] { return next.ended && !controller->batch().documentsPending(); },
                                            platform::Application::shared().eventMode()));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_THAT(testsupport::run("pdfinfo " + testsupport::quoted(written[0])).output, testing::ContainsRegex("Pages: +3\n")) << written[0] << " " << losses.size();
}

// Batches of a multi-page TIFF and a JPEG, with a missing file between:
// every state the panel draws names the file of the page it counts, and the
// page and the total never go back.
TEST_F(BatchOnScreen, EveryDrawnStateNamesThePagesFileAndCountsOnlyGrow)
{
    ASSERT_EQ(testsupport::run("cd " + testsupport::quoted(files.path()) +
                               " && convert -size 2500x3300 " + kTwelvePages + " many.tif"
                               " && convert -size 2500x3300 xc:gray -fill black -draw 'rectangle 10,10 90,90' one.jpg")
                  .status,
              0);
    s.prefEditFilename->setState(platform::kStateOff);
    struct Batch {
        const char* why;
        std::vector<std::string> files;
        // The file of each page, from page 1.
        std::vector<std::string> pageFiles;
    } const batches[] = {
        {"a multi-page TIFF then a JPEG", {"many.tif", "one.jpg"}, pagesOf({{"many.tif", 12}, {"one.jpg", 1}})},
        {"a missing file between", {"many.tif", "missing.png", "one.jpg"},
         pagesOf({{"many.tif", 12}, {"one.jpg", 1}})},
        {"the JPEG first", {"one.jpg", "many.tif"}, pagesOf({{"one.jpg", 1}, {"many.tif", 12}})},
    };
    // Every state drawn: the panel draws on the main loop's timers, and a
    // timer of the test's, in every mode the panel's may fire in, looks at
    // the two lines far more often (a turn of the loop that only fires
    // timers does not come back to the test).
    std::vector<std::pair<std::string, std::string>> drawn;
    const auto look = [&] {
        std::pair<std::string, std::string> now{progress().infoTextField()->stringValue(),
                                                progress().infoTextField2()->stringValue()};
        if (drawn.empty() || drawn.back() != now)
            drawn.push_back(std::move(now));
    };
    const auto looking = platform::Timer::create(std::chrono::milliseconds(5), true, [&](platform::Timer&) { look(); });
    platform::RunLoop::main().addTimer(looking, platform::kCommonRunLoopModes);
    struct Invalidate {
        std::shared_ptr<platform::Timer> timer;
        ~Invalidate() { timer->invalidate(); }
    } const stopLooking{looking};
    for (const Batch& batch : batches) {
        SCOPED_TRACE(batch.why);
        std::vector<std::string> paths;
        for (const std::string& name : batch.files)
            paths.push_back(files.file(name));
        drawn.clear();
        const std::string lastState = "Page " + std::to_string(batch.pageFiles.size()) + " of " +
                                      std::to_string(batch.pageFiles.size()) + ": ";
        Client client;
        controller->openRequests().openFilesWithDelegate(paths, &client);
        // Until the batch is over and the panel has drawn its last state.
        ASSERT_TRUE(testsupport::serveMainUntil(
            [&] {
                look();
                return client.ended && !controller->batch().documentsPending() &&
                       drawn.back().second.starts_with(lastState);
            },
            platform::Application::shared().eventMode()));
        int lastPage = 0, lastTotal = 0, states = 0;
        for (const auto& [first, second] : drawn) {
            const std::string both = first + "|" + second;
            std::string file;
            int page = 0, total = 0;
            if (!parseLines(first, second, file, page, total))
                continue;  // the panel between two writes of its lines
            ++states;
            ASSERT_GE(page, 1);
            ASSERT_LE(std::size_t(page), batch.pageFiles.size()) << both;
            EXPECT_EQ(file, batch.pageFiles[std::size_t(page - 1)]) << both;
            EXPECT_GE(page, lastPage) << both;
            EXPECT_GE(total, lastTotal) << both;
            lastPage = page;
            lastTotal = total;
        }
        // The pages, while they were in work, and the whole batch at last.
        EXPECT_GT(states, 1);
    }
}

namespace {

constexpr int kPlainFlatbedRow = 3;  // a scanner of the built-in driver's plain family

// The offer to link the TWAIN bridge, which a found scanner brings at
// launch, was silenced before: set ahead of the launch.
struct BridgeInstallOfferSilenced {
    BridgeInstallOfferSilenced()
    {
        platform::UserDefaults::standard().setObject(kDontAskAgainKey,
                                                     platform::PlistDictionary{{"bridge-install", platform::PlistValue::integer(1)}});
    }
};

// The program's scan, run again in this suite's program as a child under
// scanner-sim (only a process started under it sees the simulated bus).
class ScanOnScreen : private BridgeInstallOfferSilenced, public BatchOnScreen
{
};

}  // namespace

// A feeder of five sheets under scanner-sim, whose third the scanner never
// answers: the panel's Cancel, clicked while the scan waits for it, ends the
// scan within a few seconds as SIGTERM does. The document holds the two pages
// scanned, each the side the scanner scanned (ImageMagick's PSNR against it
// is above 30 dB: the pages are JPEG-compressed), qpdf finds it sound, the
// folder holds nothing else and no temporary file is left; the program and
// scanner-sim end (nothing waits on).
TEST(ScanCancelledOnScreen, CancelStopsAFiveSheetScanAsSigtermDoes)
{
    using testsupport::quoted;
    testsupport::TempDir dir;
    for (const char* folder : {"model", "documents", "tmp", "runtime"})
        ASSERT_EQ(testsupport::run("mkdir -m 700 " + quoted(dir.file(folder))).status, 0);
    const testsupport::CommandResult child = testsupport::run(
        "timeout 150 " + quoted(testsupport::fromEnvironment("ONDREL_SCANNER_SIM")) + " --row " +
            std::to_string(kPlainFlatbedRow) + " --adf 5 --fault silent@3 --pages-out " + quoted(dir.file("model")) +
            " -- env " + quoted("HOME=" + dir.path()) + " " + quoted("XDG_CONFIG_HOME=" + dir.file("config")) + " " +
            quoted("XDG_DATA_HOME=" + dir.file("data")) + " " + quoted("TMPDIR=" + dir.file("tmp")) + " " +
            quoted("XDG_RUNTIME_DIR=" + dir.file("runtime")) + " /proc/" +
            std::to_string(getpid()) + "/exe --gtest_also_run_disabled_tests" +
            " --gtest_filter=ScanOnScreen.DISABLED_CancelledOnTheSimulatedBus",
        true);
    ASSERT_EQ(child.status, 0) << child.output;
    ASSERT_THAT(child.output, testing::HasSubstr("[  PASSED  ] 1 test.")) << child.output;

    const std::vector<std::string> written = testsupport::folderEntries(dir.file("documents"));
    ASSERT_EQ(written.size(), 1u) << child.output;
    const std::string document = dir.file("documents/" + written[0]);
    const auto checked = testsupport::run("qpdf --check " + quoted(document), true);
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_THAT(testsupport::run("pdfinfo " + quoted(document)).output, testing::ContainsRegex("Pages: +2\n"));
    ASSERT_EQ(testsupport::run("pdfimages -png " + quoted(document) + " " + quoted(dir.file("page"))).status, 0);
    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE(page);
        const auto compared = testsupport::run("compare -metric PSNR " +
                                                   quoted(dir.file("page-00" + std::to_string(page - 1) + ".png")) +
                                                   " " + quoted(dir.file("model/sheet-" + std::to_string(page) +
                                                                         "-front.pnm")) + " null: 2>&1",
                                               true);
        EXPECT_GT(std::atof(compared.output.c_str()), 30.0) << "ImageMagick: " << compared.output;
    }
    EXPECT_THAT(testsupport::folderEntries(dir.file("tmp")), testing::IsEmpty());
}

// The child's part of CancelStopsAFiveSheetScanAsSigtermDoes, run only by it.
TEST_F(ScanOnScreen, DISABLED_CancelledOnTheSimulatedBus)
{
    // The built-in driver found the simulated scanner at launch.
    ASSERT_EQ(controller->scanners().backEnd(), BackEnd::VH);
    ASSERT_EQ(controller->scanners().scanController()->detectStatus(), DetectStatusFound);
    ASSERT_TRUE(controller->model().setSource("ADF Front"));
    controller->model().setResolution(75);
    s.prefFolder->setStringValue(std::string(std::getenv("HOME")) + "/documents");
    s.prefEditFilename->setState(platform::kStateOff);
    s.prefShowProgress->setState(platform::kStateOn);
    s.prefOCR->setState(platform::kStateOff);

    // The person clicks Cancel once the scanner has been asked for the third
    // sheet, which it never answers.
    const std::string thirdSheet = std::string(std::getenv("HOME")) + "/model/sheet-3-front.pnm";
    std::optional<std::chrono::steady_clock::time_point> sheetFed, clicked;
    QTimer person;
    QObject::connect(&person, &QTimer::timeout, [&] {
        if (clicked)
            return;
        if (!sheetFed) {
            if (std::filesystem::exists(thirdSheet))
                sheetFed = std::chrono::steady_clock::now();
            return;
        }
        auto* cancel = shown<QPushButton>(*progress().cancelButton());
        if (std::chrono::steady_clock::now() - *sheetFed < std::chrono::milliseconds(300) || !cancel ||
            !cancel->isVisible())
            return;
        QTest::mouseClick(cancel, Qt::LeftButton);
        clicked = std::chrono::steady_clock::now();
    });
    person.start(20);

    Client client;
    controller->scanFlow().startScanWithDelegate(&client);
    const auto mode = platform::Application::shared().eventMode();
    testsupport::serveMainUntil([&] { return clicked || client.ended; }, mode, std::chrono::seconds(60));
    if (!clicked && !client.ended) {
        ADD_FAILURE() << "the panel offered no Cancel";
        controller->scanners().scanController()->cancelScan();  // so that this run still ends
    }
    ASSERT_TRUE(testsupport::serveMainUntil([&] { return client.ended && !controller->batch().documentsPending(); }, mode,
                                            std::chrono::seconds(30)));
    ASSERT_TRUE(clicked) << "the scan ended before the person could cancel it";
    EXPECT_LT(std::chrono::steady_clock::now() - *clicked, std::chrono::seconds(5));
    // One document, told to the scan's client, as a SIGTERM's scan ends.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_FALSE(controller->scanFlow().isScanning());
    controller->scanFlow().stopTimer();
}
