// Built-in script modules and the package loader in front of the standard
// ones.

#include "scripting/BuiltinModules.hpp"

#include "scripting/LuaWrapper.hpp"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Keeps a mutex-guarded list of named open functions and offers it to Lua's require. regmodule
// appends to the list, and installBuiltinLoader puts a wrapped builtin_loader into slot 1 of
// package.loaders, so a later require asks this list before the standard loaders. On a miss the
// loader pushes nothing and require goes on to the next one.
struct Module {
    const char* name;
    lua_CFunction open;
};

// Filled at start-up and read by states on any thread afterwards.
struct Registry {
    std::mutex lock;
    std::vector<Module> modules;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

}  // namespace

void regmodule(const char* name, lua_CFunction open)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.modules.push_back({name, open});
}

int builtin_loader(lua_State* L, const std::string& name)
{
    // Copied out under the lock, so that no Lua call runs while the mutex is held.
    lua_CFunction open = nullptr;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> hold(r.lock);
        for (const Module& m : r.modules)
            if (name == m.name) {
                open = m.open;
                break;
            }
    }
    if (!open)
        return 0;
    lua_pushcfunction(L, open);
    return 1;
}

void installBuiltinLoader(lua_State* L)
{
    lua_getglobal(L, "package");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_getfield(L, -1, "loaders");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 2);
        return;
    }
    int n = 0;
    for (;; ++n) {
        lua_rawgeti(L, -1, n + 1);
        const bool end = lua_isnil(L, -1);
        lua_pop(L, 1);
        if (end)
            break;
    }
    // Runs from the top down so that no loader is overwritten before it has moved: with n = 4 the
    // moves are 4 to 5, 3 to 4, 2 to 3 and 1 to 2, which frees slot 1.
    for (int i = n; i >= 1; --i) {
        lua_rawgeti(L, -1, i);
        lua_rawseti(L, -2, i + 1);
    }
    lua_pushcfunction(L, (&LuaWrapper::FunctionWrapper_N_1<&builtin_loader>::Wrapper));
    lua_rawseti(L, -2, 1);
    lua_pop(L, 2);
}
