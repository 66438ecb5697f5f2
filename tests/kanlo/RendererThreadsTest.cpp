// Scripts on two threads at once using one off-screen renderer: each state's
// timers, callbacks and window events run on its own thread while another
// thread fires the callbacks and sends the events. Also built with
// ThreadSanitizer.

#include "KanloTestSupport.hpp"
#include "LuaTestState.hpp"

#include "platform/renderer/OffscreenRenderer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

TEST(KanloRendererThreads, EachStatesCallbacksAndTimersRunOnItsOwnThread)
{
    constexpr int kFirings = 100;
    kanlotest::registerEverything();
    platform::OffscreenRenderer renderer;
    parent_renderer = &renderer;
    std::atomic<int> ready{0};

    auto script = [&](int id) {
        testsupport::LuaTestState lua;
        const std::string n = std::to_string(kFirings);
        // The timer keeps "run" going until the last callback exits it.
        const std::string registered =
            lua.run("K = require 'Kanlo' count, ticks = 0, 0 "
                    "K.addTimer(function() ticks = ticks + 1 return true end, 0.001) "
                    "K.addCallback(" + std::to_string(id) + ", function(id) count = count + 1 "
                    "  if count == " + n + " then K.exit(id) end end)");
        ++ready;
        ASSERT_EQ(registered, "");
        EXPECT_EQ(lua.run("K.run() assert(count == " + n + ", count)"), "");
    };
    std::vector<std::thread> threads;
    for (int id = 1; id <= 2; ++id)
        threads.emplace_back(script, id);
    while (ready < 2)
        std::this_thread::yield();
    for (int n = 0; n < kFirings; ++n)
        for (int id = 1; id <= 2; ++id)
            EXPECT_TRUE(renderer.fireCallback(id));
    for (std::thread& t : threads)
        t.join();
    // Both states closed: nothing of theirs is left.
    EXPECT_EQ(renderer.timerCount() + renderer.callbackCount(), 0u);
    parent_renderer = nullptr;
}

TEST(KanloRendererThreads, EachStatesWindowEventsReachItOnItsOwnThread)
{
    constexpr int kEvents = 50;
    kanlotest::registerEverything();
    platform::OffscreenRenderer renderer;
    parent_renderer = &renderer;
    std::atomic<int> ready{0};

    auto script = [&] {
        testsupport::LuaTestState lua;
        const std::string n = std::to_string(kEvents);
        // The timer keeps "run" going until the last event exits it.
        const std::string opened =
            lua.run("K = require 'Kanlo' count = 0 "
                    "w = K.Vectorial.new(function(e) count = count + 1 "
                    "  local p = K.Path.new() p:rect(0, 0, e.pointer.x, 1) w:fillPath(p) "
                    "  if count == " + n + " then K.exit(0) end end, 0, 0, 16, 16, false) "
                    "K.addTimer(function() return true end, 0.001)");
        ++ready;
        ASSERT_EQ(opened, "");
        EXPECT_EQ(lua.run("K.run() assert(count == " + n + ", count) w:delete()"), "");
    };
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k)
        threads.emplace_back(script);
    while (ready < 2)
        std::this_thread::yield();
    Event press;
    press.type = Event::ButtonPress;
    for (int n = 0; n < kEvents; ++n) {
        press.x = n % 16;
        for (platform::OffscreenWindow* window : renderer.windows())
            window->sendEvent(press);
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_TRUE(renderer.windows().empty());
    EXPECT_EQ(renderer.destroyedWindows(), 2);
    parent_renderer = nullptr;
}
