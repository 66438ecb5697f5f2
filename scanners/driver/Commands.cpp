// Small device commands: readiness and the READ(10) and SEND(10) of a data
// type.

#include "scanners/driver/Commands.hpp"

#include "scanners/driver/Transport.hpp"

#include <chrono>
#include <thread>

namespace {

// Builds the short command blocks for readiness, typed data transfers and unit reservation, and
// passes them to scsi_cmd. read_data and send_data share one 10-byte layout and differ in the
// opcode and the direction of the data; reserve_unit and release_unit share one builder that picks
// the block by device family. wait_ready repeats a command without data until the device answers a
// status that status_continues accepts. Apart from that loop, the status of scsi_cmd goes back
// unchanged.
constexpr int kReadyAttempts = 10;
constexpr std::uint8_t kRead10 = 0x28;
constexpr std::uint8_t kSend10 = 0x2A;

// The length has 24 bits here, so it must stay below 16,777,216: 70,000 (0x011170) goes out as 01,
// 11, 70 in hex, high byte first.
void data_block(std::uint8_t opcode, std::uint8_t data_type, std::uint16_t qualifier, std::size_t length,
                std::uint8_t block[10])
{
    block[0] = opcode;
    block[1] = 0;
    block[2] = data_type;
    block[3] = 0;
    block[4] = static_cast<std::uint8_t>(qualifier >> 8);
    block[5] = static_cast<std::uint8_t>(qualifier);
    block[6] = static_cast<std::uint8_t>(length >> 16);
    block[7] = static_cast<std::uint8_t>(length >> 8);
    block[8] = static_cast<std::uint8_t>(length);
    block[9] = 0;
}

// RESERVE UNIT or RELEASE UNIT in the family's form.
SANE_Status unit_command(driver_handle* handle, bool reserve, std::uint8_t value)
{
    if (family_of(handle->dev->table_row) == FAMILY_CONTROL_REQUEST) {
        // The value sits in byte 11 of this form and in byte 5 of the short one below.
        const std::uint8_t block[12] = {static_cast<std::uint8_t>(reserve ? 0xE6 : 0xE7), 0xB6, 0xEA, 0, 0, 0, 0, 0, 0, 0, 0,
                                        value};
        return scsi_cmd(&handle->connection, block, sizeof block, nullptr, 0, nullptr, nullptr);
    }
    const std::uint8_t block[6] = {static_cast<std::uint8_t>(reserve ? 0x16 : 0x17), 0, 0, 0, 0, value};
    return scsi_cmd(&handle->connection, block, sizeof block, nullptr, 0, nullptr, nullptr);
}

}  // namespace

bool status_continues(SANE_Status status)
{
    return status == SANE_STATUS_GOOD || status == SANE_STATUS_JAMMED || status == SANE_STATUS_COVER_OPEN ||
           status == SANE_STATUS_MULTI_FEED;
}

SANE_Status wait_ready(device_link* connection, int seconds)
{
    static const std::uint8_t test_unit_ready[6] = {};
    for (int attempt = 0; attempt < kReadyAttempts; ++attempt) {
        const SANE_Status status =
            scsi_cmd(connection, test_unit_ready, sizeof test_unit_ready, nullptr, 0, nullptr, nullptr);
        // A jam, an open cover or a multi-feed also counts as ready, and the caller sees plain
        // good instead of that status.
        if (status_continues(status))
            return SANE_STATUS_GOOD;
        // A cancelled status ends the wait only when the connection's own cancel refuses commands;
        // otherwise it is retried like other failures.
        if (status == SANE_STATUS_CANCELLED && connection->cancel && connection->cancel->refuses())
            return status;
        const std::chrono::milliseconds pause = std::chrono::seconds(seconds);
        // The pause follows the tenth failure too: with `seconds` at 1 the pauses alone take 10
        // seconds before the wait gives up.
        if (!connection->cancel)
            std::this_thread::sleep_for(pause);
        else if (!connection->cancel->pause(pause))
            return SANE_STATUS_CANCELLED;  // a cancel ends the pause
    }
    return SANE_STATUS_INVALID;
}

SANE_Status read_data(device_link* connection, std::uint8_t data_type, std::uint16_t qualifier, std::uint8_t* buffer,
                      std::size_t* length)
{
    std::uint8_t block[10];
    data_block(kRead10, data_type, qualifier, *length, block);
    return scsi_cmd(connection, block, sizeof block, nullptr, 0, buffer, length);
}

SANE_Status send_data(device_link* connection, std::uint8_t data_type, std::uint16_t qualifier,
                      const std::uint8_t* data, std::size_t length)
{
    std::uint8_t block[10];
    data_block(kSend10, data_type, qualifier, length, block);
    return scsi_cmd(connection, block, sizeof block, data, length, nullptr, nullptr);
}

SANE_Status reserve_unit(driver_handle* handle, std::uint8_t value)
{
    return unit_command(handle, true, value);
}

SANE_Status release_unit(driver_handle* handle, std::uint8_t value)
{
    return unit_command(handle, false, value);
}
