// Named threads, the main-thread tests, clock-aware sleep, escaped exceptions.

#include "platform/foundation/Thread.hpp"

#include "platform/foundation/Paths.hpp"

#include <cstdio>
#include <exception>
#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {

// The whole name, which the kernel's copy may have lost to its length limit; empty until this
// thread is named.
thread_local std::string givenName;

// The test of setMainThreadStopTest(): set before other threads start, read
// only afterwards.
std::function<bool()>& stopTest()
{
    static std::function<bool()> test;
    return test;
}

}  // namespace

std::thread startThread(std::string name, std::function<void()> body)
{
    // The name is set inside the new thread because setCurrentThreadName() acts on its caller.
    // callReporting() must wrap the body: an exception leaving a thread's function would end the
    // process.
    return std::thread([name = std::move(name), body = std::move(body)]() mutable {
        setCurrentThreadName(name);
        callReporting(body, "thread \"" + name + "\"");
    });
}

void setCurrentThreadName(std::string name)
{
    // The system call refuses a longer name rather than cutting it, so the prefix is taken first,
    // and before the move below empties the name.
    pthread_setname_np(pthread_self(), utf8Prefix(name, kThreadNameLimit).c_str());
    givenName = std::move(name);
}

std::string currentThreadName()
{
    if (!givenName.empty())
        return givenName;
    // One byte more than the limit, for the terminator; zeroed, so a failed call gives an empty
    // name.
    char name[kThreadNameLimit + 1] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

bool isMainThread()
{
    return gettid() == getpid();
}

void setMainThreadStopTest(std::function<bool()> asked)
{
    stopTest() = std::move(asked);
}

bool mainThreadAskedToStop()
{
    const std::function<bool()>& test = stopTest();
    // An empty std::function throws when called, so it is checked first; the test itself runs only
    // on the main thread.
    return test && isMainThread() && test();
}

void sleepFor(Clock::duration duration)
{
    if (duration <= Clock::duration::zero())
        return;
    if (detail::fakeClockReaches(deadlineAfter(duration))) {
        // Let the threads this one is polling for run before it looks again.
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(duration);
}

void reportCurrentException(std::string_view where)
{
    try {
        // Rethrows the exception being handled to learn its type; with none being handled, this
        // would terminate the process.
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ondrel: %.*s: %s\n", int(where.size()), where.data(), e.what());
    } catch (...) {
        std::fprintf(stderr, "ondrel: %.*s: unknown exception\n", int(where.size()), where.data());
    }
}

bool callReporting(const std::function<void()>& call, std::string_view where)
{
    try {
        call();
        return true;
    } catch (...) {
        reportCurrentException(where);
        return false;
    }
}

}  // namespace platform
