// Timers: their dates; the run loop fires them (RunLoop.cpp).

#include "platform/foundation/Timer.hpp"

#include <algorithm>

namespace platform {

// Only a repeating timer's period is raised to the minimum; the first firing uses the interval as
// given, floored at zero. A repeating timer of 0 gets a period of 100 microseconds but a first
// date of now.
Timer::Timer(Clock::duration interval, bool repeats, Action action)
    : period(repeats ? std::max(interval, kMinimumInterval) : interval),
      repeating(repeats),
      action(std::move(action)),
      fireAt(deadlineAfter(std::max(interval, Clock::duration::zero())))
{
}

std::shared_ptr<Timer> Timer::create(Clock::duration interval, bool repeats, Action action)
{
    // std::make_shared could not reach the private constructor.
    return std::shared_ptr<Timer>(new Timer(interval, repeats, std::move(action)));
}

std::shared_ptr<Timer> Timer::schedule(Clock::duration interval, bool repeats, Action action)
{
    auto timer = create(interval, repeats, std::move(action));
    RunLoop::current().addTimer(timer, kDefaultRunLoopMode);
    return timer;
}

Clock::time_point Timer::fireDate() const
{
    std::lock_guard guard(lock);
    return fireAt;
}

void Timer::setFireDate(Clock::time_point date)
{
    // Taken under the lock and used after it: the reference keeps the loop alive, and wakeUp()
    // runs without this timer's lock held.
    std::shared_ptr<RunLoop> holder;
    {
        std::lock_guard guard(lock);
        fireAt = date;
        holder = attachedLoop();
    }
    // The loop may be waiting for the old date.
    if (holder)
        holder->wakeUp();
}

Clock::duration Timer::tolerance() const
{
    std::lock_guard guard(lock);
    return slack;
}

void Timer::setTolerance(Clock::duration tolerance)
{
    std::lock_guard guard(lock);
    // A negative tolerance is kept as zero.
    slack = std::max(tolerance, Clock::duration::zero());
}

}  // namespace platform
