// Waiting in a test with a deadline in real time, so a regression fails the
// test instead of hanging the suite: serving the main run loop until a
// condition holds or for a time of its clock, the limit for waits on other
// threads, and a watchdog for steps that cannot look at a deadline themselves.
//
// None of these depend on the run loop's timers or clock: a deadline is read
// from the steady clock, and a watchdog thread keeps time on its own, so they
// end even when the loop's timers never fire or a fake clock stands still.

#ifndef ONDREL_TESTS_SUPPORT_MAIN_LOOP_HPP
#define ONDREL_TESTS_SUPPORT_MAIN_LOOP_HPP

#include "platform/foundation/Clock.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace testsupport {

// How long a test waits for what it expects (a condition of the main loop,
// another thread's signal) before it fails.
inline constexpr std::chrono::seconds kWaitLimit{30};

// Ends the test program when a step of a test outlives `limit` of real time:
// a wait stuck where it cannot look at its own deadline (inside a nested run
// of the loop that nothing ends, a join of a thread that waits on this one).
// It then says on standard error what did not end and aborts, so the suite
// fails at once instead of at its own time limit. While it watches it calls
// `tick` (if any) every few milliseconds from its own thread. Dismissed on
// destruction.
class Watchdog
{
public:
    explicit Watchdog(std::string what, std::chrono::steady_clock::duration limit = kWaitLimit,
                      std::function<void()> tick = {});
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    void watch(std::chrono::steady_clock::time_point deadline);

    const std::string what;
    const std::function<void()> tick;
    std::mutex lock;
    std::condition_variable wake;
    bool dismissed = false;
    std::thread thread;
};

// Serves the main loop in `mode` until `done` holds or `limit` of real time
// has passed, and answers done(). Each turn waits for the loop's next source
// without a timeout of its own, so on a fake clock time moves only to the
// timers' firings, as in the application; a watchdog posts an empty call
// every few milliseconds of real time, so the deadline is seen even when
// nothing else comes. A turn that does not come back (a handler running a
// nested loop that never ends) ends the program shortly after the deadline,
// as a Watchdog does. Main thread.
bool serveMainUntil(const std::function<bool()>& done, std::string_view mode,
                    std::chrono::steady_clock::duration limit = kWaitLimit);

// Serves the main loop in `mode` for `time` of the loop's clock, as
// runMode(mode, time, false) does: on a fake clock time moves to each timer's
// firing and then to the end at once. Answers whether the run got to its end
// (or was stopped) within `limit` of real time: a fake clock stands still
// while a due timer is never fired, so a timer regression answers false here
// instead of spinning for ever. Main thread.
bool serveMainFor(platform::Clock::duration time, std::string_view mode,
                  std::chrono::steady_clock::duration limit = kWaitLimit);

}  // namespace testsupport

#endif
