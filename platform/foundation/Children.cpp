// The table of children that end with the program.

#include "platform/foundation/Children.hpp"

#include <atomic>
#include <csignal>

namespace platform {

namespace {

// Far more than the workers run at once (one child each, two per processor).
constexpr int kMaxChildren = 256;

// A slot holds 0 (free), a pid, or a negated pid for a process group.
std::atomic<pid_t> enrolled[kMaxChildren];

}  // namespace

void enrollChild(pid_t pid, bool group)
{
    if (pid <= 0)
        return;
    for (std::atomic<pid_t>& slot : enrolled) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, group ? -pid : pid))
            return;
    }
}

void withdrawChild(pid_t pid)
{
    if (pid <= 0)
        return;
    for (std::atomic<pid_t>& slot : enrolled) {
        pid_t mine = pid;
        if (slot.compare_exchange_strong(mine, 0))
            return;
        mine = -pid;
        if (slot.compare_exchange_strong(mine, 0))
            return;
    }
}

void endChildren()
{
    for (std::atomic<pid_t>& slot : enrolled) {
        const pid_t target = slot.load();
        if (target != 0)
            ::kill(target, SIGKILL);  // a negative id names the group
    }
}

}  // namespace platform
