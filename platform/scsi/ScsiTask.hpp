// The SCSI task user client over Linux's SCSI generic driver.
//
// Devices are found through /sys/class/scsi_generic: each node's peripheral
// device type, INQUIRY vendor and product, and its identity, the four bytes
// host, channel, target and lun (the GUID the driver names it by). A matching
// (the platform's matching dictionary) selects them by type and, when given,
// vendor, product or identity. A task runs on a node opened exclusively (a
// node another client has open fails with EBUSY) through the generic
// driver's asynchronous interface (an sg_io_hdr written, its outcome read
// back), so that the caller can stop waiting for a device that does not
// answer: the driver then discards the task's outcome, and nothing is
// written into the caller's buffer afterwards.

#ifndef ONDREL_PLATFORM_SCSI_SCSI_TASK_HPP
#define ONDREL_PLATFORM_SCSI_SCSI_TASK_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ScsiMatching {
    int peripheralType = 0;
    std::optional<std::string> vendor;   // compared without the blanks that pad it
    std::optional<std::string> product;
    std::optional<std::vector<std::uint8_t>> guid;
};

struct ScsiDevice {
    std::string node;  // "/dev/sg0"
    std::vector<std::uint8_t> guid;  // host, channel, target, lun
    int peripheralType = 0;
    std::string vendor;
    std::string product;
    int lun = 0;
};

// The matching devices, in the order of their node names (sg0, sg1, ...,
// sg10); none when the class cannot be read.
std::vector<ScsiDevice> findScsiDevices(const ScsiMatching& matching);

enum class ScsiDirection { None, FromTarget, ToTarget };

struct ScsiTaskResult {
    int error = 0;  // an errno when the task could not be run (ECANCELED: abandoned); the rest is then meaningless
    std::uint8_t status = 0;  // the SCSI status byte (0 good, 2 check condition, 8 busy)
    std::size_t realized = 0;  // bytes moved
    std::vector<std::uint8_t> sense;  // with a check condition
    bool transportFailed = false;  // the host adapter or driver failed the task
};

// One exclusive use of a device node: opened by open(), closed with the object.
class ScsiTaskDevice
{
public:
    ScsiTaskDevice() = default;
    ~ScsiTaskDevice();
    ScsiTaskDevice(const ScsiTaskDevice&) = delete;
    ScsiTaskDevice& operator=(const ScsiTaskDevice&) = delete;

    // 0, or the errno of the open (EBUSY: another client holds the node).
    int open(const std::string& node);
    // Runs the task and waits for its outcome: at most the time-out (the
    // generic driver ends the task then) and a grace, or until `abandon`, a
    // descriptor, turns readable (-1: none), which answers ECANCELED.
    ScsiTaskResult execute(const std::uint8_t* cdb, std::size_t cdbLength, ScsiDirection direction,
                           std::uint8_t* buffer, std::size_t length, unsigned timeoutMs, int abandon = -1);

private:
    int fd = -1;
};

}  // namespace platform

#endif
