// The scan controller on the fake back-end and the fake clock: detection,
// the persistent search, the guards and the resets.

#include "app/scan/ScanController.hpp"

#include "FakeScannerManager.hpp"
#include "MainLoop.hpp"
#include "TestSupport.hpp"
#include "platform/foundation/RunLoop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using fakescanner::FakeScannerManager;
using platform::FakeClock;
using testing::ElementsAre;
using testing::Optional;

namespace {

// Counts the notifications instead of setting a flag, so that a second one for the same detection
// would show.
struct DetectionCounter : ScanControllerDelegate {
    int detected = 0;
    void scannerDetected() override { ++detected; }
};

}  // namespace

TEST(ScanController, ResetSearchesAtOnceThenEveryTenSeconds)
{
    FakeClock clock;
    FakeScannerManager fake;
    fake.searchResult = ScanResultError;
    DetectionCounter owner;
    // The controller gets the addresses of the fake and the owner, so both are declared before it
    // and are destroyed after it. Constructing it initialises the back-end but starts no search.
    ScanController controller(&fake, &owner);
    EXPECT_THAT(fake.calls(), ElementsAre("initScanner"));

    controller.reset();
    // The exact list fixes the order as well: the device is closed before the search, and the
    // first search happens inside reset() without waiting for the timer.
    EXPECT_THAT(fake.calls(), ElementsAre("initScanner", "closeScanner", "scanForScanner"));
    EXPECT_EQ(controller.detectStatus(), DetectStatusNotFound);
    EXPECT_TRUE(controller.persistentSearch());

    // Stops 100 ms short of the period to show that nothing fires early; the next 100 ms reach 10
    // s and bring the second search. The 20 s after that hold two more periods, which makes four.
    ASSERT_TRUE(testsupport::serveMainFor(9900ms, platform::kDefaultRunLoopMode));
    EXPECT_EQ(fake.count("scanForScanner"), 1);
    ASSERT_TRUE(testsupport::serveMainFor(100ms, platform::kDefaultRunLoopMode));
    EXPECT_EQ(fake.count("scanForScanner"), 2);
    ASSERT_TRUE(testsupport::serveMainFor(20s, platform::kDefaultRunLoopMode));
    EXPECT_EQ(fake.count("scanForScanner"), 4);

    // Found: the search ends and the owner hears of it once.
    fake.searchResult = ScanResultOK;
    ASSERT_TRUE(testsupport::serveMainFor(10s, platform::kDefaultRunLoopMode));
    EXPECT_EQ(fake.count("scanForScanner"), 5);
    EXPECT_EQ(controller.detectStatus(), DetectStatusFound);
    EXPECT_FALSE(controller.persistentSearch());
    EXPECT_EQ(owner.detected, 1);
    // Three more periods pass. A timer left running would have raised the count from 5 to 8.
    ASSERT_TRUE(testsupport::serveMainFor(30s, platform::kDefaultRunLoopMode));
    EXPECT_EQ(fake.count("scanForScanner"), 5);
}

// Why no scanner is found: the back-end's words after a search, kept through
// searches that say nothing of their own (and through a new controller that
// is handed them), gone once the device is found.
TEST(ScanController, TheCauseOfFindingNoScannerIsKeptUntilOneIsFound)
{
    FakeClock clock;
    FakeScannerManager fake;
    ScanController controller(&fake, nullptr);
    EXPECT_EQ(controller.detectProblem(), "");
    fake.searchResult = ScanResultError;
    // The fake's reason is what the back-end has to say after a search. The controller takes it
    // over when the search fails.
    fake.detectReason = "the device did not answer within 30 s";
    controller.detectScanner();
    EXPECT_EQ(controller.detectStatus(), DetectStatusNotFound);
    EXPECT_EQ(controller.detectProblem(), "the device did not answer within 30 s");
    // The next search fails without a reason. An empty reason must not overwrite the known cause,
    // but a new text, as in the search after it, replaces it.
    fake.detectReason.clear();
    controller.detectScanner();
    EXPECT_EQ(controller.detectProblem(), "the device did not answer within 30 s");
    fake.detectReason = "The device could not be opened.";
    controller.detectScanner();
    EXPECT_EQ(controller.detectProblem(), "The device could not be opened.");

    // The way a cause is passed to another controller: it is set from outside without a search,
    // and it is dropped like a reported one as soon as a search succeeds.
    controller.setDetectProblem("handed over");
    EXPECT_EQ(controller.detectProblem(), "handed over");
    fake.searchResult = ScanResultOK;
    controller.detectScanner();
    EXPECT_EQ(controller.detectProblem(), "");
}

TEST(ScanController, EnteringThePersistentSearchTwiceKeepsOneTimer)
{
    FakeClock clock;
    FakeScannerManager fake;
    fake.searchResult = ScanResultDeviceBusy;
    ScanController controller(&fake, nullptr);

    controller.enterPersistentSearch();
    // A second timer would show as two searches after 10 s. Unlike reset(), entering the
    // persistent search does not search at once, so the single call comes from the timer.
    controller.enterPersistentSearch();
    ASSERT_TRUE(testsupport::serveMainFor(10s, platform::kDefaultRunLoopMode));
    EXPECT_EQ(fake.count("scanForScanner"), 1);
    EXPECT_EQ(controller.detectStatus(), DetectStatusBusy);  // found but in use: still searching
    EXPECT_TRUE(controller.persistentSearch());

    controller.abortPersistentSearch();
    EXPECT_FALSE(controller.persistentSearch());
    // Waits three periods after the abort; the unchanged count shows that the timer is gone, not
    // just the flag.
    ASSERT_TRUE(testsupport::serveMainFor(30s, platform::kDefaultRunLoopMode));
    EXPECT_EQ(fake.count("scanForScanner"), 1);
}

TEST(ScanController, AStartThatFailsWithAnErrorResetsTheDevice)
{
    FakeClock clock;
    FakeScannerManager fake;
    // Neither start below succeeds, so this page name is not opened as a file.
    fake.addPages({"unused"});
    ScanController controller(&fake, nullptr);
    // This is the first of the two searches counted at the end; the second comes from the reset
    // after the failed start.
    controller.detectScanner();
    ASSERT_EQ(controller.detectStatus(), DetectStatusFound);

    // Refused without an error: idle again, nothing reset.
    fake.startResults = {ScanResultCoverOpen};
    // An open cover is something the user can put right, so the result goes back to the caller,
    // the busy mark is cleared and the device stays open.
    EXPECT_EQ(controller.startScan(nullptr, -1, false), ScanResultCoverOpen);
    EXPECT_FALSE(controller.scannerBusy());
    EXPECT_EQ(fake.count("closeScanner"), 0);

    // An error: closed, and the immediate search leaves its own status.
    fake.startResults = {ScanResultError};
    // The answer for the search that the reset makes. Busy differs from both Found, the status
    // before, and NotFound, so the final check can tell that the status comes from this search.
    fake.searchResults = {ScanResultDeviceBusy};
    // The caller gets the start's own error, not the result of the search that follows it.
    EXPECT_EQ(controller.startScan(nullptr, -1, false), ScanResultError);
    EXPECT_FALSE(controller.scannerBusy());
    EXPECT_EQ(fake.count("closeScanner"), 1);
    EXPECT_EQ(fake.count("scanForScanner"), 2);
    EXPECT_EQ(controller.detectStatus(), DetectStatusBusy);
    EXPECT_TRUE(controller.persistentSearch());
}

TEST(ScanController, QuestionsNeverReachABusyOrMissingDevice)
{
    struct Case {
        const char* why;
        int status;
        bool busy;
    } const cases[] = {
        {"not searched", DetectStatusUnknown, false},
        {"not found", DetectStatusNotFound, false},
        {"in use elsewhere", DetectStatusBusy, false},
        {"scanning", DetectStatusFound, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FakeScannerManager fake;
        // The fake has an answer ready for each question. A question that slipped through would
        // therefore return a value or appear in the call list, which must hold nothing but the
        // constructor's call.
        fake.media = {MediaStatusLoaded};
        fake.messages = {"3:scan"};
        fake.info = "Vendor:Fake";
        ScanController controller(&fake, nullptr);
        // Status and busy mark are set directly, since a real search or scan would add calls to
        // the list checked below.
        controller.setDetectStatus(c.status);
        controller.setBusy(c.busy);
        EXPECT_FALSE(controller.checkMedia());
        EXPECT_EQ(controller.getInfo(), std::nullopt);
        EXPECT_EQ(controller.getMessages(), std::nullopt);
        EXPECT_THAT(fake.calls(), ElementsAre("initScanner"));
    }
}

TEST(ScanController, ButtonTextsBecomeWordsAndAFailedReadResets)
{
    FakeClock clock;
    FakeScannerManager fake;
    // One entry is used up by each read. The empty text means that there is no message; nullopt
    // stands for a read that failed.
    fake.messages = {"3:scan", "ok", "", "1:2:3", std::nullopt};
    fake.info = "Vendor:Fake\nModel:Scanner 1";
    ScanController controller(&fake, nullptr);
    controller.setDetectStatus(DetectStatusFound);

    EXPECT_THAT(controller.getMessages(), Optional(ElementsAre("3", "scan")));
    EXPECT_THAT(controller.getMessages(), Optional(ElementsAre("ok")));
    // The empty text also gives nullopt, so the caller can't tell it from a failure by the result.
    // The difference is in the device: closeScanner is still at 0 after this read.
    EXPECT_EQ(controller.getMessages(), std::nullopt);
    EXPECT_THAT(controller.getMessages(), Optional(ElementsAre("1", "2", "3")));
    EXPECT_EQ(controller.getInfo(), "Vendor:Fake\nModel:Scanner 1");
    EXPECT_EQ(fake.count("closeScanner"), 0);

    // Makes the search after the reset fail, so the failed read leaves the status at NotFound and
    // the persistent search running.
    fake.searchResults = {ScanResultError};
    EXPECT_EQ(controller.getMessages(), std::nullopt);
    EXPECT_EQ(fake.count("closeScanner"), 1);
    EXPECT_EQ(controller.detectStatus(), DetectStatusNotFound);
    EXPECT_TRUE(controller.persistentSearch());
}

TEST(ScanController, TheFeederStateAndAnUnreadableFeeder)
{
    FakeClock clock;
    FakeScannerManager fake;
    // Answers for three polls in order: paper, no paper, and a state that can't be read. Empty and
    // unknown both give false, but only the unknown one closes the device.
    fake.media = {MediaStatusLoaded, MediaStatusEmpty, MediaStatusUnknown};
    ScanController controller(&fake, nullptr);
    controller.setDetectStatus(DetectStatusFound);

    EXPECT_TRUE(controller.checkMedia());
    EXPECT_FALSE(controller.checkMedia());
    EXPECT_EQ(fake.count("closeScanner"), 0);
    EXPECT_FALSE(controller.checkMedia());  // unknown: the device is reset and found again at once
    EXPECT_EQ(fake.count("closeScanner"), 1);
    EXPECT_EQ(controller.detectStatus(), DetectStatusFound);
    // The search made by the reset succeeded at once, so no timer is left running.
    EXPECT_FALSE(controller.persistentSearch());

    controller.flushMedia();
    controller.setDetectStatus(DetectStatusNotFound);
    // With the status NotFound this call must not reach the back-end, which leaves the count at
    // the one call made while the scanner was found.
    controller.flushMedia();
    EXPECT_EQ(fake.count("flushMedia"), 1);
}

TEST(ScanController, PageEventsPassOnAndTheScanEndMarksItIdleFirst)
{
    struct Recorder : ScanEventDelegate {
        ScanController* controller = nullptr;
        std::vector<std::string> events;
        // Starts as true so that the test also fails if scanDone is not called at all.
        bool busyAtEnd = true;
        void scanPageStarted(const std::shared_ptr<ScanState>&) override { events.push_back("started"); }
        void scanPageNewData(const std::shared_ptr<ScanState>& s) override
        {
            // valid_data is the running total of bytes in the page, not the size of the new piece:
            // the events read 4 and then 8.
            events.push_back("data " + std::to_string(s->valid_data));
        }
        void scanPageDone(const std::shared_ptr<ScanState>& s) override
        {
            events.push_back("done " + std::to_string(s->cancelled) + " " + std::to_string(s->image->w));
        }
        void scanDone(const std::shared_ptr<ScanState>& s) override
        {
            // Read inside the callback, because after the scan the flag would be false in either
            // order. The controller has to clear it before it calls scanDone.
            busyAtEnd = controller->scannerBusy();
            events.push_back("end " + std::to_string(s->cancelled) + (s->image ? " with image" : ""));
        }
    } recorder;

    testsupport::TempDir dir;
    const std::string page = dir.file("page.pgm");
    // A binary grey map 4 pixels wide and 2 high, one byte a pixel: 8 bytes, which arrive as two
    // rows of 4.
    testsupport::writeFile(page, "P5 4 2 255\n" + std::string(8, '\x80'));
    FakeScannerManager fake;
    fake.addPages({page});
    ScanController controller(&fake, nullptr);
    // The recorder exists before the controller, so its pointer is filled in here; scanDone
    // dereferences it, so this has to come before startScan.
    recorder.controller = &controller;
    controller.setDetectStatus(DetectStatusFound);
    EXPECT_EQ(controller.startScan(&recorder, -1, false), ScanResultOK);
    // The list of events is complete only after this wait, so the checks must stay below it.
    fake.waitForDelivery();
    // "done 0 4" is a page that was not cancelled and is 4 pixels wide. "end 0" without the suffix
    // means that the final state carries no image, so a delegate has to take the page in
    // scanPageDone.
    EXPECT_THAT(recorder.events, ElementsAre("started", "data 4", "data 8", "done 0 4", "end 0"));
    EXPECT_FALSE(recorder.busyAtEnd);
    EXPECT_FALSE(controller.scannerBusy());
}
