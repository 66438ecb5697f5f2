// What the standalone interpreter ondrel-lua opens besides Lua's standard
// libraries, so that shell tests and judges can drive the built-in modules
// and, through Kanlo, the codecs. It lives with the highest of the modules,
// which reaches every library the others need.

#ifndef ONDREL_KANLO_STANDALONE_HOST_HPP
#define ONDREL_KANLO_STANDALONE_HOST_HPP

#include "lua.h"

// Registers the codecs and the built-in modules (Kanlo, Crypto, Posix),
// installs the built-in loader in the state, so require finds them, and makes
// the off-screen renderer the root renderer unless one is installed. Called
// by ondrel-lua right after luaL_openlibs.
void lua_openhost(lua_State* L);

#endif
