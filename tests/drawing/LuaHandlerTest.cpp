// The event handlers of script windows: the tables a LuaHandler gives its
// function, compared key by key, its errors, and when IdleHandler collects.

#include "drawing/LuaHandler.hpp"

#include "LuaTestState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// The handler's function writes each table it gets into `got` as sorted
// "key=value" pairs, nested tables in braces.
const char* const kDescribe = R"LUA(
local function describe(t)
  local keys = {}
  for k in pairs(t) do keys[#keys + 1] = k end
  table.sort(keys)
  local parts = {}
  for _, k in ipairs(keys) do
    local v = t[k]
    if type(v) == 'table' then v = '{' .. describe(v) .. '}'
    elseif type(v) == 'string' then v = string.format('%q', v)
    else v = tostring(v) end
    parts[#parts + 1] = k .. '=' .. v
  end
  return table.concat(parts, ',')
end
function handler(t) got = describe(t) end
)LUA";

// Each test starts with a fresh Lua state in which kDescribe has been run, and a LuaHandler around
// the script function `handler`. The tests call the handler from C++ and then read the global
// `got`, so what they compare is the table as the script saw it.
class LuaHandlerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(lua.run(kDescribe), "");
        lua_getglobal(lua.L, "handler");
        // The function is taken from stack index -1, where lua_getglobal has just pushed it, so it
        // has to be wrapped before the pop. The pop leaves the stack empty, which the lua_gettop
        // checks in the tests count on.
        handler = std::make_unique<LuaHandler>(nullptr, LuaWrapper::LuaFunction(lua.L, -1), lua.L);
        lua_pop(lua.L, 1);
    }

    // Declared before `handler` because members are destroyed in reverse order: the handler, which
    // was given lua.L, goes first while the state still exists.
    testsupport::LuaTestState lua;
    std::unique_ptr<LuaHandler> handler;
};

Event pointer(int type, uint8_t flags, float pressure = 0, int button = 0)
{
    Event e;
    e.type = type;
    e.x = 12;
    e.y = -3;
    e.flags = flags;
    e.pressure = pressure;
    e.button = button;
    return e;
}

// Copies the text without its terminating zero and at most as many bytes as e.text holds, so a
// text that fills the field still fits.
Event key(int type, uint8_t flags, const char* text, uint8_t modifiers = 0)
{
    Event e;
    e.type = type;
    e.x = 1;
    e.y = 2;
    e.flags = flags;
    e.keycode = 56;
    std::memcpy(e.text, text, std::min(std::strlen(text), sizeof e.text));
    e.modifiers = modifiers;
    return e;
}

Event modifiersOnly(int type, uint8_t modifiers)
{
    Event e;
    e.type = type;
    e.modifiers = modifiers;
    return e;
}

}  // namespace

TEST_F(LuaHandlerTest, EventTablesHoldTheKeysOfTheirKind)
{
    // Keys are sorted by describe(), so each expected string has one fixed order. Pointer flags 1
    // give touch and 2 give pen, while key flags 3 give autoRepeat and dead. Pressure shows up for
    // touch and pen but is dropped for the mouse, and the move has no button. Modifiers and `dead`
    // are left out when unset, whereas pen, touch and autoRepeat are written as false.
    const struct {
        const char* why;
        Event event;
        const char* table;
    } cases[] = {
        {"a mouse move: no pressure, no button", pointer(1, 0, 0.5f),
         "pointer={pen=false,touch=false,type=\"move\",x=12,y=-3}"},
        {"a touch press with pressure and button", pointer(2, 1, 0.5f, 1),
         "pointer={button=1,pen=false,pressure=0.5,touch=true,type=\"press\",x=12,y=-3}"},
        {"a pen release", pointer(3, 2, 0.25f, 3),
         "pointer={button=3,pen=true,pressure=0.25,touch=false,type=\"release\",x=12,y=-3}"},
        {"a mouse release", pointer(3, 0, 0.75f, 2),
         "pointer={button=2,pen=false,touch=false,type=\"release\",x=12,y=-3}"},
        {"a key press with a two-byte character and shift", key(4, 0, "\xc3\xa9", Event::kShift),
         "key={autoRepeat=false,keycode=56,string=\"\xc3\xa9\",type=\"press\",x=1,y=2},shift=true"},
        {"a repeated dead key with four text bytes", key(4, 3, "abcd"),
         "key={autoRepeat=true,dead=true,keycode=56,string=\"abcd\",type=\"press\",x=1,y=2}"},
        {"a key release with control and alt", key(5, 0, "", Event::kControl | Event::kAlt),
         "alt=true,cntrl=true,key={autoRepeat=false,keycode=56,string=\"\",type=\"release\",x=1,y=2}"},
        {"type 0 with every modifier", modifiersOnly(0, 7), "alt=true,cntrl=true,shift=true"},
        {"type 6 with none", modifiersOnly(6, 0), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Clears the last result, so that a handler that was not called cannot pass on the table
        // of the case before.
        ASSERT_EQ(lua.run("got = nil"), "");
        handler->event(nullptr, c.event);
        EXPECT_EQ(lua.bytes("got"), c.table);
    }
}

TEST_F(LuaHandlerTest, ResizeAndCloseTables)
{
    handler->resized(nullptr, -4, 5, 640, 480, false);
    EXPECT_EQ(lua.bytes("got"), "frame={h=480,w=640,x=-4,y=5}");
    // 4000000000 is above 2^31 - 1, so a width that went through a signed 32-bit integer would
    // come out negative. `force` is a key only when the argument is true.
    handler->resized(nullptr, 0, 0, 4000000000u, 1, true);
    EXPECT_EQ(lua.bytes("got"), "frame={force=true,h=1,w=4000000000,x=0,y=0}");
    handler->shouldClose(nullptr);
    EXPECT_EQ(lua.bytes("got"), "shouldClose=true");
    EXPECT_EQ(lua_gettop(lua.L), 0);
}

TEST_F(LuaHandlerTest, ALuaErrorLeavesAsRuntimeErrorAndTheStackIsClean)
{
    // Level 0 keeps Lua from putting the chunk name and line before the message, so what() can be
    // compared exactly. The word "closing" also proves that the table reached the function.
    ASSERT_EQ(lua.run("function handler(t) error('no ' .. (t.shouldClose and 'closing' or 'other'), 0) end"), "");
    lua_getglobal(lua.L, "handler");
    LuaHandler failing(nullptr, LuaWrapper::LuaFunction(lua.L, -1), lua.L);
    lua_pop(lua.L, 1);
    try {
        failing.shouldClose(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no closing");
    }
    // The error value here is a table, not a string, so there is no message to take over; it still
    // has to arrive as a std::runtime_error.
    ASSERT_EQ(lua.run("function handler() error({}) end"), "");
    lua_getglobal(lua.L, "handler");
    LuaHandler tableError(nullptr, LuaWrapper::LuaFunction(lua.L, -1), lua.L);
    lua_pop(lua.L, 1);
    EXPECT_THROW(tableError.event(nullptr, Event()), std::runtime_error);
    EXPECT_EQ(lua_gettop(lua.L), 0);
}

TEST(IdleHandler, CollectsWhenIdleLongEnoughOrShortOfMemory)
{
    testsupport::LuaTestState lua;
    IdleHandler::L = lua.L;
    const struct {
        const char* why;
        void (*report)();
        bool collects;
    } cases[] = {
        {"idle 0.3 s", [] { idle_handler.idle(nullptr, 0.3); }, false},
        {"idle 0 s", [] { idle_handler.idle(nullptr, 0); }, true},
        {"idle 0.4 s", [] { idle_handler.idle(nullptr, 0.4); }, true},
        {"out of memory", [] { idle_handler.oom(nullptr); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Garbage the collector, stopped, would leave alone.
        lua_gc(lua.L, LUA_GCSTOP, 0);
        // Each table is unreachable once its iteration ends, so garbage makes up most of the heap
        // and a full collection brings the count below half.
        ASSERT_EQ(lua.run("for n = 1, 20000 do local t = {n} end"), "");
        const int before = lua_gc(lua.L, LUA_GCCOUNT, 0);
        c.report();
        const int after = lua_gc(lua.L, LUA_GCCOUNT, 0);
        if (c.collects)
            EXPECT_LT(after, before / 2);
        else
            EXPECT_EQ(after, before);
    }
    // L is static and outlives this test, so it is reset before the local state is destroyed.
    IdleHandler::L = nullptr;
    idle_handler.oom(nullptr);  // no state: nothing
}
