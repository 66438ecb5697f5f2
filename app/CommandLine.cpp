// Reading the command line, and the texts that explain it.

#include "app/CommandLine.hpp"

#include <getopt.h>

namespace {

// The long options that have no short one.
enum LongOnly : int { kHeadless = 256 };

// "+" is not given: as GNU programs do, options may follow file names.
constexpr const char* kShortOptions = "hVp:lo:qv";

// Each row's null flag makes getopt_long return the row's last value, so a long option and its
// short letter reach the same case in parseCommandLine. kHeadless starts at 256, above the
// character codes, and so cannot be mistaken for a letter. The row of zeros ends the table and
// must stay last. A new option with a letter has to be added to kShortOptions as well.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"profile", required_argument, nullptr, 'p'},
    {"list-profiles", no_argument, nullptr, 'l'},
    {"output", required_argument, nullptr, 'o'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"headless", no_argument, nullptr, kHeadless},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

// Options are gathered first and checked after the loop, so their order matters only where two of
// them compete. A repeated -p or -o keeps its last value, and so do -q and -v between them.
CommandLine parseCommandLine(int argc, char* const* argv)
{
    CommandLine line;
    // getopt keeps its place in globals: 0 starts it afresh, so the line can
    // be read more than once in one process.
    optind = 0;
    // getopt prints its own message for an unknown option or a missing argument. The default case
    // below relies on this and leaves the error text empty.
    opterr = 1;
    // getopt_long permutes argv while it reads; it works on a copy.
    std::vector<char*> arguments(argv, argv + argc);
    // Keeps the convention that argv[argc] is null; the copy above took only the argc strings.
    arguments.push_back(nullptr);
    // getopt names the program in its lines by argv[0]: the name, not the
    // path it was started by.
    char programName[] = "ondrel";
    // With argc 0 the vector holds nothing but the null, and there is no name to replace.
    if (argc > 0)
        arguments[0] = programName;
    for (;;) {
        const int option = getopt_long(argc, arguments.data(), kShortOptions, kLongOptions, nullptr);
        if (option == -1)
            break;
        switch (option) {
        case 'h': line.action = CommandLine::Action::Help; break;
        case 'V':
            // Help outranks Version, and Version outranks ListProfiles, whatever their order: "-l
            // -V" and "-V -l" both end as Version, and adding -h anywhere makes it Help.
            if (line.action != CommandLine::Action::Help)
                line.action = CommandLine::Action::Version;
            break;
        case 'l':
            if (line.action == CommandLine::Action::Run)
                line.action = CommandLine::Action::ListProfiles;
            break;
        case 'p': line.profile = optarg; break;
        case 'o': line.output = optarg; break;
        case 'q': line.verbosity = platform::Verbosity::Quiet; break;
        case 'v': line.verbosity = platform::Verbosity::Verbose; break;
        case kHeadless: line.headless = true; break;
        default:  // getopt named the fault
            // Reading stops at the first bad option. The files are not collected, and this action
            // replaces even an earlier --help.
            line.action = CommandLine::Action::UsageError;
            return line;
        }
    }
    // By now getopt has moved the file names behind the options, and optind is the index of the
    // first one. For "ondrel a.png -q b.png" the copy reads ondrel, -q, a.png, b.png with optind
    // 2, which gives both files in their given order. Ending at argc leaves the added null out.
    line.files.assign(arguments.begin() + optind, arguments.begin() + argc);
    // An option that was not given is nullopt and passes; only an explicit empty value, as in
    // "--profile=", is refused. When both are empty, only the profile is reported.
    if (line.profile && line.profile->empty())
        line.error = "--profile needs a profile's number or name";
    else if (line.output && line.output->empty())
        line.error = "--output needs a folder or a file name";
    // An empty value overrides the other actions too: "--help --output=" is a usage error.
    if (!line.error.empty())
        line.action = CommandLine::Action::UsageError;
    return line;
}

std::string usageHint()
{
    return "Usage: ondrel [OPTION]... [FILE]...\n"
           "Try 'ondrel --help' for more information.\n";
}

std::string helpText()
{
    // This text is written by hand, not built from kLongOptions, so a changed option must be
    // changed here too.
    return "Usage: ondrel [OPTION]... [FILE]...\n"
           "Import image files (TIFF, PNG, JPEG, BMP, PNM, PDF and what gdk-pixbuf reads)\n"
           "as one batch of pages, process them with a profile's settings and write the\n"
           "documents; print each document's path when it is complete.\n"
           "Without files, serve scans and scripting commands on the session bus until\n"
           "asked to quit (D-Bus \"Quit\", SIGTERM or SIGINT).\n"
           "\n"
           "  -p, --profile=NAME|N   use this profile for this run (by number, counting\n"
           "                         from 1, or by name); the stored current profile stays\n"
           "  -l, --list-profiles    list the profiles: number, name, format, output\n"
           "                         folder and OCR language\n"
           "  -o, --output=PATH      write into the folder PATH, or, when PATH is not a\n"
           "                         folder, name the document PATH (later documents of\n"
           "                         the batch PATH-2, PATH-3, ...)\n"
           "  -q, --quiet            print only problems (no progress line)\n"
           "  -v, --verbose          also print notes meant for a developer\n"
           "      --headless         show no window: dialogs take their default answers\n"
           "                         (implied when there is no display)\n"
           "  -h, --help             display this help and exit\n"
           "  -V, --version          output version information and exit\n"
           "\n"
           "Put -- before file names that begin with '-'.\n"
           "When another instance serves on the session bus, the files are handed to it\n"
           "(unless -p or -o asks for a run of its own) and its documents are printed.\n"
           "On a terminal a progress line is redrawn on standard error.\n"
           "\n"
           "Exit status:\n"
           "  0  every page was written\n"
           "  1  something was skipped (each named on standard error)\n"
           "  2  the command line was wrong\n"
           "  3  nothing could be written\n"
           "\n"
           "Settings are kept in $XDG_CONFIG_HOME/ondrel/org.ondrel.Ondrel.plist\n"
           "(~/.config when XDG_CONFIG_HOME is unset). Documents go to the profile's\n"
           "output folder, or to -o. A profile that names none uses the desktop's\n"
           "documents folder (XDG_DOCUMENTS_DIR in user-dirs.dirs, else ~/Documents).\n";
}
