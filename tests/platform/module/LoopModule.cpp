// A module that the platform suite loads with dlopen. It links the foundation
// library as the bridge data source does inside its TWAIN host, and schedules
// its timer on the main run loop it finds there.

#include "platform/foundation/Timer.hpp"

#include <chrono>

extern "C" {

// Schedules a one-shot timer `delayMs` ahead on the calling thread's run loop,
// counting its firings into *fired; answers that loop, so the host can see
// whether it is its own.
__attribute__((visibility("default"))) const void* ondrelTestScheduleTimer(int* fired, long delayMs)
{
    platform::Timer::schedule(std::chrono::milliseconds(delayMs), false,
                              [fired](platform::Timer&) { ++*fired; });
    return &platform::RunLoop::current();
}
}
