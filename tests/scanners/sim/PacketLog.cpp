// The simulated bus's transfer record.

#include "PacketLog.hpp"

#include <stdexcept>

namespace scannersim {

std::string hex(const Bytes& bytes)
{
    if (bytes.empty())
        return "-";
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

Bytes unhex(std::string_view text)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        throw std::invalid_argument("not a hex digit: " + std::string(1, c));
    };
    Bytes bytes;
    int high = -1;
    for (char c : text) {
        if (c == ' ')
            continue;
        if (high < 0) {
            high = digit(c);
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit(c)));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd count of hex digits");
    return bytes;
}

PacketLog::~PacketLog()
{
    if (file)
        std::fclose(file);
}

void PacketLog::writeTo(const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock);
    if (file)
        std::fclose(file);
    file = std::fopen(path.c_str(), "a");
    if (!file)
        throw std::runtime_error("cannot write the packet log " + path);
}

void PacketLog::add(std::string_view kind, std::uint8_t endpoint, const Bytes& bytes, std::string_view fault)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string line(kind);
    line += ' ';
    line += digits[endpoint >> 4];
    line += digits[endpoint & 0x0F];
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
        std::fflush(file);
    }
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
