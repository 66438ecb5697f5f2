// A Lua state for tests of script-facing code: the standard libraries, the
// built-in modules first among the package loaders, chunks run with their
// error message returned, and byte strings passed in as globals.
//
// Header-only, so only the suites that link the scripting runtime compile it.

#ifndef ONDREL_TESTS_SUPPORT_LUA_TEST_STATE_HPP
#define ONDREL_TESTS_SUPPORT_LUA_TEST_STATE_HPP

#include "scripting/BuiltinModules.hpp"

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

#include <string>

namespace testsupport {

class LuaTestState
{
public:
    LuaTestState() : L(luaL_newstate())
    {
        luaL_openlibs(L);
        installBuiltinLoader(L);
    }
    ~LuaTestState() { lua_close(L); }
    LuaTestState(const LuaTestState&) = delete;
    LuaTestState& operator=(const LuaTestState&) = delete;

    // Runs a chunk: "" when it ran through, else its error message.
    std::string run(const std::string& code)
    {
        if (luaL_loadbuffer(L, code.data(), code.size(), "=test") == 0 && lua_pcall(L, 0, 0, 0) == 0)
            return "";
        const char* message = lua_tostring(L, -1);
        std::string text = message ? message : "(error object is not a string)";
        lua_pop(L, 1);
        return text;
    }

    // Sets the global `name` to the bytes.
    void setBytes(const char* name, const std::string& bytes)
    {
        lua_pushlstring(L, bytes.data(), bytes.size());
        lua_setglobal(L, name);
    }

    // The global `name` as bytes ("" when it is not a string).
    std::string bytes(const char* name)
    {
        lua_getglobal(L, name);
        size_t size = 0;
        const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &size) : nullptr;
        std::string result = text ? std::string(text, size) : std::string();
        lua_pop(L, 1);
        return result;
    }

    lua_State* const L;
};

}  // namespace testsupport

#endif
