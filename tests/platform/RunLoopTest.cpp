// Run loops: modes, run results, nesting, fd sources and failing handlers.

#include "platform/foundation/RunLoop.hpp"

#include "platform/foundation/Thread.hpp"
#include "platform/foundation/Timer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using platform::Clock;
using platform::FakeClock;
using platform::RunLoop;
using platform::RunResult;
using platform::Timer;
using testing::HasSubstr;

namespace {

const std::string kDefault(platform::kDefaultRunLoopMode);
const std::string kModal(platform::kModalPanelRunLoopMode);
const std::string kCommon(platform::kCommonRunLoopModes);

// Runs `body` with the loop of a thread of its own, which starts empty.
template <class Body>
void onFreshLoop(Body body)
{
    std::thread thread([&] { body(RunLoop::current()); });
    thread.join();
}

}  // namespace

TEST(RunLoop, ServesOnlyTheSourcesOfTheRunningMode)
{
    // Which timers fire in which running mode; the last row is the progress
    // panel's case: its timer was in both modes, then replaced while modal by
    // one scheduled in the default mode only.
    struct Case {
        const char* why;
        std::vector<std::string> timerModes;
        bool firesInDefault;
        bool firesInModal;
    } const cases[] = {
        {"modal-panel timer", {kModal}, false, true},
        {"default timer", {kDefault}, true, false},
        {"common-modes timer", {kCommon}, true, true},
        {"default and modal-panel", {kDefault, kModal}, true, true},
        {"private mode", {"tracking"}, false, false},
    };
    FakeClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        for (const std::string& running : {kDefault, kModal}) {
            int fired = 0;
            auto timer = Timer::create(1s, true, [&](Timer&) { ++fired; });
            for (const std::string& mode : c.timerModes)
                RunLoop::current().addTimer(timer, mode);
            RunLoop::current().runMode(running, 1500ms, false);
            EXPECT_EQ(fired, running == kDefault ? c.firesInDefault : c.firesInModal) << running;
            timer->invalidate();
        }
    }

    // A timer set up before the panel turned modal runs in both; its
    // replacement, made while modal, is added in the default mode only.
    int oldFired = 0, newFired = 0;
    auto old = Timer::schedule(1s, true, [&](Timer&) { ++oldFired; });
    RunLoop::current().addTimer(old, kModal);
    RunLoop::current().runMode(kModal, 1500ms, false);
    old->invalidate();
    auto replacement = Timer::schedule(1s, true, [&](Timer&) { ++newFired; });
    RunLoop::current().runMode(kModal, 1500ms, false);
    EXPECT_EQ(oldFired, 1);
    EXPECT_EQ(newFired, 0);
    RunLoop::current().runMode(kDefault, 0s, false);  // overdue: fires once, at once
    EXPECT_EQ(newFired, 1);
    replacement->invalidate();
}

TEST(RunLoop, AnswersHowARunEnded)
{
    FakeClock clock;

    // Nothing in the mode: finished at once, the clock untouched.
    onFreshLoop([&](RunLoop& loop) {
        const auto before = Clock::now();
        EXPECT_EQ(loop.runMode(kDefault, 10s, false), RunResult::Finished);
        EXPECT_EQ(Clock::now(), before);
    });
    // The main loop's common modes hold the main-thread call port: a run there
    // waits out its timeout, a private mode without sources finishes.
    EXPECT_EQ(RunLoop::main().runMode("empty", 10s, false), RunResult::Finished);
    const auto before = Clock::now();
    EXPECT_EQ(RunLoop::main().runMode(kDefault, 10s, false), RunResult::TimedOut);
    EXPECT_EQ(Clock::now() - before, 10s);

    onFreshLoop([&](RunLoop& loop) {
        auto keepAlive = Timer::create(1h, false, [](Timer&) {});
        loop.addTimer(keepAlive, kDefault);

        // A posted call ends a run that was asked to return after one source.
        int served = 0;
        loop.perform([&] { ++served; }, kDefault);
        EXPECT_EQ(loop.runMode(kDefault, 10s, true), RunResult::HandledSource);
        EXPECT_EQ(served, 1);

        // Not asked to: the run goes on to its deadline.
        loop.perform([&] { ++served; }, kDefault);
        EXPECT_EQ(loop.runMode(kDefault, 10s, false), RunResult::TimedOut);
        EXPECT_EQ(served, 2);

        // A timer firing is no handled source.
        auto tick = Timer::create(1s, false, [&](Timer&) { ++served; });
        loop.addTimer(tick, kDefault);
        EXPECT_EQ(loop.runMode(kDefault, 2s, true), RunResult::TimedOut);
        EXPECT_EQ(served, 3);

        // stop() from a handler, and before any run.
        loop.perform([&] { loop.stop(); }, kDefault);
        EXPECT_EQ(loop.runMode(kDefault, 10s, false), RunResult::Stopped);
        loop.stop();
        EXPECT_EQ(loop.runMode(kDefault, 10s, false), RunResult::Stopped);

        // The one-shot timer is all that kept the mode alive: once it has
        // fired the run finishes.
        keepAlive->invalidate();
        auto last = Timer::create(1s, false, [](Timer&) {});
        loop.addTimer(last, kDefault);
        EXPECT_EQ(loop.runMode(kDefault, 10s, false), RunResult::Finished);
        EXPECT_FALSE(last->isValid());
    });
}

TEST(RunLoop, NestedRunsServeTheirOwnModeAndNeverReenterAHandler)
{
    FakeClock clock;
    std::vector<std::string> log;
    int outerFirings = 0;
    // A default-mode timer that opens a "modal alert": a nested modal-panel run.
    auto outer = Timer::schedule(1s, true, [&](Timer&) {
        ++outerFirings;
        log.push_back("alert opens in " + RunLoop::current().currentMode());
        auto modalTick = Timer::create(100ms, true, [&](Timer&) { log.push_back("modal tick"); });
        RunLoop::current().addTimer(modalTick, kModal);
        RunLoop::current().perform([&] { log.push_back("call in " + RunLoop::current().currentMode()); });
        EXPECT_EQ(RunLoop::current().runMode(kModal, 250ms, false), RunResult::TimedOut);
        modalTick->invalidate();
        // 1 s passes inside the nested run: the outer timer, due again, must
        // not fire inside its own action.
        EXPECT_EQ(RunLoop::current().runMode(kDefault, 1s, false), RunResult::TimedOut);
        log.push_back("alert closes");
    });
    RunLoop::current().runMode(kDefault, 1s, false);
    outer->invalidate();

    EXPECT_EQ(outerFirings, 1);
    EXPECT_THAT(log, testing::ElementsAre("alert opens in default", "call in modal-panel", "modal tick", "modal tick",
                                          "alert closes"));
    EXPECT_EQ(RunLoop::current().currentMode(), "");
}

TEST(RunLoop, WatchesDescriptors)
{
    onFreshLoop([](RunLoop& loop) {
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        std::string received;
        auto source = platform::FdSource::create(pipeEnds[0], platform::FdSource::Readable,
                                                 [&](platform::FdSource& s, short revents) {
                                                     EXPECT_TRUE(revents & POLLIN);
                                                     char buffer[16];
                                                     const ssize_t n = read(s.fd(), buffer, sizeof buffer);
                                                     received.append(buffer, n > 0 ? n : 0);
                                                 });
        loop.addSource(source, kDefault);
        EXPECT_EQ(loop.runMode(kDefault, 0s, true), RunResult::TimedOut);  // nothing to read yet

        // Written by another thread while the loop waits without a deadline.
        std::thread writer([&] { EXPECT_EQ(write(pipeEnds[1], "page", 4), 4); });
        EXPECT_EQ(loop.runMode(kDefault, Clock::duration::max(), true), RunResult::HandledSource);
        writer.join();
        EXPECT_EQ(received, "page");

        // Out of the mode it is not watched; removed from its last mode it
        // leaves the loop.
        EXPECT_EQ(write(pipeEnds[1], "x", 1), 1);
        EXPECT_EQ(loop.runMode(kModal, 0s, true), RunResult::Finished);
        loop.removeSource(source, kDefault);
        EXPECT_EQ(loop.runMode(kDefault, 0s, true), RunResult::Finished);
        EXPECT_EQ(received, "page");

        // A descriptor closed under its source: the handler hears of it once
        // and the source is dropped instead of spinning.
        int told = 0;
        auto closed = platform::FdSource::create(pipeEnds[0], platform::FdSource::Readable,
                                                 [&](platform::FdSource&, short revents) {
                                                     EXPECT_TRUE(revents & POLLNVAL);
                                                     ++told;
                                                 });
        loop.addSource(closed, kDefault);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        EXPECT_EQ(loop.runMode(kDefault, 1s, false), RunResult::Finished);
        EXPECT_EQ(told, 1);
        EXPECT_FALSE(closed->isValid());
    });
}

TEST(RunLoop, ReportsWhatEscapesAHandlerAndGoesOn)
{
    FakeClock clock;
    int firings = 0;
    auto failing = Timer::schedule(1s, true, [&](Timer&) {
        ++firings;
        throw std::runtime_error("lamp exploded");
    });
    bool laterCallRan = false;
    RunLoop::current().perform([] { throw 42; }, kDefault);
    RunLoop::current().perform([&] { laterCallRan = true; }, kDefault);

    testing::internal::CaptureStderr();
    RunLoop::current().runMode(kDefault, 2s, false);
    const std::string errors = testing::internal::GetCapturedStderr();
    failing->invalidate();

    EXPECT_EQ(firings, 2);  // the repeating timer stayed scheduled
    EXPECT_TRUE(laterCallRan);
    EXPECT_THAT(errors, HasSubstr("run loop: timer: lamp exploded"));
    EXPECT_THAT(errors, HasSubstr("run loop: posted call: unknown exception"));
}

TEST(RunLoop, TakesWorkFromOtherThreads)
{
    // A loop waiting without a deadline wakes for a post, a new timer and a
    // stop from another thread.
    onFreshLoop([](RunLoop& loop) {
        auto keepAlive = Timer::create(24h, false, [](Timer&) {});
        loop.addTimer(keepAlive, kDefault);
        bool called = false, fired = false;
        std::thread helper([&] {
            loop.perform([&] { called = true; }, kDefault);
            loop.addTimer(Timer::create(1ms, false, [&](Timer&) {
                              fired = true;
                              loop.stop();
                          }),
                          kDefault);
        });
        EXPECT_EQ(loop.runMode(kDefault, Clock::duration::max(), false), RunResult::Stopped);
        helper.join();
        EXPECT_TRUE(called);
        EXPECT_TRUE(fired);
        keepAlive->invalidate();
    });
}
