// Printing finished files, judged by a private CUPS scheduler whose raw
// queues copy each job's document to a file that pdfinfo reads: what the
// spooler receives for a PDF and for image files, when the printed file is
// removed, and the printer the print controller chooses.
//
// The completion runs on a worker thread, as it does in the program; a
// fresh thread reads CUPS_SERVER anew and so finds the private scheduler.

#include "WriterTestSupport.hpp"

#include "app/output/PrintController.hpp"
#include "app/page/SaveType.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/print/PrintPanel.hpp"
#include "platform/ui/Responder.hpp"

#include "PrivateScheduler.hpp"

#include <gmock/gmock.h>

#include <thread>
#include <unistd.h>

using namespace writertest;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::quoted;

namespace {

using namespace std::chrono_literals;

class CompletionPrintTest : public WriterTest
{
protected:
    static void SetUpTestSuite()
    {
        try {
            scheduler = new testsupport::PrivateScheduler({{"Office"}, {"Second"}, {"Refusing", false}});
        } catch (const std::exception& error) {
            FAIL() << error.what();
        }
    }

    static void TearDownTestSuite()
    {
        delete scheduler;
        scheduler = nullptr;
    }

    CompletionPrintTest()
    {
        ui.settings.prefNotifyPrinter->setState(1);
        controller.completion().setScanClient([this](const std::optional<std::string>& path, const ScanDoneDelegate*, const std::string&) {
            told.push_back(path.value_or("(failed)"));
        });
    }

    ~CompletionPrintTest() override { deliver(); }

    static void deliver() { platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, 0s, false); }

    // Completes `path` as a document of `format` on a worker thread; answers
    // what it wrote on standard error.
    std::string complete(const std::string& path, int format)
    {
        image_job job;
        job.format = format;
        std::string said;
        std::thread worker([&] {
            testing::internal::CaptureStderr();
            EXPECT_TRUE(controller.completion().notifyFileDone(job, path, path));
            said = testing::internal::GetCapturedStderr();
        });
        worker.join();
        deliver();
        return said;
    }

    // The page sizes pdfinfo reads in the queue's next document.
    std::string spooledPageSizes(const std::string& queue, int pages)
    {
        const std::string spooled = scheduler->takeOutput(queue);
        EXPECT_FALSE(spooled.empty()) << "nothing reached " << queue;
        judge("qpdf --check " + quoted(spooled));
        EXPECT_THAT(judge("pdfinfo " + quoted(spooled)), HasSubstr("Pages:           " + std::to_string(pages)));
        return judge("pdfinfo -f 1 -l " + std::to_string(pages) + " " + quoted(spooled) +
                     " | sed -n 's/^Page *[0-9]* size: *//p'");
    }

    static testsupport::PrivateScheduler* scheduler;
    std::vector<std::string> told;
};

testsupport::PrivateScheduler* CompletionPrintTest::scheduler = nullptr;

TEST_F(CompletionPrintTest, APdfPrintsAsItIsThenIsRemoved)
{
    ui.settings.prefKeepPrintedFile->setState(0);
    const std::string scan = testsupport::threeMediaBoxPdf(file("Scan 1.pdf"));
    const std::string original = testsupport::readFile(scan);
    EXPECT_EQ(complete(scan, SaveCompressedPDF), "");

    const std::string spooled = scheduler->takeOutput("Office");
    ASSERT_FALSE(spooled.empty());
    EXPECT_EQ(testsupport::readFile(spooled), original);
    const std::string boxes = judge("pdfinfo -box -f 1 -l 3 " + quoted(spooled) + " | grep MediaBox");
    EXPECT_EQ(boxes, "Page    1 MediaBox:      0.00     0.00   300.00   400.00\n"
                     "Page    2 MediaBox:      0.00     0.00   595.00   842.00\n"
                     "Page    3 MediaBox:      0.00     0.00   612.00   792.00\n");
    // The spooler holds it: the scan is removed, and the client still told.
    EXPECT_NE(access(scan.c_str(), F_OK), 0);
    EXPECT_THAT(told, ElementsAre(scan));
}

TEST_F(CompletionPrintTest, ImageFilesPrintAsPagesSizedByTheirResolutions)
{
    ui.settings.prefKeepPrintedFile->setState(1);
    // Three TIFF pages at 100, 200 and 300 dpi.
    std::string pages;
    for (const int dpi : {100, 200, 300}) {
        const std::string one = file(std::to_string(dpi) + ".tif");
        judge("convert -size 300x150 xc:gray -units PixelsPerInch -density " + std::to_string(dpi) + " " +
              quoted(one));
        pages += " " + quoted(one);
    }
    judge("tiffcp" + pages + " " + quoted(file("three.tif")));
    EXPECT_EQ(complete(file("three.tif"), SaveTIFF), "");
    EXPECT_EQ(spooledPageSizes("Office", 3), "216 x 108 pts\n108 x 54 pts\n72 x 36 pts\n");

    // A file without resolution prints at 72 dpi: a point per pixel.
    judge("convert -size 300x150 xc:gray " + quoted(file("plain.pnm")));
    EXPECT_EQ(complete(file("plain.pnm"), SavePNM), "");
    EXPECT_EQ(spooledPageSizes("Office", 1), "300 x 150 pts\n");

    // "Keep printed file" keeps both.
    EXPECT_EQ(access(file("three.tif").c_str(), F_OK), 0);
    EXPECT_EQ(access(file("plain.pnm").c_str(), F_OK), 0);
    EXPECT_THAT(told, ElementsAre(file("three.tif"), file("plain.pnm")));
}

TEST_F(CompletionPrintTest, AnImageFileWithAnUnreadablePageIsNeitherPrintedNorRemoved)
{
    ui.settings.prefKeepPrintedFile->setState(0);
    judge("convert -size 300x150 xc:gray " + quoted(file("first.tif")));
    judge("tiffcp " + quoted(file("first.tif")) + " " + quoted(file("first.tif")) + " " + quoted(file("two.tif")));
    // The second page's compression is one no reader knows.
    judge("tiffset -d 1 -s 259 99 " + quoted(file("two.tif")));
    const std::string said = complete(file("two.tif"), SaveTIFF);
    EXPECT_THAT(said, HasSubstr("two.tif: cannot compose the image file into a document to print"));
    // Printing the first page alone would have removed the scan.
    EXPECT_EQ(access(file("two.tif").c_str(), F_OK), 0);
}

TEST_F(CompletionPrintTest, AJobTheQueueRefusesKeepsTheFile)
{
    ui.settings.prefKeepPrintedFile->setState(0);
    controller.completion().printController().setPrinterName("Refusing");
    const std::string scan = testsupport::threeMediaBoxPdf(file("refused.pdf"));
    const std::string said = complete(scan, SavePDF);
    EXPECT_THAT(said, HasSubstr("refused.pdf: not printed: Refusing: "));
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(access(scan.c_str(), F_OK), 0);
    EXPECT_THAT(told, ElementsAre(scan));
}

TEST_F(CompletionPrintTest, ANameOfOneBlankCountsAsNone)
{
    PrintController& pc = controller.completion().printController();
    struct Case {
        std::optional<std::string> stored;
        std::string printer;
    };
    const Case cases[] = {{std::nullopt, "Office"}, {" ", "Office"}, {"", "Office"}, {"Second", "Second"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        pc.setPrinterName(c.stored);
        EXPECT_EQ(pc.getPrinterName(), c.printer);
    }
    // The default destination, once asked for, is the stored name.
    pc.setPrinterName(" ");
    pc.getPrinterName();
    ASSERT_EQ(testsupport::run("lpadmin -d Second", true).status, 0);
    EXPECT_EQ(pc.getPrinterName(), "Office");
    ASSERT_EQ(testsupport::run("lpadmin -d Office", true).status, 0);
}

TEST_F(CompletionPrintTest, ThePrinterIsChosenThroughThePrintPanel)
{
    PrintController& pc = controller.completion().printController();
    const platform::PrintSettings settings{{"media", "A4"}, {"sides", "two-sided-long-edge"}};
    pc.setPrintInfo(settings);
    platform::Responder responder([](const std::string& what) { ADD_FAILURE() << what; });
    responder.expect({.title = "Print", .act = [](platform::Window& window) {
                          auto& panel = dynamic_cast<platform::PrintPanel&>(window);
                          EXPECT_EQ(panel.promptTitle(), "Save");
                          panel.printerPopUp()->selectItemWithTitle("Second");
                      }});
    responder.expect({.title = "Print", .button = 1});
    pc.choosePrinter();
    EXPECT_EQ(pc.getPrinterName(), "Second");
    pc.choosePrinter();  // cancelled: the choice stays
    EXPECT_EQ(pc.getPrinterName(), "Second");
    EXPECT_EQ(pc.getPrintInfo(), settings);

    // The settings reach the spooler as the job's options.
    ui.settings.prefKeepPrintedFile->setState(1);
    const std::string scan = testsupport::threeMediaBoxPdf(file("options.pdf"));
    complete(scan, SavePDF);
    const std::string spooled = scheduler->takeOutput("Second");
    ASSERT_FALSE(spooled.empty());
    const std::string options = testsupport::readFile(spooled + ".options");
    EXPECT_THAT(options, HasSubstr("media=A4"));
    EXPECT_THAT(options, HasSubstr("sides=two-sided-long-edge"));
}

TEST_F(CompletionPrintTest, ThePrintersChooseButtonShowsAndKeepsTheChoice)
{
    controller.completion().printController().setPrintInfo({{"copies", "2"}});
    ui.settings.prefNotifyPrinter->setState(0);
    platform::Responder responder([](const std::string& what) { ADD_FAILURE() << "unexpected: " << what; });
    responder.expect({.title = "Print", .act = [](platform::Window& window) {
                          dynamic_cast<platform::PrintPanel&>(window).printerPopUp()->selectItemWithTitle("Second");
                      }});
    ui.settings.choosePrinterButton->performClick();
    EXPECT_TRUE(ui.settings.prefNotifyPrinter->isOn());
    EXPECT_EQ(ui.settings.prefPrinterName->stringValue(), "Second");
    EXPECT_EQ(controller.handlers().getPrinterName(), "Second");
    EXPECT_EQ(controller.completion().printController().getPrinterName(), "Second");
    EXPECT_EQ(controller.handlers().getPrintSettings(), (platform::PrintSettings{{"copies", "2"}}));

    // Cancelled, the printer stays chosen and printing on; with a printer
    // chosen, switching printing on asks nothing.
    responder.expect({.title = "Print", .button = 1});
    ui.settings.choosePrinterButton->performClick();
    EXPECT_TRUE(ui.settings.prefNotifyPrinter->isOn());
    ui.settings.prefNotifyPrinter->performClick();
    ui.settings.prefNotifyPrinter->performClick();
    EXPECT_TRUE(ui.settings.prefNotifyPrinter->isOn());
    EXPECT_EQ(responder.records().size(), 2u);
    EXPECT_EQ(controller.handlers().getPrinterName(), "Second");
}

}  // namespace
