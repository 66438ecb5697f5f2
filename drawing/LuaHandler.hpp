// The event handlers of script windows: LuaHandler turns a window's events
// into calls of the canvas's Lua function, IdleHandler collects garbage when
// the renderer is idle or short of memory.
//
// A LuaHandler calls its function with one table, made afresh for each call:
//   pointer events  {pointer = {type = "move"|"press"|"release", x, y, touch,
//                    pen[, pressure][, button]}}
//   key events      {key = {type = "press"|"release", x, y, autoRepeat,
//                    keycode[, dead], string}}
//   a resize        {frame = {x, y, w, h[, force]}}
//   a close request {shouldClose = true}
// and with "shift", "cntrl" and "alt" = true beside "pointer" or "key" for
// the modifiers that are set (events of another type carry only those).
// The renderer calls it on the thread of the handler's Lua state; a Lua error
// in the function leaves as std::runtime_error with Lua's message. The handler
// must be destroyed before its state is closed (the canvas that made it
// destroys it with its window).

#ifndef ONDREL_DRAWING_LUA_HANDLER_HPP
#define ONDREL_DRAWING_LUA_HANDLER_HPP

#include "platform/renderer/Renderer.hpp"
#include "scripting/LuaWrapper.hpp"

#include <atomic>
#include <functional>

class LuaHandler : public EventHandler
{
public:
    LuaHandler(Renderer* window, LuaWrapper::LuaFunction callback, lua_State* state);
    ~LuaHandler() override;
    LuaHandler(const LuaHandler&) = delete;
    LuaHandler& operator=(const LuaHandler&) = delete;

    void event(Renderer* window, const Event& event) override;
    void resized(Renderer* window, int x, int y, unsigned width, unsigned height, bool force) override;
    void shouldClose(Renderer* window) override;

    Renderer* window;
    LuaWrapper::LuaFunction callback;
    lua_State* state;

private:
    // Calls the function with a new table that `fill` completes (it finds the
    // table on the top of the stack and leaves it there).
    void deliver(const std::function<void(lua_State*)>& fill);
};

class IdleHandler : public EventHandler
{
public:
    constexpr IdleHandler() = default;
    ~IdleHandler() override;

    // A full collection of L after an idle time of 0 or at least
    // kCollectAfterIdleSeconds; shorter idle times are left alone.
    void idle(Renderer* window, double seconds) override;
    // A full collection of L.
    void oom(Renderer* window) override;

    static constexpr double kCollectAfterIdleSeconds = 0.4;
    // The state it collects; null (nothing is collected) until a host that
    // installs the handler in a renderer sets it.
    static inline std::atomic<lua_State*> L{nullptr};
};

// The process's one IdleHandler; no renderer has it unless a host installs it.
extern IdleHandler idle_handler;

#endif
