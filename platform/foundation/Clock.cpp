// The installed time source: CLOCK_MONOTONIC and the wall clock, or a FakeClock.

#include "platform/foundation/Clock.hpp"

#include "platform/foundation/Contract.hpp"

#include <ctime>

namespace platform {

namespace {

// Where the fake monotonic time starts: far from zero, so that a time point
// left at its default value never looks like "now".
constexpr Clock::rep kFakeMonotonicStart = 1'000'000'000'000;  // 1000 s

// Set by FakeClock's constructor and cleared by its destructor, without owning the clock. Readers
// go on using the pointer after loading it, so a fake clock must outlive any call that may be
// using it.
std::atomic<FakeClock*> installed{nullptr};

}  // namespace

Clock::time_point Clock::now()
{
    if (FakeClock* fake = installed.load(std::memory_order_acquire))
        return fake->now();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The seconds are widened to Rep before multiplying: 5 s and 20 ns give 5'000'000'020.
    return time_point(duration(Clock::rep(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
}

std::chrono::system_clock::time_point Clock::wallNow()
{
    if (FakeClock* fake = installed.load(std::memory_order_acquire))
        return fake->wallNow();
    return std::chrono::system_clock::now();
}

Clock::time_point deadlineAfter(Clock::duration timeout)
{
    const Clock::time_point now = Clock::now();
    // Comparing with the room left before the maximum avoids the signed overflow that now +
    // timeout could cause. A negative timeout passes the test and gives a deadline already in the
    // past.
    if (timeout > Clock::time_point::max() - now)
        return Clock::time_point::max();
    return now + timeout;
}

FakeClock::FakeClock(std::chrono::system_clock::time_point wallStart)
    : wallStart(wallStart), ticks(kFakeMonotonicStart)
{
    FakeClock* none = nullptr;
    require(installed.compare_exchange_strong(none, this), "only one fake clock can be installed at a time");
}

FakeClock::~FakeClock()
{
    installed.store(nullptr, std::memory_order_release);
}

void FakeClock::advance(Clock::duration step)
{
    if (step > Clock::duration::zero())
        advanceTo(now() + step);
}

void FakeClock::advanceTo(Clock::time_point when)
{
    Clock::rep current = ticks.load();
    const Clock::rep target = when.time_since_epoch().count();
    // A failed exchange reloads current, so the loop ends as soon as another thread has moved time
    // to target or beyond. With target at 1010 s and another thread already at 1020 s, the time
    // stays at 1020 s and never runs backwards.
    while (target > current && !ticks.compare_exchange_weak(current, target)) {
    }
}

Clock::time_point FakeClock::now() const
{
    return Clock::time_point(Clock::duration(ticks.load()));
}

std::chrono::system_clock::time_point FakeClock::wallNow() const
{
    // Wall time is derived from the same ticks, so both clocks move together: 30 s after the start
    // it reads wallStart plus 30 s.
    const auto elapsed = Clock::duration(ticks.load() - kFakeMonotonicStart);
    return wallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed);
}

namespace detail {

bool fakeClockReaches(Clock::time_point deadline)
{
    FakeClock* fake = installed.load(std::memory_order_acquire);
    if (!fake || deadline == Clock::time_point::max())
        return false;
    fake->advanceTo(deadline);
    // Also true for a deadline already past, where advanceTo() changed nothing.
    return true;
}

bool fakeClockInstalled()
{
    return installed.load(std::memory_order_acquire) != nullptr;
}

}  // namespace detail

}  // namespace platform
