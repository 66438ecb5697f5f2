// Where the manager finds data sources, and how it loads them.
//
// A data source is a bundle folder "<Name>.ds" holding Contents/Info.plist and
// a module, Contents/MacOS/<CFBundleExecutable> (the bundle's name without
// ".ds" when the list names none), that exports DS_Entry. The folders
// searched are those of ONDREL_TWAIN_SOURCES (colon-separated) when it is
// set, else the user's "$XDG_DATA_HOME/ondrel/TWAIN Data Sources" (where the
// application links its bridge; "$HOME/.local/share" when XDG_DATA_HOME is
// unset or relative) and then the install's.
//
// Modules stay loaded until the process ends: a source may run threads of its
// own that outlive a session. Any thread.

#ifndef ONDREL_PLATFORM_TWAIN_SOURCES_HPP
#define ONDREL_PLATFORM_TWAIN_SOURCES_HPP

#include "platform/twain/Twain.hpp"

#include <string>
#include <vector>

namespace platform {

std::vector<std::string> twainSourceFolders();

// The "<Name>.ds" folders of every searched folder, folder by folder, each
// folder's sorted by name.
std::vector<std::string> findTwainSourceBundles();

// The bundle's DS_Entry, loading its module on first use; null, with the
// reason on standard error, when the module cannot be loaded or exports no
// DS_Entry.
DSENTRYPROC loadTwainSource(const std::string& bundle);

}  // namespace platform

#endif
