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

    // Scans `pages`; the scan's result (nothing when it did not end).
    std::optional<int> scan(int pages = -1)
    {
        const int started = backend->startScan(&recorder, pages, false);
        if (started != ScanResultOK)
            return started;
        return recorder.waitForScanDone();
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

}  // namespace
