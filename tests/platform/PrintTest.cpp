// Printing, judged by a private CUPS scheduler that the suite starts on its
// own socket with its own configuration (see PrivateScheduler.hpp). Its
// queues are raw queues whose backend copies each job's document to a file,
// which pdfinfo then reads.
//
// libcups reads CUPS_SERVER once per thread, so the suite starts the
// scheduler before its first call.

#include "platform/print/PrintPanel.hpp"
#include "platform/print/Printing.hpp"

#include "platform/ui/Responder.hpp"

#include "PrivateScheduler.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

using testsupport::quoted;
using testsupport::run;
using testsupport::TempDir;
using testsupport::waitForFile;

namespace {

using namespace std::chrono_literals;

// The tests share one scheduler, and with it one output file per queue. A test that prints must
// therefore remove the file when done, or the next wait for that queue would be met by the old
// document.
class PrintTest : public testing::Test
{
protected:
    // Googletest calls this once, before the first test of the suite. A constructor that throws
    // becomes a recorded failure with its reason, and the pointer stays null.
    static void SetUpTestSuite()
    {
        try {
            // The first queue is the one the tests expect as the default; the third is set up to
            // refuse jobs.
            scheduler = new testsupport::PrivateScheduler({{"Ondrel_Office"}, {"Second"}, {"Refusing", false}});
        } catch (const std::exception& error) {
            FAIL() << error.what();
        }
    }

    static void TearDownTestSuite()
    {
        delete scheduler;
        scheduler = nullptr;
    }

    static std::string output(const std::string& queue) { return scheduler->output(queue); }

    static std::string threePagePdf(const TempDir& dir)
    {
        // The blank in the name makes every shell command below depend on its quoting.
        return testsupport::threeMediaBoxPdf(dir.file("three pages.pdf"));
    }

    static testsupport::PrivateScheduler* scheduler;
};

testsupport::PrivateScheduler* PrintTest::scheduler = nullptr;

TEST_F(PrintTest, APdfReachesTheQueueAsItIs)
{
    const TempDir dir;
    const std::string pdf = threePagePdf(dir);
    const auto job = platform::printFile("Ondrel_Office", pdf, "three pages.pdf", {{"sides", "two-sided-long-edge"}});
    ASSERT_TRUE(job) << job.error;
    // A job id only says that the scheduler took the job. The backend writes the file later, so it
    // has to be waited for.
    ASSERT_TRUE(waitForFile(output("Ondrel_Office")));

    // Three pages of three sizes show that none was dropped, reordered or scaled to the paper of
    // the queue.
    const auto info = run("pdfinfo -box -f 1 -l 3 " + quoted(output("Ondrel_Office")));
    ASSERT_EQ(info.status, 0);
    EXPECT_NE(info.output.find("Pages:           3"), std::string::npos) << info.output;
    for (const char* box : {"Page    1 MediaBox:      0.00     0.00   300.00   400.00",
                            "Page    2 MediaBox:      0.00     0.00   595.00   842.00",
                            "Page    3 MediaBox:      0.00     0.00   612.00   792.00"})
        EXPECT_NE(info.output.find(box), std::string::npos) << box << "\n" << info.output;
    // Byte equality is the stricter check: a document written anew with the same boxes would pass
    // the lines above and fail here.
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
    // An empty printer name selects the default, so the document has to turn up in the output of
    // Ondrel_Office.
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
    // Each row fails for one reason only. The missing file goes to Second, which exists and
    // accepts jobs, so the queue cannot be the cause.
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
    // There is no event to wait for when nothing should happen, so a job that slipped through gets
    // 200 ms to reach the backend before its file is looked for.
    std::this_thread::sleep_for(200ms);
    EXPECT_NE(access(output("Refusing").c_str(), F_OK), 0);
}

TEST_F(PrintTest, PrintersAreListedWithTheirState)
{
    const auto printers = platform::listPrinters();
    // Exactly three, so a printer known to the machine's own scheduler would be noticed.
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
        // While this object lives it answers the modal windows; the expectations are met in the
        // order they were added, one for each runModal. The inner braces end it, which makes the
        // last two calls run without anyone to answer.
        platform::Responder responder([](const std::string& what) { ADD_FAILURE() << what; });
        responder.expect({.title = "Print", .button = 0, .act = [](platform::Window& window) {
                              // A cast to a reference throws when another kind of window appears,
                              // where a pointer would be null.
                              auto& printPanel = dynamic_cast<platform::PrintPanel&>(window);
                              // No printer was proposed, so the panel has to start at the default.
                              // The choice made on the next line is what runModal returns.
                              EXPECT_EQ(printPanel.printerPopUp()->titleOfSelectedItem(), "Ondrel_Office");
                              printPanel.printerPopUp()->selectItemWithTitle("Second");
                          }});
        responder.expect({.title = "Print", .button = 1});
        const auto chosen = panel->runModal("", settings);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->printer, "Second");
        EXPECT_EQ(chosen->settings, settings);
        // Button 1 cancels, and the result is empty although a valid printer was proposed.
        EXPECT_FALSE(panel->runModal("Second", settings));  // cancelled
    }
    // Headless: the proposed printer when it exists, else the default one.
    EXPECT_EQ(panel->runModal("Second", settings)->printer, "Second");
    EXPECT_EQ(panel->runModal("Gone", settings)->printer, "Ondrel_Office");
}

}  // namespace
