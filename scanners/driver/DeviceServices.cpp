// Device information: the device memory and the Fujitsu diagnostics.

#include "scanners/driver/DeviceServices.hpp"

#include "scanners/driver/Commands.hpp"
#include "scanners/driver/Transport.hpp"

#include <cstring>
#include <vector>

namespace {

// The control-request family's device-memory read: 261 bytes, the record
// from byte 4.
constexpr std::uint8_t kControlNvramRead[12] = {0xA8, 0xB6, 0xEA, 0x00, 0x69, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05, 0x00};
constexpr std::size_t kControlNvramAnswer = 261;
constexpr std::size_t kControlNvramAt = 4;
constexpr std::uint8_t kNvramDataType = 0x69;
constexpr std::uint8_t kSendDiagnostic = 0x1D;
constexpr std::uint8_t kReceiveDiagnostic = 0x1C;

}  // namespace

SANE_Status get_nvram_data(device_link* connection, const device_record* dev, std::uint8_t out[kNvramLength])
{
    std::memset(out, 0, kNvramLength);
    if (family_of(dev->table_row) == FAMILY_CONTROL_REQUEST) {
        std::vector<std::uint8_t> answer(kControlNvramAnswer, 0);
        std::size_t length = answer.size();
        const SANE_Status status =
            scsi_cmd(connection, kControlNvramRead, sizeof kControlNvramRead, nullptr, 0, answer.data(), &length);
        if (length == kControlNvramAnswer)
            std::memcpy(out, answer.data() + kControlNvramAt, kNvramLength);
        return status;
    }
    std::size_t length = kNvramLength;
    return read_data(connection, kNvramDataType, dev->data_type_qualifier, out, &length);
}

SANE_Status get_diagnostic(device_link* connection, const char* text, std::size_t text_length, std::uint8_t* out,
                           std::size_t out_length)
{
    const std::uint8_t send[6] = {kSendDiagnostic, 0, 0, 0, static_cast<std::uint8_t>(text_length), 0};
    SANE_Status status = scsi_cmd(connection, send, sizeof send, reinterpret_cast<const std::uint8_t*>(text),
                                  text_length, nullptr, nullptr);
    if (status != SANE_STATUS_GOOD)
        return status;
    const std::uint8_t receive[6] = {kReceiveDiagnostic, 0, 0, 0, static_cast<std::uint8_t>(out_length), 0};
    std::size_t length = out_length;
    return scsi_cmd(connection, receive, sizeof receive, nullptr, 0, out, &length);
}
