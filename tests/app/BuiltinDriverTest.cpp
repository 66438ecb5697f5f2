// The program's built-in driver back-end. Without a scanner the back-end
// finds nothing. Under scanner-sim the launched application finds the
// simulated scanner through its own driver first, and a scan through its
// scan controller writes the page exactly as the scanner scanned it:
// ImageMagick finds no pixel apart between the image poppler's pdfimages
// takes out of the PDF the program wrote and the side the scanner model
// wrote. Only a
// process started under scanner-sim sees that bus, so that part runs in
// this suite's own program again, as a child.

#include "app/AppController.hpp"
#include "app/ScannerBackEnds.hpp"

#include "MainLoop.hpp"
#include "TestSupport.hpp"
#include "platform/ui/Application.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

using testsupport::quoted;

namespace {

constexpr int kPlainFlatbedRow = 3;  // a flatbed of the driver's plain family

struct Client : ScanDoneDelegate {
    int told = 0;
    void scanDone() override { ++told; }
};

TEST(BuiltinDriverInTheApp, WithoutAScannerNothingIsFound)
{
    const std::unique_ptr<ScannerManager> backEnd = makeScannerManager(BackEnd::VH);
    backEnd->initScanner();
    EXPECT_EQ(backEnd->scanForScanner(), ScanResultError);
    EXPECT_EQ(backEnd->getResolution(), nullptr);
    backEnd->closeScanner();
}

TEST(BuiltinDriverInTheApp, TheApplicationScansThroughItsOwnDriver)
{
    testsupport::TempDir dir;
    const std::string sides = dir.file("sides");
    std::filesystem::create_directories(sides);
    const testsupport::CommandResult child = testsupport::run(
        quoted(testsupport::fromEnvironment("ONDREL_SCANNER_SIM")) + " --row " + std::to_string(kPlainFlatbedRow) +
            " --pages-out " + quoted(sides) + " -- env " + quoted("XDG_CONFIG_HOME=" + dir.file("config")) + " " +
            quoted("HOME=" + dir.path()) + " " + quoted("XDG_DATA_HOME=" + dir.file("data")) + " /proc/" +
            std::to_string(getpid()) + "/exe" +
            " --gtest_also_run_disabled_tests --gtest_filter=BuiltinDriverInTheApp.DISABLED_ScansOnTheSimulatedBus",
        true);
    ASSERT_EQ(child.status, 0) << child.output;
    ASSERT_THAT(child.output, testing::HasSubstr("[  PASSED  ] 1 test."));
    // The page of the document the program wrote against the side the
    // scanner scanned.
    const std::vector<std::string> written = testsupport::folderEntries(dir.file("documents"));
    ASSERT_EQ(written.size(), 1u) << child.output;
    EXPECT_TRUE(written[0].ends_with(".pdf")) << written[0];
    const std::string scanned = sides + "/sheet-1-front.pnm";
    ASSERT_TRUE(std::filesystem::exists(scanned)) << child.output;
    const testsupport::CommandResult extracted = testsupport::run(
        "pdfimages -png " + quoted(dir.file("documents/" + written[0])) + " " + quoted(dir.file("page")), true);
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    const testsupport::CommandResult compared = testsupport::run(
        "compare -metric AE " + quoted(dir.file("page-000.png")) + " " + quoted(scanned) + " null: 2>&1", true);
    EXPECT_EQ(compared.output, "0") << "ImageMagick: " << compared.output;
    EXPECT_EQ(compared.status, 0) << compared.output;
}

// The child's part: run only by the test above, under scanner-sim.
TEST(BuiltinDriverInTheApp, DISABLED_ScansOnTheSimulatedBus)
{
    // The questions a found scanner brings take their default answers.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    MainInterface ui = buildMainInterface();
    AppController controller(ui);
    controller.applicationWillFinishLaunching();
    controller.applicationDidFinishLaunching();
    ui.settings.prefFolder->setStringValue(std::string(std::getenv("HOME")) + "/documents");
    ui.settings.prefEditFilename->setState(platform::kStateOff);
    ui.settings.prefShowProgress->setState(platform::kStateOff);

    // The built-in driver is tried first and finds the scanner.
    ASSERT_EQ(controller.backEnd(), BackEnd::VH);
    ScanController& scanner = *controller.scanController();
    ASSERT_EQ(scanner.detectStatus(), DetectStatusFound);
    EXPECT_STRNE(scanner.manager()->getDeviceModel(), "");

    Client client;
    controller.startScanWithDelegate(&client);
    ASSERT_TRUE(testsupport::serveMainUntil([&] { return client.told > 0 && !controller.documentsPending(); },
                                            platform::Application::shared().eventMode(), std::chrono::minutes(2)));
    EXPECT_EQ(client.told, 1);
    controller.stopTimer();
}

}  // namespace
