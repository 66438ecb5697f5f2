// Bundles: finding the program's own, and reading a bundle's Info.plist.

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Paths.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace platform {

namespace {

// The path is normalised as text alone, so symbolic links are not followed. A trailing slash
// survives that step and is stripped by the loop: "/opt/x/../Ondrel.app/" becomes
// "/opt/Ondrel.app". The size test keeps the root folder "/" from becoming empty.
std::string absoluteFolder(const std::string& path)
{
    std::error_code ignored;
    std::string folder = fs::absolute(path, ignored).lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

bool isFolder(const std::string& path)
{
    std::error_code ignored;
    return !path.empty() && fs::is_directory(path, ignored);
}

// The bundle folder of an executable at "<bundle>/Contents/MacOS/<program>",
// or the executable's own folder.
std::string bundleOfExecutable(const fs::path& executable)
{
    // For "/opt/Ondrel.app/Contents/MacOS/ondrel" both folder names match and the answer is
    // "/opt/Ondrel.app"; for "/usr/bin/ondrel" they do not, and it is "/usr/bin".
    const fs::path macos = executable.parent_path();
    const fs::path contents = macos.parent_path();
    if (macos.filename() == "MacOS" && contents.filename() == "Contents")
        return contents.parent_path().string();
    return macos.string();
}

std::string mainBundleFolder()
{
    const char* named = std::getenv("ONDREL_BUNDLE");
    // An empty variable counts as unset and gives no message.
    if (named && *named) {
        if (isFolder(named))
            return named;
        std::cerr << "ONDREL_BUNDLE: " << printablePath(named) << " is no folder; using the program's own bundle\n";
    }
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    // When the link cannot be read, the current folder stands in for the bundle.
    return error ? fs::current_path(error).string() : bundleOfExecutable(executable);
}

}  // namespace

Bundle::Bundle(std::string path) : folder(absoluteFolder(path))
{
    const std::string infoFile = folder + "/Contents/Info.plist";
    std::error_code ignored;
    // Without an Info.plist the bundle is still valid: info stays empty and nothing is printed
    // here.
    if (!fs::exists(infoFile, ignored))
        return;
    if (auto plist = readPlistFile(infoFile)) {
        if (PlistDictionary* dictionary = plist->asDictionary())
            info = std::move(*dictionary);
        else
            std::cerr << printablePath(infoFile) << ": not a dictionary; ignored\n";
    }
}

std::optional<Bundle> Bundle::atPath(const std::string& path)
{
    // The constructor does not check that the folder exists, so the check has to come first.
    if (!isFolder(path))
        return std::nullopt;
    return Bundle(path);
}

// The static's initialiser runs once, even when several threads make the first call together, so
// changing ONDREL_BUNDLE later has no effect.
const Bundle& Bundle::main()
{
    // Never destroyed: worker threads may still use it while the process exits.
    static const Bundle* bundle = new Bundle(mainBundleFolder());
    return *bundle;
}

std::string Bundle::resourcePath() const
{
    return folder + "/Contents/Resources";
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type) const
{
    std::string file = resourcePath() + "/" + std::string(name);
    // Appended piece by piece: g++ 12 warns (-Wrestrict, wrongly) of
    // "." + std::string in an optimised build.
    if (!type.empty()) {
        file += '.';
        file += type;
    }
    // A lookup error, such as a folder that may not be searched, makes exists() answer false and
    // so counts as a missing resource.
    std::error_code ignored;
    if (!fs::exists(file, ignored))
        return std::nullopt;
    return file;
}

std::string Bundle::infoString(std::string_view key) const
{
    const auto found = info.find(key);
    // The end test must come first, because found may be dereferenced only when the key exists.
    if (found == info.end() || !found->second.asString())
        return "";
    return *found->second.asString();
}

}  // namespace platform
