// The append numbers of an existing PDF, through the script's pdfOpen,
// pdfPrepAppend and pdfClose.

#include "app/output/PdfAppend.hpp"

#include "kanlo/Kanlo.hpp"
#include "pdf/PageScript.hpp"

#include "platform/foundation/Paths.hpp"

#include <cmath>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// Result `index` of a call whose results start at `base`: none when absent
// or nil; a number that is a whole value within [low, high]; anything else
// is an error.
std::optional<double> numberResult(lua_State* L, int base, int index, double low, double high, const char* what)
{
    const int slot = base + index;
    if (slot > lua_gettop(L) || lua_isnil(L, slot))
        return std::nullopt;
    if (lua_type(L, slot) != LUA_TNUMBER)
        throw std::runtime_error(std::string("pdfPrepAppend: ") + what + " is not a number");
    const double value = lua_tonumber(L, slot);
    if (!(value >= low && value <= high) || std::floor(value) != value)
        throw std::runtime_error(std::string("pdfPrepAppend: ") + what + " out of range");
    return value;
}

// Calls the global `name` with the value on the top of the stack as its one
// argument, keeping every result; they start at the returned index. Throws
// the script's message.
int callGlobal(lua_State* L, const char* name)
{
    const int base = lua_gettop(L);
    lua_getglobal(L, name);
    lua_insert(L, base);
    if (lua_pcall(L, 1, LUA_MULTRET, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        throw std::runtime_error(std::string(name) + ": " + (message ? message : "error without a message"));
    }
    return base;
}

void appendNumbers(lua_State* L, const char* path, std::uint32_t& xref, std::uint32_t& objectBase, int& pageTree,
                   std::uint32_t& pageCount)
{
    constexpr double kUnsigned = std::numeric_limits<std::uint32_t>::max();
    constexpr double kIntMax = std::numeric_limits<int>::max();

    lua_pushstring(L, path);
    int base = callGlobal(L, "pdfOpen");
    if (lua_gettop(L) >= base + 1 && !lua_isnil(L, base + 1) && !lua_isboolean(L, base + 1))
        throw std::runtime_error("pdfOpen: second result is not a boolean");
    if (lua_gettop(L) < base || !lua_istable(L, base))
        throw std::runtime_error("pdfOpen: no document");
    lua_settop(L, base);
    const int document = lua_gettop(L);

    lua_pushvalue(L, document);
    base = callGlobal(L, "pdfPrepAppend");
    const auto offset = numberResult(L, base, 0, 0, kUnsigned, "the cross-reference offset");
    const auto objects = numberResult(L, base, 1, 0, kUnsigned, "the object number");
    const auto tree = numberResult(L, base, 2, 0, kIntMax, "the page tree");
    const auto pages = numberResult(L, base, 3, 0, kUnsigned, "the page count");
    xref = offset ? std::uint32_t(*offset) : 0;
    objectBase = objects ? std::uint32_t(*objects) : 0;
    pageTree = tree ? int(*tree) : 0;
    pageCount = pages ? std::uint32_t(*pages) : 0;
    lua_settop(L, document);

    lua_getglobal(L, "pdfClose");
    const bool closes = lua_isfunction(L, -1);
    lua_pop(L, 1);
    if (closes) {
        lua_pushvalue(L, document);
        callGlobal(L, "pdfClose");
    }
}

}  // namespace

bool prepAppend(const char* path, std::uint32_t& xref, std::uint32_t& objectBase, int& pageTree,
                std::uint32_t& pageCount)
{
    xref = objectBase = pageCount = 0;
    pageTree = 0;

    // The script requires "Kanlo"; registering again changes nothing.
    registerKanloModule();
    const ScriptState state = openPageScript();
    lua_State* L = state.get();
    try {
        appendNumbers(L, path, xref, objectBase, pageTree, pageCount);
    } catch (const std::exception& e) {
        std::cerr << platform::printablePath(path) << ": cannot add pages: " << e.what() << std::endl;
        xref = objectBase = pageCount = 0;
        pageTree = 0;
        return false;
    }
    return xref != 0;
}
