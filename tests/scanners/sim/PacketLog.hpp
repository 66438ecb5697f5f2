// The simulated bus's record of every transfer, one line each:
// "out|in|ctrl|sg EP HEX", the endpoint in two hex digits and the bytes that
// moved in upper-case hex ("-" when none), followed by " [fault]" when the
// transfer met an injected fault ("in 81 - [stall]"). A SCSI generic command
// is its CDB on an "sg 00" line, then its data on "out 00" or "in 00".
//
// Written by the bus's handler thread, read by tests: every call locks.

#ifndef ONDREL_TESTS_SCANNERS_SIM_PACKET_LOG_HPP
#define ONDREL_TESTS_SCANNERS_SIM_PACKET_LOG_HPP

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace scannersim {

using Bytes = std::vector<std::uint8_t>;

// "0A1B": bytes in upper-case hex, "-" for none.
std::string hex(const Bytes& bytes);
// The bytes of a hex text; spaces are skipped. Throws std::invalid_argument
// on anything else or an odd count of digits.
Bytes unhex(std::string_view text);

class PacketLog
{
public:
    PacketLog() = default;
    ~PacketLog();
    PacketLog(const PacketLog&) = delete;
    PacketLog& operator=(const PacketLog&) = delete;

    // Also appends every later line to `path` as it is written.
    void writeTo(const std::string& path);
    // Whether lines() keeps the lines (it does unless told otherwise). A
    // process with no reader of them, as scanner-sim is, formats a line only
    // for its file: a page's data as hex text would cost more than the scan.
    void keepLines(bool keep);

    void add(std::string_view kind, std::uint8_t endpoint, const Bytes& bytes, std::string_view fault = {});
    std::vector<std::string> lines() const;
    // The lines that start with `prefix` ("out 02 ", say).
    std::vector<std::string> linesStartingWith(std::string_view prefix) const;
    void clear();

private:
    mutable std::mutex lock;
    std::vector<std::string> entries;
    bool keeping = true;
    std::FILE* file = nullptr;
};

}  // namespace scannersim

#endif
