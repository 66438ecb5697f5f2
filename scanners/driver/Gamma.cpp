// Gamma tables by family and controller.
//
// A table has D entries with s entries per input value: the 256 inputs are
// interpolated s-fold, and whatever lies beyond 256 × s repeats the last
// entry computed. The Panasonic family takes its tables inverted (each
// entry complemented, in reverse order).

#include "scanners/driver/Gamma.hpp"

#include "scanners/driver/BigEndian.hpp"
#include "scanners/driver/Options.hpp"
#include "scanners/driver/Transport.hpp"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Turns the handle's gamma options into byte tables and sends them to the scanner. send_gamma
// picks the channel count, sides and data type codes for the family, and takes the dimensions from
// shape_for. For each side and channel, make_table then runs the option's values through
// brightness_contrast_func, and send_table wraps the result in the family's command. For Panasonic
// the channel count comes from geometry.dev_mode, which compute_parameters sets, so that has to
// have run for the current options first.
constexpr std::size_t kHeaderLength = 10;  // Fujitsu and Panasonic tables
constexpr std::uint8_t kFujitsuHeader[kHeaderLength] = {0x00, 0x00, 0x10, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00};
constexpr std::uint8_t kFujitsuGamma = 0x83;
constexpr std::uint8_t kPlainGamma = 0x81;
constexpr std::uint8_t kPanasonicFrontGamma = 3;
constexpr std::uint8_t kPanasonicRearGamma = 5;

struct table_shape {
    int length;  // D
    int step;    // s: entries per input value
};

// The family is tested before asic_code, so a Fujitsu or Panasonic device gets 256 entries
// whatever its controller. Each shape keeps length at or above 256 × step, so make_table drops no
// input.
table_shape shape_for(const device_record* dev)
{
    const device_family family = family_of(dev->table_row);
    if (family == FAMILY_FUJITSU || family == FAMILY_PANASONIC)
        return {256, 1};
    switch (dev->asic_code) {
    case 0:
    case 1: return {4096, 8};
    case 5:
    case 129: return {256, 1};
    case 6:
    case 7:
    case 8: return {512, 2};
    case 10: return dev->word_bits == 16 ? table_shape{512, 2} : table_shape{256, 1};
    default: return {4096, 16};
    }
}

// One channel's table from the gamma option `source`.
std::vector<std::uint8_t> make_table(const int* source, bool colour, double brightness, double contrast,
                                     table_shape shape, bool inverted)
{
    const int d = shape.length;
    const int s = shape.step;
    std::vector<std::uint8_t> table(static_cast<std::size_t>(d), 0);
    int last = 0;
    for (int i = 0; i < kGammaEntries; ++i) {
        const int g = source[i];
        // The value to interpolate towards. The last input has no successor, so it uses itself
        // instead of reading past the table; in colour the first input is held flat too.
        const int n = i == kGammaEntries - 1 || (colour && i == 0) ? g : source[i + 1];
        // big_g is already on the 0 to 255 scale while h stays within 0 to 1, so the mix below
        // multiplies h alone by 255.
        const double big_g = 255 * brightness_contrast_func(brightness, contrast, g / 255.0);
        const double h = brightness_contrast_func(brightness, contrast, n / 255.0);
        for (int j = 0; j < s; ++j) {
            const int position = i * s + j;
            if (position >= d)
                break;
            // With s = 8, big_g = 10 and 255 × h = 18, j = 0 gives 10 and j = 4 gives (4 × 10 + 4
            // × 18) / 8 = 14. The cast drops the fraction.
            last = static_cast<int>(((s - j) * big_g + j * 255 * h) / s);
            if (inverted)
                table[static_cast<std::size_t>(d - 1 - position)] = static_cast<std::uint8_t>(~last);
            else
                table[static_cast<std::size_t>(position)] = static_cast<std::uint8_t>(last);
        }
    }
    // Runs for the 4096 by 8 shape, where the inputs fill 2048 entries. An inverted table is 256
    // by 1 and already full, so the fill needs no mirrored form.
    for (int position = kGammaEntries * s; position < d; ++position)
        table[static_cast<std::size_t>(position)] = static_cast<std::uint8_t>(last);
    return table;
}

SANE_Status send_table(driver_handle* handle, std::uint8_t data_type, int channel, int channels,
                       const std::vector<std::uint8_t>& table)
{
    const device_record* dev = handle->dev;
    const std::size_t d = table.size();
    std::vector<std::uint8_t> data;
    switch (family_of(dev->table_row)) {
    case FAMILY_FUJITSU: {
        data.assign(kFujitsuHeader, kFujitsuHeader + kHeaderLength);
        data.insert(data.end(), table.begin(), table.end());
        std::uint8_t block[10] = {0x2A, 0, data_type};
        // The length counts the header as well: 10 + 256 = 266 goes out as 00 01 0A.
        put_big_endian(block + 6, static_cast<std::uint32_t>(data.size()), 3);
        return scsi_cmd(&handle->connection, block, sizeof block, data.data(), data.size(), nullptr, nullptr);
    }
    case FAMILY_PANASONIC: {
        data.assign(kHeaderLength, 0);
        data.insert(data.end(), table.begin(), table.end());
        // A single table is numbered 4; colour channels are numbered 1 to 3.
        const int number = channels == 1 ? 4 : channel + 1;
        std::uint8_t block[10] = {0x2A, 0, data_type};
        put_big_endian(block + 4, static_cast<std::uint32_t>(number), 2);
        put_big_endian(block + 6, static_cast<std::uint32_t>(data.size()), 3);
        return scsi_cmd(&handle->connection, block, sizeof block, data.data(), data.size(), nullptr, nullptr);
    }
    case FAMILY_CONTROL_REQUEST: {
        // An eight-byte prefix carries the table length in bytes 3 and 4 and the channel in 5 and
        // 6. The block's own length covers prefix and table, so 4096 entries are announced as
        // 4104.
        data = {0xB6, 0xEA, 0x01, 0, 0, 0, 0, static_cast<std::uint8_t>(dev->word_bits)};
        put_big_endian(data.data() + 3, static_cast<std::uint32_t>(d), 2);
        put_big_endian(data.data() + 5, static_cast<std::uint32_t>(channel), 2);
        data.insert(data.end(), table.begin(), table.end());
        std::uint8_t block[12] = {0xAA, 0xB6, 0xEA, 0x00, data_type};
        put_big_endian(block + 8, static_cast<std::uint32_t>(data.size()), 3);
        return scsi_cmd(&handle->connection, block, sizeof block, data.data(), data.size(), nullptr, nullptr);
    }
    default: {
        std::uint8_t block[10] = {0x2A, 0, data_type};
        put_big_endian(block + 4, static_cast<std::uint32_t>(channel), 2);
        put_big_endian(block + 6, static_cast<std::uint32_t>(d), 3);
        return scsi_cmd(&handle->connection, block, sizeof block, table.data(), d, nullptr, nullptr);
    }
    }
}

}  // namespace

// Brightness moves x towards 0 or 1, then contrast bends the result symmetrically about 0.5. For
// brightness 0.5, contrast 0.5 and x = 0.4: d = 0.7, e = 0.6, exponent 2, f = 0.36, result 0.82.
double brightness_contrast_func(double brightness, double contrast, double x)
{
    const double d = brightness < 0 ? (brightness + 1) * x : (1 - x) * brightness + x;
    double e = d > 0.5 ? 2 * (1 - d) : 2 * d;
    // A d outside 0 to 1 would make e negative, and pow of a negative base with a fractional
    // exponent is NaN.
    if (e < 0)
        e = 0;
    // Contrast 0 gives exponent 1 and returns d unchanged; −1 gives exponent 0 and a flat 0.5.
    // Contrast 1 would divide by zero, so it takes a large fixed exponent.
    const double exponent = contrast < 0 ? contrast + 1 : contrast == 1 ? 127 : 1 / (1 - contrast);
    const double f = std::pow(e, exponent);
    return d > 0.5 ? 1 - f / 2 : f / 2;
}

SANE_Status send_gamma(driver_handle* handle)
{
    const device_record* dev = handle->dev;
    const double brightness = SANE_UNFIX(handle->val[OPT_BRIGHTNESS].w) / 100;
    const double contrast = SANE_UNFIX(handle->val[OPT_CONTRAST].w) / 100;
    const device_family family = family_of(dev->table_row);
    if (family == FAMILY_CANON_DR)
        return SANE_STATUS_GOOD;

    int channels = 3;
    int sides = 1;
    bool inverted = false;
    std::uint8_t data_types[2] = {kPlainGamma, kPlainGamma};
    if (family == FAMILY_FUJITSU) {
        channels = 1;
        data_types[0] = kFujitsuGamma;
    } else if (family == FAMILY_PANASONIC) {
        channels = color_mode_is_color(handle->geometry.dev_mode) ? 3 : 1;
        sides = handle->source_mode == SOURCE_ADF_DUPLEX ? 2 : 1;
        inverted = true;
        data_types[0] = kPanasonicFrontGamma;
        data_types[1] = kPanasonicRearGamma;
    }
    const table_shape shape = shape_for(dev);
    const bool colour = color_mode_is_color(handle->color_mode);
    for (int side = 0; side < sides; ++side) {
        for (int channel = 0; channel < channels; ++channel) {
            // The colour tables follow the grey one at index 0. The test uses the requested mode,
            // so a grey request sent as three channels repeats the grey table in each.
            const int* source = handle->gamma_table[colour ? channel + 1 : 0];
            const std::vector<std::uint8_t> table = make_table(source, colour, brightness, contrast, shape, inverted);
            const SANE_Status status = send_table(handle, data_types[side], channel, channels, table);
            if (status != SANE_STATUS_GOOD)
                return status;
        }
    }
    return SANE_STATUS_GOOD;
}
