// A Lua state that has required "Kanlo", with helpers that let scripts look
// inside a Path: its entries, its drawing points, its dashes and its stroke
// style.

#ifndef ONDREL_TESTS_KANLO_GEOMETRY_STATE_HPP
#define ONDREL_TESTS_KANLO_GEOMETRY_STATE_HPP

#include "LuaTestState.hpp"

#include <string>

class GeometryState
{
public:
    GeometryState();

    // Runs a chunk (with T = Kanlo.Transform and P = Kanlo.Path in scope)
    // and returns its results through tostring, separated by spaces, or
    // "error: " and the message.
    std::string run(const std::string& chunk);

private:
    testsupport::LuaTestState lua;
};

#endif
