// A Lua state with the script classes "Transform" and "Path" in the module
// table Kanlo, and helpers that let scripts look inside a Path: its entries,
// its drawing points, its dashes and its stroke style.

#ifndef ONDREL_TESTS_DRAWING_SCRIPT_STATE_HPP
#define ONDREL_TESTS_DRAWING_SCRIPT_STATE_HPP

#include "lua.h"

#include <string>

class ScriptState
{
public:
    ScriptState();
    ~ScriptState();
    ScriptState(const ScriptState&) = delete;
    ScriptState& operator=(const ScriptState&) = delete;

    // Runs a chunk (with T = Kanlo.Transform and P = Kanlo.Path in scope)
    // and returns its results through tostring, separated by spaces, or
    // "error: " and the message.
    std::string run(const std::string& chunk);

    lua_State* state() const { return L; }

private:
    lua_State* L;
};

#endif
