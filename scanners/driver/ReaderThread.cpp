// The reader's thread layer over std::thread.

#include "scanners/driver/ReaderThread.hpp"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

// Carries one function call on a std::thread through a heap record that both sides share: the
// worker reaches it through a thread-local pointer, the owner through the handle it got at the
// start. A stop is a flag the worker has to poll. The end is announced under the lock for timed
// waits, but only the join frees the record, so a started thread still needs its waitpid call, and
// the handle is dead once that succeeds.
struct sanei_thread {
    std::thread thread;
    std::atomic<bool> stop{false};
    // Written by the worker without the lock; waitpid reads it after the join, which orders the
    // two accesses.
    SANE_Status status = SANE_STATUS_GOOD;
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;  // the function has returned
};

namespace {

thread_local const sanei_thread* current = nullptr;

// The thread's own mask: asynchronous signals go to the program's other
// threads, so no handler runs on the reader in the middle of a command.
void block_signals()
{
    sigset_t blocked;
    sigfillset(&blocked);
    // A fault signal raised while it is blocked has undefined results, so these stay deliverable.
    for (const int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT})
        sigdelset(&blocked, synchronous);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

void run(sanei_thread* record, sanei_thread_function function, void* argument)
{
    current = record;
    block_signals();
    // An exception that left a std::thread's function would call std::terminate, so it becomes an
    // I/O error here.
    try {
        record->status = function(argument);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "scsiscan: the reader ended with an exception: %s\n", error.what());
        record->status = SANE_STATUS_IO_ERROR;
    } catch (...) {
        record->status = SANE_STATUS_IO_ERROR;
    }
    current = nullptr;
    // Changing the flag under the lock keeps a waiter from missing the notification between its
    // check and its sleep.
    std::lock_guard guard(record->lock);
    record->ended = true;
    record->changed.notify_all();
}

}  // namespace

void sanei_thread_init()
{
    struct sigaction action {};
    if (sigaction(SIGPIPE, nullptr, &action) == 0 && action.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, nullptr);
    }
}

sanei_thread* sanei_thread_begin(sanei_thread_function function, void* argument)
{
    auto* record = new (std::nothrow) sanei_thread;
    if (!record)
        return nullptr;
    try {
        // run may already be executing before this assignment completes, so it must not touch
        // record->thread.
        record->thread = std::thread(run, record, function, argument);
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "scsiscan: cannot start the reader: %s\n", error.what());
        delete record;
        return nullptr;
    }
    return record;
}

void sanei_thread_kill(sanei_thread* thread)
{
    if (thread)
        thread->stop.store(true);
}

int sanei_thread_waitpid(sanei_thread* thread, SANE_Status* status)
{
    if (!thread)
        return ESRCH;
    int error = 0;
    try {
        thread->thread.join();
    } catch (const std::system_error& failure) {
        error = failure.code().value();
    }
    if (status)
        *status = thread->status;
    // After a failed join the thread may still be using the record, so it is kept.
    if (error == 0)
        delete thread;
    return error;
}

bool sanei_thread_wait(sanei_thread* thread, std::chrono::milliseconds limit)
{
    if (!thread)
        return true;
    std::unique_lock guard(thread->lock);
    return thread->changed.wait_for(guard, limit, [thread] { return thread->ended; });
}

bool sanei_thread_is_forked()
{
    return false;
}

bool sanei_thread_stopping()
{
    return current && current->stop.load();
}
