// The built-in modules of the standalone interpreter.

#include "scripting/StandaloneHost.hpp"

#include "scripting/BuiltinModules.hpp"
#include "scripting/CryptoModule.hpp"
#include "scripting/PosixModule.hpp"

void lua_openhost(lua_State* L)
{
    registerCryptoModule();
    registerPosixModule();
    installBuiltinLoader(L);
}
