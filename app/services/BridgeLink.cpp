// The link that makes the TWAIN bridge, kept in this application's bundle,
// visible to other applications: an entry "Ondrel Bridge.ds" among the data
// sources of the TWAIN manager, whose "Contents" links into the bundle.
//
// Linux: the TWAIN manager reads the user's own folder
// "$XDG_DATA_HOME/ondrel/TWAIN Data Sources" (~/.local/share when the
// variable is unset), so no privileges are ever needed; the privileged shell
// command the platform would fall back to is not offered.

#include "app/services/BridgeLink.hpp"

#include "app/settings/InformationalAlert.hpp"
#include "platform/foundation/Strings.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

// The data source folder a link may name, and what it links to in a bundle.
constexpr const char* kBridgeFolder = "Ondrel Bridge.ds";
constexpr const char* kBridgeInBundle = "/Contents/Resources/Ondrel Bridge.ds/Contents";

std::filesystem::path dataSourcesFolder()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (dataHome && dataHome[0] == '/')
        base = dataHome;
    else
        base = std::filesystem::path(std::getenv("HOME") ? std::getenv("HOME") : "/") / ".local/share";
    return base / "ondrel" / "TWAIN Data Sources";
}

}  // namespace

void BridgeLink::checkBridgeLink(const std::string& bundlePath)
{
    std::error_code error;
    if (!std::filesystem::exists(bundlePath + kBridgeInBundle, error))
        return;  // this bundle holds no bridge to offer
    const std::filesystem::path link = dataSourcesFolder() / kBridgeFolder / "Contents";
    const bool linked = std::filesystem::is_symlink(std::filesystem::symlink_status(link, error));
    if (linked) {
        // The link names ".../<bundle>/Contents/Resources/Ondrel Bridge.ds/Contents":
        // four components up is the bundle it serves.
        std::filesystem::path served = std::filesystem::read_symlink(link, error);
        for (int i = 0; i < 4; ++i)
            served = served.parent_path();
        if (served == bundlePath)
            return;
    }
    using platform::localizedString;
    const std::string intro =
        localizedString("Ondrel comes with a TWAIN Bridge to scan from other TWAIN application.");
    const std::string question =
        linked ? localizedString("The TWAIN Bridge is already installed by another version of Ondrel. Would you like "
                                 "to change it to use this version of Ondrel?")
               : localizedString("Would you like to install the Ondrel TWAIN Bridge now?");
    VHBeginInformationalAlertSheet(localizedString("TWAIN Bridge Installation"), localizedString("Yes"),
                                   localizedString("No"), "",
                                   [this, bundlePath](platform::Alert&, int result) {
                                       installBridge(result, bundlePath);
                                   },
                                   linked ? "bridge-install-other" : "bridge-install", intro + "\n\n" + question);
}

void BridgeLink::installBridge(int returnCode, const std::string& bundlePath)
{
    if (returnCode != 1)
        return;
    const std::string source = bundlePath + kBridgeInBundle;
    const std::filesystem::path folder = dataSourcesFolder() / kBridgeFolder;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::filesystem::permissions(folder, std::filesystem::perms(0755), error);
    std::filesystem::remove(folder / "Contents", error);
    // Failures are silent: the offer comes again at the next launch.
    std::filesystem::create_directory_symlink(source, folder / "Contents", error);
}
