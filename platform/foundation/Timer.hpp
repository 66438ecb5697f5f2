// Timers: one-shot or repeating calls on the thread of the run loop that holds
// them.
//
// A timer is added to one run loop, in one or more modes (RunLoop::addTimer,
// or schedule() for the current thread's loop in the default mode), and the
// loop holds it until it is invalidated; a one-shot timer invalidates itself
// after firing. It fires when its loop runs in one of its modes and its fire
// date has passed. A repeating timer then moves its fire date on by whole
// intervals past the present, so periods missed while the loop ran elsewhere
// or not at all coalesce into one firing. Tolerance is accepted and kept (the
// platform may fire that much late); this loop fires on time.
//
// Threads: invalidate(), setFireDate() and setTolerance() are safe from any
// thread, also from the timer's own action. An exception escaping the action
// is reported on stderr; a repeating timer stays scheduled.

#ifndef ONDREL_PLATFORM_FOUNDATION_TIMER_HPP
#define ONDREL_PLATFORM_FOUNDATION_TIMER_HPP

#include "platform/foundation/RunLoop.hpp"

#include <functional>
#include <memory>

namespace platform {

class Timer : public detail::LoopAttachment
{
public:
    using Action = std::function<void(Timer& timer)>;

    // The shortest period of a repeating timer; a shorter one, zero or
    // negative, is raised to it (the loop could not do anything else).
    static constexpr Clock::duration kMinimumInterval = std::chrono::microseconds(100);

    // A timer, not yet added to a loop, that fires first `interval` from now.
    static std::shared_ptr<Timer> create(Clock::duration interval, bool repeats, Action action);
    // create(), then added to the calling thread's loop in the default mode.
    static std::shared_ptr<Timer> schedule(Clock::duration interval, bool repeats, Action action);

    Clock::duration interval() const { return period; }
    bool repeats() const { return repeating; }

    Clock::time_point fireDate() const;
    void setFireDate(Clock::time_point date);
    Clock::duration tolerance() const;
    void setTolerance(Clock::duration tolerance);

private:
    friend class RunLoop;
    Timer(Clock::duration interval, bool repeats, Action action);

    const Clock::duration period;
    const bool repeating;
    const Action action;
    Clock::time_point fireAt;         // guarded by lock
    Clock::duration slack{0};         // guarded by lock
};

}  // namespace platform

#endif
