// The program's built-in driver back-end. Without a scanner the back-end
// finds nothing. Under scanner-sim the launched application finds the
// simulated scanner through its own driver first, and a scan through its
// scan controller writes the page exactly as the scanner scanned it:
// ImageMagick finds no pixel apart between the image poppler's pdfimages
// takes out of the PDF the program wrote and the side the scanner model
// wrote. Only a
// process started under scanner-sim sees that bus, so that part runs in
// this suite's own program again, as a child. The program itself, started
// under scanner-sim and driven over the session bus, quits in the middle of
// a feeder scan within a second.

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

// The program under scanner-sim, driven over the session bus as a script
// would: a scan of a feeder of five sheets, whose third the scanner never
// answers, is stopped by Quit once two pages have come. The program ends
// within a second of the Quit, the scan's client gets the document, which
// holds the two pages and is complete (qpdf checks it), and nothing is left
// waiting: scanner-sim and the client return.
TEST(BuiltinDriverInTheApp, QuitEndsAFeederScanStartedOverTheBusWithinASecond)
{
    testsupport::TempDir dir;
    const std::string model = dir.file("model");
    std::filesystem::create_directories(model);
    std::filesystem::create_directories(dir.file("runtime"));
    std::filesystem::permissions(dir.file("runtime"), std::filesystem::perms::owner_all);
    const std::string set = "busctl --user set-property org.ondrel.Ondrel /org/ondrel/Ondrel org.ondrel.Ondrel ";
    const std::string call =
        "gdbus call --session --dest org.ondrel.Ondrel --object-path /org/ondrel/Ondrel --method org.ondrel.Ondrel.";
    const std::string script =
        "now() { date +%s%3N; }\n"
        "env -u ONDREL_BUNDLE HOME=" + quoted(dir.path()) + " XDG_CONFIG_HOME=" + quoted(dir.file("config")) +
        " XDG_DATA_HOME=" + quoted(dir.file("data")) + " XDG_RUNTIME_DIR=" + quoted(dir.file("runtime")) +
        " DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + quoted(dir.file("no-bus")) + " " +
        quoted(testsupport::fromEnvironment("ONDREL_SCANNER_SIM")) + " --row " + std::to_string(kPlainFlatbedRow) +
        " --adf 5 --fault silent@3 --pages-out " + quoted(model) + " -- " +
        quoted(testsupport::fromEnvironment("ONDREL_PROGRAM")) + " --headless 2>program.err & program=$!\n"
        "for i in $(seq 1000); do busctl --user status org.ondrel.Ondrel >/dev/null 2>&1 && break; sleep 0.02; done\n" +
        set + "Profile v s 'Black and White PDF'\n" + set + "Source s 'ADF Front'\n" + set + "Resolution i 75\n" +
        "timeout 120 " + call + "Scan >scan.out 2>&1 & client=$!\n"
        // The third sheet is fed once the second page has ended.
        "for i in $(seq 3000); do [ -e " + quoted(model + "/sheet-3-front.pnm") + " ] && break; sleep 0.02; done\n"
        "sleep 0.3\n"
        "quit=$(now); " + call + "Quit >/dev/null\n"
        "wait $program; echo \"program: exit $? after $(( $(now) - quit )) ms\"\n"
        "wait $client; echo \"client: exit $?\"\n";
    testsupport::writeFile(dir.file("quit.sh"), script);
    const testsupport::CommandResult run =
        testsupport::run("cd " + quoted(dir.path()) + " && timeout 300 dbus-run-session -- sh quit.sh", true);
    const std::string errors = testsupport::readFile(dir.file("program.err"));
    ASSERT_THAT(run.output, testing::ContainsRegex("program: exit 0 after [0-9]+ ms")) << run.output << errors;
    const std::size_t after = run.output.find("after ") + 6;
    EXPECT_LT(std::stoi(run.output.substr(after)), 1000) << run.output << errors;
    EXPECT_THAT(run.output, testing::HasSubstr("client: exit 0\n")) << run.output;
    EXPECT_THAT(errors, testing::HasSubstr("quitting: no more pages are taken"));

    const std::vector<std::string> written = testsupport::folderEntries(dir.file("Documents"));
    ASSERT_EQ(written.size(), 1u) << run.output << errors;
    const std::string document = dir.file("Documents/" + written[0]);
    EXPECT_THAT(testsupport::readFile(dir.file("scan.out")), testing::HasSubstr(document));
    const testsupport::CommandResult checked = testsupport::run("qpdf --check " + quoted(document), true);
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_THAT(testsupport::run("pdfinfo " + quoted(document)).output, testing::ContainsRegex("Pages: +2\n"));
}

// The child's part of TheApplicationScansThroughItsOwnDriver, run only by
// it, under scanner-sim.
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
