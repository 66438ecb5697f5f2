// How much the program tells on standard error: the one setting of a run,
// chosen on its command line (--quiet, --verbose) and read by whatever
// prints.
//
// Normal: what the user must know (a page or file skipped, a document that
// failed) and, on a terminal, the progress line. Quiet: the problems alone.
// Verbose: also the notes meant for a developer (a dialog answered by
// default in a headless run, a service the system lacks, a debugging image
// kept), which a normal run keeps to itself.
//
// Threads: any; the setting is made once, before the run's threads start,
// and read from every thread.

#ifndef ONDREL_PLATFORM_FOUNDATION_VERBOSITY_HPP
#define ONDREL_PLATFORM_FOUNDATION_VERBOSITY_HPP

#include <string>

namespace platform {

enum class Verbosity { Quiet, Normal, Verbose };

void setVerbosity(Verbosity level);
Verbosity verbosity();

// Notes for a developer are wanted (--verbose).
inline bool isVerbose()
{
    return verbosity() == Verbosity::Verbose;
}

// Writes "ondrel: <text>" as one line on standard error in a verbose run;
// nothing otherwise. The line goes out in one write, so lines of two
// threads never mix.
void developerNote(const std::string& text);

}  // namespace platform

#endif
