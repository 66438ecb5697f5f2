// The module's run-loop functions ("finit", "run", "runLoop", "exit",
// "addTimer", "addCallback", "removeCallback") over the root renderer, and
// the two functions through which a renderer calls back into scripts.
//
// Without a root renderer (parent_renderer null, as in the application) the
// functions check their arguments and do nothing else. A timer or callback
// hands the renderer a LuaWrapper::LuaFunction of its own as data; the state's
// RendererRegistrations keep account of them, so that whatever a state still
// has registered when it closes leaves the renderer, uncalled, and its
// function references are released while the state still exists.

#ifndef ONDREL_KANLO_KANLO_RENDERER_HPP
#define ONDREL_KANLO_KANLO_RENDERER_HPP

#include "platform/renderer/Renderer.hpp"
#include "scripting/LuaWrapper.hpp"

#include <map>

// A timer's function: calls the Lua function of `data` (a LuaFunction). True
// keeps the timer (1); anything else, or an error (reported on standard
// error as "timerWrapper: " and the message), ends it (0) and frees `data`.
int timerWrapper(void* data);
// A callback's function: calls the Lua function of `data` with the id. A Lua
// error leaves as std::runtime_error; the registration stays.
void callbackWrapper(int id, void* data);

// Registers the seven functions into the module table "Kanlo".
void exportKanloRenderer(lua_State* L);

// The timers and callbacks one state has registered, with the renderer each
// went to. Belongs to the state's Kanlo context; used on the state's thread.
class RendererRegistrations
{
public:
    RendererRegistrations() = default;
    // Removes what is left from its renderers and frees the functions.
    ~RendererRegistrations();
    RendererRegistrations(const RendererRegistrations&) = delete;
    RendererRegistrations& operator=(const RendererRegistrations&) = delete;

    void addTimer(Renderer* renderer, LuaWrapper::LuaFunction* function);
    // Forgets a timer that ended; its function is the caller's to free.
    void forgetTimer(LuaWrapper::LuaFunction* function);

    struct Callback {
        Renderer* renderer = nullptr;
        LuaWrapper::LuaFunction* function = nullptr;
    };
    void addCallback(int id, Callback callback);
    // The state's callback `id`, forgotten here (still in its renderer);
    // none (null function) when the state has no callback with that id.
    Callback takeCallback(int id);

private:
    std::map<LuaWrapper::LuaFunction*, Renderer*> timers;
    std::map<int, Callback> callbacks;
};

#endif
