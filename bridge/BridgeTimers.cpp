// The timer thread of the bridge.

#include "bridge/BridgeTimers.hpp"

BridgeTimers::BridgeTimers(std::mutex& lock, Action poll, Action start)
    : lock(lock), poll(std::move(poll)), start(std::move(start))
{
}

BridgeTimers::~BridgeTimers()
{
    // The bridge lives as long as the process; a thread still running at
    // exit is left to end with it.
    if (thread.joinable())
        thread.detach();
}

void BridgeTimers::startPoll(std::chrono::milliseconds interval)
{
    pollInterval = interval;
    pollDue = Clock::now() + interval;
    ensureThread();
    wake.notify_all();
}

void BridgeTimers::stopPoll()
{
    pollDue.reset();
}

void BridgeTimers::scheduleStart(std::chrono::milliseconds delay)
{
    startDue = Clock::now() + delay;
    ensureThread();
    wake.notify_all();
}

void BridgeTimers::stop()
{
    pollDue.reset();
    startDue.reset();
    if (!thread.joinable())
        return;
    ++generation;
    wake.notify_all();
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // it ends when the action returns
        return;
    }
    std::thread ending = std::move(thread);
    lock.unlock();
    ending.join();
    lock.lock();
}

void BridgeTimers::ensureThread()
{
    if (thread.joinable())
        return;
    thread = std::thread([this, mine = generation] { run(mine); });
}

void BridgeTimers::run(unsigned mine)
{
    std::unique_lock hold(lock);
    while (mine == generation) {
        std::optional<Clock::time_point> next = pollDue;
        if (startDue && (!next || *startDue < *next))
            next = startDue;
        if (!next) {
            wake.wait(hold);
            continue;
        }
        if (wake.wait_until(hold, *next) != std::cv_status::timeout && Clock::now() < *next)
            continue;  // woken early: the timers may have changed
        const Clock::time_point now = Clock::now();
        if (startDue && now >= *startDue) {
            startDue.reset();
            start();
        } else if (pollDue && now >= *pollDue) {
            pollDue = now + pollInterval;
            poll();
        }
    }
}
