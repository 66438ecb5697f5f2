// A program the test talks to while the main run loop serves: its standard
// output (and error) collected by an fd source of the main loop in its
// common modes, so it flows whatever mode the loop runs in.

#ifndef ONDREL_TESTS_SUPPORT_CHILD_PROCESS_HPP
#define ONDREL_TESTS_SUPPORT_CHILD_PROCESS_HPP

#include "platform/foundation/RunLoop.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class ChildProcess
{
public:
    // Starts argv[0] (searched in PATH) without a shell; its standard input
    // is a pipe held open until closeInput(), its standard error goes where
    // its output goes.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();  // kills a child still running, then reaps it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs the main loop in `mode` until the child has closed its output and
    // exited (or the time is up, which fails the test); answers its exit status.
    int finish(std::string_view mode = platform::kDefaultRunLoopMode,
               std::chrono::seconds limit = std::chrono::seconds(60));
    // Runs the main loop until the output holds `text`; false when the child
    // ended or the time ran out first.
    bool waitForOutput(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(30));
    bool outputEnded() const { return ended; }
    pid_t processId() const { return pid; }
    const std::string& output() const { return collected; }
    std::vector<std::string> lines() const;
    void closeInput();

private:
    bool serveOnce(std::string_view mode);

    pid_t pid = -1;
    int input = -1;
    int outputFd = -1;
    bool ended = false;
    std::string collected;
    std::shared_ptr<platform::FdSource> source;
};

}  // namespace testsupport

#endif
