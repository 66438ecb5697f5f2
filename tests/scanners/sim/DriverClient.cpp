// A client of the built-in driver's entry points.

#include "DriverClient.hpp"

#include "scanners/driver/Scan.hpp"

#include <poll.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace driverclient {

SANE_Status setText(driver_handle* handle, int option, const std::string& value, SANE_Int* info)
{
    // Zero-filled and sized for the option plus the text, so the text stays terminated and a
    // driver working on the option's full size stays inside: size 32 with "Gray" gives 37 bytes.
    std::vector<char> text(static_cast<std::size_t>(handle->opt[option].size) + value.size() + 1, '\0');
    std::memcpy(text.data(), value.data(), value.size());
    return sane_scsiscan_control_option(handle, option, SANE_ACTION_SET_VALUE, text.data(), info);
}

SANE_Status setWord(driver_handle* handle, int option, SANE_Word value, SANE_Int* info, SANE_Word* stored)
{
    const SANE_Status status = sane_scsiscan_control_option(handle, option, SANE_ACTION_SET_VALUE, &value, info);
    // The driver gets the address of the local copy, so this hands back whatever it left there,
    // even when the status is an error.
    if (stored)
        *stored = value;
    return status;
}

Page readPage(driver_handle* handle, std::chrono::milliseconds deadline, std::size_t stopAfter)
{
    Page page;
    std::vector<std::uint8_t> buffer(16384);
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int fd = -1;  // a cancel on another thread may close it meanwhile: poll then ends at once
        {
            // Held only to copy the descriptor, not during the poll, so a cancel elsewhere need
            // not wait.
            std::lock_guard<std::mutex> state(handle->state_lock);
            fd = handle->read_fd;
        }
        pollfd waiting{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Spent time is tested first because a negative timeout would make poll wait forever.
        if (fd >= 0 && (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) == 0)) {
            page.stalled = true;
            page.status = do_cancel(handle);
            return page;
        }
        int length = 0;
        page.status = sane_scsiscan_read(handle, buffer.data(), static_cast<int>(buffer.size()), &length);
        page.bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(length));
        // Checked after whole reads, so a page may overshoot: with stopAfter 20000, two full reads
        // return 32768 bytes.
        if (page.status != SANE_STATUS_GOOD || (stopAfter && page.bytes.size() >= stopAfter))
            return page;
    }
}

}  // namespace driverclient
