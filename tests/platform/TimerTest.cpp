// Timers on the fake clock: periods, coalescing, one-shots, moving and
// invalidating, and long waits that take no time.

#include "platform/foundation/Timer.hpp"

#include "platform/foundation/Thread.hpp"

#include "MainLoop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using platform::Clock;
using platform::FakeClock;
using platform::RunLoop;
using platform::Timer;

namespace {

const std::string kDefaultMode(platform::kDefaultRunLoopMode);

// Serves what is due now, without waiting.
void serveDue()
{
    RunLoop::current().runMode(kDefaultMode, 0s, false);
}

}  // namespace

TEST(Timer, RepeatsOncePerPeriodAndCoalescesMissedOnes)
{
    FakeClock clock;
    const auto start = Clock::now();
    int fired = 0;
    auto timer = Timer::schedule(10s, true, [&](Timer&) { ++fired; });
    timer->setTolerance(5s);
    EXPECT_EQ(timer->tolerance(), 5s);

    struct Step {
        Clock::duration advance;
        int firedAfter;
        Clock::duration nextFromStart;
    } const steps[] = {
        {9s, 0, 10s},           // not yet
        {1s, 1, 20s},           // exactly at 10 s
        {10s, 2, 30s},          // once per period
        {35s, 3, 60s},          // 55 s: three missed periods fire once
        {4s + 999ms, 3, 60s},   // 59.999 s
        {1ms, 4, 70s},
    };
    for (const Step& step : steps) {
        clock.advance(step.advance);
        serveDue();
        EXPECT_EQ(fired, step.firedAfter) << "at " << (Clock::now() - start).count() << " ns";
        EXPECT_EQ(timer->fireDate() - start, step.nextFromStart);
    }

    // A run with a deadline jumps from firing to firing: a 10 s timer over
    // 100 s fires ten times and the test takes no time.
    fired = 0;
    RunLoop::current().runMode(kDefaultMode, 100s, false);
    EXPECT_EQ(fired, 10);
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
}

TEST(Timer, OneShotsMovedAndInvalidatedTimers)
{
    FakeClock clock;
    int once = 0, moved = 0, selfEnding = 0;
    auto oneShot = Timer::schedule(500ms, false, [&](Timer&) { ++once; });
    auto later = Timer::schedule(1s, false, [&](Timer&) { ++moved; });
    later->setFireDate(Clock::now() + 3s);
    // A repeating timer that ends itself from its own action on the third firing.
    auto counting = Timer::schedule(100ms, true, [&](Timer& t) {
        if (++selfEnding == 3)
            t.invalidate();
    });

    RunLoop::current().runMode(kDefaultMode, 2s, false);
    EXPECT_EQ(once, 1);
    EXPECT_FALSE(oneShot->isValid());
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(selfEnding, 3);
    EXPECT_FALSE(counting->isValid());

    RunLoop::current().runMode(kDefaultMode, 2s, false);
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(once, 1);
}

TEST(Timer, InvalidatedFromAnotherThreadNeverFiresAgain)
{
    std::atomic<int> fired{0};
    auto timer = Timer::schedule(1ms, true, [&](Timer&) { ++fired; });
    std::atomic<bool> stopNow{false};
    const auto limit = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    std::thread other([&] {
        while (fired.load() < 3 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        timer->invalidate();
        stopNow = true;
    });
    while (!stopNow)
        RunLoop::current().runMode(kDefaultMode, 5ms, false);
    other.join();
    const int atInvalidation = fired;
    RunLoop::current().runMode(kDefaultMode, 20ms, false);
    EXPECT_EQ(fired, atInvalidation);
    EXPECT_GE(atInvalidation, 3);
}

TEST(Timer, DatesThirtyDaysAheadComeWithoutWaiting)
{
    // What a 30-day update rule reads: the wall clock moves with the loop.
    FakeClock clock;
    const auto lastCheck = Clock::wallNow();
    const auto started = std::chrono::steady_clock::now();
    RunLoop::current().runMode(kDefaultMode, 24h * 30, false);
    EXPECT_EQ(Clock::wallNow() - lastCheck, 2592000s);
    platform::sleepFor(1h);
    EXPECT_EQ(Clock::wallNow() - lastCheck, 2592000s + 1h);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}
