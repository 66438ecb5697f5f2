// The progress panel's lines written from many threads at once, as worker
// threads report each page's step while the main thread reads and redraws;
// the batch's meter fed from many threads while the main thread reads it.

#include "app/panels/Progress.hpp"
#include "app/panels/BatchMeter.hpp"

#include "platform/foundation/RunLoop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Every text a writer writes is one letter repeated, and of a length of its
// own, so a torn text (two writers' bytes mixed) shows as mixed letters.
bool isOneWritersText(const std::string& text)
{
    return text.empty() || text.find_first_not_of(text.front()) == std::string::npos;
}

}  // namespace

TEST(ProgressThreads, WorkersWriteTheSecondLineWhileTheMainThreadReadsIt)
{
    const std::string file = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                             "/progress-threads-" + std::to_string(::getpid()) + ".plist";
    platform::UserDefaults defaults(file);
    Progress progress(defaults);

    constexpr int kWriters = 8;
    constexpr int kWritesEach = 2000;
    std::atomic<int> running{kWriters};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kWritesEach; ++i) {
                progress.setInfo2(std::string(std::size_t(10 + (i + w) % 50), char('a' + w)));
                if (i % 100 == 0)
                    progress.setHeadline(std::string(8, char('A' + w)));
            }
            --running;
        });
    }
    int reads = 0;
    while (running > 0) {
        const std::string text = progress.infoTextField2()->stringValue();
        ASSERT_TRUE(isOneWritersText(text)) << text;
        ASSERT_TRUE(isOneWritersText(progress.headlineTextField()->stringValue()));
        ++reads;
        // The redraws the writers asked for run here.
        platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, 0s, false);
    }
    for (auto& t : writers)
        t.join();
    platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, 0s, false);
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(isOneWritersText(progress.infoTextField2()->stringValue()));
    std::remove(file.c_str());
}

// The batch's meter fed as the pipeline feeds it: the producer queues pages,
// workers report steps of the pages they hold, out of order, and finish them
// in order, while the main thread takes snapshots: the page shown and the
// total never go back, and the file shown is always that page's.
TEST(ProgressThreads, TheMeterShownFromManyReportersNeverGoesBack)
{
    BatchMeter meter;
    const int batch = meter.beginBatch();
    constexpr int kPages = 400;
    constexpr int kWorkers = 6;
    const auto fileOf = [](int page) { return "/in/file" + std::to_string(page) + ".png"; };
    std::atomic<int> queued{0}, done{0};
    std::thread producer([&] {
        for (int page = 1; page <= kPages; ++page) {
            meter.reading(fileOf(page), 1, 1);
            meter.pageQueued(batch, page, fileOf(page));
            queued = page;
        }
        meter.allDelivered(batch);
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int page = w + 1; page <= kPages; page += kWorkers) {
                while (queued < page)
                    std::this_thread::yield();
                meter.stage(batch, page, PageStage::Processing, "Deskew");
                meter.stage(batch, page, PageStage::Writing, "Save");
                // In order: a page is done after the page before it.
                while (done != page - 1)
                    std::this_thread::yield();
                meter.pagesDone(batch, 1);
                done = page;
            }
        });
    }
    // What goes wrong is noted and judged once the threads are joined.
    int lastPage = 0, lastTotal = 0;
    std::vector<std::string> wrong;
    while (done < kPages) {
        const BatchMeter::Snapshot shot = meter.snapshot();
        if (shot.page < lastPage || shot.expected < lastTotal)
            wrong.push_back("went back to page " + std::to_string(shot.page) + " of " + std::to_string(shot.expected));
        if (shot.page > 0 && shot.file != fileOf(shot.page))
            wrong.push_back("page " + std::to_string(shot.page) + " shown with " + shot.file);
        lastPage = shot.page;
        lastTotal = shot.expected;
    }
    producer.join();
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    EXPECT_EQ(meter.snapshot().page, kPages);
    EXPECT_TRUE(meter.snapshot().totalKnown);
}
