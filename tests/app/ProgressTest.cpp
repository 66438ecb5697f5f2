// The progress panel: its layout, its stored position, its states, its timer
// in the modal session, the close box and Cancel; the batch's line on a
// terminal.

#include "app/panels/BatchPanel.hpp"
#include "app/panels/Progress.hpp"
#include "app/panels/TerminalProgress.hpp"

#include "MainLoop.hpp"
#include "TestSupport.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/ui/Application.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;
using platform::PlistArray;
using platform::PlistValue;
using platform::Rect;

namespace {

struct ProgressFixture : ::testing::Test {
    testsupport::TempDir dir;
    platform::UserDefaults defaults{dir.file("defaults.plist")};
};

}  // namespace

TEST_F(ProgressFixture, LaysOutItsItemsInTheContentArea)
{
    Progress progress(defaults);
    const auto& content = progress.panel()->contentView();
    EXPECT_EQ(content->frame(), (Rect{0, 0, 448, 150}));
    EXPECT_EQ(progress.panel()->frame().size(), (platform::Size{448, 150}));

    struct Item {
        const char* name;
        std::shared_ptr<platform::View> view;
        Rect frame;
    } const items[] = {
        {"icon", progress.appIcon(), {20, 66, 64, 64}},
        {"headline", progress.headlineTextField(), {92, 113, 339, 17}},
        {"info", progress.infoTextField(), {92, 46, 339, 59}},
        {"info2", progress.infoTextField2(), {92, 69, 339, 14}},
        {"bar", progress.progressBar(), {92, 18, 244, 20}},
        {"cancel", progress.cancelButton(), {338, 11, 96, 32}},
    };
    const auto subviews = content->subviews();
    ASSERT_EQ(subviews.size(), std::size(items));
    for (std::size_t i = 0; i < std::size(items); ++i) {
        SCOPED_TRACE(items[i].name);
        EXPECT_EQ(subviews[i], items[i].view);
        EXPECT_EQ(items[i].view->frame(), items[i].frame);
    }
    EXPECT_EQ(progress.appIcon()->imageName(), "NSApplicationIcon");
    EXPECT_EQ(progress.headlineTextField()->font(), platform::FontSpec::boldSystem(13));
    EXPECT_EQ(progress.infoTextField()->font(), platform::FontSpec::system(11));
    EXPECT_EQ(progress.infoTextField2()->font(), platform::FontSpec::system(11));
    EXPECT_FALSE(progress.infoTextField()->isEditable());
    EXPECT_EQ(progress.cancelButton()->title(), "Cancel");
    EXPECT_EQ(progress.cancelButton()->type(), platform::ButtonType::Push);
    EXPECT_FALSE(progress.isModal());
    EXPECT_EQ(progress.timer(), nullptr);

    progress.setTitle("Scanning");
    progress.setHeadline("Initializing scanner");
    progress.setInfo("Please wait.");
    progress.setInfo2("Page 1");
    EXPECT_EQ(progress.panel()->title(), "Scanning");
    EXPECT_EQ(progress.headlineTextField()->stringValue(), "Initializing scanner");
    EXPECT_EQ(progress.infoTextField()->stringValue(), "Please wait.");
    EXPECT_EQ(progress.infoTextField2()->stringValue(), "Page 1");
    EXPECT_EQ(&progress.indicator(), progress.progressBar().get());
}

TEST_F(ProgressFixture, KeepsItsPositionInTheUserDefaults)
{
    platform::Window centred(Rect{0, 0, 448, 150});
    centred.center();
    const platform::Point middle = centred.frame().origin();

    struct Stored {
        const char* why;
        std::optional<PlistValue> value;
        platform::Point origin;
    } const cases[] = {
        {"nothing stored", std::nullopt, middle},
        {"not an array", PlistValue("100 200"), middle},
        {"one number only", PlistValue(PlistArray{PlistValue::integer(100)}), middle},
        {"a number and a text", PlistValue(PlistArray{PlistValue::integer(100), PlistValue("200")}), middle},
        {"integers", PlistValue(PlistArray{PlistValue::integer(100), PlistValue::integer(200)}), {100, 200}},
        {"reals", PlistValue(PlistArray{PlistValue::real(10.75), PlistValue::real(-3.5)}), {10.75, -3.5}},
    };
    for (const Stored& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.value)
            defaults.setObject(kProgressWindowKey, *c.value);
        else
            defaults.removeObjectForKey(kProgressWindowKey);
        Progress progress(defaults);
        EXPECT_EQ(progress.panel()->frame().origin(), c.origin);
    }

    // Hiding stores the origin truncated to integers, and the next panel
    // opens there.
    Progress progress(defaults);
    progress.panel()->setFrameOrigin({300.9, 401.2});
    EXPECT_TRUE(progress.hide());
    EXPECT_EQ(defaults.objectForKey(kProgressWindowKey),
              PlistValue(PlistArray{PlistValue::integer(300), PlistValue::integer(401)}));
    Progress next(defaults);
    EXPECT_EQ(next.panel()->frame().origin(), (platform::Point{300, 401}));
}

TEST_F(ProgressFixture, MovesBetweenHiddenFloatingAndModal)
{
    auto& app = platform::Application::shared();
    Progress progress(defaults);
    progress.indicator().startAnimation();

    // Hidden to modal: a sheet modal to the whole application.
    progress.setInfo2("left over");
    progress.frontAndShowModal(true);
    EXPECT_TRUE(progress.isModal());
    EXPECT_TRUE(app.isSheetUp(*progress.panel()));
    EXPECT_TRUE(app.isModal());
    EXPECT_TRUE(progress.panel()->isKeyWindow());
    EXPECT_EQ(progress.infoTextField2()->stringValue(), "");
    EXPECT_TRUE(progress.cancelButton()->isHidden());

    // Modal again: only the cleared line, the close handler and Cancel's
    // visibility change; the session stays the one it was.
    progress.setInfo2("page 3");
    progress.setCancelTarget([] {});
    defaults.removeObjectForKey(kProgressWindowKey);
    progress.frontAndShowModal(true);
    EXPECT_TRUE(progress.isModal());
    EXPECT_TRUE(app.isSheetUp(*progress.panel()));
    EXPECT_EQ(progress.infoTextField2()->stringValue(), "");
    EXPECT_FALSE(progress.cancelButton()->isHidden());
    EXPECT_TRUE(progress.indicator().isAnimating());
    EXPECT_FALSE(defaults.objectForKey(kProgressWindowKey)) << "it did not pass through hide";

    // Modal to floating passes through hide: position stored, session ended,
    // bar stopped, then shown again as an ordinary window.
    progress.frontAndShowModal(false);
    EXPECT_FALSE(progress.isModal());
    EXPECT_FALSE(app.isSheetUp(*progress.panel()));
    EXPECT_FALSE(app.isModal());
    EXPECT_TRUE(progress.panel()->isVisible());
    EXPECT_TRUE(progress.panel()->isKeyWindow());
    EXPECT_TRUE(defaults.objectForKey(kProgressWindowKey));
    EXPECT_FALSE(progress.indicator().isAnimating());

    // Floating to modal, then hidden.
    progress.frontAndShowModal(true);
    EXPECT_TRUE(app.isSheetUp(*progress.panel()));
    EXPECT_TRUE(progress.hide());
    EXPECT_FALSE(progress.isModal());
    EXPECT_FALSE(progress.panel()->isVisible());
    EXPECT_FALSE(app.isModal());
}

TEST_F(ProgressFixture, ATimerSetBeforeTheModalSessionKeepsFiringInIt)
{
    platform::FakeClock clock;
    Progress progress(defaults);
    int early = 0, replaced = 0;

    progress.setTimerTarget([&] { ++early; }, 100ms);
    progress.frontAndShowModal(true);
    ASSERT_TRUE(testsupport::serveMainFor(1s, platform::kModalPanelRunLoopMode));
    EXPECT_EQ(early, 10);

    // Replaced while modal: scheduled in the default mode only, so the modal
    // session does not serve it, and the old timer is gone.
    progress.setTimerTarget([&] { ++replaced; }, 100ms);
    ASSERT_TRUE(testsupport::serveMainFor(1s, platform::kModalPanelRunLoopMode));
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(early, 10);

    // Hiding does not stop it: once the session is over it fires, the
    // periods missed while modal coalesced into one firing.
    progress.hide();
    ASSERT_TRUE(testsupport::serveMainFor(1s, platform::kDefaultRunLoopMode));
    EXPECT_EQ(replaced, 1 + 10);

    progress.stopTimer();
    EXPECT_EQ(progress.timer(), nullptr);
    progress.stopTimer();  // harmless twice
    ASSERT_TRUE(testsupport::serveMainFor(1s, platform::kDefaultRunLoopMode));
    EXPECT_EQ(replaced, 1 + 10);
}

TEST_F(ProgressFixture, RefusesTheCloseBoxWhileModal)
{
    Progress progress(defaults);
    progress.frontAndShowModal(true);
    EXPECT_FALSE(progress.panel()->performClose());
    EXPECT_TRUE(progress.panel()->isVisible());
    progress.frontAndShowModal(false);
    EXPECT_TRUE(progress.panel()->performClose());
    EXPECT_FALSE(progress.panel()->isVisible());
}

TEST_F(ProgressFixture, CancelCallsItsTargetOnly)
{
    Progress progress(defaults);
    progress.frontAndShowModal(false);
    EXPECT_TRUE(progress.cancelButton()->isHidden());
    progress.cancel();  // nothing to call

    int cancelled = 0;
    progress.setCancelTarget([&] { ++cancelled; });
    progress.frontAndShowModal(false);
    EXPECT_FALSE(progress.cancelButton()->isHidden());
    progress.cancelButton()->performClick();
    EXPECT_EQ(cancelled, 1);

    progress.setCancelTarget({});
    progress.cancel();
    EXPECT_EQ(cancelled, 1);
    progress.hide();

    // An operation's Cancel lasts while its panel shows: a floating panel
    // made modal and floating again keeps it, hiding the panel forgets it,
    // so the next operation shows no Cancel of the one before.
    progress.setCancelTarget([&] { ++cancelled; });
    progress.frontAndShowModal(true);
    progress.frontAndShowModal(false);
    EXPECT_FALSE(progress.cancelButton()->isHidden());
    progress.cancel();
    EXPECT_EQ(cancelled, 2);
    progress.hide();
    progress.cancel();
    EXPECT_EQ(cancelled, 2);
    progress.frontAndShowModal(true);
    EXPECT_TRUE(progress.cancelButton()->isHidden());
    progress.hide();
}

// The file's name goes to the terminal: one that would clear the screen and
// start a line of its own is drawn escaped.
TEST(TerminalProgress, TheFileNameIsDrawnEscaped)
{
    BatchMeter::Snapshot shot;
    shot.file = "/tmp/a\x1b[2J\rforged\n.png";
    shot.page = 2;
    shot.done = 1;
    shot.expected = 3;
    shot.totalKnown = true;
    shot.stage = PageStage::Processing;
    EXPECT_EQ(TerminalProgress::lineFor(shot), "a\\x1b[2J\\rforged\\n.png: page 2 of 3, processing");
}

// The meter of a batch of a three-page file, a missing file and a one-page
// file, its reports in the order the threads make them: the import reads,
// workers report steps of pages out of order and finish in order. What it
// shows is the first page not done, with that page's own file, image and
// step; the page and the total only grow, and the total is "at least" until
// the last file is read.
TEST(BatchMeter, ShowsThePageTheBatchIsAtWithItsOwnFile)
{
    BatchMeter meter;
    EXPECT_EQ(meter.snapshot().page, 0);
    const int batch = meter.beginBatch();
    struct Step {
        const char* why;
        std::function<void()> report;
        // What the snapshot shows afterwards: page, total, file, image/images, step, final total.
        int page, total;
        const char* file;
        int image, images;
        const char* step;
        bool totalKnown;
    } const steps[] = {
        {"the import reads the first image", [&] { meter.reading("/in/three.tif", 1, 3); }, 1, 3, "/in/three.tif", 1, 3,
         "", false},
        {"it is queued", [&] { meter.pageQueued(batch, 1, "/in/three.tif"); }, 1, 3, "/in/three.tif", 1, 3, "", false},
        {"the second read and queued",
         [&] {
             meter.reading("/in/three.tif", 2, 3);
             meter.pageQueued(batch, 2, "/in/three.tif");
         },
         1, 3, "/in/three.tif", 1, 3, "", false},
        {"a worker is at page 2 before page 1 has a step",
         [&] { meter.stage(batch, 2, PageStage::Recognising, "OCR"); }, 1, 3, "/in/three.tif", 1, 3, "", false},
        {"page 1's step", [&] { meter.stage(batch, 1, PageStage::Writing, "Save"); }, 1, 3, "/in/three.tif", 1, 3,
         "Save", false},
        {"the third read; page 1 is done: page 2 shows, with its own image and step",
         [&] {
             meter.reading("/in/three.tif", 3, 3);
             meter.pageQueued(batch, 3, "/in/three.tif");
             meter.pagesDone(batch, 1);
         },
         2, 3, "/in/three.tif", 2, 3, "OCR", false},
        {"the next file is read: the total grows",
         [&] {
             meter.reading("/in/one.jpg", 1, 1);
             meter.pageQueued(batch, 4, "/in/one.jpg");
         },
         2, 4, "/in/three.tif", 2, 3, "OCR", false},
        {"an image that cannot be read counts in the total, after the pages before it",
         [&] {
             meter.reading("/in/bad.tif", 1, 1);
             meter.imageSkipped();
         },
         2, 5, "/in/three.tif", 2, 3, "OCR", false},
        {"every file read: the total is known", [&] { meter.allDelivered(batch); }, 2, 5, "/in/three.tif", 2, 3, "OCR",
         true},
        {"a report of an earlier batch is left out", [&] { meter.pagesDone(batch - 1, 3); }, 2, 5, "/in/three.tif", 2,
         3, "OCR", true},
        {"pages 2 to 4 done", [&] { meter.pagesDone(batch, 3); }, 5, 5, "/in/one.jpg", 1, 1, "", true},
    };
    int lastPage = 0, lastTotal = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.why);
        step.report();
        const BatchMeter::Snapshot shot = meter.snapshot();
        EXPECT_EQ(shot.page, step.page);
        EXPECT_EQ(shot.expected, step.total);
        EXPECT_EQ(shot.file, step.file);
        EXPECT_EQ(shot.image, step.image);
        EXPECT_EQ(shot.images, step.images);
        EXPECT_EQ(shot.step, step.step);
        EXPECT_EQ(shot.totalKnown, step.totalKnown);
        EXPECT_GE(shot.page, lastPage);
        EXPECT_GE(shot.expected, lastTotal);
        lastPage = shot.page;
        lastTotal = shot.expected;
    }
    const BatchMeter::Snapshot last = meter.snapshot();
    EXPECT_EQ(last.done, 5);
    EXPECT_EQ(last.skipped, 1);
    EXPECT_EQ(TerminalProgress::lineFor(last).substr(0, 24), "one.jpg: page 5 of 5, do");

    // A new batch starts from nothing; the line says the total still grows.
    const int next = meter.beginBatch();
    EXPECT_NE(next, batch);
    EXPECT_EQ(meter.snapshot().page, 0);
    meter.reading("/in/scan.tif", 1, 2);
    meter.pageQueued(next, 1, "/in/scan.tif");
    meter.stage(next, 1, PageStage::Processing, "Deskew");
    EXPECT_EQ(TerminalProgress::lineFor(meter.snapshot()), "scan.tif: page 1 of at least 2, processing");
}

// The panel's lines are written by others too (an import clears them as it
// starts): a state drawn before is drawn again when the panel no longer
// shows it, so a batch whose meter has not moved since is not left blank.
TEST_F(ProgressFixture, TheBatchLinesComeBackAfterOthersClearedThem)
{
    Progress progress(defaults);
    BatchMeter meter;
    BatchPanel panel(meter, progress, {});
    const int batch = meter.beginBatch();
    meter.reading("/in/three.tif", 1, 3);
    meter.pageQueued(batch, 1, "/in/three.tif");
    panel.draw();
    const std::string info = progress.infoTextField()->stringValue();
    const std::string info2 = progress.infoTextField2()->stringValue();
    ASSERT_EQ(info, "Processing file three.tif, image 1/3");
    ASSERT_FALSE(info2.empty());
    progress.setInfo("");
    progress.setInfo2("");
    panel.draw();
    EXPECT_EQ(progress.infoTextField()->stringValue(), info);
    EXPECT_EQ(progress.infoTextField2()->stringValue(), info2);
}
