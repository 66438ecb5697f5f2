// The driver's SCSI layer over the platform's SCSI task client.

#include "scanners/driver/SaneiScsi.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Sends SCSI commands to devices known by their identity bytes rather than by an open descriptor.
// A search hands out names that spell those bytes in hex; opening a name parses it back and stores
// the bytes with a sense handler in a slot table, without contacting the device. Each command then
// looks the device up again by these bytes, opens it, runs one task and turns the outcome into a
// SANE status, asking the slot's handler when the device reports sense. A slot must therefore be
// opened before a command uses it, and stays taken until it is closed.
constexpr int kScanner = 6;
// SCSI peripheral device types: 6 is a scanner, 3 a processor. Searches and commands try both,
// scanners first.
constexpr int kProcessor = 3;
constexpr std::size_t kSlotGrowth = 8;
constexpr std::uint8_t kCheckCondition = 0x02;

struct fd_slot {
    bool in_use = false;
    bool fake_fd = false;  // no descriptor stays open behind a slot
    sense_handler_routine sense_handler = nullptr;
    void* sense_arg = nullptr;
    std::vector<std::uint8_t> guid;
};

// A slot number is an index into this table, so it stays valid when the table grows, whereas a
// pointer to an element does not.
std::vector<fd_slot> fd_info;
std::size_t num_alloced = 0;

// Writes two lowercase hex digits per byte between angle brackets: the bytes 0x0a 0xff give
// "<0aff>". parse_name is the inverse.
std::string device_name(const std::vector<std::uint8_t>& guid)
{
    std::string name = "<";
    for (std::uint8_t byte : guid) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        name += pair;
    }
    return name + ">";
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The identity bytes of a name, or false when it is malformed.
bool parse_name(const char* name, std::vector<std::uint8_t>& guid)
{
    const std::size_t length = std::strlen(name);
    // Two brackets plus digit pairs always make an even length, and the minimum of 3 rejects "<>",
    // so an accepted name yields at least one byte.
    if (length < 3 || length % 2 != 0 || name[0] != '<' || name[length - 1] != '>')
        return false;
    guid.clear();
    // For "<0aff>" (length 6) the pairs start at 1 and 3; at 5 the second digit would fall on the
    // closing bracket's far side, so the loop ends.
    for (std::size_t i = 1; i + 1 < length; i += 2) {
        const int high = hex_digit(name[i]);
        const int low = hex_digit(name[i + 1]);
        if (high < 0 || low < 0)
            return false;
        guid.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return true;
}

// Null for a negative number, one past the table or a slot that is not in use, so callers need
// only this one check.
fd_slot* slot_of(int slot)
{
    if (slot < 0 || static_cast<std::size_t>(slot) >= num_alloced || !fd_info[static_cast<std::size_t>(slot)].in_use)
        return nullptr;
    return &fd_info[static_cast<std::size_t>(slot)];
}

}  // namespace

void CreateMatchingDictionaryForSTUC(int peripheral_type, const char* vendor, const char* product,
                                     const std::uint8_t* guid, std::size_t guid_length,
                                     platform::ScsiMatching* dictionary)
{
    *dictionary = {};
    dictionary->peripheralType = peripheral_type;
    if (vendor)
        dictionary->vendor = vendor;
    if (product)
        dictionary->product = product;
    if (guid)
        dictionary->guid = std::vector<std::uint8_t>(guid, guid + guid_length);
}

void sanei_scsi_find_devices(const char* vendor, const char* model, const char*, int, int, int, int lun,
                             sanei_scsi_attach_routine attach)
{
    for (int type : {kScanner, kProcessor}) {
        platform::ScsiMatching matching;
        CreateMatchingDictionaryForSTUC(type, vendor, model, nullptr, 0, &matching);
        for (const platform::ScsiDevice& device : platform::findScsiDevices(matching)) {
            // A negative lun accepts every unit.
            if (lun >= 0 && device.lun != lun)
                continue;
            // The text lives only until attach returns, so a routine that keeps the name must copy
            // it.
            attach(device_name(device.guid).c_str());
        }
    }
}

SANE_Status sanei_scsi_open(const char* device_name, int* slot, sense_handler_routine handler, void* argument)
{
    std::vector<std::uint8_t> guid;
    if (!device_name || !parse_name(device_name, guid))
        return SANE_STATUS_INVALID;
    std::size_t free_slot = 0;
    while (free_slot < num_alloced && fd_info[free_slot].in_use)
        ++free_slot;
    // Every slot is taken, or none exists yet: the first open grows the table from 0 to 8 and
    // takes slot 0, and a ninth simultaneous open grows it to 16 and takes slot 8.
    if (free_slot == num_alloced) {
        try {
            fd_info.resize(num_alloced + kSlotGrowth);
        } catch (const std::bad_alloc&) {
            return SANE_STATUS_NO_MEM;
        }
        // Counted only after the resize succeeded, so a failed allocation leaves the count
        // matching the table.
        num_alloced += kSlotGrowth;
    }
    fd_slot& taken = fd_info[free_slot];
    taken.in_use = true;
    taken.fake_fd = true;
    taken.sense_handler = handler;
    taken.sense_arg = argument;
    taken.guid = std::move(guid);
    *slot = static_cast<int>(free_slot);
    return SANE_STATUS_GOOD;
}

SANE_Status sanei_scsi_open_extended(const char* device_name, int* slot, sense_handler_routine handler,
                                     void* argument, int* buffer_size)
{
    // The buffer size is only ever lowered to the layer's limit; a smaller request stays as it is,
    // and a failed open leaves it alone.
    const SANE_Status status = sanei_scsi_open(device_name, slot, handler, argument);
    if (status == SANE_STATUS_GOOD && buffer_size && *buffer_size > sanei_scsi_max_request_size)
        *buffer_size = sanei_scsi_max_request_size;
    return status;
}

void sanei_scsi_close(int slot)
{
    // Resetting the whole slot drops the identity and the handler and makes the number available
    // to the next open. Closing an unknown slot does nothing.
    if (fd_slot* open = slot_of(slot))
        *open = fd_slot{};
}

SANE_Status sanei_scsi_cmd2(int slot, const std::uint8_t* cdb, std::size_t cdb_length, const std::uint8_t* data_out,
                            std::size_t data_out_length, std::uint8_t* data_in, std::size_t* data_in_length,
                            int abandon, unsigned timeout_ms, std::string* fault)
{
    // Fills the fault text, if wanted, and passes the status through. The invalid-slot,
    // device-not-found and cancelled returns bypass it, so they leave the caller's text unchanged.
    const auto failed = [fault, cdb](SANE_Status status, const std::string& why) {
        if (fault)
            *fault = "command " + command_name(cdb[0]) + ": " + why;
        return status;
    };
    const fd_slot* open = slot_of(slot);
    if (!open || open->guid.empty())
        return SANE_STATUS_INVALID;
    std::vector<platform::ScsiDevice> found;
    for (int type : {kScanner, kProcessor}) {
        platform::ScsiMatching matching;
        CreateMatchingDictionaryForSTUC(type, nullptr, nullptr, open->guid.data(), open->guid.size(), &matching);
        found = platform::findScsiDevices(matching);
        if (!found.empty())
            break;
    }
    if (found.empty())
        return SANE_STATUS_INVALID;

    platform::ScsiTaskDevice device;
    if (const int error = device.open(found.front().node); error != 0)
        return failed(SANE_STATUS_IO_ERROR, found.front().node + ": " + std::strerror(error));
    // The direction follows from the buffers: a non-empty input buffer makes it a read and
    // data_out is ignored; otherwise it is a write, of zero bytes when data_out is null.
    const bool reading = data_in && data_in_length && *data_in_length > 0;
    // Cleared first, so that a short transfer does not leave the caller's old bytes behind the
    // received ones.
    if (reading)
        std::memset(data_in, 0, *data_in_length);
    const platform::ScsiTaskResult task =
        reading ? device.execute(cdb, cdb_length, platform::ScsiDirection::FromTarget, data_in, *data_in_length,
                                 timeout_ms, abandon)
                : device.execute(cdb, cdb_length, platform::ScsiDirection::ToTarget,
                                 const_cast<std::uint8_t*>(data_out), data_out ? data_out_length : 0,
                                 timeout_ms, abandon);
    if (task.error == ECANCELED)
        return SANE_STATUS_CANCELLED;
    if (task.error)
        return failed(SANE_STATUS_IO_ERROR, task.error == ENODEV ? kScannerGone
                                                                 : std::string("the task failed: ") +
                                                                       std::strerror(task.error));
    if (task.transportFailed)
        return failed(SANE_STATUS_IO_ERROR, "the bus failed the transfer");
    // Set before the SCSI status is examined, so a read that ends with sense still reports what
    // came: 65536 asked and 4096 received gives 4096. The error returns above leave the requested
    // length in place.
    if (reading)
        *data_in_length = task.realized;
    if (task.status == 0)
        return SANE_STATUS_GOOD;
    // Only a check condition that brought sense, on a slot with a handler, can be interpreted; any
    // other nonzero status, such as 0x08 (busy), becomes an I/O error.
    if (task.status != kCheckCondition || task.sense.empty() || !open->sense_handler)
        return failed(SANE_STATUS_IO_ERROR, "the scanner ended it with SCSI status " + hex_byte(task.status) +
                                                (task.status == kCheckCondition ? " and no sense" : ""));
    // The sense goes to the handler given at the open, as over USB.
    std::uint8_t sense[kSenseBufferLength] = {};
    // Shorter sense is padded with the buffer's zeros, and longer sense is cut to its size.
    std::memcpy(sense, task.sense.data(), std::min(task.sense.size(), sizeof sense));
    // The handler's verdict is final: if it returns good, the command succeeds despite the check
    // condition. It receives -1 in place of a descriptor.
    const SANE_Status status = open->sense_handler(-1, sense, open->sense_arg);
    return status == SANE_STATUS_GOOD ? status : failed(status, describe_sense(sense));
}
