// The crash log: what the program leaves behind when a fatal signal ends it,
// for the crash reporter of the next launch to offer.
//
// The handler appends one report to "<process name>.crash" in the crash
// folder: a line "**********", the signal, the time and a backtrace, so a
// log holds every crash of that program, the last at its end. Then the
// signal ends the process as it would have without the handler (the core
// dump and the exit status stay what they were).
//
// The handler does only what is safe inside a signal handler: the log's path
// and the backtrace machinery are prepared when it is installed, and it
// writes with write(2) alone.

#ifndef ONDREL_APP_SERVICES_CRASH_LOG_HPP
#define ONDREL_APP_SERVICES_CRASH_LOG_HPP

#include <string>

// Separates the reports in a crash log.
inline constexpr const char* kCrashReportSeparator = "**********";
// The extension of crash logs.
inline constexpr const char* kCrashLogExtension = ".crash";

// "$XDG_STATE_HOME/ondrel/crash", "$HOME/.local/state" standing for an unset
// or relative XDG_STATE_HOME.
std::string crashLogFolder();

// The running program's name, as crash logs are named.
std::string crashProcessName();

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT,
// writing to `<folder>/<processName>.crash`; creates the folder (owner-only)
// when missing. False, with one line on stderr, when the folder cannot be
// made; no handler is installed then.
bool installCrashHandler(const std::string& folder = crashLogFolder(),
                         const std::string& processName = crashProcessName());

#endif
