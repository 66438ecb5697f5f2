// The Lua class "istream" over a C++ input stream.
//
// "read" follows Lua's file:read where the two meet: a line, a count of bytes
// or "*all". A count larger than what is left reads what is left; the string
// grows only with bytes that are really there, so a count taken from a
// damaged file cannot make it reserve memory the file never fills.

#include "pdf/LuaIstream.hpp"

#include "image/CodecIO.hpp"
#include "scripting/LuaWrapper.hpp"

#include "lauxlib.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>

namespace {

// Named before any script runs; the reader's states declare the class by it.
const LuaWrapper::LuaClassData& istreamClass = LuaWrapper::LuaClass<LuaIstream>::declare("istream");

// Offsets beyond this cannot be held exactly in a Lua number.
constexpr double kLargestOffset = 9007199254740992.0;  // 2^53

void requireStream(lua_State* L, const LuaIstream& self, const char* method)
{
    if (!self.stream)
        luaL_error(L, "istream:%s on a closed stream", method);
}

void pushString(lua_State* L, const std::string& bytes)
{
    lua_pushlstring(L, bytes.data(), bytes.size());
}

}  // namespace

LuaIstream::~LuaIstream()
{
    close();
}

void LuaIstream::close()
{
    if (owned && stream != &std::cin)
        delete stream;
    stream = nullptr;
}

int LuaIstream::read(lua_State* L)
{
    requireStream(L, *this, "read");
    if (lua_isnoneornil(L, 2)) {
        std::string line;
        std::getline(*stream, line);
        pushString(L, line);
        return 1;
    }
    if (lua_type(L, 2) == LUA_TNUMBER) {
        const lua_Number count = lua_tonumber(L, 2);
        if (!(count >= 0))
            luaL_error(L, "istream:read: negative byte count");
        if (!stream->good()) {
            lua_pushboolean(L, false);
            return 1;
        }
        const double largest = double(std::numeric_limits<size_t>::max() / 2);
        std::string bytes;
        readAppend(*stream, count < largest ? size_t(count) : size_t(largest), bytes);
        pushString(L, bytes);
        return 1;
    }
    if (lua_type(L, 2) == LUA_TSTRING && std::strcmp(lua_tostring(L, 2), "*all") == 0) {
        std::string bytes;
        readAppend(*stream, std::numeric_limits<size_t>::max() / 2, bytes);
        pushString(L, bytes);
        return 1;
    }
    return luaL_error(L, "unsupported read mode");
}

int LuaIstream::seek(lua_State* L)
{
    requireStream(L, *this, "seek");
    const char* whence = LuaWrapper::Unpack<const char*, LuaWrapper::TypeError<const char*>>::convert(L, 2);
    if (!lua_isnumber(L, 3))
        LuaWrapper::argError(L, 3, "int");
    const lua_Number offset = std::trunc(lua_tonumber(L, 3));
    if (!(std::fabs(offset) <= kLargestOffset))
        luaL_error(L, "istream:seek: offset out of range");

    stream->clear();
    if (std::strcmp(whence, "set") == 0)
        stream->seekg(std::streamoff(offset), std::ios::beg);
    else if (std::strcmp(whence, "cur") == 0)
        stream->seekg(std::streamoff(offset), std::ios::cur);
    else if (std::strcmp(whence, "end") == 0)
        stream->seekg(std::streamoff(offset), std::ios::end);
    else
        std::cerr << "unknown seek mode: " << whence << std::endl;
    lua_pushinteger(L, lua_Integer(stream->tellg()));
    return 1;
}

void declareIstream(lua_State* L)
{
    using namespace LuaWrapper;
    DeclareToLua<LuaIstream>(L, "_G");
    ExportToLua<DtorWrapper<LuaIstream>>(L, nullptr, "delete");
    ExportToLua<DtorWrapper<LuaIstream>>(L, nullptr, "__gc");
    ExportToLua<MethodWrapper_N_0<LuaIstream, &LuaIstream::read>>(L, nullptr, "read");
    ExportToLua<MethodWrapper_N_0<LuaIstream, &LuaIstream::seek>>(L, nullptr, "seek");
    ExportToLua<MethodWrapper_0_0<LuaIstream, &LuaIstream::close>>(L, nullptr, "close");
}

LuaIstream* newIstream(lua_State* L, std::istream* stream, bool owned)
{
    // The userdata first: when Lua runs out of memory nothing is leaked.
    LuaWrapper::push<LuaIstream>(L, nullptr);
    auto* object = new LuaIstream(stream, owned);
    *static_cast<LuaIstream**>(lua_touserdata(L, -1)) = object;
    return object;
}

LuaIstream* toIstream(lua_State* L, int index)
{
    return LuaWrapper::boundObject<LuaIstream>(L, index);
}
