// Serving the main run loop with a deadline, and the watchdog behind it.

#include "MainLoop.hpp"

#include "platform/foundation/RunLoop.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace testsupport {

namespace {

// The watchdog's period: short against any deadline, long against a turn.
constexpr std::chrono::milliseconds kWatchdogPeriod{20};
// How long after its deadline a wait may take to come back from the turn it
// is in before the watchdog ends the program: a turn of a working loop is
// far shorter, so a wait still gone by then is stuck in a nested run.
constexpr std::chrono::seconds kStuckTurnGrace{5};

}  // namespace

Watchdog::Watchdog(std::string what, std::chrono::steady_clock::duration limit, std::function<void()> tick)
    : what(std::move(what)), tick(std::move(tick))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    thread = std::thread([this, deadline] { watch(deadline); });
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard guard(lock);
        dismissed = true;
    }
    wake.notify_all();
    thread.join();
}

void Watchdog::watch(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock guard(lock);
    while (!dismissed) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            // The test's thread is stuck: nothing it runs can report this.
            std::fprintf(stderr, "test watchdog: %s did not end within its deadline; stopping the tests\n",
                         what.c_str());
            std::fflush(stdout);
            std::fflush(stderr);
            std::abort();
        }
        const auto next = tick ? std::min(deadline, now + kWatchdogPeriod) : deadline;
        if (wake.wait_until(guard, next, [this] { return dismissed; }))
            break;
        if (tick) {
            guard.unlock();
            tick();
            guard.lock();
        }
    }
}

namespace {

// Runs `turn` (one turn of the main loop, which ends when a source was
// handled) until `done` holds or `limit` of real time has passed, and answers
// done(). The watchdog's empty calls end each turn every few milliseconds, so
// the deadline is seen even when nothing else comes; a turn that does not come
// back (a handler running a nested loop that never ends) ends the program
// shortly after the deadline.
bool serveTurnsUntil(const std::function<bool()>& done, const std::function<void()>& turn,
                     std::chrono::steady_clock::duration limit, std::string what)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const Watchdog watchdog(std::move(what), limit + kStuckTurnGrace,
                            [] { platform::RunLoop::main().perform([] {}); });
    // done() is asked once a turn and its answer kept: a condition may
    // consume what it looks at (a reply read off a socket).
    bool met = false;
    while (!(met = done()) && std::chrono::steady_clock::now() < deadline)
        turn();
    return met;
}

}  // namespace

bool serveMainUntil(const std::function<bool()>& done, std::string_view mode,
                    std::chrono::steady_clock::duration limit)
{
    return serveTurnsUntil(
        done, [mode] { platform::RunLoop::main().runMode(mode, platform::Clock::duration::max(), true); }, limit,
        "serving the main loop until a condition holds");
}

bool serveMainFor(platform::Clock::duration time, std::string_view mode, std::chrono::steady_clock::duration limit)
{
    const platform::Clock::time_point end = platform::deadlineAfter(time);
    // A stop ends the run early, as it ends runMode; a mode left without
    // sources ends it too.
    bool over = false;
    const auto turn = [&] {
        const platform::RunResult result = platform::RunLoop::main().runMode(mode, end - platform::Clock::now(), true);
        over = result == platform::RunResult::Stopped || result == platform::RunResult::Finished;
    };
    return serveTurnsUntil([&] { return over || platform::Clock::now() >= end; }, turn, limit,
                           "serving the main loop for a time");
}

}  // namespace testsupport
