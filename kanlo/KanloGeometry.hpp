// The Kanlo classes "Transform" and "Path": the drawing classes Transform
// and XPath bound to Lua through the binding library.
//
// Objects follow the binding library's object model: a full userdata holding
// one pointer to the native object, whose metatable is the class table
// (registry[class name], also the module table's field of that name).
// Constructors are fields of the class table, methods fields of its
// "__index" table; "delete" and "__gc" free the native object. Methods check
// their receiver first, then convert their fixed arguments from the last to
// the first; optional arguments the native operation reads itself come
// after, in ascending order.

#ifndef ONDREL_KANLO_KANLO_GEOMETRY_HPP
#define ONDREL_KANLO_KANLO_GEOMETRY_HPP

#include "lua.h"

// Each declares its class in the module table Kanlo and registers its
// constructors, "delete", "__gc" and methods; the opener calls
// openTransformClass first, then openPathClass. Both leave the stack as they
// found it.
void openTransformClass(lua_State* L);
void openPathClass(lua_State* L);

#endif
