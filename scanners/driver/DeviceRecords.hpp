// The driver's records: how a device is reached (device_link), one attached
// scanner (device_record) and one opened scanner (driver_handle).
//
// Fields follow the order in which the driver documents them; the driver's
// routines fill and read them, the records themselves do nothing.

#ifndef ONDREL_SCANNERS_DRIVER_DEVICE_RECORDS_HPP
#define ONDREL_SCANNERS_DRIVER_DEVICE_RECORDS_HPP

#include "scanners/driver/Cancel.hpp"
#include "scanners/driver/DeviceTable.hpp"
#include "scanners/driver/SaneTypes.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
struct sanei_thread;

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
    // Held around each command by scsi_cmd (the scanner handle's lock), so
    // that a cancel on one thread never interleaves with the reader's
    // commands on another; null for a connection of no handle.
    std::recursive_mutex* command_lock = nullptr;
    // The scanner handle's cancel (Cancel.hpp), which refuses or bounds its
    // commands; null for a connection of no handle.
    cancel_signal* cancel = nullptr;
    // Why the last command failed, in words ("a read of 12288 bytes brought
    // 4096"), for whoever reports the failure; empty after a command that did
    // not fail. Written by the thread that runs the command.
    std::string fault;
    // The last command sent over USB failed without the device's answer:
    // the host's time-out or a cancel ended its last transfer. A command
    // refused before it went out leaves it as it was.
    bool unanswered = false;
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

// Indexes of device_record::area_width and area_length.
enum scan_area_index { AREA_FLATBED = 0, AREA_TRANSPARENCY = 1, AREA_FEEDER = 2 };

// device_kind values.
enum device_kind_value { KIND_FLATBED = 0, KIND_FILM = 1, KIND_SHEETFED = 2 };

constexpr int kFilmHolderNone = 255;

// One attached scanner: made by attach, kept until sane_scsiscan_exit. The
// probe fills the identity, geometry and capabilities; the first open adds
// the accessories and the mode and source lists.
struct device_record {
    device_record* next = nullptr;
    std::string name;    // the USB location in hex, or a SCSI device's bracketed name
    std::string vendor;  // the row's shown names, else the INQUIRY strings
    std::string model;
    std::string type;    // "flatbed scanner", "film scanner" or "sheetfed scanner"
    int link_type = CONN_SCSI;
    int status_path = STATUS_PATH_UNKNOWN;

    SANE_Range resolution_range;
    SANE_Range tlx_range, brx_range, tly_range, bry_range;  // fixed-point mm
    SANE_Range overscan_limits;                             // fixed-point mm, 0 to max_overscan
    SANE_Range scan_speed_range;
    int asic_code = 0;

    // Capabilities.
    bool first_open = false;
    bool extended_protocol = false;
    bool has_nvram = false;
    bool has_power_save = false;
    bool has_transparency = false;
    bool has_adf = false;
    bool has_duplex = false;
    bool duplex_one_pass = false;
    bool batch_flag = false;
    bool has_jpeg_transfer = false;
    bool detects_accessories = false;
    bool must_calibrate = false;
    bool gamma_persists = false;
    bool window_persists = false;
    bool has_color_matrix = false;
    bool pack_colors = false;
    bool pack_lines = false;
    bool limited_resolutions = false;
    bool mirror_front = false;
    bool mirror_rear = false;
    bool mirror_bytes = false;
    bool lamp_readable = false;
    bool lamp_switchable = false;
    bool has_exposure = false;
    bool has_ultrasonic = false;
    bool scan_mode2 = false;
    bool has_autocrop = false;  // no device has these two
    bool has_deskew = false;
    bool has_mech_deskew = false;
    bool has_feeder_select = false;
    bool has_overscan = false;
    bool has_background_raster = false;
    bool has_buttons = false;
    bool has_profiles = false;
    bool has_network = false;
    bool no_dropout = false;
    bool grey_channel_flag = false;
    bool wide_paper_quirk = false;

    int word_bits = 8;  // control-request family: 8 or 16
    int button_count = 0;
    int line_width = 0;  // pixels at the optical resolution
    int shading_target_max = 0;
    int x_offset_front = 0;  // 1/600 inch
    int x_offset_rear = 0;
    int device_kind = KIND_FLATBED;
    const char* mode_names[9] = {};  // null-terminated
    int mode_numbers[8] = {};
    int default_mode_index = 0;
    const char* source_names[6] = {};  // null-terminated
    int source_numbers[5] = {};
    int optical_dpi = 0;
    int max_dpi = 0;
    double area_width[3] = {};   // mm, by scan_area_index
    double area_length[3] = {};
    float rear_sensor_offset = 0;  // mm
    float max_overscan = 0;        // mm
    int color_align = 0;
    int gray_align = 0;
    int dither_align = 0;
    int lineart_align = 0;
    int channel_line_gap = 0;
    int channels = 3;
    int max_bit_depth = 8;
    int max_read_size = 0;  // bytes
    int read_granularity = 0;  // lines
    SANE_Range film_frame_range;
    int film_frame = 0;
    int film_holder = kFilmHolderNone;
    std::uint16_t data_type_qualifier = 0;  // bytes 4 and 5 of READ and SEND
    const device_table_row* table_row = nullptr;
};

constexpr int kGammaTables = 4;  // intensity, red, green, blue
constexpr int kGammaEntries = 256;

// The handle's options, by number (Options.hpp describes them).
enum option_number : int {
    OPT_NUM_OPTS = 0,
    OPT_MODE_GROUP,
    OPT_MODE,
    OPT_RESOLUTION,
    OPT_SPEED,
    OPT_PREVIEW,
    OPT_SOURCE,
    OPT_GEOMETRY_GROUP,
    OPT_TL_X,
    OPT_TL_Y,
    OPT_BR_X,
    OPT_BR_Y,
    OPT_OVERSCAN_TOP,
    OPT_OVERSCAN_BOTTOM,
    OPT_BACKGROUND,
    OPT_ENHANCEMENT_GROUP,
    OPT_BRIGHTNESS,
    OPT_CONTRAST,
    OPT_QSCAN,
    OPT_QCALIB,
    OPT_DROPOUT,
    OPT_GAMMA_VECTOR,
    OPT_GAMMA_VECTOR_R,
    OPT_GAMMA_VECTOR_G,
    OPT_GAMMA_VECTOR_B,
    OPT_EXPOSURE,
    OPT_IR,
    OPT_FRAME,
    OPT_POWER_SAVE_TIME,
    OPT_MESSAGE,
    OPT_PROFILES,
    OPT_NVRAM,  // "info"
    OPT_AUTOCROP,
    OPT_DESKEW,
    OPT_ULTRASONIC,
    OPT_MECH_DESKEW,
    NUM_OPTIONS,
};

// One option's value: a word (booleans, integers, fixed-point numbers) or a
// text. The four gamma options keep theirs in driver_handle::gamma_table.
struct option_value {
    SANE_Word w = 0;
    std::string s;
};

// Colour modes and sources by number.
enum color_mode_number : int {
    MODE_LINEART = 0,
    MODE_DITHERED = 1,
    MODE_GRAY = 2,
    MODE_GRAY12 = 3,
    MODE_GRAY16 = 4,
    MODE_COLOR = 5,
    MODE_COLOR12 = 6,
    MODE_COLOR16 = 7,
};

enum source_mode_number : int {
    SOURCE_NORMAL = 0,
    SOURCE_TRANSPARENCY = 1,
    SOURCE_ADF_FRONT = 2,
    SOURCE_ADF_BACK = 3,
    SOURCE_ADF_DUPLEX = 4,
};

// Where the options put the scan, in device terms (compute_parameters).
struct scan_geometry {
    int out_xres = 0, out_yres = 0;  // requested resolution
    int win_tlx = 0, win_tly = 0, win_brx = 0, win_bry = 0;  // device pixels
    int line_shift = 0;  // colour line distance of the sensor, device lines
    int rear_shift = 0;  // front to rear sensor, output lines
    bool interlaced = false;  // both sides of a sheet in one stream
    int dev_xres = 0, dev_yres = 0;
    int dev_mode = 0;
    int dev_pixels_per_line = 0, dev_bytes_per_line = 0, dev_lines = 0;
    int read_line_bytes = 0;   // one line as the device sends it
    int read_crop_offset = 0;  // the window inside a full-width line
};

// One opened scanner: made by sane_scsiscan_open, freed by
// sane_scsiscan_close; the device record outlives it.
struct driver_handle {
    driver_handle* next = nullptr;
    device_record* dev = nullptr;
    SANE_Option_Descriptor opt[NUM_OPTIONS] = {};
    option_value val[NUM_OPTIONS];
    int gamma_table[kGammaTables][kGammaEntries] = {};
    // flags
    bool prepared = false;
    // Written under state_lock; the caller's thread may read it without.
    std::atomic<bool> scanning{false};
    bool rear_pending = false;
    bool batch_running = false;
    bool jpeg_transfer = false;  // image data comes compressed
    bool media_flag = false;
    int page = 0;  // pages started in the current batch
    SANE_Parameters params;
    scan_geometry geometry;
    // The rear side of duplex and film scans waits here, in a file made at
    // the open (mode 0600) and removed at the close; empty when none.
    std::string rear_filename;
    int color_mode = MODE_GRAY;
    int source_mode = SOURCE_NORMAL;
    int source_dim = AREA_FLATBED;
    device_link connection;
    int read_fd = -1;  // the read end of the reader's pipe
    int write_fd = -1;  // its write end, the reader's while it runs
    sanei_thread* reader_thread = nullptr;  // the page's reader, null when none
    // The batch between the caller's thread, the reader and a cancel
    // (Scan.hpp). Guarded by state_lock with scanning, read_fd, write_fd and
    // reader_thread; changes are announced on state_changed. No thread holds
    // the lock while it waits for a device, the pipe or another thread.
    // - pipe_reading: sane_scsiscan_read waits on the pipe; a cancel leaves
    //   the read end to it rather than closing it under its feet.
    // - reader_joining: a thread is joining reader_thread; others wait.
    // - starting: the thread inside sane_scsiscan_start, none when none is.
    // - cancelling: a cancel is stopping the batch; starts are refused.
    // - page_open: the reader's page still owes the device its end (the
    //   sheet's release), which a cancel sends when the reader could not.
    // - page_bytes: what the caller has read of the page.
    bool pipe_reading = false;
    bool reader_joining = false;
    std::thread::id starting;
    bool cancelling = false;
    bool page_open = false;
    long long page_bytes = 0;
    std::mutex state_lock;
    std::condition_variable state_changed;
    cancel_signal cancel;
    std::recursive_mutex command_lock;  // see device_link::command_lock
    long lamp_check_first = 0;  // seconds of the system clock, 0 when unset
    long lamp_check_last = 0;
    int sense_info = 0;  // set by sense_handler
    int eos_lines = 0;
    // Why the last start or page ended in an error, in words ("command 28
    // (read): the scanner sent 3 of 12,288 bytes"); empty
    // when it did not, or nothing more than its status is known. Written by
    // the thread that ran the start or the page's reader, read once that
    // has returned.
    std::string fault;
    // Calibration: dark averages and white values, one per sample of a
    // line (Calibration.hpp); empty when none. The Canon DR calibration
    // leaves them for the reader's shading filter.
    std::vector<std::uint16_t> dark_data;
    std::vector<std::uint16_t> white_data;
    // The background lines scanned ahead of the paper, processed, front
    // side first (get_background_raster).
    std::vector<std::uint8_t> background_raster;
};

#endif
