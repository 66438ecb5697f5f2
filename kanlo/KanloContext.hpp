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

class KanloContext
{
public:
    KanloContext() = default;
    KanloContext(const KanloContext&) = delete;
    KanloContext& operator=(const KanloContext&) = delete;

    // Makes the state's context unless it has one already.
    static void open(lua_State* L);
    // The state's context; null while the state has not opened the module.
    static KanloContext* of(lua_State* L);
};

#endif
