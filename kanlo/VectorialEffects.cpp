// The gradient and pixel methods of the script class "Vectorial":
// "setGradient", the three gradient fills, "blend", "blur" and "applyLut".
//
// The gradient colours belong to the calling state's context, shared by all
// its surfaces and by no other state.

#include "kanlo/KanloClasses.hpp"

#include "drawing/Gradients.hpp"
#include "drawing/Text.hpp"
#include "drawing/Vectorial.hpp"
#include "drawing/XPath.hpp"
#include "kanlo/KanloContext.hpp"

namespace {

GradientTable& gradients(lua_State* L)
{
    KanloContext* context = KanloContext::of(L);
    if (!context)
        luaL_error(L, "Kanlo: the module is not open in this state");
    return context->gradientTable();
}

int setGradient(lua_State* L, Vectorial& surface, LuaWrapper::LuaTable)
{
    surface.setGradient(L, gradients(L));
    return 0;
}

int fillPathGradient(lua_State* L, Vectorial& surface, XPath& path)
{
    return surface.fillPathGradient(L, path, gradients(L));
}

int strokePathGradient(lua_State* L, Vectorial& surface, XPath& path, double width)
{
    return surface.strokePathGradient(L, path, width, gradients(L));
}

int fillTextGradient(lua_State* L, Vectorial& surface, double x, double y, const Text& text)
{
    return surface.fillTextGradient(L, x, y, text, gradients(L));
}

}  // namespace

void exportVectorialEffects(lua_State* L)
{
    using namespace LuaWrapper;
    typedef Vectorial V;
    ExportToLua<MethodWrapper_N_1<V, &setGradient>>(L, kKanloModule, "setGradient");
    ExportToLua<MethodWrapper_N_1<V, &fillPathGradient>>(L, kKanloModule, "fillPathGradient");
    ExportToLua<MethodWrapper_N_2<V, &strokePathGradient>>(L, kKanloModule, "strokePathGradient");
    ExportToLua<MethodWrapper_N_3<V, &fillTextGradient>>(L, kKanloModule, "fillTextGradient");
    ExportToLua<MethodWrapper_0_4<V, &V::blendFrom>>(L, kKanloModule, "blend");
    ExportToLua<MethodWrapper_0_1<V, &V::blur>>(L, kKanloModule, "blur");
    ExportToLua<MethodWrapper_N_0<V, &V::applyLut>>(L, kKanloModule, "applyLut");
}
