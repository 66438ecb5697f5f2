// Desktop applications: the installed ones with their names, opening a file
// in one, showing a file in whichever can (the one the desktop chooses for
// its type first), and opening a web address in the default browser.
//
// An application is a desktop entry (".desktop" file, the freedesktop.org
// format) named by its path or by its desktop id ("org.gnome.Evince.desktop",
// looked up in the XDG data directories). Programs are started through GIO's
// GDesktopAppInfo, which runs the entry's Exec line as an argument vector
// (never through a shell): a file goes in as a single argument, whatever
// blanks, quotes or ";" its path holds. The started program is detached: it
// is not our child and needs no reaping.
//
// Threads: every function may be called from any thread; none of them needs
// a GLib main loop. The installed list reflects the XDG data directories as
// GIO first read them in this process.

#ifndef ONDREL_PLATFORM_LAUNCH_APPLICATIONS_HPP
#define ONDREL_PLATFORM_LAUNCH_APPLICATIONS_HPP

#include <string>
#include <vector>

namespace platform {

// Failure codes of a launch, the values Launch Services gives for the same
// failures, so the application's alert shows the codes users know.
constexpr int kLaunchApplicationNotFound = -10814;  // no such entry, or it cannot run on this system
constexpr int kLaunchFailed = -10810;               // the entry exists, its program could not be started
constexpr int kLaunchRefusedAddress = -10822;       // not an https address (openWebAddress)

struct DesktopApplication {
    std::string id;    // desktop id, "org.gnome.Evince.desktop"
    std::string path;  // the entry's file; what openFileWithApplication takes
    std::string name;  // its Name, in the user's language
};

// The applications a user may choose (entries not hidden from menus), by name.
std::vector<DesktopApplication> installedApplications();

// The display name of the application (an entry's path or desktop id); empty
// when there is no such application, so the caller shows the path instead.
std::string applicationDisplayName(const std::string& application);

struct LaunchResult {
    int code = 0;         // 0 when the program was started, else one of the codes above
    std::string message;  // why not, for a diagnostic; empty on success
    explicit operator bool() const { return code == 0; }
};

// Starts the application (an entry's path or desktop id) with `file` as its
// document. Success means the program was started, not that it could read
// the file.
LaunchResult openFileWithApplication(const std::string& application, const std::string& file);

// Shows the document `file` to the user: in the application the desktop
// opens files of its type with (by the file's name); when that one cannot
// start here (it needs a terminal the desktop lacks, say) or there is none,
// in another that takes the type, then, for a text file, in one for plain
// text, and last in the web browser. Failure: the desktop's own choice's
// reason, else that nothing is set up for the type.
LaunchResult showFile(const std::string& file);

// Opens `address` in the user's default web browser. Only "https://"
// addresses are opened: the address may come from the network, and another
// scheme could start any program registered for it.
LaunchResult openWebAddress(const std::string& address);

}  // namespace platform

#endif
