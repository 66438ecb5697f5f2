// The language of a page's text, named by the script "OCR.vxr".

#include "app/output/LanguageDetection.hpp"

#include "scripting/LuaWrapper.hpp"

#include "lualib.h"

#include "platform/foundation/Paths.hpp"

#include <iostream>
#include <memory>

namespace {

// A script is loaded into a fresh Lua state and run once so that it defines its globals, then its
// function is called with the text; the owning pointer closes the state on every return path.
struct DetectionStateCloser {
    void operator()(lua_State* L) const { lua_close(L); }
};
using State = std::unique_ptr<lua_State, DetectionStateCloser>;

// Runs under lua_cpcall, so an error raised here, such as memory running out, comes back as a
// status instead of reaching Lua's panic handler.
int openStringLibrary(lua_State* L)
{
    lua_pushcfunction(L, luaopen_string);
    lua_pushstring(L, LUA_STRLIBNAME);
    lua_call(L, 1, 0);
    return 0;
}

}  // namespace

std::string detectLanguage(const std::string& scriptPath, const std::string& text)
{
    State state(luaL_newstate());
    lua_State* L = state.get();
    if (!L) {
        std::cerr << platform::printablePath(scriptPath) << ": no memory for a script state" << std::endl;
        return {};
    }
    // The chain stops at the first step that fails, which leaves its error value on top of the
    // stack.
    if (lua_cpcall(L, openStringLibrary, nullptr) != 0 || luaL_loadfile(L, scriptPath.c_str()) != 0 ||
        lua_pcall(L, 0, 0, 0) != 0) {
        // Null when the script raised something other than a string or number, such as a table.
        const char* message = lua_tostring(L, -1);
        std::cerr << "there were errors loading " << platform::printablePath(scriptPath) << ":\n"
                  << (message ? message : "") << std::endl;
        return {};
    }
    try {
        LuaWrapper::Global detect("ocrDetectLang");
        lua_getglobal(L, "ocrDetectLang");
        const bool callable = lua_isfunction(L, -1);
        lua_pop(L, 1);
        if (!callable) {
            std::cerr << platform::printablePath(scriptPath) << ": no function ocrDetectLang" << std::endl;
            return {};
        }
        return LuaWrapper::Call<std::string>(L, detect, text);
    } catch (const std::exception& e) {
        std::cerr << platform::printablePath(scriptPath) << ": ocrDetectLang: " << e.what() << std::endl;
    }
    return {};
}
