// The script module "Kanlo": what a Lua state gets from `require "Kanlo"`.
//
// The module is one of the program's built-in modules: registerKanloModule()
// names its classes and adds it to the process-wide list once, and every
// state whose host put the built-in loader first among its package loaders
// can then require it. The opener builds the module table "Kanlo" (also the
// global Kanlo and package.loaded.Kanlo), gives the state its Kanlo context,
// declares the module's classes in their fixed order and registers its
// functions; everything it registers is per state.
//
// Script objects are userdata holding one pointer to their native object,
// which they own: "delete" or the collector frees it, at the latest when the
// state closes. Native failures inside a call (no memory, a codec's error)
// reach the script as Lua errors; argument mismatches raise the binding
// layer's "cannot convert argument" error.

#ifndef ONDREL_KANLO_KANLO_HPP
#define ONDREL_KANLO_KANLO_HPP

#include "lua.h"

// The module opener: leaves the module table on the stack and returns 1.
// The module name `require` passes is ignored.
int luaopen_kanlo(lua_State* L);

// Adds "Kanlo" to the built-in modules; call before Lua states that require
// it are created. Later calls do nothing.
void registerKanloModule();

#endif
