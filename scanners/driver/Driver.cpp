// The driver's entry points and its process-wide lists of devices and open
// handles.

#include "scanners/driver/Driver.hpp"

#include "scanners/driver/Attach.hpp"
#include "scanners/driver/Calibration.hpp"
#include "scanners/driver/Commands.hpp"
#include "scanners/driver/Config.hpp"
#include "scanners/driver/Geometry.hpp"
#include "scanners/driver/Options.hpp"
#include "scanners/driver/ReaderThread.hpp"
#include "scanners/driver/Scan.hpp"
#include "scanners/driver/SaneiScsi.hpp"
#include "scanners/driver/Transport.hpp"
#include "scanners/driver/Window.hpp"
#include "scanners/usb/VeltUsb.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <unistd.h>
#include <vector>

// Starting the driver and listing, opening and closing scanners all work on two linked lists, the
// device records and the open handles. sane_scsiscan_init reads the configuration, then walks the
// device table and gives the probes the attach callbacks. sane_scsiscan_open links a new handle
// and passes it to prepare, which connects, identifies the device, runs the setup a device needs
// once, builds the options and calibrates film scanners. Closing takes the handle off its list
// before anything else, and sane_scsiscan_exit closes the handles before it deletes the records
// they point to.
device_record* first_dev = nullptr;
int num_devices = 0;
driver_handle* first_handle = nullptr;
int static_calib_list[3] = {};

namespace {

// The strings belong to the device records and devlist points into this vector, so a list handed
// out is good only while the records and both vectors stay unchanged.
std::vector<SANE_Device> descriptions;
std::vector<const SANE_Device*> devlist;

constexpr std::uint8_t kAccessoriesDataType = 0x64;
constexpr std::uint8_t kLongPaperDataType = 0x8C;
constexpr std::size_t kLongPaperPageLength = 128;
// Canon DR feeders shorter than this get the long-paper setting.
constexpr double kCanonDrLongPaperBelow = 990;
constexpr double kCanonDrLongPaper = 1000;
constexpr std::uint32_t kCanonDrLongPaperLimit = 1000000;

// "option max-usb-timeout MS": the milliseconds, a whole number above 0.
void read_usb_timeout_limit(const char* rest)
{
    std::string word;
    const bool read = sanei_config_get_string(rest, word) != nullptr;
    char* end = nullptr;
    const long value = read && !word.empty() ? std::strtol(word.c_str(), &end, 10) : 0;
    // The order of the tests matters: end is still null when no word was read, but value is then 0
    // and the first test settles it before *end is looked at. "250ms" is read as 250 and refused
    // by the last test, as end stops at the m.
    if (value <= 0 || value > std::numeric_limits<int>::max() || *end != '\0') {
        std::fprintf(stderr, "%s: option max-usb-timeout wants a number of milliseconds above 0, not \"%s\"; ignored\n",
                     kConfigFileName, word.c_str());
        return;
    }
    max_usb_timeout = static_cast<int>(value);
}

// "option static-red-calib" and its siblings, and the USB time-out limit.
void read_option(const char* rest)
{
    std::string word;
    rest = sanei_config_get_string(rest, word);
    if (!rest)
        return;
    // An option name that matches none of these is passed over without a message.
    if (word == "static-red-calib")
        static_calib_list[0] = 1;
    else if (word == "static-green-calib")
        static_calib_list[1] = 1;
    else if (word == "static-blue-calib")
        static_calib_list[2] = 1;
    else if (word == "max-usb-timeout")
        read_usb_timeout_limit(rest);
}

void read_configuration()
{
    // A limit the file no longer sets is gone.
    max_usb_timeout = 0;
    std::FILE* file = sanei_config_open(kConfigFileName);
    // A missing configuration file is no error: the table's rows are probed all the same.
    if (!file)
        return;
    char line[kConfigLineLength];
    while (sanei_config_read(line, sizeof line, file)) {
        std::string first;
        const char* rest = sanei_config_get_string(line, first);
        // An unclosed quote makes the line unreadable: it is skipped whole.
        if (!rest || first.empty() || first[0] == '#')
            continue;
        // Lines starting with "usb" are passed over, since USB devices are found by the table's
        // identifiers. Any other first word makes the line a SCSI device pattern, and the matcher
        // gets the whole line rather than the rest of it.
        if (first == "option")
            read_option(rest);
        else if (first != "usb")
            sanei_config_attach_matching_devices(line, attach_one_scsi);
    }
    std::fclose(file);
}

// The default curve of every gamma table: gamma 1/2.2, lifted and cut to
// the 0 to 255 range.
void fill_default_gamma(driver_handle* handle)
{
    for (int i = 0; i < kGammaEntries; ++i) {
        // Entries 0 and 1 come out below 0 and are cut to 0. An i of 128 gives an x of about 0.789
        // and the entry 201, and an i of 255 gives about 1.125, which is cut to 255.
        const double x = std::pow(i / 255.0, 0.45454544) * 1.2500001 - 0.12500001;
        const int entry = x < 0 ? 0 : x > 1 ? 255 : static_cast<int>(x * 255);
        for (auto& table : handle->gamma_table)
            table[i] = entry;
    }
}

// Walks the links rather than the handles, so the first entry needs no special case. The argument
// is only compared until it is found, so a handle that is not on the list gives null without being
// dereferenced.
driver_handle* unlink_handle(driver_handle* handle)
{
    for (driver_handle** link = &first_handle; *link; link = &(*link)->next) {
        if (*link == handle) {
            *link = handle->next;
            return handle;
        }
    }
    return nullptr;
}

// The accessories the device reports: its feeder, transparency unit and
// duplex unit.
SANE_Status read_accessories(driver_handle* handle)
{
    device_record* dev = handle->dev;
    std::uint8_t answer[8] = {};
    std::size_t length = sizeof answer;
    const SANE_Status status =
        read_data(&handle->connection, kAccessoriesDataType, dev->data_type_qualifier, answer, &length);
    if (!status_continues(status))
        return status;
    // Only a complete answer of 8 bytes is used; a shorter one leaves the record as the probe
    // filled it. The feeder, transparency and duplex flags are only switched on here, so an
    // accessory the probe found is not lost.
    if (length == sizeof answer) {
        if (answer[0] == 1)
            dev->has_adf = true;
        if (answer[1] == 1 && !(dev->table_row->feature_word2 & kWord2NoTransparencyAccessory))
            dev->has_transparency = true;
        if (answer[2] == 2) {
            dev->has_duplex = true;
            // This replaces what the probe recorded: a duplex unit reported here means separate
            // passes and a mirrored rear side.
            dev->duplex_one_pass = false;
            dev->mirror_rear = true;
        }
    }
    return SANE_STATUS_GOOD;
}

// Canon DR models with short feeders take paper up to a metre once told so.
void set_long_paper(driver_handle* handle)
{
    device_record* dev = handle->dev;
    // Neither exchange below can fail the open: the routine returns nothing, and the new length is
    // recorded before the device is asked.
    dev->area_length[AREA_FEEDER] = kCanonDrLongPaper;
    std::uint8_t page[kLongPaperPageLength] = {};
    std::size_t length = sizeof page;
    if (read_data(&handle->connection, kLongPaperDataType, 0x0001, page, &length) != SANE_STATUS_GOOD)
        return;
    // The page was read first so that only these four bytes change. The limit goes high byte
    // first: 1000000 is 0x000F4240, so bytes 16 to 19 become 00, 0F, 42 and 40.
    page[16] = static_cast<std::uint8_t>(kCanonDrLongPaperLimit >> 24);
    page[17] = static_cast<std::uint8_t>(kCanonDrLongPaperLimit >> 16);
    page[18] = static_cast<std::uint8_t>(kCanonDrLongPaperLimit >> 8);
    page[19] = static_cast<std::uint8_t>(kCanonDrLongPaperLimit);
    send_data(&handle->connection, kLongPaperDataType, 0x0001, page, sizeof page);
}

// What the first open of a device learns and sets up.
SANE_Status first_open(driver_handle* handle)
{
    device_record* dev = handle->dev;
    const device_family family = family_of(dev->table_row);
    // Control-request devices are not waited for.
    if (family != FAMILY_CONTROL_REQUEST) {
        const SANE_Status status = wait_ready(&handle->connection, 1);
        if (!status_continues(status))
            return status;
    }
    if (dev->detects_accessories) {
        if (const SANE_Status status = read_accessories(handle); status != SANE_STATUS_GOOD)
            return status;
    }
    if (dev->device_kind == KIND_FILM) {
        const SANE_Status status = get_frame_info(handle);
        if (!status_continues(status))
            return status;
    }
    // The threshold of 990 lies below the 1000 that set_long_paper records, so a feeder already
    // extended does not qualify again.
    if (family == FAMILY_CANON_DR && (dev->table_row->feature_word3 & kWord3LongPaper) &&
        dev->area_length[AREA_FEEDER] < kCanonDrLongPaperBelow)
        set_long_paper(handle);
    // The lists are built after the steps that can still change the record, such as a feeder found
    // by read_accessories.
    make_mode_and_source_lists(dev);
    // Cleared only when every step has passed, so after a failure the next open repeats the whole
    // setup.
    dev->first_open = false;
    return SANE_STATUS_GOOD;
}

// The rear side's file, made now so that no one else can take its name.
SANE_Status make_rear_file(driver_handle* handle)
{
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/scsiscan-rear-XXXXXX";
    // mkstemp writes the final name over the X characters, so it needs a writable copy with its
    // own terminator.
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    const int fd = mkstemp(path.data());  // mode 0600
    if (fd < 0)
        return SANE_STATUS_NO_MEM;
    // Only the name is kept; the empty file stays on disk until free_handle removes it.
    close(fd);
    handle->rear_filename = path.data();
    return SANE_STATUS_GOOD;
}

SANE_Status open_connection(driver_handle* handle)
{
    device_record* dev = handle->dev;
    // The SCSI layer gets the address of max_read_size and can change the size recorded for the
    // device. On both paths sense_handler is registered with this handle as its argument, so the
    // handle must outlive the connection.
    if (handle->connection.type == CONN_SCSI) {
        int slot = -1;
        const SANE_Status status =
            sanei_scsi_open_extended(dev->name.c_str(), &slot, sense_handler, handle, &dev->max_read_size);
        handle->connection.scsi_handle = slot;
        return status;
    }
    return conn_open(dev->name.c_str(), &handle->connection, sense_handler, handle);
}

// Asks for the identity on the fresh connection and drops the answer: only the status counts. The
// control-request family takes the vendor inquiry, here just 5 bytes of it, and the other families
// a 48-byte INQUIRY.
SANE_Status identify_again(driver_handle* handle)
{
    if (family_of(handle->dev->table_row) == FAMILY_CONTROL_REQUEST) {
        std::uint8_t header[5];
        return inquiry2(&handle->connection, header, sizeof header, 0, 0);
    }
    std::uint8_t answer[48];
    return inquiry(&handle->connection, answer, sizeof answer, 0, 0);
}

// A film scanner is calibrated at its optical resolution when it is opened,
// then its holder is brought into place.
SANE_Status calibrate_film_scanner(driver_handle* handle)
{
    // The chosen resolution is set aside and put back whether or not the calibration works: no
    // step returns early, each is merely skipped after a failure.
    const SANE_Word resolution = handle->val[OPT_RESOLUTION].w;
    handle->val[OPT_RESOLUTION].w = handle->dev->optical_dpi;
    SANE_Status status = compute_parameters(handle);
    if (status == SANE_STATUS_GOOD)
        status = set_window(handle);
    if (status == SANE_STATUS_GOOD)
        status = normal_calibration(handle);
    if (status == SANE_STATUS_GOOD)
        status = object_position(handle, 2);
    handle->val[OPT_RESOLUTION].w = resolution;
    return status;
}

// Opens the handle's device and prepares it; a failure leaves the
// connection closed.
SANE_Status prepare(driver_handle* handle)
{
    SANE_Status status = open_connection(handle);
    if (status != SANE_STATUS_GOOD)
        return status;
    status = identify_again(handle);
    if (status == SANE_STATUS_GOOD && handle->dev->first_open)
        status = first_open(handle);
    // The options come after first_open, which builds the mode and source lists, and before the
    // film calibration, which reads and changes the resolution option.
    if (status == SANE_STATUS_GOOD)
        build_options(handle);
    const device_record* dev = handle->dev;
    if (status == SANE_STATUS_GOOD && (dev->has_duplex || dev->device_kind == KIND_FILM))
        status = make_rear_file(handle);
    if (status == SANE_STATUS_GOOD && dev->device_kind == KIND_FILM)
        status = calibrate_film_scanner(handle);
    // The handle and its rear file are left alone here; sane_scsiscan_open frees both when this
    // fails.
    if (status != SANE_STATUS_GOOD)
        conn_close(&handle->connection);
    return status;
}

// The file is removed first because its name is stored in the handle. The caller must already have
// unlinked the handle and closed its connection.
void free_handle(driver_handle* handle)
{
    if (!handle->rear_filename.empty())
        unlink(handle->rear_filename.c_str());
    delete handle;
}

}  // namespace

SANE_Status sane_scsiscan_init(SANE_Int* version_code, SANE_Auth_Callback)
{
    velt_usb_init();
    sanei_thread_init();
    if (version_code)
        *version_code = kDriverVersionCode;
    begin_probe();
    // This runs before the loop below points attaching_hw at a row, and it sets the USB time-out
    // limit before the USB probes start.
    read_configuration();

    SANE_Status last_failure = SANE_STATUS_GOOD;
    for (const device_table_row& row : driver_device_table) {
        // The probes are given only a callback, so the row being tried is published through this
        // global.
        attaching_hw = &row;
        if (row.scsi_vendor)
            sanei_scsi_find_devices(row.scsi_vendor, row.scsi_product, nullptr, -1, -1, -1, -1, attach_one_scsi);
        // Both identifiers must be set, as 0 stands for none. A row with SCSI strings as well is
        // probed over both links.
        if (row.usb_vendor_id && row.usb_product_id) {
            const SANE_Status status = velt_usb_find_devices(row.usb_vendor_id, row.usb_product_id, attach_one_usb);
            if (status != SANE_STATUS_GOOD)
                last_failure = status;
        }
    }
    attaching_hw = nullptr;
    end_probe();
    // The count includes devices kept from an earlier init, so a later run that finds nothing new
    // still answers GOOD.
    return num_devices > 0 ? SANE_STATUS_GOOD : last_failure;
}

SANE_Status sane_scsiscan_get_devices(const SANE_Device*** device_list, bool)
{
    devlist.clear();
    descriptions.clear();
    try {
        // All the memory is claimed here, where running out can still be answered. With
        // num_devices matching the list, the push_back calls below never reallocate, so the
        // pointers taken into descriptions stay valid.
        descriptions.reserve(static_cast<std::size_t>(num_devices));
        devlist.reserve(static_cast<std::size_t>(num_devices) + 1);
    } catch (const std::bad_alloc&) {
        return SANE_STATUS_NO_MEM;
    }
    for (const device_record* dev = first_dev; dev; dev = dev->next)
        descriptions.push_back({dev->name.c_str(), dev->vendor.c_str(), dev->model.c_str(), dev->type.c_str()});
    for (const SANE_Device& description : descriptions)
        devlist.push_back(&description);
    devlist.push_back(nullptr);
    *device_list = devlist.data();
    return SANE_STATUS_GOOD;
}

SANE_Status sane_scsiscan_open(const char* name, driver_handle** out)
{
    device_record* dev = first_dev;
    if (name && *name) {
        while (dev && dev->name != name)
            dev = dev->next;
        // Only a name already on the list gets this far. attach receives the address of dev and
        // can change it, and the null test below covers the result.
        if (dev)
            attach(name, dev->link_type, &dev);
    }
    if (!dev)
        return SANE_STATUS_INVALID;

    auto* handle = new (std::nothrow) driver_handle;
    if (!handle)
        return SANE_STATUS_NO_MEM;
    handle->dev = dev;
    handle->connection.type = dev->link_type;
    handle->connection.status_path = dev->status_path;
    // The connection borrows the handle's lock and cancel flag by address, so the handle must not
    // be moved or copied while connected.
    handle->connection.command_lock = &handle->command_lock;
    handle->connection.cancel = &handle->cancel;
    fill_default_gamma(handle);
    handle->next = first_handle;
    first_handle = handle;

    const SANE_Status status = prepare(handle);
    if (status != SANE_STATUS_GOOD) {
        // The caller never gets this handle, so it would never be closed.
        unlink_handle(handle);
        // prepare has already closed the connection, so only the rear file and the memory are left
        // to release.
        free_handle(handle);
        return status;
    }
    *out = handle;
    return SANE_STATUS_GOOD;
}

void sane_scsiscan_close(driver_handle* handle)
{
    if (!handle || !unlink_handle(handle))
        return;
    // A running page's reader still uses the connection: it ends first.
    if (handle->scanning)
        do_cancel(handle);
    if (conn_is_open(&handle->connection))
        conn_close(&handle->connection);
    slave_dev.clear();
    free_handle(handle);
}

void sane_scsiscan_exit()
{
    // Each close takes the first handle off the list, so the loop ends. Handles go before records
    // because each holds a pointer to one.
    while (first_handle)
        sane_scsiscan_close(first_handle);
    while (first_dev) {
        device_record* next = first_dev->next;
        delete first_dev;
        first_dev = next;
    }
    num_devices = 0;
    // These entries point at strings of the records just deleted, so they are dropped too.
    devlist.clear();
    descriptions.clear();
}
