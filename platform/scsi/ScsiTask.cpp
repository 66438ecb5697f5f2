// The SCSI task user client over the generic driver's asynchronous interface.

#include "platform/scsi/ScsiTask.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <scsi/sg.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t kSenseRoom = 64;
constexpr unsigned char kDriverSense = 0x08;
constexpr unsigned kDriverStatusMask = 0x0F;
// Past the task's own time-out the generic driver has ended it; a node that
// still answers nothing after this much longer is given up.
constexpr auto kOutcomeGrace = std::chrono::seconds(5);

// Waits until the task's outcome is read into `io`: 0, an errno, or
// ECANCELED when `abandon` turned readable first.
int awaitOutcome(int fd, sg_io_hdr_t& io, int abandon, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const ssize_t got = ::read(fd, &io, sizeof io);
        if (got == static_cast<ssize_t>(sizeof io))
            return 0;
        if (got >= 0)
            return EIO;
        if (errno != EAGAIN && errno != EINTR)
            return errno;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return ETIMEDOUT;
        pollfd waits[2] = {{fd, POLLIN, 0}, {abandon, POLLIN, 0}};
        // The node's readiness is asked again now and then: not every node
        // that answers reports it to poll.
        const int slice = static_cast<int>(std::min<long long>(left.count(), 50));
        if (::poll(waits, abandon >= 0 ? 2 : 1, slice) > 0 && (waits[1].revents & POLLIN))
            return ECANCELED;
    }
}

std::string readAttribute(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

std::string withoutPadding(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// "H:C:T:L" as four bytes, or nothing.
std::optional<std::vector<std::uint8_t>> identity(const std::string& name)
{
    unsigned values[4];
    char end = 0;
    if (std::sscanf(name.c_str(), "%u:%u:%u:%u%c", &values[0], &values[1], &values[2], &values[3], &end) != 4)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (unsigned value : values) {
        if (value > 0xFF)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// sg2 before sg10.
bool nodeOrder(const std::string& a, const std::string& b)
{
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

std::vector<ScsiDevice> findScsiDevices(const ScsiMatching& matching)
{
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/sys/class/scsi_generic", error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end(), nodeOrder);

    std::vector<ScsiDevice> found;
    for (const std::string& name : names) {
        const fs::path device = fs::path("/sys/class/scsi_generic") / name / "device";
        const fs::path target = fs::canonical(device, error);
        if (error)
            continue;
        const auto guid = identity(target.filename().string());
        if (!guid)
            continue;
        ScsiDevice candidate;
        candidate.node = "/dev/" + name;
        candidate.guid = *guid;
        candidate.lun = (*guid)[3];
        candidate.peripheralType = std::atoi(readAttribute(device / "type").c_str());
        candidate.vendor = withoutPadding(readAttribute(device / "vendor"));
        candidate.product = withoutPadding(readAttribute(device / "model"));
        if (candidate.peripheralType != matching.peripheralType ||
            (matching.vendor && *matching.vendor != candidate.vendor) ||
            (matching.product && *matching.product != candidate.product) ||
            (matching.guid && *matching.guid != candidate.guid))
            continue;
        found.push_back(std::move(candidate));
    }
    return found;
}

ScsiTaskDevice::~ScsiTaskDevice()
{
    if (fd >= 0)
        ::close(fd);
}

int ScsiTaskDevice::open(const std::string& node)
{
    if (fd >= 0)
        ::close(fd);
    // O_EXCL is the generic driver's exclusive access; O_NONBLOCK makes a
    // node held by another client fail at once rather than wait for it.
    fd = ::open(node.c_str(), O_RDWR | O_EXCL | O_NONBLOCK | O_CLOEXEC);
    return fd < 0 ? errno : 0;
}

ScsiTaskResult ScsiTaskDevice::execute(const std::uint8_t* cdb, std::size_t cdbLength, ScsiDirection direction,
                                       std::uint8_t* buffer, std::size_t length, unsigned timeoutMs, int abandon)
{
    ScsiTaskResult result;
    if (fd < 0) {
        result.error = EBADF;
        return result;
    }
    if (cdbLength == 0 || cdbLength > UCHAR_MAX || length > UINT_MAX) {
        result.error = EINVAL;
        return result;
    }
    std::uint8_t sense[kSenseRoom] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmd_len = static_cast<unsigned char>(cdbLength);
    io.cmdp = const_cast<unsigned char*>(cdb);  // only read
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.timeout = timeoutMs;
    io.dxfer_direction = direction == ScsiDirection::FromTarget ? SG_DXFER_FROM_DEV
                         : direction == ScsiDirection::ToTarget && length > 0 ? SG_DXFER_TO_DEV
                                                                              : SG_DXFER_NONE;
    if (io.dxfer_direction != SG_DXFER_NONE) {
        io.dxferp = buffer;
        io.dxfer_len = static_cast<unsigned>(length);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) + kOutcomeGrace;
    errno = 0;
    if (::write(fd, &io, sizeof io) != static_cast<ssize_t>(sizeof io)) {
        result.error = errno ? errno : EIO;
        return result;
    }
    if (const int error = awaitOutcome(fd, io, abandon, deadline)) {
        result.error = error;
        return result;
    }
    result.status = io.status;
    result.transportFailed = io.host_status != 0 || (io.driver_status & kDriverStatusMask & ~kDriverSense) != 0;
    // A negative residue (a device that sent more than asked) never makes
    // the count pass the buffer.
    const long long moved = static_cast<long long>(io.dxfer_len) - io.resid;
    result.realized = static_cast<std::size_t>(std::clamp<long long>(moved, 0, io.dxfer_len));
    if (io.sb_len_wr > 0)
        result.sense.assign(sense, sense + std::min<std::size_t>(io.sb_len_wr, sizeof sense));
    return result;
}

}  // namespace platform
