// The script classes "Transform" and "Path": the drawing classes Transform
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

#ifndef ONDREL_DRAWING_GEOMETRY_CLASSES_HPP
#define ONDREL_DRAWING_GEOMETRY_CLASSES_HPP

#include "lua.h"

// Names the class records "Transform" and "Path". Call before Lua states
// that use them are created (the module's registration does); later calls
// do nothing.
void declareGeometryClasses();

// Declares "Transform" and then "Path" in the module table at `module` (a
// dotted path under the globals, created when missing) and registers their
// constructors, methods, "delete" and "__gc". Leaves the stack as it found it.
void exportGeometryClasses(lua_State* L, const char* module);

#endif
