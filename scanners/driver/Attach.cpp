// Attaching devices: connections, the identifying inquiries, matching a
// device to its table row, and the completion every family shares.

#include "scanners/driver/Attach.hpp"

#include "scanners/driver/BigEndian.hpp"
#include "scanners/driver/Commands.hpp"
#include "scanners/driver/DeviceServices.hpp"
#include "scanners/driver/Driver.hpp"
#include "scanners/driver/FamilyProbes.hpp"
#include "scanners/driver/SaneiScsi.hpp"
#include "scanners/usb/VeltUsb.hpp"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

const device_table_row* attaching_hw = nullptr;
std::string slave_dev;

namespace {

constexpr std::uint8_t kInquiry = 0x12;
constexpr std::size_t kVendorHeaderLength = 5;
// The vendor inquiry's strings: at most this many characters each.
constexpr std::size_t kVendorTextMax = 31;
constexpr std::size_t kProductTextMax = 31;
constexpr std::size_t kFirmwareTextMax = 15;
constexpr std::uint16_t kVisioneer = 0x04A7;
constexpr std::uint16_t kVisioneerSecondDevice = 0x04B0;
// Refused devices named on standard error that are kept from being named
// again; far more than a bus holds scanners.
constexpr std::size_t kRefusalsKept = 32;

struct identity {
    std::string vendor;
    std::string product;
    std::string firmware;
};

std::string trimmed(const std::uint8_t* bytes, std::size_t width)
{
    std::string text(reinterpret_cast<const char*>(bytes), width);
    text.erase(std::min(text.find('\0'), text.size()));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// A NUL-terminated text at `offset` of the vendor inquiry, at most `limit`
// characters and never past the answer's end.
std::string vendor_text(const std::uint8_t* answer, std::size_t offset, std::size_t limit)
{
    if (offset >= kVendorInquiryLength)
        return {};
    const std::size_t room = std::min(limit, kVendorInquiryLength - offset);
    const auto* start = reinterpret_cast<const char*>(answer + offset);
    return std::string(start, strnlen(start, room));
}

int connection_type_for(const device_table_row* row, int given, int* status_path)
{
    *status_path = STATUS_PATH_UNKNOWN;
    // A device found on the SCSI bus speaks SCSI, whatever its family.
    if (!row || given == CONN_SCSI)
        return given;
    const std::uint32_t word3 = row->feature_word3;
    switch (family_of(row)) {
    case FAMILY_FUJITSU: return CONN_USB_FUJITSU;
    case FAMILY_CANON_DR:
        return (word3 & kWord3StatusOnInterrupt) ? CONN_USB_CANONDR_SIZED
               : (word3 & kWord3ProbeFirmware)   ? CONN_USB_CANONDR_COUNTED
                                                 : CONN_USB_CANONDR;
    case FAMILY_PANASONIC: return (word3 & kWord3StatusOnInterrupt) ? CONN_USB_MFPP : CONN_USB_PANASONIC;
    case FAMILY_CONTROL_REQUEST: *status_path = STATUS_PATH_BULK; return CONN_USB_CONTROL;
    case FAMILY_PLAIN: break;
    }
    if (word3 & kWord3StatusOnInterrupt)
        *status_path = STATUS_PATH_INTERRUPT;
    return given;
}

// The row of a device with these strings: the row being probed when all its
// strings match (a row without strings always does), or any row whose two
// strings match; the first in table order. Null when none fits.
const device_table_row* find_row(const identity& id)
{
    for (const device_table_row& row : driver_device_table) {
        const int strings = (row.scsi_vendor != nullptr) + (row.scsi_product != nullptr);
        const int matches = (row.scsi_vendor && id.vendor == row.scsi_vendor) +
                            (row.scsi_product && id.product == row.scsi_product);
        if ((&row == attaching_hw && matches == strings) || matches == 2)
            return &row;
    }
    return nullptr;
}

SANE_Status identify(device_link* link, const device_table_row* probed, identity& id,
                     std::vector<std::uint8_t>& answer)
{
    if (family_of(probed) == FAMILY_CONTROL_REQUEST) {
        answer.assign(kVendorInquiryLength, 0);
        const SANE_Status status = inquiry2(link, answer.data(), answer.size(), 0, 0);
        if (status != SANE_STATUS_GOOD)
            return status;
        id.vendor = vendor_text(answer.data(), big_endian(&answer[8], 2), kVendorTextMax);
        id.product = vendor_text(answer.data(), big_endian(&answer[10], 2), kProductTextMax);
        id.firmware = vendor_text(answer.data(), big_endian(&answer[12], 2), kFirmwareTextMax);
        return SANE_STATUS_GOOD;
    }
    answer.assign(kIdentifyLength, 0);
    const SANE_Status status = inquiry(link, answer.data(), answer.size(), 0, 0);
    if (status != SANE_STATUS_GOOD)
        return status;
    id.vendor = trimmed(&answer[8], 8);
    id.product = trimmed(&answer[16], 16);
    id.firmware = trimmed(&answer[32], 4);
    return SANE_STATUS_GOOD;
}

// Rows whose feature words are not known say so once per process.
void note_derived(const device_table_row* row)
{
    static std::bitset<kDeviceTableRows> noted;
    if (!row || row->words_given || noted.test(table_row_number(row)))
        return;
    noted.set(table_row_number(row));
    std::fprintf(stderr, "feature words not known for row %zu, family defaults used\n", table_row_number(row));
}

std::uint16_t nvram_field(const std::uint8_t* memory, int at)
{
    return static_cast<std::uint16_t>(big_endian(memory + at, 2));
}

// Reads the device memory: the x offsets, and the first-use date of a
// device that has a manufacturing date but was never used.
void read_device_memory(device_link* link, device_record* dev, const std::tm& today)
{
    std::uint8_t memory[kNvramLength];
    if (get_nvram_data(link, dev, memory) != SANE_STATUS_GOOD)
        return;
    dev->x_offset_front = nvram_field(memory, 22);
    dev->x_offset_rear = nvram_field(memory, 26);
    const bool never_used = !nvram_field(memory, 34) && !nvram_field(memory, 36) && !nvram_field(memory, 38);
    const bool manufactured = nvram_field(memory, 28) && nvram_field(memory, 30) && nvram_field(memory, 32);
    if (!never_used || !manufactured)
        return;
    put_big_endian(memory + 34, static_cast<std::uint32_t>(today.tm_mon + 1), 2);
    put_big_endian(memory + 36, static_cast<std::uint32_t>(today.tm_mday), 2);
    put_big_endian(memory + 38, static_cast<std::uint32_t>(today.tm_year + 1900), 2);
    // The write-back's result is not the probe's concern.
    if (family_of(dev->table_row) == FAMILY_CONTROL_REQUEST) {
        static const std::uint8_t write[12] = {0xAA, 0xB6, 0xEA, 0x00, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05, 0x00};
        std::uint8_t data[261] = {0xB6, 0xEA, 0x02, 0x01, 0x05, 0x00, 0x12};
        std::memcpy(data + 7, memory, kNvramLength);
        scsi_cmd(link, write, sizeof write, data, sizeof data, nullptr, nullptr);
    } else {
        send_data(link, 0x85, 0x0012, memory, kNvramLength);
    }
}

double feeder_default_length(const device_record* dev)
{
    return dev->device_kind == KIND_SHEETFED ? 609.6 : 299.72;
}

int max_read_size_for(int type)
{
    switch (type) {
    case CONN_USB_AVISION:
    case CONN_USB_CANONDR:
    case CONN_USB_CANONDR_SIZED:
    case CONN_USB_CANONDR_COUNTED: return 1048576;
    case CONN_USB_CONTROL: return 2097152;
    case CONN_USB_FUJITSU: return 524288;
    case CONN_USB_PANASONIC: return 262132;
    default: return 131072;  // SCSI and MFPP
    }
}

// The feature words' last say over what the device reported.
void apply_overrides(device_record* dev)
{
    const device_table_row* row = dev->table_row;
    const std::uint32_t w1 = row->feature_word1, w2 = row->feature_word2, w3 = row->feature_word3;
    const device_family family = family_of(row);
    if (w1 & kWord1ClearWindowPersists)
        dev->window_persists = false;
    if (w1 & kWord1ClearGammaPersists)
        dev->gamma_persists = false;
    if (w1 & kWord1InvertMirrorBytes)
        dev->mirror_bytes = !dev->mirror_bytes;
    if (w1 & kWord1SetWindowPersists)
        dev->window_persists = true;
    if (w1 & kWord1SetGammaPersists)
        dev->gamma_persists = true;
    if (w2 & kWord2SetOverscan)
        dev->has_overscan = true;
    if (w2 & kWord2ClearOverscan)
        dev->has_overscan = false;
    if (w2 & kWord2DoubleGranularity)
        dev->read_granularity *= 2;
    if (w2 & kWord2BatchFlag)
        dev->batch_flag = true;
    if (w2 & kWord2PackLines)
        dev->pack_lines = true;
    if (w2 & kWord2AllResolutions)
        dev->limited_resolutions = false;
    if (w2 & kWord2NoFeeder)
        dev->has_adf = dev->has_duplex = dev->duplex_one_pass = false;
    if (w2 & kWord2LargeTransfers) {
        dev->max_read_size = family == FAMILY_PANASONIC ? 1048575 : 10485760;
        dev->read_granularity = family == FAMILY_CANON_DR || family == FAMILY_PANASONIC ? 256 : 128;
    }
    if (w3 & kWord3NarrowLine)
        dev->detects_accessories = false;
    if (w3 & kWord3NoColorMatrix)
        dev->has_color_matrix = false;
    if (dev->has_overscan && dev->max_overscan == 0)
        dev->max_overscan = 4.233f;
    if (!(w1 & (kWord1ScanPartner | kWord1CanonDr | kWord1Panasonic)) && (w3 & kWord3GreyOnlyOrOverscan))
        dev->max_overscan *= 2;
}

// A size in millimetres the device reported (an area, the overscan), as an
// option can hold it: an answer of no size (negative, not a number) is none,
// one past the largest option value (32767 mm) is cut to it.
double within_option_range(double millimetres)
{
    constexpr double kLargest = 32767;
    return !(millimetres > 0) ? 0 : std::min(millimetres, kLargest);
}

// What every family's record gets once its probe has filled it; the device
// memory is read on the still open connection, which is closed here.
void complete_record(device_link* link, device_record* dev, const std::tm& today)
{
    const device_table_row* row = dev->table_row;
    const device_family family = family_of(row);
    for (int area = AREA_FLATBED; area <= AREA_FEEDER; ++area) {
        dev->area_width[area] = within_option_range(dev->area_width[area]);
        dev->area_length[area] = within_option_range(dev->area_length[area]);
        if (dev->area_width[area] == 0 && dev->area_length[area] == 0) {
            dev->area_width[area] = 215.9;
            dev->area_length[area] = feeder_default_length(dev);
        }
        if (row->feature_word2 & kWord2LongScans) {
            dev->area_length[area] = std::max(dev->area_length[area], 609.6);
        } else if (row->feature_word1 & kWord1LargeFlatbed) {
            dev->area_width[area] = family == FAMILY_PANASONIC ? 302.006 : 299.72;
            dev->area_length[area] = 419.1;
        }
    }
    dev->max_overscan = static_cast<float>(within_option_range(dev->max_overscan));
    if (!(row->feature_word2 & kWord2LongScans) && (row->feature_word1 & kWord1LargeFlatbed) &&
        family == FAMILY_PANASONIC)
        dev->area_length[AREA_FEEDER] = 2709.333;

    dev->type = dev->device_kind == KIND_FILM      ? "film scanner"
                : dev->device_kind == KIND_SHEETFED ? "sheetfed scanner"
                                                    : "flatbed scanner";
    dev->max_read_size = max_read_size_for(dev->link_type);
    if (family == FAMILY_FUJITSU || family == FAMILY_CANON_DR || dev->asic_code == 10)
        dev->read_granularity = 32;
    else if (dev->asic_code == 8)
        dev->read_granularity = 16;
    else if (dev->asic_code < 5)
        dev->read_granularity = 8;
    else
        dev->read_granularity = 32;
    dev->first_open = true;
    if (dev->has_nvram)
        read_device_memory(link, dev, today);
    conn_close(link);
    dev->max_dpi *= 2;
    apply_overrides(dev);
}

SANE_Status probe_family(device_link* link, device_record* dev, const std::vector<std::uint8_t>& answer,
                         const std::tm& today)
{
    switch (family_of(dev->table_row)) {
    case FAMILY_FUJITSU: return probe_fujitsu(link, dev, today);
    case FAMILY_CANON_DR: return probe_canon_dr(link, dev);
    case FAMILY_PANASONIC: return probe_panasonic(link, dev);
    case FAMILY_CONTROL_REQUEST:
        if (answer.size() < kVendorInquiryLength)
            return SANE_STATUS_INVALID;  // identified as another family: no vendor inquiry to read
        probe_control_request(dev, answer.data());
        return SANE_STATUS_GOOD;
    case FAMILY_PLAIN: break;
    }
    if (answer.size() < kIdentifyLength)
        return SANE_STATUS_INVALID;
    return probe_plain(link, dev, answer.data());
}

// The devices found but not attached, named on standard error once each.
// The buses are probed at every detection, every 10 s while no scanner is
// found, and a device that stays refused is named at the first, not at
// every probe. Within a probe a device refused under one row may attach
// under a later one with the same USB identifiers: what was refused is said
// at the probe's end, of the devices still not attached then. At most
// kRefusalsKept names are kept as said, the oldest forgotten first; a
// device that attaches or leaves the bus is forgotten, so that a later
// refusal of whatever is found under its name is said again.
class refusal_record
{
public:
    void begin_probe()
    {
        const std::lock_guard guard(lock);
        probing = true;
        pending.clear();
    }
    // `report` says that the device `name` was found and not attached.
    void refused(const std::string& name, std::string report)
    {
        const std::lock_guard guard(lock);
        forget_pending(name);
        pending.emplace_back(name, std::move(report));
        if (!probing)
            say_pending();
    }
    // The device under `name` attached, or is gone.
    void forget(const std::string& name)
    {
        const std::lock_guard guard(lock);
        forget_pending(name);
        said.erase(std::remove(said.begin(), said.end(), name), said.end());
    }
    void end_probe()
    {
        const std::lock_guard guard(lock);
        probing = false;
        say_pending();
    }
    void forget_all()
    {
        const std::lock_guard guard(lock);
        pending.clear();
        said.clear();
    }

private:
    void forget_pending(const std::string& name)
    {
        std::erase_if(pending, [&name](const auto& refusal) { return refusal.first == name; });
    }
    void say_pending()
    {
        for (const auto& [name, report] : pending) {
            if (std::find(said.begin(), said.end(), name) != said.end())
                continue;
            std::fprintf(stderr, "%s\n", report.c_str());
            if (said.size() == kRefusalsKept)
                said.pop_front();
            said.push_back(name);
        }
        pending.clear();
    }

    std::mutex lock;
    bool probing = false;
    std::vector<std::pair<std::string, std::string>> pending;  // name, report
    std::deque<std::string> said;
};

refusal_record& refusals()
{
    static refusal_record record;
    return record;
}

// The device found under `name` as a report names it: its bus, and over
// USB the identifiers it was found by.
std::string found_device(const char* name, int type, const device_table_row* row)
{
    if (type == CONN_SCSI)
        return "the SCSI device " + std::string(name);
    char ids[16] = "";
    if (row)
        std::snprintf(ids, sizeof ids, " %04X:%04X", row->usb_vendor_id, row->usb_product_id);
    return std::string("the USB device") + ids + " at " + name;
}

device_record* known_device(const char* name)
{
    for (device_record* dev = first_dev; dev; dev = dev->next) {
        if (dev->name == name)
            return dev;
    }
    return nullptr;
}

// Attaches the device `name`, not yet known: the record at the head of the
// list. On a failure nothing is left open or allocated, and `why` says what
// refused the device when the status alone does not.
SANE_Status attach_new(const char* name, int type, std::string& why)
{
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);

    device_link link;
    link.type = connection_type_for(attaching_hw, type, &link.status_path);
    // The status path the device's connections start with; this one learns
    // its own while probing.
    const int status_path = link.status_path;
    SANE_Status status = conn_open(name, &link, sense_handler, nullptr);
    if (status != SANE_STATUS_GOOD) {
        why = link.fault.empty() ? "it cannot be opened" : link.fault;
        return status;
    }

    identity id;
    std::vector<std::uint8_t> answer;
    status = identify(&link, attaching_hw, id, answer);
    why = link.fault;
    const device_table_row* row = status == SANE_STATUS_GOOD ? find_row(id) : nullptr;
    if (status == SANE_STATUS_GOOD && !row) {
        status = SANE_STATUS_INVALID;
        why = "no row of the device table is for vendor \"" + id.vendor + "\" product \"" + id.product + "\"";
    }
    std::unique_ptr<device_record> dev;
    if (status == SANE_STATUS_GOOD) {
        dev.reset(new (std::nothrow) device_record);
        if (!dev)
            status = SANE_STATUS_NO_MEM;
    }
    if (status != SANE_STATUS_GOOD) {
        conn_close(&link);
        return status;
    }
    dev->table_row = row;
    dev->name = name;
    dev->vendor = row->shown_vendor ? row->shown_vendor : id.vendor;
    dev->model = row->shown_model ? row->shown_model : id.product;
    dev->link_type = link.type;
    dev->status_path = status_path;
    dev->has_jpeg_transfer = row->feature_word1 & kWord1JpegTransfer;
    note_derived(row);

    status = probe_family(&link, dev.get(), answer, today);
    if (status != SANE_STATUS_GOOD) {
        why = link.fault;
        conn_close(&link);
        return status;
    }
    complete_record(&link, dev.get(), today);
    dev->next = first_dev;
    first_dev = dev.release();
    ++num_devices;
    return SANE_STATUS_GOOD;
}

}  // namespace

SANE_Status attach(const char* name, int type, device_record** out)
{
    if (out)
        *out = nullptr;
    if (device_record* known = known_device(name)) {
        if (out)
            *out = known;
        return SANE_STATUS_GOOD;
    }
    std::string why;
    const SANE_Status status = attach_new(name, type, why);
    if (status == SANE_STATUS_GOOD) {
        refusals().forget(name);
        if (out)
            *out = first_dev;
        return status;
    }
    // The USB layer goes on offering the devices it has seen, unplugged ones
    // too: a device no longer on the bus was not found, and is not named.
    if (type != CONN_SCSI && !velt_usb_present(name)) {
        refusals().forget(name);
        return status;
    }
    // A device found and refused would leave the user wondering why no
    // scanner is connected.
    refusals().refused(name, "scsiscan: found " + found_device(name, type, attaching_hw) + " and did not attach it: " +
                                 sane_status_text(status) + (why.empty() ? "" : ": " + why));
    return status;
}

void begin_probe()
{
    refusals().begin_probe();
}

void end_probe()
{
    refusals().end_probe();
}

void forget_refused_devices()
{
    refusals().forget_all();
}

SANE_Status attach_one_scsi(const char* name)
{
    return attach(name, CONN_SCSI, nullptr);
}

SANE_Status attach_one_usb(const char* name)
{
    return attach(name, CONN_USB_AVISION, nullptr);
}

SANE_Status attach_one_usb_slave(const char* name)
{
    slave_dev = name;
    return SANE_STATUS_GOOD;
}

namespace {

std::vector<std::string> second_device_candidates;
// What velt_usb_open answers for a name no device on the bus has now.
constexpr SANE_Status kNoDeviceOfThatName = SANE_STATUS_INVALID;

SANE_Status collect_second_device(const char* name)
{
    second_device_candidates.emplace_back(name);
    return attach_one_usb_slave(name);
}

// Opens the scanner's second USB device into usb_device2 when one is on the
// bus. The USB layer keeps offering the devices it has seen, unplugged ones
// too, and opening one that is gone answers 4: the device the scanner has
// now may be known at one location while older, gone ones are known at
// others. The last one found that opens is taken and the gone ones are
// passed over, so a scanner unplugged and plugged back in opens again: with
// the second device it has now, or, when that is gone too, without one, as a
// scanner whose second device was never seen. A second device that is there
// and does not open fails the open with its status.
SANE_Status open_second_device(int vendor, int product, device_link* connection)
{
    slave_dev.clear();
    second_device_candidates.clear();
    velt_usb_find_devices(vendor, product, collect_second_device);
    SANE_Status status = SANE_STATUS_GOOD;
    for (auto candidate = second_device_candidates.rbegin(); candidate != second_device_candidates.rend();
         ++candidate) {
        const SANE_Status opened = velt_usb_open(candidate->c_str(), &connection->usb_device2);
        if (opened == SANE_STATUS_GOOD) {
            slave_dev = *candidate;
            return SANE_STATUS_GOOD;
        }
        connection->usb_device2 = -1;
        if (opened != kNoDeviceOfThatName && status == SANE_STATUS_GOOD)
            status = opened;
    }
    slave_dev.clear();
    return status;
}

}  // namespace

SANE_Status conn_open(const char* name, device_link* connection, sense_handler_routine handler, void* argument)
{
    if (connection->type == CONN_SCSI) {
        int slot = -1;
        const SANE_Status status = sanei_scsi_open(name, &slot, handler, argument);
        connection->scsi_handle = slot;
        return status;
    }
    SANE_Status status = velt_usb_open(name, &connection->usb_device);
    if (status != SANE_STATUS_GOOD) {
        connection->usb_device = -1;
        return status;
    }
    int vendor = 0, product = 0;
    velt_usb_get_vendor_product(connection->usb_device, &vendor, &product);
    for (const device_table_row& row : driver_device_table) {
        if (row.usb_vendor_id != vendor || row.usb_product_id != product)
            continue;
        if (row.feature_word1 & kWord1ResetAtOpen)
            status = velt_usb_reset(connection->usb_device);
        if (!(row.feature_word3 & kWord3SecondDevice))
            break;
        if (connection->usb_device2 >= 0)
            continue;  // a repeated row: the second device is open already
        const int second = vendor == kVisioneer ? kVisioneerSecondDevice : row.usb_product_id + 1;
        status = open_second_device(vendor, second, connection);
        if (status != SANE_STATUS_GOOD) {
            conn_close(connection);
            return status;
        }
    }
    if (status != SANE_STATUS_GOOD) {
        conn_close(connection);
        return status;
    }
    set_link_scanner(*connection, static_cast<driver_handle*>(argument));
    return SANE_STATUS_GOOD;
}

void conn_close(device_link* connection)
{
    if (connection->type == CONN_SCSI) {
        sanei_scsi_close(static_cast<int>(connection->scsi_handle));
        connection->scsi_handle = -1;
        return;
    }
    // The second device was opened last: closing it first lets the USB layer
    // reuse both numbers.
    if (connection->usb_device2 >= 0) {
        velt_usb_close(connection->usb_device2);
        connection->usb_device2 = -1;
    }
    velt_usb_close(connection->usb_device);
    connection->usb_device = -1;
}

bool conn_is_open(const device_link* connection)
{
    return connection->type == CONN_SCSI ? connection->scsi_handle >= 0 : connection->usb_device >= 0;
}

SANE_Status inquiry(device_link* connection, std::uint8_t* buffer, std::size_t length, int evpd, int page)
{
    const std::uint8_t block[6] = {kInquiry, static_cast<std::uint8_t>(evpd), static_cast<std::uint8_t>(page), 0,
                                   static_cast<std::uint8_t>(std::min<std::size_t>(length, 255)), 0};
    SANE_Status status = SANE_STATUS_GOOD;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::memset(buffer, 0, length);
        std::size_t got = length;
        status = scsi_cmd(connection, block, sizeof block, nullptr, 0, buffer, &got);
        if (status_continues(status)) {
            if (got == length)
                return SANE_STATUS_GOOD;
            status = SANE_STATUS_GOOD;  // only short
        }
    }
    return status;
}

SANE_Status inquiry2(device_link* connection, std::uint8_t* buffer, std::size_t length, std::uint8_t byte3,
                     std::uint8_t byte4)
{
    std::uint8_t block[12] = {0xE2, 0xB6, 0xEA, byte3, byte4, 0, 0, 0, 0, 0, kVendorHeaderLength, 0};
    std::memset(buffer, 0, length);
    std::uint8_t header[kVendorHeaderLength] = {};
    std::size_t got = sizeof header;
    SANE_Status status = scsi_cmd(connection, block, sizeof block, nullptr, 0, header, &got);
    std::memcpy(buffer, header, std::min(length, sizeof header));
    if (!status_continues(status) || got != sizeof header)
        return status;
    if (header[2] != 2) {
        connection->fault = "the vendor inquiry's header is of no known layout (byte 2 is " +
                            std::to_string(header[2]) + ", not 2)";
        return SANE_STATUS_UNSUPPORTED;
    }
    const std::size_t answer = std::min<std::size_t>(big_endian(header + 3, 2), length);
    put_big_endian(block + 8, static_cast<std::uint32_t>(answer), 3);
    got = answer;
    return scsi_cmd(connection, block, sizeof block, nullptr, 0, buffer, &got);
}
