// Starting and waiting for child processes from a threaded program.
//
// The child reports a failed setrlimit or exec as a record of two ints on the
// report pipe, whose write end closes when exec succeeds; the parent reads
// records until end of file. A record is far smaller than PIPE_BUF, so each
// one arrives whole.

#include "app/output/ChildProcess.hpp"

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

// Puts `fd` on `target` without its close-on-exec flag.
void placeDescriptor(int fd, int target)
{
    if (fd == target)
        fcntl(target, F_SETFD, 0);
    else
        dup2(fd, target);
}

// The child between fork and exec: async-signal-safe calls only.
[[noreturn]] void runChild(const Prepared& p)
{
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);

    int in = p.spec->standardInput, out = p.spec->standardOutput;
    // A descriptor sitting on the other one's target slot moves out of the way first.
    if (out == STDIN_FILENO && in >= 0)
        out = fcntl(out, F_DUPFD_CLOEXEC, 3);
    if (in == STDOUT_FILENO && out >= 0)
        in = fcntl(in, F_DUPFD_CLOEXEC, 3);
    if (in >= 0)
        placeDescriptor(in, STDIN_FILENO);
    if (out >= 0)
        placeDescriptor(out, STDOUT_FILENO);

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
        int status = 0;
        while (true) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid)
                return status;
            if (done < 0 && errno != EINTR)
                return -1;
            if (remaining() == 0)
                break;
            usleep(kWaitPollMicroseconds);
        }
    }
    if (!ended)
        kill(wholeGroup ? -pid : pid, SIGKILL);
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
