// Window events as Lua tables, and collection when the renderer is idle.
//
// The tables are built and the function called inside one protected call, so
// that a Lua error while building them (no memory) reaches the renderer as an
// exception like an error of the function, never as a panic of a state that
// no script is running at that moment.

#include "drawing/LuaHandler.hpp"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

struct Delivery {
    LuaWrapper::LuaFunction* callback;
    const std::function<void(lua_State*)>* fill;
};

int callWithTable(lua_State* L)
{
    const auto* delivery = static_cast<const Delivery*>(lua_touserdata(L, 1));
    if (!delivery->callback->prepareStack(L))
        return 0;
    lua_newtable(L);
    (*delivery->fill)(L);
    lua_call(L, 1, 0);
    return 0;
}

void setInteger(lua_State* L, const char* key, lua_Integer value)
{
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

void setBoolean(lua_State* L, const char* key, bool value)
{
    lua_pushboolean(L, value);
    lua_setfield(L, -2, key);
}

void setString(lua_State* L, const char* key, const char* value, size_t length)
{
    lua_pushlstring(L, value, length);
    lua_setfield(L, -2, key);
}

void setString(lua_State* L, const char* key, const char* value)
{
    setString(L, key, value, std::strlen(value));
}

// The modifier keys that are set, beside whatever else the table holds.
void setModifiers(lua_State* L, uint8_t modifiers)
{
    if (modifiers & Event::kShift)
        setBoolean(L, "shift", true);
    if (modifiers & Event::kControl)
        setBoolean(L, "cntrl", true);
    if (modifiers & Event::kAlt)
        setBoolean(L, "alt", true);
}

void fillPointer(lua_State* L, const Event& event)
{
    const bool touch = event.flags & Event::kTouchOrRepeat;
    const bool pen = event.flags & Event::kPenOrDeadKey;
    lua_newtable(L);
    setInteger(L, "x", event.x);
    setInteger(L, "y", event.y);
    setBoolean(L, "touch", touch);
    setBoolean(L, "pen", pen);
    // A mouse has no pressure; only touch and pen report one.
    if (touch || pen) {
        lua_pushnumber(L, event.pressure);
        lua_setfield(L, -2, "pressure");
    }
    if (event.type == Event::PointerMove) {
        setString(L, "type", "move");
    } else {
        setString(L, "type", event.type == Event::ButtonPress ? "press" : "release");
        setInteger(L, "button", event.button);
    }
    lua_setfield(L, -2, "pointer");
}

void fillKey(lua_State* L, const Event& event)
{
    lua_newtable(L);
    setInteger(L, "x", event.x);
    setInteger(L, "y", event.y);
    setString(L, "type", event.type == Event::KeyPress ? "press" : "release");
    setBoolean(L, "autoRepeat", event.flags & Event::kTouchOrRepeat);
    setInteger(L, "keycode", event.keycode);
    if (event.flags & Event::kPenOrDeadKey)
        setBoolean(L, "dead", true);
    setString(L, "string", event.text, strnlen(event.text, sizeof event.text));
    lua_setfield(L, -2, "key");
}

}  // namespace

LuaHandler::LuaHandler(Renderer* window, LuaWrapper::LuaFunction callback, lua_State* state)
    : window(window), callback(std::move(callback)), state(state)
{
}

LuaHandler::~LuaHandler() = default;

void LuaHandler::deliver(const std::function<void(lua_State*)>& fill)
{
    if (!state || callback.empty())
        return;
    // The function may delete this handler (by closing its window): nothing
    // of the handler is used once it has been called.
    lua_State* L = state;
    Delivery delivery{&callback, &fill};
    if (lua_cpcall(L, callWithTable, &delivery) == 0)
        return;
    // Only strings and numbers carry a message; anything else is named.
    const char* text = lua_isstring(L, -1) ? lua_tostring(L, -1) : nullptr;
    std::string message = text ? text : std::string("error object is a ") + luaL_typename(L, -1) + " value";
    lua_pop(L, 1);
    throw std::runtime_error(message);
}

void LuaHandler::event(Renderer*, const Event& event)
{
    deliver([&event](lua_State* L) {
        switch (event.type) {
        case Event::PointerMove:
        case Event::ButtonPress:
        case Event::ButtonRelease:
            fillPointer(L, event);
            break;
        case Event::KeyPress:
        case Event::KeyRelease:
            fillKey(L, event);
            break;
        default:
            break;  // an event this handler does not know: only its modifiers
        }
        setModifiers(L, event.modifiers);
    });
}

void LuaHandler::resized(Renderer*, int x, int y, unsigned width, unsigned height, bool force)
{
    deliver([=](lua_State* L) {
        lua_newtable(L);
        setInteger(L, "x", x);
        setInteger(L, "y", y);
        setInteger(L, "w", width);
        setInteger(L, "h", height);
        if (force)
            setBoolean(L, "force", true);
        lua_setfield(L, -2, "frame");
    });
}

void LuaHandler::shouldClose(Renderer*)
{
    deliver([](lua_State* L) { setBoolean(L, "shouldClose", true); });
}

constinit IdleHandler idle_handler;

IdleHandler::~IdleHandler() = default;

void IdleHandler::idle(Renderer*, double seconds)
{
    if (seconds != 0 && seconds < kCollectAfterIdleSeconds)
        return;
    if (lua_State* state = L.load())
        lua_gc(state, LUA_GCCOLLECT, 0);
}

void IdleHandler::oom(Renderer*)
{
    if (lua_State* state = L.load())
        lua_gc(state, LUA_GCCOLLECT, 0);
}
