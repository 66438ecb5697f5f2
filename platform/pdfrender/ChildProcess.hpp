// A program run as a child process without a shell: its standard input fed
// from a stream, its standard output read back, all within a wall-clock
// deadline.
//
// The child runs in a process group of its own with standard error sent to
// /dev/null. Its output is read through output(), a stream buffer that feeds
// the input while it waits for output, so neither side can block the other.
// When the deadline passes or the output grows past its limit, the child's
// group is killed and the output ends early; finish() then reports failure.
// The destructor kills and reaps a child that is still running, so no child
// outlives its object. One object is used by one thread.

#ifndef ONDREL_PLATFORM_PDFRENDER_CHILD_PROCESS_HPP
#define ONDREL_PLATFORM_PDFRENDER_CHILD_PROCESS_HPP

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <streambuf>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

class ChildProcess : private std::streambuf
{
public:
    using Clock = std::chrono::steady_clock;

    // Starts `argv` (argv[0] looked up in PATH). `input` is sent from its
    // current position to its end and must outlive the object.
    ChildProcess(const std::vector<std::string>& argv, std::istream& input, Clock::time_point deadline,
                 size_t outputLimit);
    ~ChildProcess() override;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False when the program could not be started.
    bool started() const { return pid > 0; }
    // The child's standard output; ends early on a timeout or past the limit.
    std::streambuf* output() { return this; }
    // Discards the rest of the output and waits for the child until the
    // deadline. True when it exited with status 0, within the deadline and
    // the output limit.
    bool finish();
    // True once the child was killed for passing the deadline.
    bool timedOut() const { return expired; }

private:
    int_type underflow() override;
    // Feeds input and waits for output; false at the end of the output.
    bool fill();
    void feedInput();
    void closeInput();
    void kill();
    // Withdraws the child from the program's table and waits for it.
    pid_t reap(int* status);

    pid_t pid = -1;
    int inputFd = -1;
    int outputFd = -1;
    std::istream& input;
    Clock::time_point deadline;
    size_t outputLeft;
    bool failed = false;
    bool expired = false;
    std::string pending;  // input read from the stream, not yet sent
    size_t pendingAt = 0;
    std::vector<char> buffer;
};

}  // namespace platform

#endif
