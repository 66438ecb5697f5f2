// User defaults shared by threads that set, read, save and reload at once.

#include "platform/foundation/UserDefaults.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using platform::UserDefaults;

namespace {

// Eight threads share one UserDefaults object, each writing two keys of its own, reading the next
// thread's two and saving now and then, while second instances open the same file. Once all
// threads are joined, a last save is read back to show that no thread's final value was lost.
TEST(UserDefaultsThreads, SetReadSaveAndLoadAtOnce)
{
    testsupport::TempDir dir;
    const std::string file = dir.file("threads.plist");
    UserDefaults defaults(file);
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string own = "thread " + std::to_string(t);
            // The modulo closes the ring: thread 7 reads the keys of thread 0.
            const std::string other = "thread " + std::to_string((t + 1) % kThreads);
            for (int round = 0; round < kRounds; ++round) {
                defaults.setInteger(own, round);
                defaults.setObject(own + " text", std::to_string(round));
                // Another thread's value is whole: absent, or one it wrote.
                const std::int64_t seen = defaults.integerForKey(other);
                // The neighbour may not have written yet, so an absent integer has to pass this
                // range check too.
                EXPECT_TRUE(seen >= 0 && seen < kRounds);
                const auto text = defaults.stringForKey(other + " text");
                if (text) {
                    EXPECT_LT(std::stoi(*text), kRounds);
                }
                if (round % 50 == 0) {
                    EXPECT_TRUE(defaults.synchronize());
                }
                // Readers of the file see one whole save or another.
                if (round % 50 == 25) {
                    // This thread's own save in round 0 has already returned, so its key must be
                    // in the file whichever thread saved last.
                    const UserDefaults reader(file);
                    EXPECT_TRUE(reader.objectForKey(own));
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // The last save inside a thread is in round 150, so only this one is sure to cover round 199.
    ASSERT_TRUE(defaults.synchronize());
    const UserDefaults reread(file);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(reread.integerForKey("thread " + std::to_string(t)), kRounds - 1);
        EXPECT_EQ(reread.stringForKey("thread " + std::to_string(t) + " text"), std::to_string(kRounds - 1));
    }
}

}  // namespace
