// Threads: named threads whose entry reports whatever escapes, the main-thread
// test and whether the main thread is asked to stop waiting, sleeping on the
// injectable clock, and the report of an escaped exception that every entry
// point of this layer shares.

#ifndef ONDREL_PLATFORM_FOUNDATION_THREAD_HPP
#define ONDREL_PLATFORM_FOUNDATION_THREAD_HPP

#include "platform/foundation/Clock.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

// Linux keeps at most this many bytes of a thread's name.
constexpr std::size_t kThreadNameLimit = 15;

// Starts `body` on a new thread named `name`. An exception escaping `body` is
// reported on stderr with the thread's name and ends only that thread. The
// caller joins or detaches the result; a thread the system cannot start
// throws std::system_error, as std::thread does.
std::thread startThread(std::string name, std::function<void()> body);

// Names the calling thread. The kernel's copy (seen by ps, gdb, /proc) keeps
// the first kThreadNameLimit bytes, cut before any UTF-8 sequence that would
// be split; currentThreadName() answers the whole name.
void setCurrentThreadName(std::string name);
// The name given by setCurrentThreadName() or startThread(), else the
// kernel's name of the thread.
std::string currentThreadName();

// True on the process's main thread (the thread whose id is the process id),
// whichever module asks.
bool isMainThread();

// Whether the main thread is asked to stop what it waits for, so that its
// loop gets to a quit that waits for it (a quit signal the loop has not
// taken yet): its waits on devices end then (platform/usb), and what it was
// doing reads as stopped. `asked` is the program's test; set it once, before
// other threads start. False on other threads, and when no test is set.
void setMainThreadStopTest(std::function<bool()> asked);
bool mainThreadAskedToStop();

// Waits `duration` on the clock; on a fake clock the time moves on by that
// much and the call returns at once.
void sleepFor(Clock::duration duration);

// Reports the exception being handled as "ondrel: <where>: <what>" on stderr.
// Call it only inside a catch block.
void reportCurrentException(std::string_view where);

// Runs `call`, reporting (not passing on) whatever it throws; false when it threw.
bool callReporting(const std::function<void()>& call, std::string_view where);

}  // namespace platform

#endif
