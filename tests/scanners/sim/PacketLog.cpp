// The simulated bus's transfer record.

#include "PacketLog.hpp"

#include "Hex.hpp"

#include <stdexcept>

namespace scannersim {

// Turns transfers into text lines and hands them to a file, to memory or to both. One mutex guards
// the file, the kept lines and the switch for keeping them, and the readers return copies that
// later transfers do not change.
std::string hex(const Bytes& bytes)
{
    return testsupport::hexText(bytes);
}

Bytes unhex(std::string_view text)
{
    auto bytes = testsupport::hexBytes(text);
    if (!bytes)
        throw std::invalid_argument("not hex: " + std::string(text));
    return *bytes;
}

PacketLog::~PacketLog()
{
    if (file)
        std::fclose(file);
}

void PacketLog::writeTo(const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock);
    // A second call moves the log to another file; append mode keeps what a file already holds.
    if (file)
        std::fclose(file);
    file = std::fopen(path.c_str(), "a");
    if (!file)
        throw std::runtime_error("cannot write the packet log " + path);
}

void PacketLog::keepLines(bool keep)
{
    std::lock_guard<std::mutex> guard(lock);
    keeping = keep;
    // Switching off also drops the lines kept so far.
    if (!keeping)
        entries.clear();
}

void PacketLog::add(std::string_view kind, std::uint8_t endpoint, const Bytes& bytes, std::string_view fault)
{
    {
        // Skips the costly formatting when nobody wants the line. The lock is released while the
        // text is built, so both conditions are tested again below.
        std::lock_guard<std::mutex> guard(lock);
        if (!keeping && !file)
            return;
    }
    std::string line(kind);
    line += ' ';
    line += testsupport::hexText(&endpoint, 1);
    line += ' ';
    line += hex(bytes);
    if (!fault.empty()) {
        line += " [";
        line += fault;
        line += ']';
    }
    std::lock_guard<std::mutex> guard(lock);
    if (file) {
        std::fprintf(file, "%s\n", line.c_str());
        // Flushed line by line, so the file is current even if the process dies.
        std::fflush(file);
    }
    if (keeping)
        entries.push_back(std::move(line));
}

std::vector<std::string> PacketLog::lines() const
{
    std::lock_guard<std::mutex> guard(lock);
    return entries;
}

std::vector<std::string> PacketLog::linesStartingWith(std::string_view prefix) const
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> found;
    for (const std::string& line : entries) {
        if (std::string_view(line).substr(0, prefix.size()) == prefix)
            found.push_back(line);
    }
    return found;
}

void PacketLog::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    entries.clear();
}

}  // namespace scannersim
