// The module's classes as the opener sees them: one function per class that
// declares the class in a state and registers everything it offers there.
//
// Each declares its class table under the module table "Kanlo" (a fresh,
// empty method table each time the module is opened), then registers its
// constructors, "delete", "__gc" and its methods, in that order. The class
// records that name the classes are made once per process, before any state
// opens the module (Kanlo.cpp keeps the list and its order).

#ifndef ONDREL_KANLO_KANLO_CLASSES_HPP
#define ONDREL_KANLO_KANLO_CLASSES_HPP

#include "scripting/LuaWrapper.hpp"

// The module table's path, where every class and function lands.
constexpr const char* kKanloModule = "Kanlo";

void openImageClass(lua_State* L);
// The drawing methods of "Image"; openImageClass registers them last.
void exportImageDrawing(lua_State* L);
// The processing and analysis methods of "Image", registered before drawing.
void exportImageOperations(lua_State* L);
void exportImageAnalysis(lua_State* L);
void openCodecClass(lua_State* L);
void openPDFCodecClass(lua_State* L);
void openTextClass(lua_State* L);
// Also adds "newFromAgg" and "fromVectorial" to "Image".
void openVectorialClass(lua_State* L);
// The gradient and pixel methods of "Vectorial"; openVectorialClass
// registers them after the drawing methods.
void exportVectorialEffects(lua_State* L);

// Registers the destructor of every class twice: "delete" in the method
// table, for scripts, and "__gc" in the class table, for the collector.
template <typename T>
void exportDestructor(lua_State* L)
{
    LuaWrapper::ExportToLua<LuaWrapper::DtorWrapper<T>>(L, kKanloModule, "delete");
    LuaWrapper::ExportToLua<LuaWrapper::DtorWrapper<T>>(L, kKanloModule, "__gc");
}

#endif
