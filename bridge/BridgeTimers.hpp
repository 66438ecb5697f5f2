// The bridge's two timers, served by one thread of its own: the repeating
// poll of the program and the one-shot start of a transfer. A TWAIN host on
// Linux runs no run loop of ours, so the timers cannot ride on the host's.
//
// Every member is called with the owner's lock held, the lock the timer
// thread takes before each action; an action runs with it held and may let
// it go for a while (a callback into the host). The thread starts with the
// first timer and ends with stop().

#ifndef ONDREL_BRIDGE_BRIDGE_TIMERS_HPP
#define ONDREL_BRIDGE_BRIDGE_TIMERS_HPP

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class BridgeTimers
{
public:
    using Action = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    BridgeTimers(std::mutex& lock, Action poll, Action start);
    ~BridgeTimers();
    BridgeTimers(const BridgeTimers&) = delete;
    BridgeTimers& operator=(const BridgeTimers&) = delete;

    // The poll runs every `interval`, first after one interval.
    void startPoll(std::chrono::milliseconds interval);
    void stopPoll();
    bool isPolling() const { return pollDue.has_value(); }
    // The start runs once after `delay`.
    void scheduleStart(std::chrono::milliseconds delay);
    // Forgets both timers and ends the thread. Waits for it unless called on
    // it (from inside an action), letting the lock go meanwhile.
    void stop();

private:
    void ensureThread();
    void run(unsigned mine);

    std::mutex& lock;
    const Action poll;
    const Action start;
    std::condition_variable wake;
    std::optional<Clock::time_point> pollDue;
    std::chrono::milliseconds pollInterval{0};
    std::optional<Clock::time_point> startDue;
    unsigned generation = 0;  // a thread runs while its generation is current
    std::thread thread;
};

#endif
