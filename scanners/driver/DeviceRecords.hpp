// The driver's records: how a device is reached (device_link), one attached
// scanner (device_record) and one opened scanner (driver_handle).
//
// Fields follow the order in which the driver documents them; the driver's
// routines fill and read them, the records themselves do nothing.

#ifndef ONDREL_SCANNERS_DRIVER_DEVICE_RECORDS_HPP
#define ONDREL_SCANNERS_DRIVER_DEVICE_RECORDS_HPP

#include "scanners/driver/DeviceTable.hpp"

#include <cstdint>
#include <string>

// Connection types: how commands reach a device and how it frames them.
enum connection_type : int {
    CONN_SCSI = 0,                // the SCSI generic layer
    CONN_USB_AVISION = 1,         // plain Avision: the command block padded to 10 bytes, a status byte
    CONN_USB_CONTROL = 2,         // the command block as a vendor control request, a 3-byte status
    CONN_USB_FUJITSU = 3,         // 31-byte packets, a 13-byte status
    CONN_USB_CANONDR = 4,         // 24-byte packets, one raw data read, a 16-byte status
    CONN_USB_CANONDR_SIZED = 5,   // as 4, data behind a 12-byte length header
    CONN_USB_CANONDR_COUNTED = 6, // as 4, data after a count query, an 8-byte status
    CONN_USB_PANASONIC = 7,       // 24-byte packets with header length 24, data behind a header
    CONN_USB_MFPP = 8,            // type 7 behind an "MFPP0300" prefix, a 44-byte status
};

// Where the plain Avision status byte comes from.
enum status_path_kind : int {
    STATUS_PATH_UNKNOWN = 0,
    STATUS_PATH_INTERRUPT = 1,
    STATUS_PATH_BULK = 2,
};

struct driver_handle;

struct device_link {
    int type = CONN_SCSI;
    // SCSI: the slot of sanei_scsi_open (-1 when closed). USB: the scanner
    // handle the connection was opened for (0 while probing), which scsi_cmd
    // hands to sense_handler; link_scanner() reads it back.
    std::int64_t scsi_handle = -1;
    int usb_device = -1;   // device number (-1 when closed)
    int usb_device2 = -1;  // a second USB device of the same scanner, or -1
    int status_path = STATUS_PATH_UNKNOWN;
    int read_source = 0;   // READ(10) image data: 0 main device, 1 second device only, 2 half from each
};

// The scanner handle of a USB connection, or null (also for a connection
// never opened for a scanner, whose field still says -1).
inline driver_handle* link_scanner(const device_link& link)
{
    if (link.type == CONN_SCSI || link.scsi_handle <= 0)
        return nullptr;
    return reinterpret_cast<driver_handle*>(static_cast<std::intptr_t>(link.scsi_handle));
}
inline void set_link_scanner(device_link& link, driver_handle* scanner)
{
    link.scsi_handle = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(scanner));
}

struct device_record {
    device_record* next = nullptr;
    std::string name;    // the USB location in hex, or a SCSI device's bracketed name
    std::string vendor;
    std::string model;
    std::string type;    // "flatbed scanner", "film scanner" or "sheetfed scanner"
    int link_type = CONN_SCSI;
    int status_path = STATUS_PATH_UNKNOWN;
    const device_table_row* table_row = nullptr;  // null for a device named by a configuration line
};

struct driver_handle {
    driver_handle* next = nullptr;
    device_record* dev = nullptr;
    // flags
    bool prepared = false;
    bool scanning = false;
    bool rear_pending = false;
    bool batch_running = false;
    bool jpeg_transfer = false;  // image data comes compressed
    bool media_flag = false;
    device_link connection;
    int sense_info = 0;  // set by sense_handler
    int eos_lines = 0;
};

#endif
