// The progress panel's lines written from many threads at once, as worker
// threads report each page's step while the main thread reads and redraws.

#include "app/panels/Progress.hpp"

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
