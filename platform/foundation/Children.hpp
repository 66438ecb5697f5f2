// Child processes that must not outlive the program.
//
// Whoever starts a long-running child (the PDF renderer, the OCR program)
// enrolls it while it runs and withdraws it once it has been reaped. When the
// program ends, normally or by a fatal signal, endChildren() kills whatever
// is still enrolled, so no child is left running on its own.
//
// The table is a fixed array of atomics: enrolling and withdrawing take no
// lock, and endChildren() makes only async-signal-safe calls, so a signal
// handler may call it. A child that finds the table full runs unenrolled.

#ifndef ONDREL_PLATFORM_FOUNDATION_CHILDREN_HPP
#define ONDREL_PLATFORM_FOUNDATION_CHILDREN_HPP

#include <sys/types.h>

namespace platform {

// Enrolls the child `pid`; with `group`, its whole process group (the child
// leads a group of its own) is killed at the end.
void enrollChild(pid_t pid, bool group);
// Withdraws the child before its id is reaped and may be reused.
void withdrawChild(pid_t pid);
// Sends SIGKILL to every enrolled child (or group). Async-signal-safe.
void endChildren();

}  // namespace platform

#endif
