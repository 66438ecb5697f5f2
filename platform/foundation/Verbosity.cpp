// The run's verbosity and the developer notes it lets through.

#include "platform/foundation/Verbosity.hpp"

#include <atomic>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<Verbosity> level{Verbosity::Normal};

}  // namespace

void setVerbosity(Verbosity chosen)
{
    level.store(chosen, std::memory_order_relaxed);
}

Verbosity verbosity()
{
    return level.load(std::memory_order_relaxed);
}

void developerNote(const std::string& text)
{
    if (!isVerbose())
        return;
    const std::string line = "ondrel: " + text + "\n";
    // A short write to a pipe or terminal is not retried: a note is worth
    // no more than one attempt.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace platform
