// Child processes with a fed standard input and a read standard output.
//
// Standard input is one end of a socket pair rather than a pipe, so that a
// child that stops reading early gives EPIPE to send(MSG_NOSIGNAL) instead of
// a SIGPIPE that would end this process. Both of our ends are non-blocking and
// one poll() loop serves them, bounded by the deadline.

#include "platform/pdfrender/ChildProcess.hpp"

#include "platform/foundation/Children.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <istream>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// Bytes moved per read or write; also the read buffer's size.
constexpr size_t kChunk = 1 << 16;
// Polling for the exit of a child that closed its output, from short to
// longer pauses.
constexpr auto kFirstExitPoll = std::chrono::microseconds(200);
constexpr auto kLongestExitPoll = std::chrono::milliseconds(20);

int millisecondsUntil(ChildProcess::Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ChildProcess::Clock::now());
    // Round up, so a sub-millisecond remainder still waits instead of spinning.
    return left.count() < 0 ? 0 : int(std::min<long long>(left.count() + 1, 1 << 30));
}

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, std::istream& input, Clock::time_point deadline,
                           size_t outputLimit)
    : input(input), deadline(deadline), outputLeft(outputLimit), buffer(kChunk + 1)
{
    int stdinPair[2], stdoutPipe[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stdinPair) != 0)
        return;
    if (pipe2(stdoutPipe, O_CLOEXEC) != 0) {
        close(stdinPair[0]);
        close(stdinPair[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinPair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stdoutPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // A group of its own, so a timeout also stops anything the child started;
    // default signal handling and an empty mask whatever this process uses.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t child = -1;
    if (!argv.empty() && posix_spawnp(&child, args[0], &actions, &attributes, args.data(), environ) == 0) {
        pid = child;
        enrollChild(pid, true);  // its group goes with the program
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);

    close(stdinPair[1]);
    close(stdoutPipe[1]);
    inputFd = stdinPair[0];
    outputFd = stdoutPipe[0];
    if (pid <= 0) {
        closeInput();
        close(outputFd);
        outputFd = -1;
        return;
    }
    setNonBlocking(inputFd);
    setNonBlocking(outputFd);
    setg(buffer.data(), buffer.data() + 1, buffer.data() + 1);
}

ChildProcess::~ChildProcess()
{
    closeInput();
    if (outputFd >= 0)
        close(outputFd);
    if (pid > 0) {
        kill();
        reap(nullptr);
    }
}

pid_t ChildProcess::reap(int* status)
{
    withdrawChild(pid);  // before its id can be reused
    pid_t done;
    while ((done = waitpid(pid, status, 0)) < 0 && errno == EINTR) {
    }
    return done;
}

void ChildProcess::kill()
{
    failed = true;
    ::kill(-pid, SIGKILL);
}

void ChildProcess::closeInput()
{
    if (inputFd >= 0)
        close(inputFd);
    inputFd = -1;
}

void ChildProcess::feedInput()
{
    if (pendingAt == pending.size()) {
        pending.resize(kChunk);
        input.read(pending.data(), std::streamsize(kChunk));
        pending.resize(size_t(input.gcount()));
        pendingAt = 0;
        if (pending.empty()) {
            closeInput();  // the end of the input reaches the child as end of file
            return;
        }
    }
    const ssize_t sent = send(inputFd, pending.data() + pendingAt, pending.size() - pendingAt, MSG_NOSIGNAL);
    if (sent > 0)
        pendingAt += size_t(sent);
    else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        closeInput();  // the child stopped reading; its output decides the outcome
}

bool ChildProcess::fill()
{
    if (outputFd < 0)
        return false;
    for (;;) {
        if (Clock::now() >= deadline) {
            expired = true;
            kill();
            return false;
        }
        pollfd fds[2] = {{outputFd, POLLIN, 0}, {inputFd, POLLOUT, 0}};
        const nfds_t count = inputFd >= 0 ? 2 : 1;
        const int ready = poll(fds, count, millisecondsUntil(deadline));
        if (ready < 0 && errno != EINTR) {
            kill();
            return false;
        }
        if (ready <= 0)
            continue;
        if (count == 2 && fds[1].revents)
            feedInput();
        if (fds[0].revents) {
            // At the limit one more byte is asked for: the end of the output
            // is fine, anything more is too much.
            const size_t room = outputLeft == 0 ? 1 : std::min(kChunk, outputLeft);
            const ssize_t got = read(outputFd, buffer.data() + 1, room);
            if (got > 0 && outputLeft == 0) {
                kill();
                return false;
            }
            if (got > 0) {
                outputLeft -= size_t(got);
                setg(buffer.data(), buffer.data() + 1, buffer.data() + 1 + got);
                return true;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return false;
        }
    }
}

ChildProcess::int_type ChildProcess::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    // Keep the last byte in front, so one byte can always be put back.
    if (gptr() > eback())
        buffer[0] = gptr()[-1];
    if (!fill())
        return traits_type::eof();
    return traits_type::to_int_type(*gptr());
}

bool ChildProcess::finish()
{
    if (pid <= 0)
        return false;
    while (fill())
        setg(buffer.data(), egptr(), egptr());
    closeInput();
    if (outputFd >= 0)
        close(outputFd);
    outputFd = -1;
    auto pause = std::chrono::duration_cast<std::chrono::microseconds>(kFirstExitPoll);
    int status = 0;
    for (;;) {
        // Looked at without reaping, so it leaves the table while its id is still its own.
        siginfo_t info{};
        const int looked = waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (looked == 0 && info.si_pid == pid) {
            reap(&status);
            break;
        }
        if (looked < 0 && errno != EINTR) {
            withdrawChild(pid);
            pid = -1;
            return false;
        }
        if (Clock::now() >= deadline) {
            expired = true;
            kill();
            reap(&status);
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::duration_cast<std::chrono::microseconds>(kLongestExitPoll));
    }
    pid = -1;
    return !failed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform
