// The Canon DR family's calibration.
//
// Devices with feature_word3 bit 3 measure a dark line and one white line
// per channel themselves; the others are scanned with trial gains and
// offsets until the white reaches a target, then either shade themselves
// (feature_word3 bits 4 and 6, bit 4 after an upload of shading tables) or
// leave dark and white arrays for the reader's software shading. The scan
// geometry, source and JPEG transfer of the caller are kept aside and put
// back on every way out.

#include "scanners/driver/Calibration.hpp"

#include "scanners/driver/Commands.hpp"
#include "scanners/driver/Options.hpp"
#include "scanners/driver/Reader.hpp"
#include "scanners/driver/Scan.hpp"
#include "scanners/driver/Transport.hpp"
#include "scanners/driver/Window.hpp"

#include <algorithm>
#include <new>

namespace {

// Finds the gains, offsets and shading values for the next scan. canondr_calibration unloads the
// feeder, sets its own geometry, mode and window, and sizes two byte buffers, dark and white,
// which either read_device_lines or search_gains fills. The search alternates set_calibration with
// canondr_read_calibration, so each reading shows the effect of the values sent just before it.
// Correction arrays end up in the handle's dark_data and white_data, which stay empty when the
// device shades for itself.
constexpr std::uint8_t kDarkLineDataType = 0x90;
constexpr std::uint8_t kWhiteLineDataType = 0x91;
// The same number as the dark line's type, but used with send_data where that one is used with
// read_data.
constexpr std::uint8_t kShadingDataType = 0x90;
constexpr int kDarkWindow = 255;
constexpr int kWhiteWindow = 254;
constexpr int kShadingWindow = 243;
constexpr std::uint8_t kGreyChannel = 7;
constexpr std::uint8_t kColourChannels[3] = {12, 10, 9};

// High byte first, keeping the low 16 bits: 611 is stored as 02 63.
void put16(std::uint8_t* at, int value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

// A device without a table row has no feature bits set, so it takes the plain branches: the gain
// search, the 32-byte block and software shading.
std::uint32_t word3_of(const driver_handle* handle)
{
    return handle->dev->table_row ? handle->dev->table_row->feature_word3 : 0;
}

// The caller's scan settings, put back when the calibration ends.
struct saved_scan {
    // Has to be built before the first change to the settings, since it copies them here and its
    // destructor writes them back.
    explicit saved_scan(driver_handle* handle)
        : handle(handle), geometry(handle->geometry), source(handle->source_mode), jpeg(handle->jpeg_transfer)
    {
    }
    ~saved_scan()
    {
        handle->geometry = geometry;
        handle->source_mode = source;
        handle->jpeg_transfer = jpeg;
    }
    driver_handle* handle;
    scan_geometry geometry;
    int source;
    bool jpeg;
};

// Dark and white lines the device measures itself, one white read per
// channel; every second byte unless the caller scans both sides.
SANE_Status read_device_lines(driver_handle* handle, std::vector<std::uint8_t>& dark, std::vector<std::uint8_t>& white,
                              bool duplex)
{
    const scan_geometry& g = handle->geometry;
    const bool colour = color_mode_is_color(g.dev_mode);
    const std::size_t z = dark.size();
    // Room for both sides even when the caller scans one; the part not reached by the loop below
    // stays 0.
    const auto values = static_cast<std::size_t>(g.read_line_bytes) * 2;  // a doubled (duplex) line
    handle->dark_data.assign(values, 0);
    handle->white_data.assign(values, 0);
    // The resolution travels in tens: 300 is sent as 30.
    const auto resolution = static_cast<std::uint8_t>(g.dev_xres / 10);
    std::size_t length = z;
    if (const SANE_Status status = read_data(&handle->connection, kDarkLineDataType, resolution, dark.data(), &length);
        status != SANE_STATUS_GOOD)
        return status;
    const int channels = colour ? 3 : 1;
    const std::size_t step = duplex ? 1 : 2;
    for (int k = 0; k < channels; ++k) {
        const std::uint8_t channel = colour ? kColourChannels[k] : kGreyChannel;
        // read_data takes the length by pointer, so it is set afresh before each read.
        length = z;
        // The channel sits above the resolution: grey at 300 gives 7 << 8 | 30, or 0x071E.
        const SANE_Status status = read_data(&handle->connection, kWhiteLineDataType,
                                             static_cast<std::uint16_t>(channel << 8 | resolution), white.data(), &length);
        if (status != SANE_STATUS_GOOD)
            return status;
        // Channels are stored one after another, z / step values each. With 600 bytes per line in
        // colour, z is 400: one side starts its channels at 0, 200 and 400, two sides at 0, 400
        // and 800.
        std::size_t element = static_cast<std::size_t>(k) * z / step;
        for (std::size_t d = 0; d < z && element < values; d += step, ++element) {
            // The dark line is read once, so its values are repeated for each channel.
            handle->dark_data[element] = dark[d];
            // The correction is inverse to three quarters of the white byte: 200 gives 0x370000 /
            // 150 = 24029. Divisors of 55 or less would reach 65536 and are held at 0xFFFF.
            handle->white_data[element] =
                static_cast<std::uint16_t>(std::min(0xFFFF, 0x370000 / std::max(1, (3 * white[d]) >> 2)));
        }
    }
    return SANE_STATUS_GOOD;
}

// Answers 0 when there is nothing from `from` on, which is why callers raise the result to at
// least 1 before dividing by it.
int largest(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t step)
{
    int most = 0;
    for (std::size_t i = from; i < bytes.size(); i += step)
        most = std::max<int>(most, bytes[i]);
    return most;
}

// Shading tables for the device: per side, channel and kind (white, dark)
// one line of 16-bit values after a 4-byte header.
SANE_Status upload_shading(driver_handle* handle, const std::vector<std::uint8_t>& dark,
                           const std::vector<std::uint8_t>& white, bool duplex)
{
    const auto pixels = static_cast<std::size_t>(handle->geometry.dev_pixels_per_line);
    const int sides = duplex ? 2 : 1;
    std::vector<std::uint8_t> table(2 * pixels + 4, 0);
    for (int s = 0; s < sides; ++s) {
        for (int j = 0; j < 3; ++j) {
            for (int t = 0; t < 2; ++t) {
                std::fill(table.begin(), table.end(), 0);
                // The header's first byte names the table: side in bit 0, channel from bit 2, dark
                // in bit 6. The rear's third channel, dark, is 1 + 8 + 64 = 73.
                table[0] = static_cast<std::uint8_t>(s + 4 * j + 64 * t);
                const std::size_t line = static_cast<std::size_t>(sides * j + s) * pixels;
                for (std::size_t m = 0; m < pixels; ++m) {
                    const std::vector<std::uint8_t>& from = t == 0 ? white : dark;
                    // A position past the end of the data counts as 0, which gives a dark value of
                    // 0 and a white one of 25600. A white byte of 200 gives 128.
                    const int byte = line + m < from.size() ? from[line + m] : 0;
                    // A white byte of 0 is taken as 1 rather than divided by.
                    put16(&table[4 + 2 * m], t == 0 ? 25600 / std::max(1, byte) : byte);
                }
                const SANE_Status status =
                    send_data(&handle->connection, kShadingDataType, 0, table.data(), table.size());
                if (status != SANE_STATUS_GOOD)
                    return status;
            }
        }
    }
    return SANE_STATUS_GOOD;
}

// Dark and white arrays for the reader's software shading.
SANE_Status software_shading(driver_handle* handle, const std::vector<std::uint8_t>& dark,
                             const std::vector<std::uint8_t>& white)
{
    const int lines = handle->geometry.dev_lines;
    calibration_format format;
    // Each byte of a scan line is its own value here, whatever its colour or side, so one channel
    // is enough and `pixels` is the line's length in bytes. With 8 lines, sort_and_average drops
    // the 2 smallest samples and averages 6.
    format.pixels = lines > 0 ? static_cast<int>(dark.size()) / lines : 0;
    format.bytes_per_sample = 1;
    format.lines = lines;
    format.channels = 1;
    handle->dark_data = sort_and_average(format, dark.data());
    handle->white_data = sort_and_average(format, white.data());
    // sort_and_average reports lack of memory by an empty result, so a wrong size is taken as
    // that.
    if (handle->dark_data.size() != static_cast<std::size_t>(format.pixels) ||
        handle->white_data.size() != handle->dark_data.size())
        return SANE_STATUS_NO_MEM;
    for (std::size_t i = 0; i < handle->white_data.size(); ++i) {
        const auto w = static_cast<std::uint16_t>(handle->white_data[i] - handle->dark_data[i]);
        // Averages of bytes are on a scale of 257: white 200 and dark 10 leave w = 48830 and a
        // correction of 18897. No difference at all gets the largest correction instead of a
        // division by 0.
        handle->white_data[i] = w == 0 ? 0xFFFF : static_cast<std::uint16_t>(std::min<std::uint32_t>(0xFFFF, 0x37000000u / w));
    }
    return SANE_STATUS_GOOD;
}

// The gain and offset search, then the family's shading.
SANE_Status search_gains(driver_handle* handle, std::vector<std::uint8_t>& dark, std::vector<std::uint8_t>& white,
                         bool duplex)
{
    const std::uint32_t word3 = word3_of(handle);
    const bool colour = color_mode_is_color(handle->geometry.dev_mode);
    const std::size_t z = dark.size();
    SANE_Status status = set_calibration(handle, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0);
    if (status == SANE_STATUS_GOOD)
        status = canondr_read_calibration(handle, kDarkWindow, z, dark.data());
    if (status != SANE_STATUS_GOOD)
        return status;

    int offset = 253;
    // The offset is three times the darkest byte, kept to the 8 bits the block has for it: 12
    // gives 36. An empty buffer has no smallest element to read, so it keeps 253.
    if (z > 0)
        offset = (3 * *std::min_element(dark.begin(), dark.end())) % 256;
    status = set_calibration(handle, 1, offset, 320, 320, 320, 1, offset, 320, 320, 320);
    if (status == SANE_STATUS_GOOD)
        status = canondr_read_calibration(handle, kWhiteWindow, z, white.data());
    if (status != SANE_STATUS_GOOD)
        return status;

    int a[3];
    if (colour) {
        // 40960 is 320 × 128, the trial gain times the level aimed at: a brightest byte of 160
        // gives 256, which brings it to 128 if the response is proportional. Colours are
        // interleaved, hence the step of 3. Grey uses 320 × 72, aiming at 72.
        for (int k = 0; k < 3; ++k)
            a[k] = 40960 / std::max(1, largest(white, static_cast<std::size_t>(k), 3));
    } else {
        a[0] = a[1] = a[2] = 23040 / std::max(1, largest(white, 0, 1));
    }
    status = set_calibration(handle, 1, offset, a[0], a[1], a[2], 1, offset, a[0], a[1], a[2]);
    if (status == SANE_STATUS_GOOD)
        status = canondr_read_calibration(handle, kWhiteWindow, z, white.data());
    if (status != SANE_STATUS_GOOD)
        return status;
    const int most = largest(white, 0, 1);

    int gain;
    // These devices use set values in place of the measured ones; their block in set_calibration
    // has no place for an offset.
    if (word3 & kWord3SimplexDuplexButtons) {
        gain = colour ? 34 : handle->source_mode == SOURCE_ADF_DUPLEX ? 238 : 163;
        offset = 0;
        a[0] = a[1] = a[2] = 611;
    } else {
        // Four fifths of the distance from the brightest byte to 255 or 128: in colour, 105 gives
        // 150 × 4 / 5 = 120. The gain sent is kept within 1 to 250.
        const auto f = static_cast<std::uint16_t>(((colour ? 255 : 128) - most) * 4 / 5);
        gain = f == 0 ? 1 : f <= 250 ? f : 250;
    }
    // Comes after the choice above so that it wins when a device has both bits; set_calibration
    // and the shading choice below test this bit first as well.
    if (word3 & kWord3FixedCalibration) {
        gain = 131;
        offset = colour ? 142 : 47;
        const int fixed[2][3] = {{419, 450, 366}, {839, 900, 733}};
        std::copy_n(fixed[colour ? 1 : 0], 3, a);
    }
    // Both buffers are read again under the final values, because shading computed from the trial
    // readings would not match the gains now in force.
    status = set_calibration(handle, gain, offset, a[0], a[1], a[2], gain, offset, a[0], a[1], a[2]);
    if (status == SANE_STATUS_GOOD)
        status = canondr_read_calibration(handle, kDarkWindow, z, dark.data());
    if (status == SANE_STATUS_GOOD)
        status = canondr_read_calibration(handle, kWhiteWindow, z, white.data());
    if (status != SANE_STATUS_GOOD)
        return status;

    if (word3 & kWord3FixedCalibration) {
        status = upload_shading(handle, dark, white, duplex);
        // The scan itself is what matters here: the bytes put into `white` are not used
        // afterwards.
        return status == SANE_STATUS_GOOD ? canondr_read_calibration(handle, kShadingWindow, z, white.data()) : status;
    }
    if (word3 & kWord3SimplexDuplexButtons)
        return canondr_read_calibration(handle, kShadingWindow, z, white.data());
    return software_shading(handle, dark, white);
}

}  // namespace

SANE_Status set_calibration(driver_handle* handle, int g1, int o1, int a1, int a2, int a3, int g2, int o2, int b1,
                            int b2, int b3)
{
    const std::uint32_t word3 = word3_of(handle);
    std::uint8_t data[40] = {};
    const int front[3] = {a1, a2, a3};
    const int rear[3] = {b1, b2, b3};
    // The first two layouts share this length and variant and place the rear's fields 20 bytes
    // after the front's; the plain layout is 32 bytes, with the rear 16 bytes on.
    std::size_t length = 40;
    std::uint8_t variant = 3;
    if (word3 & kWord3FixedCalibration) {
        std::fill_n(data, 3, static_cast<std::uint8_t>(o1));
        std::fill_n(data + 4, 3, static_cast<std::uint8_t>(g1));
        std::fill_n(data + 20, 3, static_cast<std::uint8_t>(o2));
        std::fill_n(data + 24, 3, static_cast<std::uint8_t>(g2));
        for (int k = 0; k < 3; ++k) {
            put16(data + 8 + 2 * k, front[k]);
            put16(data + 28 + 2 * k, rear[k]);
        }
    } else if (word3 & kWord3SimplexDuplexButtons) {
        // Four gain bytes for each side and no offsets: o1 and o2 are ignored in this layout.
        std::fill_n(data + 4, 4, static_cast<std::uint8_t>(g1));
        std::fill_n(data + 24, 4, static_cast<std::uint8_t>(g2));
        for (int k = 0; k < 3; ++k) {
            put16(data + 8 + 2 * k, front[k]);
            put16(data + 28 + 2 * k, rear[k]);
        }
    } else {
        variant = 0;
        length = 32;
        data[0] = static_cast<std::uint8_t>(g1);
        data[1] = 1;
        data[2] = static_cast<std::uint8_t>(o1);
        data[3] = 1;
        data[16] = static_cast<std::uint8_t>(g2);
        data[18] = static_cast<std::uint8_t>(o2);
        // Each 16-bit gain is written twice, the front's in bytes 4 to 15 and the rear's in 20 to
        // 31, filling the block to its end.
        for (int k = 0; k < 3; ++k) {
            put16(data + 4 + 2 * k, front[k]);
            put16(data + 10 + 2 * k, front[k]);
            put16(data + 20 + 2 * k, rear[k]);
            put16(data + 26 + 2 * k, rear[k]);
        }
    }
    const std::uint8_t block[10] = {0xE1, 0, 0, 0, 0, variant, 0, 0, static_cast<std::uint8_t>(length), 0};
    return scsi_cmd(&handle->connection, block, sizeof block, data, length, nullptr, nullptr);
}

SANE_Status canondr_read_calibration(driver_handle* handle, int window_id, std::size_t size, std::uint8_t* buffer)
{
    // The calibration window's id stands for every window of the list: the
    // front's alone, or twice for a duplex source.
    SANE_Status status = start_scan(handle, static_cast<std::uint8_t>(window_id));
    std::size_t length = size;
    if (status == SANE_STATUS_GOOD)
        status = read_image_data(handle, buffer, &length, handle->dev->data_type_qualifier);
    // Unloads even when the start or the read failed; that earlier failure is then the one
    // answered.
    const SANE_Status unloaded = object_position(handle, 0);
    return status != SANE_STATUS_GOOD ? status : unloaded;
}

SANE_Status canondr_calibration(driver_handle* handle)
{
    const saved_scan saved(handle);
    const std::uint32_t word3 = word3_of(handle);
    const bool device_lines = word3 & kWord3LineCalibration;
    // Noted before source_mode is changed below, as read_device_lines must know whether the caller
    // wants both sides.
    const bool duplex = handle->source_mode == SOURCE_ADF_DUPLEX;
    SANE_Status status = object_position(handle, 0);
    if (status == SANE_STATUS_GOOD)
        status = wait_ready(&handle->connection, 1);
    if (status != SANE_STATUS_GOOD)
        return status;

    scan_geometry& g = handle->geometry;
    g.win_tly = 0;
    // The search takes 8 lines so that software shading has several samples per value to average.
    g.dev_lines = device_lines ? 1 : 8;
    g.rear_shift = 0;
    // The device's own lines are handled as two-sided whatever the caller's source;
    // read_device_lines skips the other side's bytes when they are not wanted.
    if (device_lines)
        handle->source_mode = SOURCE_ADF_DUPLEX;
    handle->jpeg_transfer = false;
    status = (word3 & kWord3ScanMode2) ? set_scan_mode2(handle, false, false) : set_scan_mode(handle, false, false);
    if (status == SANE_STATUS_GOOD)
        status = set_window(handle);
    if (status != SANE_STATUS_GOOD)
        return status;

    // Negative counts become 0 before the conversion, where they would turn into huge sizes.
    std::size_t z = static_cast<std::size_t>(std::max(0, g.dev_lines)) * static_cast<std::size_t>(std::max(0, g.read_line_bytes));
    // These lines are read one channel at a time, so a buffer holds a third of a colour line: 7650
    // bytes give 2550, doubled to 5100 for the two sides.
    if (device_lines && color_mode_is_color(g.dev_mode))
        z /= 3;
    if (handle->source_mode == SOURCE_ADF_DUPLEX)
        z *= 2;
    // Emptied so that arrays from an earlier calibration do not remain when the device does the
    // shading.
    handle->dark_data.clear();
    handle->white_data.clear();
    std::vector<std::uint8_t> dark, white;
    // Also catches allocations that fail inside the two routines, such as the handle's arrays and
    // the shading table.
    try {
        dark.assign(z, 0);
        white.assign(z, 0);
        status = device_lines ? read_device_lines(handle, dark, white, duplex) : search_gains(handle, dark, white, duplex);
    } catch (const std::bad_alloc&) {
        status = SANE_STATUS_NO_MEM;
    }
    return status;
}
