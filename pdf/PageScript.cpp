// Opening the page script "PDF.vxr" from the application bundle.

#include "pdf/PageScript.hpp"

#include "pdf/LuaIstream.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Paths.hpp"
#include "scripting/BuiltinModules.hpp"

#include "lauxlib.h"
#include "lualib.h"

#include <iostream>
#include <new>
#include <string>

// The smart pointer closes the state if anything later throws. The libraries are opened before the
// loader is installed because require comes with them.
ScriptState openPageScript()
{
    ScriptState state(luaL_newstate());
    if (!state)
        throw std::bad_alloc();
    lua_State* L = state.get();
    luaL_openlibs(L);
    installBuiltinLoader(L);
    const std::string path = platform::Bundle::main().resourcePath() + "/PDF.vxr";
    // The script runs only if it loaded. Either failure leaves one message on the stack, popped
    // below, and the state is still returned.
    if (luaL_loadfile(L, path.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        std::cerr << "there were errors loading " << platform::printablePath(path) << ":" << std::endl
                  << (message ? message : "(no message)") << std::endl;
        lua_pop(L, 1);
    }
    declareIstream(L);
    return state;
}
