// The module opener of "Kanlo" and its place among the built-in modules.
//
// Order matters to scripts that inspect the module: the classes are declared
// first, in their fixed order, each with its constructors and methods, and
// the module functions follow.

#include "kanlo/Kanlo.hpp"

#include "drawing/Text.hpp"
#include "drawing/Transform.hpp"
#include "drawing/Vectorial.hpp"
#include "drawing/XPath.hpp"
#include "image/XImage.hpp"
#include "kanlo/KanloClasses.hpp"
#include "kanlo/KanloContext.hpp"
#include "kanlo/KanloFilters.hpp"
#include "kanlo/KanloGeometry.hpp"
#include "kanlo/KanloRenderer.hpp"
#include "scripting/BuiltinModules.hpp"

#include "lauxlib.h"

#include <exception>
#include <string>

class XCodec;
class XPDFCodec;

namespace {

// The module's own function list; every function is registered afterwards.
const luaL_Reg bit_funcs[] = {{nullptr, nullptr}};

struct KanloClass {
    const char* name;  // the Lua name: the class's registry key and its field in the module table
    LuaWrapper::LuaClassData& (*record)(const char* name);
    void (*open)(lua_State* L);
};

// The classes in the order the module declares them: "Transform", "Path",
// "Image", "Codec", "PDFCodec", "Text", "Vectorial", each as it joins.
const KanloClass kClasses[] = {
    {"Transform", &LuaWrapper::LuaClass<Transform>::declare, openTransformClass},
    {"Path", &LuaWrapper::LuaClass<XPath>::declare, openPathClass},
    {"Image", &LuaWrapper::LuaClass<XImage>::declare, openImageClass},
    {"Codec", &LuaWrapper::LuaClass<XCodec>::declare, openCodecClass},
    {"PDFCodec", &LuaWrapper::LuaClass<XPDFCodec>::declare, openPDFCodecClass},
    {"Text", &LuaWrapper::LuaClass<Text>::declare, openTextClass},
    {"Vectorial", &LuaWrapper::LuaClass<Vectorial>::declare, openVectorialClass},
};

// Makes the class records once per process, before any state uses them.
void recordClasses()
{
    static const bool recorded = [] {
        for (const KanloClass& c : kClasses)
            c.record(c.name);
        return true;
    }();
    (void)recorded;
}

void openModule(lua_State* L)
{
    KanloContext::open(L);
    for (const KanloClass& c : kClasses)
        c.open(L);
    exportKanloFilters(L);
    exportKanloRenderer(L);
}

}  // namespace

int luaopen_kanlo(lua_State* L)
{
    recordClasses();
    luaL_register(L, kKanloModule, bit_funcs);
    const int module = lua_gettop(L);
    // require calls the opener unprotected by our wrappers: a native failure
    // (no memory) must reach the script as a Lua error, never as a C++
    // exception through Lua's frames.
    bool failed = false;
    std::string failure;
    try {
        openModule(L);
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    }
    if (failed)
        luaL_error(L, "Kanlo: %s", failure.c_str());
    lua_settop(L, module);
    return 1;
}

void registerKanloModule()
{
    static const bool registered = (recordClasses(), regmodule("Kanlo", luaopen_kanlo), true);
    (void)registered;
}
