// Stroke settings read from script arguments: cap, join and miter limit,
// and a dash pattern. Every drawing class with a stroke style of its own
// reads its settings through these, so scripts name them the same way
// everywhere.

#ifndef ONDREL_DRAWING_STROKE_SETTINGS_HPP
#define ONDREL_DRAWING_STROKE_SETTINGS_HPP

#include "lua.h"

#include <vector>

// Script arguments 2 (cap: "butt" 0, "square" 1, "round" 2), 3 (join:
// "miter" 0, "round" 2, "bevel" 3) and 4 (miter limit), each applied when
// given and not nil, in that order. Names are compared with case; an
// unknown one writes "unmatched cap: " or "unmatched join: " and the name to
// standard error and leaves its setting. A name that is not a string or a
// number, or a limit that is not a number, raises the argument error.
void readLineStyle(lua_State* L, int& cap, int& join, float& miterLimit);

// Script arguments 2, 3 ... up to the first absent or nil one, as numbers,
// become the dashes; when their count is odd the last becomes the offset,
// otherwise the offset is 0. A wrong argument raises the argument error and
// leaves both as they were.
void readLineDash(lua_State* L, std::vector<float>& dashes, float& dashOffset);

#endif
