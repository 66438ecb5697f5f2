// A Lua state that has required "Kanlo", with helpers that look inside a Path.

#include "GeometryState.hpp"

#include "drawing/XPath.hpp"
#include "kanlo/Kanlo.hpp"
#include "scripting/LuaWrapper.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

XPath& pathArgument(lua_State* L)
{
    XPath* path = LuaWrapper::boundObject<XPath>(L, 1);
    if (!path)
        luaL_error(L, "a live Path is expected");
    return *path;
}

// A number as Lua prints it.
std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, LUA_NUMBER_FMT, v);
    return text;
}

// "cmd:x,y" per entry, separated by spaces; "none" for an empty path.
int entries(lua_State* L)
{
    const XPath& path = pathArgument(L);
    std::string out;
    for (unsigned i = 0; i < path.total_vertices(); ++i) {
        double x, y;
        const unsigned cmd = path.vertex(i, &x, &y);
        out += (i ? " " : "") + std::to_string(cmd) + ":" + number(x) + "," + number(y);
    }
    lua_pushstring(L, out.empty() ? "none" : out.c_str());
    return 1;
}

// x1, y1, x2, y2 ... of the drawing vertices, as one table.
int points(lua_State* L)
{
    const XPath& path = pathArgument(L);
    lua_newtable(L);
    int n = 0;
    for (unsigned i = 0; i < path.total_vertices(); ++i) {
        double x, y;
        if (!agg::is_vertex(path.vertex(i, &x, &y)))
            continue;
        lua_pushnumber(L, x);
        lua_rawseti(L, -2, ++n);
        lua_pushnumber(L, y);
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

// The dash offset, then the dashes.
int dashOf(lua_State* L)
{
    const XPath& path = pathArgument(L);
    lua_pushnumber(L, path.dashOffset);
    for (float d : path.dashes)
        lua_pushnumber(L, d);
    return 1 + int(path.dashes.size());
}

// Cap, join and miter limit.
int styleOf(lua_State* L)
{
    const XPath& path = pathArgument(L);
    lua_pushinteger(L, path.cap);
    lua_pushinteger(L, path.join);
    lua_pushnumber(L, path.miterLimit);
    return 3;
}

// radii(p, x1, y1, x2, y2): the corner radii of a rounded rectangle from
// where its arcs meet the top and bottom edges, in the order (x1, y1),
// (x2, y1), (x2, y2), (x1, y2).
const char* const kPrelude = R"(
function radii(p, x1, y1, x2, y2)
  local pts = points(p)
  local low, high = {}, {}
  for i = 1, #pts, 2 do
    local x, y = pts[i], pts[i + 1]
    for _, edge in ipairs({{y1, low}, {y2, high}}) do
      if math.abs(y - edge[1]) < 1e-9 then
        local e = edge[2]
        e.min = math.min(e.min or x, x)
        e.max = math.max(e.max or x, x)
      end
    end
  end
  local function r(v) return math.floor(v * 1000 + 0.5) / 1000 end
  return r(low.min - x1), r(x2 - low.max), r(x2 - high.max), r(high.min - x1)
end
function fmt(v)
  local s = string.format("%.6f", v)
  return s == "-0.000000" and "0.000000" or s
end
)";

}  // namespace

GeometryState::GeometryState()
{
    registerKanloModule();
    lua_State* L = lua.L;
    lua_register(L, "entries", entries);
    lua_register(L, "points", points);
    lua_register(L, "dashOf", dashOf);
    lua_register(L, "styleOf", styleOf);
    const std::string failed = lua.run(std::string("require 'Kanlo'\n") + kPrelude);
    if (!failed.empty())
        throw std::runtime_error(failed);
}

std::string GeometryState::run(const std::string& chunk)
{
    lua_State* L = lua.L;
    const int base = lua_gettop(L);
    const std::string code = "local T, P = Kanlo.Transform, Kanlo.Path\n" + chunk;
    if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        std::string message = std::string("error: ") + lua_tostring(L, -1);
        lua_settop(L, base);
        return message;
    }
    std::string out;
    lua_getglobal(L, "tostring");
    for (int i = base + 1; i < lua_gettop(L); ++i) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        out += (i > base + 1 ? " " : "") + std::string(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    lua_settop(L, base);
    return out;
}
