#include "platform/foundation/SystemLibrary.hpp"

#include <dlfcn.h>
#include <iostream>

namespace platform {

void* SystemLibrary::address(const char* name)
{
    std::call_once(opening, [this] {
        // Local: its symbols do not join the global scope, so they cannot
        // stand in for a same-named symbol of a library loaded later.
        handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            std::cerr << soname << ": " << ::dlerror() << "\n";
    });
    if (!handle)
        return nullptr;
    void* found = ::dlsym(handle, name);
    if (!found)
        std::cerr << soname << ": no function " << name << "\n";
    return found;
}

}  // namespace platform
