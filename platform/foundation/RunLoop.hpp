// Run loops: one per thread, made on first use; the main thread's loop is the
// main run loop, which other threads reach through performOnMainThread().
//
// A loop waits in poll(2) on an eventfd (written by posts, stops and changes
// from other threads), a timerfd armed for its next deadline, and the
// descriptors of its fd sources. Its sources, which are timers (Timer.hpp), fd
// sources and posted calls, each belong to a set of modes; the loop runs in
// one mode at a time and serves only that mode's sources. The mode name
// kCommonRunLoopModes stands for the loop's common modes ("default" and
// "modal-panel", plus any added), so a source added in it is served by each.
//
// Running: runMode() serves the mode until it has no sources (Finished), until
// stop() (Stopped), until its timeout (TimedOut) or, when asked, until it has
// handled one fd source or posted call (HandledSource; a timer firing does not
// count). Runs nest: a handler may run its own loop again, in the same mode or
// another, as a modal alert runs "modal-panel" from inside a default-mode
// timer; stop() ends the innermost run. A timer or fd source whose handler is
// running is not served by a nested run, so nothing re-enters its own handler.
//
// The main loop always holds its main-thread call port in its common modes, so
// running it in a common mode never finishes for want of sources; a loop of
// another thread with no sources in the mode finishes at once.
//
// Threads: runMode() and run() belong to the loop's own thread (a run from
// another thread aborts, see Contract.hpp), and handlers run there. Adding,
// removing, posting, stopping and waking are safe from any thread.
// Failure: an exception escaping a handler or posted call is reported on
// stderr and the loop goes on. A loop whose descriptors cannot be made
// (descriptor limit reached) throws std::system_error from current().

#ifndef ONDREL_PLATFORM_FOUNDATION_RUN_LOOP_HPP
#define ONDREL_PLATFORM_FOUNDATION_RUN_LOOP_HPP

#include "platform/foundation/Clock.hpp"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

constexpr std::string_view kDefaultRunLoopMode = "default";
constexpr std::string_view kModalPanelRunLoopMode = "modal-panel";
constexpr std::string_view kCommonRunLoopModes = "common";

enum class RunResult {
    Finished,       // the mode has no sources
    Stopped,        // stop() was called
    TimedOut,       // the timeout passed
    HandledSource,  // one fd source or posted call was handled, as asked
};

class RunLoop;

namespace detail {

// What timers and fd sources share: whether they are still valid, and the one
// loop that holds them.
class LoopAttachment
{
public:
    // Removes it from its loop for good; safe from any thread and from its own
    // handler. Once this returns on the loop's thread the handler is not called
    // again; on another thread a call already running finishes.
    void invalidate();
    bool isValid() const;

protected:
    LoopAttachment() = default;
    ~LoopAttachment() = default;

    // The loop holding it, or null; the caller holds `lock`.
    std::shared_ptr<RunLoop> attachedLoop() const { return loop.lock(); }

    mutable std::mutex lock;

private:
    friend class platform::RunLoop;

    bool valid = true;
    bool busy = false;  // its handler is running (owner thread only)
    std::weak_ptr<RunLoop> loop;
};

}  // namespace detail

// A descriptor the loop watches for readiness. The source does not own the
// descriptor: invalidate (or remove) the source before closing it.
class FdSource : public detail::LoopAttachment
{
public:
    static constexpr short Readable = POLLIN;
    static constexpr short Writable = POLLOUT;

    // `revents` as poll(2) reports them: the events asked for, or POLLERR,
    // POLLHUP; a source whose descriptor was closed (POLLNVAL) is invalidated
    // after its handler has been told.
    using Handler = std::function<void(FdSource& source, short revents)>;

    static std::shared_ptr<FdSource> create(int fd, short events, Handler handler);

    int fd() const { return descriptor; }
    short events() const { return wanted; }

private:
    friend class RunLoop;
    FdSource(int fd, short events, Handler handler) : descriptor(fd), wanted(events), handler(std::move(handler)) {}

    const int descriptor;
    const short wanted;
    const Handler handler;
};

class Timer;

class RunLoop : public std::enable_shared_from_this<RunLoop>
{
public:
    // The calling thread's loop, made on first use (the main loop on the main thread).
    static RunLoop& current();
    // The main thread's loop, from any thread.
    static RunLoop& main();

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Serves `mode` as described above. A timeout of zero serves what is ready
    // once; Clock::duration::max() has no end. The pseudo-mode
    // kCommonRunLoopModes cannot be run: it answers Finished.
    RunResult runMode(std::string_view mode, Clock::duration timeout, bool returnAfterSourceHandled);
    // Runs the default mode until it is finished or stopped.
    void run();
    // Ends the innermost run of this loop; when none runs, the next run returns
    // Stopped at once.
    void stop();
    // Makes a waiting run look at its sources again.
    void wakeUp();
    // The mode of the innermost run, empty when the loop is not running. Own thread.
    std::string currentMode() const;
    // Whether this is the calling thread's loop.
    bool isCurrent() const;

    // Adds the timer in `mode` (a timer can be in several modes of one loop,
    // never in two loops: that aborts). An invalidated timer is ignored.
    void addTimer(const std::shared_ptr<Timer>& timer, std::string_view mode);
    // Adds or removes the fd source in `mode`; a source left without modes
    // leaves the loop and may join another. An invalidated source is ignored.
    void addSource(const std::shared_ptr<FdSource>& source, std::string_view mode);
    void removeSource(const std::shared_ptr<FdSource>& source, std::string_view mode);
    // Queues `call` to run on the loop's thread when it next runs in `mode`;
    // calls run in the order they were queued.
    void perform(std::function<void()> call, std::string_view mode = kCommonRunLoopModes);
    // Makes `mode` one of the common modes.
    void addCommonMode(std::string_view mode);

    // The main loop's wait, handed to another event loop: a toolkit's loop
    // that serves its own events while the main loop waits, so the two are
    // one. `wait` is called instead of poll(2), with its arguments (a timeout
    // of 0 or -1), and answers as poll does. Null gives the wait back to
    // poll. Main thread, outside any run of the main loop.
    using WaitFunction = std::function<int(pollfd* fds, nfds_t count, int timeout)>;
    static void setMainWait(WaitFunction wait);

private:
    // A timer or fd source with the modes it is in.
    template <class Item>
    struct Scheduled {
        std::shared_ptr<Item> item;
        std::vector<std::string> modes;
    };
    struct Posted {
        std::function<void()> call;
        std::string mode;
    };

    RunLoop(pid_t owner, bool isMain);
    template <class Item>
    void attach(const std::shared_ptr<Item>& item, std::vector<Scheduled<Item>>& list, std::string_view mode);
    void detach(const detail::LoopAttachment* item);
    // These read the lists: the caller holds `lock`.
    bool isCommon(const std::string& mode) const;
    bool serves(const std::string& sourceMode, const std::string& mode) const;
    bool inMode(const std::vector<std::string>& modes, const std::string& mode) const;
    bool hasPostedCalls(const std::string& mode) const;
    bool isEmpty(const std::string& mode) const;
    Clock::time_point nextTimerDate(const std::string& mode) const;
    bool waitAndServeSources(const std::string& mode, Clock::time_point deadline, bool mayBlock);
    bool servePostedCalls(const std::string& mode);
    void fireDueTimers(const std::string& mode);

    friend class detail::LoopAttachment;

    const pid_t owner;
    const bool isMain;
    int wakeFd = -1;
    int timerFd = -1;
    std::atomic<bool> stopRequested{false};
    std::vector<std::string> modeStack;  // own thread

    mutable std::mutex lock;  // guards everything below
    std::vector<std::string> commonModes;
    std::vector<Scheduled<Timer>> timers;
    std::vector<Scheduled<FdSource>> sources;
    std::deque<Posted> posted;
};

// Runs `call` on the main thread, served by the main loop in its common modes
// (so modal sessions still run it). With `wait` the caller blocks until the
// call has finished; on the main thread a waited call runs at once, inline,
// and a call without wait is queued like any other. An exception escaping
// `call` is reported on stderr. A waiting call returns only once the main
// thread runs its loop in a common mode.
void performOnMainThread(std::function<void()> call, bool wait);

// Waited main-thread calls that their owner can call off. An owner that joins
// threads which may wait on the main thread (its destruction, on the main
// thread) closes these first: the join would otherwise wait on a thread that
// waits on the join. A call that has not begun by then never runs, and its
// caller returns at once; one that is running finishes first.
class MainThreadCalls
{
public:
    MainThreadCalls();
    // Runs `call` on the main thread and waits for it, as
    // performOnMainThread(call, true) does; answers whether it ran (false
    // once closed). Any thread.
    bool perform(std::function<void()> call);
    // Calls off every call not yet begun, now and later. Any thread.
    void close();

private:
    struct State;
    std::shared_ptr<State> state;
};

}  // namespace platform

#endif
