// An input stream over a child process's standard output.
//
// A pistream starts a program with an argument list; the caller reads what
// the program writes with the ordinary stream operations until end of file,
// and may write to the program's standard input through the buffer. One
// stream belongs to one thread. Destroying it closes both pipes and waits
// for the child to end, so a child that neither ends nor writes keeps the
// destructor waiting.
//
// Failures: a program that cannot be run gives end of file at once and one
// line on standard error; when no pipe or process can be made the stream
// just reads end of file. Writing to a child that has ended fails (the
// process ignores SIGPIPE from the first stream on) instead of ending the
// application.

#ifndef ONDREL_APP_OUTPUT_PROCESS_STREAM_HPP
#define ONDREL_APP_OUTPUT_PROCESS_STREAM_HPP

#include <sys/types.h>

#include <istream>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

namespace Utility {

class processbuf : public std::streambuf
{
public:
    // Starts `path` (looked up in PATH when it has no slash) with the
    // argument vector `arguments`, argument 0 first.
    processbuf(const char* path, const std::vector<std::string>& arguments);
    ~processbuf() override;
    processbuf(const processbuf&) = delete;
    processbuf& operator=(const processbuf&) = delete;

    // Writing to the child's standard input, open to callers: one write
    // call, returning what it wrote (0 when it failed).
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    // Writes the byte and returns it, or end of file when it was not taken;
    // the end-of-file value closes the child's input.
    int_type overflow(int_type c) override;

protected:
    // One byte per read; the byte before stays available for one step back.
    int_type underflow() override;

private:
    void closeInput();

    pid_t pid = -1;
    int input = -1;   // write end of the child's standard input
    int output = -1;  // read end of the child's standard output
    // [0] the putback byte, [1] the current one; the get area lies in here.
    char bytes[2] = {0, 0};
    bool haveCurrent = false;
};

class pistream : public std::istream
{
public:
    // The program's path, argument 0 as the program sees it, then further
    // C-string arguments ended by a null pointer.
    pistream(const char* path, const char* arg0, ...);

    processbuf* rdbuf() { return &*buffer; }

private:
    std::optional<processbuf> buffer;  // made in the constructor's body, from its arguments
};

}  // namespace Utility

#endif
