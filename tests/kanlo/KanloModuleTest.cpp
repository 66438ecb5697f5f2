// Opening the module "Kanlo": require finds it through the built-in loader,
// and the module table is the global Kanlo and package.loaded.Kanlo.

#include "kanlo/Kanlo.hpp"

#include "LuaTestState.hpp"

#include <gtest/gtest.h>

TEST(KanloModule, RequireOpensTheModuleTableOncePerState)
{
    registerKanloModule();
    registerKanloModule();  // a second registration changes nothing
    testsupport::LuaTestState lua;
    EXPECT_EQ(lua.run("local k = require 'Kanlo' "
                      "assert(k == Kanlo and package.loaded.Kanlo == k) "
                      "assert(require 'Kanlo' == k) "
                      "for _, name in ipairs{'zlibDecode', 'zlibEncode', 'ccittDecode', 'lzwDecode', "
                      "                      'predictPNG', 'unpredictPNG'} do "
                      "  assert(type(k[name]) == 'function', name) "
                      "end"),
              "");
}

TEST(KanloModule, StatesWithoutTheLoaderCannotRequireIt)
{
    registerKanloModule();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    EXPECT_NE(luaL_dostring(L, "require 'Kanlo'"), 0);
    lua_close(L);
}
