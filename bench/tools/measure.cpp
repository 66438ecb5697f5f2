// measure: runs one program and reports what it cost, as GNU time does but
// to the microsecond.
//
//   measure OUT PROGRAM [ARG...]
//
// PROGRAM (looked up on PATH) runs with standard input from /dev/null,
// standard output into the file OUT ("-" for /dev/null) and standard error to
// /dev/null. One line goes to standard output: wall seconds, CPU seconds
// (user + system, its own children included), peak resident kilobytes and
// the exit status (-1 when it did not exit normally).
//
// The benchmarks start every program through this small process rather than
// from their own: Linux counts the memory a process had before it started
// another program into that program's peak, and the benchmarks hold their
// test pages in memory.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: measure OUT PROGRAM [ARG...]\n");
        return 2;
    }
    const char* out = std::strcmp(argv[1], "-") == 0 ? "/dev/null" : argv[1];
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);

    const double start = now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[2], &files, nullptr, argv + 2, environ) != 0) {
        std::fprintf(stderr, "measure: cannot start %s\n", argv[2]);
        return 1;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return 1;
    const double wall = now() - start;
    std::printf("%.6f %.6f %ld %d\n", wall, seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
