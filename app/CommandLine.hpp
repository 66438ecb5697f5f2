// The program's command line: `ondrel [OPTION]... [FILE]...`, read with
// getopt_long in the GNU manner (options and files in any order, "--" ends
// the options), and the texts of --help and the usage line.
//
// Exit codes of a run (the same for a run that handed its files to another
// instance): kExitWritten when every page was written, kExitSkipped when
// something was skipped (each loss named on standard error), kExitUsage for
// a command line the program cannot follow, kExitNothingWritten when no
// document could be written at all.

#ifndef ONDREL_APP_COMMAND_LINE_HPP
#define ONDREL_APP_COMMAND_LINE_HPP

#include "platform/foundation/Verbosity.hpp"

#include <optional>
#include <string>
#include <vector>

inline constexpr int kExitWritten = 0;
inline constexpr int kExitSkipped = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNothingWritten = 3;

struct CommandLine {
    enum class Action {
        Run,           // import the files, or serve when there are none
        Help,          // --help
        Version,       // --version
        ListProfiles,  // --list-profiles
        UsageError,    // the reason is in `error`, or getopt printed it
    };
    Action action = Action::Run;
    // --profile: a number counting from 1, or a profile's name.
    std::optional<std::string> profile;
    // --output: a folder, or a document's file name.
    std::optional<std::string> output;
    platform::Verbosity verbosity = platform::Verbosity::Normal;
    // --headless: dialogs take their default answers, no window is shown.
    bool headless = false;
    std::vector<std::string> files;
    std::string error;
};

// Reads the arguments; getopt itself names an unknown option or a missing
// argument on standard error. `argv[0]` is the name getopt's lines use.
CommandLine parseCommandLine(int argc, char* const* argv);

// "Usage: ondrel [OPTION]... [FILE]..." and the hint to --help, for
// standard error after a usage error.
std::string usageHint();
// The whole --help text.
std::string helpText();

#endif
