// The thread on which a driver's back-end reads a scan's pages and sends
// their events: it is joined by the next start, by closing the device and
// by the back-end's destruction.

#ifndef ONDREL_BACKEND_PAGE_THREAD_HPP
#define ONDREL_BACKEND_PAGE_THREAD_HPP

#include <functional>
#include <thread>

// Waits for `thread` to end, after `cancel` when `running` says its scan is
// still on. Asked from an event of that thread itself, it lets the thread
// end on its own instead.
void joinPageThread(std::thread& thread, bool running, const std::function<void()>& cancel);

#endif
