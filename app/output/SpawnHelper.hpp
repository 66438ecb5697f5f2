// The spawn helper: a small program that sets a processor-time limit on
// itself and then runs the program it is given, for children that need a
// limit before their first instruction. posix_spawn cannot set a resource
// limit in the child, and setting it from the parent once the program runs
// would miss what the program starts at once; forking the application to set
// it would copy the page tables of the whole process.
//
// The helper also asks for SIGTERM when the thread that started it ends
// (PR_SET_PDEATHSIG, kept by the program it becomes): a child must not
// outlive the application, even one killed by SIGKILL, which runs no code
// of ours. An application already gone by then ends the helper at once.
//
// Command line: the helper, the descriptor of the report pipe's write end,
// the application's process id, the soft and the hard limit in seconds, the
// program's path, then the program's argument vector (argument 0 first).
// The helper reports a failed
// setrlimit (and runs the program anyway) or a failed exec (and ends with
// status 1) as one SpawnReport each on that descriptor, which it makes
// close-on-exec first, so the parent reads until end of file. The
// descriptor is the parent's own number for the pipe, so no descriptor the
// program would inherit is covered.

#ifndef ONDREL_APP_OUTPUT_SPAWN_HELPER_HPP
#define ONDREL_APP_OUTPUT_SPAWN_HELPER_HPP

// Beside the application's program in the bundle's Contents/MacOS.
constexpr const char* kSpawnHelperName = "ondrel-spawn-helper";

enum SpawnStage : int { SpawnLimitFailed = 1, SpawnExecFailed = 2 };

// Far smaller than PIPE_BUF, so each one arrives whole.
struct SpawnReport {
    int stage;
    int error;
};

#endif
