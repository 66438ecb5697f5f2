// What the standalone interpreter ondrel-lua opens besides Lua's standard
// libraries, so that shell tests and judges can drive the built-in modules.

#ifndef ONDREL_SCRIPTING_STANDALONE_HOST_HPP
#define ONDREL_SCRIPTING_STANDALONE_HOST_HPP

#include "lua.h"

// Registers this library's built-in modules (Crypto, Posix) and installs the
// built-in loader in the state, so require finds them. Called by ondrel-lua
// right after luaL_openlibs.
void lua_openhost(lua_State* L);

#endif
