// The capture framework, opened with dlopen.

#include "scanners/imagecapture/Framework.hpp"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <iostream>
#include <set>

std::string imageCaptureFrameworkPath()
{
    const char* named = std::getenv(kFrameworkVariable);
    return named && *named ? named : ONDREL_IMAGECAPTURE_INSTALLED;
}

platform::ICFramework* loadImageCaptureFramework()
{
    static std::set<std::string> reported;
    const std::string path = imageCaptureFrameworkPath();
    auto fail = [&path](const std::string& why) -> platform::ICFramework* {
        if (reported.insert(path).second)
            std::cerr << "Image Capture: " << why << "\n";
        return nullptr;
    };
    // No framework installed is the usual case on Linux, and no fault.
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return nullptr;
    // Loaded once, never closed: dlopen of a loaded library answers it again.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return fail(::dlerror());
    auto entry = reinterpret_cast<platform::ICFrameworkEntryFunction>(::dlsym(library, platform::kICFrameworkEntry));
    if (!entry)
        return fail(path + ": no " + platform::kICFrameworkEntry);
    return entry();
}
