// The condition lock over a mutex and a condition variable.

#include "platform/foundation/ConditionLock.hpp"

#include "platform/foundation/Contract.hpp"

namespace platform {

// All the locking calls end here and differ only in their arguments: the maximum deadline waits
// without limit, the minimum makes a single attempt, and anything between is a timed wait.
bool ConditionLock::acquire(bool anyCondition, int condition, Clock::time_point deadline)
{
    std::unique_lock locked(guard);
    // Reads held and value, so it may run only with guard locked; both waits below retake guard
    // before they return.
    const auto available = [&] { return !held && (anyCondition || value == condition); };
    while (!available()) {
        if (deadline == Clock::time_point::max()) {
            changed.wait(locked);
            continue;
        }
        const Clock::time_point now = Clock::now();
        // The order matters: a deadline already past fails before the fake clock is consulted, so
        // tryLock() never moves fake time.
        if (now >= deadline || detail::fakeClockReaches(deadline))
            return false;
        // Waking proves nothing by itself, so the loop tests again, availability before deadline:
        // a lock freed just as time runs out is still taken.
        changed.wait_for(locked, deadline - now);
    }
    held = true;
    return true;
}

void ConditionLock::release(bool setCondition, int condition)
{
    {
        // held and value change under one hold of guard, so no waiter sees the lock free with the
        // old condition.
        std::lock_guard locked(guard);
        require(held, "a condition lock is released only while it is held");
        held = false;
        if (setCondition)
            value = condition;
    }
    // Every waiter looks: each may be waiting for a different condition.
    changed.notify_all();
}

void ConditionLock::lock()
{
    acquire(true, 0, Clock::time_point::max());
}

bool ConditionLock::lock(Clock::duration timeout)
{
    return acquire(true, 0, deadlineAfter(timeout));
}

bool ConditionLock::tryLock()
{
    return acquire(true, 0, Clock::time_point::min());
}

void ConditionLock::lockWhen(int condition)
{
    acquire(false, condition, Clock::time_point::max());
}

bool ConditionLock::lockWhen(int condition, Clock::duration timeout)
{
    return acquire(false, condition, deadlineAfter(timeout));
}

bool ConditionLock::tryLockWhen(int condition)
{
    return acquire(false, condition, Clock::time_point::min());
}

void ConditionLock::unlock()
{
    release(false, 0);
}

void ConditionLock::unlockWith(int condition)
{
    release(true, condition);
}

int ConditionLock::condition() const
{
    std::lock_guard locked(guard);
    return value;
}

}  // namespace platform
