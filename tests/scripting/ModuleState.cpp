// The Lua state and helpers of the built-in module tests.

#include "ModuleState.hpp"

#include "scripting/BuiltinModules.hpp"
#include "scripting/CryptoModule.hpp"
#include "scripting/PosixModule.hpp"

#include "lauxlib.h"
#include "lualib.h"

#include <cstdlib>
#include <random>
#include <stdexcept>

// Sets up a state in which the built-in modules can be called by expression, and converts bytes to
// and from forms a test can compare. Modules are registered and the loader installed before the
// require chunk runs, and a failure there throws. call and callError share invoke, which leaves
// either a result or a message on the top; both read it with topString and then restore the stack
// height.
ModuleState::ModuleState() : L(luaL_newstate())
{
    luaL_openlibs(L);
    registerCryptoModule();
    registerPosixModule();
    installBuiltinLoader(L);
    const std::string error = run("require 'Crypto' require 'Posix'");
    if (!error.empty())
        throw std::runtime_error(error);
}

ModuleState::~ModuleState()
{
    lua_close(L);
}

std::string ModuleState::run(const std::string& code)
{
    if (luaL_dostring(L, code.c_str()) == 0)
        return "";
    // The message is copied while the Lua string is still on the stack.
    std::string message = lua_tostring(L, -1);
    lua_pop(L, 1);
    return message;
}

namespace {

// Evaluates `expression` and calls its value with the arguments, leaving
// the first result (true) or the error message (false) on the top.
bool invoke(lua_State* L, const std::string& expression, const std::vector<std::string>& arguments)
{
    // Loading and running both leave their message on the top when they fail, so one return serves
    // both.
    if (luaL_loadstring(L, ("return " + expression).c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
        return false;
    // Pushed with explicit lengths, so arguments may hold zero bytes.
    for (const auto& a : arguments)
        lua_pushlstring(L, a.data(), a.size());
    return lua_pcall(L, int(arguments.size()), 1, 0) == 0;
}

std::string topString(lua_State* L)
{
    size_t size = 0;
    const char* bytes = lua_tolstring(L, -1, &size);
    return bytes ? std::string(bytes, size) : std::string();
}

}  // namespace

std::string ModuleState::callError(const std::string& expression, const std::vector<std::string>& arguments)
{
    const int top = lua_gettop(L);
    const std::string message = invoke(L, expression, arguments) ? "" : topString(L);
    // Restores the height whatever invoke left behind.
    lua_settop(L, top);
    return message;
}

std::string ModuleState::call(const std::string& expression, const std::vector<std::string>& arguments)
{
    const int top = lua_gettop(L);
    const bool ok = invoke(L, expression, arguments);
    // Must be read before the stack is reset; numbers count as strings here.
    const bool text = lua_isstring(L, -1);
    const std::string result = topString(L);
    lua_settop(L, top);
    if (!ok)
        throw std::runtime_error(result);
    if (!text)
        throw std::runtime_error(expression + " gave no string");
    return result;
}

void ModuleState::setGlobal(const char* name, const std::string& bytes)
{
    lua_pushlstring(L, bytes.data(), bytes.size());
    lua_setglobal(L, name);
}

std::string ModuleState::global(const char* name)
{
    lua_getglobal(L, name);
    // A global that is neither string nor number gives "".
    std::string result = topString(L);
    lua_pop(L, 1);
    return result;
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, so bytes from 0x80 up do not become negative indices.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(const std::string& text)
{
    std::string out;
    // A last unpaired digit is ignored: "abc" gives the single byte 0xAB.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += char(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

std::string randomBytes(size_t size, unsigned seed)
{
    // The standard fixes this generator's sequence, so a seed gives the same bytes everywhere.
    std::mt19937 generator(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = char(generator() & 0xFF);
    return out;
}

std::string programFromEnvironment(const char* variable)
{
    const char* value = std::getenv(variable);
    // A variable set to nothing counts as unset.
    if (!value || !*value)
        throw std::runtime_error(std::string(variable) + " is not set: run the suites through ctest");
    return value;
}
