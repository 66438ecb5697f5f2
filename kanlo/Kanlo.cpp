// The module opener of "Kanlo" and its place among the built-in modules.
//
// Order matters to scripts that inspect the module: the classes are declared
// first, in their fixed order, each with its constructors and methods, and
// the module functions follow.

#include "kanlo/Kanlo.hpp"

#include "kanlo/KanloFilters.hpp"
#include "scripting/BuiltinModules.hpp"

#include "lauxlib.h"

namespace {

// The module's own function list; every function is registered afterwards.
const luaL_Reg bit_funcs[] = {{nullptr, nullptr}};

}  // namespace

int luaopen_kanlo(lua_State* L)
{
    luaL_register(L, "Kanlo", bit_funcs);
    exportKanloFilters(L);
    return 1;
}

void registerKanloModule()
{
    static const bool registered = (regmodule("Kanlo", luaopen_kanlo), true);
    (void)registered;
}
