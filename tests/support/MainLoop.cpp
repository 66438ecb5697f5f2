// Serving the main run loop with a deadline.

#include "MainLoop.hpp"

#include "platform/foundation/RunLoop.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace testsupport {

namespace {

// The watchdog's period: short against any deadline, long against a turn.
constexpr std::chrono::milliseconds kWatchdogPeriod{20};

}  // namespace

bool serveMainUntil(const std::function<bool()>& done, std::string_view mode,
                    std::chrono::steady_clock::duration limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::mutex lock;
    std::condition_variable wake;
    bool over = false;
    std::thread watchdog([&] {
        std::unique_lock guard(lock);
        while (!wake.wait_for(guard, kWatchdogPeriod, [&] { return over; }))
            platform::RunLoop::main().perform([] {});
    });
    while (!done() && std::chrono::steady_clock::now() < deadline)
        platform::RunLoop::main().runMode(mode, platform::Clock::duration::max(), true);
    {
        std::lock_guard guard(lock);
        over = true;
    }
    wake.notify_all();
    watchdog.join();
    return done();
}

}  // namespace testsupport
