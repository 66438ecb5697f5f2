// The Image Capture back-end on the capture framework's virtual scanners:
// detection through the browser window, the paper sources, scans with their
// page events and read-back, and the ends of a scan. Every test runs on a
// fake clock, so the framework's waits and the scanners' page times pass at
// once.

#include "scanners/imagecapture/ScannerManagerICA.hpp"

#include "image/ImageCodec.hpp"
#include "image/PNMCodec.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Timer.hpp"
#include "platform/imagecapture/VirtualScanner.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Responder.hpp"
#include "platform/ui/TableView.hpp"
#include "platform/ui/Window.hpp"

#include "MainLoop.hpp"
#include "ProcessState.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

// Runs a judge without the suite's preloads of the simulated bus.
testsupport::CommandResult judge(const std::string& command)
{
    const testsupport::ScopedEnvironment noPreload({{"LD_PRELOAD", nullptr}});
    return testsupport::run(command, true);
}

// ImageMagick's count of pixels that differ between two image files; -1 when
// compare fails.
long differingPixels(const std::string& a, const std::string& b)
{
    const testsupport::CommandResult result =
        judge("compare -metric AE " + testsupport::quoted(a) + " " + testsupport::quoted(b) + " null:");
    if (result.status != 0 && result.status != 1)
        return -1;
    return std::atol(result.output.c_str());
}

// A PNM page whose header claims 60000 x 60000 pixels over 1000 bytes, and
// what the PNM reader says of it.
const std::string kTruncatedPnm = "P5\n60000 60000\n255\n" + std::string(1000, '\x80');
const std::string kTruncatedPnmSaid = "PNM: truncated pixel data: 1000 bytes for 3600000000";

// Virtual scanners for one test: a scratch folder holding the devices file
// and each scanner's page folder, named to the framework and used as TMPDIR,
// so the back-end's downloads folder lands there too.
class VirtualScanners
{
public:
    // Each line describes a scanner as the devices file does, with "PAGES"
    // standing for the scanner's own page folder "pages-N" (N from 1).
    explicit VirtualScanners(const std::vector<std::string>& lines)
    {
        std::string text;
        for (std::size_t n = 1; n <= lines.size(); ++n) {
            const std::string folder = pagesFolder(int(n));
            fs::create_directories(folder);
            std::string line = lines[n - 1];
            if (const std::size_t at = line.find("PAGES"); at != std::string::npos)
                line.replace(at, 5, folder);
            text += line + "\n";
        }
        testsupport::writeFile(devicesFile(), text);
        environment = std::make_unique<testsupport::ScopedEnvironment>(
            std::initializer_list<std::pair<const char*, const char*>>{
                {platform::kVirtualDevicesVariable, devicesFile().c_str()}, {"TMPDIR", dir.path().c_str()}});
    }

    std::string pagesFolder(int scanner) const { return dir.file("pages-" + std::to_string(scanner)); }
    std::string devicesFile() const { return dir.file("devices"); }
    const std::string& scratch() const { return dir.path(); }

    // Makes a page with ImageMagick's convert: `recipe` is what stands
    // between "convert" and the output file.
    std::string makePage(int scanner, const std::string& name, const std::string& recipe) const
    {
        const std::string path = pagesFolder(scanner) + "/" + name;
        const testsupport::CommandResult made =
            judge("convert " + recipe + " -depth 8 " + testsupport::quoted(path));
        EXPECT_EQ(made.status, 0) << made.output;
        return path;
    }

    // The entries of the scratch folder the back-end made (downloads folders).
    std::vector<std::string> downloadsFolders() const
    {
        std::vector<std::string> found;
        for (const std::string& entry : testsupport::folderEntries(dir.path())) {
            if (entry.rfind(ScannerManagerICA::kDocumentName, 0) == 0)
                found.push_back(entry);
        }
        return found;
    }

private:
    testsupport::TempDir dir;
    std::unique_ptr<testsupport::ScopedEnvironment> environment;
};

// The page events of one scan.
class Events : public ScanEventDelegate
{
public:
    struct Page {
        std::vector<std::uint32_t> validData;  // of every new-data event
        std::shared_ptr<ScanState> done;
    };
    std::vector<Page> pages;
    std::optional<int> scanResult;
    std::string scanReason;
    // Called at each new-data event, while the page file may still be there,
    // and at each page's end.
    std::function<void()> onNewData, onPageDone;

    void scanPageStarted(const std::shared_ptr<ScanState>& state) override
    {
        EXPECT_EQ(state->valid_data, 0u);
        EXPECT_FALSE(scanResult) << "a page after the end";
        pages.emplace_back();
    }
    void scanPageNewData(const std::shared_ptr<ScanState>& state) override
    {
        ASSERT_FALSE(pages.empty());
        pages.back().validData.push_back(state->valid_data);
        if (onNewData)
            onNewData();
    }
    void scanPageDone(const std::shared_ptr<ScanState>& state) override
    {
        ASSERT_FALSE(pages.empty());
        EXPECT_FALSE(pages.back().done) << "a page done twice";
        pages.back().done = state;
        if (onPageDone)
            onPageDone();
    }
    void scanDone(const std::shared_ptr<ScanState>& state) override
    {
        EXPECT_EQ(state->image, nullptr);
        EXPECT_FALSE(scanResult) << "a second scanDone";
        scanResult = state->cancelled;
        scanReason = state->reason;
    }
};

// Page `number` (from 1) of the scan, written as PNM into the scratch folder;
// its path.
std::string writtenPage(const VirtualScanners& scanners, const Events& events, std::size_t number)
{
    ImageCodec::registerCodec("pnm", &pnm_loader());
    const std::string path = scanners.scratch() + "/scanned-" + std::to_string(number) + ".pnm";
    const Events::Page& page = events.pages.at(number - 1);
    EXPECT_TRUE(page.done && ImageCodec::Write(path, *page.done->image)) << path;
    return path;
}

// A fake clock and the main loop, for one test.
struct ICABackEnd : testing::Test {
    ICABackEnd() { platform::RunLoop::main(); }

    // Detects with the window answered headless (the first scanner found).
    static int detect(ScannerManagerICA& backend)
    {
        backend.initScanner();
        return backend.scanForScanner();
    }

    // Serves the main loop in `mode` until the scan ended; false when it did
    // not within `limit` of real time. The program serves "modal-panel"
    // while its "Scanning" panel is up, modal to the whole application.
    static bool waitForEnd(const Events& events, std::string_view mode = platform::kDefaultRunLoopMode,
                           std::chrono::seconds limit = testsupport::kWaitLimit)
    {
        return testsupport::serveMainUntil([&events] { return events.scanResult.has_value(); }, mode, limit);
    }

    // Starts a scan and serves the main loop in `mode` until it ended.
    static void scan(ScannerManagerICA& backend, Events& events, std::string_view mode = platform::kDefaultRunLoopMode)
    {
        ASSERT_EQ(backend.startScan(&events, -1, false), ScanResultOK);
        ASSERT_TRUE(waitForEnd(events, mode));
    }

    // The modes a scan's main loop runs in: without a panel, and under the
    // application-modal "Scanning" panel.
    static constexpr std::string_view kScanModes[] = {platform::kDefaultRunLoopMode, platform::kModalPanelRunLoopMode};

    // A flatbed scanner serving one grey page of 30 x 30 pixels.
    static std::unique_ptr<VirtualScanners> onePageFlatbed()
    {
        auto scanners = std::make_unique<VirtualScanners>(
            std::vector<std::string>{"name=Flatbed units=flatbed resolutions=300 size=8.5x11.7 pages=PAGES"});
        scanners->makePage(1, "1.pgm", "-size 30x30 xc:gray50");
        return scanners;
    }

    // Detects the scanner and sets the scan area to an inch square.
    static bool ready(ScannerManagerICA& backend)
    {
        if (detect(backend) != ScanResultOK)
            return false;
        setArea(backend, 0, 0, 25.4, 25.4);
        return true;
    }

    static std::vector<std::string> titles(MultipleChoiceOption& option)
    {
        std::vector<std::string> found;
        for (int i = 0; i < option.numberChoices(); ++i)
            found.push_back(option.titleOfChoice(i));
        return found;
    }

    static void chooseTitle(MultipleChoiceOption& option, const std::string& title)
    {
        for (int i = 0; i < option.numberChoices(); ++i) {
            if (title == option.titleOfChoice(i))
                return option.choose(i);
        }
        ADD_FAILURE() << "no choice " << title;
    }

    static void setArea(ScannerManagerICA& backend, double left, double top, double right, double bottom)
    {
        backend.getTlx()->SetValue(left);
        backend.getTly()->SetValue(top);
        backend.getBrx()->SetValue(right);
        backend.getBry()->SetValue(bottom);
    }

    platform::FakeClock clock;
};

// A button of the browser window by its title.
platform::Button* button(platform::Window& window, const std::string& title)
{
    for (const auto& view : window.contentView()->subviews()) {
        if (auto* found = dynamic_cast<platform::Button*>(view.get()); found && found->title() == title)
            return found;
    }
    ADD_FAILURE() << "no button " << title;
    return nullptr;
}

platform::TableView* table(platform::Window& window)
{
    for (const auto& view : window.contentView()->subviews()) {
        if (auto* found = dynamic_cast<platform::TableView*>(view.get()))
            return found;
    }
    ADD_FAILURE() << "no table";
    return nullptr;
}

TEST_F(ICABackEnd, DetectionFailsWithoutFrameworkDeviceOrSession)
{
    VirtualScanners scanners({"name=Refuser units=flatbed resolutions=300 size=8.5x11.7 error=session"});
    ScannerManagerICA backend;
    {
        const testsupport::ScopedEnvironment noFramework(
            {{"ONDREL_IMAGECAPTURE_FRAMEWORK", (scanners.scratch() + "/missing.so").c_str()}});
        const auto start = platform::Clock::now();
        EXPECT_EQ(detect(backend), ScanResultError);
        EXPECT_LT(platform::Clock::now() - start, 1s) << "no framework is known at once";
        EXPECT_EQ(backend.detectProblem(), "");
    }
    // A session that does not open: the device's words say why.
    testing::internal::CaptureStderr();
    EXPECT_EQ(detect(backend), ScanResultError);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("Image Capture: Refuser: The device could not be opened.\n"));
    EXPECT_EQ(backend.detectProblem(), "The device could not be opened.");
    EXPECT_EQ(backend.getMessage(), nullptr);
    EXPECT_EQ(backend.getDeviceModel(), nullptr);
    EXPECT_STREQ(backend.getInfo(), "");

    // No scanner at all: given up after 11 half seconds.
    testsupport::writeFile(scanners.devicesFile(), "# none\n");
    const auto start = platform::Clock::now();
    EXPECT_EQ(detect(backend), ScanResultError);
    EXPECT_GE(platform::Clock::now() - start, 5500ms);
    EXPECT_LT(platform::Clock::now() - start, 6s);
    EXPECT_FALSE(backend.browserWindow().mWindow->isVisible());
    EXPECT_EQ(backend.detectProblem(), "") << "no scanner is no fault of one";
}

// The device's thirty seconds, or the seconds the environment gives it; the
// detection says why it found no scanner, on standard error and to the
// application. A value that is no whole number of seconds is said and left.
TEST_F(ICABackEnd, ADeviceThatNeverAnswersEndsDetectionAfterThirtySeconds)
{
    const struct {
        const char* setting;  // of kAnswerLimitVariable; null: unset
        std::chrono::seconds limit;
        const char* said;     // on standard error besides the wait
    } cases[] = {
        {nullptr, 30s, ""},
        {"2", 2s, ""},
        {"1.5", 30s, "Image Capture: ONDREL_IMAGECAPTURE_ANSWER_SECONDS=1.5 is no whole number of seconds; 30 s are "
                     "used\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        const testsupport::ScopedEnvironment setting({{ScannerManagerICA::kAnswerLimitVariable, c.setting}});
        VirtualScanners scanners({"name=Sleeper units=flatbed resolutions=300 size=8.5x11.7 delay=40"});
        ScannerManagerICA backend;
        testing::internal::CaptureStderr();
        const auto start = platform::Clock::now();
        EXPECT_EQ(detect(backend), ScanResultError);
        const auto waited = platform::Clock::now() - start;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_GE(waited, c.limit);
        EXPECT_LT(waited, c.limit + 1s);
        EXPECT_EQ(backend.device(), nullptr);
        const std::string why = "the device did not answer within " + std::to_string(c.limit.count()) + " s";
        EXPECT_EQ(backend.detectProblem(), why);
        EXPECT_THAT(said, HasSubstr("Image Capture: " + why + "\n"));
        EXPECT_THAT(said, HasSubstr(c.said));
    }
}

TEST_F(ICABackEnd, TheBrowserWindowChoosesTheScanner)
{
    VirtualScanners scanners({"name=First units=flatbed resolutions=300 size=8.5x11.7",
                              "name=\"Second One\" units=flatbed resolutions=300 size=8.5x11.7"});
    platform::Responder responder([](const std::string& what) { ADD_FAILURE() << "a dialog: " << what; });
    ScannerManagerICA backend;
    const ScannerBrowserWindow& browser = backend.browserWindow();
    EXPECT_EQ(browser.mSelectButton->title(), "Select");
    EXPECT_EQ(browser.mCancelButton->title(), "Cancel");
    // Select keeps its right edge; Cancel ends just left of it.
    EXPECT_LT(browser.mCancelButton->frame().x + browser.mCancelButton->frame().width,
              browser.mSelectButton->frame().x);

    // Cancel in the window.
    responder.expect({.title = kScannerBrowserTitle, .act = [](platform::Window& window) {
                          button(window, "Cancel")->performClick();
                      }});
    EXPECT_EQ(detect(backend), ScanResultError);
    EXPECT_EQ(backend.device(), nullptr);

    // The second row chosen; the rows name the devices over "ImageCapture".
    std::vector<std::string> cells;
    responder.expect({.title = kScannerBrowserTitle, .act = [&cells](platform::Window& window) {
                          platform::TableView* rows = table(window);
                          for (int row = 0; row < rows->numberOfRows(); ++row)
                              cells.push_back(rows->cellText(1, row));
                          rows->clickRow(1);
                          button(window, "Select")->performClick();
                      }});
    ASSERT_EQ(detect(backend), ScanResultOK);
    EXPECT_THAT(cells, ElementsAre("First\nImageCapture", "Second One\nImageCapture"));
    EXPECT_STREQ(backend.getDeviceModel(), "Second One");
    EXPECT_STREQ(backend.getMessage(), "");

    // No row selected: the first scanner found stays chosen.
    responder.expect({.title = kScannerBrowserTitle, .act = [](platform::Window& window) {
                          table(window)->deselectAll();
                          button(window, "Select")->performClick();
                      }});
    ASSERT_EQ(detect(backend), ScanResultOK);
    EXPECT_STREQ(backend.getDeviceVendor(), "First");
    EXPECT_EQ(responder.unused(), 0u);

    backend.closeScanner();
    EXPECT_EQ(backend.getMessage(), nullptr);
}

TEST_F(ICABackEnd, SourcesOptionsAndInformationComeFromTheDevice)
{
    struct Case {
        const char* units;
        bool duplex;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {"flatbed", false, {"Normal"}},
        {"flatbed,feeder", false, {"Normal", "ADF Front"}},
        {"flatbed,feeder", true, {"Normal", "ADF Front", "ADF Duplex"}},
        {"feeder", true, {"ADF Front", "ADF Duplex"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.units) + (c.duplex ? " duplex" : ""));
        VirtualScanners scanners({std::string("name=Office units=") + c.units +
                                  " resolutions=150,300,600 size=8.5x14" + (c.duplex ? " duplex" : "")});
        ScannerManagerICA backend;
        ASSERT_EQ(detect(backend), ScanResultOK);
        MultipleChoiceOption& source = *backend.getSource();
        EXPECT_EQ(titles(source), c.titles);
        EXPECT_EQ(source.choosen(), int(c.titles.size()) - 1);
        EXPECT_EQ(source.GetDefault(), int(c.titles.size()) - 1);
        EXPECT_STREQ(source.titleOfChoice(int(c.titles.size())), "");
    }

    VirtualScanners scanners({"name=Office units=flatbed,feeder resolutions=150,300,600 size=8.5x14 duplex"});
    ScannerManagerICA backend;
    ASSERT_EQ(detect(backend), ScanResultOK);
    EXPECT_STREQ(backend.getInfo(), "Model: Office\nConnection: virtual\nRemote: NO\nShared: NO\nVendor Features:\n");
    EXPECT_EQ(titles(*backend.getColors()), (std::vector<std::string>{"Lineart", "Gray", "Color"}));
    IntOption& resolution = *backend.getResolution();
    EXPECT_EQ(resolution.GetMin(), 50);
    EXPECT_EQ(resolution.GetMax(), 600);
    EXPECT_EQ(resolution.GetVal(), 300);
    EXPECT_EQ(backend.getGamma(), nullptr);
    int lines[3] = {1, 1, 1};
    EXPECT_FALSE(backend.extendedScanWithBackgroundLines(&lines[0], &lines[1], &lines[2]));
    EXPECT_THAT(lines, ElementsAre(0, 0, 0));

    // Choosing a source selects its unit; duplex follows the title.
    platform::ICScannerDevice& device = *backend.device();
    chooseTitle(*backend.getSource(), "Normal");
    EXPECT_EQ(device.selectedFunctionalUnit().type(), platform::ICScannerFunctionalUnitTypeFlatbed);
    EXPECT_NEAR(backend.getBry()->GetMax(), 14 * 25.4, 1e-9);
    chooseTitle(*backend.getSource(), "ADF Duplex");
    EXPECT_EQ(device.selectedFunctionalUnit().type(), platform::ICScannerFunctionalUnitTypeDocumentFeeder);
    EXPECT_TRUE(device.selectedFunctionalUnit().duplexScanningEnabled());
    chooseTitle(*backend.getSource(), "ADF Front");
    EXPECT_FALSE(device.selectedFunctionalUnit().duplexScanningEnabled());
    // The area's edges are kept in millimetres.
    backend.getBrx()->SetValue(210);
    EXPECT_NEAR(backend.getBrx()->GetVal(), 210, 1e-9);
    EXPECT_NEAR(backend.getBrx()->GetMax(), 8.5 * 25.4, 1e-9);
}

TEST_F(ICABackEnd, TheFeederSheetSizeFollowsTheBottomEdge)
{
    VirtualScanners scanners({"name=Feeder units=feeder resolutions=300 size=8.5x14 pages=PAGES"});
    scanners.makePage(1, "1.pgm", "-size 40x40 xc:gray50");
    ScannerManagerICA backend;
    ASSERT_EQ(detect(backend), ScanResultOK);
    const std::pair<double, platform::ICScannerDocumentType> cases[] = {
        {297, platform::ICScannerDocumentTypeA4},
        {297.1, platform::ICScannerDocumentTypeUSLegal},
        {100, platform::ICScannerDocumentTypeA4},
    };
    for (const auto& [bottom, sheet] : cases) {
        SCOPED_TRACE(bottom);
        setArea(backend, 0, 0, 100, bottom);
        Events events;
        ASSERT_EQ(backend.startScan(&events, -1, false), ScanResultOK);
        EXPECT_EQ(backend.device()->selectedFunctionalUnit().documentType(), sheet);
        backend.cancelScan();
        ASSERT_TRUE(waitForEnd(events));
    }
}

TEST_F(ICABackEnd, AFlatbedPageIsScannedAtTheNextResolutionAndScaledDown)
{
    VirtualScanners scanners({"name=Flatbed units=flatbed resolutions=150,300,600 size=8.5x11.7 pages=PAGES"});
    const std::string page = scanners.makePage(1, "1.pgm", "-size 300x600 gradient:white-black");
    ScannerManagerICA backend;
    ASSERT_EQ(detect(backend), ScanResultOK);
    backend.getResolution()->SetValue(250);
    chooseTitle(*backend.getColors(), "Gray");
    setArea(backend, 0, 0, 25.4, 50.8);
    platform::ICScannerDevice& device = *backend.device();

    // While the page is scanned: a private folder for its file, and the file
    // as the device wrote it, a TIFF that tiffinfo reads.
    Events events;
    std::string downloads;
    int tiffsJudged = 0;
    events.onNewData = [&] {
        downloads = device.downloadsDirectory();
        for (const std::string& name : testsupport::folderEntries(downloads)) {
            const testsupport::CommandResult info = judge("tiffinfo " + testsupport::quoted(downloads + "/" + name));
            EXPECT_EQ(info.status, 0) << info.output;
            EXPECT_THAT(info.output, HasSubstr("Resolution: 300, 300"));
            ++tiffsJudged;
        }
    };
    // Read back, the page file is gone.
    std::vector<std::string> leftAtPageEnd{"not looked at"};
    events.onPageDone = [&] { leftAtPageEnd = testsupport::folderEntries(device.downloadsDirectory()); };
    scan(backend, events);
    EXPECT_EQ(*events.scanResult, ScanResultOK);
    EXPECT_THAT(leftAtPageEnd, testing::IsEmpty());
    EXPECT_EQ(device.selectedFunctionalUnit().resolution(), 300);
    EXPECT_EQ(device.selectedFunctionalUnit().pixelDataType(), platform::ICScannerPixelDataTypeGray);
    EXPECT_EQ(device.selectedFunctionalUnit().bitDepth(), 8);
    EXPECT_EQ(tiffsJudged, 1);

    ASSERT_EQ(events.pages.size(), 1u);
    const ScanState& done = *events.pages[0].done;
    EXPECT_EQ(done.cancelled, ScanResultOK);
    EXPECT_EQ(done.image->w, 250);
    EXPECT_EQ(done.image->h, 500);
    EXPECT_EQ(done.image->xres, 250);
    EXPECT_EQ(done.image->yres, 250);

    // The downloads folder was the scan's own, inside TMPDIR and closed to
    // others, and it is gone with the page file.
    EXPECT_EQ(fs::path(downloads).parent_path(), fs::path(scanners.scratch()));
    EXPECT_THAT(fs::path(downloads).filename().string(), testing::StartsWith("OndrelICA"));
    EXPECT_FALSE(fs::exists(downloads));
    EXPECT_TRUE(scanners.downloadsFolders().empty());
    EXPECT_TRUE(backend.downloadsFolder().empty());
}

TEST_F(ICABackEnd, TheDownloadsFolderIsPrivate)
{
    const auto scanners = onePageFlatbed();
    ScannerManagerICA backend;
    ASSERT_TRUE(ready(backend));
    Events events;
    ASSERT_EQ(backend.startScan(&events, -1, false), ScanResultOK);
    const std::string folder = backend.device()->downloadsDirectory();
    ASSERT_NE(folder, scanners->scratch());
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_TRUE(waitForEnd(events));
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ICABackEnd, AFeederPageIsCutToTheAreaAsImageMagickCutsIt)
{
    VirtualScanners scanners({"name=Feeder units=flatbed,feeder resolutions=150,300,600 size=8.5x14 pages=PAGES"});
    // An A4 sheet at 300 dpi whose last rows are blank, as a feeder delivers it.
    const std::string page =
        scanners.makePage(1, "1.pgm", "-size 2480x3400 gradient:white-black -background white -extent 2480x3508");
    ScannerManagerICA backend;
    ASSERT_EQ(detect(backend), ScanResultOK);
    chooseTitle(*backend.getSource(), "ADF Front");
    chooseTitle(*backend.getColors(), "Gray");
    setArea(backend, 0, 0, 210, 148);

    Events events;
    scan(backend, events);
    EXPECT_EQ(*events.scanResult, ScanResultOK);
    ASSERT_EQ(events.pages.size(), 1u);
    const ScanState& done = *events.pages[0].done;
    EXPECT_EQ(done.cancelled, ScanResultOK);
    ASSERT_EQ(done.image->w, 2480);
    ASSERT_EQ(done.image->h, 1748);
    EXPECT_EQ(backend.device()->selectedFunctionalUnit().documentType(), platform::ICScannerDocumentTypeA4);

    ImageCodec::registerCodec("pnm", &pnm_loader());
    const std::string delivered = scanners.scratch() + "/delivered.pgm";
    ASSERT_TRUE(ImageCodec::Write(delivered, *done.image));
    const std::string expected = scanners.scratch() + "/expected.pgm";
    const testsupport::CommandResult cut =
        judge("convert " + testsupport::quoted(page) + " -crop 2480x1748+0+0 +repage " + testsupport::quoted(expected));
    ASSERT_EQ(cut.status, 0) << cut.output;
    EXPECT_EQ(differingPixels(delivered, expected), 0);
}

// The feeder scans whole sheets, and the page is cut to the area asked for.
// An area that holds nothing of the sheet (a feeder a million inches wide
// centres its paper half a million inches in) leaves no page: it is lost,
// saying why, not delivered as a sliver of the sheet's edge. An area that
// holds the sheet's last columns keeps them.
TEST_F(ICABackEnd, AFeederSheetOutsideTheAreaIsLostSayingWhy)
{
    struct Case {
        const char* why;
        double left, top, right, bottom;  // millimetres
        int result;                       // the page's
        int width, height;                // of a page kept
        const char* reason;               // of a page lost, and of the scan's end
    } const cases[] = {
        {"an area that begins where the sheet ends", 25.4, 0, 50.8, 25.4, ScanResultDeviceBusy, 0, 0,
         "the scanned page cannot be taken: the scan area from 1 x 0 to 2 x 1 inches lies outside the sheet of "
         "300 x 360 pixels scanned at 300 dpi"},
        {"an area below the sheet", 0, 50.8, 25.4, 76.2, ScanResultDeviceBusy, 0, 0,
         "the scanned page cannot be taken: the scan area from 0 x 2 to 1 x 3 inches lies outside the sheet of "
         "300 x 360 pixels scanned at 300 dpi"},
        {"an A4 area centred on a feeder a million inches wide", 12.7e6, 0, 12.7e6 + 210, 297,
         ScanResultDeviceBusy, 0, 0,
         "the scanned page cannot be taken: the scan area from 500000 x 0 to 500008 x 11.6929 inches lies outside "
         "the sheet of 300 x 360 pixels scanned at 300 dpi"},
        {"an area holding the sheet's last 15 columns", 24.13, 0, 50.8, 25.4, ScanResultOK, 15, 300, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        VirtualScanners scanners({"name=Feeder units=feeder resolutions=300 size=1000000x1000000 pages=PAGES"});
        // An inch wide, its rows all different: none is cut as the feeder's run-out.
        scanners.makePage(1, "1.pgm", "-size 300x360 gradient:white-black");
        ScannerManagerICA backend;
        ASSERT_EQ(detect(backend), ScanResultOK);
        setArea(backend, c.left, c.top, c.right, c.bottom);
        Events events;
        testing::internal::CaptureStderr();
        scan(backend, events);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(events.pages.size(), 1u);
        const ScanState& page = *events.pages[0].done;
        EXPECT_EQ(page.cancelled, c.result);
        if (c.result == ScanResultOK) {
            EXPECT_EQ(page.image->w, c.width);
            EXPECT_EQ(page.image->h, c.height);
            EXPECT_EQ(*events.scanResult, ScanResultOK);
            continue;
        }
        EXPECT_EQ(page.reason, c.reason);
        EXPECT_EQ(*events.scanResult, ScanResultError);
        EXPECT_EQ(events.scanReason, c.reason);
        EXPECT_THAT(said, HasSubstr(std::string(c.reason).substr(std::string("the scanned page cannot be taken: ").size())));
    }
}

// A page the back-end cannot take is lost while the device goes on: the
// pages after it come, and the scan ends with the lost page's cause, unless
// the device meets a fault of its own, which then is the end's cause.
TEST_F(ICABackEnd, APageLostInTheMiddleLeavesTheScanGoing)
{
    struct Case {
        const char* why;
        const char* error;
        std::vector<int> pageResults;
        int scanResult;
        std::string reason;
    } const cases[] = {
        {"a page that holds no image, between two good ones", "", {ScanResultOK, ScanResultDeviceBusy, ScanResultOK},
         ScanResultError, "the scanned page cannot be taken: no image: " + kTruncatedPnmSaid},
        {"the paper jams after it", "error=jam@3", {ScanResultOK, ScanResultDeviceBusy}, ScanResultPaperJam,
         "The paper in the document feeder is jammed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        VirtualScanners scanners(
            {std::string("name=Feeder units=feeder resolutions=300 size=8.5x14 pages=PAGES verbatim ") + c.error});
        scanners.makePage(1, "1.pgm", "-size 100x120 gradient:white-black");
        testsupport::writeFile(scanners.pagesFolder(1) + "/2.pgm", kTruncatedPnm);
        scanners.makePage(1, "3.pgm", "-size 100x120 gradient:black-white");
        ScannerManagerICA backend;
        ASSERT_TRUE(ready(backend));
        Events events;
        testing::internal::CaptureStderr();
        scan(backend, events);
        const std::string said = testing::internal::GetCapturedStderr();
        std::vector<int> results;
        for (const Events::Page& page : events.pages)
            results.push_back(page.done ? page.done->cancelled : -1);
        EXPECT_EQ(results, c.pageResults);
        ASSERT_GE(events.pages.size(), 2u);
        EXPECT_EQ(events.pages[1].done->reason, "the scanned page cannot be taken: no image: " + kTruncatedPnmSaid);
        EXPECT_THAT(said, HasSubstr(": no image: " + kTruncatedPnmSaid + "\n"));
        EXPECT_EQ(*events.scanResult, c.scanResult);
        EXPECT_EQ(events.scanReason, c.reason);
        // The pages that came are the device's, pixel for pixel.
        EXPECT_EQ(differingPixels(writtenPage(scanners, events, 1), scanners.pagesFolder(1) + "/1.pgm"), 0);
        if (events.pages.size() == 3) {
            EXPECT_EQ(differingPixels(writtenPage(scanners, events, 3), scanners.pagesFolder(1) + "/3.pgm"), 0);
        }
    }
}

// A device that fails after its first page of three, telling its fault by the
// scan's end alone: the scan ends at once with an error that says what the
// device said, on standard error too; the page that came is whole.
TEST_F(ICABackEnd, ADeviceFailingAfterItsFirstPageEndsTheScanSayingWhy)
{
    VirtualScanners scanners({"name=Feeder units=feeder resolutions=300 size=8.5x14 pages=PAGES error=fail@2"});
    for (int n = 1; n <= 3; ++n)
        scanners.makePage(1, std::to_string(n) + ".pgm", "-size 100x120 gradient:white-gray" + std::to_string(20 * n));
    ScannerManagerICA backend;
    ASSERT_TRUE(ready(backend));
    Events events;
    testing::internal::CaptureStderr();
    scan(backend, events);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(events.pages.size(), 1u);
    EXPECT_EQ(events.pages[0].done->cancelled, ScanResultOK);
    EXPECT_EQ(differingPixels(writtenPage(scanners, events, 1), scanners.pagesFolder(1) + "/1.pgm"), 0);
    const std::string reason = "The device reported an error: the scan failed at page 2";
    EXPECT_EQ(*events.scanResult, ScanResultDeviceBusy);
    EXPECT_EQ(events.scanReason, reason);
    EXPECT_THAT(said, HasSubstr("Image Capture: Feeder: " + reason + "\n"));
    EXPECT_TRUE(scanners.downloadsFolders().empty());
}

// In either mode of the main loop: the progress panel names and fills the
// page while the device transfers it, not once its file has come.
TEST_F(ICABackEnd, ProgressShowsAPlaceholderAndAnRGBAPageArrivesRGB)
{
    VirtualScanners scanners({"name=Flatbed units=flatbed resolutions=300 size=8.5x11.7 pages=PAGES"});
    scanners.makePage(1, "1.tif", "-size 20x10 xc:red -alpha set -channel A -evaluate set 50% +channel");
    ScannerManagerICA backend;
    ASSERT_EQ(detect(backend), ScanResultOK);
    setArea(backend, 0, 0, 25.4, 25.4);
    for (const std::string_view mode : kScanModes) {
        SCOPED_TRACE(mode);
        Events events;
        std::vector<int> mediaWhileScanning;
        events.onNewData = [&] { mediaWhileScanning.push_back(backend.checkMedia()); };
        scan(backend, events, mode);
        EXPECT_EQ(*events.scanResult, ScanResultOK);
        ASSERT_EQ(events.pages.size(), 1u);
        // The device is half done at each 0.5 s tick before its page comes at
        // 1.2 s: the 72 x 144 placeholder is half valid.
        EXPECT_THAT(events.pages[0].validData, ElementsAre(5184u, 5184u, 20u * 10u * 3u));
        EXPECT_THAT(mediaWhileScanning, ElementsAre(MediaStatusUnknown, MediaStatusUnknown, MediaStatusUnknown));
        const Image& image = *events.pages[0].done->image;
        EXPECT_EQ(image.spp, 3);
        EXPECT_EQ(image.bps, 8);
        EXPECT_EQ(image.w, 20);
        EXPECT_EQ(image.h, 10);
        EXPECT_EQ(image.getRawData()[0], 255);
    }
}

TEST_F(ICABackEnd, FeederStatesAndErrorsEndTheScan)
{
    struct Case {
        const char* error;
        int pagesInFeeder;
        int media;  // before the scan
        std::vector<int> pageResults;
        int scanResult;
    };
    const Case cases[] = {
        {"", 2, MediaStatusLoaded, {0, 0}, ScanResultOK},
        {"error=empty", 1, MediaStatusEmpty, {}, ScanResultNoDocuments},
        {"error=jam@2", 3, MediaStatusLoaded, {0}, ScanResultPaperJam},
        // A page file that holds no image is delivered broken, and the scan
        // that lost it does not end as a success.
        {"error=corrupt@1", 2, MediaStatusLoaded, {ScanResultDeviceBusy, 0}, ScanResultError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        VirtualScanners scanners(
            {std::string("name=Feeder units=flatbed,feeder resolutions=300 size=8.5x14 pages=PAGES ") + c.error});
        for (int n = 1; n <= c.pagesInFeeder; ++n)
            scanners.makePage(1, std::to_string(n) + ".pgm", "-size 100x120 xc:gray" + std::to_string(20 * n));
        ScannerManagerICA backend;
        ASSERT_EQ(detect(backend), ScanResultOK);
        chooseTitle(*backend.getSource(), "Normal");
        EXPECT_EQ(backend.checkMedia(), c.media);
        EXPECT_EQ(backend.device()->selectedFunctionalUnit().type(), platform::ICScannerFunctionalUnitTypeDocumentFeeder);
        setArea(backend, 0, 0, 25.4, 25.4);
        Events events;
        scan(backend, events);
        std::vector<int> results;
        for (const Events::Page& page : events.pages)
            results.push_back(page.done ? page.done->cancelled : -1);
        EXPECT_EQ(results, c.pageResults);
        EXPECT_EQ(*events.scanResult, c.scanResult);
        EXPECT_TRUE(scanners.downloadsFolders().empty());
    }

    // A flatbed-only device has no feeder to look at.
    VirtualScanners flatbed({"name=Flatbed units=flatbed resolutions=300 size=8.5x11.7"});
    ScannerManagerICA backend;
    ASSERT_EQ(detect(backend), ScanResultOK);
    EXPECT_EQ(backend.checkMedia(), MediaStatusEmpty);
}

TEST_F(ICABackEnd, AnErrorOfAnotherDomainEndsTheScanWithAnError)
{
    const auto scanners = onePageFlatbed();
    ScannerManagerICA backend;
    ASSERT_TRUE(ready(backend));
    Events events;
    ASSERT_EQ(backend.startScan(&events, -1, false), ScanResultOK);
    // The folder goes away under the device, which fails to write the page
    // with a system error.
    fs::remove_all(backend.device()->downloadsDirectory());
    ASSERT_TRUE(waitForEnd(events));
    EXPECT_EQ(*events.scanResult, ScanResultError);
}

TEST_F(ICABackEnd, ABusyUnitOrNoDeviceRefusesTheStart)
{
    const auto scanners = onePageFlatbed();
    ScannerManagerICA backend;
    Events events;
    EXPECT_EQ(backend.startScan(&events, -1, false), ScanResultError);
    ASSERT_TRUE(ready(backend));
    ASSERT_EQ(backend.startScan(&events, -1, false), ScanResultOK);
    Events second;
    // The device takes the scan on its next answer.
    ASSERT_TRUE(testsupport::serveMainUntil(
        [&backend] { return backend.device()->selectedFunctionalUnit().scanInProgress(); },
        platform::kDefaultRunLoopMode));
    EXPECT_EQ(backend.startScan(&second, -1, false), ScanResultDeviceBusy);
    backend.cancelScan();
    // The refused start took nothing of the running scan: its end comes to
    // the scan's own delegate.
    EXPECT_TRUE(testsupport::serveMainUntil(
        [&] { return events.scanResult.has_value() || second.scanResult.has_value(); }, platform::kDefaultRunLoopMode));
    EXPECT_EQ(events.scanResult, std::optional<int>(ScanResultOK));
    EXPECT_FALSE(second.scanResult);
}

TEST_F(ICABackEnd, TheNextRunStartsInsideScanDoneAndTheBackEndMayGoThere)
{
    const auto scanners = onePageFlatbed();
    // A batch of two runs, as the application drives it: the second run is
    // started from the first one's scanDone, and the back-end is destroyed
    // from the second one's.
    struct Batch : Events {
        std::unique_ptr<ScannerManagerICA> backend = std::make_unique<ScannerManagerICA>();
        int runs = 0;
        int restarted = -1;
        void scanDone(const std::shared_ptr<ScanState>& state) override
        {
            if (++runs == 1) {
                EXPECT_EQ(state->cancelled, ScanResultOK);
                restarted = backend->startScan(this, -1, false);
                return;
            }
            Events::scanDone(state);
            backend.reset();
        }
    } batch;
    ASSERT_TRUE(ready(*batch.backend));
    ASSERT_EQ(batch.backend->startScan(&batch, -1, false), ScanResultOK);
    ASSERT_TRUE(waitForEnd(batch));
    EXPECT_EQ(batch.restarted, ScanResultOK);
    EXPECT_EQ(*batch.scanResult, ScanResultOK);
    EXPECT_EQ(batch.backend, nullptr);
    ASSERT_EQ(batch.pages.size(), 2u);
    for (const Events::Page& page : batch.pages) {
        ASSERT_TRUE(page.done);
        EXPECT_EQ(page.done->cancelled, ScanResultOK);
        EXPECT_EQ(page.done->image->w, 30);
    }
    EXPECT_TRUE(scanners->downloadsFolders().empty());
}

TEST(ScantoolICA, ScansTheFeederThroughTheBackEnd)
{
    VirtualScanners scanners({"name=Office units=flatbed,feeder resolutions=150,300 size=8.5x14 pages=PAGES"});
    scanners.makePage(1, "1.pgm", "-size 600x900 gradient:white-black");
    scanners.makePage(1, "2.pgm", "-size 600x900 gradient:black-white");
    const testsupport::CommandResult result =
        testsupport::run(testsupport::quoted(testsupport::fromEnvironment("ONDREL_SCANTOOL")) +
                         " backend ica --resolution 150 --mode Gray --paper 'ADF Front' --area 0,0,50.8,76.2 --feeder"
                         " --out " +
                         testsupport::quoted(scanners.scratch()));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("Model: Office\n"));
    EXPECT_THAT(result.output, HasSubstr("page 1 0 300 450 150 150\npage 2 0 300 450 150 150\ndone 0\n"));
    for (const char* page : {"page-1.pnm", "page-2.pnm"}) {
        const testsupport::CommandResult info = judge("identify -format '%wx%h %[colorspace]' " +
                                                      testsupport::quoted(scanners.scratch() + "/" + page));
        EXPECT_EQ(info.output, "300x450 Gray") << page;
    }
    EXPECT_TRUE(scanners.downloadsFolders().empty());
}

// A scan started again before the cancelled one's end arrived: the device
// is free at once, the second scan delivers its page and ends once, and no
// progress timer of either is left behind the back-end.
TEST_F(ICABackEnd, AStartBeforeTheCancelledScanEndedLeavesNoTimerBehind)
{
    const auto scanners = onePageFlatbed();
    {
        ScannerManagerICA backend;
        ASSERT_TRUE(ready(backend));
        ASSERT_EQ(backend.startScan(nullptr, -1, false), ScanResultOK);
        backend.cancelScan();
        Events events;
        ASSERT_EQ(backend.startScan(&events, -1, false), ScanResultOK);
        ASSERT_TRUE(waitForEnd(events));
        EXPECT_EQ(*events.scanResult, ScanResultOK);
        ASSERT_EQ(events.pages.size(), 1u);
        ASSERT_TRUE(events.pages[0].done);
        EXPECT_EQ(events.pages[0].done->cancelled, ScanResultOK);
        EXPECT_EQ(events.pages[0].done->image->w, 30);
    }
    // The loop runs on past the progress ticks of both scans (a timer left
    // behind would call into the back-end that is gone).
    platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, 2s, false);
    EXPECT_TRUE(scanners->downloadsFolders().empty());
}

TEST_F(ICABackEnd, AScannerGoneInTheMiddleOfAScanEndsIt)
{
    VirtualScanners scanners(
        {"name=Feeder units=feeder resolutions=300 size=8.5x14 pages=PAGES error=unplug@2"});
    for (int n = 1; n <= 3; ++n)
        scanners.makePage(1, std::to_string(n) + ".pgm", "-size 100x120 xc:gray50");
    ScannerManagerICA backend;
    ASSERT_EQ(detect(backend), ScanResultOK);
    setArea(backend, 0, 0, 25.4, 25.4);
    Events events;
    ASSERT_EQ(backend.startScan(&events, -1, false), ScanResultOK);
    ASSERT_TRUE(waitForEnd(events, platform::kDefaultRunLoopMode, 5s));
    EXPECT_EQ(*events.scanResult, ScanResultError);
    ASSERT_EQ(events.pages.size(), 1u);
    EXPECT_EQ(events.pages[0].done->cancelled, ScanResultOK);
    // The device is gone for the application too, and from the window's table.
    EXPECT_EQ(backend.getMessage(), nullptr);
    EXPECT_EQ(backend.browserWindow().mScannersTableView->numberOfRows(), 0);
    EXPECT_TRUE(scanners.downloadsFolders().empty());
}

// A reader that blocks opening a named pipe `watch` names is let go by this
// writer, which opens the pipe whenever a reader waits and closes it at
// once: a back-end (or a device) that reads a pipe as its page then gets an
// empty file instead of hanging the test. The writer calls the kernel
// directly: the simulated bus's preload holds a lock of its own while a
// reader's fopen blocks.
class PipeUnblocker
{
public:
    PipeUnblocker()
        : writer([this] {
              while (!done) {
                  std::vector<std::string> pipes;
                  {
                      std::lock_guard guard(lock);
                      pipes = paths;
                  }
                  for (const std::string& pipe : pipes) {
                      const long fd = ::syscall(SYS_openat, AT_FDCWD, pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                      if (fd >= 0)
                          ::syscall(SYS_close, fd);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          })
    {
    }
    ~PipeUnblocker()
    {
        done = true;
        writer.join();
    }
    void watch(const std::string& pipe)
    {
        std::lock_guard guard(lock);
        paths.push_back(pipe);
    }

private:
    std::mutex lock;
    std::vector<std::string> paths;
    std::atomic<bool> done{false};
    std::thread writer;
};

// A device is input the program does not control. Whatever it does, the
// scan ends at once with the pages it scanned or an error naming why, never
// with a success when nothing was scanned. The cause goes with the refused
// start or the scan's end, for the application to show.
TEST_F(ICABackEnd, AHostileDeviceEndsTheScanWithTheReason)
{
    struct Case {
        const char* why;
        std::string device;  // the line after "name=Hostile ", PAGES its page folder
        std::function<void(const VirtualScanners&)> makePages;
        bool wholeBed;  // the area is the unit's whole bed, else an inch square
        int start;
        std::vector<int> pageResults;
        int scanResult;
        // On standard error; of the refused start, or of the scan's end.
        // PAGES stands for the scanner's page folder.
        std::string said;
        std::string reason;
    };
    const auto page = [](const VirtualScanners& scanners) {
        scanners.makePage(1, "1.pgm", "-size 100x120 xc:gray50");
    };
    const auto noImage = [](const VirtualScanners& scanners) {
        testsupport::writeFile(scanners.pagesFolder(1) + "/1.tif", "II*\0 not quite a TIFF");
    };
    const auto pipe = [](const VirtualScanners& scanners) {
        ASSERT_EQ(::mkfifo((scanners.pagesFolder(1) + "/1.tif").c_str(), 0600), 0);
    };
    // A few kilobytes that decode to 16 million pixels.
    const auto bomb = [](const VirtualScanners& scanners) {
        scanners.makePage(1, "1.tif", "-size 4000x4000 xc:white -compress zip");
    };
    const auto truncated = [](const VirtualScanners& scanners) {
        testsupport::writeFile(scanners.pagesFolder(1) + "/1.pgm", kTruncatedPnm);
    };
    const auto pngBomb = [](const VirtualScanners& scanners) {
        testsupport::writeFile(scanners.pagesFolder(1) + "/1.png", testsupport::pngBomb(60000));
    };
    const Case cases[] = {
        {"a page file that holds no image", "units=flatbed resolutions=300 size=8.5x11 pages=PAGES verbatim",
         noImage, false, ScanResultOK, {ScanResultDeviceBusy}, ScanResultError, ": no image\n",
         "the scanned page cannot be taken: no image"},
        {"a named pipe as the page file", "units=flatbed resolutions=300 size=8.5x11 pages=PAGES verbatim", pipe,
         false, ScanResultOK, {ScanResultDeviceBusy}, ScanResultError, ": not a file\n",
         "the scanned page cannot be taken: not a file"},
        {"a page far larger than the bed", "units=flatbed resolutions=300 size=1x1 pages=PAGES verbatim", bomb,
         false, ScanResultOK, {ScanResultDeviceBusy}, ScanResultError,
         ": a page of 4000 x 4000 pixels is larger than the unit's bed at 300 dpi\n",
         "the scanned page cannot be taken: a page of 4000 x 4000 pixels is larger than the unit's bed at 300 dpi"},
        {"a bed of 1e-7 inches", "units=flatbed,feeder resolutions=300 size=1e-7x1e-7 pages=PAGES", page, true,
         ScanResultError, {}, -1, "Image Capture: a scan area of 1e-07 x 1e-07 inches holds no pixel at 300 dpi\n",
         "a scan area of 1e-07 x 1e-07 inches holds no pixel at 300 dpi"},
        {"a feeder of a million inches", "units=feeder resolutions=300 size=1000000x1000000 pages=PAGES", page, true,
         ScanResultOK, {ScanResultOK}, ScanResultOK, "", ""},
        {"unplugged before its page", "units=flatbed resolutions=300 size=8.5x11 pages=PAGES error=unplug@1", page,
         false, ScanResultOK, {}, ScanResultError, "Image Capture: Hostile went away during the scan\n",
         "the scanner went away during the scan"},
        {"no pages folder", "units=flatbed resolutions=300 size=8.5x11 pages=/nonexistent/pages", nullptr, false,
         ScanResultOK, {}, ScanResultError, "Image Capture: Hostile: The device reported an error.\n",
         "The device reported an error."},
        {"no pages folder for the feeder", "units=feeder resolutions=300 size=8.5x11 pages=/nonexistent/pages",
         nullptr, false, ScanResultOK, {}, ScanResultNoDocuments,
         "Image Capture: Hostile: The document feeder is empty.\n", "The document feeder is empty."},
        // Pages the device itself cannot read: its error says which and why,
        // in the codec's words. The placeholder of the page under way is no
        // page.
        {"a page the device finds no image in", "units=flatbed resolutions=300 size=8.5x11 pages=PAGES", truncated,
         false, ScanResultOK, {ScanResultError}, ScanResultError,
         "Image Capture: Hostile: The device reported an error: PAGES/1.pgm is no image: " + kTruncatedPnmSaid + "\n",
         "The device reported an error: PAGES/1.pgm is no image: " + kTruncatedPnmSaid},
        {"a decompression bomb the device refuses", "units=flatbed resolutions=300 size=8.5x11 pages=PAGES", pngBomb,
         false, ScanResultOK, {ScanResultError}, ScanResultError,
         "Image Capture: Hostile: The device reported an error: PAGES/1.png is no image: PNG: image of 60000 x 60000 "
         "pixels exceeds the limit of 536870912 pixels\n",
         "The device reported an error: PAGES/1.png is no image: PNG: image of 60000 x 60000 pixels exceeds the limit "
         "of 536870912 pixels"},
        {"a named pipe the device cannot read", "units=feeder resolutions=300 size=8.5x11 pages=PAGES", pipe, false,
         ScanResultOK, {ScanResultError}, ScanResultError,
         "Image Capture: Hostile: The device reported an error: PAGES/1.tif cannot be read: not a regular file\n",
         "The device reported an error: PAGES/1.tif cannot be read: not a regular file"},
    };
    const auto inFolder = [](std::string text, const VirtualScanners& scanners) {
        for (std::size_t at; (at = text.find("PAGES")) != std::string::npos;)
            text.replace(at, 5, scanners.pagesFolder(1));
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        VirtualScanners scanners({"name=Hostile " + c.device});
        if (c.makePages)
            c.makePages(scanners);
        PipeUnblocker unblocker;
        ScannerManagerICA backend;
        ASSERT_EQ(detect(backend), ScanResultOK);
        if (c.wholeBed)
            setArea(backend, 0, 0, backend.getBrx()->GetMax(), backend.getBry()->GetMax());
        else
            setArea(backend, 0, 0, 25.4, 25.4);
        Events events;
        testing::internal::CaptureStderr();
        const auto started = std::chrono::steady_clock::now();
        const int start = backend.startScan(&events, -1, false);
        unblocker.watch(backend.downloadsFolder() + "/" + ScannerManagerICA::kDocumentName + ".tif");
        unblocker.watch(scanners.pagesFolder(1) + "/1.tif");
        const bool ended = start != ScanResultOK || waitForEnd(events, platform::kDefaultRunLoopMode, 5s);
        const auto took = std::chrono::steady_clock::now() - started;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(start, c.start);
        ASSERT_TRUE(ended) << said;
        EXPECT_LT(took, 3s) << "the scan ended only once the pipe was written";
        std::vector<int> results;
        for (const Events::Page& scanned : events.pages)
            results.push_back(scanned.done ? scanned.done->cancelled : -1);
        EXPECT_EQ(results, c.pageResults);
        EXPECT_EQ(events.scanResult.value_or(-1), c.scanResult);
        EXPECT_THAT(said, HasSubstr(inFolder(c.said, scanners)));
        EXPECT_EQ(start == ScanResultOK ? events.scanReason : backend.startProblem(), inFolder(c.reason, scanners));
        if (c.scanResult == ScanResultOK) {
            // The whole sheet: the area reaches past it.
            EXPECT_EQ(events.pages[0].done->image->w, 100);
            EXPECT_EQ(events.pages[0].done->image->h, 120);
        }
        EXPECT_TRUE(scanners.downloadsFolders().empty());
    }
}

// A device that hangs in the middle of a page sends neither the page nor the
// scan's end: thirty seconds without a word from it (or the seconds the
// environment gives a device to answer) end the scan, and a cancel it leaves
// unanswered ends it after ten. Either way the device is let go, to be opened
// afresh by the next search. So too under the "Scanning" panel.
TEST_F(ICABackEnd, AHungDeviceIsGivenUpOn)
{
    const struct {
        bool cancel;
        std::string_view mode;
        const char* answerSeconds;  // null: unset
        std::chrono::seconds limit;
    } cases[] = {
        {false, platform::kDefaultRunLoopMode, nullptr, 30s}, {true, platform::kDefaultRunLoopMode, nullptr, 10s},
        {false, platform::kModalPanelRunLoopMode, nullptr, 30s}, {true, platform::kModalPanelRunLoopMode, nullptr, 10s},
        {false, platform::kDefaultRunLoopMode, "5", 5s},
    };
    for (const auto& [cancel, mode, answerSeconds, limit] : cases) {
        SCOPED_TRACE(std::string(cancel ? "cancelled" : "left alone") + " in " + std::string(mode) + " with " +
                     (answerSeconds ? answerSeconds : "no") + " answer seconds");
        const testsupport::ScopedEnvironment setting({{ScannerManagerICA::kAnswerLimitVariable, answerSeconds}});
        VirtualScanners scanners(
            {"name=Hanging units=flatbed resolutions=300 size=8.5x11.7 pages=PAGES error=stall@1"});
        scanners.makePage(1, "1.pgm", "-size 30x30 xc:gray50");
        ScannerManagerICA backend;
        ASSERT_TRUE(ready(backend));
        Events events;
        std::optional<platform::Clock::time_point> cancelled;
        events.onNewData = [&] {
            if (cancel && !cancelled) {
                cancelled = platform::Clock::now();
                backend.cancelScan();
            }
        };
        testing::internal::CaptureStderr();
        const auto started = platform::Clock::now();
        ASSERT_EQ(backend.startScan(&events, -1, false), ScanResultOK);
        const bool ended = waitForEnd(events, mode);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended);
        // The device's last word was its half-way mark, seen at the first
        // half-second tick.
        const auto waited = platform::Clock::now() - (cancel ? *cancelled : started);
        EXPECT_GE(waited, limit);
        EXPECT_LT(waited, limit + 1s);
        EXPECT_EQ(*events.scanResult, cancel ? ScanResultOK : ScanResultError);
        ASSERT_EQ(events.pages.size(), 1u);
        EXPECT_NE(events.pages[0].done->cancelled, ScanResultOK) << "the placeholder is no page";
        EXPECT_THAT(said, HasSubstr(cancel ? "Image Capture: Hanging did not end the cancelled scan within 10 s"
                                           : "Image Capture: Hanging sent nothing for " +
                                                 std::to_string(limit.count()) + " s"));
        EXPECT_EQ(backend.device(), nullptr);
        EXPECT_EQ(backend.getMessage(), nullptr);
        EXPECT_TRUE(scanners.downloadsFolders().empty());
    }
}

// A quit served inside one of the back-end's waits closes the back-end: the
// wait ends there, not after the device's thirty seconds or the search's
// five and a half.
TEST_F(ICABackEnd, AWaitEndsWhenTheBackEndIsClosedDuringIt)
{
    const std::pair<const char*, const char*> cases[] = {
        {"waiting for the session", "name=Sleeper units=flatbed resolutions=300 size=8.5x11.7 delay=40"},
        {"looking for a scanner", "# none"},
    };
    for (const auto& [why, line] : cases) {
        SCOPED_TRACE(why);
        VirtualScanners scanners({line});
        ScannerManagerICA backend;
        const auto closer =
            platform::Timer::schedule(2s, false, [&backend](platform::Timer&) { backend.closeScanner(); });
        const auto started = platform::Clock::now();
        EXPECT_EQ(detect(backend), ScanResultError);
        EXPECT_LT(platform::Clock::now() - started, 2600ms);
        EXPECT_EQ(backend.device(), nullptr);
        closer->invalidate();
    }
}

}  // namespace
