// The bridge's messages on standard error.

#include "bridge/BridgeLog.hpp"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <unistd.h>

// Formats a message, prefixes it, ends the line where needed and writes it unbuffered to standard
// error.
void bridgeLog(const char* format, ...)
{
    // Longer messages are cut to 1023 characters plus the terminator.
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::string line = std::string("Ondrel Bridge: ") + text;
    // Some messages carry their own line end.
    if (line.back() != '\n')
        line += '\n';
    // A short write resumes after the bytes taken; an error drops the rest.
    for (std::size_t written = 0; written < line.size();) {
        const ssize_t n = write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n <= 0)
            break;
        written += std::size_t(n);
    }
}
