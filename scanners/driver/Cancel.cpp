// The cancel signal of a handle.

#include "scanners/driver/Cancel.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace {

// Carries a cancel to other threads through a state guarded by a mutex, a condition variable for
// pauses and two eventfds for polls. A raise or a cut-off posts an event, while winding down and
// lowering drain both, so the descriptors follow the state. Commands ask bounded_wait() how long
// they may wait, and 0 means refused.
int make_event()
{
    return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void post(int event)
{
    if (event < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(event, &one, sizeof one);
}

// Reading an eventfd resets its whole count to 0; on one already at 0 the non-blocking read
// returns at once.
void drain(int event)
{
    if (event < 0)
        return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = read(event, &count, sizeof count);
}

}  // namespace

cancel_signal::cancel_signal() : wake(make_event()), abandon(make_event()) {}

cancel_signal::~cancel_signal()
{
    for (const int event : {wake, abandon}) {
        if (event >= 0)
            close(event);
    }
}

void cancel_signal::raise()
{
    {
        std::lock_guard guard(lock);
        if (now != state::raised)
            post(wake);
        now = state::raised;
    }
    changed.notify_all();
}

void cancel_signal::cut_off()
{
    std::lock_guard guard(lock);
    // Draining first keeps the count at 1 however often this is called.
    drain(abandon);
    post(abandon);
}

void cancel_signal::wind_down(clock::time_point until)
{
    std::lock_guard guard(lock);
    drain(wake);
    drain(abandon);
    now = state::winding_down;
    deadline = until;
}

void cancel_signal::lower()
{
    std::lock_guard guard(lock);
    drain(wake);
    drain(abandon);
    now = state::quiet;
}

bool cancel_signal::refuses() const
{
    // Any usual time-out above 0 serves as the probe: 1 comes back as 1 unless commands are
    // refused.
    return bounded_wait(1) == 0;
}

bool cancel_signal::raised() const
{
    std::lock_guard guard(lock);
    return now == state::raised;
}

int cancel_signal::bounded_wait(int milliseconds) const
{
    std::lock_guard guard(lock);
    switch (now) {
    case state::quiet: return milliseconds;
    case state::raised: return 0;
    case state::winding_down: break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0)
        return 0;
    // With 1200 ms left, a time-out of 30000 becomes 1200 and one of 500 stays 500.
    return static_cast<int>(std::min<long long>(left, std::max(milliseconds, 1)));
}

bool cancel_signal::pause(std::chrono::milliseconds duration) const
{
    std::unique_lock guard(lock);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(duration * pause_fraction.load());
    return !changed.wait_for(guard, waited, [this] { return now == state::raised; });
}
