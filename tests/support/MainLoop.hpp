// Waiting in a test with a deadline in real time, so a regression fails the
// test instead of hanging the suite: serving the main run loop until a
// condition holds, and the limit for waits on other threads.

#ifndef ONDREL_TESTS_SUPPORT_MAIN_LOOP_HPP
#define ONDREL_TESTS_SUPPORT_MAIN_LOOP_HPP

#include <chrono>
#include <functional>
#include <string_view>

namespace testsupport {

// How long a test waits for what it expects (a condition of the main loop,
// another thread's signal) before it fails.
inline constexpr std::chrono::seconds kWaitLimit{30};

// Serves the main loop in `mode` until `done` holds or `limit` of real time
// has passed, and answers done(). Each turn waits for the loop's next source
// without a timeout of its own, so on a fake clock time moves only to the
// timers' firings, as in the application; a watchdog thread posts an empty
// call every few milliseconds of real time, so the deadline is seen even
// when nothing else comes. Main thread.
bool serveMainUntil(const std::function<bool()>& done, std::string_view mode,
                    std::chrono::steady_clock::duration limit = kWaitLimit);

}  // namespace testsupport

#endif
