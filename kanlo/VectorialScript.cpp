// The script class "Vectorial": drawing surfaces bound to Lua, and the two
// ways the class "Image" reads a surface ("newFromAgg" copies its pixels,
// "fromVectorial" takes them over).
//
// Surfaces made here belong to the state that made them, as do their
// sub-clips and temporaries. Without a root renderer "new" cannot make a
// window surface: after checking its arguments it raises "no window system".

#include "kanlo/KanloClasses.hpp"

#include "drawing/Text.hpp"
#include "drawing/Vectorial.hpp"
#include "drawing/XPath.hpp"
#include "image/XImage.hpp"
#include "kanlo/KanloContext.hpp"

#include <cstdint>
#include <memory>

namespace {

using LuaWrapper::TypeError;
using LuaWrapper::Unpack;

uint64_t surfaceBytes(const Image& image)
{
    return uint64_t(image.w > 0 ? image.w : 0) * uint64_t(image.h > 0 ? image.h : 0) * 4;
}

// "new"(handler, x, y, w, h, decoration): a window surface. The renderer
// calls the handler on the state's callback thread, so that it outlives a
// coroutine that made the window.
int newWindowSurface(lua_State* L)
{
    if (!lua_isfunction(L, 1))
        LuaWrapper::argError(L, 1, "LuaWrapper::LuaFunction");
    int area[4];
    for (int i = 2; i <= 5; ++i)
        area[i - 2] = Unpack<int, TypeError<int>>::convert(L, i);
    const bool decoration = Unpack<bool, TypeError<bool>>::convert(L, 6);
    LuaWrapper::push<Vectorial>(L, nullptr);  // the userdata first, so a failed allocation leaks nothing
    const int slot = lua_gettop(L);
    Vectorial* surface = LuaWrapper::detail::guarded(L, [&] {
        return new Vectorial(L, KanloContext::callbackFunction(L, 1), area[0], area[1], area[2], area[3],
                             decoration);
    });
    *static_cast<Vectorial**>(lua_touserdata(L, slot)) = surface;
    lua_settop(L, slot);
    return 1;
}

// Image "newFromAgg"(surface): a copy of the surface's pixels.
int newImageFromSurface(lua_State* L, Vectorial& surface)
{
    LuaWrapper::push<XImage>(L, nullptr);  // the userdata first, so a failed allocation leaks nothing
    auto image = std::make_unique<XImage>();
    surface.intoImage(*image, false);
    const uint64_t bytes = surfaceBytes(*image);
    *static_cast<XImage**>(lua_touserdata(L, -1)) = image.release();
    KanloContext::notePixelMemory(L, bytes);
    return 1;
}

// Image "fromVectorial"(surface): takes the pixels over.
int fromVectorial(lua_State* L, XImage& image, Vectorial& surface)
{
    surface.intoImage(image, true);
    KanloContext::notePixelMemory(L, surfaceBytes(image));
    return 0;
}

void exportWindowOperations(lua_State* L)
{
    using namespace LuaWrapper;
    typedef Vectorial V;
    ExportToLua<MethodWrapper_0_2<V, &V::move>>(L, kKanloModule, "move");
    ExportToLua<MethodWrapper_0_2<V, &V::resize>>(L, kKanloModule, "resize");
    ExportToLua<MethodWrapper_0_2<V, &V::resizeWindow>>(L, kKanloModule, "resizeWindow");
    ExportToLua<MethodWrapper_0_4<V, &V::resizeMinMax>>(L, kKanloModule, "resizeMinMax");
    ExportToLua<MethodWrapper_0_4<V, &V::setInputPos>>(L, kKanloModule, "setInputPos");
    ExportToLua<MethodWrapper_0_1<V, &V::setDecoration>>(L, kKanloModule, "setDecoration");
    ExportToLua<MethodWrapper_0_1<V, &V::setFloating>>(L, kKanloModule, "setFloating");
    ExportToLua<MethodWrapper_0_1<V, &V::setHidden>>(L, kKanloModule, "setHidden");
    ExportToLua<MethodWrapper_0_1<V, &V::grabPointer>>(L, kKanloModule, "grabPointer");
    ExportToLua<MethodWrapper_0_1<V, &V::setTitle>>(L, kKanloModule, "setTitle");
    ExportToLua<MethodWrapper_1_1<V, &V::writeClip>>(L, kKanloModule, "writeClip");
    ExportToLua<MethodWrapper_1_0<V, &V::readClip>>(L, kKanloModule, "readClip");
    ExportToLua<MethodWrapper_0_4<V, &V::update>>(L, kKanloModule, "update");
    ExportToLua<MethodWrapper_0_0<V, &V::sync>>(L, kKanloModule, "sync");
}

}  // namespace

void openVectorialClass(lua_State* L)
{
    using namespace LuaWrapper;
    typedef Vectorial V;
    DeclareToLua<V>(L, kKanloModule);
    exportToClass(L, classData<V>(L), "new", newWindowSurface, true);
    ExportToLua<CtorWrapper_N_5<V, V&, int, int, int, int>>(L, kKanloModule, "newSubClip");
    ExportToLua<CtorWrapper_N_2<V, int, int>>(L, kKanloModule, "newTemporary2");
    exportDestructor<V>(L);

    ExportToLua<MethodWrapper_1_2<V, &V::newTemporary>>(L, kKanloModule, "newTemporary");
    ExportToLua<MethodWrapper_1_0<V, &V::width>>(L, kKanloModule, "width");
    ExportToLua<MethodWrapper_1_0<V, &V::height>>(L, kKanloModule, "height");
    ExportToLua<MethodWrapper_0_4<V, &V::setClip>>(L, kKanloModule, "setClip");
    ExportToLua<MethodWrapper_N_0<V, &V::getClip>>(L, kKanloModule, "getClip");
    ExportToLua<MethodWrapper_N_0<V, &V::setTransform>>(L, kKanloModule, "setTransform");
    ExportToLua<MethodWrapper_0_4<V, &V::color>>(L, kKanloModule, "color");
    ExportToLua<MethodWrapper_N_0<V, &V::getColor>>(L, kKanloModule, "getColor");
    ExportToLua<MethodWrapper_N_0<V, &V::setCompOp>>(L, kKanloModule, "setCompOp");
    ExportToLua<MethodWrapper_N_0<V, &V::setLineStyle>>(L, kKanloModule, "setLineStyle");
    ExportToLua<MethodWrapper_N_0<V, &V::setLineDash>>(L, kKanloModule, "setLineDash");

    ExportToLua<MethodWrapper_N_1<V, &V::fillPath>>(L, kKanloModule, "fillPath");
    ExportToLua<MethodWrapper_0_2<V, &V::strokePath>>(L, kKanloModule, "strokePath");
    ExportToLua<MethodWrapper_N_3<V, &V::fillText>>(L, kKanloModule, "fillText");
    ExportToLua<MethodWrapper_0_4<V, &V::strokeText>>(L, kKanloModule, "strokeText");
    ExportToLua<MethodWrapper_N_2<V, &V::fillPathImage>>(L, kKanloModule, "fillPathImage");
    ExportToLua<MethodWrapper_0_4<V, &V::fillTextImage>>(L, kKanloModule, "fillTextImage");
    exportVectorialEffects(L);
    exportWindowOperations(L);

    // The Image class reads surfaces; it is declared before this class.
    exportToClass(L, classData<XImage>(L), "newFromAgg", FunctionWrapper_N_1<&newImageFromSurface>::Wrapper, true);
    ExportToLua<MethodWrapper_N_1<XImage, &fromVectorial>>(L, kKanloModule, "fromVectorial");
}
