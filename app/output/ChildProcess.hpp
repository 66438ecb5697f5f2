// Starting and waiting for child processes from a threaded program.
//
// Children are started with posix_spawn, which creates the process without
// copying the page tables of the application (a large process with many
// threads) and returns once the program runs or could not be run. A child
// with a processor-time limit is started through the spawn helper
// (SpawnHelper.hpp), which sets the limit before it becomes the program, so
// the program and everything it starts run under it from the first
// instruction; such a child also gets SIGTERM when the thread that started it
// ends, or the application dies, however it dies. Every descriptor opened here is close-on-exec: children that
// other threads start inherit none of them.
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
    pid_t pid = -1;      // -1 when no program runs
    int startError = 0;  // errno when no process could be made (a pipe, the spawn helper)
    int limitError = 0;  // errno of a failed setrlimit; the program was run anyway
    // errno when the program could not be run; no child is left to wait for.
    // 0 when the program runs.
    int execError = 0;
};

// Starts the child; returns once it runs the program or has failed to. The
// spawn helper of a cpuLimit is the one in the main bundle's Contents/MacOS.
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
