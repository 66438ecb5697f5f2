// Alerts, sheets and panels answered by a responder, or by default.

#include "platform/ui/Dialogs.hpp"
#include "platform/ui/ListChooser.hpp"
#include "platform/ui/TableView.hpp"

#include "MainLoop.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/foundation/Timer.hpp"
#include "platform/foundation/Verbosity.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Responder.hpp"
#include "platform/ui/TextField.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// A responder whose unexpected dialogs fail the test.
Responder::Unexpected failTest()
{
    // ADD_FAILURE marks the test as failed but does not stop it, so the dialog can still take its
    // default and the test runs to its end.
    return [](const std::string& what) { ADD_FAILURE() << what; };
}

// Each call makes a new alert. The order of the buttons fixes the codes: Add is first and returns
// 1000, Stop is second and returns 1001.
std::shared_ptr<Alert> moreQuestion()
{
    auto alert = std::make_shared<Alert>();
    alert->setStyle(AlertStyle::Informational);
    alert->setMessageText("Scanning more pages");
    alert->setInformativeText("Do you want to add another page to the document or stop the scanning process?");
    alert->addButton("Add");
    alert->addButton("Stop");
    return alert;
}

}  // namespace

TEST(Dialogs, AResponderAnswersAlertsAndRecordsTheirTexts)
{
    // Expectations are set before the dialog runs, since runModal() does not return until it is
    // answered. `button` counts from 0 and the code is 1000 plus that index, so button 1 gives
    // 1001, the second button's constant.
    Responder responder(failTest());
    responder.expect({.title = "Scanning more pages", .button = 1});
    responder.expect({.title = "Paper jam", .button = 0});

    EXPECT_EQ(moreQuestion()->runModal(), kAlertSecondButtonReturn);

    auto jam = std::make_shared<Alert>();
    jam->setMessageText("Paper jam");
    jam->setInformativeText("Please clear the paper jam in the document feeder and try again.");
    jam->addButton("Continue");
    jam->addButton("Cancel");
    jam->addButton("Details");
    EXPECT_EQ(jam->runModal(), 1000);
    // Keys are given out by the alert itself: the first button answers to Return and Cancel to
    // Escape, though the test sets neither.
    EXPECT_EQ(jam->buttons()[0]->keyEquivalent(), "\r");
    EXPECT_EQ(jam->buttons()[1]->keyEquivalent(), "\x1b");

    const auto records = responder.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].title, "Scanning more pages");
    EXPECT_THAT(records[0].buttons, ElementsAre("Add", "Stop"));
    EXPECT_EQ(records[0].code, 1001);
    EXPECT_THAT(records[1].informativeText, HasSubstr("paper jam"));
    EXPECT_THAT(records[1].buttons, ElementsAre("Continue", "Cancel", "Details"));
    // No expectation is left over, so each was used by the dialog it was meant for.
    EXPECT_EQ(responder.unused(), 0u);
    EXPECT_FALSE(Application::shared().isModal());
}

TEST(Dialogs, UnexpectedDialogsAreReportedAndTakeTheirDefault)
{
    std::vector<std::string> problems;
    // Problems are collected and not failed on, because here the reports are what is tested. Two
    // kinds occur: a dialog that no expectation names, and an expectation that asks for a button
    // the dialog does not have. In both the dialog still ends with its default, 1000, so the
    // program never hangs on it.
    Responder responder([&](const std::string& what) { problems.push_back(what); });
    responder.expect({.title = "Cover open", .button = 2});  // it has one button only

    auto alert = std::make_shared<Alert>();
    alert->setMessageText("Device busy");
    EXPECT_EQ(alert->runModal(), 1000);  // an alert without buttons has "OK"
    EXPECT_THAT(alert->buttons().front()->title(), "OK");
    auto cover = std::make_shared<Alert>();
    cover->setMessageText("Cover open");
    EXPECT_EQ(cover->runModal(), 1000);
    EXPECT_THAT(problems, ElementsAre("unexpected alert \"Device busy\"", "alert \"Cover open\" has no button 2"));
    // An unexpected dialog is recorded too, marked as such, so the records stay complete and in
    // order.
    EXPECT_FALSE(responder.records()[0].expected);
}

TEST(Dialogs, SuppressionBoxStateIsReported)
{
    Responder responder(failTest());
    responder.expect({.title = "TWAIN Bridge Installation", .button = 1, .suppress = true});
    // This asks for a tick on an alert that shows no box. The request is passed over without a
    // report, which failTest() would turn into a failure.
    responder.expect({.title = "No box", .suppress = true});

    auto offer = std::make_shared<Alert>();
    offer->setMessageText("TWAIN Bridge Installation");
    offer->addButton("Yes");
    offer->addButton("No");
    offer->setShowsSuppressionButton(true);
    EXPECT_EQ(offer->runModal(), 1001);
    EXPECT_TRUE(offer->suppressionButton()->isOn());

    // Without the checkbox shown, nothing can be ticked.
    auto plain = std::make_shared<Alert>();
    plain->setMessageText("No box");
    plain->runModal();
    EXPECT_FALSE(plain->suppressionButton()->isOn());
    EXPECT_TRUE(responder.records()[0].suppressed);
    EXPECT_FALSE(responder.records()[1].suppressed);
}

TEST(Dialogs, AParentlessSheetIsApplicationModalUntilItEnds)
{
    Responder responder(failTest());
    responder.expect({.title = "Scanner Configuration", .button = 0, .after = 2s});
    // With time under the test's control the tick counts are exact and the 2 s need not be waited
    // for. The clock is in place before the timers are made, so they run on it from the start.
    FakeClock clock;

    int defaultTicks = 0, modalTicks = 0;
    // Timer::schedule() adds the timer to the default mode, whereas the second timer is created
    // loose and added to the modal mode. The two counters thus show which mode was being served.
    auto defaultTimer = Timer::schedule(100ms, true, [&](Timer&) { ++defaultTicks; });
    auto modalTimer = Timer::create(100ms, true, [&](Timer&) { ++modalTicks; });
    RunLoop::main().addTimer(modalTimer, kModalPanelRunLoopMode);

    // Zero can mean "not yet" because alert button codes start at 1000.
    int ended = 0;
    auto sheet = std::make_shared<Alert>();
    sheet->setMessageText("Scanner Configuration");
    sheet->addButton("Detect");
    sheet->addButton("Abort");
    // Watches the alert's lifetime without extending it. Once the test's own pointer is reset, the
    // alert lives by the sheet alone, and it must be gone when the sheet has ended.
    std::weak_ptr<Alert> gone = sheet;
    sheet->beginSheet(nullptr, [&](int code) { ended = code; });
    sheet.reset();  // the sheet keeps its alert while it is up

    Application& app = Application::shared();
    // The application is modal as soon as beginSheet() returns, before the loop has run at all.
    // eventMode() then names the mode to serve; serving the default mode would leave the modal
    // timer standing.
    EXPECT_TRUE(app.isModal());
    EXPECT_EQ(app.eventMode(), "modal-panel");
    // What run() does: serve the application's mode until the sheet ends.
    testsupport::serveMainUntil([&] { return ended != 0; }, app.eventMode());
    EXPECT_EQ(ended, kAlertFirstButtonReturn);
    EXPECT_FALSE(app.isModal());
    EXPECT_EQ(gone.lock(), nullptr);
    EXPECT_EQ(defaultTicks, 0);   // paused while the sheet was up
    EXPECT_EQ(modalTicks, 20);    // 2 s of 100 ms ticks
    // The main run loop outlives this test, and both repeating timers write to local variables by
    // reference. They must be stopped before those go out of scope.
    defaultTimer->invalidate();
    modalTimer->invalidate();
}

TEST(Dialogs, ASheetLeftOpenIsEndedByTheProgram)
{
    // The more-pages question: the program ends the sheet as "Add" itself
    // when paper arrives.
    Responder responder(failTest());
    // The expectation is met, so nothing is reported, but no button is pressed and the sheet stays
    // up.
    responder.expect({.title = "Scanning more pages", .leaveOpen = true});
    int result = -1;
    auto alert = moreQuestion();
    alert->beginSheet(nullptr, [&](int code) { result = code; });
    // One pass without waiting gives the responder its chance to answer. The result must still be
    // -1 afterwards, a value no button returns.
    RunLoop::main().runMode(kModalPanelRunLoopMode, 0s, false);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(Application::shared().isSheetUp(*alert->window()));
    // The completion handler runs inside endSheet(): the result and the end of the modal state are
    // checked without another pass of the loop.
    alert->endSheet(kAlertFirstButtonReturn);
    EXPECT_EQ(result, 1000);
    EXPECT_FALSE(Application::shared().isModal());
}

TEST(Dialogs, DuringAModalAlertModalTimersAndMainThreadCallsGoOn)
{
    int defaultTicks = 0, modalTicks = 0;
    auto defaultTimer = Timer::schedule(5ms, true, [&](Timer&) { ++defaultTicks; });
    auto modalTimer = Timer::create(5ms, true, [&](Timer&) { ++modalTicks; });
    RunLoop::main().addTimer(modalTimer, kModalPanelRunLoopMode);

    // A worker waits for the main thread while the alert is up.
    std::atomic<bool> workerDone{false};
    // A plain bool is enough: it is written on the main thread and read there too. workerDone is
    // set by the worker and read here while it runs, so it is atomic.
    bool ranOnMain = false;
    Responder responder(failTest());
    // The alert is answered once the worker's call has come through and three modal ticks have
    // been counted. If a modal alert held up either of them, the condition would not come true.
    responder.expect({.title = "Scanning more pages",
                      .button = 1,
                      .when = [&] { return workerDone && modalTicks >= 3; }});
    std::thread worker([&] {
        // Gives the alert time to come up, so that the call reaches the main thread while it is
        // modal. The call then waits for its work to finish, which puts workerDone after
        // ranOnMain.
        platform::sleepFor(20ms);
        performOnMainThread([&] { ranOnMain = isMainThread(); }, true);
        workerDone = true;
    });
    EXPECT_EQ(moreQuestion()->runModal(), 1001);
    worker.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_GE(modalTicks, 3);
    // The default timer has the same 5 ms period, so its zero means it was held back and not that
    // too little time had passed.
    EXPECT_EQ(defaultTicks, 0);
    defaultTimer->invalidate();
    modalTimer->invalidate();
}

TEST(Dialogs, AnAlertAskedForOnAWorkerRunsOnTheMainThread)
{
    Responder responder(failTest());
    responder.expect({.title = "Calibration", .button = 1});
    std::atomic<int> code{0};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        auto alert = std::make_shared<Alert>();
        alert->setMessageText("Calibration");
        alert->addButton("OK");
        alert->addButton("Canel");
        // The code is stored before the flag, so once the main thread sees `returned` as true, the
        // code is there to be read.
        code = alert->runModal();
        returned = true;
    });
    // The main thread has to serve its loop here, because the worker's runModal() is carried out
    // on it. Simply joining the worker would leave both threads waiting for each other.
    ASSERT_TRUE(testsupport::serveMainUntil([&] { return returned.load(); }, kDefaultRunLoopMode))
        << "the alert never answered the worker";
    worker.join();
    EXPECT_EQ(code, 1001);
    EXPECT_EQ(responder.records().size(), 1u);
}

// In a verbose run each says so; a normal run keeps the note to itself.
TEST(Dialogs, HeadlessDialogsTakeTheirDefaultAndSaySo)
{
    // Verbosity is set for the whole process, so it is put back to Normal before the test ends. No
    // Responder exists in this test, and that is what makes the dialogs headless.
    platform::setVerbosity(platform::Verbosity::Verbose);
    testing::internal::CaptureStderr();
    auto alert = std::make_shared<Alert>();
    alert->setMessageText("Scanner not ready");
    alert->addButton("OK");
    EXPECT_EQ(alert->runModal(), 1000);

    auto save = std::make_shared<SavePanel>();
    save->setTitle("Save As...");
    save->setDirectory("/home/user/Documents");
    save->setNameFieldStringValue("Scan-001.pdf");
    EXPECT_EQ(save->runModal(), kModalResponseOK);
    EXPECT_EQ(save->path(), "/home/user/Documents/Scan-001.pdf");

    const std::string log = testing::internal::GetCapturedStderr();
    // The whole log is compared, so an extra line would fail as well. The note names what was
    // taken: the button's title for an alert, the full path for a save panel, built from directory
    // and name.
    EXPECT_EQ(log,
              "ondrel: nobody to answer alert \"Scanner not ready\": took \"OK\"\n"
              "ondrel: nobody to answer save panel \"Save As...\": took OK with /home/user/Documents/Scan-001.pdf\n");

    platform::setVerbosity(platform::Verbosity::Normal);
    testing::internal::CaptureStderr();
    // The same alert is run a second time and gives the same default, now without a note.
    EXPECT_EQ(alert->runModal(), 1000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Dialogs, PanelsAnswerTheChosenPathsOrCancel)
{
    Responder responder(failTest());
    // Expectations go by title. The second, third and fourth use the titles the panels have by
    // themselves, as the test sets none on them.
    responder.expect({.title = "Open File...", .paths = {"/data/a.tif", "/data/b.pdf"}});
    responder.expect({.title = "Open", .paths = {"/data/a.tif", "/data/b.pdf"}});
    responder.expect({.title = "Save", .button = 1});
    responder.expect({.title = "Fonts", .font = FontSpec{"Helvetica", 72, false}});

    auto open = std::make_shared<OpenPanel>();
    open->setTitle("Open File...");
    open->setAllowsMultipleSelection(true);
    EXPECT_EQ(open->runModal(), kModalResponseOK);
    EXPECT_THAT(open->paths(), ElementsAre("/data/a.tif", "/data/b.pdf"));

    // It is offered the same two paths as the first panel but takes just the first, since multiple
    // selection was not turned on.
    auto single = std::make_shared<OpenPanel>();  // one file only
    single->setNameFieldStringValue("profile.xml");
    EXPECT_EQ(single->runModal(), kModalResponseOK);
    EXPECT_THAT(single->paths(), ElementsAre("/data/a.tif"));

    auto save = std::make_shared<SavePanel>();
    // For a panel, button 1 is Cancel, and a cancelled save panel has an empty path.
    EXPECT_EQ(save->runModal(), kModalResponseCancel);
    EXPECT_EQ(save->path(), "");

    FontSpec chosen;
    FontPanel::shared()->setChangeHandler([&](const FontSpec& font) { chosen = font; });
    FontPanel::shared()->orderFrontPanel();
    // The font panel is not modal, so orderFrontPanel() returns before anything is chosen. The
    // choice reaches the handler during this pass of the loop.
    RunLoop::main().runMode(kDefaultRunLoopMode, 0s, false);
    EXPECT_EQ(chosen.name, "Helvetica");
    EXPECT_EQ(FontPanel::shared()->panelFont().size, 72);
    FontPanel::shared()->orderOut();

    const auto records = responder.records();
    // Without a directory set, the proposal is the home directory joined with the name. Index 1 is
    // the second panel, the one given profile.xml.
    EXPECT_EQ(records[1].proposedPath, std::string(std::getenv("HOME")) + "/profile.xml");
    EXPECT_EQ(records[0].kind, DialogKind::OpenPanel);

    // A panel that offers some types only lets those be picked, in any case.
    responder.expect({.title = "Open File...", .paths = {"/data/a.TIF", "/data/b.pdf", "/data.tif/c", "/data/d.gif"}});
    // What counts is the extension of the last path component, in either case: a.TIF and d.gif
    // pass, b.pdf does not, and /data.tif/c fails because its dot is in the directory. The panel
    // still allows several files from before.
    open->setAllowedFileTypes({"tif", "gif"});
    EXPECT_EQ(open->runModal(), kModalResponseOK);
    EXPECT_THAT(open->paths(), ElementsAre("/data/a.TIF", "/data/d.gif"));
}

TEST(Dialogs, AWindowRunModallyIsAnsweredLikeADialog)
{
    // The keyword panel: a field and an OK button that ends the session.
    auto panel = std::make_shared<Panel>(Rect{0, 0, 380, 115}, "Keyword");
    auto field = std::make_shared<TextField>();
    auto ok = std::make_shared<Button>(ButtonType::Push, "OK");
    // The button ends the session and supplies its result: performClick() runs this action,
    // stopModal() takes the code, and runModal() returns it.
    ok->setAction([](Control&) { Application::shared().stopModal(kModalResponseOK); });
    auto content = std::make_shared<View>();
    content->addSubview(field);
    content->addSubview(ok);
    panel->setContentView(content);

    {
        // The inner scope ends the responder before the second half, which needs nobody there to
        // answer the same panel.
        Responder responder(failTest());
        responder.expect({.title = "Keyword", .act = [&](Window& window) {
                              EXPECT_EQ(&window, panel.get());
                              field->typeText("Invoice");
                              ok->performClick();
                          }});
        EXPECT_EQ(Application::shared().runModal(panel), kModalResponseOK);
        EXPECT_EQ(field->stringValue(), "Invoice");
        EXPECT_EQ(responder.records().at(0).kind, DialogKind::Window);
    }

    // Nobody there: the session ends with OK at once instead of waiting.
    platform::setVerbosity(platform::Verbosity::Verbose);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Application::shared().runModal(panel), kModalResponseOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ondrel: nobody to answer window \"Keyword\": took OK\n");
    platform::setVerbosity(platform::Verbosity::Normal);
    panel->orderOut();
}

// The list a TWAIN source is chosen from: Return takes the proposed row, a
// double click the row clicked, Escape nothing; nobody there takes the
// proposed row.
TEST(Dialogs, AListChooserAnswersItsKeysAndDoubleClicks)
{
    const std::vector<std::string> names = {"TestSource", "Flatbed", "Feeder"};
    // The table and the buttons of the panel, found in its content.
    const auto find = [](Window& window, auto predicate) -> std::shared_ptr<View> {
        for (const auto& view : window.contentView()->subviews())
            if (predicate(view))
                return view;
        return nullptr;
    };
    struct Case {
        const char* why;
        std::function<void(Window&)> act;
        // Empty means that nothing was chosen, which sets Escape apart from choosing row 0.
        std::optional<std::size_t> chosen;
    } const cases[] = {
        {"Return", [](Window& window) { EXPECT_TRUE(window.performKeyEquivalent("\r")); }, 1},
        {"Escape", [](Window& window) { EXPECT_TRUE(window.performKeyEquivalent("\x1b")); }, std::nullopt},
        {"a double click on the third row",
         [&](Window& window) {
             auto table = std::dynamic_pointer_cast<TableView>(
                 find(window, [](const auto& view) { return std::dynamic_pointer_cast<TableView>(view) != nullptr; }));
             ASSERT_NE(table, nullptr);
             EXPECT_EQ(table->numberOfRows(), 3);
             EXPECT_EQ(table->cellText(0, 0), "TestSource");
             // The panel is laid out: its table has room.
             EXPECT_GT(table->frame().width, 0);
             EXPECT_GT(table->frame().height, 0);
             // Row 2 differs from the proposed row 1, so the answer must come from the click and
             // not from the proposal.
             table->doubleClickRow(2);
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Responder responder(failTest());
        // The action gets the panel's window once it is up and has to end it by key or click, just
        // as a user would. A new responder for each case keeps an unused expectation from reaching
        // the next.
        responder.expect({.title = "Select Source", .act = c.act});
        EXPECT_EQ(runListChooser("Select Source", names, 1), c.chosen);
    }
    testing::internal::CaptureStderr();
    // With no responder left, the proposal decides. It is now 2 where the cases above proposed 1,
    // so an answer fixed to one row would show.
    EXPECT_EQ(runListChooser("Select Source", names, 2), std::optional<std::size_t>(2));
    testing::internal::GetCapturedStderr();
}
