// The built-in driver against a scanner whose every answer comes from the
// input: the driver's objects linked with stand-ins for the USB access layer
// (velt_usb_*) and the SCSI task client (platform::ScsiTaskDevice), which
// answer each transfer the way the input says (all it asked, fewer bytes,
// bytes of one value, a failed transfer, a check condition with the input's
// sense, busy). The run is the program's: the probe of every device-table
// row and the attach, the open (the first open's questions), a read of every
// option, a few settings, then pages started and read to their end, a
// cancel, the close and the driver's exit.
//
// The scanner sits on the bus as one row of the device table, over USB or
// SCSI (the input's first bytes choose). When the input runs out the device
// fails every transfer from then on and the user gives up (the handles'
// cancels are raised), so the driver's pauses for a device that is not ready
// end at once; a run also ends once 16 MiB of data have been delivered, and
// it starts no page that would take its pages past 6 Mi pixels together. A
// SCSI device is always ready (TEST UNIT READY answers good). The driver's
// pauses (a second after a TEST UNIT READY that fails, 300 ms between polls
// of a Panasonic's buffer ...) take no time, since the device answers at
// once, and busy reads are given up on after half a second instead of
// thirty: a run would otherwise spend its time asleep.
// Threads: the page's reader calls the stand-ins too; one lock guards them.

#include "FuzzInput.hpp"

#include "platform/scsi/ScsiTask.hpp"
#include "scanners/driver/Cancel.hpp"
#include "scanners/driver/DeviceRecords.hpp"
#include "scanners/driver/DeviceTable.hpp"
#include "scanners/driver/Driver.hpp"
#include "scanners/driver/Geometry.hpp"
#include "scanners/driver/Options.hpp"
#include "scanners/driver/Reader.hpp"
#include "scanners/driver/Scan.hpp"
#include "scanners/usb/VeltUsb.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kLocation = 0x1a100000;  // the device's USB name "1a100000"
constexpr int kDeviceNumber = 0;
constexpr std::size_t kDataLimit = std::size_t(16) << 20;
// The page's filters do a fixed amount of work for every pixel they write
// (a soft scale with a dither after it, a third of a microsecond in the fuzz
// build), but a device's answers may ask for pages far larger than the data
// it sends: a sensor of 14 dpi under a 150 dpi request is scaled 10.7 times
// each way, 115 image pixels of every byte read, and two such pages of
// 42.8 M pixels kept one run busy for 15 s. A run starts no page that would
// take its pages past this many pixels together: two of the driver's default
// pages (a letter-wide bed at 150 dpi, 1.414 times as long) fit.
constexpr long long kImageLimit = 6LL << 20;
constexpr int kOptions = 36;
constexpr int kPages = 3;
constexpr int kReadsPerPage = 4000;
constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::size_t kInquiryNamed = 32;  // an INQUIRY answer's vendor and product end here
constexpr int kBusyLimitMs = 500;

// The simulated device: the row it is, and the input its answers come from.
struct Device {
    std::mutex lock;
    FuzzInput* input = nullptr;
    const device_table_row* row = nullptr;
    bool scsi = false;
    bool open = false;
    bool gone = false;
    bool timedOut = false;  // the last read answered a time-out
    std::size_t delivered = 0;
};
Device device;

// Whether the device still answers; once it does not, the user gives up:
// every open handle's cancel is raised. The lock held.
bool answering()
{
    if (!device.gone && (device.input->left() == 0 || device.delivered > kDataLimit)) {
        device.gone = true;
        for (driver_handle* handle = first_handle; handle; handle = handle->next)
            handle->cancel.raise();
    }
    return !device.gone;
}

// How the device answers a transfer that brings data in.
enum class Answer { Whole, Short, OneValue, Failed };

// Fills up to `asked` bytes of `buffer` as the input says: the count moved,
// or -1 for a failed transfer. The lock held.
long dataIn(std::uint8_t* buffer, std::size_t asked)
{
    if (!answering())
        return -1;
    FuzzInput& in = *device.input;
    const auto answer = static_cast<Answer>(in.integerIn<int>(0, 3));
    if (answer == Answer::Failed)
        return -1;
    std::size_t count = answer == Answer::Short ? in.integerIn<std::size_t>(0, asked) : asked;
    if (answer == Answer::OneValue) {
        std::memset(buffer, in.integer<std::uint8_t>(), count);
    } else {
        const std::string bytes = in.bytes(count);
        std::memcpy(buffer, bytes.data(), bytes.size());
        std::memset(buffer + bytes.size(), 0, count - bytes.size());
    }
    device.delivered += count;
    return static_cast<long>(count);
}

// Whether a transfer out (or one without data) goes through. The lock held.
bool dataOut()
{
    return answering() && device.input->integerIn<int>(0, 7) != 0;
}

// The device's row: the first from `start` on that can be found over the
// bus chosen.
const device_table_row* rowFrom(std::size_t start, bool scsi)
{
    for (std::size_t i = 0; i < kDeviceTableRows; ++i) {
        const device_table_row& row = driver_device_table[(start + i) % kDeviceTableRows];
        if (scsi ? row.scsi_vendor != nullptr : row.usb_vendor_id && row.usb_product_id)
            return &row;
    }
    return nullptr;
}

std::string trimmed(const char* text)
{
    std::string out = text ? text : "";
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The row's vendor and product where an INQUIRY answer has them, padded
// with blanks.
void nameRow(std::uint8_t* answer)
{
    const std::string vendor = device.row->scsi_vendor ? device.row->scsi_vendor : "";
    const std::string product = device.row->scsi_product ? device.row->scsi_product : "";
    std::memset(answer + 8, ' ', kInquiryNamed - 8);
    std::memcpy(answer + 8, vendor.data(), std::min<std::size_t>(vendor.size(), 8));
    std::memcpy(answer + 16, product.data(), std::min<std::size_t>(product.size(), 16));
}

// Reads every option the driver offers into a buffer of its size.
void readOptions(driver_handle* handle)
{
    for (int index = 0; index < kOptions; ++index) {
        const SANE_Option_Descriptor* option = sane_scsiscan_get_option_descriptor(handle, index);
        if (!option || option->type == SANE_TYPE_GROUP || option->type == SANE_TYPE_BUTTON ||
            (option->cap & SANE_CAP_INACTIVE) || option->size <= 0)
            continue;
        std::vector<std::uint8_t> value(static_cast<std::size_t>(option->size));
        SANE_Int info = 0;
        sane_scsiscan_control_option(handle, index, SANE_ACTION_GET_VALUE, value.data(), &info);
    }
}

// Sets a few options as the input says: a word, an entry of the option's
// list, or the input's text. No reader runs yet: the input is the harness's
// alone here.
void setOptions(driver_handle* handle, FuzzInput& in)
{
    const int settings = in.integerIn<int>(0, 4);
    for (int i = 0; i < settings; ++i) {
        const int index = in.integerIn<int>(0, kOptions - 1);
        const SANE_Option_Descriptor* option = sane_scsiscan_get_option_descriptor(handle, index);
        if (!option || option->size <= 0)
            continue;
        std::vector<std::uint8_t> value(static_cast<std::size_t>(option->size));
        if (option->type == SANE_TYPE_STRING) {
            std::string text = in.text(value.size() - 1);
            if (option->constraint_type == SANE_CONSTRAINT_STRING_LIST && in.flag()) {
                const char* const* list = option->constraint.string_list;
                std::size_t entries = 0;
                while (list[entries])
                    ++entries;
                if (entries > 0)
                    text = list[in.integerIn<std::size_t>(0, entries - 1)];
            }
            std::memcpy(value.data(), text.data(), std::min(text.size(), value.size() - 1));
        } else {
            const SANE_Word word = in.integer<SANE_Word>();
            std::memcpy(value.data(), &word, std::min(sizeof word, value.size()));
        }
        SANE_Int info = 0;
        sane_scsiscan_control_option(handle, index, in.flag() ? SANE_ACTION_SET_VALUE : SANE_ACTION_SET_AUTO,
                                     value.data(), &info);
    }
}

// The pixels of the page the next start would scan.
long long nextPagePixels(driver_handle* handle)
{
    SANE_Parameters next;
    sane_scsiscan_get_parameters(handle, &next);
    return std::max(0LL, static_cast<long long>(next.pixels_per_line)) * std::max(0, next.lines);
}

void scanPages(driver_handle* handle)
{
    std::vector<std::uint8_t> buffer(32768);
    // The first start of a batch only prepares it (a page it would scan
    // after all is bounded too).
    if (nextPagePixels(handle) > kImageLimit || sane_scsiscan_start(handle) != SANE_STATUS_GOOD)
        return;
    long long pixels = 0;  // of the pages started
    for (int page = 0; page < kPages; ++page) {
        pixels += nextPagePixels(handle);
        if (pixels > kImageLimit || sane_scsiscan_start(handle) != SANE_STATUS_GOOD)
            break;
        SANE_Parameters parameters;
        sane_scsiscan_get_parameters(handle, &parameters);
        SANE_Status status = SANE_STATUS_GOOD;
        for (int read = 0; read < kReadsPerPage && status == SANE_STATUS_GOOD; ++read) {
            int length = 0;
            status = sane_scsiscan_read(handle, buffer.data(), static_cast<int>(buffer.size()), &length);
            if (length < 0 || static_cast<std::size_t>(length) > buffer.size())
                std::abort();
        }
        if (status != SANE_STATUS_EOF)
            break;
    }
    sane_scsiscan_cancel(handle);
}

}  // namespace

// The USB access layer's stand-in: one device at kLocation.
void velt_usb_init()
{
}

SANE_Status velt_usb_find_devices(int vendor, int product, velt_usb_attach_routine attach)
{
    if (device.scsi || vendor != device.row->usb_vendor_id || product != device.row->usb_product_id)
        return SANE_STATUS_GOOD;
    char name[16];
    std::snprintf(name, sizeof name, "%x", static_cast<unsigned>(kLocation));
    return attach(name);
}

void velt_usb_attach_matching_devices(const char*, velt_usb_attach_routine)
{
}

bool velt_usb_present(const char* name)
{
    std::lock_guard guard(device.lock);
    return !device.scsi && std::strtoul(name, nullptr, 16) == kLocation && !device.gone;
}

SANE_Status velt_usb_open(const char* name, int* device_number)
{
    std::lock_guard guard(device.lock);
    if (device.scsi || std::strtoul(name, nullptr, 16) != kLocation)
        return SANE_STATUS_INVALID;
    if (device.open)
        return SANE_STATUS_DEVICE_BUSY;
    if (!dataOut())
        return SANE_STATUS_IO_ERROR;
    device.open = true;
    *device_number = kDeviceNumber;
    return SANE_STATUS_GOOD;
}

void velt_usb_close(int)
{
    std::lock_guard guard(device.lock);
    device.open = false;
}

SANE_Status velt_usb_reset(int device_number)
{
    std::lock_guard guard(device.lock);
    return device_number == kDeviceNumber && device.open && dataOut() ? SANE_STATUS_GOOD : SANE_STATUS_IO_ERROR;
}

SANE_Status velt_usb_clear_halt(int)
{
    return SANE_STATUS_GOOD;
}

SANE_Status velt_usb_get_vendor_product(int device_number, int* vendor, int* product)
{
    if (device_number != kDeviceNumber || !device.open)
        return SANE_STATUS_INVALID;
    *vendor = device.row->usb_vendor_id;
    *product = device.row->usb_product_id;
    return SANE_STATUS_GOOD;
}

SANE_Status velt_usb_write_bulk(int device_number, const std::uint8_t*, std::size_t* count)
{
    std::lock_guard guard(device.lock);
    if (device_number != kDeviceNumber || !device.open)
        return SANE_STATUS_INVALID;
    if (dataOut())
        return SANE_STATUS_GOOD;
    *count = 0;
    return SANE_STATUS_IO_ERROR;
}

// A failed read answers as the USB layer does: an I/O error, an overrun
// (invalid, with the bytes that came) or a time-out (eof).
SANE_Status readIn(int device_number, std::uint8_t* buffer, std::size_t* count)
{
    std::lock_guard guard(device.lock);
    if (device_number != kDeviceNumber || !device.open) {
        *count = 0;
        return SANE_STATUS_INVALID;
    }
    const long moved = dataIn(buffer, *count);
    device.timedOut = false;
    if (moved >= 0) {
        *count = static_cast<std::size_t>(moved);
        return SANE_STATUS_GOOD;
    }
    *count = 0;
    if (device.gone)
        return SANE_STATUS_IO_ERROR;
    const SANE_Status failures[] = {SANE_STATUS_IO_ERROR, SANE_STATUS_INVALID, SANE_STATUS_EOF};
    const SANE_Status failed = failures[device.input->integerIn<int>(0, 2)];
    device.timedOut = failed == SANE_STATUS_EOF;
    return failed;
}

SANE_Status velt_usb_read_bulk(int device_number, std::uint8_t* buffer, std::size_t* count)
{
    return readIn(device_number, buffer, count);
}

SANE_Status velt_usb_read_int(int device_number, std::uint8_t* buffer, std::size_t* count)
{
    return readIn(device_number, buffer, count);
}

SANE_Status velt_usb_control_msg(int device_number, std::uint8_t request_type, std::uint8_t, std::uint16_t,
                                 std::uint16_t, std::uint16_t length, std::uint8_t* data)
{
    std::lock_guard guard(device.lock);
    if (device_number != kDeviceNumber || !device.open)
        return SANE_STATUS_INVALID;
    if (request_type & 0x80)
        return data && dataIn(data, length) >= 0 ? SANE_STATUS_GOOD : SANE_STATUS_IO_ERROR;
    return dataOut() ? SANE_STATUS_GOOD : SANE_STATUS_IO_ERROR;
}

void velt_usb_set_timeout(int)
{
}

// The device is gone once the input has run out.
bool velt_usb_gone(int device_number)
{
    std::lock_guard guard(device.lock);
    return device_number == kDeviceNumber && device.gone;
}

bool velt_usb_unanswered(int device_number)
{
    std::lock_guard guard(device.lock);
    return device_number == kDeviceNumber && device.timedOut;
}

bool velt_usb_waits_end()
{
    return false;
}

void velt_usb_abort(int)
{
}

void velt_usb_resume(int)
{
}

SANE_Status darwin_to_errno(std::int32_t result)
{
    return result == 0 ? SANE_STATUS_GOOD : SANE_STATUS_IO_ERROR;
}

// The SCSI task client's stand-in: one scanner at /dev/sg0.
namespace platform {

std::vector<ScsiDevice> findScsiDevices(const ScsiMatching& matching)
{
    if (!device.scsi || matching.peripheralType != 6)
        return {};
    ScsiDevice found;
    found.node = "/dev/sg0";
    found.guid = {0, 0, 3, 0};
    found.peripheralType = 6;
    found.vendor = trimmed(device.row->scsi_vendor);
    found.product = trimmed(device.row->scsi_product);
    if ((matching.vendor && *matching.vendor != found.vendor) ||
        (matching.product && *matching.product != found.product) || (matching.guid && *matching.guid != found.guid))
        return {};
    return {found};
}

ScsiTaskDevice::~ScsiTaskDevice() = default;

int ScsiTaskDevice::open(const std::string& node)
{
    return node == "/dev/sg0" ? 0 : ENOENT;
}

ScsiTaskResult ScsiTaskDevice::execute(const std::uint8_t* cdb, std::size_t cdbLength, ScsiDirection direction,
                                       std::uint8_t* buffer, std::size_t length, unsigned, int)
{
    std::lock_guard guard(device.lock);
    ScsiTaskResult result;
    if (!answering()) {
        result.error = EIO;
        return result;
    }
    // The driver pauses a second after each TEST UNIT READY that fails, up
    // to ten times: the device is always ready, so a run stays short.
    if (cdbLength > 0 && cdb[0] == kTestUnitReady)
        return result;
    FuzzInput& in = *device.input;
    const std::uint8_t statuses[] = {0, 0, 0, 0, 2, 2, 8};
    result.status = statuses[in.integerIn<std::size_t>(0, sizeof statuses - 1)];
    result.transportFailed = in.integerIn<int>(0, 15) == 0;
    if (result.status == 2)
        for (const char byte : in.bytes(in.integerIn<std::size_t>(0, 32)))
            result.sense.push_back(static_cast<std::uint8_t>(byte));
    if (direction == ScsiDirection::FromTarget) {
        const long moved = dataIn(buffer, length);
        result.realized = moved < 0 ? 0 : static_cast<std::size_t>(moved);
        // An INQUIRY may name the row, so that the probe finds the device.
        if (cdbLength > 0 && cdb[0] == kInquiry && length >= kInquiryNamed && in.flag())
            nameRow(buffer);
    } else {
        result.realized = length;
    }
    return result;
}

}  // namespace platform

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    device.input = &in;
    device.scsi = in.flag();
    device.row = rowFrom(in.integerIn<std::size_t>(0, kDeviceTableRows - 1), device.scsi);
    device.open = device.gone = false;
    device.delivered = 0;
    reader_busy_limit_ms = kBusyLimitMs;
    cancel_signal::pause_fraction = 0;

    sane_scsiscan_init(nullptr, nullptr);
    const SANE_Device** devices = nullptr;
    driver_handle* handle = nullptr;
    if (sane_scsiscan_get_devices(&devices, true) == SANE_STATUS_GOOD && devices[0] &&
        sane_scsiscan_open(devices[0]->name, &handle) == SANE_STATUS_GOOD) {
        readOptions(handle);
        setOptions(handle, in);
        SANE_Parameters parameters;
        sane_scsiscan_get_parameters(handle, &parameters);
        scanPages(handle);
        readOptions(handle);
        sane_scsiscan_close(handle);
    }
    sane_scsiscan_exit();
    device.input = nullptr;
    return 0;
}
