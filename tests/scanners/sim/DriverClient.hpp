// A client of the built-in driver's entry points, as the scanners suite and
// the benchmarks drive a simulated scanner through it: options set by value,
// and a page read to its end with a deadline.

#ifndef ONDREL_TESTS_SCANNERS_SIM_DRIVER_CLIENT_HPP
#define ONDREL_TESTS_SCANNERS_SIM_DRIVER_CLIENT_HPP

#include "scanners/driver/Options.hpp"

#include <chrono>
#include <cstddef>
#include <string>

namespace driverclient {

// Sets a text or a word option through sane_scsiscan_control_option; its
// status.
SANE_Status setText(driver_handle* handle, int option, const std::string& value, SANE_Int* info = nullptr);
SANE_Status setWord(driver_handle* handle, int option, SANE_Word value, SANE_Int* info = nullptr,
                    SANE_Word* stored = nullptr);

struct Page {
    SANE_Status status = SANE_STATUS_GOOD;
    std::string bytes;
    bool stalled = false;  // the page stopped coming before the deadline and was cancelled
};

// Reads the started page until the driver answers something else than 0
// (or, with `stopAfter`, until it holds that many bytes), waiting for its
// data until `deadline` after the call at most; a page that stops coming by
// then is cancelled, its status the cancel's.
Page readPage(driver_handle* handle, std::chrono::milliseconds deadline, std::size_t stopAfter = 0);

}  // namespace driverclient

#endif
