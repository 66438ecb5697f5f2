// Bundles: a folder "<name>.app" (or any folder) holding Contents/Info.plist,
// Contents/MacOS/ with the program and Contents/Resources/ with its data.
//
// The build lays out Ondrel.app in the build tree and installs the same tree,
// so paths such as "<bundle>/Contents/Resources/Profiles.plist" hold wherever
// the bundle is. The program finds its own bundle from the path of its
// executable; the environment variable ONDREL_BUNDLE names another one (tests
// and test tools run outside any bundle).
//
// A Bundle is an immutable value: its information dictionary is read once,
// when it is made. Copies are independent and safe to use from any thread;
// the main bundle is made on first use and lives until the process ends.
// Failure: a missing or unreadable Info.plist gives an empty information
// dictionary (an unreadable one with its message on standard error).

#ifndef ONDREL_PLATFORM_FOUNDATION_BUNDLE_HPP
#define ONDREL_PLATFORM_FOUNDATION_BUNDLE_HPP

#include "platform/foundation/PropertyList.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Bundle
{
public:
    // The bundle in the folder at `path`, relative paths taken from the
    // current folder; nothing when there is no such folder.
    static std::optional<Bundle> atPath(const std::string& path);

    // The program's own bundle: the folder ONDREL_BUNDLE names; else the
    // bundle whose Contents/MacOS holds the running executable; else, for a
    // program outside any bundle, the executable's folder. An ONDREL_BUNDLE
    // that names no folder is reported once on standard error and passed by.
    static const Bundle& main();

    // The bundle's folder, absolute and without a trailing slash.
    const std::string& path() const { return folder; }
    // path() + "/Contents/Resources".
    std::string resourcePath() const;
    // The file or folder "<name>.<type>" (just "<name>" when the type is
    // empty) in the resources when it exists; nothing otherwise.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type) const;

    // Contents/Info.plist's dictionary.
    const PlistDictionary& infoDictionary() const { return info; }
    // The information dictionary's string for a key; empty when the key is
    // missing or holds no string.
    std::string infoString(std::string_view key) const;
    // "CFBundleIdentifier", "CFBundleName" and "CFBundleVersion".
    std::string identifier() const { return infoString("CFBundleIdentifier"); }
    std::string name() const { return infoString("CFBundleName"); }
    std::string version() const { return infoString("CFBundleVersion"); }

private:
    explicit Bundle(std::string folder);

    std::string folder;
    PlistDictionary info;
};

}  // namespace platform

#endif
