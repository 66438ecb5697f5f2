// A child program whose output the main run loop collects.

#include "ChildProcess.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawnp takes the environment as an argument, and POSIX leaves it to the program to declare
// this variable.
extern char** environ;

namespace testsupport {

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
{
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If it inherited in[1], it would
    // never see its own input end. The copies made by dup2 below lose the flag and stay open.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make pipes for a child process");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int status = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed here too: while out[1] stayed open in this process, reading
    // would never reach the end of the output.
    close(in[0]);
    close(out[1]);
    input = in[1];
    outputFd = out[0];
    if (status != 0) {
        pid = -1;
        ended = true;
        ADD_FAILURE() << "cannot start " << argv[0];
        return;
    }
    fcntl(outputFd, F_SETFL, O_NONBLOCK);
    source = platform::FdSource::create(outputFd, platform::FdSource::Readable, [this](platform::FdSource& s, short) {
        char buffer[4096];
        const ssize_t got = read(outputFd, buffer, sizeof buffer);
        if (got > 0) {
            collected.append(buffer, std::size_t(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            // The end comes once every holder of the pipe has closed it, so this flag speaks of
            // the output and not of the child's exit.
            ended = true;
            s.invalidate();
        }
    });
    platform::RunLoop::main().addSource(source, platform::kCommonRunLoopModes);
}

ChildProcess::~ChildProcess()
{
    // The callback uses this object and outputFd, so the source is stopped before the descriptor
    // is closed.
    if (source)
        source->invalidate();
    closeInput();
    if (outputFd >= 0)
        close(outputFd);
    if (pid > 0) {
        // An answer of 0 means still running. A child that has exited is reaped by this very call.
        if (waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
}

void ChildProcess::closeInput()
{
    if (input >= 0)
        close(input);
    input = -1;
}

bool ChildProcess::serveOnce(std::string_view mode)
{
    // The short limit hands control back regularly, so that callers can check their deadlines.
    return platform::RunLoop::main().runMode(mode, std::chrono::milliseconds(100), true) !=
           platform::RunResult::Finished;
}

int ChildProcess::finish(std::string_view mode, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended && std::chrono::steady_clock::now() < deadline && serveOnce(mode)) {
    }
    if (!ended) {
        ADD_FAILURE() << "the child did not end in time; its output so far:\n" << collected;
        return -1;
    }
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    // The id is reaped and may be reused, so the destructor must not wait for it or kill it.
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::waitForOutput(std::string_view text, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (collected.find(text) == std::string::npos) {
        // The text is looked for first, so output that arrived just before the end still counts.
        if (ended || std::chrono::steady_clock::now() >= deadline || !serveOnce(platform::kDefaultRunLoopMode))
            return false;
    }
    return true;
}

std::vector<std::string> ChildProcess::lines() const
{
    std::istringstream text(collected);
    std::vector<std::string> result;
    for (std::string line; std::getline(text, line);)
        result.push_back(line);
    return result;
}

}  // namespace testsupport
