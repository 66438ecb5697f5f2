// Starting and waiting for child processes from a threaded program.
//
// The child reports a failed setrlimit or exec as a record of two ints on the
// report pipe, whose write end closes when exec succeeds; the parent reads
// records until end of file. A record is far smaller than PIPE_BUF, so each
// one arrives whole.

#include "app/output/ChildProcess.hpp"

#include "platform/foundation/Children.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// How often a child is looked at where the kernel cannot say when it ends.
constexpr useconds_t kWaitPollMicroseconds = 5000;

enum ReportStage : int { LimitFailed = 1, ExecFailed = 2 };

struct Report {
    int stage;
    int error;
};

// What the child runs on, all made before fork.
struct Prepared {
    std::vector<std::string> candidates;  // paths to try in order
    std::vector<char*> argv;
    const ChildSpec* spec;
    int reportFd;
};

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

void report(int fd, int stage, int error)
{
    const Report r{stage, error};
    while (write(fd, &r, sizeof r) < 0 && errno == EINTR) {
    }
}

// The child between fork and exec: async-signal-safe calls only.
[[noreturn]] void runChild(const Prepared& p)
{
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);

    // Each descriptor first moves above the standard slots, so none sits on
    // another one's target when they are put in place; dup2 leaves the
    // placed copy without its close-on-exec flag.
    int fds[3] = {p.spec->standardInput, p.spec->standardOutput, p.spec->standardError};
    for (int& fd : fds)
        if (fd >= 0 && fd <= STDERR_FILENO)
            fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target)
        if (fds[target] >= 0)
            dup2(fds[target], target);

    if (p.spec->ownProcessGroup)
        setpgid(0, 0);
    if (p.spec->cpuLimit && setrlimit(RLIMIT_CPU, &*p.spec->cpuLimit) != 0)
        report(p.reportFd, LimitFailed, errno);

    // As a command search does: a missing candidate passes to the next one,
    // a refused one is remembered, any other failure ends the search.
    int error = ENOENT;
    bool refused = false;
    for (const std::string& candidate : p.candidates) {
        execv(candidate.c_str(), p.argv.data());
        if (errno == EACCES) {
            refused = true;
        } else if (errno != ENOENT && errno != ENOTDIR) {
            error = errno;
            refused = false;
            break;
        }
    }
    report(p.reportFd, ExecFailed, refused ? EACCES : error);
    _exit(1);
}

}  // namespace

ChildStart startChild(const ChildSpec& spec)
{
    ChildStart start;
    Prepared p{candidatePaths(spec.program), {}, &spec, -1};
    std::vector<std::string> arguments = spec.arguments;
    for (std::string& a : arguments)
        p.argv.push_back(a.data());
    p.argv.push_back(nullptr);

    int reportPipe[2];
    if (pipe2(reportPipe, O_CLOEXEC) != 0) {
        start.startError = errno;
        return start;
    }
    p.reportFd = reportPipe[1];
    const pid_t pid = fork();
    if (pid == 0)
        runChild(p);
    const int forkError = errno;
    close(reportPipe[1]);
    if (pid < 0) {
        close(reportPipe[0]);
        start.startError = forkError;
        return start;
    }
    start.pid = pid;
    // Also here, so the group exists before the parent may signal it; the
    // child's own call wins the race or fails harmlessly after its exec.
    if (spec.ownProcessGroup)
        setpgid(pid, pid);
    platform::enrollChild(pid, spec.ownProcessGroup);
    Report r;
    while (true) {
        const ssize_t got = read(reportPipe[0], &r, sizeof r);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != ssize_t(sizeof r))
            break;
        (r.stage == LimitFailed ? start.limitError : start.execError) = r.error;
    }
    close(reportPipe[0]);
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
