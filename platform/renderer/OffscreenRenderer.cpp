// The off-screen renderer over the foundation's run loops.
//
// Everything the root and its windows share (timers, callbacks, the list of
// windows, the clipboard) sits in one block behind one lock, held by the root
// and its windows; calls posted to run loops hold it weakly, so a call that
// runs after the renderer is gone does nothing. Functions of timers,
// callbacks and handlers are always called with the lock released: they may
// add or remove registrations themselves.

#include "platform/renderer/OffscreenRenderer.hpp"

#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Timer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>

namespace platform {

namespace detail {

// Stands in for a window system in memory: windows are pixel buffers plus a record of what was
// asked of them, and timers, callbacks and window events run on the loop of the thread that
// registered them. Senders only post a call; when it runs, it looks its target up again under the
// lock, by id or serial, and then calls it unlocked. run() and runLoop() serve those posts, and a
// per-thread record tells quit() which run to end. The root frees the windows still listed, so a
// window leaves the list before it frees itself.
struct OffscreenShared {
    struct TimerEntry {
        std::shared_ptr<Timer> timer;
        // Lets run() count only its own thread's timers; weak, so an entry does not keep that loop
        // alive.
        std::weak_ptr<RunLoop> home;
    };
    struct CallbackEntry {
        Renderer::CallbackFunction function;
        void* data;
        std::weak_ptr<RunLoop> home;
    };

    mutable std::mutex lock;  // guards everything below
    float windowScale = 1;
    std::map<void*, TimerEntry> timers;
    std::map<int, CallbackEntry> callbacks;
    std::vector<OffscreenWindow*> windows;
    // Raised before use, so the first window gets 1; a window whose size is then refused still
    // uses up its number.
    uint64_t lastSerial = 0;
    // Counts destroy() calls only; windows freed by the root's destructor are not added.
    int destroyed = 0;
    std::string clipboard;

    bool writeClip(const std::string& text)
    {
        std::lock_guard guard(lock);
        clipboard = text;
        return true;
    }
    std::string readClip() const
    {
        std::lock_guard guard(lock);
        return clipboard;
    }
};

}  // namespace detail

namespace {

// Timers, posted calls and both kinds of run share this one mode, which is what lets the runs here
// serve them.
const std::string kDefaultMode(kDefaultRunLoopMode);

// A run longer than this has no end (a script's "forever").
constexpr double kEndlessSeconds = 1e9;

// What run() and runLoop() of the calling thread are doing; quit() marks the
// innermost of them.
struct ThreadRuns {
    // Number of nested runs on this thread; at 0 quit() has nothing to mark.
    int depth = 0;
    bool quitting = false;
    int code = 0;
};
thread_local ThreadRuns threadRuns;

// One run() or runLoop() of the calling thread; quitting ends with it.
class RunFrame
{
public:
    // Keeps the enclosing run's record and starts a fresh one. If a timer served by run() calls
    // runLoop(), depth goes from 1 to 2; quit(5) there marks only the inner record, and the
    // destructor puts back depth 1, not quitting, so the outer run goes on.
    RunFrame() : saved(threadRuns)
    {
        ++threadRuns.depth;
        threadRuns.quitting = false;
        threadRuns.code = 0;
    }
    ~RunFrame() { threadRuns = saved; }
    RunFrame(const RunFrame&) = delete;
    RunFrame& operator=(const RunFrame&) = delete;

    bool quitting() const { return threadRuns.quitting; }
    int code() const { return threadRuns.quitting ? threadRuns.code : 0; }

private:
    const ThreadRuns saved;
};

// Seconds from a script as a run-loop duration: not above 0 (NaN included)
// is none, beyond kEndlessSeconds endless.
Clock::duration toDuration(double seconds)
{
    // Negated because NaN compares false with everything and would slip through a test for seconds
    // <= 0.
    if (!(seconds > 0))
        return Clock::duration::zero();
    // Tested before the cast, which is undefined for a value the target duration cannot hold. If
    // the clock counts 64-bit nanoseconds, the limit is 1e18 ticks, still below the maximum of
    // about 9.2e18.
    if (seconds >= kEndlessSeconds)
        return Clock::duration::max();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

bool sameLoop(const std::weak_ptr<RunLoop>& a, const std::weak_ptr<RunLoop>& b)
{
    // Compares ownership, not addresses, so it also works once a loop has expired: a new loop at a
    // reused address does not match the old one.
    return !a.owner_before(b) && !b.owner_before(a);
}

std::weak_ptr<RunLoop> callingThreadsLoop()
{
    return RunLoop::current().weak_from_this();
}

void report(const char* what, const std::exception& e)
{
    std::cerr << "renderer: " << what << ": " << e.what() << std::endl;
}

// A window's size in buffer pixels: units × scale, truncated like the
// canvas arithmetic that reads it.
int pixelsFor(int units, float scale)
{
    // With 3 units at scale 1.5 the product is 4.5 and the result 4; 1 unit at 0.5 gives 0.5 and
    // is refused. The range is checked on the double, before the conversion to int could overflow,
    // and the negated test refuses NaN too.
    const double pixels = double(units) * scale;
    if (units <= 0 || !(pixels >= 1) || pixels > kMaxWindowSide)
        throw std::invalid_argument("window size " + std::to_string(units) + " at scale " + std::to_string(scale) +
                                    " is outside 1 to " + std::to_string(kMaxWindowSide) + " pixels");
    return int(pixels);
}

}  // namespace

// --- the root --------------------------------------------------------------

OffscreenRenderer::OffscreenRenderer(float windowScale) : shared(std::make_shared<detail::OffscreenShared>())
{
    setWindowScale(windowScale);
}

// Empties the shared lists under the lock, then ends timers and frees windows from local copies
// with the lock released. Calls already posted find either no shared block or no entry, and do
// nothing.
OffscreenRenderer::~OffscreenRenderer()
{
    std::map<void*, detail::OffscreenShared::TimerEntry> timers;
    std::vector<OffscreenWindow*> windows;
    {
        std::lock_guard guard(shared->lock);
        timers.swap(shared->timers);
        windows.swap(shared->windows);
        shared->callbacks.clear();
    }
    for (auto& [data, entry] : timers)
        entry.timer->invalidate();
    for (OffscreenWindow* window : windows)
        delete window;
}

void OffscreenRenderer::setWindowScale(float scale)
{
    // The first test refuses zero, negatives and NaN, the second infinity. Existing windows are
    // unaffected, since each copies the scale when it is made.
    if (!(scale > 0) || !std::isfinite(scale))
        throw std::invalid_argument("window scale " + std::to_string(scale) + " is not a positive number");
    std::lock_guard guard(shared->lock);
    shared->windowScale = scale;
}

Renderer* OffscreenRenderer::createWindow(int x, int y, int width, int height, bool decoration)
{
    // Constructed before the lock is taken: the constructor locks the same non-recursive mutex. A
    // refused size throws here, so nothing is listed.
    auto* window = new OffscreenWindow(shared, x, y, width, height, decoration);
    std::lock_guard guard(shared->lock);
    shared->windows.push_back(window);
    return window;
}

// Alternates between checking for timers and serving the loop. When the last timer's function
// returns 0, its entry is erased and an empty call posted; runMode() returns, no timer is found,
// and the result is 0. After quit(3) the frame is marked and the result is 3. With no timer of
// this thread at the start, it returns 0 without serving anything.
int OffscreenRenderer::run()
{
    RunLoop& loop = RunLoop::current();
    const std::weak_ptr<RunLoop> self = loop.weak_from_this();
    RunFrame frame;
    auto timersLeft = [&] {
        std::lock_guard guard(shared->lock);
        return std::any_of(shared->timers.begin(), shared->timers.end(),
                           [&](const auto& t) { return sameLoop(t.second.home, self); });
    };
    // Served one posted call at a time, so that the end of the last timer
    // (which posts a call to wake this run) is seen.
    while (!frame.quitting() && timersLeft()) {
        const RunResult result = loop.runMode(kDefaultMode, Clock::duration::max(), true);
        // Either result ends the run even if timers are left; without a quit() the code is then 0.
        if (result == RunResult::Finished || result == RunResult::Stopped)
            break;
    }
    return frame.code();
}

void OffscreenRenderer::runLoop(double seconds)
{
    // Not read here, but its lifetime raises the depth, so a quit() during the run takes effect
    // and is forgotten afterwards.
    RunFrame frame;
    RunLoop::current().runMode(kDefaultMode, toDuration(seconds), false);
}

void OffscreenRenderer::quit(int code)
{
    if (threadRuns.depth == 0)
        return;
    // The mark and the stop are both needed: stop() gets the loop to return, while the mark makes
    // run() leave and carries the code. The record is per thread, so a call from another thread
    // does not end this thread's run.
    threadRuns.quitting = true;
    threadRuns.code = code;
    RunLoop::current().stop();
}

void OffscreenRenderer::addTimer(TimerFunction function, void* data, double seconds)
{
    const std::weak_ptr<detail::OffscreenShared> weak = shared;
    // Captures the shared block weakly: the block owns the timer through its entry, so a strong
    // capture would form a cycle that keeps both alive.
    auto timer = Timer::create(toDuration(seconds), true, [weak, function, data](Timer& timer) {
        // Starts at 1 so that a function that throws keeps its timer; only a returned 0 ends it.
        int keep = 1;
        try {
            keep = function(data);
        } catch (const std::exception& e) {
            report("timer", e);
        }
        if (keep)
            return;
        timer.invalidate();
        const auto held = weak.lock();
        if (!held)
            return;
        {
            std::lock_guard guard(held->lock);
            const auto entry = held->timers.find(data);
            // The function may have removed this timer and added another under the same data
            // before returning 0; comparing the timers leaves the newer entry in place.
            if (entry != held->timers.end() && entry->second.timer.get() == &timer)
                held->timers.erase(entry);
        }
        // Wakes a run() of this thread to see whether any timer is left.
        RunLoop::current().perform([] {}, kDefaultMode);
    });
    {
        std::lock_guard guard(shared->lock);
        shared->timers[data] = {timer, callingThreadsLoop()};
    }
    RunLoop::current().addTimer(timer, kDefaultMode);
}

bool OffscreenRenderer::removeTimer(void* data)
{
    // Holds the timer past the erase, so that it can be invalidated after the lock is released.
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard guard(shared->lock);
        const auto entry = shared->timers.find(data);
        if (entry == shared->timers.end())
            return false;
        timer = entry->second.timer;
        shared->timers.erase(entry);
    }
    timer->invalidate();
    return true;
}

void OffscreenRenderer::addCallback(int id, CallbackFunction function, void* data)
{
    std::lock_guard guard(shared->lock);
    // try_emplace leaves an existing entry untouched, so a taken id throws without disturbing the
    // first registration.
    if (!shared->callbacks.try_emplace(id, detail::OffscreenShared::CallbackEntry{function, data, callingThreadsLoop()})
             .second)
        throw std::invalid_argument("callback id " + std::to_string(id) + " is taken");
}

void* OffscreenRenderer::removeCallback(int id)
{
    std::lock_guard guard(shared->lock);
    const auto entry = shared->callbacks.find(id);
    if (entry == shared->callbacks.end())
        return nullptr;
    // Read before the erase destroys the entry. The pointer goes back to the caller because the
    // renderer does not own what it points to.
    void* data = entry->second.data;
    shared->callbacks.erase(entry);
    return data;
}

bool OffscreenRenderer::writeClip(const std::string& text)
{
    return shared->writeClip(text);
}

std::string OffscreenRenderer::readClip()
{
    return shared->readClip();
}

// True means the call was posted, not that it has run. Only the id travels with the post, so a
// callback removed before the loop gets to it is not called. False also covers a callback whose
// loop no longer exists.
bool OffscreenRenderer::fireCallback(int id)
{
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard guard(shared->lock);
        const auto entry = shared->callbacks.find(id);
        if (entry == shared->callbacks.end())
            return false;
        loop = entry->second.home.lock();
    }
    if (!loop)
        return false;
    const std::weak_ptr<detail::OffscreenShared> weak = shared;
    loop->perform(
        [weak, id] {
            const auto held = weak.lock();
            if (!held)
                return;
            detail::OffscreenShared::CallbackEntry entry;
            {
                // Removed or replaced meanwhile: the registration of the id now.
                std::lock_guard guard(held->lock);
                const auto found = held->callbacks.find(id);
                if (found == held->callbacks.end())
                    return;
                // Copied so that the function can run unlocked, and may even remove its own
                // registration while running.
                entry = found->second;
            }
            try {
                entry.function(id, entry.data);
            } catch (const std::exception& e) {
                report(("callback " + std::to_string(id)).c_str(), e);
            }
        },
        kDefaultMode);
    return true;
}

std::vector<OffscreenWindow*> OffscreenRenderer::windows() const
{
    std::lock_guard guard(shared->lock);
    // Returns a copy of the list, but the pointers in it are good only until their window is
    // destroyed.
    return shared->windows;
}

int OffscreenRenderer::destroyedWindows() const
{
    std::lock_guard guard(shared->lock);
    return shared->destroyed;
}

size_t OffscreenRenderer::timerCount() const
{
    std::lock_guard guard(shared->lock);
    return shared->timers.size();
}

size_t OffscreenRenderer::callbackCount() const
{
    std::lock_guard guard(shared->lock);
    return shared->callbacks.size();
}

// --- windows -----------------------------------------------------------------

OffscreenWindow::OffscreenWindow(std::shared_ptr<detail::OffscreenShared> shared, int x, int y, int width,
                                 int height, bool decoration)
    : shared(std::move(shared)), home(callingThreadsLoop())
{
    {
        // The inner scope ends the lock before allocate(), which needs only this window's own copy
        // of the scale.
        std::lock_guard guard(this->shared->lock);
        scale = this->shared->windowScale;
        serial = ++this->shared->lastSerial;
    }
    allocate(width, height);
    recorded.frame = {x, y, width, height};
    recorded.decoration = decoration;
}

OffscreenWindow::~OffscreenWindow() = default;

// Builds the new buffer aside and swaps it in last, so a refused size or failed allocation leaves
// the window as it was. Going from 3×2 to 2×4 pixels copies 2 rows of 8 bytes, row 1 from offset
// 12 to offset 8; the other rows stay 0. In the constructor the old size is 0×0 and nothing is
// copied.
void OffscreenWindow::allocate(int unitsWide, int unitsHigh)
{
    const int wide = pixelsFor(unitsWide, scale);
    const int high = pixelsFor(unitsHigh, scale);
    std::vector<uint8_t> pixelsNow(size_t(wide) * size_t(high) * 4, 0);
    const size_t keptRow = size_t(std::min(wide, this->width)) * 4;
    for (int row = 0; row < std::min(high, this->height); ++row)
        std::memcpy(pixelsNow.data() + size_t(row) * size_t(wide) * 4,
                    buffer.data() + size_t(row) * size_t(this->width) * 4, keptRow);
    buffer.swap(pixelsNow);
    this->width = wide;
    this->height = high;
    // The swap changed the storage, so pointers taken from pixels before this call are no longer
    // valid.
    pixels = buffer.data();
}

// Unlists the window first, so that posted events no longer find it. The lock has to be released
// before the delete, which drops this window's hold on the block containing the mutex. The object
// must not be used after this call.
void OffscreenWindow::destroy()
{
    {
        std::lock_guard guard(shared->lock);
        auto& windows = shared->windows;
        windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
        ++shared->destroyed;
    }
    delete this;
}

void OffscreenWindow::move(int x, int y)
{
    recorded.frame.x = x;
    recorded.frame.y = y;
}

void OffscreenWindow::resize(int width, int height)
{
    // Comes first because it may throw; the recorded frame then still matches the buffer.
    allocate(width, height);
    recorded.frame.width = width;
    recorded.frame.height = height;
}

void OffscreenWindow::resizeMinMax(int minWidth, int minHeight, int maxWidth, int maxHeight)
{
    recorded.limits = {minWidth, minHeight, maxWidth, maxHeight};
}

void OffscreenWindow::resizeWindow(int width, int height)
{
    // Only recorded: unlike resize(), it leaves the buffer and the frame alone.
    recorded.windowSize = {0, 0, width, height};
}

void OffscreenWindow::setInputPos(int x, int y, int width, int height)
{
    recorded.inputPos = {x, y, width, height};
}

void OffscreenWindow::setTitle(const char* title)
{
    // A null title becomes an empty one, as a std::string must not be assigned from a null
    // pointer.
    recorded.title = title ? title : "";
}

void OffscreenWindow::setHidden(bool hidden)
{
    recorded.hidden = hidden;
}

void OffscreenWindow::setDecoration(bool decoration)
{
    recorded.decoration = decoration;
}

void OffscreenWindow::setFloating(bool floating)
{
    recorded.floating = floating;
}

void OffscreenWindow::grabPointer(bool grab)
{
    recorded.pointerGrabbed = grab;
}

bool OffscreenWindow::writeClip(const std::string& text)
{
    return shared->writeClip(text);
}

std::string OffscreenWindow::readClip()
{
    return shared->readClip();
}

void OffscreenWindow::update(int x, int y, int width, int height)
{
    // Appended on each call and not cleared here, so the list keeps the order of the updates.
    recorded.updates.push_back({x, y, width, height});
}

void OffscreenWindow::sync()
{
    ++recorded.syncs;
}

// Queues deliver for the window's own loop and drops it if that loop is gone. The window is named
// by serial, because it may be freed before the call runs.
template <typename Deliver>
void OffscreenWindow::post(Deliver deliver)
{
    const auto loop = home.lock();
    if (!loop)
        return;
    const std::weak_ptr<detail::OffscreenShared> weak = shared;
    loop->perform(
        [weak, serial = serial, deliver] {
            const auto held = weak.lock();
            if (!held)
                return;
            OffscreenWindow* window = nullptr;
            {
                // Destroyed meanwhile (on this thread, the window's own): the
                // serial, unlike the address, is never used again.
                std::lock_guard guard(held->lock);
                const auto found = std::find_if(held->windows.begin(), held->windows.end(),
                                                [&](const OffscreenWindow* w) { return w->serial == serial; });
                if (found == held->windows.end())
                    return;
                window = *found;
            }
            // Read at delivery, not when sending, so an event sent before the owner sets a handler
            // still arrives if one is set by then.
            if (!window->handler)
                return;
            try {
                // The handler may destroy the window, so nothing after this call touches it.
                deliver(*window->handler, window);
            } catch (const std::exception& e) {
                report("window handler", e);
            }
        },
        kDefaultMode);
}

void OffscreenWindow::sendEvent(const Event& event)
{
    // Captures the event by value, since the caller's object may be gone when the loop delivers
    // it.
    post([event](EventHandler& handler, Renderer* window) { handler.event(window, event); });
}

void OffscreenWindow::sendResize(int x, int y, unsigned width, unsigned height, bool force)
{
    post([=](EventHandler& handler, Renderer* window) { handler.resized(window, x, y, width, height, force); });
}

void OffscreenWindow::sendClose()
{
    post([](EventHandler& handler, Renderer* window) { handler.shouldClose(window); });
}

}  // namespace platform
