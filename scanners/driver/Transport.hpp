// The driver's command transport: every command block the driver sends goes
// through scsi_cmd.
//
// Over SCSI the command is a task of the SCSI layer (SaneiScsi.hpp). Over USB
// scsi_cmd frames it the way the device's family expects (connection types,
// DeviceRecords.hpp), moves its data over the bulk pipes of the USB access
// layer, reads the family's status block, and on a check condition fetches
// the sense data itself and decodes it with sense_handler. A command is tried
// up to three times (INQUIRY twice) when a transfer fails; busy devices are
// reported, never waited for.
//
// A connection of a scanner handle follows the handle's cancel
// (Cancel.hpp): while it is raised every command fails at once with 2
// (cancelled), and abort_commands ends those in flight; while it winds down
// no transfer waits past its deadline. The main thread's commands end so
// too while the program asks it to quit (velt_usb_waits_end).
//
// Threads: each command holds the connection's command lock. The USB
// time-out scsi_cmd sets is process-wide, and the MFPP sequence number is
// shared by all devices. abort_commands may come from any thread.

#ifndef ONDREL_SCANNERS_DRIVER_TRANSPORT_HPP
#define ONDREL_SCANNERS_DRIVER_TRANSPORT_HPP

#include "scanners/driver/DeviceRecords.hpp"
#include "scanners/usb/SaneStatus.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// The sense bytes a sense handler is given: at least this many, zero past
// what the device sent.
constexpr std::size_t kSenseBufferLength = 44;

// The connection's fault when its scanner has left the bus.
inline constexpr const char* kScannerGone = "the scanner is gone from the bus";

// Decodes sense data for the connection it was opened for; `argument` is what
// was given at the open (the scanner handle for the driver's connections).
using sense_handler_routine = SANE_Status (*)(int descriptor, const std::uint8_t* sense, void* argument);

// Sends one command. `data_in` and `data_in_length` may be null; a data-in
// phase happens only when both are given and the length is not 0. On return
// the length holds the bytes delivered: for the length-header families the
// header's length, after a failed read what arrived. Answers 0, 3 (busy), 4
// (a failed count query), 9 (attempts exhausted, a send failure the status
// confirms, or a scanner gone from the bus: its fault is then kScannerGone),
// 10 (no memory), or what sense_handler makes of the sense.
//
// A READ of image data over USB takes data the device hands out once: it is
// never sent again once its answer may have begun, since the device would
// answer it with the data after those. When the host's time-out ends one of
// its transfers the transport reads on at the same answer, which a late
// device still sends; when its data come short of what the device was to
// send (the bytes asked, or what a header or count said) and no residue
// accounts for the rest, or more comes than was asked, it ends with 9 and
// the connection's fault says what the scanner sent against what was asked
// ("the scanner sent 3 of 79,872 bytes").
SANE_Status scsi_cmd(device_link* connection, const std::uint8_t* cdb, std::size_t cdb_length,
                     const std::uint8_t* data_out, std::size_t data_out_length, std::uint8_t* data_in,
                     std::size_t* data_in_length);

// Cuts off the commands in flight on the connection: USB transfers are
// aborted and later ones refused until resume_commands; a SCSI task's wait
// ends.
void abort_commands(device_link* connection);
void resume_commands(device_link* connection);
// The longest any USB transfer of the driver waits, in milliseconds ("option
// max-usb-timeout" of the configuration): a longer time-out of a command
// waits this long instead, and the fault of a command that ran out of time
// names the wait. 0, as at start: every command waits its own time-outs.
extern std::atomic<int> max_usb_timeout;
// Sets the USB access layer's time-out for the connection's next transfers:
// `milliseconds`, bounded by max_usb_timeout and the handle's cancel.
void set_usb_timeout(const device_link* connection, int milliseconds);

// Reads one Avision status block (1 byte, 3 for the control-request family)
// from where the connection's status path says, learning the path on the
// first block that arrives: 0 good, 3 busy, 4 check condition, or the failed
// read's status (9 when nothing arrived, or more than a block: data where
// the status was due).
SANE_Status scanner_usb_status(device_link* connection, int attempts, int timeout_ms);

// Decodes fixed-format sense data. `scanner_handle` (a driver_handle, may be
// null) receives the information field and the end-of-image line count where
// its family reports them. The descriptor is not used (callers pass -1).
SANE_Status sense_handler(int descriptor, const std::uint8_t* sense, void* scanner_handle);

// Sense data in words, for a failure's report: "sense key 4 (hardware
// error), code 44/00", or that the data carry no valid code.
std::string describe_sense(const std::uint8_t* sense);
// A byte as two upper-case hexadecimal digits; a command's name, "28
// (read)" or "E4".
std::string hex_byte(unsigned value);
std::string command_name(std::uint8_t operation);

// The MFPP control packet of the start (kMfppStart) and cancel (kMfppCancel)
// sequences, sent with one bulk write and answered with kMfppAnswerLength
// bytes; it takes the next MFPP sequence number.
constexpr std::size_t kMfppControlLength = 32;
constexpr std::size_t kMfppAnswerLength = 28;
constexpr std::uint8_t kMfppStart = 0x11;
constexpr std::uint8_t kMfppCancel = 0x21;
void mfpp_control_packet(std::uint8_t operation, std::uint8_t packet[kMfppControlLength]);

#endif
