// The program's scripted-driver back-end. The build's Ondrel.app holds no
// driver script: the back-end then finds nothing and says nothing. With the
// test driver script in the main bundle, the launched application finds the
// script test device on the simulated bus, and a scan through its scan
// controller gives a page for each sheet in the feeder. Only a process
// started under scanner-sim sees that bus, so that part runs in this suite's
// own program again, as a child, whose main bundle is the build's plus
// GL.vxr. The program itself, started under scanner-sim with that bundle and
// driven over the session bus, answers a batch a fault ends or breaks as
// incomplete, saying where and why.

#include "app/AppController.hpp"
#include "app/scan/ScanController.hpp"
#include "app/selection/ScannerBackEnds.hpp"

#include "TestSupport.hpp"
#include "platform/foundation/Bundle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

// Lays out in `dir` the build's bundle with the test driver script among its
// resources; its path.
std::string bundleWithTheTestDriverScript(const testsupport::TempDir& dir)
{
    const std::string own = platform::Bundle::main().path();
    const std::string bundle = dir.file("Ondrel.app");
    const std::string script = testsupport::fromEnvironment("ONDREL_GLTEST_BUNDLE") + "/Contents/Resources/GL.vxr";
    const testsupport::CommandResult laidOut = testsupport::run(
        "mkdir -p " + quoted(bundle + "/Contents/Resources") + " && ln -s " + quoted(own + "/Contents/Info.plist") +
            " " + quoted(own + "/Contents/MacOS") + " " + quoted(bundle + "/Contents") + " && ln -s " +
            quoted(own + "/Contents/Resources") + "/* " + quoted(bundle + "/Contents/Resources") + " && cp " +
            quoted(script) + " " + quoted(bundle + "/Contents/Resources/GL.vxr"),
        true);
    EXPECT_EQ(laidOut.status, 0) << laidOut.output;
    return bundle;
}

TEST(ScriptedDriverInTheApp, TheApplicationScansWithTheDriverScriptOfItsBundle)
{
    testsupport::TempDir dir;
    const std::string bundle = bundleWithTheTestDriverScript(dir);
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

// A run of the program under scanner-sim with the script test device, driven
// over a session bus of its own: a feeder scan's answer, the program's
// standard error, and the pages of its document as PNG files.
struct ScriptedRun {
    std::string output;  // the script's lines, the Scan answer among them
    std::string errors;
    std::vector<std::string> pages;
};

ScriptedRun runScripted(const std::string& simOptions)
{
    testsupport::TempDir dir;
    const std::string bundle = bundleWithTheTestDriverScript(dir);
    std::filesystem::create_directories(dir.file("runtime"));
    std::filesystem::permissions(dir.file("runtime"), std::filesystem::perms::owner_all);
    const std::string call = "gdbus call --session --timeout 60 --dest org.ondrel.Ondrel --object-path "
                             "/org/ondrel/Ondrel --method org.ondrel.Ondrel.";
    const std::string set = "busctl --user set-property org.ondrel.Ondrel /org/ondrel/Ondrel org.ondrel.Ondrel ";
    // The program is quit over the bus: a SIGTERM would reach scanner-sim.
    testsupport::writeFile(
        dir.file("scripted.sh"),
        "export XDG_RUNTIME_DIR=" + quoted(dir.file("runtime")) + "\n" +
            quoted(testsupport::fromEnvironment("ONDREL_SCANNER_SIM")) + " --model script --sheets 3 " + simOptions +
            " -- env " + quoted("ONDREL_BUNDLE=" + bundle) + " HOME=" + quoted(dir.path()) +
            " XDG_CONFIG_HOME=" + quoted(dir.file("config")) + " XDG_DATA_HOME=" + quoted(dir.file("data")) +
            " DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + quoted(dir.file("no-bus")) + " " +
            quoted(testsupport::fromEnvironment("ONDREL_PROGRAM")) + " --headless 2>program.err & program=$!\n"
            "gdbus wait --session --timeout 60 org.ondrel.Ondrel\n" +
            set + "Profile v s 'Black and White PDF'\n" + set + "Source s 'ADF Front'\n" + set +
            "Resolution i 100\n"
            "echo \"scan: $(" + call + "Scan 2>&1; echo exit $?)\"\n" + call + "Quit >/dev/null 2>&1\n"
            "wait $program; echo \"program: exit $?\"\n");
    ScriptedRun run;
    run.output = testsupport::run("cd " + quoted(dir.path()) + " && timeout 150 dbus-run-session -- sh scripted.sh",
                                  true).output;
    run.errors = testsupport::readFile(dir.file("program.err"));
    const std::string documents = dir.file("Documents");
    const std::vector<std::string> written =
        std::filesystem::exists(documents) ? testsupport::folderEntries(documents) : std::vector<std::string>();
    if (written.size() == 1) {
        testsupport::run("pdfimages -png " + quoted(documents + "/" + written[0]) + " " + quoted(dir.file("page")),
                         true);
        for (int page = 0;; ++page) {
            char name[32];
            std::snprintf(name, sizeof name, "page-%03d.png", page);
            if (!std::filesystem::exists(dir.file(name)))
                break;
            // Kept beyond the run's folder, for the judge.
            run.pages.push_back(testsupport::readFile(dir.file(name)));
        }
    }
    return run;
}

// Through the program over D-Bus, the script test device's feeder of three
// sheets: a sheet whose mid-page check answers an I/O error ends the batch
// there, and a JPEG page that does not decode is lost while the batch goes
// on. Each answers ScanIncomplete naming the page and the cause, then the
// document, as standard error does; the pages the document keeps are those
// of a clean run of the same device, pixel for pixel (ImageMagick), and the
// clean runs answer their document alone.
TEST(ScriptedDriverInTheApp, ABatchAFaultEndsOrBreaksIsNoPlainSuccessOverTheBus)
{
    struct Case {
        const char* why;
        std::string options;
        std::string said;          // in Scan's answer and on standard error; empty: a plain success
        std::vector<int> kept;     // the sheets the document keeps
        int clean;                 // the case whose pages the kept ones are
    };
    const std::vector<Case> cases = {
        {"a clean run", "", "", {1, 2, 3}, 0},
        {"a sheet failing half-way", "--fault error@2",
         "page 2 of the scan was lost and the scan ended there: the driver script ended the scan on page 2: I/O error",
         {1}, 0},
        {"a clean run of JPEG pages", "--sensor jpeg", "", {1, 2, 3}, 2},
        {"a JPEG page that does not decode", "--sensor jpeg --fault noise@2",
         "page 2 of the scan was lost: the page's data made not one line of it", {1, 3}, 2},
    };
    std::vector<std::future<ScriptedRun>> pending;
    for (const Case& c : cases)
        pending.push_back(std::async(std::launch::async, [options = c.options] { return runScripted(options); }));
    std::vector<ScriptedRun> runs;
    for (auto& run : pending)
        runs.push_back(run.get());
    testsupport::TempDir judge;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const ScriptedRun& run = runs[i];
        SCOPED_TRACE(c.why);
        const std::string all = run.output + "\n--- program:\n" + run.errors;
        EXPECT_THAT(run.output, testing::HasSubstr("program: exit 0\n")) << all;
        if (c.said.empty()) {
            EXPECT_THAT(run.output, testing::ContainsRegex("scan: \\(\\['[^']*'\\],\\)\nexit 0")) << all;
            EXPECT_THAT(run.errors, testing::Not(testing::HasSubstr("ondrel: "))) << all;
        } else {
            EXPECT_THAT(run.output, testing::HasSubstr("org.ondrel.Error.ScanIncomplete: part of the scan was lost: " +
                                                       c.said + "; files written:\n"))
                << all;
            EXPECT_THAT(run.errors, testing::HasSubstr("ondrel: " + c.said + "\n")) << all;
        }
        ASSERT_EQ(run.pages.size(), c.kept.size()) << all;
        const ScriptedRun& clean = runs[std::size_t(c.clean)];
        ASSERT_EQ(clean.pages.size(), 3u);
        for (std::size_t page = 0; page < c.kept.size(); ++page) {
            testsupport::writeFile(judge.file("taken.png"), run.pages[page]);
            testsupport::writeFile(judge.file("clean.png"), clean.pages[std::size_t(c.kept[page] - 1)]);
            EXPECT_EQ(testsupport::run("compare -metric AE " + quoted(judge.file("taken.png")) + " " +
                                           quoted(judge.file("clean.png")) + " null: 2>&1",
                                       true)
                          .output,
                      "0")
                << "page " << page + 1;
        }
    }
}

}  // namespace
