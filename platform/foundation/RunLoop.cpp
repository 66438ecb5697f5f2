// Run loops over poll(2), an eventfd for wake-ups and a timerfd for deadlines.
//
// Lock order: a loop's lock may be held while a timer's or source's lock is
// taken, never the other way round; no lock is held while a handler runs, so
// handlers may add, remove, post, invalidate and run loops freely.

#include "platform/foundation/RunLoop.hpp"

#include "platform/foundation/Contract.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/foundation/Timer.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {

// The main loop's wait when another event loop serves it; main thread only.
RunLoop::WaitFunction mainWait;

pid_t callingThread()
{
    thread_local const pid_t tid = gettid();
    return tid;
}

int checked(int fd, const char* what)
{
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), what);
    return fd;
}

// Reads whatever is pending on an eventfd or timerfd, so poll sees it idle.
void drain(int fd)
{
    std::uint64_t count;
    while (read(fd, &count, sizeof count) == sizeof count) {
    }
}

// Arms the timerfd for `when` (absolute, CLOCK_MONOTONIC), or disarms it.
void arm(int timerFd, Clock::time_point when)
{
    itimerspec spec = {};
    if (when != Clock::time_point::max()) {
        const auto ns = std::max<Clock::rep>(when.time_since_epoch().count(), 1);  // 0 would disarm
        spec.it_value.tv_sec = ns / 1'000'000'000;
        spec.it_value.tv_nsec = ns % 1'000'000'000;
    }
    timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

// Keeps the mode of a run on the loop's stack while it runs.
class ModeFrame
{
public:
    ModeFrame(std::vector<std::string>& stack, const std::string& mode) : stack(stack) { stack.push_back(mode); }
    ~ModeFrame() { stack.pop_back(); }
    ModeFrame(const ModeFrame&) = delete;
    ModeFrame& operator=(const ModeFrame&) = delete;

private:
    std::vector<std::string>& stack;
};

}  // namespace

// --- attachments ---------------------------------------------------------

void detail::LoopAttachment::invalidate()
{
    std::shared_ptr<RunLoop> holder;
    {
        std::lock_guard guard(lock);
        if (!valid)
            return;
        valid = false;
        holder = loop.lock();
    }
    if (holder)
        holder->detach(this);
}

bool detail::LoopAttachment::isValid() const
{
    std::lock_guard guard(lock);
    return valid;
}

std::shared_ptr<FdSource> FdSource::create(int fd, short events, Handler handler)
{
    return std::shared_ptr<FdSource>(new FdSource(fd, events, std::move(handler)));
}

// --- the loop ------------------------------------------------------------

RunLoop::RunLoop(pid_t owner, bool isMain)
    : owner(owner), isMain(isMain), commonModes{std::string(kDefaultRunLoopMode), std::string(kModalPanelRunLoopMode)}
{
    wakeFd = checked(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "run loop: eventfd");
    timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd < 0) {
        const int error = errno;
        close(wakeFd);
        throw std::system_error(error, std::generic_category(), "run loop: timerfd");
    }
}

RunLoop::~RunLoop()
{
    close(wakeFd);
    close(timerFd);
}

RunLoop& RunLoop::main()
{
    // Made once and never destroyed: worker threads may post to it until the
    // process ends.
    static std::shared_ptr<RunLoop>* const loop = new std::shared_ptr<RunLoop>(new RunLoop(getpid(), true));
    return **loop;
}

RunLoop& RunLoop::current()
{
    if (isMainThread())
        return main();
    thread_local std::shared_ptr<RunLoop> own;
    if (!own)
        own = std::shared_ptr<RunLoop>(new RunLoop(callingThread(), false));
    return *own;
}

bool RunLoop::isCurrent() const
{
    return callingThread() == owner;
}

std::string RunLoop::currentMode() const
{
    return modeStack.empty() ? std::string() : modeStack.back();
}

void RunLoop::wakeUp()
{
    const std::uint64_t one = 1;
    // A full counter (never reached in practice) wakes the loop just the same.
    [[maybe_unused]] const ssize_t written = write(wakeFd, &one, sizeof one);
}

void RunLoop::stop()
{
    stopRequested = true;
    wakeUp();
}

void RunLoop::addCommonMode(std::string_view mode)
{
    {
        std::lock_guard guard(lock);
        if (std::find(commonModes.begin(), commonModes.end(), mode) == commonModes.end())
            commonModes.emplace_back(mode);
    }
    wakeUp();
}

template <class Item>
void RunLoop::attach(const std::shared_ptr<Item>& item, std::vector<Scheduled<Item>>& list, std::string_view mode)
{
    {
        std::lock_guard itemGuard(item->lock);
        if (!item->valid)
            return;
        const auto holder = item->loop.lock();
        require(!holder || holder.get() == this, "a timer or source belongs to one run loop");
        item->loop = weak_from_this();
    }
    {
        std::lock_guard guard(lock);
        {
            // Invalidated meanwhile by another thread: its detach may have
            // run already and would not see it.
            std::lock_guard itemGuard(item->lock);
            if (!item->valid)
                return;
        }
        auto entry = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.item == item; });
        if (entry == list.end())
            entry = list.insert(list.end(), Scheduled<Item>{item, {}});
        if (std::find(entry->modes.begin(), entry->modes.end(), mode) == entry->modes.end())
            entry->modes.emplace_back(mode);
    }
    wakeUp();
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer, std::string_view mode)
{
    attach(timer, timers, mode);
}

void RunLoop::addSource(const std::shared_ptr<FdSource>& source, std::string_view mode)
{
    attach(source, sources, mode);
}

void RunLoop::removeSource(const std::shared_ptr<FdSource>& source, std::string_view mode)
{
    bool left = false;
    {
        std::lock_guard guard(lock);
        auto entry = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.item == source; });
        if (entry == sources.end())
            return;
        std::erase(entry->modes, mode);
        if (entry->modes.empty()) {
            sources.erase(entry);
            left = true;
        }
    }
    if (left) {
        std::lock_guard itemGuard(source->lock);
        source->loop.reset();
    }
    wakeUp();
}

void RunLoop::detach(const detail::LoopAttachment* item)
{
    {
        std::lock_guard guard(lock);
        std::erase_if(timers, [&](const auto& s) { return s.item.get() == item; });
        std::erase_if(sources, [&](const auto& s) { return s.item.get() == item; });
    }
    wakeUp();
}

void RunLoop::perform(std::function<void()> call, std::string_view mode)
{
    {
        std::lock_guard guard(lock);
        posted.push_back(Posted{std::move(call), std::string(mode)});
    }
    wakeUp();
}

bool RunLoop::isCommon(const std::string& mode) const
{
    return std::find(commonModes.begin(), commonModes.end(), mode) != commonModes.end();
}

bool RunLoop::serves(const std::string& sourceMode, const std::string& mode) const
{
    return sourceMode == mode || (sourceMode == kCommonRunLoopModes && isCommon(mode));
}

bool RunLoop::inMode(const std::vector<std::string>& modes, const std::string& mode) const
{
    return std::any_of(modes.begin(), modes.end(), [&](const std::string& m) { return serves(m, mode); });
}

bool RunLoop::hasPostedCalls(const std::string& mode) const
{
    return std::any_of(posted.begin(), posted.end(), [&](const Posted& p) { return serves(p.mode, mode); });
}

bool RunLoop::isEmpty(const std::string& mode) const
{
    // Caller holds `lock`.
    if (isMain && isCommon(mode))
        return false;  // the main-thread call port
    const auto inThisMode = [&](const auto& s) { return inMode(s.modes, mode); };
    if (std::any_of(timers.begin(), timers.end(), inThisMode) || std::any_of(sources.begin(), sources.end(), inThisMode))
        return false;
    return !hasPostedCalls(mode);
}

Clock::time_point RunLoop::nextTimerDate(const std::string& mode) const
{
    // Caller holds `lock`.
    Clock::time_point next = Clock::time_point::max();
    for (const auto& s : timers) {
        if (!inMode(s.modes, mode))
            continue;
        std::lock_guard timerGuard(s.item->lock);
        if (s.item->valid && !s.item->busy)
            next = std::min(next, s.item->fireAt);
    }
    return next;
}

RunResult RunLoop::runMode(std::string_view modeName, Clock::duration timeout, bool returnAfterSourceHandled)
{
    require(isCurrent(), "a run loop runs only on its own thread");
    const std::string mode(modeName);
    if (mode == kCommonRunLoopModes)
        return RunResult::Finished;
    const Clock::time_point deadline = deadlineAfter(timeout);
    if (stopRequested.exchange(false))
        return RunResult::Stopped;
    {
        std::lock_guard guard(lock);
        if (isEmpty(mode))
            return RunResult::Finished;
    }
    ModeFrame frame(modeStack, mode);
    for (bool firstPass = true;; firstPass = false) {
        // The first pass only looks: what is ready is served before any wait.
        bool handled = waitAndServeSources(mode, deadline, !firstPass);
        handled = servePostedCalls(mode) || handled;
        fireDueTimers(mode);
        if (handled && returnAfterSourceHandled)
            return RunResult::HandledSource;
        if (stopRequested.exchange(false))
            return RunResult::Stopped;
        if (Clock::now() >= deadline)
            return RunResult::TimedOut;
        std::lock_guard guard(lock);
        if (isEmpty(mode))
            return RunResult::Finished;
    }
}

void RunLoop::setMainWait(WaitFunction wait)
{
    require(isMainThread(), "the main loop's wait is set on the main thread");
    mainWait = std::move(wait);
}

void RunLoop::run()
{
    for (;;) {
        const RunResult result = runMode(kDefaultRunLoopMode, Clock::duration::max(), false);
        if (result == RunResult::Finished || result == RunResult::Stopped)
            return;
    }
}

bool RunLoop::waitAndServeSources(const std::string& mode, Clock::time_point deadline, bool mayBlock)
{
    std::vector<pollfd> fds{{wakeFd, POLLIN, 0}, {timerFd, POLLIN, 0}};
    std::vector<std::shared_ptr<FdSource>> watched;
    Clock::time_point wakeAt;
    {
        std::lock_guard guard(lock);
        for (const auto& s : sources) {
            if (!inMode(s.modes, mode))
                continue;
            std::lock_guard sourceGuard(s.item->lock);
            if (s.item->valid && !s.item->busy) {
                fds.push_back({s.item->descriptor, s.item->wanted, 0});
                watched.push_back(s.item);
            }
        }
        wakeAt = std::min(deadline, nextTimerDate(mode));
        // Calls posted earlier may have had their wake-up drained by a nested run.
        if (hasPostedCalls(mode))
            mayBlock = false;
    }
    if (wakeAt <= Clock::now())
        mayBlock = false;

    const bool fake = detail::fakeClockInstalled();
    int pollTimeout = 0;
    if (mayBlock && !(fake && wakeAt != Clock::time_point::max())) {
        arm(timerFd, wakeAt);
        pollTimeout = -1;
    }
    int ready;
    do {
        ready = isMain && mainWait ? mainWait(fds.data(), fds.size(), pollTimeout)
                                   : poll(fds.data(), fds.size(), pollTimeout);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        ready = 0;  // only EINVAL or ENOMEM remain: serve nothing this pass and look again
    if (fds[0].revents)
        drain(wakeFd);
    if (fds[1].revents)
        drain(timerFd);
    if (ready == 0 && mayBlock && fake)
        detail::fakeClockReaches(wakeAt);  // nothing else can happen before it on a fake clock

    bool handled = false;
    for (std::size_t i = 0; i < watched.size(); ++i) {
        const short revents = fds[i + 2].revents;
        if (!revents)
            continue;
        FdSource& source = *watched[i];
        {
            std::lock_guard sourceGuard(source.lock);
            if (!source.valid || source.busy)
                continue;  // invalidated by an earlier handler of this pass
            source.busy = true;
        }
        callReporting([&] { source.handler(source, revents); }, "run loop: fd source");
        {
            std::lock_guard sourceGuard(source.lock);
            source.busy = false;
        }
        if (revents & POLLNVAL)
            source.invalidate();  // a closed descriptor never becomes ready again
        handled = true;
    }
    return handled;
}

bool RunLoop::servePostedCalls(const std::string& mode)
{
    // Serve only what was queued before this pass, so a call that queues
    // itself again cannot keep the loop here for ever.
    std::size_t budget;
    {
        std::lock_guard guard(lock);
        budget = std::count_if(posted.begin(), posted.end(), [&](const Posted& p) { return serves(p.mode, mode); });
    }
    bool handled = false;
    for (; budget > 0; --budget) {
        std::function<void()> call;
        {
            std::lock_guard guard(lock);
            auto next = std::find_if(posted.begin(), posted.end(), [&](const Posted& p) { return serves(p.mode, mode); });
            if (next == posted.end())
                break;
            call = std::move(next->call);
            posted.erase(next);
        }
        callReporting(call, "run loop: posted call");
        handled = true;
    }
    return handled;
}

void RunLoop::fireDueTimers(const std::string& mode)
{
    const Clock::time_point now = Clock::now();
    std::vector<std::pair<Clock::time_point, std::shared_ptr<Timer>>> due;
    {
        std::lock_guard guard(lock);
        for (const auto& s : timers) {
            if (!inMode(s.modes, mode))
                continue;
            std::lock_guard timerGuard(s.item->lock);
            if (s.item->valid && !s.item->busy && s.item->fireAt <= now)
                due.emplace_back(s.item->fireAt, s.item);
        }
    }
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // The timer by name, not as a structured binding: clang 14 cannot capture
    // one in the lambda below.
    for (const auto& entry : due) {
        const std::shared_ptr<Timer>& timer = entry.second;
        {
            std::lock_guard timerGuard(timer->lock);
            // An earlier action of this pass may have invalidated or moved it.
            if (!timer->valid || timer->busy || timer->fireAt > now)
                continue;
            timer->busy = true;
            if (timer->repeating) {
                // Whole periods past now: missed firings coalesce into this one.
                const auto missed = (now - timer->fireAt) / timer->period;
                timer->fireAt += (missed + 1) * timer->period;
            }
        }
        callReporting([&] { timer->action(*timer); }, "run loop: timer");
        {
            std::lock_guard timerGuard(timer->lock);
            timer->busy = false;
        }
        if (!timer->repeating)
            timer->invalidate();
    }
}

// --- main-thread calls ---------------------------------------------------

void performOnMainThread(std::function<void()> call, bool wait)
{
    if (!wait) {
        RunLoop::main().perform(std::move(call), kCommonRunLoopModes);
        return;
    }
    if (isMainThread()) {
        callReporting(call, "main-thread call");
        return;
    }
    struct Completion {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
    };
    auto completion = std::make_shared<Completion>();
    RunLoop::main().perform(
        [call = std::move(call), completion] {
            // Signals also when `call` throws, as the loop reports it.
            struct Signal {
                Completion& c;
                ~Signal()
                {
                    std::lock_guard guard(c.lock);
                    c.finished = true;
                    c.done.notify_all();
                }
            } signal{*completion};
            call();
        },
        kCommonRunLoopModes);
    std::unique_lock guard(completion->lock);
    completion->done.wait(guard, [&] { return completion->finished; });
}

// The calls' shared state outlives the owner: a call queued before close()
// may still be served afterwards, and then finds it closed.
struct MainThreadCalls::State {
    enum class Stage { Waiting, Running, Done, CalledOff };

    std::mutex lock;
    std::condition_variable changed;
    bool closed = false;
};

MainThreadCalls::MainThreadCalls() : state(std::make_shared<State>()) {}

bool MainThreadCalls::perform(std::function<void()> call)
{
    using Stage = State::Stage;
    if (isMainThread()) {
        {
            std::lock_guard guard(state->lock);
            if (state->closed)
                return false;
        }
        callReporting(call, "main-thread call");
        return true;
    }
    // The stage of this one call, guarded by the state's lock.
    auto stage = std::make_shared<Stage>(Stage::Waiting);
    RunLoop::main().perform(
        [state = state, stage, call = std::move(call)] {
            {
                std::lock_guard guard(state->lock);
                if (state->closed || *stage != Stage::Waiting)
                    return;
                *stage = Stage::Running;
            }
            callReporting(call, "main-thread call");
            {
                std::lock_guard guard(state->lock);
                *stage = Stage::Done;
            }
            state->changed.notify_all();
        },
        kCommonRunLoopModes);
    std::unique_lock guard(state->lock);
    state->changed.wait(guard, [&] { return *stage == Stage::Done || (state->closed && *stage == Stage::Waiting); });
    if (*stage == Stage::Done)
        return true;
    *stage = Stage::CalledOff;
    return false;
}

void MainThreadCalls::close()
{
    {
        std::lock_guard guard(state->lock);
        state->closed = true;
    }
    state->changed.notify_all();
}

}  // namespace platform
