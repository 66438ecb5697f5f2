// The clock behind run loops, timers and timed waits: monotonic time for
// deadlines, wall time for dates, both replaceable by a fake clock in tests.
//
// Production time is CLOCK_MONOTONIC (the clock the run loops' timerfds run on)
// and the system's wall clock. A FakeClock installed by a test stands still
// until the test advances it or a wait of this library reaches its deadline:
// a run loop, a timed condition-lock wait or sleepFor() moves the fake time to
// its deadline at once instead of sleeping, so a 10 s timer or a date 30 days
// ahead is reached in microseconds. On the fake clock a wait with a deadline
// therefore does not wait for other threads; a wait without one still blocks
// until another thread wakes it.

#ifndef ONDREL_PLATFORM_FOUNDATION_CLOCK_HPP
#define ONDREL_PLATFORM_FOUNDATION_CLOCK_HPP

#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform {

// A std::chrono clock over the installed time source. Safe from any thread.
class Clock
{
public:
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Clock>;
    static constexpr bool is_steady = true;

    // Monotonic time: the fake clock's when one is installed.
    static time_point now();
    // The date and time, for values stored as dates; moves with the fake clock.
    static std::chrono::system_clock::time_point wallNow();
};

// The deadline `timeout` from now; a timeout too long to represent (such as
// Clock::duration::max()) gives Clock::time_point::max(), which means "none".
Clock::time_point deadlineAfter(Clock::duration timeout);

// A test's clock. Installed for its lifetime (one at a time: a second one is a
// caller's mistake and aborts); time starts at a fixed date and moves only
// forward. Safe from any thread.
class FakeClock
{
public:
    // 2024-01-01 00:00:00 UTC: any fixed date keeps tests repeatable.
    static constexpr std::chrono::sys_seconds kDefaultStart{std::chrono::seconds(1704067200)};

    explicit FakeClock(std::chrono::system_clock::time_point wallStart = kDefaultStart);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    // Moves time on; a negative step, or a point in the past, changes nothing.
    void advance(Clock::duration step);
    void advanceTo(Clock::time_point when);

    Clock::time_point now() const;
    std::chrono::system_clock::time_point wallNow() const;

private:
    std::chrono::system_clock::time_point wallStart;
    std::atomic<Clock::rep> ticks;  // monotonic nanoseconds
};

namespace detail {

// For this library's waits. With a fake clock installed, moves it on to
// `deadline` (when that lies ahead) and answers true: the caller must not
// sleep, its deadline has come. False on the real clock, or when there is no
// deadline (time_point::max()).
bool fakeClockReaches(Clock::time_point deadline);

// Whether a fake clock is installed.
bool fakeClockInstalled();

}  // namespace detail

}  // namespace platform

#endif
