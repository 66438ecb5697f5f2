// Built-in script modules: a process-wide table of module names and opening
// functions, and the package loader that lets `require` find them.
//
// Registration is explicit: a module library offers a function that calls
// regmodule, and the program calls those functions before it creates its
// Lua states (a static initialiser alone would be dropped by the linker from
// a static library when nothing else references its unit). The table only
// grows; lookups take the first entry of a name.

#ifndef ONDREL_SCRIPTING_BUILTIN_MODULES_HPP
#define ONDREL_SCRIPTING_BUILTIN_MODULES_HPP

#include "lua.h"

#include <string>

// Adds a module; the name is kept as given (a string literal).
void regmodule(const char* name, lua_CFunction open);

// Pushes the opening function of the module `name` and returns 1, or pushes
// nothing and returns 0 when no such module is registered.
int builtin_loader(lua_State* L, const std::string& name);

// Puts the built-in loader first among the state's package loaders, moving
// the others up by one. Call after luaL_openlibs; a state without a
// package.loaders table is left alone.
void installBuiltinLoader(lua_State* L);

#endif
