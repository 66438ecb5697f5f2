// System libraries opened on first use rather than at program start.
//
// A library that only some features need (the XML parser behind property
// lists, the font libraries) costs every run of every program that links it:
// the loader maps it and everything it needs, relocates them and resolves
// their symbols before main. Opened through here, it costs only the runs that
// use it. The library is opened by the soname the build found beside the
// headers it compiled with, so their declarations match it; it is opened once
// per process and never closed, so resolved functions stay valid to the end.
//
// Failure: a library or function that cannot be had is said on standard error
// ("<soname>: <why>"; the library's absence once per process) and resolve()
// answers false; callers then fail as they do for any missing resource.

#ifndef ONDREL_PLATFORM_FOUNDATION_SYSTEM_LIBRARY_HPP
#define ONDREL_PLATFORM_FOUNDATION_SYSTEM_LIBRARY_HPP

#include <mutex>

namespace platform {

class SystemLibrary
{
public:
    explicit SystemLibrary(const char* soname) : soname(soname) {}
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;

    // Points `function` at the library's function `name`, opening the library
    // on the first call from any thread; false (and null) when either is
    // missing.
    template <class Function>
    bool resolve(const char* name, Function*& function)
    {
        function = reinterpret_cast<Function*>(address(name));
        return function != nullptr;
    }

private:
    void* address(const char* name);

    const char* soname;
    std::once_flag opening;
    void* handle = nullptr;
};

}  // namespace platform

// Resolves the function `name` into the member of that name of `table`, a
// struct of pointers declared as `decltype(&::name) name;`.
#define ONDREL_RESOLVE(library, table, name) (library).resolve(#name, (table).name)

#endif
