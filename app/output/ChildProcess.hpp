// Starting and waiting for child processes from a threaded program.
//
// Everything a child needs (its argument vector, the candidate paths of a
// search in PATH, its descriptors and limits) is prepared before fork, and
// between fork and exec the child makes only async-signal-safe calls. What
// goes wrong in the child before exec travels back to the parent through a
// close-on-exec pipe, so the parent formats the messages. Every descriptor
// opened here is close-on-exec: children that other threads start inherit
// none of them.
//
// A child is waited for by its own id only, never with waitpid(-1), which
// would take another thread's child. Until it is waited for, a child is
// enrolled among those that end with the program
// (platform/foundation/Children.hpp).

#ifndef ONDREL_APP_OUTPUT_CHILD_PROCESS_HPP
#define ONDREL_APP_OUTPUT_CHILD_PROCESS_HPP

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct ChildSpec {
    // A path, or a name looked up in PATH like a command when it has no slash.
    std::string program;
    // The argument vector, argument 0 first.
    std::vector<std::string> arguments;
    // Descriptors that become the child's standard input, output and
    // error; -1 leaves the child the application's own.
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
    // The processor-time limit set in the child before it runs the program.
    std::optional<rlimit> cpuLimit;
    // The child leads a process group of its own, which its own children
    // join, so that waitChildFor can stop them all.
    bool ownProcessGroup = false;
};

struct ChildStart {
    pid_t pid = -1;      // -1 when no process was created
    int startError = 0;  // errno of the failed pipe or fork when pid is -1
    int limitError = 0;  // errno of a failed setrlimit; the program was run anyway
    // errno of the failed exec: the child has ended with status 1 (still to
    // be waited for); 0 when the program runs.
    int execError = 0;
};

// Starts the child; returns once it runs the program or has failed to.
ChildStart startChild(const ChildSpec& spec);

// Waits for the child to end, retrying after signals: its wait status, or
// -1 when it cannot be waited for.
int waitChild(pid_t pid);

// Waits at most `limit` for the child: its wait status; nothing when it was
// still running, in which case it has been killed with SIGKILL and reaped.
// With `wholeGroup` (a child started with ownProcessGroup) every process of
// its group is killed with it: the programs it started, which it cannot stop
// when it is killed itself. A child whose group could not be made is still
// killed itself.
std::optional<int> waitChildFor(pid_t pid, std::chrono::milliseconds limit, bool wholeGroup = false);

// Makes writing to a pipe whose reader has gone fail with EPIPE instead of
// ending the process. Process-wide and idempotent; children get the default
// action back before they run their program.
void ignoreBrokenPipes();

#endif
