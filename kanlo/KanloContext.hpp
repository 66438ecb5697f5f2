// The part of the script module that belongs to one Lua state.
//
// Whatever the module's objects share (a font engine, a glyph cache, a
// gradient table) lives here rather than in process-wide variables, so that
// states running on different threads never touch the same one. The context
// is made when a state first opens the module and is freed when the state
// closes. It is finalised after every script object of the state, because
// Lua finalises userdata in the reverse order of their creation and every
// object is made after the module was opened; an object's destructor may
// therefore still use it.

#ifndef ONDREL_KANLO_KANLO_CONTEXT_HPP
#define ONDREL_KANLO_KANLO_CONTEXT_HPP

#include "lua.h"
#include "scripting/LuaWrapper.hpp"

#include <cstdint>
#include <memory>

class RendererRegistrations;
class GradientTable;
struct TextFonts;

// The pixel memory a state's images may take before the collector is made
// to run: about two A4 colour pages at 300 dpi.
constexpr uint64_t kCollectAfterPixelBytes = uint64_t(64) << 20;

class KanloContext
{
public:
    KanloContext();
    ~KanloContext();
    KanloContext(const KanloContext&) = delete;
    KanloContext& operator=(const KanloContext&) = delete;

    // Makes the state's context unless it has one already.
    static void open(lua_State* L);
    // The state's context; null while the state has not opened the module.
    static KanloContext* of(lua_State* L);

    // Counts pixel memory an image of the state has just been given. Lua
    // sees an image object as the few bytes of its userdata, so a script that
    // leaves its pages to the collector would never make it run; once
    // kCollectAfterPixelBytes have been counted, a full collection frees
    // what unreachable objects hold and the count starts again.
    static void notePixelMemory(lua_State* L, uint64_t bytes);

    // The state's font engine and glyph cache: null until the first
    // "setFont", which makes them with openTextFonts.
    TextFonts* textFonts() const { return fonts.get(); }
    TextFonts& openTextFonts();

    // The timers and callbacks the state has handed to renderers; what is
    // left of them leaves the renderers when the context is freed.
    RendererRegistrations& rendererRegistrations() { return *registrations; }
    // The Lua thread on which renderers call the state's functions: one of
    // its own, which lives as long as the state, so that a coroutine that
    // registered a function may end and be collected before it is called.
    lua_State* callbackThread() const { return callbacks; }
    // A reference to the function at `index` of L, held on L's callback
    // thread (on L itself while L has not opened the module).
    static LuaWrapper::LuaFunction callbackFunction(lua_State* L, int index);
    // The gradient colours the state's surfaces share, made on first use.
    GradientTable& gradientTable();

private:
    uint64_t pixelBytes = 0;
    std::unique_ptr<TextFonts> fonts;
    std::unique_ptr<RendererRegistrations> registrations;
    lua_State* callbacks = nullptr;
    std::unique_ptr<GradientTable> gradients;
};

#endif
