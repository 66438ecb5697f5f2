// The off-screen renderer on the fake clock: timers, run and quit, callbacks
// by id, windows and their events, and delivery from other threads. Also
// built with ThreadSanitizer.

#include "platform/renderer/OffscreenRenderer.hpp"

#include "platform/foundation/Clock.hpp"
#include "platform/foundation/RunLoop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using platform::FakeClock;
using platform::OffscreenRenderer;
using platform::OffscreenWindow;
using platform::RunLoop;
using testing::HasSubstr;

namespace {

// Runs `body` on a thread of its own, whose run loop starts empty.
template <class Body>
void onFreshThread(Body body)
{
    // Waits for the thread, so all checks in `body` are done before the test ends.
    std::thread thread(body);
    thread.join();
}

// A timer's data: counts its calls and ends after `runs` of them; throws on
// the call numbered `throwAt`.
struct Countdown {
    // The number of the call that ends the timer: with 3, calls 1 and 2 ask for another and call 3
    // does not.
    int runs;
    int calls = 0;
    // 0 stands for no throw, since calls are numbered from 1.
    int throwAt = 0;
    int quitCode = -1;  // quits the renderer on the last call when not -1
    // Has to be set whenever `quitCode` is not -1, because the last call then goes through it.
    OffscreenRenderer* renderer = nullptr;
};

// The result tells the renderer what to do with the timer: 1 keeps it running and 0 ends it. The
// call is counted before anything else, so one that throws is counted too.
int countDown(void* data)
{
    auto* c = static_cast<Countdown*>(data);
    ++c->calls;
    if (c->calls == c->throwAt)
        throw std::runtime_error("timer failed");
    if (c->calls < c->runs)
        return 1;
    if (c->quitCode != -1)
        c->renderer->quit(c->quitCode);
    return 0;
}

struct Calls {
    std::vector<int> ids;
    bool fail = false;
};

// Records the id before it throws, so a failed call still shows in `ids`.
void recordCall(int id, void* data)
{
    auto* calls = static_cast<Calls*>(data);
    calls->ids.push_back(id);
    if (calls->fail)
        throw std::runtime_error("callback failed");
}

// What a window's handler saw, one line per report.
class Recorder : public EventHandler
{
public:
    void event(Renderer*, const Event& e) override { seen.push_back("event " + std::to_string(e.type)); }
    void resized(Renderer*, int x, int y, unsigned w, unsigned h, bool force) override
    {
        // Reads like "resized 1 2 30 40 force"; the last word appears only for a forced resize.
        seen.push_back("resized " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                       std::to_string(h) + (force ? " force" : ""));
    }
    void shouldClose(Renderer*) override { seen.push_back("close"); }
    std::vector<std::string> seen;
};

}  // namespace

TEST(OffscreenRenderer, TimersRunUntilTheyEndAndRunReturnsWhenNoneIsLeft)
{
    onFreshThread([] {
        // Declared before the renderer, so it is in place for the renderer's whole life and goes
        // after it.
        FakeClock clock;
        OffscreenRenderer renderer;
        // `three` ends at 3 x 0.5 = 1.5 s and `one` at 10 s, so run() has to go on after the first
        // of them is gone.
        Countdown three{3}, one{1};
        renderer.addTimer(countDown, &three, 0.5);
        renderer.addTimer(countDown, &one, 10);
        EXPECT_EQ(renderer.timerCount(), 2u);
        const auto start = platform::Clock::now();
        // 0 is the result of a run that ended for lack of timers, without a quit.
        EXPECT_EQ(renderer.run(), 0);
        EXPECT_EQ(three.calls, 3);
        EXPECT_EQ(one.calls, 1);
        EXPECT_EQ(renderer.timerCount(), 0u);
        // Ten seconds of fake time: the run lasted as long as its longest timer.
        EXPECT_EQ(platform::Clock::now() - start, std::chrono::seconds(10));
        // Nothing is left, so a further run returns at once.
        EXPECT_EQ(renderer.run(), 0);
    });
}

TEST(OffscreenRenderer, QuitEndsTheInnermostRunWithItsCode)
{
    onFreshThread([] {
        FakeClock clock;
        OffscreenRenderer renderer;
        // `quitting` ends the run on its second call, at 2 x 3 = 6 s, long before `forever` would
        // end.
        Countdown forever{1000000}, quitting{2};
        quitting.quitCode = 7;
        quitting.renderer = &renderer;
        renderer.addTimer(countDown, &forever, 1);
        renderer.addTimer(countDown, &quitting, 3);
        EXPECT_EQ(renderer.run(), 7);
        EXPECT_EQ(quitting.calls, 2);
        // The quitting timer returned 0 in the same call and is gone; quit leaves the other one
        // registered.
        EXPECT_EQ(renderer.timerCount(), 1u);

        // Outside a run, quit does nothing: the next run is not cut short.
        renderer.quit(3);
        // Taken here instead of assuming a number: both timers fall due at 6 s, so whether
        // `forever` had its sixth call depends on their order.
        const int before = forever.calls;
        renderer.runLoop(5);
        // Five seconds at one call a second; had the earlier quit been remembered, this would fall
        // short.
        EXPECT_EQ(forever.calls, before + 5);
        // Timers are found by their data pointer, and a second removal finds none.
        EXPECT_TRUE(renderer.removeTimer(&forever));
        EXPECT_FALSE(renderer.removeTimer(&forever));
        renderer.runLoop(5);
        EXPECT_EQ(forever.calls, before + 5);
    });
}

TEST(OffscreenRenderer, AFailingTimerIsReportedAndKeptAndTheRendererEndsItsTimers)
{
    onFreshThread([] {
        FakeClock clock;
        // Lives outside the renderer's scope, so its count can still be read after the renderer is
        // gone.
        Countdown failing{3};
        failing.throwAt = 1;
        {
            OffscreenRenderer renderer;
            renderer.addTimer(countDown, &failing, 1);
            testing::internal::CaptureStderr();
            // Calls fall due at 1 s and 2 s. The first throws and the second shows that the timer
            // was kept; with `runs` at 3 it has not ended by itself, so the silence afterwards is
            // due to the renderer's end.
            renderer.runLoop(2.5);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "renderer: timer: timer failed\n");
            EXPECT_EQ(failing.calls, 2);
        }
        // Gone with its renderer: the loop never calls it again.
        RunLoop::current().runMode(std::string(platform::kDefaultRunLoopMode), std::chrono::seconds(5), false);
        EXPECT_EQ(failing.calls, 2);
    });
}

TEST(OffscreenRenderer, ScriptSecondsThatAreNoDurationRunNothingLong)
{
    onFreshThread([] {
        FakeClock clock;
        OffscreenRenderer renderer;
        const auto start = platform::Clock::now();
        // A negative, zero or NaN length must not move the fake clock at all.
        for (double seconds : {-1.0, 0.0, std::nan("")})
            renderer.runLoop(seconds);
        EXPECT_EQ(platform::Clock::now(), start);
        // A timer of no period repeats at the loop's shortest interval.
        Countdown twice{2};
        renderer.addTimer(countDown, &twice, std::nan(""));
        // The run can end only if the NaN period still makes the timer fall due, here twice.
        EXPECT_EQ(renderer.run(), 0);
        EXPECT_EQ(twice.calls, 2);
    });
}

TEST(OffscreenRenderer, CallbacksByIdRunOnTheRegisteringThreadsLoop)
{
    onFreshThread([] {
        FakeClock clock;
        OffscreenRenderer renderer;
        Calls calls;
        renderer.addCallback(4, recordCall, &calls);
        // An id already in use is refused and the first registration stays, as the single call
        // recorded below shows.
        EXPECT_THROW(renderer.addCallback(4, recordCall, &calls), std::invalid_argument);
        // False tells the caller that no callback has this id.
        EXPECT_FALSE(renderer.fireCallback(5));
        EXPECT_TRUE(renderer.fireCallback(4));
        EXPECT_TRUE(calls.ids.empty()) << "called before the loop ran";
        // Zero seconds is enough to serve what is already queued.
        renderer.runLoop(0);
        EXPECT_EQ(calls.ids, std::vector<int>{4});

        // A failing callback is reported and stays registered.
        calls.fail = true;
        renderer.fireCallback(4);
        // Capturing after the fire loses nothing, because the callback runs only in the loop
        // below.
        testing::internal::CaptureStderr();
        renderer.runLoop(0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "renderer: callback 4: callback failed\n");
        calls.fail = false;
        renderer.fireCallback(4);
        renderer.runLoop(0);
        // The first call, the failing one, which was recorded before it threw, and the one after
        // it.
        EXPECT_EQ(calls.ids.size(), 3u);

        // Removed after it was fired: the pending call finds nothing.
        renderer.fireCallback(4);
        // Hands back the data pointer given at registration, so the caller can release what it
        // points to; null when the id is unknown.
        EXPECT_EQ(renderer.removeCallback(4), &calls);
        EXPECT_EQ(renderer.removeCallback(4), nullptr);
        renderer.runLoop(0);
        EXPECT_EQ(calls.ids.size(), 3u);
        EXPECT_EQ(renderer.callbackCount(), 0u);
    });
}

TEST(OffscreenRenderer, WindowsAreBuffersAtTheOwnersScale)
{
    onFreshThread([] {
        // At scale 2 a 3 x 2 window gets 6 x 4 pixels. At four bytes each that is 96 bytes, which
        // start out as zero.
        OffscreenRenderer renderer(2);
        Renderer* window = renderer.createWindow(5, 6, 3, 2, true);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->width, 6);
        EXPECT_EQ(window->height, 4);
        EXPECT_EQ(window->scale, 2.0f);
        EXPECT_EQ(std::vector<uint8_t>(window->pixels, window->pixels + 6 * 4 * 4), std::vector<uint8_t>(96, 0));
        auto* offscreen = renderer.windows().at(0);
        EXPECT_EQ(offscreen, window);
        // The frame stays in the caller's units; only the buffer is scaled.
        EXPECT_EQ(offscreen->state().frame, (platform::WindowState::Rect{5, 6, 3, 2}));
        EXPECT_TRUE(offscreen->state().decoration);

        // Resizing keeps what still fits and clears the rest.
        std::memset(window->pixels, 0xAB, size_t(window->width) * window->height * 4);
        // The buffer goes from 6 x 4 to 8 x 2 pixels. The row length changes, so the old rows have
        // to be moved to their new offsets, not just cut off.
        window->resize(4, 1);
        ASSERT_EQ(window->width, 8);
        ASSERT_EQ(window->height, 2);
        // Columns 0 to 5 existed before and keep their bytes; 6 and 7 are new and must be zero.
        for (int x = 0; x < 8; ++x)
            for (int y = 0; y < 2; ++y)
                EXPECT_EQ(window->pixels[(y * 8 + x) * 4], x < 6 ? 0xAB : 0) << x << "," << y;

        // Zero, negative and too large sizes; creating and resizing refuse the same ones.
        const int bad[][2] = {{0, 1}, {1, -3}, {8193, 1}, {1, 1 << 30}};
        for (const auto& size : bad) {
            EXPECT_THROW(renderer.createWindow(0, 0, size[0], size[1], false), std::invalid_argument);
            EXPECT_THROW(window->resize(size[0], size[1]), std::invalid_argument);
        }
        // The refused resizes left the buffer as it was.
        EXPECT_EQ(window->width, 8);
        EXPECT_THROW(renderer.setWindowScale(0), std::invalid_argument);
        // NaN needs a case of its own, as each ordered comparison with it is false and a plain
        // "not above zero" test would let it through.
        EXPECT_THROW(renderer.setWindowScale(std::nanf("")), std::invalid_argument);

        // What the window's operations recorded; the clipboard is shared.
        window->move(1, 2);
        window->setTitle("Pages");
        window->setHidden(true);
        window->update(0, 1, 2, 3);
        window->sync();
        EXPECT_TRUE(window->writeClip("copied"));
        EXPECT_EQ(renderer.readClip(), "copied");
        // The position comes from move() and the size from the resize to 4 x 1 above.
        EXPECT_EQ(offscreen->state().frame, (platform::WindowState::Rect{1, 2, 4, 1}));
        EXPECT_EQ(offscreen->state().title, "Pages");
        EXPECT_TRUE(offscreen->state().hidden);
        EXPECT_EQ(offscreen->state().updates, (std::vector<platform::WindowState::Rect>{{0, 1, 2, 3}}));
        EXPECT_EQ(offscreen->state().syncs, 1);

        window->destroy();
        EXPECT_TRUE(renderer.windows().empty());
        EXPECT_EQ(renderer.destroyedWindows(), 1);
    });
}

TEST(OffscreenRenderer, WindowEventsReachTheHandlerThroughTheLoop)
{
    onFreshThread([] {
        OffscreenRenderer renderer;
        auto* window = static_cast<OffscreenWindow*>(renderer.createWindow(0, 0, 10, 10, false));
        Recorder recorder;
        window->sendEvent(Event());  // no handler yet: dropped
        // Runs the loop while there is no handler, so the event is used up before the recorder is
        // attached.
        renderer.runLoop(0);
        window->handler = &recorder;
        Event press;
        press.type = Event::ButtonPress;
        window->sendEvent(press);
        window->sendResize(1, 2, 30, 40, true);
        window->sendClose();
        // Sending only queues; the handler is called from the loop, in the order sent.
        EXPECT_TRUE(recorder.seen.empty());
        renderer.runLoop(0);
        EXPECT_EQ(recorder.seen, (std::vector<std::string>{"event 2", "resized 1 2 30 40 force", "close"}));
        // A user's resize only reports: the buffer waits for resize().
        EXPECT_EQ(window->width, 10);

        // Events still queued when the window goes are dropped.
        window->sendClose();
        window->destroy();
        renderer.runLoop(0);
        // Still the three reports from before: the close sent just ahead of destroy() never
        // arrived.
        EXPECT_EQ(recorder.seen.size(), 3u);
    });
}

TEST(OffscreenRenderer, AFailingHandlerIsReported)
{
    onFreshThread([] {
        struct Failing : EventHandler {
            void shouldClose(Renderer*) override { throw std::runtime_error("handler failed"); }
        } failing;
        OffscreenRenderer renderer;
        auto* window = static_cast<OffscreenWindow*>(renderer.createWindow(0, 0, 1, 1, false));
        window->handler = &failing;
        window->sendClose();
        // The close is already queued, but the handler throws only once the loop below runs.
        testing::internal::CaptureStderr();
        renderer.runLoop(0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "renderer: window handler: handler failed\n");
    });
}

// Unlike the tests above, this one has no fake clock: two threads really run side by side.
TEST(OffscreenRenderer, EventsAndCallbacksFromAnotherThreadArriveOnTheOwnThread)
{
    // The window's thread runs until its handler has seen every event and a
    // callback quits it; another thread sends them meanwhile.
    constexpr int kEvents = 200;
    OffscreenRenderer renderer;
    std::atomic<OffscreenWindow*> shared{nullptr};
    std::atomic<bool> registered{false};
    // These ids and `events` need no atomics: they are written and checked on the owner thread
    // alone.
    std::thread::id handlerThread, callbackThread;
    int events = 0;
    struct Counter : EventHandler {
        std::function<void()> onEvent;
        void event(Renderer*, const Event&) override { onEvent(); }
    } counter;
    // The callback is a plain function without captures, so all it needs travels through its data
    // pointer.
    struct Quit {
        OffscreenRenderer* renderer;
        std::thread::id* thread;
    } quit{&renderer, &callbackThread};

    std::thread owner([&] {
        auto* window = static_cast<OffscreenWindow*>(renderer.createWindow(0, 0, 4, 4, false));
        counter.onEvent = [&] {
            ++events;
            handlerThread = std::this_thread::get_id();
        };
        window->handler = &counter;
        renderer.addCallback(
            9,
            [](int, void* data) {
                auto* q = static_cast<Quit*>(data);
                *q->thread = std::this_thread::get_id();
                // Called from within run() on the owner's loop, so it ends that run with 5.
                q->renderer->quit(5);
            },
            &quit);
        // A timer keeps run() going until the callback quits it.
        static Countdown forever{1 << 30};
        renderer.addTimer(countDown, &forever, 0.001);
        // The window is stored before the flag is raised, so a sender that sees `registered` also
        // finds a window, with its handler and callback already set.
        shared = window;
        registered = true;
        EXPECT_EQ(renderer.run(), 5);
        // The callback is fired after the last event from the same thread, so all 200 must have
        // been delivered before it quits the run.
        EXPECT_EQ(events, kEvents);
        EXPECT_EQ(handlerThread, std::this_thread::get_id());
        EXPECT_EQ(callbackThread, std::this_thread::get_id());
        // With 1 << 30 calls to go, the timer would not end by itself; it is taken off on the
        // thread that added it.
        renderer.removeTimer(&forever);
        window->destroy();
    });
    // Holds back the events until the owner has set everything up; before that there is no window
    // to send to.
    while (!registered)
        std::this_thread::yield();
    Event move;
    move.type = Event::PointerMove;
    for (int n = 0; n < kEvents; ++n)
        shared.load()->sendEvent(move);
    EXPECT_TRUE(renderer.fireCallback(9));
    // The owner uses the locals of this function by reference, so it has to finish before they go
    // away.
    owner.join();
}
