// The completion of a document: the move to its final name, the hand-overs
// (open with a desktop entry, print, the waiting scripting client) and what
// a failure skips.

#include "WriterTestSupport.hpp"

#include "app/output/PrintController.hpp"
#include "app/page/SaveType.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/ui/Responder.hpp"

#include "ProcessState.hpp"

#include <gmock/gmock.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace writertest;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::quoted;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

using namespace std::chrono_literals;

class CompletionTest : public WriterTest
{
protected:
    CompletionTest()
    {
        controller.completion().setScanClient([this](const std::optional<std::string>& path, const ScanDoneDelegate*, const std::string&) {
            told.push_back(path.value_or("(failed)"));
            toldOnMainThread = toldOnMainThread && platform::isMainThread();
        });
    }

    // The notices still queued reach this test's client, not a freed one.
    ~CompletionTest() override { deliver(); }

    // Lets the main loop deliver what the completion passed to it.
    static void deliver() { platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, 0s, false); }

    // A desktop entry whose program writes each of its arguments on a line
    // of `log`; `program` replaces it (a missing one).
    std::string desktopEntry(const std::string& log, const std::string& program = "")
    {
        const std::string script = file("record-arguments");
        writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + quoted(log) + "\n");
        chmod(script.c_str(), 0755);
        const std::string entry = file("recorder.desktop");
        writeFile(entry, "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" +
                             (program.empty() ? script : program) + " %f\n");
        return entry;
    }

    image_job pdfJob;
    std::vector<std::string> told;
    bool toldOnMainThread = true;
};

bool waitForFile(const std::string& path)
{
    for (int i = 0; i < 500 && access(path.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(10ms);
    return access(path.c_str(), F_OK) == 0;
}

TEST_F(CompletionTest, TheFileThisDocumentWroteTakesItsFinalName)
{
    // A new document: the ".part" replaces the reservation.
    writeFile(file("new.pdf"), "");
    writeFile(file("new.pdf.part"), "the document");
    EXPECT_TRUE(controller.completion().notifyFileDone(pdfJob, file("new.pdf"), file("new.pdf.part")));
    EXPECT_EQ(readFile(file("new.pdf")), "the document");

    // Written in place (an append, or no temporary files): nothing moves,
    // and a ".part" left by an earlier crash never replaces the document.
    writeFile(file("appended.pdf"), "old pages and new ones");
    writeFile(file("appended.pdf.part"), "stale");
    EXPECT_TRUE(controller.completion().notifyFileDone(pdfJob, file("appended.pdf"), file("appended.pdf")));
    EXPECT_EQ(readFile(file("appended.pdf")), "old pages and new ones");
    EXPECT_THAT(files(), ElementsAre("appended.pdf", "appended.pdf.part", "new.pdf"));

    deliver();
    EXPECT_THAT(told, ElementsAre(file("new.pdf"), file("appended.pdf")));
    EXPECT_TRUE(toldOnMainThread);
}

TEST_F(CompletionTest, AFailedMoveIsReportedAndSkipsTheHandOvers)
{
    const std::string log = file("launched.log");
    controller.completion().setApplicationPath(desktopEntry(log));
    ui.settings.prefNotifyApplication->setState(1);
    ui.settings.prefNotifyPrinter->setState(1);  // no scheduler is asked: the move fails first
    // A folder stands under the final name: the move cannot replace it.
    mkdir(file("taken.pdf").c_str(), 0755);
    writeFile(file("taken.pdf.part"), "the document");
    // The document's folder is read-only.
    mkdir(file("read-only").c_str(), 0755);
    writeFile(file("read-only/scan.pdf"), "");
    writeFile(file("read-only/scan.pdf.part"), "the document");
    chmod(file("read-only").c_str(), 0555);
    for (const std::string& name : {file("taken.pdf"), file("read-only/scan.pdf")}) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        {
            const testsupport::PermissionsEnforced asAnyUser;
            EXPECT_FALSE(controller.completion().notifyFileDone(pdfJob, name, name + ".part"));
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_THAT(said, HasSubstr(name + ".part: cannot move to "));
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(readFile(name + ".part"), "the document");
    }
    chmod(file("read-only").c_str(), 0755);
    deliver();
    EXPECT_THAT(told, ElementsAre("(failed)", "(failed)"));
    std::this_thread::sleep_for(100ms);
    EXPECT_NE(access(log.c_str(), F_OK), 0);  // no application was started
}

TEST_F(CompletionTest, ADocumentThatFailsToWriteTellsTheClient)
{
    // A plain file stands where the folder should be: no writer can open
    // its document there.
    writeFile(file("plain-file"), "not a folder");
    const int formats[] = {SavePDF, SavePlainText, SaveTIFF, SavePNG, 99};
    testing::internal::CaptureStderr();
    for (const int format : formats) {
        auto j = job(page(64, 48, 1, 8, 100), format, 1);
        const std::string path = file(std::string("plain-file/Scan.") + formatExtension(format));
        if (formatUsesPdfWriter(format)) {
            controller.writers().exportLQPDF(*j, path, false);
            controller.writers().finishLQPDF(*j, path);
        } else if (formatUsesBitmapWriter(format)) {
            controller.writers().exportLQBitmap(*j, path, false);
            controller.writers().finishLQBitmap(*j, path);
        } else {
            controller.writers().exportCGBitmap(*j, path, false);
        }
    }
    testing::internal::GetCapturedStderr();
    deliver();
    EXPECT_THAT(told, ElementsAre("(failed)", "(failed)", "(failed)", "(failed)", "(failed)"));
    EXPECT_TRUE(toldOnMainThread);
    EXPECT_THAT(files(), ElementsAre("plain-file"));
}

TEST_F(CompletionTest, TheApplicationGetsThePathAsOneArgument)
{
    const std::string log = file("launched.log");
    controller.completion().setApplicationPath(desktopEntry(log));
    ui.settings.prefNotifyApplication->setState(1);
    const std::string odd = file("Scan 1; rm -rf x $HOME.pdf");
    writeFile(odd, "%PDF");
    EXPECT_TRUE(controller.completion().notifyFileDone(pdfJob, odd, odd));
    ASSERT_TRUE(waitForFile(log));
    for (int i = 0; i < 100 && readFile(log).empty(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(readFile(log), odd + "\n");
}

TEST_F(CompletionTest, AnApplicationThatCannotStartIsAlerted)
{
    platform::Responder responder;
    responder.expect({.title = "Open with:"});
    const std::string entry = desktopEntry(file("never.log"), file("no-such-program"));
    controller.completion().setApplicationPath(entry);
    ui.settings.prefNotifyApplication->setState(1);
    writeFile(file("scan.pdf"), "%PDF");
    controller.completion().notifyFileDone(pdfJob, file("scan.pdf"), file("scan.pdf"));
    deliver();
    const auto records = responder.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_THAT(records[0].informativeText, testing::StartsWith("The application '" + entry + "' failed to launch.\nError code: -"));
    EXPECT_THAT(records[0].buttons, ElementsAre("OK"));
}

TEST_F(CompletionTest, APrintTheSpoolerRefusedKeepsTheFile)
{
    ui.settings.prefNotifyPrinter->setState(1);
    ui.settings.prefKeepPrintedFile->setState(0);
    writeFile(file("scan.pdf"), "%PDF");
    std::string said;
    // libcups reads its server once per thread: a fresh thread finds none.
    std::thread worker([&] {
        setenv("CUPS_SERVER", file("no-scheduler.sock").c_str(), 1);
        testing::internal::CaptureStderr();
        controller.completion().notifyFileDone(pdfJob, file("scan.pdf"), file("scan.pdf"));
        said = testing::internal::GetCapturedStderr();
        unsetenv("CUPS_SERVER");
    });
    worker.join();
    EXPECT_THAT(said, HasSubstr("scan.pdf: not printed: "));
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(readFile(file("scan.pdf")), "%PDF");
}

// What the spooler receives of image files is judged against a private
// scheduler (CompletionPrintTest); here, a file that cannot be read.
TEST_F(CompletionTest, AnUnreadableImageFileIsNotComposed)
{
    testing::internal::CaptureStderr();
    EXPECT_FALSE(PrintController::composeImagePdf(file("missing.tif"), file("missing.pdf")));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("missing.tif"));
}

}  // namespace
