// The progress panel during a batch, on an offscreen screen: its Cancel
// button, clicked as a person clicks it, stops an import of twenty files as
// SIGTERM does (the pages read are written into their document, the files
// not read are named as lost, nothing is left behind); and every state it
// draws names the page's own file, with counters that never go back.

#include "MainLoop.hpp"
#include "OnScreen.hpp"
#include "TestSupport.hpp"

#include "app/panels/Progress.hpp"
#include "pdf/PDFCodec.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Timer.hpp"

#include <QPushButton>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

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
        controller->setScanClient(
            [this](const std::optional<std::string>& path, const ScanDoneDelegate*, const std::string& lost) {
                if (path)
                    written.push_back(*path);
                else if (!lost.empty())
                    losses.push_back(lost);
            });
    }
    ~BatchOnScreen() override { controller->setScanClient(nullptr); }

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
    controller->openFilesWithDelegate(paths, &client);
    ASSERT_TRUE(testsupport::serveMainUntil([&] { return client.ended && !controller->documentsPending(); },
                                            platform::Application::shared().eventMode()));
    EXPECT_TRUE(clicked);

    // One document, complete, with the pages read before the click.
    ASSERT_EQ(written.size(), 1u);
    const int pages = controller->batchMeter().snapshot().done - controller->batchMeter().snapshot().skipped;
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
    controller->openFilesWithDelegate({paths[0]}, &next);
    ASSERT_TRUE(testsupport::serveMainUntil([&] { return next.ended && !controller->documentsPending(); },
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
        controller->openFilesWithDelegate(paths, &client);
        // Until the batch is over and the panel has drawn its last state.
        ASSERT_TRUE(testsupport::serveMainUntil(
            [&] {
                look();
                return client.ended && !controller->documentsPending() &&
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
