// The program's scripted-driver back-end. The build's Ondrel.app holds no
// driver script: the back-end then finds nothing and says nothing. With the
// test driver script in the main bundle, the launched application finds the
// script test device on the simulated bus, and a scan through its scan
// controller gives a page for each sheet in the feeder. Only a process
// started under scanner-sim sees that bus, so that part runs in this suite's
// own program again, as a child, whose main bundle is the build's plus
// GL.vxr.

#include "app/AppController.hpp"
#include "app/scan/ScanController.hpp"
#include "app/selection/ScannerBackEnds.hpp"

#include "TestSupport.hpp"
#include "platform/foundation/Bundle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>

using testsupport::quoted;

namespace {

// The pages of a scan and its end, as the scan controller passes them on.
class ScanEventRecorder : public ScanEventDelegate
{
public:
    struct Page {
        int width = 0, height = 0, channels = 0, result = -1;
        std::uint32_t valid = 0, size = 0;
    };

    void scanPageStarted(const std::shared_ptr<ScanState>&) override {}
    void scanPageNewData(const std::shared_ptr<ScanState>&) override {}
    void scanPageDone(const std::shared_ptr<ScanState>& state) override
    {
        std::lock_guard guard(lock);
        Page page;
        if (state->image) {
            const Image& image = *state->image;
            page = {image.w, image.h, image.spp, state->cancelled, state->valid_data,
                    image.stride() * std::uint32_t(image.h)};
        }
        pages.push_back(page);
    }
    void scanDone(const std::shared_ptr<ScanState>& state) override
    {
        std::lock_guard guard(lock);
        result = state->cancelled;
        ended.notify_all();
    }

    // The scan's result once it ended, nothing when it did not within a minute.
    std::optional<int> waitForScanDone()
    {
        std::unique_lock guard(lock);
        ended.wait_for(guard, std::chrono::minutes(1), [this] { return result.has_value(); });
        return result;
    }

    std::mutex lock;
    std::condition_variable ended;
    std::vector<Page> pages;
    std::optional<int> result;
};

TEST(ScriptedDriverInTheApp, WithoutADriverScriptNothingIsFoundOrSaid)
{
    ASSERT_FALSE(platform::Bundle::main().pathForResource("GL", "vxr"));
    testing::internal::CaptureStderr();
    {
        const std::unique_ptr<ScannerManager> backEnd = makeScannerManager(BackEnd::VH2);
        backEnd->initScanner();
        EXPECT_EQ(backEnd->scanForScanner(), ScanResultError);
        backEnd->closeScanner();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ScriptedDriverInTheApp, TheApplicationScansWithTheDriverScriptOfItsBundle)
{
    testsupport::TempDir dir;
    // The build's bundle with the test driver script among its resources.
    const std::string own = platform::Bundle::main().path();
    const std::string bundle = dir.file("Ondrel.app");
    const std::string script = testsupport::fromEnvironment("ONDREL_GLTEST_BUNDLE") + "/Contents/Resources/GL.vxr";
    const testsupport::CommandResult laidOut = testsupport::run(
        "mkdir -p " + quoted(bundle + "/Contents/Resources") + " && ln -s " + quoted(own + "/Contents/Info.plist") +
            " " + quoted(own + "/Contents/MacOS") + " " + quoted(bundle + "/Contents") + " && ln -s " +
            quoted(own + "/Contents/Resources") + "/* " + quoted(bundle + "/Contents/Resources") + " && cp " +
            quoted(script) + " " + quoted(bundle + "/Contents/Resources/GL.vxr"),
        true);
    ASSERT_EQ(laidOut.status, 0) << laidOut.output;
    const testsupport::CommandResult child = testsupport::run(
        quoted(testsupport::fromEnvironment("ONDREL_SCANNER_SIM")) + " --model script --sheets 2 -- env " +
            quoted("ONDREL_BUNDLE=" + bundle) + " " + quoted("XDG_CONFIG_HOME=" + dir.file("config")) + " " +
            quoted("HOME=" + dir.path()) + " " +
            quoted("XDG_DATA_HOME=" + dir.file("data")) + " /proc/" + std::to_string(getpid()) + "/exe" +
            " --gtest_also_run_disabled_tests --gtest_filter=ScriptedDriverInTheApp.DISABLED_ScansOnTheSimulatedBus",
        true);
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_THAT(child.output, testing::HasSubstr("[  PASSED  ] 1 test."));
}

// The child's part: run only by the test above, under scanner-sim.
TEST(ScriptedDriverInTheApp, DISABLED_ScansOnTheSimulatedBus)
{
    ASSERT_TRUE(platform::Bundle::main().pathForResource("GL", "vxr"));
    // The questions a found scanner brings (calibrate it, install the
    // bridge) take their default answers.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    MainInterface ui = buildMainInterface();
    AppController controller(ui);
    controller.applicationWillFinishLaunching();
    controller.applicationDidFinishLaunching();

    // The built-in driver finds nothing; the scripted one finds the device.
    ASSERT_EQ(controller.scanners().backEnd(), BackEnd::VH2);
    ScanController& scanner = *controller.scanners().scanController();
    ASSERT_EQ(scanner.detectStatus(), DetectStatusFound);
    ScannerManager& device = *scanner.manager();
    EXPECT_STREQ(device.getDeviceVendor(), "Ondrel");
    EXPECT_STREQ(device.getDeviceModel(), "Script Test plain");

    // Letter size at 100 dpi in gray, whatever the profile chose.
    device.getResolution()->SetValue(100);
    device.getColors()->choose(0);   // "Gray"
    device.getSource()->choose(0);   // "ADF Front": a page a sheet
    device.getTlx()->SetValue(0);
    device.getTly()->SetValue(0);
    device.getBrx()->SetValue(215.9);
    device.getBry()->SetValue(279.4);
    ScanEventRecorder recorder;
    ASSERT_EQ(scanner.startScan(&recorder, -1, false), ScanResultOK);
    EXPECT_EQ(recorder.waitForScanDone(), ScanResultOK);
    ASSERT_EQ(recorder.pages.size(), 2u);
    for (const ScanEventRecorder::Page& page : recorder.pages) {
        EXPECT_EQ(page.width, 850);
        EXPECT_EQ(page.height, 1100);
        EXPECT_EQ(page.channels, 1);
        EXPECT_EQ(page.result, ScanResultOK);
        EXPECT_EQ(page.valid, page.size);
    }
    controller.scanFlow().stopTimer();
}

}  // namespace
