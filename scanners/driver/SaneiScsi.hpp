// The driver's SCSI layer: SCSI scanners named, opened into slots and sent
// commands over the platform's SCSI task client.
//
// A device's name is its identity (host, channel, target and lun bytes) in
// lower-case hex between angle brackets: "<00000300>". A slot remembers the
// name's bytes and the sense handler given at the open; a command looks the
// device up by those bytes, takes it exclusively for the command's duration
// and runs it, by default with a 120 s time-out. A check condition's sense data goes to
// the slot's sense handler, whose status is the command's (9 without one).
//
// Threads: the slot table is process-wide and unlocked.

#ifndef ONDREL_SCANNERS_DRIVER_SANEI_SCSI_HPP
#define ONDREL_SCANNERS_DRIVER_SANEI_SCSI_HPP

#include "platform/scsi/ScsiTask.hpp"
#include "scanners/driver/Transport.hpp"
#include "scanners/usb/SaneStatus.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

// The largest transfer sanei_scsi_open_extended admits.
constexpr int sanei_scsi_max_request_size = 131072;
// The time-out of every SCSI task, in seconds.
constexpr int sane_scsicmd_timeout = 120;

using sanei_scsi_attach_routine = SANE_Status (*)(const char* device_name);

// The platform's matching for SCSI devices of a peripheral type and, when
// given (not null), a vendor, product and identity.
void CreateMatchingDictionaryForSTUC(int peripheral_type, const char* vendor, const char* product,
                                     const std::uint8_t* guid, std::size_t guid_length,
                                     platform::ScsiMatching* dictionary);

// Calls attach with the name of every scanner (peripheral type 6), then every
// processor device (type 3), whose vendor and model match (null matches any);
// a lun of -1 matches any lun. The type, bus, channel and id do not take part.
void sanei_scsi_find_devices(const char* vendor, const char* model, const char* type, int bus, int channel, int id,
                             int lun, sanei_scsi_attach_routine attach);

// 0 and the slot, 4 for a malformed name, 10 when no slot can be made.
SANE_Status sanei_scsi_open(const char* device_name, int* slot, sense_handler_routine handler, void* argument);
// The same, and lowers *buffer_size to sanei_scsi_max_request_size.
SANE_Status sanei_scsi_open_extended(const char* device_name, int* slot, sense_handler_routine handler,
                                     void* argument, int* buffer_size);
void sanei_scsi_close(int slot);
// Runs one command: a data-in buffer (cleared first) when data_in and a
// non-zero length are given, else the data-out buffer. 0 and the bytes moved
// in *data_in_length; 4 for a slot without a device name or a device that is
// not attached; 9 when the task fails; after a check condition the sense
// handler's status (with the bytes that did move). The wait for the device
// lasts at most `timeout_ms` (and a grace) and ends early with 2 (cancelled)
// once `abandon`, a descriptor, is readable (-1: never). A failure's cause
// goes to `fault` when given.
SANE_Status sanei_scsi_cmd2(int slot, const std::uint8_t* cdb, std::size_t cdb_length, const std::uint8_t* data_out,
                            std::size_t data_out_length, std::uint8_t* data_in, std::size_t* data_in_length,
                            int abandon = -1, unsigned timeout_ms = sane_scsicmd_timeout * 1000,
                            std::string* fault = nullptr);

#endif
