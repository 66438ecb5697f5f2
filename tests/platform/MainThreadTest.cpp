// Calls performed on the main thread from other threads, also while the main
// thread is inside a nested modal run.

#include "platform/foundation/RunLoop.hpp"

#include "MainLoop.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/foundation/Timer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::RunLoop;

// Each worker waits for one call before posting the next, so its numbers must arrive in order,
// while calls of different workers may interleave freely.
TEST(MainThread, WaitedCallsReturnDuringANestedModalRunInPostingOrder)
{
    constexpr int kThreads = 16;
    constexpr int kCallsEach = 50;
    // One list per worker; at the end each must read 0 to 49.
    std::vector<std::vector<int>> served(kThreads);  // touched on the main thread only
    std::atomic<int> returned{0};
    int outsideModal = 0;
    std::vector<std::thread> threads;

    // A default-mode call opens the "modal session": a nested modal-panel run
    // that lasts until every waited call has come back.
    RunLoop::main().perform(
        [&] {
            // The workers may post before the modal run below has begun. Their calls then wait,
            // because the main thread is still busy in this lambda and can serve them only from
            // the nested run.
            for (int t = 0; t < kThreads; ++t) {
                // `t` is copied because the loop goes on changing it; the rest may be captured by
                // reference since the threads are joined before those locals go away.
                threads.emplace_back([&, t] {
                    for (int i = 0; i < kCallsEach; ++i) {
                        platform::performOnMainThread(
                            [&, t, i] {
                                EXPECT_TRUE(platform::isMainThread());
                                if (RunLoop::current().currentMode() != platform::kModalPanelRunLoopMode)
                                    ++outsideModal;
                                served[t].push_back(i);
                            },
                            true);
                    }
                    // The atomic increment gives 16 to exactly one worker, the last to finish, and
                    // by then all 800 calls have been served. Its stop is not waited for and runs
                    // on the main thread, inside the modal run it is to end.
                    if (++returned == kThreads)
                        platform::performOnMainThread([] { RunLoop::main().stop(); }, false);
                });
            }
            // The 60 s are only an upper limit: Stopped tells the workers' stop apart from a run
            // that timed out.
            EXPECT_EQ(RunLoop::main().runMode(platform::kModalPanelRunLoopMode, 60s, false),
                      platform::RunResult::Stopped);
        },
        platform::kDefaultRunLoopMode);
    // Despite the 0 s limit this lasts as long as the nested run, which happens inside the call it
    // serves. The threads exist only once that call has run, so the joins come after it.
    RunLoop::main().runMode(platform::kDefaultRunLoopMode, 0s, true);
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(returned, kThreads);
    EXPECT_EQ(outsideModal, 0);
    for (int t = 0; t < kThreads; ++t) {
        // Guards the indexing below: with a shorter list, served[t][i] would read past its end.
        ASSERT_EQ(served[t].size(), size_t(kCallsEach)) << "thread " << t;
        for (int i = 0; i < kCallsEach; ++i)
            EXPECT_EQ(served[t][i], i) << "thread " << t;
    }
}

TEST(MainThread, OnTheMainThreadAWaitedCallRunsInlineAndAnotherIsQueued)
{
    std::vector<const char*> order;
    // Posted first but seen last: without waiting, a call is queued even when the poster is the
    // main thread. A waited call can't be queued there, since the thread would be waiting for
    // itself.
    platform::performOnMainThread([&] { order.push_back("queued"); }, false);
    platform::performOnMainThread([&] { order.push_back("inline"); }, true);
    order.push_back("caller goes on");
    RunLoop::main().runMode(platform::kDefaultRunLoopMode, 0s, false);
    EXPECT_EQ(order, (std::vector<const char*>{"inline", "caller goes on", "queued"}));
}

TEST(MainThread, AWaitedCallThatThrowsStillReleasesItsCaller)
{
    std::atomic<bool> back{false};
    std::thread worker([&] {
        platform::performOnMainThread([] { throw std::runtime_error("no paper"); }, true);
        // Reached only if the exception stays on the main thread; thrown out of the worker's
        // function it would end the process.
        back = true;
    });
    // Starting the capture after the worker is early enough, because the call can't run before the
    // main thread serves its loop on the next line.
    testing::internal::CaptureStderr();
    const bool answered = testsupport::serveMainUntil([&] { return back.load(); }, platform::kDefaultRunLoopMode);
    worker.join();
    EXPECT_TRUE(answered);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no paper"), std::string::npos);
}

TEST(MainThread, ClosedCallsReleaseTheirCallersAndNeverRun)
{
    platform::MainThreadCalls calls;
    int ran = 0;  // main thread only
    // `secondRan` starts out true, so the false expected later must have come from perform().
    std::atomic<bool> secondAnswered{false}, secondRan{true};
    std::thread worker([&] {
        EXPECT_TRUE(calls.perform([&] { ++ran; }));
        secondRan = calls.perform([&] { ++ran; });
        secondAnswered = true;
    });
    ASSERT_TRUE(testsupport::serveMainUntil([&] { return ran == 1; }, platform::kDefaultRunLoopMode));
    // Closed while the second call waits, or before it is made: the worker
    // gets its answer without the main thread serving it.
    calls.close();
    {
        // Guards the join, which would block for good if close() left the worker waiting.
        const testsupport::Watchdog watchdog("joining a thread whose main-thread call was called off");
        worker.join();
    }
    EXPECT_TRUE(secondAnswered);
    EXPECT_FALSE(secondRan);
    // Once closed, a call from the main thread is refused as well, and its body is not run.
    EXPECT_FALSE(calls.perform([&] { ++ran; }));
    RunLoop::main().runMode(platform::kDefaultRunLoopMode, 0s, false);  // serves what was queued
    EXPECT_EQ(ran, 1);
}
