// A Lua state for the built-in module tests: the standard libraries, Crypto
// and Posix registered and required, the built-in loader installed; and
// small helpers for bytes shown in hexadecimal.

#ifndef ONDREL_TESTS_SCRIPTING_MODULE_STATE_HPP
#define ONDREL_TESTS_SCRIPTING_MODULE_STATE_HPP

#include "lua.h"

#include <string>
#include <vector>

class ModuleState
{
public:
    ModuleState();
    ~ModuleState();
    ModuleState(const ModuleState&) = delete;
    ModuleState& operator=(const ModuleState&) = delete;

    // Runs a chunk; "" or the error message.
    std::string run(const std::string& code);
    // Calls the function `expression` evaluates to (e.g. "Crypto.md5") with
    // string arguments and returns its first result as a string; throws
    // std::runtime_error with the Lua message when the call fails, and when
    // the result is not a string or number.
    std::string call(const std::string& expression, const std::vector<std::string>& arguments);
    // The error message of that call, "" when it succeeds.
    std::string callError(const std::string& expression, const std::vector<std::string>& arguments);

    void setGlobal(const char* name, const std::string& bytes);
    std::string global(const char* name);

    lua_State* const L;
};

std::string hex(const std::string& bytes);
std::string unhex(const std::string& text);
// Deterministic pseudo-random bytes.
std::string randomBytes(size_t size, unsigned seed);
// The program named by the environment variable (set by ctest).
std::string programFromEnvironment(const char* variable);

#endif
