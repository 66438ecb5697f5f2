// The USB access layer.

#include "scanners/usb/VeltUsb.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(VeltUsb, TurnsUserClientResultsIntoStatuses)
{
    const struct {
        std::uint32_t result;
        SANE_Status status;
    } cases[] = {
        {0, SANE_STATUS_GOOD},
        {0xE00002C5, SANE_STATUS_ACCESS_DENIED},  // exclusive access
        {0xE000404F, SANE_STATUS_IO_ERROR},       // pipe stalled
        {0xE000405F, SANE_STATUS_IO_ERROR},
        {0xE0004051, SANE_STATUS_EOF},            // transaction timed out
        {0xE00002E8, SANE_STATUS_INVALID},        // overrun: any other code
        {0xE00002BC, SANE_STATUS_INVALID},
        {1, SANE_STATUS_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(darwin_to_errno(static_cast<std::int32_t>(c.result)), c.status);
    }
}

}  // namespace
