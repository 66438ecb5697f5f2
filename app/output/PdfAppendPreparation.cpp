// Preparing an append: the page script opens the file by its path and
// answers the four numbers the PDF writer's update needs.

#include "app/output/PdfAppendPreparation.hpp"

#include "platform/foundation/Bundle.hpp"
#include "scripting/BuiltinModules.hpp"

#include "lauxlib.h"
#include "lualib.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <string>

namespace {

struct StateCloser {
    void operator()(lua_State* L) const { lua_close(L); }
};

// Result `index` of a call as a whole number within [low, high]; absent and
// nil results leave `out` alone. False for anything else.
template <class T>
bool numberResult(lua_State* L, int index, double low, double high, T& out)
{
    if (index > lua_gettop(L) || lua_isnil(L, index))
        return true;
    if (lua_type(L, index) != LUA_TNUMBER)
        return false;
    const double value = lua_tonumber(L, index);
    if (!(value >= low && value <= high) || value != std::floor(value))
        return false;
    out = T(value);
    return true;
}

void reportError(lua_State* L, const char* call)
{
    const char* message = lua_tostring(L, -1);
    std::cerr << call << ": " << (message ? message : "error without a message") << std::endl;
}

}  // namespace

bool prepAppend(const char* path, uint32_t& xref, uint32_t& objBase, int& pages, uint32_t& pageCount)
{
    xref = objBase = pageCount = 0;
    pages = 0;
    const std::unique_ptr<lua_State, StateCloser> state(luaL_newstate());
    lua_State* L = state.get();
    if (!L)
        return false;
    luaL_openlibs(L);
    installBuiltinLoader(L);
    const std::string script = platform::Bundle::main().resourcePath() + "/PDF.vxr";
    if (luaL_loadfile(L, script.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        std::cerr << "there were errors loading " << script << ":" << std::endl
                  << (message ? message : "") << std::endl;
        lua_settop(L, 0);
    }

    const int top = lua_gettop(L);
    lua_getglobal(L, "pdfOpen");
    lua_pushstring(L, path);
    if (lua_pcall(L, 1, 2, 0) != 0) {
        reportError(L, "pdfOpen");
        return false;
    }
    const int document = top + 1;
    // A second result, when there is one, is a flag that is not used.
    if (!lua_istable(L, document) || !(lua_isnil(L, top + 2) || lua_isboolean(L, top + 2)))
        return false;

    lua_getglobal(L, "pdfPrepAppend");
    lua_pushvalue(L, document);
    const int base = lua_gettop(L) - 2;
    if (lua_pcall(L, 1, 4, 0) != 0) {
        reportError(L, "pdfPrepAppend");
        return false;
    }
    constexpr double kMax32 = std::numeric_limits<uint32_t>::max();
    constexpr double kMaxInt = std::numeric_limits<int>::max();
    const bool numbers = numberResult(L, base + 1, 0, kMax32, xref) && numberResult(L, base + 2, 0, kMax32, objBase) &&
                         numberResult(L, base + 3, -kMaxInt, kMaxInt, pages) &&
                         numberResult(L, base + 4, 0, kMax32, pageCount);
    lua_settop(L, base);

    lua_getglobal(L, "pdfClose");
    if (lua_isfunction(L, -1)) {
        lua_pushvalue(L, document);
        if (lua_pcall(L, 1, 0, 0) != 0) {
            reportError(L, "pdfClose");
            return false;
        }
    }
    return numbers && xref != 0;
}
