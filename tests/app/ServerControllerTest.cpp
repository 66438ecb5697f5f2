// The bridge server: a python3 client written from the link's protocol note
// drives a fake scan and reads its pages, a TWAIN application acquires them
// through the bridge, and the server's sessions in the settings window end by
// cancel or by the client's death.

#include "app/services/ServerController.hpp"

#include "app/jobs/PagePipeline.hpp"
#include "ChildProcess.hpp"
#include "FakeScannerAppTest.hpp"
#include "platform/foundation/Bundle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

std::string clientScript()
{
    return testsupport::fromEnvironment("ONDREL_SOURCE_DIR") + "/tests/platform/ipc/ipc_client.py";
}

// Grey pixels that no step of the pipeline mistakes for anything.
std::string randomSamples(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string samples(count, '\0');
    for (char& sample : samples)
        sample = char(generator() & 0xFF);
    return samples;
}

class ServerControllerTest : public FakeScannerAppTest
{
protected:
    ServerControllerTest()
    {
        controller->scanFlow().stopTimer();
        ui.settings.prefRotate->selectItemAt(RotateNone);
        server = controller->bridgeServer();
    }

    // A grey page of `width` × `height` with random samples, as the bridge must read it.
    std::unique_ptr<Image> page(int width, int height, unsigned seed)
    {
        auto image = std::make_unique<Image>();
        image->bps = 8;
        image->spp = 1;
        image->resize(width, height);
        const std::string samples = randomSamples(std::size_t(width) * std::size_t(height), seed);
        std::copy(samples.begin(), samples.end(), image->getRawData());
        return image;
    }
    void queuePage(std::unique_ptr<Image> image, int number)
    {
        server->finishScannedPage(std::move(image), number, 0, 0);
    }
    ServerController* server = nullptr;
};

}  // namespace

TEST_F(ServerControllerTest, APythonClientReadsTheRowsOfAFakeFeederScan)
{
    ASSERT_TRUE(server->isRegistered());
    chooseSource("ADF Front");
    // Page 1: PNM without resolution; page 2: PNG at 200 × 300 dpi, made by
    // ImageMagick from a PNM. The bridge must read exactly their samples.
    const std::string first = randomSamples(13 * 400, 1), second = randomSamples(70 * 90, 2);
    testsupport::writeFile(dir.file("page1.pgm"), "P5 13 400 255\n" + first);
    testsupport::writeFile(dir.file("page2.pgm"), "P5 70 90 255\n" + second);
    const auto made = testsupport::run("convert " + testsupport::quoted(dir.file("page2.pgm")) +
                                       " -units PixelsPerInch -density 200x300 -define png:color-type=0 -depth 8 " +
                                       testsupport::quoted(dir.file("page2.png")), true);
    ASSERT_EQ(made.status, 0) << made.output;
    testsupport::writeFile(dir.file("expected.raw"), first + second);
    fake->addPages({dir.file("page1.pgm"), dir.file("page2.png")});

    const std::string out = dir.file("read.raw");
    ChildProcess client({"/usr/bin/python3", clientScript(), platform::Bundle::main().path(),
                         "call:startScanWithUI:andProgress:/b0/b1", "wait:availableImages=2", "wait:isScanning=false",
                         "call:getImageProperties", "read-page:" + out + ":4096", "call:getImageProperties",
                         "read-page:" + out + ":4096", "call:availableImages", "call:readImageData:/c4096"});
    EXPECT_EQ(client.finish(), 0) << client.output();
    EXPECT_THAT(client.lines(),
                testing::ElementsAre(
                    "null", "waited availableImages", "waited isScanning",
                    R"({"depth": 8, "height": 400, "samples": 1, "width": 13, "xresolution": 0, "yresolution": 0})",
                    "blocks 2",
                    R"({"depth": 8, "height": 90, "samples": 1, "width": 70, "xresolution": 200, "yresolution": 300})",
                    "blocks 2", "0", "null"));
    const auto compared = testsupport::run("cmp " + testsupport::quoted(dir.file("expected.raw")) + " " +
                                           testsupport::quoted(out), true);
    EXPECT_EQ(compared.status, 0) << compared.output;
    EXPECT_FALSE(controller->progressPanel()->panel()->isVisible());
    EXPECT_TRUE(responder.records().empty());
}

TEST_F(ServerControllerTest, ReadsRunToTheEndOfEachPageWithPackedRows)
{
    // An empty queue answers nothing.
    EXPECT_EQ(server->availableImages(), 0u);
    EXPECT_FALSE(server->getImageProperties());
    EXPECT_FALSE(server->readImageData(16));
    server->popImage();

    // Rows padded to 16 bytes leave the server 10 bytes each.
    auto padded = page(10, 3, 3);
    const std::string samples(reinterpret_cast<const char*>(padded->getRawData()), 30);
    padded->restride(16);
    queuePage(std::move(padded), 1);
    queuePage(page(4, 1, 4), 2);
    EXPECT_EQ(server->availableImages(), 2u);
    EXPECT_EQ(*server->readImageData(8), samples.substr(0, 8));
    EXPECT_EQ(*server->readImageData(100), samples.substr(8));  // only the rest
    EXPECT_EQ(*server->readImageData(100), "");
    server->popImage();
    EXPECT_EQ(server->readImageData(100)->size(), 4u);  // the next page from its first byte

    // A new session starts from an empty queue.
    queuePage(page(4, 1, 5), 3);
    server->startScanWithUI(true, false);
    EXPECT_EQ(server->availableImages(), 0u);
    server->cleanup();
}

TEST_F(ServerControllerTest, TheSettingsWindowInItsBridgeFormAndItsCancel)
{
    platform::TabView& tabs = *ui.settings.tabView;
    const int tabCount = tabs.numberOfItems();
    const auto firstTab = tabs.itemAt(0);
    server->untweakUI();  // nothing to undo
    EXPECT_EQ(tabs.numberOfItems(), tabCount);

    const int activations = platform::Application::shared().activationCount();
    server->startScanWithUI(true, false);
    server->tweakUI();
    EXPECT_EQ(tabs.numberOfItems(), tabCount - 1);  // one tab, however often
    EXPECT_NE(tabs.itemAt(0), firstTab);
    EXPECT_TRUE(ui.settings.window->isVisible());
    EXPECT_GT(platform::Application::shared().activationCount(), activations);

    // The Scan button starts a bridge scan with the progress panel, the
    // scanner programmed from the settings first.
    testsupport::writeFile(dir.file("page.pgm"), "P5 4 2 255\n" + randomSamples(8, 6));
    fake->addPages({dir.file("page.pgm")});
    fake->clearCalls();
    ui.settings.scanButton->sendAction();
    EXPECT_TRUE(fake->calledBeforeStart("SetValue resolution"));
    EXPECT_TRUE(controller->progressPanel()->isModal());
    EXPECT_FALSE(controller->scanFlow().isScanning());  // not the controller's scan
    // The end of the scan hides the panel.
    serveUntil([&] { return server->availableImages() == 1 && !server->isScanning(); });
    EXPECT_FALSE(controller->progressPanel()->isModal());

    // Closing the window cancels the session.
    EXPECT_FALSE(server->wasCancelled());
    ui.settings.window->performClose();
    EXPECT_TRUE(server->wasCancelled());
    EXPECT_EQ(server->availableImages(), 0u);
    EXPECT_EQ(tabs.numberOfItems(), tabCount);
    EXPECT_EQ(tabs.itemAt(0), firstTab);

    // Out of the session the Scan button is the controller's again.
    fake->addPages({dir.file("page.pgm")});
    ui.settings.scanButton->sendAction();
    EXPECT_TRUE(controller->scanFlow().isScanning());
    serveUntil([&] { return !controller->scanFlow().isScanning() && !controller->batch().documentsPending(); });
    EXPECT_EQ(server->availableImages(), 0u);

    // A new session clears the cancel; a scan without interface shows no panel.
    fake->addPages({dir.file("page.pgm")});
    server->startScanWithUI(false, true);
    EXPECT_FALSE(server->wasCancelled());
    EXPECT_FALSE(server->isUITweaked());
    EXPECT_FALSE(controller->progressPanel()->isModal());
    EXPECT_FALSE(controller->progressPanel()->panel()->isVisible());
    serveUntil([&] { return server->availableImages() == 1 && !server->isScanning(); });
}

TEST_F(ServerControllerTest, AClientsDeathEndsItsSession)
{
    const int tabCount = ui.settings.tabView->numberOfItems();
    ChildProcess client({"/usr/bin/python3", clientScript(), platform::Bundle::main().path(),
                         "call:startScanWithUI:andProgress:/b1/b0", "wait:availableImages=1"});
    ASSERT_TRUE(client.waitForOutput("null\n")) << client.output();
    EXPECT_TRUE(server->isUITweaked());
    queuePage(page(4, 1, 7), 1);
    EXPECT_EQ(client.finish(), 0) << client.output();
    serveUntil([&] { return server->server()->connectionCount() == 0; });
    EXPECT_EQ(server->availableImages(), 0u);
    EXPECT_FALSE(server->isUITweaked());
    EXPECT_EQ(ui.settings.tabView->numberOfItems(), tabCount);
    EXPECT_FALSE(ui.settings.window->isVisible());
    EXPECT_FALSE(server->wasCancelled());
}

// twainapp loads the bridge through our manager from a data-source folder
// whose "Ondrel Bridge.ds/Contents" links into the build's bundle, and
// acquires the fake scanner's pages through the running server.
TEST_F(ServerControllerTest, ATwainApplicationAcquiresTheScannersPagesThroughTheBridge)
{
    ASSERT_TRUE(server->isRegistered());
    chooseSource("ADF Front");
    // Rows of 300 bytes through buffers of 1000: chunks of three rows.
    const std::string first = randomSamples(300 * 7, 1), second = randomSamples(300 * 5, 2);
    testsupport::writeFile(dir.file("page1.pgm"), "P5 300 7 255\n" + first);
    testsupport::writeFile(dir.file("page2.pgm"), "P5 300 5 255\n" + second);
    fake->addPages({dir.file("page1.pgm"), dir.file("page2.pgm")});

    const std::string sources = dir.file("TWAIN Data Sources");
    std::filesystem::create_directories(sources + "/Ondrel Bridge.ds");
    std::filesystem::create_directory_symlink(
        platform::Bundle::main().path() + "/Contents/Resources/Ondrel Bridge.ds/Contents",
        sources + "/Ondrel Bridge.ds/Contents");
    const std::string out = dir.file("acquired");
    std::filesystem::create_directory(out);
    testsupport::ChildProcess twainapp({"env", "ONDREL_TWAIN_SOURCES=" + sources,
                                        testsupport::fromEnvironment("ONDREL_TWAINAPP"), "--source", "Ondrel Bridge",
                                        "--buffer", "1000", "--out", out});
    ASSERT_EQ(twainapp.finish(), 0) << twainapp.output();
    // twainapp's own lines, without the bridge's log on standard error.
    std::string log;
    for (const std::string& line : twainapp.lines())
        if (line.rfind("Ondrel Bridge: ", 0) != 0)
            log += line + "\n";
    EXPECT_NE(log.find("rows 3 bytes 900\nDG_IMAGE/DAT_IMAGEMEMXFER/MSG_GET 0 0\nrows 3 bytes 900\n"
                       "DG_IMAGE/DAT_IMAGEMEMXFER/MSG_GET 6 0\nrows 1 bytes 300\n"),
              std::string::npos)
        << twainapp.output();

    // ImageMagick reads back what twainapp wrote; cmp compares the samples.
    testsupport::writeFile(dir.file("expected.raw"), first + second);
    const auto samples = testsupport::run("convert " + testsupport::quoted(out + "/page-1.pnm") + " " +
                                              testsupport::quoted(out + "/page-2.pnm") + " -append -depth 8 gray:" +
                                              testsupport::quoted(dir.file("acquired.raw")),
                                          true);
    ASSERT_EQ(samples.status, 0) << samples.output;
    const auto compared = testsupport::run(
        "cmp " + testsupport::quoted(dir.file("expected.raw")) + " " + testsupport::quoted(dir.file("acquired.raw")),
        true);
    EXPECT_EQ(compared.status, 0) << compared.output;
    EXPECT_TRUE(responder.records().empty());
}
