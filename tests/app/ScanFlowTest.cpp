// A scan from start to the end of its batch on the fake back-end: the end
// markers, the more-pages question and its answers, the scanner monitor's
// buttons, and the client told once when its batch is over.

#include "app/AppController.hpp"
#include "app/scan/ScanController.hpp"
#include "app/jobs/PagePipeline.hpp"

#include "FakeScannerAppTest.hpp"
#include "MainLoop.hpp"
#include "TestSupport.hpp"
#include "image/ImageCodec.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Timer.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/Responder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Records when it is told, and whether the batch's pages had left the queue.
struct Client : ScanDoneDelegate {
    AppController* controller = nullptr;
    int told = 0;
    bool queueIdleWhenTold = false;
    void scanDone() override
    {
        ++told;
        queueIdleWhenTold = !controller->batch().processing();
    }
};

class ScanFlowTest : public FakeScannerAppTest
{
protected:
    ScanFlowTest()
    {
        client.controller = controller.get();
        ui.settings.prefShowProgress->setState(platform::kStateOff);
        for (int i = 1; i <= 8; ++i) {
            pages.push_back(dir.file("page" + std::to_string(i) + ".pgm"));
            testsupport::writeFile(pages.back(), "P5 " + std::to_string(10 + i) + " 4 255\n" +
                                                     std::string(std::size_t(4 * (10 + i)), '\xff'));
        }
        // Each page as a job sees it: the pipeline's raw-data dump, by page number.
        home = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", dir.path().c_str(), 1);
        platform::UserDefaults& defaults = platform::UserDefaults::standard();
        defaults.setBool("raw-data", true);
        storedProfiles = defaults.objectForKey(kProfilesKey);
        storedCurrentProfile = defaults.objectForKey(kCurrentProfileKey);
    }
    ~ScanFlowTest() override
    {
        // The profile store is shared by the tests: it goes back as it was.
        platform::UserDefaults& defaults = platform::UserDefaults::standard();
        defaults.removeObjectForKey("raw-data");
        restore(defaults, kProfilesKey, storedProfiles);
        restore(defaults, kCurrentProfileKey, storedCurrentProfile);
        defaults.synchronize();
        setenv("HOME", home.c_str(), 1);
    }
    static void restore(platform::UserDefaults& defaults, const char* key,
                        const std::optional<platform::PlistValue>& value)
    {
        if (value)
            defaults.setObject(key, *value);
        else
            defaults.removeObjectForKey(key);
    }

    // A profile switch loads the profile into the controls: every button
    // profile names its documents in the test's folder without asking.
    void nameWithoutAskingInEveryProfile()
    {
        Preferences& store = *controller->profiles().preferences();
        const int current = store.getProfile();
        for (int profile = 0; profile < store.getButtonProfileCount(); ++profile) {
            store.setProfile(profile);
            store.setString(dir.file("documents"), "dirname");
            store.setInteger(0, "editfilename");
        }
        store.setProfile(current);
    }

    // Runs `step` every 10 ms of the main loop in its common modes, so also
    // inside the more-pages question's own loop, until the result is dropped.
    struct Stepper {
        std::shared_ptr<platform::Timer> timer;
        ~Stepper() { timer->invalidate(); }
    };
    Stepper everyTurn(std::function<void()> step)
    {
        Stepper stepper{platform::Timer::create(10ms, true, [step = std::move(step)](platform::Timer&) { step(); })};
        platform::RunLoop::main().addTimer(stepper.timer, platform::kCommonRunLoopModes);
        return stepper;
    }

    // Puts the first `count` test pages into the feeder.
    void feed(int count) { fake->addPages({pages.begin(), pages.begin() + count}); }
    // The page numbers the workers processed, in order.
    std::vector<int> processedPages() const
    {
        std::vector<int> numbers;
        for (int page = 1; page <= 16; ++page)
            if (std::filesystem::exists(dir.file("raw-data-" + std::to_string(page) + ".bmp")))
                numbers.push_back(page);
        return numbers;
    }
    // Picks the flatbed (0), the feeder (1) or the duplex feeder (2).
    void offerSources(int chosen)
    {
        static const char* const kTitles[] = {"Normal", "ADF Front", "ADF Duplex"};
        chooseSource(kTitles[chosen]);
    }

    std::vector<std::string> pages;
    std::string home;
    std::optional<platform::PlistValue> storedProfiles, storedCurrentProfile;
    Client client;
};

}  // namespace

TEST_F(ScanFlowTest, WithoutTheQuestionTheBatchEndsAndTheClientHearsOnceAfterItsPages)
{
    feed(8);
    fake->clearCalls();
    controller->scanFlow().startScanWithDelegate(&client);
    EXPECT_TRUE(fake->calledBeforeStart("SetValue resolution")) << "the scanner is programmed from the settings first";
    EXPECT_TRUE(controller->scanFlow().isScanning());
    serveUntil([&] { return client.told > 0; });
    EXPECT_EQ(client.told, 1);
    EXPECT_TRUE(client.queueIdleWhenTold);
    EXPECT_FALSE(controller->scanFlow().isScanning());
    EXPECT_EQ(fake->fed(), 1);  // a flatbed scans one page a run
    ASSERT_TRUE(testsupport::serveMainFor(50ms, platform::kDefaultRunLoopMode));
    EXPECT_EQ(client.told, 1);
    EXPECT_TRUE(responder.records().empty());
}

TEST_F(ScanFlowTest, AddContinuesTheBatchAndStopEndsIt)
{
    feed(8);
    ui.settings.prefAskForScanningMorePages->setState(platform::kStateOn);
    responder.expect({.title = "Scanning more pages", .button = 0});  // Add
    responder.expect({.title = "Scanning more pages", .button = 1});  // Stop
    controller->scanFlow().startScanWithDelegate(&client);
    serveUntil([&] { return client.told > 0; });
    EXPECT_EQ(client.told, 1);
    EXPECT_EQ(fake->fed(), 2);
    EXPECT_EQ(responder.unused(), 0u);
    ASSERT_FALSE(responder.records().empty());
    EXPECT_THAT(responder.records()[0].buttons, testing::ElementsAre("Add", "Stop"));
    EXPECT_THAT(responder.records()[0].informativeText, testing::HasSubstr("Before selecting \"Add\" you should"));
    EXPECT_FALSE(controller->scanFlow().isScanning());
    // Each run is programmed from the settings before it starts.
    const auto calls = fake->calls();
    const auto firstStart = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
        return c.starts_with("startScan");
    });
    ASSERT_NE(firstStart, calls.end());
    EXPECT_TRUE(std::any_of(firstStart, calls.end(),
                            [](const std::string& c) { return c.starts_with("SetValue resolution"); }))
        << "the continued run was not programmed: " << testing::PrintToString(calls);
}

TEST_F(ScanFlowTest, AContinuedRunThatCannotStartEndsTheBatch)
{
    offerSources(1);
    feed(1);
    ui.settings.prefAskForScanningMorePages->setState(platform::kStateOn);
    // While the question is open the feeder cannot be read and the scanner
    // is not found again: "Add" then finds no scanner.
    fake->media = {MediaStatusUnknown};
    fake->searchResults = {ScanResultError, ScanResultError};
    responder.expect({.title = "Scanning more pages", .when = [&] { return fake->count("closeScanner") > 0; }});
    responder.expect({.title = "Scanner not ready"});
    controller->scanFlow().startScanWithDelegate(&client);
    serveUntil([&] { return client.told > 0; });
    EXPECT_EQ(responder.unused(), 0u);
    EXPECT_EQ(fake->count("startScan"), 1);
    EXPECT_FALSE(controller->scanFlow().isScanning());
    serveUntil([&] { return !controller->batch().batchRunning(); });
    // The first run's page is written under its final name.
    const auto written = testsupport::folderEntries(dir.file("documents"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_FALSE(written[0].ends_with(".part")) << written[0];
}

TEST_F(ScanFlowTest, TheFlatbedTimerAndAScannerButtonAnswerAdd)
{
    feed(8);
    platform::FakeClock clock;
    ui.settings.prefAskForScanningMorePages->setState(platform::kStateOn);
    ui.settings.prefAutoScan->setState(platform::kStateOn);
    ui.settings.prefAutoScanTime->setDoubleValue(5);
    // Left open: the timer answers after 5 s; then a button answers; then "Stop".
    responder.expect({.title = "Scanning more pages", .leaveOpen = true});
    responder.expect({.title = "Scanning more pages", .leaveOpen = true});
    responder.expect({.title = "Scanning more pages", .button = 1});
    const auto start = platform::Clock::now();
    bool buttonQueued = false;
    const auto pressButton = everyTurn([&] {
        if (!buttonQueued && responder.records().size() == 2) {
            ui.settings.prefAutoScan->setState(platform::kStateOff);
            fake->messages = {"1:scan"};
            buttonQueued = true;
        }
    });
    controller->scanFlow().startScanWithDelegate(&client);
    serveUntil([&] { return client.told > 0; });
    EXPECT_EQ(fake->fed(), 3);
    EXPECT_GE(platform::Clock::now() - start, 5s);
}

TEST_F(ScanFlowTest, ARefusedStartAnswersTheClientAtOnce)
{
    fake->searchResult = ScanResultError;
    controller->scanners().scanController()->setDetectStatus(DetectStatusNotFound);
    responder.expect({.title = "Scanner not ready"});
    controller->scanFlow().startScanWithDelegate(&client);
    EXPECT_EQ(client.told, 1);
    EXPECT_FALSE(controller->scanFlow().isScanning());
}

// A failed run clears the feeder (flushMedia) only when it had started: a
// start the back-end refused, or one still waiting for the lamp when the
// user cancels it, took no sheet, and the sheets wait for the next scan; a
// run that broke off at a jam leaves sheets behind, which are fed out.
TEST_F(ScanFlowTest, OnlyARunThatStartedClearsTheFeeder)
{
    const struct {
        const char* why;
        std::deque<int> starts;
        std::map<int, int> breakOff;
        const char* alert;  // null: cancelled while the lamp warms up
        int button;         // the alert's answer: "OK", or "Cancel" after "Continue"
        int flushes;
    } cases[] = {
        {"a jam on the second page", {}, {{2, ScanResultPaperJam}}, "Paper jam", 1, 1},
        {"a start cancelled while the lamp warms up", {ScanResultLampWarmingUp}, {}, nullptr, 0, 0},
        // Last: the device's reset after it reads the profile into the settings anew.
        {"a start refused", {ScanResultError}, {}, "Unexpected scanner error", 0, 0},
    };
    offerSources(1);
    feed(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fake->clearCalls();
        fake->startResults = c.starts;
        fake->breakOff = c.breakOff;
        client.told = 0;
        if (c.alert)
            responder.expect({.title = c.alert, .button = c.button});
        controller->scanFlow().startScanWithDelegate(&client);
        if (!c.alert) {
            serveUntil([&] { return fake->count("startScan") > 0; });
            controller->scanFlow().cancelScan();
        }
        serveUntil([&] { return client.told > 0; });
        EXPECT_EQ(fake->count("flushMedia"), c.flushes);
        serveUntil([&] { return !controller->batch().documentsPending(); });
    }
    EXPECT_EQ(responder.unused(), 0u);
}

TEST_F(ScanFlowTest, MonitorButtonsSwitchProfilesAndStartScans)
{
    feed(8);
    // The monitor runs from the selection; again on the fake clock.
    platform::FakeClock clock;
    controller->scanFlow().stopTimer();
    controller->scanFlow().setupTimer();
    controller->scanFlow().setupTimer();  // still one monitor
    struct Case {
        const char* message;
        int profile;  // current afterwards
        int scans;    // scans started
    } const cases[] = {
        {"0:scan", 0, 1},
        {"3:scan", 2, 1},
        {"1:ok", 0, 0},
        {"2:config", 1, 0},
        {"unknown", 1, 0},
    };
    nameWithoutAskingInEveryProfile();
    controller->profiles().switchToProfile(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const int before = fake->count("startScan");
        fake->messages = {c.message};
        ASSERT_TRUE(testsupport::serveMainFor(600ms, platform::kDefaultRunLoopMode));
        serveUntil([&] { return !controller->scanFlow().isScanning() && !controller->batch().documentsPending(); });
        EXPECT_EQ(controller->profiles().preferences()->getProfile(), c.profile);
        EXPECT_EQ(fake->count("startScan") - before, c.scans);
    }
    EXPECT_TRUE(ui.settings.window->isVisible());  // "config" opened the settings

    // While a scan runs the monitor asks nothing, and a second start does nothing.
    const int starts = fake->count("startScan");
    controller->scanFlow().startScan();
    ASSERT_TRUE(controller->scanFlow().isScanning());
    const int messagesRead = fake->count("getMessage");
    controller->scanFlow().timerAction();
    controller->scanFlow().startScan();
    EXPECT_EQ(fake->count("getMessage"), messagesRead);
    serveUntil([&] { return !controller->scanFlow().isScanning() && !controller->batch().documentsPending(); });
    EXPECT_EQ(fake->count("startScan"), starts + 1);
}

TEST_F(ScanFlowTest, AFeederRunQueuesItsPagesAndOnePlainMarker)
{
    offerSources(1);
    feed(5);
    controller->scanFlow().startScanWithDelegate(&client);
    serveUntil([&] { return client.told > 0; });
    EXPECT_EQ(fake->count("startScan -1"), 1);
    EXPECT_THAT(processedPages(), testing::ElementsAre(1, 2, 3, 4, 5));
    EXPECT_TRUE(responder.records().empty());  // one plain marker, then the final one
}

TEST_F(ScanFlowTest, PaperAfterAnEmptyPollAnswersAddAndTheDocumentGoesOn)
{
    offerSources(1);
    feed(5);
    ui.settings.prefAskForScanningMorePages->setState(platform::kStateOn);
    responder.expect({.title = "Scanning more pages", .leaveOpen = true});
    responder.expect({.title = "Scanning more pages", .button = 1});  // Stop
    bool sheetPlaced = false;
    const auto placeSheet = everyTurn([&] {
        if (!sheetPlaced && responder.records().size() == 1) {
            // Paper lying in the feeder answers nothing until it was seen empty.
            fake->media = {MediaStatusLoaded, MediaStatusEmpty};
            fake->mediaStatus = MediaStatusLoaded;
            fake->addPages({pages[5]});
            sheetPlaced = true;
        }
    });
    controller->scanFlow().startScanWithDelegate(&client);
    serveUntil([&] { return client.told > 0; });
    EXPECT_EQ(client.told, 1);
    EXPECT_EQ(fake->count("startScan -1"), 2);
    EXPECT_THAT(processedPages(), testing::ElementsAre(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(responder.records().size(), 2u);
}

TEST_F(ScanFlowTest, AutoScanStartsOncePerInsertionIntoAnEmptyFeeder)
{
    controller->scanFlow().stopTimer();  // the ticks are the test's
    offerSources(1);
    feed(1);
    ui.settings.prefOpenSourceOnDocumentPlacement->setState(platform::kStateOn);
    // Paper already there, taken out, put in, left in.
    fake->media = {MediaStatusLoaded, MediaStatusEmpty, MediaStatusLoaded, MediaStatusLoaded};
    for (int tick = 0; tick < 4; ++tick) {
        controller->scanFlow().timerAction();
        serveUntil([&] { return !controller->scanFlow().isScanning() && !controller->batch().documentsPending(); });
    }
    EXPECT_EQ(fake->count("startScan"), 1);
    EXPECT_THAT(processedPages(), testing::ElementsAre(1));
}

TEST_F(ScanFlowTest, SimplexAndDuplexButtonsOverrideTheSourceAndStart)
{
    controller->scanFlow().stopTimer();
    struct Case {
        const char* message;
        int source;  // chosen before
        int after;   // the source's meaning afterwards
        const char* programmed;  // the scanner's source option set before the start, or null
    } const cases[] = {
        // The scanner's own list is Normal, ADF Front, ADF Back, ADF Duplex.
        {"1:simplex", 2, SourceADFFront, "choose source 1"},  // a duplex source becomes "ADF Front"
        {"1:simplex", 1, SourceADFFront, nullptr},            // a single-sided feeder stays
        {"1:simplex", 0, SourceNormal, nullptr},              // so does the flatbed
        {"1:duplex", 1, SourceADFDuplex, "choose source 3"},
        {"1:duplex", 0, SourceADFDuplex, "choose source 3"},
    };
    nameWithoutAskingInEveryProfile();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.message) + " from source " + std::to_string(c.source));
        offerSources(c.source);
        feed(1);
        fake->clearCalls();
        fake->messages = {c.message};
        controller->scanFlow().timerAction();
        EXPECT_EQ(controller->scanSource().semantic(), c.after);
        if (c.programmed) {
            EXPECT_TRUE(fake->calledBeforeStart(c.programmed)) << testing::PrintToString(fake->calls());
        }
        serveUntil([&] { return !controller->scanFlow().isScanning() && !controller->batch().documentsPending(); });
        EXPECT_EQ(fake->count("startScan"), 1);
    }
}

TEST_F(ScanFlowTest, TheSidesOfADuplexSheetGoTogetherWhenAStepReadsBoth)
{
    const SettingsWindow& s = ui.settings;
    const ScanSettingsPanel& panel = controller->model().panel();
    struct Case {
        const char* why;
        int source;  // 1 single-sided feeder, 2 duplex feeder
        bool merge, mergeEnabled;
        int rotation;
        bool contentDeskew;
        int blankPages;
        int cropDeskew;
        bool paired;
    } const cases[] = {
        {"no step reads both sides", 2, false, true, RotateNone, false, BlankPagesKept, CropDeskewNone, false},
        {"merged sides", 2, true, true, RotateNone, false, BlankPagesKept, CropDeskewNone, true},
        {"merge switched off by its control", 2, true, false, RotateNone, false, BlankPagesKept, CropDeskewNone,
         false},
        {"the back follows the front's rotation", 2, false, true, RotateAutomatic, false, BlankPagesKept,
         CropDeskewNone, true},
        {"each side rotated by itself", 2, false, true, RotateAutomaticIndividual, false, BlankPagesKept,
         CropDeskewNone, false},
        {"content deskew", 2, false, true, RotateNone, true, BlankPagesKept, CropDeskewNone, true},
        {"a blank sheet splits the document", 2, false, true, RotateNone, false, BlankPagesSplit, CropDeskewNone,
         true},
        {"blank pages deleted one by one", 2, false, true, RotateNone, false, BlankPagesDeleted, CropDeskewNone,
         false},
        {"blank pages kept as placeholders", 2, false, true, RotateNone, false, BlankPagesPlaceholder,
         CropDeskewNone, false},
        {"crop and de-skew by the front", 2, false, true, RotateNone, false, BlankPagesKept, CropDeskewAuto, true},
        {"crop and de-skew each side", 2, false, true, RotateNone, false, BlankPagesKept, CropDeskewIndividual,
         true},
        {"a single-sided source never pairs", 1, true, true, RotateAutomatic, true, BlankPagesSplit, CropDeskewAuto,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        offerSources(c.source);
        s.prefMergeSides->setState(c.merge ? platform::kStateOn : platform::kStateOff);
        s.prefMergeSides->setEnabled(c.mergeEnabled);
        s.prefRotate->selectItemAt(c.rotation);
        s.prefDeskew2->setState(c.contentDeskew ? platform::kStateOn : platform::kStateOff);
        panel.emptyPageButton->selectItemAt(c.blankPages);
        panel.autocropDeskewButton->setEnabled(true);
        panel.autocropDeskewButton->selectItemAt(c.cropDeskew);
        ASSERT_EQ(controller->model().emptyPage(), c.blankPages);
        ASSERT_EQ(controller->model().cropDeskew(), c.cropDeskew);
        EXPECT_EQ(controller->batch().pairsDuplexSides(), c.paired);
    }
}

TEST_F(ScanFlowTest, APageCutToItsSheetIsThenCutToTheScanArea)
{
    // A sheet lying straight on a dark lid at 254 dpi, where a millimetre is
    // ten pixels.
    const std::string page = dir.file("flatbed.pgm");
    const auto made = testsupport::run("convert -size 700x900 xc:gray12 -fill gray94 -draw 'rectangle 140,170 559,729' "
                                       "-fill black -draw 'rectangle 180,220 420,240' -depth 8 " +
                                           testsupport::quoted(page),
                                       true);
    ASSERT_EQ(made.status, 0) << made.output;
    ScannerModel& model = controller->model();
    offerSources(0);
    model.panel().autocropDeskewButton->selectItemAt(CropDeskewAuto);
    ASSERT_EQ(model.cropDeskew(), CropDeskewAuto);
    model.setSizeX(1, 2, 10, 5, 1, false);  // millimetres

    image_job job;
    job.image = std::make_unique<Image>();
    ASSERT_GT(ImageCodec::Read(page, *job.image), 0);
    job.image->setResolution(254, 254);
    job.page = 1;
    controller->batch().processImageJob(job, nullptr);
    EXPECT_EQ(job.image->w, 100);
    EXPECT_EQ(job.image->h, 50);
}

// A worker that waits for the main thread (to name a page, to end an
// import's batch) while the main thread destroys the controller and joins
// the workers: the wait is called off, so the join ends, and the batch still
// ends for its client.
TEST_F(ScanFlowTest, DestructionCallsOffWhatTheWorkersWaitForOnTheMainThread)
{
    struct : ScanDoneDelegate {
        int told = 0;
        void scanDone() override { ++told; }
    } importClient;
    controller->openRequests().openFilesWithDelegate({pages[0]}, &importClient);
    // A worker that holds the page has yet to have it named on the main
    // thread, which is not served from here on, and another holds the
    // batch's end, waiting for the page's turn: so it stays until the
    // controller goes. Each part is read after the one before it and can
    // hold only once that one has: a page is queued (the batch's gate is
    // open from before it), the end is queued and the gate closes, a worker
    // takes the end. Read otherwise, the import may pass between the reads.
    const BatchJobs& batch = controller->batch();
    const JobQueue& queue = controller->batch().queue();
    const auto workersHoldTheBatch = [&] { return !queue.idle() && !batch.batchRunning() && !queue.processing(); };
    const auto limit = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    while (!workersHoldTheBatch() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    // Not an assertion: the end the workers post below must be served while
    // the client still exists, also when this fails.
    EXPECT_TRUE(workersHoldTheBatch());
    destroyController();
    platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, 0s, false);  // what the workers posted
    EXPECT_EQ(importClient.told, 1);
}
