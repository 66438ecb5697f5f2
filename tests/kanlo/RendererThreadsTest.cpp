// Scripts on two threads at once using one off-screen renderer: each state's
// timers and callbacks run on its own thread while another thread fires the
// callbacks. Also built with ThreadSanitizer.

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
