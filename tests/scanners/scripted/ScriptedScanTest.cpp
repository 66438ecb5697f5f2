// The scripted back-end with the test driver script on the simulated script
// test device over real libusb: pages against the device's sheets (judged by
// ImageMagick's compare, JPEG pages against djpeg), the script as source and
// as chunk, the results the back-end maps, and scans after a script error.

#include "../BusFixture.hpp"
#include "ScriptedTestSupport.hpp"

#include "platform/foundation/UserDefaults.hpp"
#include "scanners/scripted/ScannerManagerVH2.hpp"
#include "sim/ScriptDevice.hpp"
#include "tests/scanners/FilterTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

using scannersim::ScriptDevice;
using scannersim::ScriptSensor;
using scriptedtest::PageRecorder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

struct Settings {
    int dpi = 100;
    const char* mode = "Gray";
    const char* source = "ADF Front";
    double widthMm = 50.8;   // 200 pixels at 100 dpi
    double heightMm = 30.48;  // 120 lines at 100 dpi
};

// Colour, both sides of the sheets.
Settings colourDuplex()
{
    Settings settings;
    settings.mode = "Color";
    settings.source = "ADF Duplex";
    return settings;
}

class ScriptedScan : public BusTest
{
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        forgetCalibration();
    }

    // The stored calibrations of the test driver script go.
    static void forgetCalibration()
    {
        platform::UserDefaults& defaults = platform::UserDefaults::standard();
        for (const auto& [key, value] : defaults.dictionaryRepresentation()) {
            if (key.rfind("GLTest calibration", 0) == 0)
                defaults.removeObjectForKey(key);
        }
    }

    void TearDown() override
    {
        closeBackend();
        BusTest::TearDown();
    }

    scannersim::UsbScanner& plugScript(ScriptSensor sensor, int sheets)
    {
        scannersim::UsbScanner& scanner = plugUsb(1, scannersim::scriptDeviceProfile(sensor));
        ScriptDevice::of(scanner).loadSheets(sheets);
        return scanner;
    }

    void closeBackend()
    {
        if (backend)
            backend->closeScanner();
        backend.reset();
    }

    // The back-end over the test driver script in `bundle`, its scanner found.
    ScannerManagerVH2& open(const std::string& bundle = scriptedtest::testDriverBundle())
    {
        closeBackend();
        backend = std::make_unique<ScannerManagerVH2>(bundle);
        backend->initScanner();
        EXPECT_EQ(backend->scanForScanner(), ScanResultOK);
        return *backend;
    }

    void choose(MultipleChoiceOption* option, const std::string& title)
    {
        for (int i = 0; i < option->numberChoices(); ++i) {
            if (title == option->titleOfChoice(i)) {
                option->choose(i);
                return;
            }
        }
        ADD_FAILURE() << "no choice " << title;
    }

    void configure(const Settings& settings)
    {
        backend->getResolution()->SetValue(settings.dpi);
        choose(backend->getColors(), settings.mode);
        choose(backend->getSource(), settings.source);
        backend->getTlx()->SetValue(0);
        backend->getTly()->SetValue(0);
        backend->getBrx()->SetValue(settings.widthMm);
        backend->getBry()->SetValue(settings.heightMm);
    }

    // Scans `pages` into `to` (the fixture's recorder when none is given);
    // the scan's result, nothing when it did not end.
    std::optional<int> scan(int pages = -1, PageRecorder* to = nullptr)
    {
        PageRecorder& receiver = to ? *to : recorder;
        const int started = backend->startScan(&receiver, pages, false);
        if (started != ScanResultOK)
            return started;
        return receiver.waitForScanDone();
    }

    std::unique_ptr<ScannerManagerVH2> backend;
    PageRecorder recorder;
};

void expectPage(const PageRecorder::Page& page, const Image& expected)
{
    ASSERT_TRUE(page.image);
    EXPECT_EQ(page.cancelled, ScanResultOK);
    EXPECT_EQ(page.image->w, expected.w);
    EXPECT_EQ(page.image->h, expected.h);
    EXPECT_EQ(page.image->spp, expected.spp);
    EXPECT_EQ(page.valid, page.image->stride() * uint32_t(page.image->h));
    EXPECT_EQ(scriptedtest::differingPixels(*page.image, expected), 0);
}

// Simplex gray and colour through the plain sensor, with the calibration page
// the first scan runs and the shading that takes the dark offsets off; the
// script as source and as the build's chunk.
TEST_F(ScriptedScan, SimplexPagesEqualTheSheets)
{
    scriptedtest::ScriptBundle source(scriptedtest::testDriverSource());
    for (const std::string& bundle : {scriptedtest::testDriverBundle(), source.path()}) {
        for (const char* mode : {"Gray", "Color"}) {
            SCOPED_TRACE(bundle + " " + mode);
            forgetCalibration();
            scannersim::UsbScanner& scanner = plugScript(ScriptSensor::Plain, 2);
            open(bundle);
            Settings settings;
            settings.mode = mode;
            configure(settings);
            EXPECT_TRUE(backend->needsCalibration());
            EXPECT_EQ(scan(), ScanResultOK);
            EXPECT_FALSE(backend->needsCalibration());
            EXPECT_EQ(ScriptDevice::of(scanner).starts(), 4);  // the calibration, two sheets, the empty feeder
            std::vector<PageRecorder::Page> pages = recorder.takePages();
            ASSERT_EQ(pages.size(), 2u);
            const int channels = std::string(mode) == "Color" ? 3 : 1;
            for (int sheet = 0; sheet < 2; ++sheet)
                expectPage(pages[size_t(sheet)], scriptedtest::sheetPage(sheet, 0, 200, 120, channels));
            // The judge tells sheets apart.
            EXPECT_GT(scriptedtest::differingPixels(*pages[0].image, scriptedtest::sheetPage(1, 0, 200, 120, channels)), 0);
            closeBackend();
            unplug(scanner);
        }
    }
}

// One sheet through the half-line duplex filter: the front's lines, then its
// back as a page of its own; colour channels 0 and 2 come back to their side.
TEST_F(ScriptedScan, HalfLineDuplexDeliversTheBackAsAPageOfItsOwn)
{
    plugScript(ScriptSensor::Plain, 1);
    open();
    configure(colourDuplex());
    EXPECT_EQ(scan(), ScanResultOK);
    const std::vector<std::string> events = recorder.events();
    ASSERT_GE(events.size(), 5u);
    EXPECT_THAT(std::vector<std::string>(events.end() - 5, events.end()),
                ElementsAre("done 0", "started", "data", "done 0", "scan 0"));
    std::vector<PageRecorder::Page> pages = recorder.takePages();
    ASSERT_EQ(pages.size(), 2u);
    expectPage(pages[0], scriptedtest::sheetPage(0, 0, 200, 120, 3));
    expectPage(pages[1], scriptedtest::sheetPage(0, 1, 200, 120, 3));
}

// The three-segment CIS at 300 dpi, colour duplex, the back read mirrored.
TEST_F(ScriptedScan, CcisPagesEqualTheSheets)
{
    plugScript(ScriptSensor::Ccis, 1);
    open();
    Settings settings = colourDuplex();
    settings.dpi = 300;
    settings.heightMm = 2.54;  // 30 lines
    configure(settings);
    EXPECT_EQ(scan(), ScanResultOK);
    std::vector<PageRecorder::Page> pages = recorder.takePages();
    ASSERT_EQ(pages.size(), 2u);
    expectPage(pages[0], scriptedtest::sheetPage(0, 0, 2554, 30, 3));
    expectPage(pages[1], scriptedtest::sheetPage(0, 1, 2554, 30, 3));
}

// JPEG pages, each side pushed to its own chain, decoded by the chain's JPEG
// filter: within 45 dB of djpeg's decoding of the JPEG the device sent.
TEST_F(ScriptedScan, JpegPagesAgreeWithDjpeg)
{
    scannersim::UsbScanner& scanner = plugScript(ScriptSensor::Jpeg, 1);
    open();
    configure(colourDuplex());
    EXPECT_EQ(scan(), ScanResultOK);
    std::vector<PageRecorder::Page> pages = recorder.takePages();
    ASSERT_EQ(pages.size(), 2u);
    testsupport::TempDir folder;
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side);
        const scannersim::Bytes jpeg = ScriptDevice::of(scanner).lastJpeg(side);
        ASSERT_FALSE(jpeg.empty());
        testsupport::writeFile(folder.file("side.jpg"), std::string(jpeg.begin(), jpeg.end()));
        ASSERT_EQ(filtertest::judge("djpeg -pnm " + folder.file("side.jpg") + " > " + folder.file("side.pnm")).status, 0);
        const Image reference = filtertest::readPage(folder.file("side.pnm"));
        ASSERT_TRUE(pages[size_t(side)].image);
        EXPECT_EQ(pages[size_t(side)].cancelled, ScanResultOK);
        EXPECT_GE(filtertest::psnr(*pages[size_t(side)].image, reference), 45.0);
    }
}

// A table the application fills and writes reaches the script's gamma filter.
TEST_F(ScriptedScan, WrittenGammaTablesShapeThePages)
{
    plugScript(ScriptSensor::Plain, 1);
    open();
    configure(Settings());
    TableOption* gamma = backend->getGamma();
    ASSERT_EQ(gamma->getLength(), 256);
    int* table = gamma->getTable();
    for (int i = 0; i < 256; ++i)
        table[i] = 255 - i;
    EXPECT_TRUE(gamma->write());
    EXPECT_EQ(scan(), ScanResultOK);
    std::vector<PageRecorder::Page> pages = recorder.takePages();
    ASSERT_EQ(pages.size(), 1u);
    expectPage(pages[0], scriptedtest::sheetPage(0, 0, 200, 120, 1, [](std::uint8_t v) { return std::uint8_t(255 - v); }));
}

TEST_F(ScriptedScan, MapsTheScriptsStatuses)
{
    scannersim::UsbScanner& scanner = plugScript(ScriptSensor::Plain, 1);
    ScriptDevice& device = ScriptDevice::of(scanner);
    open();
    configure(Settings());
    const struct {
        std::uint8_t condition;
        int result;
    } calibrations[] = {{7, ScanResultNoDocuments}, {8, ScanResultCoverOpen}, {6, ScanResultPaperJam},
                        {9, ScanResultError}};
    for (const auto& c : calibrations) {
        SCOPED_TRACE(int(c.condition));
        device.failStart(c.condition);
        EXPECT_EQ(backend->calibrate(), c.result);
    }
    EXPECT_EQ(backend->calibrate(), ScanResultOK);
    EXPECT_FALSE(backend->needsCalibration());

    EXPECT_EQ(backend->checkMedia(), MediaStatusLoaded);
    backend->flushMedia();
    EXPECT_EQ(device.sheetsLeft(), 0);
    EXPECT_EQ(backend->checkMedia(), MediaStatusEmpty);
    EXPECT_EQ(scan(), ScanResultNoDocuments);  // the start finds no sheet: no thread, no events
    EXPECT_TRUE(recorder.events().empty());
    backend->closeScanner();
    EXPECT_EQ(backend->checkMedia(), MediaStatusUnknown);
}

// What the page loop makes of the script's answers for a page and for the
// next sheet: the codes, and the causes in words of a page lost and of a scan
// ended early (a feeder that ran empty is no fault, a cancel at the scanner
// a stop).
TEST_F(ScriptedScan, EndsScansWithThePageLoopsResults)
{
    const struct {
        const char* why;
        std::optional<std::uint8_t> midPage;
        std::optional<std::uint8_t> nextSheet;
        int pages;
        const char* events;
        int result;
        const char* pageReason;  // of the first page
        const char* reason;      // of the scan's end
        bool stopped = false;
    } cases[] = {
        {"no documents in the page", 7, std::nullopt, -1, "started data done 7 scan 0", ScanResultOK,
         "the driver script ended the page: no documents", ""},
        {"a jam in the page", 6, std::nullopt, -1, "started data done 4 scan 4", ScanResultPaperJam,
         "the driver script ended the page: paper jam", "the driver script ended the scan on page 1: paper jam"},
        {"a jam at the next sheet", std::nullopt, 6, -1, "started data data done 0 scan 4", ScanResultPaperJam, "",
         "the driver script could not start the page after page 1: paper jam"},
        {"the cover opened at the next sheet", std::nullopt, 8, -1, "started data data done 0 scan 3",
         ScanResultCoverOpen, "", "the driver script could not start the page after page 1: cover open"},
        {"an I/O error at the next sheet", std::nullopt, 9, -1, "started data data done 0 scan 7", ScanResultError,
         "", "the driver script could not start the page after page 1: I/O error"},
        {"a cancel at the scanner at the next sheet", std::nullopt, 2, -1, "started data data done 0 scan 6",
         ScanResultDeviceBusy, "", "", true},
        {"one page expected of three sheets", std::nullopt, std::nullopt, 1, "started data data done 0 scan 0",
         ScanResultOK, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        scannersim::UsbScanner& scanner = plugScript(ScriptSensor::Plain, 3);
        ScriptDevice& device = ScriptDevice::of(scanner);
        open();
        configure(Settings());
        ASSERT_EQ(backend->calibrate(), ScanResultOK);
        const int startsBefore = device.starts();
        if (c.midPage)
            device.failMidPage(*c.midPage);
        if (c.nextSheet)
            device.failStart(*c.nextSheet, 1);
        PageRecorder pages;
        EXPECT_EQ(scan(c.pages, &pages), c.result);
        std::string events;
        for (const std::string& event : pages.events())
            events += (events.empty() ? "" : " ") + event;
        EXPECT_EQ(events, c.events);
        const std::vector<PageRecorder::Page> done = pages.takePages();
        ASSERT_FALSE(done.empty());
        EXPECT_EQ(done[0].reason, c.pageReason);
        EXPECT_EQ(pages.lastEnd().reason, c.reason);
        EXPECT_EQ(pages.lastEnd().stopped, c.stopped);
        if (c.pages == 1) {
            EXPECT_EQ(device.starts(), startsBefore + 1);  // startScan(true) never came
            EXPECT_EQ(device.sheetsLeft(), 2);
        }
        closeBackend();
        unplug(scanner);
    }
}

// A fault the script does not know raises a Lua error in the middle of a
// page: the page and the scan end as errors, and the next scan works.
TEST_F(ScriptedScan, ScansAgainAfterAScriptError)
{
    scannersim::UsbScanner& scanner = plugScript(ScriptSensor::Plain, 2);
    open();
    configure(Settings());
    ScriptDevice::of(scanner).failMidPage(scannersim::kScriptFault);
    testing::internal::CaptureStderr();
    EXPECT_EQ(scan(), ScanResultError);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("the scanner reports fault 0xEE"));
    EXPECT_THAT(recorder.events(), ElementsAre("started", "data", "done 7", "scan 7"));
    // The page and the scan say where and why.
    EXPECT_THAT(recorder.lastEnd().reason, testing::StartsWith("the driver script failed on page 1: "));
    EXPECT_THAT(recorder.lastEnd().reason, HasSubstr("the scanner reports fault 0xEE"));
    EXPECT_EQ(recorder.takePages().at(0).reason, recorder.lastEnd().reason);
    EXPECT_EQ(scan(), ScanResultOK);
    std::vector<PageRecorder::Page> pages = recorder.takePages();
    ASSERT_EQ(pages.size(), 1u);
    expectPage(pages[0], scriptedtest::sheetPage(1, 0, 200, 120, 1));
}

// The device fails in the middle of the second of three sheets: the first
// page is whole, the second lost with its cause, and the scan ends there
// with an error saying on which page and what the script answered.
TEST_F(ScriptedScan, AFailureAfterTheFirstPageOfThreeEndsTheScanSayingWhere)
{
    scannersim::UsbScanner& scanner = plugScript(ScriptSensor::Plain, 3);
    ScriptDevice& device = ScriptDevice::of(scanner);
    ASSERT_TRUE(device.addFault({scannersim::FaultKind::DeviceError, 2}));
    open();
    configure(Settings());
    EXPECT_EQ(scan(), ScanResultError);
    std::vector<PageRecorder::Page> pages = recorder.takePages();
    ASSERT_EQ(pages.size(), 2u);
    expectPage(pages[0], scriptedtest::sheetPage(0, 0, 200, 120, 1));
    EXPECT_EQ(pages[1].cancelled, ScanResultError);
    EXPECT_EQ(pages[1].reason, "the driver script ended the page: I/O error");
    EXPECT_FALSE(pages[1].stopped);
    EXPECT_EQ(recorder.lastEnd().reason, "the driver script ended the scan on page 2: I/O error");
    EXPECT_FALSE(recorder.lastEnd().stopped);
    EXPECT_EQ(device.sheetsLeft(), 1);
}

// A JPEG page that does not decode, in the middle of a feeder batch: the
// script ends it as if all went well, but it made no line, so it is lost with
// that cause, and the batch goes on to the last sheet. The pages kept are
// the sheets', the last within 45 dB of djpeg's decoding of what was sent.
TEST_F(ScriptedScan, AJpegPageThatDoesNotDecodeIsLostInTheMiddleAndTheBatchGoesOn)
{
    scannersim::UsbScanner& scanner = plugScript(ScriptSensor::Jpeg, 3);
    ASSERT_TRUE(ScriptDevice::of(scanner).addFault({scannersim::FaultKind::Noise, 2}));
    open();
    configure(Settings());
    testing::internal::CaptureStderr();
    EXPECT_EQ(scan(), ScanResultOK);
    testing::internal::GetCapturedStderr();
    std::vector<std::string> ends;
    for (const std::string& event : recorder.events()) {
        if (event.rfind("done", 0) == 0 || event.rfind("scan", 0) == 0)
            ends.push_back(event);
    }
    EXPECT_THAT(ends, ElementsAre("done 0", "done 7", "done 0", "scan 0"));
    std::vector<PageRecorder::Page> pages = recorder.takePages();
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[1].reason, "the page's data made not one line of it");
    EXPECT_EQ(pages[1].image->h, 0);
    for (const std::size_t kept : {std::size_t(0), std::size_t(2)}) {
        SCOPED_TRACE(kept);
        ASSERT_TRUE(pages[kept].image);
        EXPECT_EQ(pages[kept].cancelled, ScanResultOK);
        EXPECT_EQ(pages[kept].image->w, 200);
        EXPECT_EQ(pages[kept].image->h, 120);
        EXPECT_GE(filtertest::psnr(*pages[kept].image, scriptedtest::sheetPage(int(kept), 0, 200, 120, 1)), 30.0);
    }
    testsupport::TempDir folder;
    const scannersim::Bytes jpeg = ScriptDevice::of(scanner).lastJpeg(0);
    testsupport::writeFile(folder.file("last.jpg"), std::string(jpeg.begin(), jpeg.end()));
    ASSERT_EQ(filtertest::judge("djpeg -pnm " + folder.file("last.jpg") + " > " + folder.file("last.pnm")).status, 0);
    EXPECT_GE(filtertest::psnr(*pages[2].image, filtertest::readPage(folder.file("last.pnm"))), 45.0);
}

TEST_F(ScriptedScan, ReportsButtonsAndDeviceInformation)
{
    scannersim::UsbScanner& scanner = plugScript(ScriptSensor::Plain, 1);
    open();
    EXPECT_STREQ(backend->getDeviceVendor(), "Ondrel");
    EXPECT_STREQ(backend->getDeviceModel(), "Script Test plain");
    EXPECT_STREQ(backend->getInfo(), "vendor: Ondrel\nmodel: Script Test\nsensor: plain");
    EXPECT_STREQ(backend->getMessage(), "");
    scanner.send(scannersim::kInterruptIn, {3});
    EXPECT_STREQ(backend->getMessage(), "button 3");
    EXPECT_STREQ(backend->getMessage(), "");
    backend->closeScanner();
    EXPECT_EQ(backend->getMessage(), nullptr);
}

// The extended scan takes the overscans' maxima (4 and 6 mm) and at most 32
// of the 50 background lines the script offers.
TEST_F(ScriptedScan, SetsTheExtendedScanFromTheOptions)
{
    plugScript(ScriptSensor::Plain, 1);
    open();
    configure(Settings());
    EXPECT_TRUE(backend->haveExtendedScan());
    backend->setExtendedScan(true);
    int background = -1, pre = -1, post = -1;
    EXPECT_TRUE(backend->extendedScanWithBackgroundLines(&background, &pre, &post));
    EXPECT_EQ(background, 32);
    EXPECT_EQ(pre, 16);   // 4 mm at 100 dpi
    EXPECT_EQ(post, 24);  // 6 mm
    backend->setExtendedScan(false);
    EXPECT_FALSE(backend->extendedScanWithBackgroundLines(&background, &pre, &post));
    EXPECT_EQ(background + pre + post, 0);
}

}  // namespace
