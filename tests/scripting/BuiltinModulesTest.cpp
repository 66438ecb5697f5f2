// The built-in module registry and its package loader: require finds a
// registered module through the loader placed first, opens it once per state,
// and falls through to the standard loaders for any other name.

#include "scripting/BuiltinModules.hpp"

#include "lauxlib.h"
#include "lualib.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int opened = 0;

int hello(lua_State* L)
{
    lua_pushstring(L, "hello");
    return 1;
}

// Opens like the system's modules: registers under its name, no results.
int openTestModule(lua_State* L)
{
    ++opened;
    const luaL_Reg functions[] = {{"hello", hello}, {nullptr, nullptr}};
    luaL_register(L, "TestModule", functions);
    return 0;
}

void registerTestModule()
{
    static const bool once = (regmodule("TestModule", openTestModule), true);
    (void)once;
}

class State
{
public:
    explicit State(bool withLoader) : L(luaL_newstate())
    {
        luaL_openlibs(L);
        registerTestModule();
        if (withLoader)
            installBuiltinLoader(L);
    }
    ~State() { lua_close(L); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    std::string run(const char* code)
    {
        if (luaL_dostring(L, code) == 0)
            return "";
        std::string message = lua_tostring(L, -1);
        lua_pop(L, 1);
        return message;
    }

    lua_State* const L;
};

}  // namespace

TEST(BuiltinModules, RequireOpensARegisteredModuleOncePerState)
{
    State lua(true);
    opened = 0;
    EXPECT_EQ(lua.run("local m = require('TestModule') assert(m == TestModule and m.hello() == 'hello') "
                      "assert(require('TestModule') == m and package.loaded.TestModule == m)"),
              "");
    EXPECT_EQ(opened, 1);
    State other(true);
    EXPECT_EQ(other.run("assert(require('TestModule').hello() == 'hello')"), "");
    EXPECT_EQ(opened, 2);  // a new state opens it again
}

TEST(BuiltinModules, OtherNamesFallThroughToTheStandardLoaders)
{
    State lua(true);
    const std::string error = lua.run("require('testmodule')");
    EXPECT_NE(error.find(":1: module 'testmodule' not found:"), std::string::npos) << error;
    EXPECT_NE(error.find("no file"), std::string::npos) << error;  // the standard loaders had their say
    EXPECT_EQ(lua.run("assert(select(2, pcall(package.loaders[1], {})) == "
                      "\"cannot convert argument #1 from table to std::string (current stackframe: '?' )\")"),
              "");
    EXPECT_EQ(lua.run("assert(package.loaders[1](5) == nil)"), "");

    State bare(false);
    const std::string bareError = bare.run("require('TestModule')");
    EXPECT_NE(bareError.find(":1: module 'TestModule' not found:"), std::string::npos) << bareError;
}

TEST(BuiltinModules, LoaderGoesFirstAndMovesTheOthersUp)
{
    State lua(false);
    ASSERT_EQ(lua.run("before = #package.loaders first = package.loaders[1] last = package.loaders[before]"), "");
    installBuiltinLoader(lua.L);
    EXPECT_EQ(lua.run("assert(#package.loaders == before + 1) assert(package.loaders[2] == first) "
                      "assert(package.loaders[before + 1] == last) assert(package.loaders[1] ~= first)"),
              "");
    EXPECT_EQ(lua_gettop(lua.L), 0);

    lua_State* L = luaL_newstate();  // no package library: nothing to do
    installBuiltinLoader(L);
    EXPECT_EQ(lua_gettop(L), 0);
    lua_close(L);
}
