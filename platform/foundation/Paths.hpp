// File-system paths as the platform's string methods treat them: the home
// and documents folders, tilde expansion, the last component and the
// extension, and names cut to a byte limit.
//
// Paths are plain byte strings; nothing here touches the file system except
// the password-database lookups behind the home folders and the reading of
// the desktop's user-dirs.dirs. Any thread.

#ifndef ONDREL_PLATFORM_FOUNDATION_PATHS_HPP
#define ONDREL_PLATFORM_FOUNDATION_PATHS_HPP

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The user's home folder: HOME, else the password database's entry, else "/".
std::string homeDirectory();

// The desktop's documents folder: XDG_DOCUMENTS_DIR as the user's
// "user-dirs.dirs" (in XDG_CONFIG_HOME, else ~/.config) sets it, written
// with "~" for the home folder ("~/Dokumente"); "~/Documents" when the file
// sets none (or the home folder itself, which means none) or cannot be read.
std::string documentsFolder();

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

// A file name as a message or the program's output may print it. A name is
// any bytes but "/" and NUL, so a hostile one could end a line and forge the
// next, or drive the terminal. Control characters (C0, DEL and C1) become C
// escapes ("\n", "\t", "\x1b"; a C1 control its two UTF-8 bytes as "\xc2\x85"),
// every byte that is not part of well-formed UTF-8 becomes "\xNN", and a
// backslash becomes "\\", so the printed form names every byte. Any other
// name comes back as it is.
std::string printablePath(std::string_view path);
// The longest prefix of `text` of at most `maxBytes` bytes that splits no
// UTF-8 sequence: how names are cut to a system's limit.
std::string utf8Prefix(const std::string& text, std::size_t maxBytes);

}  // namespace platform

#endif
