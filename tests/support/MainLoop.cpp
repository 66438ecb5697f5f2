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

bool serveMainUntil(const std::function<bool()>& done, std::string_view mode,
                    std::chrono::steady_clock::duration limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const Watchdog watchdog("serving the main loop until a condition holds", limit + kStuckTurnGrace,
                            [] { platform::RunLoop::main().perform([] {}); });
    // done() is asked once a turn and its answer kept: a condition may
    // consume what it looks at (a reply read off a socket).
    bool met = false;
    while (!(met = done()) && std::chrono::steady_clock::now() < deadline)
        platform::RunLoop::main().runMode(mode, platform::Clock::duration::max(), true);
    return met;
}

}  // namespace testsupport
