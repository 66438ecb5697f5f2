// Stroke settings read from script arguments.

#include "drawing/StrokeSettings.hpp"

#include "scripting/LuaWrapper.hpp"

#include <agg_math_stroke.h>

#include <iostream>
#include <string>

namespace {

// Script arguments become stroke settings written through the caller's references: names are
// looked up in small tables that pair them with AGG's enum values, and numbers pass through one
// checked conversion that raises on a wrong type.
struct Named {
    const char* name;
    int value;
};

const Named kCaps[] = {{"butt", agg::butt_cap}, {"square", agg::square_cap}, {"round", agg::round_cap}};
const Named kJoins[] = {{"miter", agg::miter_join}, {"round", agg::round_join}, {"bevel", agg::bevel_join}};

double numberArgument(lua_State* L, int index)
{
    return LuaWrapper::Unpack<double, LuaWrapper::TypeError<double>>::convert(L, index);
}

// Sets `setting` from the name in script argument `index` when one is given.
template <size_t N>
void setByName(lua_State* L, int index, const Named (&names)[N], const char* unmatched, int& setting)
{
    // A nil keeps the current setting, so a script can pass nil for the cap and still change the
    // join.
    if (lua_isnoneornil(L, index))
        return;
    const std::string name = LuaWrapper::Unpack<std::string, LuaWrapper::TypeError<std::string>>::convert(L, index);
    for (const Named& n : names)
        if (name == n.name) {
            setting = n.value;
            return;
        }
    std::cerr << unmatched << name << '\n';
}

}  // namespace

void readLineStyle(lua_State* L, int& cap, int& join, float& miterLimit)
{
    // Each setting is stored at once, so a bad miter limit raises after the cap and join have
    // already changed.
    setByName(L, 2, kCaps, "unmatched cap: ", cap);
    setByName(L, 3, kJoins, "unmatched join: ", join);
    if (!lua_isnoneornil(L, 4))
        miterLimit = float(numberArgument(L, 4));
}

void readLineDash(lua_State* L, std::vector<float>& dashes, float& dashOffset)
{
    // Collected locally because a conversion may raise midway; the caller's pattern is replaced
    // only once every argument has converted.
    std::vector<float> values;
    for (int i = 2; !lua_isnoneornil(L, i); ++i)
        values.push_back(float(numberArgument(L, i)));
    float offset = 0;
    // Arguments 4, 2, 1 give dashes {4, 2} and offset 1; a lone 5 gives no dashes and offset 5.
    if (values.size() % 2 != 0) {
        offset = values.back();
        values.pop_back();
    }
    dashes = std::move(values);
    dashOffset = offset;
}
