// The thread layer under the driver's reader: one POSIX thread per page,
// stopped cooperatively.
//
// A stop request only raises a flag; the thread's function polls it with
// sanei_thread_stopping() between device transfers and ends the page
// itself, releasing its chain, its files and its end of the pipe. No signal
// ends a thread inside a command (with the connection's lock held and a
// transfer in flight), and no worker changes a process-wide signal action:
// SIGPIPE is ignored once, when the driver starts, so that a reader writing
// into a pipe nobody reads any more gets EPIPE instead of ending the
// program.

#ifndef ONDREL_SCANNERS_DRIVER_READER_THREAD_HPP
#define ONDREL_SCANNERS_DRIVER_READER_THREAD_HPP

#include "scanners/usb/SaneStatus.hpp"

#include <chrono>

struct sanei_thread;

using sanei_thread_function = SANE_Status (*)(void* argument);

// Ignores SIGPIPE when its action is still the default. Called by
// sane_scsiscan_init; idempotent.
void sanei_thread_init();
// Starts `function(argument)` on a thread of its own; null when no thread
// can be had.
sanei_thread* sanei_thread_begin(sanei_thread_function function, void* argument);
// Asks the thread to stop; it ends at its next check.
void sanei_thread_kill(sanei_thread* thread);
// Waits for the thread, stores what its function returned in `status` (may
// be null) and frees the record. 0, or the join's error number.
int sanei_thread_waitpid(sanei_thread* thread, SANE_Status* status);
// Waits at most `limit` for the thread's function to return, without
// joining it: whether it has.
bool sanei_thread_wait(sanei_thread* thread, std::chrono::milliseconds limit);
// Threads, never processes: always false.
bool sanei_thread_is_forked();
// On a thread started here: whether it was asked to stop. False elsewhere.
bool sanei_thread_stopping();

#endif
