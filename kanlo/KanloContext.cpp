// The per-state context: a userdata in the state's registry whose finaliser
// deletes it.

#include "kanlo/KanloContext.hpp"

#include "drawing/Gradients.hpp"
#include "drawing/Text.hpp"
#include "kanlo/KanloRenderer.hpp"

#include "lauxlib.h"

namespace {

// Their addresses key the context and its callback thread in the registry,
// where no string key of a script or of another module can meet them.
const char contextKey = 0;
const char callbackThreadKey = 0;

int destroyContext(lua_State* L)
{
    auto** slot = static_cast<KanloContext**>(lua_touserdata(L, 1));
    delete *slot;
    *slot = nullptr;
    return 0;
}

}  // namespace

void KanloContext::open(lua_State* L)
{
    if (of(L))
        return;
    lua_pushlightuserdata(L, const_cast<char*>(&contextKey));
    // The userdata and its finaliser exist before the context, so a failed
    // allocation leaves nothing behind that the state would not free.
    auto** slot = static_cast<KanloContext**>(lua_newuserdata(L, sizeof(KanloContext*)));
    *slot = nullptr;
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, destroyContext);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    KanloContext* context = new KanloContext;
    lua_pushlightuserdata(L, const_cast<char*>(&contextKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    *static_cast<KanloContext**>(lua_touserdata(L, -1)) = context;
    lua_pop(L, 1);
    lua_pushlightuserdata(L, const_cast<char*>(&callbackThreadKey));
    context->callbacks = lua_newthread(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

KanloContext* KanloContext::of(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&contextKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    KanloContext* context = lua_isuserdata(L, -1) ? *static_cast<KanloContext**>(lua_touserdata(L, -1)) : nullptr;
    lua_pop(L, 1);
    return context;
}

LuaWrapper::LuaFunction KanloContext::callbackFunction(lua_State* L, int index)
{
    const KanloContext* context = of(L);
    lua_State* thread = context && context->callbacks ? context->callbacks : L;
    lua_pushvalue(L, index);
    lua_xmove(L, thread, 1);
    LuaWrapper::LuaFunction function(thread, -1);
    lua_pop(thread, 1);
    return function;
}

void KanloContext::notePixelMemory(lua_State* L, uint64_t bytes)
{
    KanloContext* context = of(L);
    if (!context)
        return;
    context->pixelBytes += bytes;
    if (context->pixelBytes < kCollectAfterPixelBytes)
        return;
    context->pixelBytes = 0;
    lua_gc(L, LUA_GCCOLLECT, 0);
}

KanloContext::KanloContext() : registrations(std::make_unique<RendererRegistrations>()) {}
KanloContext::~KanloContext() = default;

TextFonts& KanloContext::openTextFonts()
{
    if (!fonts)
        fonts = std::make_unique<TextFonts>();
    return *fonts;
}

GradientTable& KanloContext::gradientTable()
{
    if (!gradients)
        gradients = std::make_unique<GradientTable>();
    return *gradients;
}
