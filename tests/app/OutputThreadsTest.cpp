// The output side across threads: pages queued by a delivering thread are
// post-processed by the controller's workers, named on the main thread in
// scan order and handed to the writers; a template expanded on a worker
// asks for its keyword on the main thread.

#include "app/AppController.hpp"

#include "MainLoop.hpp"
#include "OutputTestSupport.hpp"
#include "TestSupport.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/ui/Responder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using platform::TokenFieldItem;
using testing::ElementsAre;

namespace {

// Turns the main loop until `done` holds; fails after a minute.
void runMainLoopUntil(const std::function<bool()>& done)
{
    ASSERT_TRUE(testsupport::serveMainUntil(done, platform::kDefaultRunLoopMode, 60s)) << "the workers did not finish";
}

class OutputThreadsTest : public testing::Test
{
protected:
    OutputThreadsTest() : responder([](const std::string& what) { ADD_FAILURE() << what; }) {}

    platform::Responder responder;
    MainInterface ui = buildMainInterface();
    testsupport::TempDir dir;
};

}  // namespace

TEST_F(OutputThreadsTest, PagesFromADeliveringThreadAreNamedAndWrittenInScanOrder)
{
    auto controller = outputtest::launchController(ui);
    outputtest::RecordingWriters writers;
    controller->batch().documentOutput().setWriters(writers);
    ui.settings.prefFolder->setStringValue(dir.path());
    ui.settings.prefOnExistingFiles->selectItemAt(1);  // increase the sequence number
    ui.settings.prefEditFilename->setState(platform::kStateOff);
    ui.settings.prefDocumentSeparation->setState(platform::kStateOn);
    ui.settings.prefSeparationField->setIntValue(2);

    std::thread producer([&] {
        for (int page = 1; page <= 5; ++page)
            controller->batch().queueImage(outputtest::whitePage(30 + page, 20), page, 0, 0, false, false, false,
                                   std::nullopt);
        controller->batch().queueEnd(kRealEndMarker);
    });
    runMainLoopUntil([&] { return writers.written().size() == 8; });
    producer.join();

    EXPECT_EQ(writers.documents(), "[1 2][3 4][5]");
    std::vector<std::string> files;
    for (const auto& written : writers.written())
        files.push_back(written.filename.substr(dir.path().size() + 1));
    EXPECT_THAT(files, ElementsAre("Scan-001.pdf", "Scan-001.pdf", "Scan-001.pdf", "Scan-002.pdf", "Scan-002.pdf",
                                   "Scan-002.pdf", "Scan-003.pdf", "Scan-003.pdf"));
    // Each page is written with its own image.
    EXPECT_EQ(writers.written()[3].width, 33);
}

TEST_F(OutputThreadsTest, AKeywordMetOnAWorkerIsAskedForOnTheMainThread)
{
    responder.expect({.title = "", .act = [](platform::Window& panel) {
                          const auto views = panel.contentView()->subviews();
                          std::static_pointer_cast<platform::TextField>(views.at(1))->typeText("Approved");
                      }});
    FilenameTokenController& imprint = *ui.settings.tokenControllerImprinter;
    imprint.tokenField()->setObjectValue({{TokenFieldItem::Kind::Token, "[*]"}, {TokenFieldItem::Kind::Text, "!"}});
    image_job job;
    std::atomic<bool> done = false;
    std::string imprinted;
    std::thread worker([&] {
        std::string error;
        imprinted = imprint.getFilenameForPage(1, 1, 1, std::chrono::system_clock::now(), &job, &error);
        done = true;
    });
    runMainLoopUntil([&] { return done.load(); });
    worker.join();
    EXPECT_EQ(imprinted, "Approved!");
    EXPECT_EQ(responder.unused(), 0u);
}
