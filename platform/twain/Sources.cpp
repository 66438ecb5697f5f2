// Finding "<Name>.ds" bundles and loading their modules.

#include "platform/twain/Sources.hpp"

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {

// Turns the search folders into bundle paths, and one chosen path into a callable entry point. The
// folders are worked out afresh from the environment on every call, and the scan loads nothing.
// Only loading keeps state: a map from module path to entry, guarded by a mutex, so a repeated
// request gets the same pointer.
std::vector<std::string> twainSourceFolders()
{
    std::vector<std::string> folders;
    if (const char* listed = std::getenv("ONDREL_TWAIN_SOURCES"); listed && *listed) {
        std::string list = listed;
        std::size_t start = 0;
        while (start <= list.size()) {
            // Without a further colon, find gives npos, cut here to the list's end. "a::b" yields
            // "a" (0 to 1), nothing for 2 to 2, then "b" (3 to 4); start becomes 5 and the loop
            // ends.
            const std::size_t end = std::min(list.find(':', start), list.size());
            if (end > start)
                folders.push_back(list.substr(start, end - start));
            start = end + 1;
        }
        return folders;
    }
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const std::string base = dataHome && dataHome[0] == '/' ? dataHome : homeDirectory() + "/.local/share";
    folders.push_back(base + "/ondrel/TWAIN Data Sources");
    folders.push_back(ONDREL_TWAIN_INSTALLED_SOURCES);
    return folders;
}

std::vector<std::string> findTwainSourceBundles()
{
    std::vector<std::string> bundles;
    for (const std::string& folder : twainSourceFolders()) {
        std::error_code error;
        std::vector<std::string> here;
        // A folder that cannot be opened sets error and adds nothing. The increment sets error
        // anew before the test, so an entry whose is_directory fails is merely skipped.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (it->path().extension() == ".ds" && fs::is_directory(it->path(), error))
                here.push_back(it->path().string());
        }
        std::sort(here.begin(), here.end());
        bundles.insert(bundles.end(), here.begin(), here.end());
    }
    return bundles;
}

DSENTRYPROC loadTwainSource(const std::string& bundlePath)
{
    static std::mutex lock;
    static std::map<std::string, DSENTRYPROC> loaded;

    const std::optional<Bundle> bundle = Bundle::atPath(bundlePath);
    if (!bundle)
        return nullptr;
    std::string executable = bundle->infoString("CFBundleExecutable");
    // A name with a slash would lead out of Contents/MacOS, so it counts as missing: "/x/Foo.ds"
    // then gives "Foo".
    if (executable.empty() || executable.find('/') != std::string::npos)
        executable = deletingPathExtension(lastPathComponent(bundlePath));
    const std::string module = bundle->path() + "/Contents/MacOS/" + executable;

    // Held across dlopen, so two threads cannot both load a module. The mutex is not recursive: a
    // module's initialisers must not call this function.
    std::lock_guard hold(lock);
    if (auto it = loaded.find(module); it != loaded.end())
        return it->second;
    // RTLD_NOW makes unresolved symbols fail here, not in a later call; RTLD_LOCAL keeps one
    // source's DS_Entry out of other modules' symbol lookup.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Copied at once: writing to stderr may call the loader again (a
        // preloaded library looking up what it wraps), which frees the
        // message. It names the module, so it is escaped too.
        const char* message = dlerror();
        const std::string why = message ? message : "the loader gives no reason";
        std::cerr << "ondrel: " << printablePath(bundlePath) << ": data source not loaded: " << printablePath(why)
                  << '\n';
        return nullptr;
    }
    auto entry = reinterpret_cast<DSENTRYPROC>(dlsym(handle, "DS_Entry"));
    if (!entry) {
        std::cerr << "ondrel: " << printablePath(module) << ": exports no DS_Entry\n";
        dlclose(handle);
        return nullptr;
    }
    // Only successes are remembered, so a failed module is tried again on the next call.
    loaded.emplace(module, entry);
    return entry;
}

}  // namespace platform
