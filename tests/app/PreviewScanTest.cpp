// Preview scans on the fake back-end: the two slots of a duplex sheet and the
// side shown, a simplex back side falling back to the front page, an empty
// feeder left alone, and pages beyond the two slots dropped.

#include "ScannerModelTestSupport.hpp"

#include "FakeScannerManager.hpp"
#include "MainLoop.hpp"
#include "app/panels/Progress.hpp"
#include "app/scan/ScanController.hpp"
#include "app/scan/ScanUserInterface.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Responder.hpp"

#include <gtest/gtest.h>

#include <cstring>

using apptest::ModelFixture;
using apptest::ScannerSpec;
using fakescanner::FakeScannerManager;

namespace {

const ScannerSpec kFeeder{.sources = {{"Normal", {216, 297}}, {"ADF Front", {216, 355.6}},
                                      {"ADF Back", {216, 355.6}}, {"ADF Duplex", {216, 355.6}}}};

// A model on a found fake scanner with its scan interface and panel.
class PreviewRun
{
public:
    explicit PreviewRun(const char* sourceTitle) : f(kFeeder)
    {
        controller.setDetectStatus(DetectStatusFound);
        f.model.setScanner(&controller, &ui, &progress);
        f.model.loadPreferences();
        ModelFixture::pick(*f.panel().sourceButton, sourceTitle);
    }

    // Sheets of grey pages 101, 102, ... pixels wide.
    void loadPages(int count)
    {
        std::vector<std::string> files;
        for (int i = 1; i <= count; ++i) {
            files.push_back(f.dir.file("page" + std::to_string(i) + ".pgm"));
            testsupport::writeFile(files.back(), "P5 " + std::to_string(100 + i) + " 30 255\n"
                                                     + std::string(std::size_t(30 * (100 + i)), char(60 * i)));
        }
        fake.addPages(files);
    }

    // Runs a preview to its end, as the application's main loop would.
    void preview()
    {
        ASSERT_TRUE(f.model.aquirePreview());
        const auto mode = platform::Application::shared().eventMode();
        ASSERT_TRUE(testsupport::serveMainUntil([&] { return !progress.panel()->isVisible(); }, mode))
            << "the preview did not end";
        fake.waitForDelivery();
        // A start that failed hid the panel itself: the model's end is still queued.
        platform::RunLoop::main().runMode(mode, platform::Clock::duration::zero(), false);
    }

    int renderedWidth() const { return f.model.renderedPreview() ? f.model.renderedPreview()->w : 0; }

    platform::FakeClock clock;
    platform::Responder responder{[](const std::string& what) { ADD_FAILURE() << what; }};
    ModelFixture f;
    FakeScannerManager fake;
    ScanController controller{&fake, nullptr};
    Progress progress{f.defaults};
    ScanUserInterface ui{&progress, &controller};
};

}  // namespace

TEST(PreviewScan, ADuplexSheetFillsBothSlotsAndTheToggleSwitchesThem)
{
    PreviewRun p("ADF Duplex");
    p.loadPages(2);
    p.preview();
    ASSERT_TRUE(p.f.model.previewPage(0) && p.f.model.previewPage(1));
    EXPECT_EQ(p.f.model.previewPage(0)->w, 101);
    EXPECT_EQ(p.f.model.previewPage(1)->w, 102);
    EXPECT_TRUE(p.f.model.previewPageDeskewed(0) && p.f.model.previewPageDeskewed(1));
    EXPECT_EQ(p.renderedWidth(), 101);
    EXPECT_EQ(p.f.panel().preview->getImage(), p.f.model.renderedPreview());
    EXPECT_EQ(p.fake.count("flushMedia"), 1) << "the sheet asked for was delivered: the feeder is cleared";
    EXPECT_EQ(p.fake.count("SetValue resolution 150"), 1);

    ASSERT_FALSE(p.f.panel().toggleSide->isHidden());
    p.f.panel().toggleSide->performClick();
    EXPECT_EQ(p.f.model.shownSide(), 1);
    EXPECT_EQ(p.renderedWidth(), 102);
    p.f.panel().toggleSide->performClick();
    EXPECT_EQ(p.renderedWidth(), 101);
}

TEST(PreviewScan, ASimplexBackSideShowsTheFrontPageWhenItsSlotIsEmpty)
{
    PreviewRun p("ADF Back");
    EXPECT_EQ(p.f.model.shownSide(), 1);
    p.loadPages(1);
    p.preview();
    EXPECT_TRUE(p.f.model.previewPage(0));
    EXPECT_FALSE(p.f.model.previewPage(1));
    EXPECT_EQ(p.renderedWidth(), 101);
}

TEST(PreviewScan, AnEmptyFeederIsNotFlushed)
{
    PreviewRun p("ADF Duplex");
    p.responder.expect({.title = "Out of documents", .button = 0});
    p.preview();
    EXPECT_EQ(p.responder.unused(), 0u);
    EXPECT_EQ(p.fake.count("flushMedia"), 0);
    EXPECT_EQ(p.progress.infoTextField2()->stringValue(), "Clearing document feeder") << "the preview has ended";
    EXPECT_FALSE(p.f.model.previewPage(1));
}

TEST(PreviewScan, PagesBeyondTheTwoSlotsAreDropped)
{
    PreviewRun p("ADF Duplex");
    for (int page = 1; page <= 3; ++page) {
        auto image = std::make_unique<Image>();
        image->bps = 8;
        image->spp = 1;
        image->resize(100 + page, 20);
        p.f.model.previewPageArrived(std::move(image), page, 0, 0);
    }
    EXPECT_EQ(p.f.model.previewPage(0)->w, 101);
    EXPECT_EQ(p.f.model.previewPage(1)->w, 102);
    EXPECT_FALSE(p.f.model.previewPageDeskewed(0)) << "the third page went nowhere";
    EXPECT_TRUE(p.f.model.renderedPreview());

    // A page that broke off clears its slot.
    p.f.model.previewPageAborted();
    EXPECT_EQ(p.f.model.previewPage(1)->w, 102) << "no third slot to clear";
}

TEST(PreviewScan, ABilevelPageIsShownItself)
{
    // The tone curves leave 1-bit pages alone without copying them; the
    // preview still shows the new page, not the one before.
    PreviewRun p("Normal");
    auto image = std::make_unique<Image>();
    image->bps = 1;
    image->spp = 1;
    image->resize(40, 30);
    std::memset(image->getRawData(), 0xff, std::size_t(image->stride()) * 30);
    p.f.model.previewPageArrived(std::move(image), 1, 0, 0);
    p.f.model.renderPreview(-1);
    ASSERT_TRUE(p.f.model.renderedPreview());
    EXPECT_EQ(p.renderedWidth(), 40);
}

TEST(PreviewScan, AHeadlessRunKeepsThePreviewedPagesButRendersNone)
{
    // On a screen (or a model without a presenter) the placeholder and each
    // previewed sheet are rendered; a headless run shows nothing, so it
    // renders nothing, yet keeps the pages a preview brought.
    for (const bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "headless" : "windowed");
        platform::Application::shared().setHeadless(headless);
        struct Restore {
            ~Restore() { platform::Application::shared().setHeadless(false); }
        } restore;
        PreviewRun p("ADF Duplex");
        EXPECT_EQ(p.f.model.previewPage(0) != nullptr, !headless) << "the placeholder at launch";
        EXPECT_EQ(p.f.model.renderedPreview() != nullptr, !headless);
        p.loadPages(2);
        p.preview();
        ASSERT_TRUE(p.f.model.previewPage(0) && p.f.model.previewPage(1));
        EXPECT_EQ(p.renderedWidth(), headless ? 0 : 101);
        EXPECT_EQ(p.f.panel().preview->getImage() != nullptr, !headless);
        p.f.panel().toggleSide->performClick();
        EXPECT_EQ(p.f.model.shownSide(), 1);
        EXPECT_EQ(p.renderedWidth(), headless ? 0 : 102);
    }
}
