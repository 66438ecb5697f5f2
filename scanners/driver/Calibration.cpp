// Shading calibration of the plain family and the background raster.
//
// The device measures N lines of its dark and white levels per sample; the
// averages give one gain per sample that makes every column of the sensor
// reach the same white, and, with dark calibration, the dark level to take
// off first (in the gain's low six bits). Averages leave out the darkest
// third of the samples, which are the ones dust and noise pull down.

#include "scanners/driver/Calibration.hpp"

#include "scanners/driver/BigEndian.hpp"
#include "scanners/driver/Commands.hpp"
#include "scanners/driver/Driver.hpp"
#include "scanners/driver/Geometry.hpp"
#include "scanners/driver/Options.hpp"
#include "scanners/driver/Transport.hpp"
#include "scanners/filters/Filter.hpp"
#include "scanners/filters/SensorFilters.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Evens out the columns of the sensor and fetches the background lines. normal_calibration asks
// the device for its calibration format, reads dark and then white lines with get_calib_data,
// reduces each set with sort_and_average and sends the resulting gains back; the format is
// corrected on its way from step to step, so their order matters. The handle's dark_data and
// white_data serve as working space for this and are emptied at its end. get_background_raster
// does not depend on it: it reads raw lines, sorts them by side and pushes them through a filter
// chain into the handle's background_raster.
constexpr std::size_t kFormatLength = 32;
// The control-request family puts four bytes before the format. The last field read ends at byte
// 20 of the format, so even when shifted it lies within the 32 bytes asked for.
constexpr std::size_t kControlFormatAt = 4;
constexpr std::uint8_t kControlFormatRead[12] = {0xA8, 0xB6, 0xEA, 0x00, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00};
constexpr std::uint8_t kFormatDataType = 0x60;
constexpr std::uint8_t kDarkDataType = 0x66;
constexpr std::uint8_t kGreyWhiteDataType = 0x61;
constexpr std::uint8_t kColourWhiteDataType = 0x62;
constexpr std::uint8_t kGainDataType = 0x82;
constexpr std::uint8_t kBackgroundDataType = 0x9B;
constexpr std::uint16_t kFullWhite = 0xFFF0;
constexpr std::uint16_t kLowestWhiteTarget = 0x7FF7;  // targets up to here are taken for full white
constexpr std::uint16_t kSwappedTargetBelow = 0x110;   // small targets come byte-swapped
// The gain of a sample that already reaches its target; a white average of half the target gets
// about twice this.
constexpr std::uint32_t kUnityGain = 16384;
// Equal to unity, so a sample whose gain does not fit in 16 bits stays unamplified instead of
// getting a gain that wrapped round.
constexpr std::uint32_t kOverflowGain = 0x4000;
constexpr std::uint32_t kStaticGain = 0xA000;

std::uint16_t be16(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(big_endian(bytes, 2));
}

SANE_Status read_format(driver_handle* handle, calibration_format& format)
{
    std::uint8_t answer[kFormatLength + kControlFormatAt] = {};
    std::size_t length = kFormatLength;
    const bool control = family_of(handle->dev->table_row) == FAMILY_CONTROL_REQUEST;
    const SANE_Status status =
        control ? scsi_cmd(&handle->connection, kControlFormatRead, sizeof kControlFormatRead, nullptr, 0, answer, &length)
                : read_data(&handle->connection, kFormatDataType, handle->dev->data_type_qualifier, answer, &length);
    // A short answer returns the good status of the read and leaves the format as the caller
    // initialised it.
    if (status != SANE_STATUS_GOOD || length < kFormatLength)
        return status;
    const std::uint8_t* f = answer + (control ? kControlFormatAt : 0);
    format.pixels = be16(f);
    format.bytes_per_sample = f[2];
    format.lines = f[3];
    // Only the value 1 asks for calibration; with any other, normal_calibration ends with success
    // and uploads nothing.
    format.calibrate = f[4] == 1;
    format.abilities = f[5];
    // White targets lie at bytes 9, 11 and 13, dark ones at 15, 17 and 19, high byte first.
    for (int c = 0; c < 3; ++c) {
        format.white_target[c] = be16(f + 9 + 2 * c);
        format.dark_target[c] = be16(f + 15 + 2 * c);
    }
    return SANE_STATUS_GOOD;
}

// The channel whose targets a one-channel calibration takes: the dropout
// colour's, red when none is chosen.
int dropout_channel(const driver_handle* handle)
{
    const int dropout = search_string_list(color_dropout_list, handle->val[OPT_DROPOUT].s.c_str());
    return dropout > 0 ? dropout - 1 : 0;
}

void dark_targets(const driver_handle* handle, calibration_format& format)
{
    const int target_max = handle->dev->shading_target_max;
    for (std::uint16_t& target : format.dark_target) {
        // FFFF stands for a target the device did not give. The record's maximum then takes its
        // place, moved up by one byte: 1 becomes 256.
        if (target == 0xFFFF)
            target = target_max == 0xFFFF ? 0 : static_cast<std::uint16_t>(target_max * 256);
    }
    // With one channel all three entries must agree, because normal_calibration picks the dark
    // target with i % 3 whatever the number of channels.
    if (format.channels == 1)
        std::fill_n(format.dark_target, 3, format.dark_target[dropout_channel(handle)]);
}

void white_targets(const driver_handle* handle, calibration_format& format)
{
    const int target_max = handle->dev->shading_target_max;
    for (std::uint16_t& target : format.white_target) {
        // The last test also sees what the first two produced: 00FF is swapped to FF00 and stays,
        // while 0010 becomes 1000, which is still too low and ends as full white.
        if (target == 0)
            target = target_max == 0 ? kFullWhite : static_cast<std::uint16_t>(target_max * 16);
        else if (target < kSwappedTargetBelow)
            target = static_cast<std::uint16_t>(target << 8 | target >> 8);
        if (target <= kLowestWhiteTarget)
            target = kFullWhite;
    }
    if (format.channels == 1)
        std::fill_n(format.white_target, 3, format.white_target[dropout_channel(handle)]);
}

// One gain per sample, low byte first, as the device takes them.
std::vector<std::uint8_t> gains(const driver_handle* handle, const calibration_format& format,
                                const std::vector<std::uint16_t>& white, const std::vector<std::uint16_t>& dark)
{
    const std::size_t values = white.size();
    std::vector<std::uint8_t> bytes(2 * values);
    for (std::size_t i = 0; i < values; ++i) {
        const int channel = format.channels == 1 ? dropout_channel(handle) : static_cast<int>(i % 3);
        // A sample without any white is treated as full white, which gives a gain near unity
        // instead of a huge one. Otherwise a target of 65520 and a white of 32760 give 65520 *
        // 16384 / 32760.5, cut to 32767.
        const double w = white[i] == 0 ? 65520.5 : white[i] + 0.5;
        auto gain = static_cast<std::uint32_t>(format.white_target[channel] * double{kUnityGain} / w);
        // Reached when the white is below about a quarter of its target: 65520 against 16000 would
        // need 67090, more than two bytes hold.
        if (gain >= 0x10000)
            gain = kOverflowGain;
        if (static_calib_list[channel])
            gain = kStaticGain;
        // The top six bits of the dark level replace the low six of the gain: gain 7FFF with dark
        // 0C00 becomes 7FC3. An empty dark means no dark calibration, and the gain keeps all its
        // bits; otherwise dark must be as long as white.
        if (!dark.empty())
            gain = (gain & 0xFFC0) | (dark[i] >> 10);
        bytes[2 * i] = static_cast<std::uint8_t>(gain);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(gain >> 8);
    }
    return bytes;
}

SANE_Status upload_gains(driver_handle* handle, const calibration_format& format, const std::vector<std::uint8_t>& gain)
{
    const std::uint32_t word1 = handle->dev->table_row ? handle->dev->table_row->feature_word1 : 0;
    const std::uint32_t word3 = handle->dev->table_row ? handle->dev->table_row->feature_word3 : 0;
    // The device's own ability bit does not count for rows with kWord3PlainButtons, while
    // kWord1ShadingPerChannel asks for separate uploads regardless of it. With one channel neither
    // matters.
    const bool per_channel = format.channels != 1 && (((format.abilities & kCalibPerChannelUpload) &&
                                                       !(word3 & kWord3PlainButtons)) ||
                                                      (word1 & kWord1ShadingPerChannel));
    const auto pixels = static_cast<std::size_t>(format.pixels);
    if (per_channel) {
        SANE_Status status = SANE_STATUS_GOOD;
        for (int channel = 0; channel < 3; ++channel) {
            std::vector<std::uint8_t> one(2 * pixels);
            for (std::size_t x = 0; x < pixels; ++x) {
                // Gains lie interleaved by channel, two bytes each: channel 1 of pixel 2 is gain 1
                // + 3 * 2 = 7, at bytes 14 and 15.
                one[2 * x] = gain[2 * (channel + 3 * x)];
                one[2 * x + 1] = gain[2 * (channel + 3 * x) + 1];
            }
            status = send_data(&handle->connection, kGainDataType, static_cast<std::uint16_t>(channel), one.data(),
                               one.size());
        }
        return status;  // the device answers for the whole upload with the last one
    }
    // A single upload tells its kind by the qualifier; the row's kWord3FixedCalibration makes a
    // difference only with one channel.
    const std::uint16_t qualifier = format.channels == 3 ? 0x12 : (word3 & kWord3FixedCalibration) ? 0x02 : 0x11;
    return send_data(&handle->connection, kGainDataType, qualifier, gain.data(), gain.size());
}

}  // namespace

// Success means that all size bytes are filled, in as many reads as that takes. A read asks for no
// more than the one before it brought, so a device that delivers in pieces settles on its own
// piece size.
SANE_Status get_calib_data(driver_handle* handle, std::uint8_t data_type, std::uint8_t* buffer, std::size_t size)
{
    const bool halve = handle->dev->table_row && (handle->dev->table_row->feature_word1 & kWord1HalvedCalibrationReads);
    std::size_t done = 0;
    std::size_t request = size;
    while (done < size) {
        request = std::min(request, size - done);
        // Keeps requests of such rows off multiples of 64 bytes: 256 become 128, still a multiple,
        // hence 130, and the next request is for the 126 left. The result stays below what is
        // left, so the buffer is not overrun.
        if (halve && request % 64 == 0) {
            request /= 2;
            if (request % 64 == 0)
                request += 2;
        }
        std::size_t got = request;
        const SANE_Status status =
            read_data(&handle->connection, data_type, handle->dev->data_type_qualifier, buffer + done, &got);
        if (status != SANE_STATUS_GOOD)
            return status;
        // A device that brings nothing would be asked for nothing for ever.
        if (got == 0)
            return SANE_STATUS_IO_ERROR;
        done += std::min(got, request);
        request = got;
    }
    return SANE_STATUS_GOOD;
}

// Expects pixels * channels samples per line at data, line after line, and does not check the
// buffer's size. Null data or lack of memory gives an empty result, which normal_calibration
// recognises by its size.
std::vector<std::uint16_t> sort_and_average(const calibration_format& format, const std::uint8_t* data)
{
    std::vector<std::uint16_t> averages;
    if (!data)
        return averages;
    const std::size_t values = static_cast<std::size_t>(format.pixels) * static_cast<std::size_t>(format.channels);
    const auto lines = static_cast<std::size_t>(format.lines);
    const auto b = static_cast<std::size_t>(format.bytes_per_sample);
    try {
        averages.assign(values, 0);
        std::vector<std::uint16_t> samples(lines);
        for (std::size_t i = 0; i < values; ++i) {
            for (std::size_t l = 0; l < lines; ++l) {
                const std::uint8_t* at = data + i * b + l * values * b;
                // One-byte samples are spread over the 16-bit range, FF becoming FFFF (255 * 257 =
                // 65535). Longer ones are read low byte first, unlike the fields of the format.
                samples[l] = b == 1 ? static_cast<std::uint16_t>(at[0] * 257) : static_cast<std::uint16_t>(at[0] | at[1] << 8);
            }
            // Eight lines drop two samples and average the six brightest; one or two lines drop
            // none.
            const std::size_t dropped = lines / 3;
            // Without lines the average stays 0, and the division below never sees a zero divisor.
            if (lines == 0)
                continue;
            // Only which samples remain matters for the mean, not their order.
            std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(dropped), samples.end());
            std::uint64_t sum = 0;
            for (std::size_t l = dropped; l < lines; ++l)
                sum += samples[l];
            averages[i] = static_cast<std::uint16_t>(sum / (lines - dropped));
        }
    } catch (const std::bad_alloc&) {
        averages.clear();
    }
    return averages;
}

SANE_Status normal_calibration(driver_handle* handle)
{
    calibration_format format;
    const SANE_Status status = read_format(handle, format);
    if (status != SANE_STATUS_GOOD || !format.calibrate)
        return status;
    // The line count reported covers the three channels together: 24 lines become 8 per channel.
    // The size below and both averages rely on this correction, so it has to come first.
    if (color_mode_is_color(handle->geometry.dev_mode) || (format.abilities & kCalibThreeChannels)) {
        format.channels = 3;
        format.lines /= 3;
    }
    const std::size_t size = static_cast<std::size_t>(format.pixels) * static_cast<std::size_t>(format.bytes_per_sample) *
                             static_cast<std::size_t>(format.channels) * static_cast<std::size_t>(format.lines);
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint16_t>& dark = handle->dark_data;
    std::vector<std::uint16_t>& white = handle->white_data;
    // Each return from here on goes through this, so that neither success nor failure leaves the
    // averages and their memory in the handle.
    const auto done = [&dark, &white](SANE_Status result) {
        dark.clear();
        dark.shrink_to_fit();
        white.clear();
        white.shrink_to_fit();
        return result;
    };
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        return done(SANE_STATUS_NO_MEM);
    }

    if (format.abilities & kCalibDark) {
        if (const SANE_Status read = get_calib_data(handle, kDarkDataType, buffer.data(), size); read != SANE_STATUS_GOOD)
            return done(read);
        dark = sort_and_average(format, buffer.data());
        if (dark.size() != static_cast<std::size_t>(format.pixels * format.channels))
            return done(SANE_STATUS_NO_MEM);
        dark_targets(handle, format);
        // Keeps only the excess over the target: 0500 against 0100 leaves 0400, and a level at or
        // below its target becomes 0 instead of wrapping round.
        for (std::size_t i = 0; i < dark.size(); ++i) {
            const std::uint16_t target = format.dark_target[i % 3];
            dark[i] = dark[i] > target ? static_cast<std::uint16_t>(dark[i] - target) : 0;
        }
    }
    const std::uint8_t white_type = format.channels == 1 ? kGreyWhiteDataType : kColourWhiteDataType;
    if (const SANE_Status read = get_calib_data(handle, white_type, buffer.data(), size); read != SANE_STATUS_GOOD)
        return done(read);
    white = sort_and_average(format, buffer.data());
    if (white.size() != static_cast<std::size_t>(format.pixels * format.channels))
        return done(SANE_STATUS_NO_MEM);
    // Swapping with an empty vector frees the raw lines at once, before the gains need memory of
    // their own.
    std::vector<std::uint8_t>().swap(buffer);
    for (std::size_t i = 0; i < dark.size(); ++i)
        white[i] = static_cast<std::uint16_t>(white[i] - dark[i]);
    white_targets(handle, format);
    try {
        // Arguments are evaluated first, so the gains are computed and sent before done empties
        // the averages. Both gains and upload_gains allocate, which is why the whole step stands
        // inside the try.
        return done(upload_gains(handle, format, gains(handle, format, white, dark)));
    } catch (const std::bad_alloc&) {
        return done(SANE_STATUS_NO_MEM);
    }
}

SANE_Status get_background_raster(driver_handle* handle)
{
    const device_record* dev = handle->dev;
    const scan_geometry& g = handle->geometry;
    const std::uint32_t word1 = dev->table_row ? dev->table_row->feature_word1 : 0;
    const std::uint32_t word2 = dev->table_row ? dev->table_row->feature_word2 : 0;
    const int k = color_mode_is_color(g.dev_mode) ? 3 : 1;
    const int lines = handle->val[OPT_BACKGROUND].w;
    const int sides = g.interlaced ? 2 : 1;
    const int n = lines * sides;
    if (n <= 0)
        return SANE_STATUS_GOOD;
    // Lines of the sensor's whole width unless the row says the window's.
    const std::int64_t width =
        (word2 & kWord2BackgroundRaster) ? g.dev_pixels_per_line : bounded_sensor_line(handle, g.dev_xres);
    if (width < 0)
        return SANE_STATUS_INVALID;
    const auto line_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(k);
    const auto total = static_cast<std::size_t>(n);
    // The window's part of each line: dev_bytes_per_line bytes from its
    // offset, moved back where the line is no wider than the window (lines
    // of the window's width), so that no line takes bytes of the next one.
    const std::int64_t spare = static_cast<std::int64_t>(line_bytes) - g.dev_bytes_per_line;
    // Counted in bytes: in colour, a window 100 pixels from the left starts at byte 300. When
    // lines have the window's own width, spare is 0 and the offset with it.
    const int crop_offset =
        static_cast<int>(std::clamp<std::int64_t>(std::int64_t{k} * g.win_tlx, 0, std::max<std::int64_t>(spare, 0)));
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> one_line;  // a line as the crop reads it: zeros past its end
    try {
        raw.assign(total * line_bytes, 0);
        const auto reach =
            static_cast<std::size_t>(crop_offset) + static_cast<std::size_t>(std::max(g.dev_bytes_per_line, 0));
        one_line.assign(std::max(line_bytes, reach), 0);
    } catch (const std::bad_alloc&) {
        return SANE_STATUS_NO_MEM;
    }

    // One line per read, everything at once, or the lines of one side; the by-line bit wins when
    // both bits are set.
    const std::size_t per_read = (word1 & kWord1BackgroundByLine) ? 1 : (word1 & kWord1BackgroundInterlaced) ? total
                                                                                                             : static_cast<std::size_t>(lines);
    std::size_t read = 0;
    while (read < total) {
        const std::size_t want = std::min(per_read, total - read) * line_bytes;
        std::size_t got = want;
        const SANE_Status status = read_data(&handle->connection, kBackgroundDataType, dev->data_type_qualifier,
                                             raw.data() + read * line_bytes, &got);
        if (status != SANE_STATUS_GOOD)
            return status;
        // A short read ends the loop without an error, and lines that did not come stay zero. The
        // test for 0 covers lines without bytes, with which the loop would never advance and the
        // division below would fail.
        if (got < want || want == 0) {
            read += line_bytes ? got / line_bytes : 0;
            break;
        }
        read += want / line_bytes;
    }

    if (g.interlaced && (word1 & kWord1BackgroundInterlaced)) {
        // Front and rear lines alternate: front lines first, then rear ones.
        std::vector<std::uint8_t> ordered(raw.size(), 0);
        const bool odd_second = (word1 & kWord1BackgroundByLine) && g.dev_xres >= 150;
        for (std::size_t i = 1; i <= total; ++i) {
            const bool even = i % 2 == 0;
            const std::size_t to = (i - 1) / 2 + ((even != odd_second) ? total / 2 : 0);
            std::memcpy(ordered.data() + to * line_bytes, raw.data() + (i - 1) * line_bytes, line_bytes);
        }
        raw.swap(ordered);
    }

    // Each side through its own chain into the raster, at the page's line
    // length; the raw lines stay apart, so a line that grows on its way
    // never overwrites one not yet read.
    const int image_line = handle->params.bytes_per_line;
    try {
        handle->background_raster.assign(static_cast<std::size_t>(sides) * static_cast<std::size_t>(lines) *
                                             static_cast<std::size_t>(std::max(image_line, 0)),
                                         0);
    } catch (const std::bad_alloc&) {
        return SANE_STATUS_NO_MEM;
    }
    for (int side = 0; side < sides; ++side) {
        std::uint8_t* target = handle->background_raster.data() +
                               static_cast<std::size_t>(side) * static_cast<std::size_t>(lines) * static_cast<std::size_t>(image_line);
        // An init that fails leaves the chain built so far to us.
        filter* head = filter_sink_memory_init(target, image_line, lines * image_line);
        // When an init fails, this gives up the chain so far and leaves head null, so that the
        // later steps are skipped and the test after them reports SANE_STATUS_NO_MEM.
        const auto add = [&head](filter* added) {
            if (!added && head)
                head->finalize(head, 0);
            head = added;
        };
        // The number of lines is the same on both sides of the scaling, so only the width changes.
        if (head && g.dev_xres != g.out_xres)
            add(filter_soft_scale_init(head, g.dev_bytes_per_line, image_line, 8 * k, lines, lines));
        if (head)
            add(filter_line_crop_init(head, crop_offset, g.dev_bytes_per_line));
        // Packing has to precede the crop on a line's way, because the crop offset counts k bytes
        // to a pixel and so needs a pixel's colours side by side.
        if (head && k > 1 && dev->pack_lines)
            add(filter_line_pack_init(head, static_cast<int>(line_bytes), 8));
        if (!head)
            return SANE_STATUS_NO_MEM;
        for (int line = 0; line < lines; ++line) {
            const auto from =
                raw.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(side * lines + line) * line_bytes);
            std::copy(from, from + static_cast<std::ptrdiff_t>(line_bytes), one_line.begin());
            head->write(head, one_line.data(), static_cast<int>(line_bytes));
        }
        head->finalize(head, 1);
    }
    return SANE_STATUS_GOOD;
}
