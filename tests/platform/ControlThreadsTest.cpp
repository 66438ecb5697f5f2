// Control values read by worker threads while the main thread changes them.

#include "platform/ui/Button.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/ValueControls.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

TEST(ControlThreads, WorkersReadWhileTheMainThreadSets)
{
    constexpr int kWorkers = 8;
    constexpr int kChanges = 100000;
    auto ocr = std::make_shared<Button>(ButtonType::Checkbox, "Create searchable documents");
    auto folder = std::make_shared<TextField>("~/Documents");
    auto format = std::make_shared<PopUpButton>();
    format->addItem("PDF", 0);
    format->addItem("TIFF", 4);
    auto bar = std::make_shared<ProgressIndicator>();
    const std::string kLong(200, 'x');  // too long for the short-string buffer

    std::atomic<bool> done{false};
    std::atomic<long> torn{0};
    std::vector<std::thread> workers;
    // Workers may read before the first change below, so the starting values have to be among the
    // accepted ones too: off, "~/Documents" and tag 0 or 4.
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            while (!done) {
                const int state = ocr->state();
                const std::string path = folder->stringValue();
                const int tag = format->selectedTag();
                // Reading and setting are two separate calls, so increments from different workers
                // can overwrite each other. That is why no final value of the bar is checked.
                bar->setDoubleValue(bar->doubleValue() + 1);  // workers write the bar too
                // Every read is one of the values set, never a mixture.
                if ((state != kStateOn && state != kStateOff) || (path != "~/Documents" && path != kLong)
                    || (tag != 0 && tag != 4))
                    ++torn;
            }
        });
    }
    // The three controls change one after another, so a worker may see a new state beside an old
    // path; each value is judged by itself. The count is even, so the last i is 99999, which is
    // odd and leaves the values expected at the end.
    for (int i = 0; i < kChanges; ++i) {
        ocr->setState(i % 2);
        folder->setStringValue(i % 2 ? kLong : "~/Documents");
        format->selectItemWithTag(i % 2 ? 4 : 0);
    }
    // Set after the last change, this ends the workers' loops; joining them first makes the count
    // of torn reads final.
    done = true;
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(ocr->state(), kStateOn);
    EXPECT_EQ(folder->stringValue(), kLong);
    EXPECT_EQ(format->selectedTag(), 4);
}
