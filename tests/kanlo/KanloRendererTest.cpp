// The module's run-loop functions over the off-screen renderer on the fake
// clock: timers, callbacks, "run", "exit", "finit", argument errors, the
// functions without a renderer, and a state closed with registrations left.

#include "kanlo/KanloRenderer.hpp"

#include "KanloTestSupport.hpp"
#include "LuaTestState.hpp"
#include "TestSupport.hpp"

#include "platform/foundation/Clock.hpp"
#include "platform/renderer/OffscreenRenderer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <unistd.h>

using testing::HasSubstr;

namespace {

// Members in this order: the state closes first, while the renderer it
// registered with still exists.
class KanloRendererTest : public testing::Test
{
protected:
    // Members are initialised before this body runs, so the Lua state already exists when the
    // modules are registered. What matters is that registration comes before the require in SetUp.
    KanloRendererTest() { kanlotest::registerEverything(); }
    // K is set as a global and not a local, because each later chunk is compiled separately and
    // could not see a local of this one.
    void SetUp() override { ASSERT_EQ(lua->run("K = require 'Kanlo'"), ""); }

    // Runs a chunk and returns what it wrote to standard error.
    std::string stderrOf(const std::string& code)
    {
        // Only one capture of standard error can be active at a time, so it is ended before the
        // chunk's error is checked. That check is an EXPECT, which lets the function go on and
        // return the text; an ASSERT cannot be used in a function that returns a value.
        testing::internal::CaptureStderr();
        const std::string error = lua->run(code);
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, "");
        return written;
    }

    platform::FakeClock clock;
    platform::OffscreenRenderer renderer{2};
    kanlotest::InstalledRenderer installed{&renderer};
    // Held by pointer so that a test can close the state early with reset and then examine the
    // renderer.
    std::unique_ptr<testsupport::LuaTestState> lua = std::make_unique<testsupport::LuaTestState>();
};

}  // namespace

TEST_F(KanloRendererTest, TimersRunAgainOnlyWhileTheyReturnTrue)
{
    // The first timer returns true after calls 1 to 3 and false after call 4, so it ends at 4. The
    // second returns nothing and ends after one call. The third returns 1, which Lua treats as
    // true in a condition, yet it ends too: only the boolean true keeps a timer going. K.run comes
    // back once no timer is left.
    ASSERT_EQ(lua->run("calls = {again = 0, once = 0, number = 0} "
                       "K.addTimer(function() calls.again = calls.again + 1 return calls.again < 4 end, 0.25) "
                       "K.addTimer(function() calls.once = calls.once + 1 end, 0.1) "
                       "K.addTimer(function() calls.number = calls.number + 1 return 1 end, 0.1) "
                       "K.run() "
                       "assert(calls.again == 4 and calls.once == 1 and calls.number == 1, "
                       "  calls.again .. ' ' .. calls.once .. ' ' .. calls.number)"),
              "");
    EXPECT_EQ(renderer.timerCount(), 0u);
    // "runLoop" serves its time and no more.
    ASSERT_EQ(lua->run("n = 0 K.addTimer(function() n = n + 1 return true end, 1) K.runLoop(3.5) assert(n == 3, n)"),
              "");
}

TEST_F(KanloRendererTest, FunctionsRegisteredInACoroutineOutliveIt)
{
    // The coroutine is collected before the renderer calls what it registered.
    ASSERT_EQ(lua->run("n = 0 local co = coroutine.wrap(function() "
                       "  K.addTimer(function() n = n + 1 end, 1) "
                       "  K.addCallback(2, function(id) n = n + id end) end) "
                       "co() co = nil collectgarbage() collectgarbage()"),
              "");
    // This only queues the call; the function runs in the loop below. There the callback adds its
    // id 2 and the timer, which returns nothing, adds 1 once, so n is 3. A registration that kept
    // the coroutine's own lua_State would now call into a collected thread.
    renderer.fireCallback(2);
    ASSERT_EQ(lua->run("K.runLoop(2) assert(n == 3, n)"), "");
}

TEST_F(KanloRendererTest, AFailingTimerIsReportedOnceAndEnds)
{
    // Level 0 keeps the chunk name and line out of the error, so the whole text can be compared.
    // Ten seconds would be enough for more firings of a one-second timer, and n == 1 shows that
    // none followed the failure.
    const std::string written = stderrOf("n = 0 K.addTimer(function() n = n + 1 error('page gone', 0) end, 1) "
                                         "K.runLoop(10) assert(n == 1, n)");
    EXPECT_EQ(written, "timerWrapper: page gone\n");
    EXPECT_EQ(renderer.timerCount(), 0u);
}

TEST_F(KanloRendererTest, ExitEndsRunWithinATimer)
{
    // K.exit ends the loop, not the process. The timer still returns true in that third call and
    // so stays registered; the two further seconds bring n from 3 to 5.
    ASSERT_EQ(lua->run("n = 0 K.addTimer(function() n = n + 1 if n == 3 then K.exit(4) end return true end, 1) "
                       "K.run() assert(n == 3, n) "
                       "K.runLoop(2) assert(n == 5, n)"),
              "");
    EXPECT_EQ(renderer.timerCount(), 1u);
}

TEST_F(KanloRendererTest, CallbacksByIdAndTheirErrors)
{
    ASSERT_EQ(lua->run("got = {} K.addCallback(3, function(id) got[#got + 1] = id end) "
                       "K.addCallback(8, function(id) error('callback ' .. id .. ' failed', 0) end)"),
              "");
    EXPECT_TRUE(renderer.fireCallback(3));
    EXPECT_TRUE(renderer.fireCallback(8));
    // The two calls queued above are delivered here, with no clock time needed. The error of
    // callback 8 is written out and does not reach the chunk, whose assert on callback 3 still
    // runs.
    EXPECT_EQ(stderrOf("K.runLoop(0) assert(#got == 1 and got[1] == 3)"), "renderer: callback 8: callback 8 failed\n");
    // The failing callback stays registered and fails again.
    EXPECT_TRUE(renderer.fireCallback(8));
    EXPECT_EQ(stderrOf("K.runLoop(0)"), "renderer: callback 8: callback 8 failed\n");

    // Adding an id again replaces the state's callback.
    ASSERT_EQ(lua->run("K.addCallback(3, function(id) got[#got + 1] = -id end)"), "");
    // Ids 3 and 8 are registered; a replacement that added a second entry for 3 would make this 3.
    EXPECT_EQ(renderer.callbackCount(), 2u);
    renderer.fireCallback(3);
    ASSERT_EQ(lua->run("K.runLoop(0) assert(got[2] == -3)"), "");

    // Three removals give two messages: the first removes id 3 silently, the second no longer
    // finds it, and -12 was never registered.
    EXPECT_EQ(stderrOf("K.removeCallback(3) K.removeCallback(3) K.removeCallback(-12)"),
              "No callback for: 3\nNo callback for: -12\n");
    EXPECT_FALSE(renderer.fireCallback(3));
    EXPECT_EQ(renderer.callbackCount(), 1u);
}

TEST_F(KanloRendererTest, ACallbackIdBelongsToTheStateThatRegisteredIt)
{
    // Both states use the one installed renderer, and therefore share its callback ids.
    testsupport::LuaTestState other;
    ASSERT_EQ(other.run("K = require 'Kanlo'"), "");
    ASSERT_EQ(lua->run("n = 0 K.addCallback(1, function() n = n + 1 end)"), "");
    // Another state can neither take the id over nor remove it.
    EXPECT_THAT(other.run("K.addCallback(1, print)"), HasSubstr("callback id 1 is taken"));
    // The capture is written out here because stderrOf runs its chunk in the fixture's state, not
    // in this one.
    testing::internal::CaptureStderr();
    // A removal that finds nothing is a message and not a Lua error, whereas adding an id taken by
    // another state does raise one.
    EXPECT_EQ(other.run("K.removeCallback(1)"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No callback for: 1\n");
    renderer.fireCallback(1);
    ASSERT_EQ(lua->run("K.runLoop(0) assert(n == 1, n)"), "");
    EXPECT_EQ(renderer.callbackCount(), 1u);
}

TEST_F(KanloRendererTest, ArgumentErrors)
{
    // Each message is only the part to be found in the error text. K.addTimer(42) is wrong in both
    // places, and the missing second argument is the one named; with a number in second place, as
    // in the first case, the complaint is about #1.
    const struct {
        const char* code;
        const char* message;
    } cases[] = {
        {"K.addTimer(42, 1)", "cannot convert argument #1 from number to LuaWrapper::LuaFunction"},
        {"K.addTimer(print, 'soon')", "cannot convert argument #2 from string to double"},
        {"K.addTimer(42)", "cannot convert argument #2 from no value to double"},
        {"K.addCallback('x', print)", "cannot convert argument #1 from string to int"},
        {"K.addCallback(1, {})", "cannot convert argument #2 from table to LuaWrapper::LuaFunction"},
        {"K.removeCallback(nil)", "cannot convert argument #1 from nil to int"},
        {"K.runLoop(true)", "cannot convert argument #1 from boolean to double"},
        {"K.exit({})", "cannot convert argument #1 from table to int"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_THAT(lua->run(c.code), HasSubstr(c.message));
    }
    // A rejected call must leave no registration behind, not even K.addTimer(print, 'soon'), whose
    // function is acceptable. The counts cannot be negative, so a sum of zero means that both are
    // zero.
    EXPECT_EQ(renderer.timerCount() + renderer.callbackCount(), 0u);
}

TEST_F(KanloRendererTest, WithoutARendererTheFunctionsDoNothingAndHoldNoFunction)
{
    // Only the pointer is cleared. The renderer object lives on in the fixture, so its counts can
    // still be read at the end to show that nothing was registered with it.
    parent_renderer = nullptr;
    // A function held only weakly here is collected unless something else
    // holds a reference to it.
    ASSERT_EQ(lua->run("held = setmetatable({}, {__mode = 'v'}) "
                       "local f = function() return true end held[1] = f "
                       "K.addTimer(f, 1) K.addCallback(1, f) K.removeCallback(1) "
                       "K.runLoop(1) K.run() K.exit(0) f = nil "
                       "collectgarbage() assert(held[1] == nil, 'a reference was kept')"),
              "");
    EXPECT_EQ(renderer.timerCount() + renderer.callbackCount(), 0u);
}

TEST_F(KanloRendererTest, FinitLeavesTheWorkingDirectory)
{
    char before[PATH_MAX], after[PATH_MAX];
    // A null result means that the buffer holds no usable path, so the test stops here instead of
    // comparing undefined contents.
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(lua->run("K.finit()"), "");
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
}

TEST_F(KanloRendererTest, AClosedStateLeavesNothingInTheRenderer)
{
    // A repeating timer, a callback and an open window whose function calls
    // the state, each with a call waiting; then the state closes and the
    // loop runs on.
    ASSERT_EQ(lua->run("K.addTimer(function() return true end, 1) K.addCallback(5, function() end) "
                       "window = K.Vectorial.new(function() end, 0, 0, 8, 8, false)"),
              "");
    // These three checks make sure that there is something to clean up; without them the zeros
    // after the close would prove nothing.
    ASSERT_EQ(renderer.timerCount(), 1u);
    ASSERT_EQ(renderer.callbackCount(), 1u);
    ASSERT_EQ(renderer.windows().size(), 1u);
    // The close event and the callback are both left waiting, since the loop does not run again
    // until the state is gone.
    renderer.windows().back()->sendClose();
    EXPECT_TRUE(renderer.fireCallback(5));

    // Closing the state has to withdraw the timer and the callback and destroy the window, which
    // the global window kept reachable until now.
    lua.reset();
    EXPECT_EQ(renderer.timerCount(), 0u);
    EXPECT_EQ(renderer.callbackCount(), 0u);
    EXPECT_TRUE(renderer.windows().empty());
    EXPECT_EQ(renderer.destroyedWindows(), 1);
    EXPECT_FALSE(renderer.fireCallback(5));
    // Ten seconds would fire the one-second timer repeatedly and deliver the waiting calls if any
    // of them were left, and each would enter a closed state. There is no result to compare: the
    // test passes by getting through the loop.
    renderer.runLoop(10);
}

// No fixture is used, because the interpreter is a separate process that brings its own renderer
// and clock. The timer returns true for n = 1 and 2 and false for 3, so K.run ends by itself and
// io.write prints 3 without a newline.
TEST(KanloRendererShell, TheInterpreterRunsTimersOnItsOffscreenRenderer)
{
    // Real time, but only a few milliseconds of it.
    const std::string script = "local K = require 'Kanlo' local n = 0 "
                               "K.addTimer(function() n = n + 1 return n < 3 end, 0.002) "
                               "K.run() io.write(n)";
    const auto ran = testsupport::run(testsupport::quoted(testsupport::fromEnvironment("ONDREL_LUA")) + " -e " +
                                          testsupport::quoted(script),
                                      true);
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_EQ(ran.output, "3");
}
