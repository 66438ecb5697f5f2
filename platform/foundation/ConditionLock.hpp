// A lock with an integer condition: lockWhen(c) waits until the lock is free
// and its condition is c; unlockWith(c) releases it and sets the condition.
//
// It is the hand-over point of producer and worker threads (the job queue's
// condition 0 closed, 1 free for a producer, 2 a job waiting) and of ordered
// output (the condition is the number of the job whose turn it is), and it
// serves as a flag between a request and its callback.
//
// The lock is not tied to a thread: whoever holds it releases it, and a
// thread that locks it twice waits for itself. Releasing a lock that is not
// held is a caller's mistake and aborts (Contract.hpp). Safe from any thread.
// Timed waits run on the injectable clock: on a fake clock a wait that cannot
// be met at once moves the time to its deadline and fails.

#ifndef ONDREL_PLATFORM_FOUNDATION_CONDITION_LOCK_HPP
#define ONDREL_PLATFORM_FOUNDATION_CONDITION_LOCK_HPP

#include "platform/foundation/Clock.hpp"

#include <condition_variable>
#include <mutex>

namespace platform {

class ConditionLock
{
public:
    explicit ConditionLock(int condition = 0) : value(condition) {}
    ConditionLock(const ConditionLock&) = delete;
    ConditionLock& operator=(const ConditionLock&) = delete;

    // Waits until the lock is free, whatever the condition.
    void lock();
    // Waits at most `timeout`; false when it passed first.
    bool lock(Clock::duration timeout);
    bool tryLock();

    // Waits until the lock is free and the condition is `condition`.
    void lockWhen(int condition);
    // Waits at most `timeout`; false when it passed first.
    bool lockWhen(int condition, Clock::duration timeout);
    bool tryLockWhen(int condition);

    // Releases the lock, keeping the condition.
    void unlock();
    // Releases the lock with a new condition.
    void unlockWith(int condition);

    // The current condition (a snapshot: it may change at once unless held).
    int condition() const;

private:
    bool acquire(bool anyCondition, int condition, Clock::time_point deadline);
    void release(bool setCondition, int condition);

    mutable std::mutex guard;
    std::condition_variable changed;
    bool held = false;
    int value;
};

}  // namespace platform

#endif
