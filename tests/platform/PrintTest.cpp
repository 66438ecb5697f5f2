// Printing, judged by a private CUPS scheduler that the suite starts on its
// own socket with its own configuration. Its queues are raw queues whose
// backend copies each job's document to a file, which pdfinfo then reads.
//
// libcups reads CUPS_SERVER once per thread, so the suite points it at the
// private scheduler before its first call.

#include "platform/print/PrintPanel.hpp"
#include "platform/print/Printing.hpp"

#include "platform/ui/Responder.hpp"

#include "ChildProcess.hpp"
#include "FoundationTestSupport.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testsupport::quoted;
using testsupport::run;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

using namespace std::chrono_literals;

// Copies the job's document to the path after "capture:" in the device URI,
// and the job's options beside it.
constexpr const char* kCaptureBackend = R"(#!/bin/sh
[ $# -eq 0 ] && { echo 'direct capture "Unknown" "Capture"'; exit 0; }
target=${DEVICE_URI#capture:}
printf '%s\n' "$5" > "$target.options"
if [ -n "$6" ]; then cat -- "$6"; else cat; fi > "$target.tmp" && mv -- "$target.tmp" "$target"
)";

bool waitForFile(const std::string& path)
{
    for (int i = 0; i < 2000 && access(path.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(10ms);
    return access(path.c_str(), F_OK) == 0;
}

class PrintTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = new TempDir("/tmp");
        const std::string root = folder->path();
        chmod(root.c_str(), 0755);  // the scheduler's helpers run as user lp
        for (const char* sub : {"/conf", "/spool", "/cache", "/state", "/log", "/home", "/bin", "/bin/backend"})
            mkdir((root + sub).c_str(), 0755);
        mkdir((root + "/tmp").c_str(), 01777);
        mkdir((root + "/out").c_str(), 0777);
        // The scheduler runs its helpers from its ServerBin: ours has the
        // capture backend and the system's own helper programs.
        symlink("/usr/lib/cups/daemon", (root + "/bin/daemon").c_str());
        symlink("/usr/lib/cups/filter", (root + "/bin/filter").c_str());
        writeFile(root + "/bin/backend/capture", kCaptureBackend);
        chmod((root + "/bin/backend/capture").c_str(), 0700);  // run as root, so it may write anywhere

        writeFile(root + "/conf/cupsd.conf", "Listen " + socket() + "\nLogLevel warn\nBrowsing No\n"
                                             "WebInterface No\nDefaultAuthType None\n"
                                             "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                             "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                             "  </Limit>\n</Policy>\n");
        writeFile(root + "/conf/cups-files.conf",
                  "ServerRoot " + root + "/conf\nServerBin " + root + "/bin\nRequestRoot " + root +
                      "/spool\nTempDir " + root + "/tmp\nCacheDir " + root + "/cache\nStateDir " + root +
                      "/state\nErrorLog " + root + "/log/error_log\nAccessLog " + root +
                      "/log/access_log\nPageLog " + root + "/log/page_log\n");
        environment = new foundationtest::ScopedEnvironment(
            {{"CUPS_SERVER", socket().c_str()}, {"HOME", (root + "/home").c_str()}});
        // Killed with this process, even one that aborts.
        scheduler = new testsupport::ChildProcess(
            {"setpriv", "--pdeathsig", "KILL", "/usr/sbin/cupsd", "-f", "-c", root + "/conf/cupsd.conf", "-s", root + "/conf/cups-files.conf"});
        if (!waitForFile(socket()) || run("lpstat -r").status != 0) {
            ADD_FAILURE() << "the private scheduler did not start:\n" << testsupport::readFile(root + "/log/error_log");
            return;
        }
        for (const char* queue : {"Ondrel_Office", "Second", "Refusing"}) {
            const auto made = run(std::string("lpadmin -p ") + queue + " -E -m raw -D " + quoted(std::string(queue) + " queue") +
                                      " -v " + quoted("capture:" + output(queue)),
                                  true);
            EXPECT_EQ(made.status, 0) << made.output;
        }
        EXPECT_EQ(run("lpadmin -d Ondrel_Office && cupsreject Refusing", true).status, 0);
    }

    static void TearDownTestSuite()
    {
        delete scheduler;
        delete environment;
        delete folder;
    }

    static std::string socket() { return folder->path() + "/cups.sock"; }
    static std::string output(const std::string& queue) { return folder->path() + "/out/" + queue + ".out"; }

    // A PDF of three pages with three media boxes, made by Ghostscript.
    static std::string threePagePdf(const TempDir& dir)
    {
        const std::string pdf = dir.file("three pages.pdf");
        const auto made = run("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -o " + quoted(pdf) +
                                  " -c '<< /PageSize [300 400] >> setpagedevice showpage"
                                  " << /PageSize [595 842] >> setpagedevice showpage"
                                  " << /PageSize [612 792] >> setpagedevice showpage'",
                              true);
        EXPECT_EQ(made.status, 0) << made.output;
        return pdf;
    }

    static TempDir* folder;
    static foundationtest::ScopedEnvironment* environment;
    static testsupport::ChildProcess* scheduler;
};

TempDir* PrintTest::folder = nullptr;
foundationtest::ScopedEnvironment* PrintTest::environment = nullptr;
testsupport::ChildProcess* PrintTest::scheduler = nullptr;

TEST_F(PrintTest, APdfReachesTheQueueAsItIs)
{
    const TempDir dir;
    const std::string pdf = threePagePdf(dir);
    const auto job = platform::printFile("Ondrel_Office", pdf, "three pages.pdf", {{"sides", "two-sided-long-edge"}});
    ASSERT_TRUE(job) << job.error;
    ASSERT_TRUE(waitForFile(output("Ondrel_Office")));

    const auto info = run("pdfinfo -box -f 1 -l 3 " + quoted(output("Ondrel_Office")));
    ASSERT_EQ(info.status, 0);
    EXPECT_NE(info.output.find("Pages:           3"), std::string::npos) << info.output;
    for (const char* box : {"Page    1 MediaBox:      0.00     0.00   300.00   400.00",
                            "Page    2 MediaBox:      0.00     0.00   595.00   842.00",
                            "Page    3 MediaBox:      0.00     0.00   612.00   792.00"})
        EXPECT_NE(info.output.find(box), std::string::npos) << box << "\n" << info.output;
    EXPECT_EQ(run("cmp " + quoted(pdf) + " " + quoted(output("Ondrel_Office"))).status, 0);
    // The settings dictionary arrives as the job's options.
    EXPECT_NE(testsupport::readFile(output("Ondrel_Office") + ".options").find("sides=two-sided-long-edge"),
              std::string::npos);
    unlink(output("Ondrel_Office").c_str());
}

TEST_F(PrintTest, WithoutAPrinterNameTheDefaultDestinationPrints)
{
    const TempDir dir;
    const std::string pdf = threePagePdf(dir);
    EXPECT_EQ(platform::defaultPrinterName(), "Ondrel_Office");
    EXPECT_TRUE(platform::printFile("", pdf, "default", {}));
    EXPECT_TRUE(waitForFile(output("Ondrel_Office")));
    unlink(output("Ondrel_Office").c_str());
}

TEST_F(PrintTest, RefusedJobsGiveNoJobId)
{
    const TempDir dir;
    const std::string pdf = threePagePdf(dir);
    struct Case {
        const char* why;
        std::string printer;
        std::string file;
    };
    const Case cases[] = {
        {"the queue refuses jobs", "Refusing", pdf},
        {"no such printer", "Nowhere", pdf},
        {"no such file", "Second", dir.file("missing.pdf")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto job = platform::printFile(c.printer, c.file, "refused", {});
        EXPECT_EQ(job.id, 0);
        EXPECT_FALSE(job.error.empty());
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_NE(access(output("Refusing").c_str(), F_OK), 0);
}

TEST_F(PrintTest, PrintersAreListedWithTheirState)
{
    const auto printers = platform::listPrinters();
    ASSERT_EQ(printers.size(), 3u);
    for (const auto& printer : printers) {
        SCOPED_TRACE(printer.name);
        EXPECT_EQ(printer.isDefault, printer.name == "Ondrel_Office");
        EXPECT_EQ(printer.acceptingJobs, printer.name != "Refusing");
        EXPECT_EQ(printer.info, printer.name + " queue");
    }
}

TEST_F(PrintTest, ThePrintPanelChoosesAPrinter)
{
    const platform::PrintSettings settings{{"media", "A4"}};
    auto panel = std::make_shared<platform::PrintPanel>();
    {
        platform::Responder responder([](const std::string& what) { ADD_FAILURE() << what; });
        responder.expect({.title = "Print", .button = 0, .act = [](platform::Window& window) {
                              auto& printPanel = dynamic_cast<platform::PrintPanel&>(window);
                              EXPECT_EQ(printPanel.printerPopUp()->titleOfSelectedItem(), "Ondrel_Office");
                              printPanel.printerPopUp()->selectItemWithTitle("Second");
                          }});
        responder.expect({.title = "Print", .button = 1});
        const auto chosen = panel->runModal("", settings);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->printer, "Second");
        EXPECT_EQ(chosen->settings, settings);
        EXPECT_FALSE(panel->runModal("Second", settings));  // cancelled
    }
    // Headless: the proposed printer when it exists, else the default one.
    EXPECT_EQ(panel->runModal("Second", settings)->printer, "Second");
    EXPECT_EQ(panel->runModal("Gone", settings)->printer, "Ondrel_Office");
}

}  // namespace
