// Window surfaces over the off-screen renderer at scale 2 on the fake clock:
// sizes in units, clips, temporaries and sub-clips of a window, copies of the
// window into images, "update" limited to the window, "resize" keeping the
// clip inside, the other window operations, events reaching the script's
// function, and a window that is closed (once) while sub-clips live on.

#include "KanloTestSupport.hpp"
#include "LuaTestState.hpp"

#include "drawing/Vectorial.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/renderer/OffscreenRenderer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using kanlotest::globalObject;
using testing::HasSubstr;
using Rect = platform::WindowState::Rect;

const char* const kWindowHelpers = R"LUA(
K = require 'Kanlo'
function clip(c) return table.concat({c:getClip()}, ',') end
function rect(x1, y1, x2, y2) local p = K.Path.new() p:rect(x1, y1, x2, y2) return p end
function check(got, want) if got ~= want then error(tostring(got) .. ' ~= ' .. tostring(want), 2) end end
events = {}
function onEvent(e) events[#events + 1] = e end
)LUA";

// The state closes before the renderer it used.
class VectorialWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        kanlotest::registerEverything();
        ASSERT_EQ(lua->run(kWindowHelpers), "");
        ASSERT_EQ(lua->run(kanlotest::kPixelBytes), "");
    }

    // Opens the window surface `c` of 30 x 20 units (60 x 40 pixels).
    platform::OffscreenWindow& openWindow()
    {
        EXPECT_EQ(lua->run("c = K.Vectorial.new(onEvent, 5, 6, 30, 20, true)"), "");
        EXPECT_EQ(renderer.windows().size(), 1u);
        return *renderer.windows().back();
    }

    // The RGBA bytes of pixel (x, y) of the window.
    static std::vector<int> pixel(const platform::OffscreenWindow& w, int x, int y)
    {
        const uint8_t* p = w.pixels + (size_t(y) * size_t(w.width) + size_t(x)) * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    platform::FakeClock clock;
    platform::OffscreenRenderer renderer{2};
    kanlotest::InstalledRenderer installed{&renderer};
    std::unique_ptr<testsupport::LuaTestState> lua = std::make_unique<testsupport::LuaTestState>();
};

}  // namespace

TEST_F(VectorialWindowTest, AWindowSurfaceMeasuresInUnitsAndDrawsIntoTheWindow)
{
    platform::OffscreenWindow& w = openWindow();
    EXPECT_EQ(w.width, 60);
    EXPECT_EQ(w.height, 40);
    EXPECT_EQ(w.state().frame, (Rect{5, 6, 30, 20}));
    EXPECT_TRUE(w.state().decoration);
    EXPECT_NE(w.handler, nullptr);

    ASSERT_EQ(lua->run("check(c:width(), 30) check(c:height(), 20) check(clip(c), '0,0,30,20') "
                       "c:setClip(3, 4, 10, 100) check(clip(c), '3,4,10,16') c:setClip(0, 0, 30, 20) "
                       // A unit is two pixels: this fills pixels 2..5 x 2..3.
                       "c:color(1, 0, 0, 1) c:fillPath(rect(1, 1, 3, 2))"),
              "");
    EXPECT_EQ(pixel(w, 2, 2), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(w, 5, 3), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(w, 6, 2), (std::vector<int>{0, 0, 0, 0}));  // a new window is cleared
    EXPECT_EQ(pixel(w, 2, 4), (std::vector<int>{0, 0, 0, 0}));

    for (const char* code : {
             // A temporary takes the window's scale and nothing else of it.
             "local t = c:newTemporary(10, 10) check(t:width(), 10) check(clip(t), '0,0,10,10') "
             "local i = K.Image.newFromAgg(t) check(i:width(), 20) check(i:height(), 20) check(t:writeClip('x'), false)",
             // A sub-clip reports the whole window and draws at its place in it.
             "s = K.Vectorial.newSubClip(c, 10, 5, 8, 6) check(s:width(), 30) check(s:height(), 20) "
             "check(clip(s), '0,0,8,6') s:color(0, 0, 1, 1) s:fillPath(rect(0, 0, 1, 1))",
             // Images copy the whole window, also from a sub-clip.
             "local i = K.Image.newFromAgg(c) check(i:width(), 60) check(i:height(), 40) "
             "is(i, 2, 2, 255, 0, 0, 255) is(i, 20, 10, 0, 0, 255, 255) "
             "check(pixelBytes(K.Image.newFromAgg(s)), pixelBytes(i))",
         }) {
        SCOPED_TRACE(code);
        EXPECT_EQ(lua->run(code), "");
    }
    EXPECT_EQ(pixel(w, 20, 10), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(w, 22, 12), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(renderer.windows().size(), 1u);  // neither made a window
}

TEST_F(VectorialWindowTest, UpdatesAreLimitedToTheWindow)
{
    platform::OffscreenWindow& w = openWindow();
    // In pixels of the 60 x 40 window.
    ASSERT_EQ(lua->run("c:update(-5, 3, 20, 10) c:update(50, 30, 100, 100) c:update(10, -4, 5, 6) "
                       "c:update(70, 0, 5, 5) c:update(0, 0, 0, 5) c:update(-20, 0, 10, 10) c:update(0, 45, 5, 5) "
                       "c:update(0, 0, 2147483647, 2147483647) c:update(-2147483648, 0, 2147483647, 1) "
                       "c:update(-10, 0, -2147483648, 1)"),
              "");
    EXPECT_EQ(w.state().updates, (std::vector<Rect>{{0, 3, 15, 10}, {50, 30, 10, 10}, {10, 0, 5, 2}, {0, 0, 60, 40}}));
}

TEST_F(VectorialWindowTest, ResizeMakesTheRowsTheWindowAndKeepsTheClipInside)
{
    platform::OffscreenWindow& w = openWindow();
    ASSERT_EQ(lua->run("s = K.Vectorial.newSubClip(c, 20, 15, 10, 5) "
                       "c:setClip(5, 5, 25, 15) c:resize(10, 5) check(c:width(), 10) check(c:height(), 5) "
                       "check(clip(c), '5,5,5,0') "
                       // Neither the surface nor the sub-clip now past the window reaches outside it.
                       "c:setClip(0, 0, 100, 100) check(clip(c), '0,0,10,5') "
                       "c:color(0, 1, 0, 1) c:fillPath(rect(-5, -5, 100, 100)) "
                       "s:color(0, 1, 0, 1) s:fillPath(rect(0, 0, 10, 5)) s:blur(3) "
                       "check(#pixelBytes(K.Image.newFromAgg(s)), 20 * 10 * 4)"),
              "");
    EXPECT_EQ(w.width, 20);
    EXPECT_EQ(w.height, 10);
    EXPECT_EQ(w.state().frame, (Rect{5, 6, 10, 5}));
    EXPECT_EQ(pixel(w, 19, 9), (std::vector<int>{0, 255, 0, 255}));

    // Growing keeps the clip; a sub-clip's resize resizes the window and
    // makes the sub-clip's rows start at its first pixel.
    ASSERT_EQ(lua->run("c:resize(40, 30) check(clip(c), '0,0,10,5') check(c:width(), 40) "
                       "s:resize(20, 20) check(c:width(), 20) check(c:height(), 20) "
                       "s:setClip(0, 0, 1, 1) s:color(1, 1, 1, 1) s:fillPath(rect(0, 0, 1, 1))"),
              "");
    EXPECT_EQ(w.width, 40);
    EXPECT_EQ(pixel(w, 1, 1), (std::vector<int>{255, 255, 255, 255}));

    // A size the window cannot take changes nothing.
    EXPECT_THAT(lua->run("c:resize(0, 5)"), HasSubstr("window size"));
    EXPECT_EQ(lua->run("check(c:width(), 20) check(c:height(), 20)"), "");
}

TEST_F(VectorialWindowTest, WindowOperationsReachTheWindow)
{
    platform::OffscreenWindow& w = openWindow();
    ASSERT_EQ(lua->run("c:move(7, 8) c:setTitle('Page 1') c:setHidden(true) c:setDecoration(false) "
                       "c:setFloating(true) c:grabPointer(true) c:resizeMinMax(1, 2, 300, 400) "
                       "c:resizeWindow(31, 21) c:setInputPos(1, 2, 3, 4) c:sync() c:sync() "
                       "check(c:writeClip('copied'), true) "
                       "local s = K.Vectorial.newSubClip(c, 1, 1, 2, 2) check(s:readClip(), 'copied') "
                       "s:setTitle('Page 2')"),
              "");
    const platform::WindowState& state = w.state();
    EXPECT_EQ(state.frame, (Rect{7, 8, 30, 20}));
    EXPECT_EQ(state.title, "Page 2");
    EXPECT_TRUE(state.hidden);
    EXPECT_FALSE(state.decoration);
    EXPECT_TRUE(state.floating);
    EXPECT_TRUE(state.pointerGrabbed);
    EXPECT_EQ(state.limits, (Rect{1, 2, 300, 400}));
    EXPECT_EQ(state.windowSize, (Rect{0, 0, 31, 21}));
    EXPECT_EQ(state.inputPos, (Rect{1, 2, 3, 4}));
    EXPECT_EQ(state.syncs, 2);
}

TEST_F(VectorialWindowTest, DeleteClosesTheWindowOnceAndItsSubClipsGoQuiet)
{
    openWindow();
    ASSERT_EQ(lua->run("s = K.Vectorial.newSubClip(c, 2, 2, 10, 10) t = c:newTemporary(4, 4) "
                       "s:delete() c:delete() c:delete()"),
              "");
    EXPECT_EQ(renderer.destroyedWindows(), 1);
    EXPECT_TRUE(renderer.windows().empty());

    ASSERT_EQ(lua->run("s = K.Vectorial.new(onEvent, 0, 0, 30, 20, false) "
                       "local sub = K.Vectorial.newSubClip(s, 2, 2, 10, 10) s:delete() "
                       // Nothing to draw into and no window to forward to.
                       "sub:color(1, 1, 1, 1) sub:fillPath(rect(0, 0, 10, 10)) sub:blur(2) "
                       "sub:update(0, 0, 10, 10) sub:resize(50, 50) sub:setTitle('gone') sub:sync() "
                       "check(sub:writeClip('x'), false) check(sub:readClip(), '') "
                       "check(pixelBytes(K.Image.newFromAgg(sub)), string.rep('\\0', 20 * 20 * 4)) "
                       "sub = nil collectgarbage() "
                       // The collector closes a window surface too.
                       "K.Vectorial.new(onEvent, 0, 0, 3, 3, false) collectgarbage() "
                       "check(t:width(), 4)"),
              "");
    EXPECT_EQ(renderer.destroyedWindows(), 3);
    EXPECT_TRUE(renderer.windows().empty());
}

TEST_F(VectorialWindowTest, WindowEventsReachTheScriptsFunction)
{
    platform::OffscreenWindow& w = openWindow();
    Event move;
    move.type = Event::PointerMove;
    move.x = 12;
    move.y = 7;
    w.sendEvent(move);
    w.sendResize(1, 2, 60, 40, true);
    ASSERT_EQ(lua->run("check(#events, 0) K.runLoop(0) check(#events, 2) "
                       "check(events[1].pointer.type, 'move') check(events[1].pointer.x, 12) "
                       "check(events[2].frame.w, 60) check(events[2].frame.force, true)"),
              "");

    // A function may close its own window, and fail after that.
    ASSERT_EQ(lua->run("d = K.Vectorial.new(function(e) if e.shouldClose then d:delete() error('closed', 0) end end, "
                       "  0, 0, 10, 10, false)"),
              "");
    renderer.windows().back()->sendClose();
    testing::internal::CaptureStderr();
    ASSERT_EQ(lua->run("K.runLoop(0)"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "renderer: window handler: closed\n");
    EXPECT_EQ(renderer.destroyedWindows(), 1);
    EXPECT_EQ(renderer.windows().size(), 1u);
}

TEST_F(VectorialWindowTest, AHandlerMadeInACoroutineOutlivesIt)
{
    ASSERT_EQ(lua->run("local co = coroutine.wrap(function() "
                       "  c = K.Vectorial.new(function(e) events[#events + 1] = e end, 0, 0, 8, 8, false) end) "
                       "co() co = nil collectgarbage() collectgarbage()"),
              "");
    renderer.windows().back()->sendClose();
    ASSERT_EQ(lua->run("K.runLoop(0) check(#events, 1) check(events[1].shouldClose, true)"), "");
}

TEST_F(VectorialWindowTest, RefusedWindowsLeaveNothingBehind)
{
    const struct {
        const char* code;
        const char* message;
    } cases[] = {
        {"K.Vectorial.new(onEvent, 0, 0, 0, 10, true)", "window size"},
        {"K.Vectorial.new(onEvent, 0, 0, 10, 9000, true)", "window size"},
        {"K.Vectorial.new(onEvent, 0, 0, 10, 10, 1)", "cannot convert argument #6 from number to bool"},
        {"K.Vectorial.new(onEvent, 0, 'x', 10, 10, true)", "cannot convert argument #3 from string to int"},
        {"K.Vectorial.new(42, 0, 0, 10, 10, true)", "cannot convert argument #1 from number to LuaWrapper::LuaFunction"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_THAT(lua->run(c.code), HasSubstr(c.message));
    }
    EXPECT_TRUE(renderer.windows().empty());
    EXPECT_EQ(renderer.destroyedWindows(), 0);
}
