// File-system paths as the platform's string methods treat them: the home
// folder, tilde expansion, the last component and the extension.
//
// Paths are plain byte strings; nothing here touches the file system except
// the password-database lookups behind the home folders. Any thread.

#ifndef ONDREL_PLATFORM_FOUNDATION_PATHS_HPP
#define ONDREL_PLATFORM_FOUNDATION_PATHS_HPP

#include <string>

namespace platform {

// The user's home folder: HOME, else the password database's entry, else "/".
std::string homeDirectory();

// A leading "~" or "~/..." becomes the home folder, "~name" that user's home
// folder; a path that does not begin with "~", or names an unknown user, is
// returned as it is.
std::string expandTildeInPath(const std::string& path);

// The last component, trailing slashes ignored ("/a/b/" gives "b", "/" gives "/").
std::string lastPathComponent(const std::string& path);

// The extension of the last component, without its dot; empty when there is
// none (a leading dot starts no extension: ".profile" has none).
std::string pathExtension(const std::string& path);

// The path without the extension of its last component ("/a/b.pdf" gives "/a/b").
std::string deletingPathExtension(const std::string& path);

}  // namespace platform

#endif
