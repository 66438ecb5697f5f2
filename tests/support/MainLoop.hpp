// Serving the main run loop in a test until a condition holds, with a
// deadline in real time, so a regression fails the test instead of hanging
// the suite.

#ifndef ONDREL_TESTS_SUPPORT_MAIN_LOOP_HPP
#define ONDREL_TESTS_SUPPORT_MAIN_LOOP_HPP

#include <chrono>
#include <functional>
#include <string_view>

namespace testsupport {

// How long a test serves the main loop for a condition before it gives up.
inline constexpr std::chrono::seconds kServeLimit{30};

// Serves the main loop in `mode` until `done` holds or `limit` of real time
// has passed, and answers done(). Each turn waits for the loop's next source
// without a timeout of its own, so on a fake clock time moves only to the
// timers' firings, as in the application; a watchdog thread posts an empty
// call every few milliseconds of real time, so the deadline is seen even
// when nothing else comes. Main thread.
bool serveMainUntil(const std::function<bool()>& done, std::string_view mode,
                    std::chrono::steady_clock::duration limit = kServeLimit);

}  // namespace testsupport

#endif
