// Condition locks: turn passing between threads, the job queue's hand-over,
// and timed waits on the fake clock.

#include "platform/foundation/ConditionLock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::Clock;
using platform::ConditionLock;

TEST(ConditionLock, SixteenThreadsPassTheTurnInStrictOrder)
{
    // The ordered-output protocol: the condition names whose turn it is; the
    // holder does its work and hands the turn to the next number.
    constexpr int kThreads = 16;
    constexpr int kTurns = 10000;
    ConditionLock turn(0);
    std::vector<int> order;  // written only by the thread holding the lock
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = t; n < kTurns; n += kThreads) {
                turn.lockWhen(n);
                order.push_back(t);
                turn.unlockWith(n + 1);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    ASSERT_EQ(order.size(), size_t(kTurns));
    for (int n = 0; n < kTurns; ++n)
        ASSERT_EQ(order[n], n % kThreads) << "turn " << n;
    EXPECT_EQ(turn.condition(), kTurns);
}

TEST(ConditionLock, HandsJobsFromAProducerToWorkersOneAtATime)
{
    // The job queue: 0 closed until a worker starts, 1 a producer may add,
    // 2 a job waits for a worker; so at most one job waits unclaimed.
    constexpr int kJobs = 2000;
    constexpr int kWorkers = 4;
    ConditionLock queue(0);
    std::vector<int> waiting;  // guarded by `queue`
    std::atomic<long> sum{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            queue.lock();
            queue.condition() == 0 ? queue.unlockWith(1) : queue.unlock();
            for (;;) {
                queue.lockWhen(2);
                EXPECT_EQ(waiting.size(), 1u);
                const int job = waiting.front();
                if (job < 0) {
                    queue.unlockWith(2);  // the end marker stays for the next worker
                    return;
                }
                waiting.erase(waiting.begin());
                queue.unlockWith(1);
                sum += job;
            }
        });
    }
    for (int job = 1; job <= kJobs; ++job) {
        while (!queue.tryLockWhen(1))
            std::this_thread::yield();
        waiting.push_back(job);
        queue.unlockWith(2);
    }
    queue.lockWhen(1);
    waiting.push_back(-1);
    queue.unlockWith(2);
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(sum, long(kJobs) * (kJobs + 1) / 2);
}

TEST(ConditionLock, TimedWaits)
{
    ConditionLock flag(0);

    // On the fake clock a wait that cannot be met moves the time to its
    // deadline and fails at once.
    {
        platform::FakeClock clock;
        const auto before = Clock::now();
        EXPECT_FALSE(flag.lockWhen(1, 30s));
        EXPECT_EQ(Clock::now() - before, 30s);
        EXPECT_TRUE(flag.lockWhen(0, 30s));  // met at once: no time passes
        EXPECT_EQ(Clock::now() - before, 30s);
        EXPECT_FALSE(flag.lock(1s));  // held by ourselves
        EXPECT_FALSE(flag.tryLock());
        flag.unlockWith(1);
        EXPECT_EQ(flag.condition(), 1);
        EXPECT_FALSE(flag.tryLockWhen(0));
    }

    // On the real clock, a callback on another thread raises the flag the
    // waiter times out on otherwise.
    std::thread callback([&] {
        flag.lock();
        flag.unlockWith(7);
    });
    EXPECT_TRUE(flag.lockWhen(7, 60s));
    flag.unlockWith(0);
    callback.join();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(flag.lockWhen(7, 20ms));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);
}

TEST(ConditionLockDeathTest, ReleasingALockThatIsNotHeldAborts)
{
    ConditionLock lock(0);
    EXPECT_DEATH(lock.unlock(), "a condition lock is released only while it is held");
}
