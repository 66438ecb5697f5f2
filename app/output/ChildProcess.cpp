// Starting and waiting for child processes from a threaded program.
//
// A program is tried at each candidate path in turn, as a command search
// does. Started directly, posix_spawn answers a failed exec itself (and has
// reaped that child). Started through the spawn helper, the helper reports a
// failed setrlimit or exec on the report pipe, whose write end closes when
// the program runs; the parent reads reports until end of file.

#include "app/output/ChildProcess.hpp"

#include "app/output/SpawnHelper.hpp"

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Children.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern char** environ;

namespace {

// How often a child is looked at where the kernel cannot say when it ends.
constexpr useconds_t kWaitPollMicroseconds = 5000;

// The PATH search of a command name, done in the parent: the directories of
// PATH (the C library's default when it is unset), an empty entry meaning
// the current folder.
std::vector<std::string> candidatePaths(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return {program};
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/bin:/usr/bin";
    std::vector<std::string> paths;
    size_t begin = 0;
    while (true) {
        const size_t end = dirs.find(':', begin);
        const std::string dir = dirs.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        paths.push_back((dir.empty() ? "." : dir) + "/" + program);
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    return paths;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> list;
    for (std::string& s : strings)
        list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

// The child's process attributes and descriptor moves. Descriptors that
// sit on the standard input or output are first lifted above them, so no
// move overwrites another's source; the report descriptor (above the
// standard three) stays where it is, only without close-on-exec.
class SpawnSetup
{
public:
    SpawnSetup(const ChildSpec& spec, int reportFd)
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        place(spec.standardInput, STDIN_FILENO);
        place(spec.standardOutput, STDOUT_FILENO);
        place(spec.standardError, STDERR_FILENO);
        if (reportFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, reportFd, reportFd);
        // The application ignores SIGPIPE; its children get the default back.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        // The application's threads block the quit signals (they arrive
        // through a descriptor); a child blocks none, so SIGTERM, the one it
        // gets when the application dies, ends it.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (spec.ownProcessGroup) {
            posix_spawnattr_setpgroup(&attributes, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags(&attributes, flags);
    }
    ~SpawnSetup()
    {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        for (const int fd : lifted)
            close(fd);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // posix_spawn's answer: 0, or the errno of a process that could not be
    // made or could not run the program.
    int spawn(pid_t& pid, const std::string& path, std::vector<char*>& argv)
    {
        return posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    }

private:
    void place(int fd, int target)
    {
        if (fd < 0)
            return;
        if (fd <= STDERR_FILENO) {
            const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            if (moved >= 0) {
                lifted.push_back(moved);
                fd = moved;
            }
        }
        posix_spawn_file_actions_adddup2(&actions, fd, target);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    std::vector<int> lifted;
};

// One try of one candidate path.
struct Attempt {
    pid_t pid = -1;
    int startError = 0;
    int limitError = 0;
    int execError = 0;
};

Attempt spawnDirectly(const std::string& path, std::vector<std::string> arguments, const ChildSpec& spec)
{
    Attempt attempt;
    SpawnSetup setup(spec, -1);
    std::vector<char*> argv = pointers(arguments);
    pid_t pid = -1;
    if (const int error = setup.spawn(pid, path, argv))
        attempt.execError = error;
    else
        attempt.pid = pid;
    return attempt;
}

Attempt spawnLimited(const std::string& path, const std::vector<std::string>& arguments, const ChildSpec& spec)
{
    Attempt attempt;
    const std::string helper = platform::Bundle::main().path() + "/Contents/MacOS/" + kSpawnHelperName;

    int reportPipe[2];
    if (pipe2(reportPipe, O_CLOEXEC) != 0) {
        attempt.startError = errno;
        return attempt;
    }
    // Above the standard three, which the moves may fill.
    if (reportPipe[1] <= STDERR_FILENO) {
        const int moved = fcntl(reportPipe[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(reportPipe[1]);
        reportPipe[1] = moved;
        if (moved < 0) {
            attempt.startError = errno;
            close(reportPipe[0]);
            return attempt;
        }
    }
    std::vector<std::string> helperArguments{helper, std::to_string(reportPipe[1]), std::to_string(getpid()),
                                             std::to_string(spec.cpuLimit->rlim_cur),
                                             std::to_string(spec.cpuLimit->rlim_max), path};
    helperArguments.insert(helperArguments.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointers(helperArguments);
    pid_t pid = -1;
    int error;
    {
        SpawnSetup setup(spec, reportPipe[1]);
        error = setup.spawn(pid, helper, argv);
    }
    close(reportPipe[1]);
    if (error) {
        close(reportPipe[0]);
        attempt.startError = error;
        return attempt;
    }
    SpawnReport r;
    while (true) {
        const ssize_t got = read(reportPipe[0], &r, sizeof r);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != ssize_t(sizeof r))
            break;
        (r.stage == SpawnLimitFailed ? attempt.limitError : attempt.execError) = r.error;
    }
    close(reportPipe[0]);
    if (attempt.execError)
        waitChild(pid);  // the helper has ended with status 1
    else
        attempt.pid = pid;
    return attempt;
}

}  // namespace

ChildStart startChild(const ChildSpec& spec)
{
    ChildStart start;
    // As a command search does: a missing candidate passes to the next one,
    // a refused one is remembered, any other failure ends the search.
    int error = ENOENT;
    bool refused = false;
    for (const std::string& candidate : candidatePaths(spec.program)) {
        const Attempt attempt = spec.cpuLimit ? spawnLimited(candidate, spec.arguments, spec)
                                              : spawnDirectly(candidate, spec.arguments, spec);
        start.limitError = attempt.limitError;
        if (attempt.startError) {
            start.startError = attempt.startError;
            return start;
        }
        if (attempt.pid > 0) {
            start.pid = attempt.pid;
            platform::enrollChild(start.pid, spec.ownProcessGroup);
            return start;
        }
        if (attempt.execError == EACCES) {
            refused = true;
        } else if (attempt.execError != ENOENT && attempt.execError != ENOTDIR) {
            error = attempt.execError;
            refused = false;
            break;
        }
    }
    start.execError = refused ? EACCES : error;
    return start;
}

int waitChild(pid_t pid)
{
    platform::withdrawChild(pid);  // before its id can be reused
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return status;
}

std::optional<int> waitChildFor(pid_t pid, std::chrono::milliseconds limit, bool wholeGroup)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    const auto remaining = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    };
    bool ended = false;
    // The system call itself: the C library's header of the wrapper lacks
    // C linkage in the Debian 12 release.
    if (const int watch = int(syscall(SYS_pidfd_open, pid, 0)); watch >= 0) {
        // The descriptor becomes readable when the child ends.
        while (true) {
            pollfd fd{watch, POLLIN, 0};
            const int ready = poll(&fd, 1, remaining());
            if (ready < 0 && errno == EINTR)
                continue;
            ended = ready > 0;
            break;
        }
        close(watch);
    } else {
        // A kernel without process descriptors: look every few milliseconds.
        while (true) {
            // Looked at without reaping; waitChild reaps it.
            siginfo_t info{};
            const int looked = waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if (looked == 0 && info.si_pid == pid)
                return waitChild(pid);
            if (looked < 0 && errno != EINTR) {
                platform::withdrawChild(pid);
                return -1;
            }
            if (remaining() == 0)
                break;
            usleep(kWaitPollMicroseconds);
        }
    }
    if (!ended) {
        // The program itself too: when its group could not be made, the
        // group's signal finds no process.
        if (wholeGroup)
            kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    const int status = waitChild(pid);
    if (!ended)
        return std::nullopt;
    return status;
}

void ignoreBrokenPipes()
{
    static std::once_flag once;
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}
