// An input stream over a child process's standard output.

#include "app/output/ProcessStream.hpp"

#include "app/output/ChildProcess.hpp"

#include "platform/foundation/Paths.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <iostream>

namespace Utility {

processbuf::processbuf(const char* path, const std::vector<std::string>& arguments)
{
    ignoreBrokenPipes();
    int toChild[2], fromChild[2];
    // A failed pipe leaves pid and both descriptors at -1, so reads give end of file and the
    // destructor has nothing to close. Close-on-exec keeps these descriptors out of other programs
    // started meanwhile.
    if (pipe2(toChild, O_CLOEXEC) != 0)
        return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    ChildSpec spec;
    spec.program = path;
    spec.arguments = arguments;
    spec.standardInput = toChild[0];
    spec.standardOutput = fromChild[1];
    const ChildStart start = startChild(spec);
    // The child's ends are closed here; a write end still open in the parent would keep reads from
    // ever seeing end of file.
    close(toChild[0]);
    close(fromChild[1]);
    input = toChild[1];
    output = fromChild[0];
    pid = start.pid;
    if (start.execError)
        std::cerr << platform::printablePath(path) << ": " << std::strerror(start.execError) << std::endl;
}

processbuf::~processbuf()
{
    // Both pipes are closed before the wait, so a child reading its input sees end of file and one
    // still writing gets an error instead of blocking.
    closeInput();
    if (output >= 0)
        close(output);
    if (pid > 0)
        waitChild(pid);
}

void processbuf::closeInput()
{
    if (input >= 0)
        close(input);
    // Marks the end as closed, so the destructor does not close it again after overflow has.
    input = -1;
}

processbuf::int_type processbuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (output < 0)
        return traits_type::eof();
    char next;
    ssize_t got;
    while ((got = read(output, &next, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1)
        return traits_type::eof();
    const bool havePrevious = haveCurrent;
    // For output "ab", the first call leaves only 'a' readable at index 1; the second moves it to
    // index 0 and puts 'b' after it, so one step back reaches 'a'.
    bytes[0] = bytes[1];
    bytes[1] = next;
    haveCurrent = true;
    setg(havePrevious ? bytes : bytes + 1, bytes + 1, bytes + 2);
    return traits_type::to_int_type(bytes[1]);
}

std::streamsize processbuf::xsputn(const char* s, std::streamsize n)
{
    if (input < 0)
        return 0;
    ssize_t put;
    while ((put = write(input, s, size_t(n))) < 0 && errno == EINTR) {
    }
    return put < 0 ? 0 : put;
}

processbuf::int_type processbuf::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        closeInput();
        return traits_type::eof();
    }
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

pistream::pistream(const char* path, const char* arg0, ...) : std::istream(nullptr)
{
    std::vector<std::string> arguments{arg0};
    va_list more;
    va_start(more, arg0);
    while (const char* a = va_arg(more, const char*))
        arguments.emplace_back(a);
    va_end(more);
    // The base class is built before the buffer exists, so it starts with none; setting the buffer
    // afterwards also clears the error state this caused.
    buffer.emplace(path, arguments);
    std::istream::rdbuf(&*buffer);
}

}  // namespace Utility
