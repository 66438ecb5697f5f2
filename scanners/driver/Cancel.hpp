// How a cancel reaches the work of a batch on other threads.
//
// A handle's batch may be busy on three threads at once: the caller's (a
// start of a page, a read of its pipe), the page's reader, and a cancel. The
// cancel raises the handle's cancel_signal: from then on every new command
// of the handle fails at once with 2 (cancelled), pauses end and a poll on
// wake_fd() wakes, so the start and the reader stop at their next step. A
// command in flight on a device that answers ends by itself; one still
// waiting after a short grace is cut off (Transport.hpp, abort_commands:
// the USB transfers are aborted, and a SCSI task's wait ends on
// abandon_fd()). Once the start and the reader have stopped, the cancel
// winds down: its own commands (releasing the sheet, the panel's buttons,
// the feeder's flush) go out again, but no transfer waits past the
// wind-down's deadline, so a device that stopped answering cannot hold the
// cancel up. Lowering the signal makes commands ordinary again.
//
// Threads: every member may be called from any thread.

#ifndef ONDREL_SCANNERS_DRIVER_CANCEL_HPP
#define ONDREL_SCANNERS_DRIVER_CANCEL_HPP

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class cancel_signal
{
public:
    using clock = std::chrono::steady_clock;

    cancel_signal();
    ~cancel_signal();
    cancel_signal(const cancel_signal&) = delete;
    cancel_signal& operator=(const cancel_signal&) = delete;

    // Commands refused, pauses ended, wake_fd() readable.
    void raise();
    // Besides, abandon_fd() readable: waits on the device end too.
    void cut_off();
    // Commands allowed again until `deadline`, none waiting past it; both
    // descriptors quiet again.
    void wind_down(clock::time_point deadline);
    void lower();

    // Whether a command must not go out now: raised, or wound down past the
    // deadline.
    bool refuses() const;
    // Whether the signal is raised (not winding down): the work it stops
    // is to stop now.
    bool raised() const;
    // How long a transfer whose usual time-out is `milliseconds` may wait
    // now: that, or what is left of the wind-down (at least 1); 0 while
    // commands are refused.
    int bounded_wait(int milliseconds) const;
    // Descriptors that poll readable while the signal is raised, and once
    // the waits on the device are cut off; -1 when the system gave none
    // (a wait then looks at the signal in short slices).
    int wake_fd() const { return wake; }
    int abandon_fd() const { return abandon; }
    // Waits `duration` unless the signal is raised meanwhile: false when it
    // is (at once when it already was).
    bool pause(std::chrono::milliseconds duration) const;
    // The part of each pause that is waited, for every handle: 1, the whole.
    // The fuzz harness, whose device answers at once, waits none of it.
    static inline std::atomic<double> pause_fraction{1.0};

private:
    enum class state { quiet, raised, winding_down };

    int wake = -1;     // eventfds, counting while raised, and cut off
    int abandon = -1;
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    state now = state::quiet;
    clock::time_point deadline;
};

#endif
