// The start sequence of a page, the reading of its pipe and the cancel.
//
// The start runs the device family's preparation (feeder mode, window, mode
// pages, calibration, gamma, background lines, overscan, paper loading, SCAN)
// before it hands the page to its reader. The rear side of an interlaced
// duplex sheet comes from the file the front page's reader kept, with no
// device command at all.

#include "scanners/driver/Scan.hpp"

#include "scanners/driver/BigEndian.hpp"
#include "scanners/driver/Calibration.hpp"
#include "scanners/driver/Commands.hpp"
#include "scanners/driver/DeviceServices.hpp"
#include "scanners/driver/Gamma.hpp"
#include "scanners/driver/Geometry.hpp"
#include "scanners/driver/OperatorPanel.hpp"
#include "scanners/driver/Options.hpp"
#include "scanners/driver/Reader.hpp"
#include "scanners/driver/ReaderThread.hpp"
#include "scanners/driver/Transport.hpp"
#include "scanners/driver/Window.hpp"
#include "scanners/usb/VeltUsb.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr std::uint8_t kScan = 0x1B;
constexpr std::uint8_t kSendDiagnostic = 0x1D;
constexpr std::uint8_t kSetWindow = 0x24;
constexpr std::uint8_t kModeSelect6 = 0x15;
constexpr std::uint8_t kLampDataType = 0xA0;
constexpr std::uint8_t kQuantisationDataType = 0x8B;
constexpr std::uint8_t kColorMatrixDataType = 0x83;
constexpr std::uint8_t kOverscanTopDataType = 0x96;
constexpr std::uint8_t kOverscanBottomDataType = 0x95;
constexpr std::uint8_t kAccelerationDataType = 0x6C;
constexpr std::size_t kAccelerationInfoLength = 24;

constexpr std::uint32_t kWord1AccelerationTables = 1u << 10;
constexpr std::uint32_t kWord1NoScanCommand = 1u << 31;
constexpr std::uint32_t kWord2LampSlowChecks = 1u << 1;
constexpr std::uint32_t kWord2CalibrateEveryPage = 1u << 21;
constexpr std::uint32_t kWord3PreReadMode = 1u << 0;  // Fujitsu; Panasonic: the MFPP packet
constexpr std::uint32_t kWord3FujitsuNoWaitAfterLoad = 1u << 2;
constexpr std::uint32_t kWord3CanonDrCalibration = 7u << 2;
constexpr std::uint32_t kWord3NoPictureElement = 1u << 12;
constexpr int kLampCheckWindowSeconds = 59;
constexpr int kMfppTimeoutMs = 30000;
// A cancel lets the commands in flight end by themselves for this long, as
// a device that answers does; then it cuts them off.
constexpr auto kCancelGrace = std::chrono::milliseconds(200);
// A cancel's own commands (the sheet's release, the buttons, the feeder's
// flush) end within this, so that a device that stopped answering cannot
// hold the cancel past a second.
constexpr auto kCancelWindDown = std::chrono::milliseconds(400);
constexpr std::uint8_t kRearWindowFujitsu = 0x80;
constexpr std::uint8_t kRearWindowCanonDr = 0x01;

constexpr std::uint8_t kQuantisationTables[128] = {
    0x04, 0x04, 0x04, 0x04, 0x05, 0x08, 0x0A, 0x0B, 0x04, 0x04, 0x04, 0x04, 0x05, 0x0B, 0x0B, 0x0A,
    0x04, 0x04, 0x04, 0x05, 0x08, 0x0B, 0x0D, 0x0B, 0x04, 0x04, 0x04, 0x06, 0x0A, 0x10, 0x0F, 0x0C,
    0x04, 0x04, 0x07, 0x0B, 0x0D, 0x14, 0x13, 0x0E, 0x05, 0x07, 0x0A, 0x0C, 0x0F, 0x13, 0x15, 0x11,
    0x09, 0x0C, 0x0F, 0x10, 0x13, 0x16, 0x16, 0x13, 0x0D, 0x11, 0x12, 0x12, 0x15, 0x13, 0x13, 0x12,
    0x04, 0x04, 0x05, 0x09, 0x12, 0x12, 0x12, 0x12, 0x04, 0x04, 0x05, 0x0C, 0x12, 0x12, 0x12, 0x12,
    0x05, 0x05, 0x0B, 0x12, 0x12, 0x12, 0x12, 0x12, 0x09, 0x0C, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12,
    0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12,
    0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12,
};

std::uint32_t word1(const driver_handle* handle)
{
    return handle->dev->table_row ? handle->dev->table_row->feature_word1 : 0;
}
std::uint32_t word2(const driver_handle* handle)
{
    return handle->dev->table_row ? handle->dev->table_row->feature_word2 : 0;
}
std::uint32_t word3(const driver_handle* handle)
{
    return handle->dev->table_row ? handle->dev->table_row->feature_word3 : 0;
}
device_family family(const driver_handle* handle)
{
    return family_of(handle->dev->table_row);
}

bool option_on(const driver_handle* handle, int option)
{
    return handle->val[option].w != 0;
}

SANE_Status command(driver_handle* handle, const std::uint8_t* cdb, std::size_t length, const std::uint8_t* data = nullptr,
                    std::size_t data_length = 0)
{
    return scsi_cmd(&handle->connection, cdb, length, data, data_length, nullptr, nullptr);
}

// The MFPP control packet and its 28-byte answer, under the handle's lock
// like any command.
SANE_Status mfpp_control(driver_handle* handle, std::uint8_t operation)
{
    if (handle->cancel.refuses())
        return SANE_STATUS_CANCELLED;
    std::lock_guard held(handle->command_lock);
    std::uint8_t packet[kMfppControlLength];
    mfpp_control_packet(operation, packet);
    set_usb_timeout(&handle->connection, kMfppTimeoutMs);
    std::size_t count = sizeof packet;
    velt_usb_write_bulk(handle->connection.usb_device, packet, &count);
    std::uint8_t answer[kMfppAnswerLength];
    count = sizeof answer;
    return velt_usb_read_bulk(handle->connection.usb_device, answer, &count);
}

// 12 (lamp_warming) while the lamp is not lit, checking at most once per
// interval and giving up after a minute of checks.
SANE_Status check_lamp(driver_handle* handle)
{
    const long interval = (word2(handle) & kWord2LampSlowChecks) ? 10 : 1;
    if (handle->lamp_check_last - handle->lamp_check_first > kLampCheckWindowSeconds)
        return SANE_STATUS_GOOD;
    const long now = static_cast<long>(std::time(nullptr));
    if (handle->lamp_check_first == 0) {
        handle->lamp_check_first = now;
        handle->lamp_check_last = now - interval;
    }
    if (now < handle->lamp_check_last + interval)
        return SANE_STATUS_LAMP_WARMING;
    handle->lamp_check_last = now;

    const std::uint16_t qualifier = handle->dev->data_type_qualifier;
    std::uint8_t answer[5] = {};
    std::size_t asked = 1, got = 0;
    int lit_at = 0;
    SANE_Status status = SANE_STATUS_GOOD;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (family(handle) == FAMILY_CONTROL_REQUEST) {
            static const std::uint8_t block[12] = {0xA8, 0xB6, 0xEA, 0x00, kLampDataType, 0, 0, 0, 0, 0, 5, 0};
            asked = got = 5;
            lit_at = 4;
            status = scsi_cmd(&handle->connection, block, sizeof block, nullptr, 0, answer, &got);
        } else {
            asked = got = 1;
            status = read_data(&handle->connection, kLampDataType, qualifier, answer, &got);
        }
        if (status != SANE_STATUS_CANCELLED)
            break;
    }
    if (status != SANE_STATUS_GOOD)
        return status;
    if (got < asked)
        return SANE_STATUS_GOOD;
    if (answer[lit_at] == 1) {
        handle->lamp_check_first = handle->lamp_check_last = 0;
        return SANE_STATUS_GOOD;
    }
    if (handle->dev->lamp_switchable) {
        const std::uint8_t on = 1;
        status = send_data(&handle->connection, kLampDataType, qualifier, &on, 1);
        if (status != SANE_STATUS_GOOD)
            return status;
    }
    return SANE_STATUS_LAMP_WARMING;
}

// Whether this start checks the feeder for paper first.
bool checks_paper(const driver_handle* handle, bool rear)
{
    if (!is_adf_scan(handle))
        return false;
    switch (family(handle)) {
    case FAMILY_FUJITSU: return false;
    case FAMILY_CANON_DR: return handle->page == 0;
    case FAMILY_PANASONIC:
    case FAMILY_CONTROL_REQUEST:
        return handle->page == 0 ||
               !(handle->batch_running || (rear && handle->source_mode == SOURCE_ADF_DUPLEX));
    default: return true;
    }
}

// The Fujitsu read mode: SEND DIAGNOSTIC "SET PRE READMODE" with the
// resolutions, line width and paper length at 1200 dpi.
SANE_Status fujitsu_read_mode(driver_handle* handle)
{
    const device_record* dev = handle->dev;
    const scan_geometry& g = handle->geometry;
    std::uint8_t data[32] = {};
    std::memcpy(data, "SET PRE READMODE", 16);
    put_big_endian(data + 16, static_cast<std::uint32_t>(g.dev_xres), 2);
    put_big_endian(data + 18, static_cast<std::uint32_t>(g.dev_yres), 2);
    // Within 32 bits: compute_parameters saw to it.
    put_big_endian(data + 20, static_cast<std::uint32_t>(sensor_line_pixels(dev, 1200)), 4);
    put_big_endian(data + 24, static_cast<std::uint32_t>(dev->area_length[handle->source_dim] / 25.4 * 1200), 4);
    data[28] = color_mode_is_color(g.dev_mode) ? 5 : 2;
    const std::uint8_t block[6] = {kSendDiagnostic, 0, 0, 0, sizeof data, 0};
    return command(handle, block, sizeof block, data, sizeof data);
}

SANE_Status send_quantisation_tables(driver_handle* handle)
{
    if (family(handle) == FAMILY_CONTROL_REQUEST) {
        static const std::uint8_t block[12] = {0xAA, 0xB6, 0xEA, 0x00, kQuantisationDataType, 0, 0, 0, 0, 0, 0x84, 0};
        std::uint8_t data[132] = {0xB6, 0xEA, 0x01, 0x84};
        std::memcpy(data + 4, kQuantisationTables, sizeof kQuantisationTables);
        return command(handle, block, sizeof block, data, sizeof data);
    }
    return send_data(&handle->connection, kQuantisationDataType, handle->dev->data_type_qualifier,
                     kQuantisationTables, sizeof kQuantisationTables);
}

SANE_Status fujitsu_mode_page(driver_handle* handle, std::uint8_t page, std::size_t at, std::uint8_t value,
                              std::size_t at2 = 0, std::uint8_t value2 = 0)
{
    std::uint8_t list[12] = {};
    list[4] = page;
    list[5] = 6;
    list[at] = value;
    if (at2)
        list[at2] = value2;
    const std::uint8_t block[6] = {kModeSelect6, 0x10, 0, 0, sizeof list, 0};
    return command(handle, block, sizeof block, list, sizeof list);
}

// Overscan above and below the page and the rear sensor's offset.
SANE_Status send_overscan(driver_handle* handle)
{
    const device_record* dev = handle->dev;
    int top = 0, bottom = 0, offset = 0;
    const bool feeder = is_adf_scan(handle);
    if (feeder) {
        top = static_cast<int>(SANE_UNFIX(handle->val[OPT_OVERSCAN_TOP].w) / 25.4 * dev->optical_dpi + 0.5);
        bottom = static_cast<int>(SANE_UNFIX(handle->val[OPT_OVERSCAN_BOTTOM].w) / 25.4 * dev->optical_dpi + 0.5);
        offset = static_cast<int>(dev->optical_dpi * dev->rear_sensor_offset / 25.4 + 0.5);
    }
    switch (family(handle)) {
    case FAMILY_CANON_DR:
    case FAMILY_PANASONIC: return SANE_STATUS_GOOD;
    case FAMILY_FUJITSU: {
        if (!feeder)
            return SANE_STATUS_GOOD;
        SANE_Status status = fujitsu_mode_page(handle, 0x38, 6, option_on(handle, OPT_ULTRASONIC) ? 0x90 : 0);
        if (status == SANE_STATUS_GOOD)
            status = fujitsu_mode_page(handle, 0x33, 6, 0xC0);
        if (status != SANE_STATUS_GOOD)
            return status;
        fujitsu_mode_page(handle, 0x3A, 6, 0xC0);
        status = fujitsu_mode_page(handle, 0x3C, 7, 0x80, 9, top > 0 || bottom > 0 ? 0xC0 : 0);
        const int dropout = search_string_list(color_dropout_list, handle->val[OPT_DROPOUT].s.c_str());
        if (status != SANE_STATUS_GOOD || dropout <= 0)
            return status;
        static const std::uint8_t dropout_codes[4] = {0, 0x09, 0x08, 0x0B};
        std::uint8_t list[14] = {};
        list[4] = 0x39;
        list[5] = 8;
        list[6] = dropout_codes[dropout];
        const std::uint8_t block[6] = {kModeSelect6, 0x10, 0, 0, sizeof list, 0};
        return command(handle, block, sizeof block, list, sizeof list);
    }
    case FAMILY_CONTROL_REQUEST: {
        for (const auto& [type, value] : {std::pair{kOverscanTopDataType, top}, std::pair{kOverscanBottomDataType, bottom}}) {
            const std::uint8_t block[12] = {0xAA, 0xB6, 0xEA, 0x00, type, 0, 0, 0, 0, 0, 10, 0};
            std::uint8_t data[10] = {0xB6, 0xEA, 0x01, 0x0A, 0x00, 0x01};
            put_big_endian(data + 6, static_cast<std::uint32_t>(value), 2);
            put_big_endian(data + 8, static_cast<std::uint32_t>(offset), 2);
            const SANE_Status status = command(handle, block, sizeof block, data, sizeof data);
            if (status != SANE_STATUS_GOOD)
                return status;
        }
        return SANE_STATUS_GOOD;
    }
    default:
        for (const auto& [type, value] : {std::pair{kOverscanTopDataType, top}, std::pair{kOverscanBottomDataType, bottom}}) {
            std::uint8_t data[4];
            put_big_endian(data, static_cast<std::uint32_t>(value), 2);
            put_big_endian(data + 2, static_cast<std::uint32_t>(offset), 2);
            const SANE_Status status = send_data(&handle->connection, type, 0x0001, data, sizeof data);
            if (status != SANE_STATUS_GOOD)
                return status;
        }
        return SANE_STATUS_GOOD;
    }
}

// The identity colour matrix: each coefficient magnitude's fraction × 1024
// in bits 0-9, its integer part in bits 10-11, bit 12 for a negative value.
SANE_Status send_color_matrix(driver_handle* handle)
{
    std::uint8_t matrix[18] = {};
    for (int i = 0; i < 9; ++i) {
        const double coefficient = i % 4 == 0 ? 1.0 : 0.0;
        const double magnitude = std::fabs(coefficient);
        const int whole = static_cast<int>(magnitude);
        const int fraction = static_cast<int>((magnitude - whole) * 1024);
        const int code = (coefficient < 0 ? 1 << 12 : 0) | (whole & 3) << 10 | (fraction & 0x3FF);
        put_big_endian(matrix + 2 * i, static_cast<std::uint32_t>(code), 2);
    }
    return send_data(&handle->connection, kColorMatrixDataType, 0, matrix, sizeof matrix);
}

SANE_Status send_acceleration_tables(driver_handle* handle)
{
    SANE_Status last = SANE_STATUS_GOOD;
    for (int i = 0;; ++i) {
        std::uint8_t report[kAccelerationInfoLength] = {};
        std::size_t got = sizeof report;
        const SANE_Status status = read_data(&handle->connection, kAccelerationDataType,
                                             handle->dev->data_type_qualifier, report, &got);
        if (status != SANE_STATUS_GOOD)
            return status;
        acceleration_info info{};
        info.total_steps = static_cast<int>(big_endian(report, 2));
        info.stable_steps = static_cast<int>(big_endian(report + 2, 2));
        info.table_units = big_endian(report + 4, 4);
        info.base_units = big_endian(report + 8, 4);
        info.start_speed = static_cast<int>(big_endian(report + 12, 2));
        info.target_speed = static_cast<int>(big_endian(report + 14, 2));
        info.ability = report[16];
        info.table_count = report[17];
        if (got < sizeof report || info.table_count == 0)
            break;
        std::vector<std::uint8_t> table(static_cast<std::size_t>(info.total_steps) + 1000);
        const SANE_Status built = build_acceleration_table(info, table.data());
        if (built != SANE_STATUS_GOOD)
            return built;
        std::uint8_t block[10] = {0x2A, 0, kAccelerationDataType, 0};
        put_big_endian(block + 4, static_cast<std::uint32_t>(i), 2);
        put_big_endian(block + 7, static_cast<std::uint32_t>(info.total_steps), 2);
        last = command(handle, block, sizeof block, table.data(), static_cast<std::size_t>(info.total_steps));
        if (i + 1 >= info.table_count)
            break;
    }
    return last;
}

// The batch forgotten once its reader is gone (or never came): no page
// counted or prepared, no rear side kept, on the disk either.
void forget_batch(driver_handle* handle)
{
    handle->prepared = false;
    handle->rear_pending = false;
    handle->page = 0;
    if (!handle->rear_filename.empty() && truncate(handle->rear_filename.c_str(), 0) != 0)
        std::fprintf(stderr, "scsiscan: cannot empty the rear-side file %s\n", handle->rear_filename.c_str());
}

// The batch forgotten and the feeder flushed.
void end_batch(driver_handle* handle)
{
    forget_batch(handle);
    flush_media(handle);
}

// Paper, lamp and the batch's first call: the part of the start that comes
// before any device programming. `go_on` tells whether the page goes on.
SANE_Status before_preparation(driver_handle* handle, bool rear, bool& go_on)
{
    go_on = false;
    if (checks_paper(handle, rear)) {
        const SANE_Status status = media_check(handle);
        if (status != SANE_STATUS_GOOD) {
            if (handle->batch_running && handle->page > 0) {
                handle->fault = handle->connection.fault;
                release_unit(handle, 1);
                handle->page = 0;
            }
            return status;
        }
    }
    if (handle->page == 0 && handle->dev->lamp_readable) {
        const SANE_Status status = check_lamp(handle);
        if (status != SANE_STATUS_GOOD)
            return status;
    }
    if (!handle->prepared && handle->page <= 0) {
        handle->prepared = true;
        return SANE_STATUS_GOOD;
    }
    handle->prepared = true;
    go_on = true;
    return SANE_STATUS_GOOD;
}

// The device preparation of a page; `replay` is set when the page goes
// straight to its reader. Failures that cancel the batch have done so.
SANE_Status prepare_device(driver_handle* handle, bool rear, bool& replay)
{
    device_record* dev = handle->dev;
    const device_family fam = family(handle);
    const bool first = handle->page == 0;
    const bool feeder = is_adf_scan(handle);
    const bool later_feeder_page = feeder && !first;
    replay = false;
    // Whether the batch has asked the device for a sheet. Until it has, the
    // feeder holds only what the user put there for this scan, which a
    // failure leaves where it is; once it has, a failure pushes out what the
    // batch left.
    bool fed = !first;
    auto fail = [handle, &fed](SANE_Status status) {
        // The batch's end sends commands of its own: the cause is taken
        // first, unless the step that failed gave its own.
        if (handle->fault.empty())
            handle->fault = handle->connection.fault;
        if (fed)
            end_batch(handle);
        else
            forget_batch(handle);
        return status;
    };
    SANE_Status status = SANE_STATUS_GOOD;

    if (!(later_feeder_page && dev->window_persists)) {
        if (fam == FAMILY_FUJITSU) {  // a
            if (dev->has_feeder_select && (status = scanner_control(handle, feeder ? 0 : 1, 0, 0)) != SANE_STATUS_GOOD)
                return fail(status);
            if ((word3(handle) & kWord3PreReadMode) && (status = fujitsu_read_mode(handle)) != SANE_STATUS_GOOD)
                return fail(status);
        }
        if (fam == FAMILY_CONTROL_REQUEST && first && (status = reserve_unit(handle, 2)) != SANE_STATUS_GOOD)  // b
            return fail(status);
        if (fam == FAMILY_CANON_DR && first && feeder && (word3(handle) & kWord3CanonDrCalibration) &&
            (status = canondr_calibration(handle)) != SANE_STATUS_GOOD)  // c
            return fail(status);
        if (fam == FAMILY_PANASONIC) {  // d
            wait_ready(&handle->connection, 1);
            if ((status = wait_ready(&handle->connection, 1)) != SANE_STATUS_GOOD)
                return status;
            if ((word3(handle) & kWord3PreReadMode) && (status = mfpp_control(handle, kMfppStart)) != SANE_STATUS_GOOD)
                return status;
            const std::uint8_t reset[10] = {kSetWindow};
            if ((status = command(handle, reset, sizeof reset)) != SANE_STATUS_GOOD)
                return status;
            if (!(word2(handle) & kWord2SoftwareLineart) && (status = send_gamma(handle)) != SANE_STATUS_GOOD)
                return status;
            if (feeder)
                handle->batch_running = true;
        }
        if ((status = set_window(handle)) != SANE_STATUS_GOOD)  // e
            return fail(status);
        if (handle->jpeg_transfer && fam != FAMILY_FUJITSU && fam != FAMILY_CANON_DR && fam != FAMILY_PANASONIC)
            send_quantisation_tables(handle);  // f: the device keeps its own tables when it refuses
    }
    if (fam == FAMILY_CANON_DR && first) {  // g
        handle->batch_running = true;
        const bool overscan = static_cast<float>(SANE_UNFIX(handle->val[OPT_OVERSCAN_TOP].w) +
                                                 SANE_UNFIX(handle->val[OPT_OVERSCAN_BOTTOM].w)) > 0.0f;
        status = (word3(handle) & kWord3ScanMode2) ? set_scan_mode2(handle, true, overscan)
                                                   : set_scan_mode(handle, true, overscan);
        if (status != SANE_STATUS_GOOD)
            return fail(status);
    }
    if (fam == FAMILY_CONTROL_REQUEST && first) {  // h
        static const std::uint8_t block[12] = {0xAA, 0xB6, 0xEA, 0x00, 0x98, 0, 0, 0, 0, 0, 0x44, 0};
        std::uint8_t data[68] = {0xB6, 0xEA, 0x02, 0x44};
        if ((status = command(handle, block, sizeof block, data, sizeof data)) != SANE_STATUS_GOOD)
            return fail(status);
    }
    if (first && dev->has_overscan && (status = send_overscan(handle)) != SANE_STATUS_GOOD)  // i
        return fail(status);
    if (dev->must_calibrate && dev->extended_protocol && dev->device_kind != KIND_FILM &&
        (!later_feeder_page || (word2(handle) & kWord2CalibrateEveryPage)) &&
        (status = normal_calibration(handle)) != SANE_STATUS_GOOD)  // j
        return fail(status);
    if (dev->has_color_matrix && dev->asic_code > 5 && !later_feeder_page &&
        (status = send_color_matrix(handle)) != SANE_STATUS_GOOD)  // k
        return status;
    if (!(word2(handle) & kWord2SoftwareLineart)) {  // l
        const bool kept = later_feeder_page && dev->gamma_persists;
        if (!kept && fam != FAMILY_PANASONIC && (status = send_gamma(handle)) != SANE_STATUS_GOOD)
            return fail(status);
        if (!kept && first && dev->has_background_raster &&
            (status = get_background_raster(handle)) != SANE_STATUS_GOOD)
            return fail(status);
    }
    if (dev->device_kind == KIND_FILM && dev->film_holder == kFilmHolderNone && dev->extended_protocol &&
        (status = object_position(handle, 2)) != SANE_STATUS_GOOD)  // m
        return fail(status);
    if (feeder && (fam == FAMILY_FUJITSU || fam == FAMILY_CANON_DR)) {  // n
        fed = true;
        status = object_position(handle, 1);
        if (status == SANE_STATUS_EOF)
            status = SANE_STATUS_NO_DOCS;
        if (status != SANE_STATUS_GOOD)
            return fail(status);
        const bool wait = fam == FAMILY_FUJITSU ? !(word3(handle) & kWord3FujitsuNoWaitAfterLoad) : first;
        if (wait && (status = wait_ready(&handle->connection, 1)) != SANE_STATUS_GOOD)
            return fail(status);
    }
    if (handle->geometry.interlaced && (handle->rear_pending || (handle->batch_running && handle->page > 0))) {  // o
        replay = true;
        return SANE_STATUS_GOOD;
    }
    if (fam != FAMILY_FUJITSU && fam != FAMILY_CANON_DR && fam != FAMILY_CONTROL_REQUEST &&
        (status = reserve_unit(handle, 0)) != SANE_STATUS_GOOD)  // p
        return fail(status);
    const bool no_scan = fam == FAMILY_CONTROL_REQUEST ||
                         (fam == FAMILY_CANON_DR && rear && (word1(handle) & kWord1SimplexCanonDr)) ||
                         ((fam == FAMILY_CANON_DR || fam == FAMILY_PANASONIC) && handle->batch_running && !first);
    if (!(word1(handle) & kWord1NoScanCommand) && !no_scan) {  // q: the SCAN feeds the sheet
        fed = true;
        if ((status = start_scan(handle, 0)) != SANE_STATUS_GOOD)
            return fail(status);
    }
    if ((word1(handle) & kWord1AccelerationTables) && (status = send_acceleration_tables(handle)) != SANE_STATUS_GOOD)  // r
        return fail(status);
    if (fam == FAMILY_PANASONIC && !(word3(handle) & kWord3NoPictureElement))  // s
        get_picture_element(handle, handle->source_mode == SOURCE_ADF_BACK ? 0x80 : 0);
    else if (fam == FAMILY_CANON_DR)
        get_picture_element(handle, 0);
    return SANE_STATUS_GOOD;
}

// Hands the page to a new reader thread behind a new pipe, unless a cancel
// came meanwhile.
SANE_Status start_reader(driver_handle* handle)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return SANE_STATUS_IO_ERROR;
    // The reader waits for room in the pipe on its own terms (Reader.hpp).
    if (fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
        close(ends[0]);
        close(ends[1]);
        return SANE_STATUS_IO_ERROR;
    }
    std::lock_guard state(handle->state_lock);
    if (handle->cancelling) {
        close(ends[0]);
        close(ends[1]);
        return SANE_STATUS_CANCELLED;
    }
    handle->scanning = true;
    ++handle->page;
    handle->page_bytes = 0;
    handle->page_open = true;
    handle->read_fd = ends[0];
    handle->write_fd = ends[1];
    handle->reader_thread = sanei_thread_begin(reader_thread_entry, handle);
    if (!handle->reader_thread) {
        // Nobody will write: the first read sees the end and reports it.
        close(handle->write_fd);
        handle->write_fd = -1;
        handle->page_open = false;
    }
    return SANE_STATUS_GOOD;
}

// The page sequence of sane_scsiscan_start.
SANE_Status start_page(driver_handle* handle)
{
    // A scan the parameters refuse (a resolution the device has not, a
    // window turned inside out, a size past what any scanner sends) ends
    // the start before the device is programmed for it, the reason in the
    // handle's fault.
    SANE_Status status = compute_parameters(handle);
    if (status != SANE_STATUS_GOOD)
        return status;
    // A side the window cannot name would come as another side, or not at
    // all: refused before a sheet is fed.
    if (std::string why; !feeder_source_can_be_asked(handle, why)) {
        handle->fault = why;
        return SANE_STATUS_UNSUPPORTED;
    }
    const bool rear = handle->source_mode == SOURCE_ADF_DUPLEX && (handle->page & 1);
    bool replay = handle->page != 0 && handle->rear_pending;
    if (!replay) {
        bool go_on = false;
        status = before_preparation(handle, rear, go_on);
        if (status != SANE_STATUS_GOOD || !go_on)
            return status;
        replay = handle->page > 0 && handle->batch_running;
        if (!replay) {
            status = prepare_device(handle, rear, replay);
            if (status != SANE_STATUS_GOOD)
                return status;
        }
    }
    return start_reader(handle);
}

// Forgets the reader its joiner has joined.
void forget_reader(driver_handle* handle)
{
    handle->reader_thread = nullptr;
    handle->write_fd = -1;  // the reader closed it
    handle->reader_joining = false;
    handle->state_changed.notify_all();
}

// Joins the page's reader, if any, with `state` (the state lock) let go
// meanwhile: the reader needs no lock to end, but whoever waits on one must
// not be held up. `status` (may be null) receives what it returned. Another
// thread joining it is waited for.
void join_reader(driver_handle* handle, std::unique_lock<std::mutex>& state, SANE_Status* status)
{
    handle->state_changed.wait(state, [handle] { return !handle->reader_joining; });
    sanei_thread* reader = handle->reader_thread;
    if (!reader)
        return;
    handle->reader_joining = true;
    state.unlock();
    sanei_thread_waitpid(reader, status);
    state.lock();
    forget_reader(handle);
}

// Stops what the batch runs on other threads: raises the cancel (new
// commands of a start and of the reader fail at once, their waits end),
// cuts off the commands still waiting on the device after a grace, joins
// the reader and waits for a start on another thread to return. One cancel
// at a time: a second waits for the first to finish. On return the cancel
// winds down, so the caller's own commands go out within a bounded time,
// and the batch stays in the cancel's hands until finish_cancel. Answers
// whether a page was running.
bool halt_batch(driver_handle* handle)
{
    std::unique_lock state(handle->state_lock);
    handle->state_changed.wait(state, [handle] { return !handle->cancelling; });
    handle->cancelling = true;
    const bool running = handle->scanning;
    handle->scanning = false;  // a read now ends with 2
    handle->cancel.raise();

    const auto grace_ends = cancel_signal::clock::now() + kCancelGrace;
    const std::thread::id self = std::this_thread::get_id();
    const auto start_returned = [handle, self] {
        return handle->starting == std::thread::id() || handle->starting == self;
    };
    // The reader's join is ours; one that a read was finishing is done soon.
    handle->state_changed.wait(state, [handle] { return !handle->reader_joining; });
    sanei_thread* reader = handle->reader_thread;
    bool stopped = true;
    if (reader) {
        handle->reader_joining = true;
        state.unlock();
        sanei_thread_kill(reader);
        stopped = sanei_thread_wait(reader, kCancelGrace);
        state.lock();
    }
    stopped = handle->state_changed.wait_until(state, grace_ends, start_returned) && stopped;
    if (!stopped)
        abort_commands(&handle->connection);  // the device did not answer in time
    if (reader) {
        state.unlock();
        sanei_thread_waitpid(reader, nullptr);
        state.lock();
        forget_reader(handle);
    }
    handle->state_changed.wait(state, start_returned);
    // A read waiting on the pipe has seen its end and closes it itself.
    if (!handle->pipe_reading && handle->read_fd >= 0) {
        close(handle->read_fd);
        handle->read_fd = -1;
    }
    resume_commands(&handle->connection);
    handle->cancel.wind_down(cancel_signal::clock::now() + kCancelWindDown);
    return running;
}

// The end of the batch's cancel: commands are ordinary again, starts welcome.
void finish_cancel(driver_handle* handle)
{
    handle->cancel.lower();
    {
        std::lock_guard state(handle->state_lock);
        handle->cancelling = false;
    }
    handle->state_changed.notify_all();
}

// The release a stopped page's reader left to the cancel.
void end_stopped_page(driver_handle* handle)
{
    if (!handle->page_open)
        return;
    handle->page_open = false;
    release_page(handle, SANE_STATUS_CANCELLED);
}

}  // namespace

void (*read_drained_hook)(driver_handle* handle) = nullptr;

SANE_Status start_scan(driver_handle* handle, std::uint8_t id)
{
    std::uint8_t block[6] = {kScan, 0, 0, 0, 0, 0};
    std::uint8_t list[2] = {};
    std::size_t count = 0;
    const device_family fam = family(handle);
    if (fam == FAMILY_FUJITSU || fam == FAMILY_CANON_DR) {
        const std::uint8_t rear_id = fam == FAMILY_FUJITSU ? kRearWindowFujitsu : kRearWindowCanonDr;
        if (handle->source_mode == SOURCE_ADF_DUPLEX) {
            count = 2;
            list[1] = rear_id;
        } else {
            count = 1;
            list[0] = handle->source_mode == SOURCE_ADF_BACK ? rear_id : 0;
        }
        if (id)
            list[0] = list[1] = id;
        block[4] = static_cast<std::uint8_t>(count);
    } else if (fam != FAMILY_PANASONIC) {
        block[4] = 1;  // one window, whose list the device does not need
        if (option_on(handle, OPT_PREVIEW))
            block[5] |= 0x40;
        if (option_on(handle, OPT_QSCAN))
            block[5] |= 0x80;
    }
    return command(handle, block, sizeof block, count ? list : nullptr, count);
}

SANE_Status build_acceleration_table(const acceleration_info& info, std::uint8_t* table)
{
    const int total = info.total_steps;
    if (info.target_speed > info.start_speed || info.target_speed == 0 || info.stable_steps >= total ||
        info.ability != 0)
        return SANE_STATUS_INVALID;
    const int k = total - info.stable_steps + 1;
    const int room = total + 1000;
    int count = 0;
    float low = 0.001f, high = 1.0f;
    for (;;) {
        const float m = (low + high) / 2;
        count = 0;
        table[count++] = static_cast<std::uint8_t>(info.start_speed);
        float x = static_cast<float>(info.start_speed);
        int value = info.start_speed;
        while (value != info.target_speed && count < room) {
            x = x - (x - static_cast<float>(info.target_speed)) * m;
            value = static_cast<int>(x + 0.5f);
            table[count++] = static_cast<std::uint8_t>(value);
        }
        if (count == k)
            break;
        if (count > k)
            low = m;
        else
            high = m;
        if (high - low <= 0.0001f)
            break;
    }
    // A search that could not reach k entries (a flat ramp has one) holds
    // its last speed up to the stable part.
    for (int i = count; i < k; ++i)
        table[i] = table[count - 1];
    for (int i = k; i < total; ++i)
        table[i] = table[k - 1];
    std::uint32_t sum = 0;
    for (int i = 0; i < total; ++i)
        sum += table[i];
    const std::uint32_t remainder = info.base_units ? sum * info.table_units % info.base_units : 0;
    if (remainder != 0 && info.table_units != 0) {
        std::uint32_t spare = std::min<std::uint32_t>((info.base_units - remainder) / info.table_units, 255);
        for (int i = 0; spare > 0 && i < total - 1; ++i) {
            const std::uint32_t added = std::min<std::uint32_t>(spare, 255u - table[i]);
            table[i] = static_cast<std::uint8_t>(table[i] + added);
            spare -= added;
        }
    }
    for (int i = 0; i < total; ++i)
        table[i] = static_cast<std::uint8_t>(table[i] - 1);
    return SANE_STATUS_GOOD;
}

SANE_Status sane_scsiscan_start(driver_handle* handle)
{
    {
        std::lock_guard state(handle->state_lock);
        if (handle->scanning || handle->starting != std::thread::id())
            return SANE_STATUS_DEVICE_BUSY;
        if (handle->cancelling)
            return SANE_STATUS_CANCELLED;
        handle->starting = std::this_thread::get_id();
    }
    handle->fault.clear();
    const int page = handle->page + 1;
    const SANE_Status status = start_page(handle);
    // Statuses a batch meets in its course (an empty feeder, a lamp still
    // warming, a stop asked for) are no faults; a command the device itself
    // aborted is.
    const bool stopped = status == SANE_STATUS_CANCELLED && handle->fault.empty() && handle->connection.fault.empty();
    if (status != SANE_STATUS_GOOD && status != SANE_STATUS_NO_DOCS && status != SANE_STATUS_LAMP_WARMING && !stopped)
        note_fault(handle, status, "page " + std::to_string(page) + " did not start", handle->fault);
    {
        std::lock_guard state(handle->state_lock);
        handle->starting = std::thread::id();
    }
    handle->state_changed.notify_all();
    return status;
}

SANE_Status sane_scsiscan_read(driver_handle* handle, std::uint8_t* buffer, int max_length, int* length)
{
    *length = 0;
    int fd = -1;
    {
        std::lock_guard state(handle->state_lock);
        if (!handle->scanning || handle->read_fd < 0)
            return SANE_STATUS_CANCELLED;
        fd = handle->read_fd;
        handle->pipe_reading = true;
    }
    int filled = 0;
    ssize_t last = 1;
    int error = 0;
    while (filled < max_length) {
        last = read(fd, buffer + filled, static_cast<std::size_t>(max_length - filled));
        if (last < 0 && errno == EINTR)
            continue;
        if (last <= 0) {
            error = last < 0 ? errno : 0;
            break;
        }
        filled += static_cast<int>(last);
    }
    *length = filled;
    if (read_drained_hook)
        read_drained_hook(handle);

    std::unique_lock state(handle->state_lock);
    handle->pipe_reading = false;
    if (!handle->scanning) {
        // Cancelled meanwhile: the read end is ours to close.
        if (handle->read_fd >= 0) {
            close(handle->read_fd);
            handle->read_fd = -1;
        }
        *length = 0;
        return SANE_STATUS_CANCELLED;
    }
    if (last < 0) {
        if (error == EAGAIN)
            return SANE_STATUS_GOOD;
        state.unlock();
        do_cancel(handle);
        return SANE_STATUS_IO_ERROR;
    }
    handle->page_bytes += filled;
    if (filled > 0)
        return SANE_STATUS_GOOD;
    // The end of the page: the reader has closed its end.
    close(handle->read_fd);
    handle->read_fd = -1;
    SANE_Status page_status = SANE_STATUS_IO_ERROR;  // a reader that never started
    join_reader(handle, state, &page_status);
    if (!handle->scanning)
        return SANE_STATUS_CANCELLED;  // a cancel came while the reader ended
    handle->scanning = false;
    if (handle->geometry.interlaced)
        handle->rear_pending = !handle->rear_pending;
    // A feeder's sheet may end before its window does; a page of the
    // flatbed or the film holder is as long as its window, and one that
    // ends sooner broke off.
    const long long page_lines = static_cast<long long>(handle->params.lines) + handle->val[OPT_BACKGROUND].w;
    const long long line_bytes = handle->params.bytes_per_line;
    if (page_status == SANE_STATUS_EOF && !is_adf_scan(handle) && line_bytes > 0 &&
        handle->page_bytes < page_lines * line_bytes) {
        page_status = SANE_STATUS_IO_ERROR;
        note_fault(handle, page_status, "page " + std::to_string(handle->page) + " ended",
                   "the page ended after " + std::to_string(handle->page_bytes / line_bytes) + " of its " +
                       std::to_string(page_lines) + " lines");
    }
    if (page_status != SANE_STATUS_EOF && page_status != SANE_STATUS_GOOD) {
        // A page that broke off leaves the device's batch in no known
        // state: the next start prepares the device as for a batch's first
        // page, whose SCAN feeds a new sheet (a Canon DR batch would read on
        // into the rest of the broken one) and whose first command finds a
        // device that has gone since. The rear side kept from a broken
        // front is not replayed.
        handle->page = 0;
        handle->rear_pending = false;
    }
    if (page_status == SANE_STATUS_EOF && handle->page_bytes == 0 && is_adf_scan(handle)) {
        // A device that reports a sheet and sends nothing for it would be
        // asked for such pages without end.
        page_status = SANE_STATUS_IO_ERROR;
        note_fault(handle, page_status, "page " + std::to_string(handle->page) + " ended",
                   "the feeder's sheet brought no image data; the batch ends");
    }
    return page_status;
}

SANE_Status do_cancel(driver_handle* handle)
{
    halt_batch(handle);
    end_stopped_page(handle);
    end_batch(handle);
    finish_cancel(handle);
    return SANE_STATUS_CANCELLED;
}

SANE_Status sane_scsiscan_cancel(driver_handle* handle)
{
    const bool running = halt_batch(handle);
    end_stopped_page(handle);
    if (handle->page > 0) {
        if (family(handle) == FAMILY_CONTROL_REQUEST)
            release_unit(handle, 2);
        else if (family(handle) == FAMILY_PANASONIC && (word3(handle) & kWord3PreReadMode))
            mfpp_control(handle, kMfppCancel);
    }
    // Reading the buttons consumes the panel's pending events (a stop among them).
    SANE_Status buttons = SANE_STATUS_GOOD;
    if (handle->dev->has_buttons || handle->dev->button_count != 0)
        buttons = get_button_status(handle);
    // Between the pages of a duplex sheet its rear side waits in the file:
    // a cancel leaves it there no more than inside a page.
    if (running)
        end_batch(handle);
    else
        forget_batch(handle);
    finish_cancel(handle);
    return running ? SANE_STATUS_CANCELLED : buttons;
}
