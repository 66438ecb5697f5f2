// The scanner model's uneven sensor and its calibration answers.

#include "Sensor.hpp"

#include "DeviceProfiles.hpp"
#include "IdentityPages.hpp"
#include "ScanEngine.hpp"

#include <algorithm>
#include <cmath>

namespace scannersim {

namespace {

constexpr std::uint8_t kFormat = 0x60;
constexpr std::uint8_t kGreyWhite = 0x61;
constexpr std::uint8_t kColourWhite = 0x62;
constexpr std::uint8_t kDark = 0x66;
constexpr std::uint8_t kGains = 0x82;
constexpr std::uint8_t kBackground = 0x9B;
constexpr int kWhiteLevel = 0xFFFF;

int formatPixels(const DeviceProfile& profile, const ScannerSettings::CalibrationFormat& format)
{
    if (format.pixels > 0)
        return format.pixels;
    const ScannerTraits& t = profile.traits;
    return static_cast<int>(std::lround(t.widthMm / 25.4 * t.opticalDpi));
}

// The calibration format, 32 bytes: pixels per line, bytes per sample,
// lines, the calibrate flag, the ability bits, then the white and the dark
// targets at 9 and 15. The control-request family sends the same fields
// four bytes on, from byte 4. A plain-family scanner asks to be calibrated
// in its INQUIRY (with an uneven sensor, FamilyAnswers.cpp), which is read
// before the format; the control-request family's vendor inquiry has no
// such bit, so the format's flag is its only say, set while its sensor is
// uneven.
Bytes formatPage(const DeviceProfile& profile, const ScannerSettings& kept)
{
    const ScannerSettings::CalibrationFormat& format = kept.calibration;
    const bool control = profile.framing == Framing::Control;
    const std::size_t at = control ? 4 : 0;
    Bytes page(32, 0);
    putBigEndian(page, at, static_cast<std::uint32_t>(formatPixels(profile, format)), 2);
    page[at + 2] = static_cast<std::uint8_t>(format.bytesPerSample);
    page[at + 3] = static_cast<std::uint8_t>(format.lines);
    page[at + 4] = format.calibrate && (!control || kept.unevenSensor) ? 1 : 0;
    page[at + 5] = format.abilities;
    for (std::size_t c = 0; c < 3; ++c) {
        putBigEndian(page, at + 9 + 2 * c, format.white[c], 2);
        putBigEndian(page, at + 15 + 2 * c, format.dark[c], 2);
    }
    return page;
}

// N lines of P × C samples, line by line, as the device measures them: a
// little noise on every line and dust on the first, which the averages
// leave out.
Bytes calibrationLines(const DeviceProfile& profile, const ScannerSettings::CalibrationFormat& format, int channels,
                       std::size_t wanted, bool white)
{
    const int pixels = formatPixels(profile, format);
    const int lines = channels == 3 ? format.lines / 3 : format.lines;
    Bytes data;
    data.reserve(wanted);
    for (int l = 0; l < lines; ++l) {
        for (int x = 0; x < pixels; ++x) {
            for (int c = 0; c < channels; ++c) {
                int value = white ? sensorRaw(x, c, kWhiteLevel) : sensorDark(x, c);
                value += (l % 3) * 16 - 16;
                if (l == 0)
                    value /= 2;
                value = std::clamp(value, 0, 0xFFFF);
                if (format.bytesPerSample == 1) {
                    data.push_back(static_cast<std::uint8_t>(value >> 8));
                } else {
                    data.push_back(static_cast<std::uint8_t>(value));
                    data.push_back(static_cast<std::uint8_t>(value >> 8));
                }
            }
        }
    }
    data.resize(wanted, 0);
    return data;
}

}  // namespace

double sensorGain(int column, int channel)
{
    return 0.75 + 0.25 * ((column * 37 + channel * 11) % 17) / 16.0;
}

int sensorDark(int column, int channel)
{
    return 0x0400 + ((column * 13 + channel * 5) % 9) * 0x80;
}

int sensorRaw(int column, int channel, int level)
{
    const int dark = sensorDark(column, channel);
    return std::min(0xFFFF, dark + static_cast<int>(std::lround(sensorGain(column, channel) * (level * (0xF000 / 65535.0)))));
}

bool isCanonDr(const DeviceProfile& profile)
{
    return profile.framing >= Framing::CanonDr && profile.framing <= Framing::CanonDrCounted;
}

namespace {

constexpr int kCanonDrPlate = 0xDC00;
// A Canon DR row with none of these bits is never calibrated by its host
// (no gain search, no calibration scans): such a device evens out its
// sensor itself, by its own plate.
constexpr std::uint32_t kWord3HostCalibrates = (1u << 2) | (1u << 3) | (1u << 4);
constexpr int kCanonDrGreyChannel = 1;  // as the white line of channel code 7

int columnAt(const DeviceProfile& profile, double x)
{
    return static_cast<int>(std::lround(x * profile.traits.opticalDpi / 1200.0));
}

std::uint8_t toByte(int value)
{
    return static_cast<std::uint8_t>(std::min(255, (value + 128) >> 8));
}

// The Canon DR line calibration's white-line byte of a column (0x91).
int ownWhiteByte(int column, int channel)
{
    return sensorRaw(column, channel, kWhiteLevel) >> 8;
}

}  // namespace

std::uint8_t canonDrCalibrationByte(const DeviceProfile& profile, double x, int channel, bool dark, bool uneven)
{
    if (!uneven)
        return dark ? 0 : toByte(kCanonDrPlate);
    const int column = columnAt(profile, x);
    return toByte(dark ? sensorDark(column, channel) : sensorRaw(column, channel, kCanonDrPlate));
}

SensorResponse::SensorResponse(const DeviceProfile& profile, const ScannerSettings& settings)
    : opticalDpi(profile.traits.opticalDpi), canonDr(isCanonDr(profile)), ownLines(profile.word3 & (1u << 3)),
      ownPlate((settings.deviceShading.on && (profile.word3 & (1u << 6)) && !(profile.word3 & (1u << 4))) ||
               !(profile.word3 & kWord3HostCalibrates)),
      tables(settings.deviceShading.on && (profile.word3 & (1u << 4))), shading(settings.deviceShading),
      darkBits(settings.calibration.abilities & 0x04)
{
    if (canonDr) {
        if (tables)
            shadingTables = settings.shading;
        return;
    }
    const auto words = [](const Bytes& data, std::size_t from, std::size_t step) {
        std::vector<int> values;
        for (std::size_t i = 2 * from; i + 1 < data.size(); i += 2 * step)
            values.push_back(data[i] | data[i + 1] << 8);
        return values;
    };
    // Qualifiers 0 to 2: one channel a command; 0x12: the three channels
    // interleaved; 0x11 and 0x02: one channel, which grey scans use.
    for (int c = 0; c < 3; ++c) {
        const auto own = settings.shading.find(c);
        const auto all = settings.shading.find(0x12);
        if (own != settings.shading.end())
            gains[c] = words(own->second, 0, 1);
        else if (all != settings.shading.end())
            gains[c] = words(all->second, static_cast<std::size_t>(c), 3);
    }
    for (const int single : {0x11, 0x02}) {
        const auto one = settings.shading.find(single);
        if (one != settings.shading.end() && gains[0].empty())
            gains[0] = gains[1] = gains[2] = words(one->second, 0, 1);
    }
}

int SensorResponse::gain(int column, int channel) const
{
    const std::vector<int>& own = gains[channel];
    if (column < 0 || static_cast<std::size_t>(column) >= own.size())
        return -1;
    return darkBits ? own[static_cast<std::size_t>(column)] & 0xFFC0 : own[static_cast<std::size_t>(column)];
}

std::uint16_t SensorResponse::operator()(double x, int channel, std::uint16_t level) const
{
    const int column = static_cast<int>(std::lround(x * opticalDpi / 1200.0));
    if (canonDr) {
        channel = channel < 0 ? kCanonDrGreyChannel : channel;
        const int raw = sensorRaw(column, channel, level);
        if (ownPlate) {
            const int dark = sensorDark(column, channel);
            const long out = std::lround(static_cast<double>(raw - dark) * kCanonDrPlate /
                                         (sensorRaw(column, channel, kCanonDrPlate) - dark));
            return static_cast<std::uint16_t>(toByte(static_cast<int>(std::clamp(out, 0L, 0xFFFFL))) << 8);
        }
        if (tables)
            return shadedByTables(x, channel, raw);
        if (!ownLines)
            return static_cast<std::uint16_t>(toByte(raw) << 8);
        const long byte = std::lround(level * ((3 * ownWhiteByte(column, channel)) >> 2) / 56540.0);
        return static_cast<std::uint16_t>(std::min(255L, byte) << 8);
    }
    channel = std::max(channel, 0);
    const int raw = sensorRaw(column, channel, level);
    const int g = gain(column, channel);
    if (g < 0)
        return static_cast<std::uint16_t>(raw);
    const long corrected = std::lround((raw - sensorDark(column, channel)) * static_cast<double>(g) / 16384.0);
    return static_cast<std::uint16_t>(std::clamp<long>(corrected, 0, 0xFFFF));
}

// The front side's tables of the channel; a pixel they do not reach, or a
// table missing, leaves the raw response.
std::uint16_t SensorResponse::shadedByTables(double x, int channel, int raw) const
{
    const auto white = shadingTables.find(4 * channel);
    const auto dark = shadingTables.find(4 * channel + 64);
    const long m = std::lround((x - shading.left) * shading.xres / 1200.0);
    const auto at = static_cast<std::size_t>(4 + 2 * m);
    if (white == shadingTables.end() || dark == shadingTables.end() || m < 0 || at + 1 >= white->second.size() ||
        at + 1 >= dark->second.size())
        return static_cast<std::uint16_t>(toByte(raw) << 8);
    const long w = white->second[at] << 8 | white->second[at + 1];
    const long d = dark->second[at] << 8 | dark->second[at + 1];
    const long scale = 256 * (25600 - d * w);
    const long out = scale > 0 ? (raw - 256 * d) * w * kCanonDrPlate / scale : 0xFFFF;
    return static_cast<std::uint16_t>(toByte(static_cast<int>(std::clamp(out, 0L, 0xFFFFL))) << 8);
}

void installSensorAnswers(ScsiTarget& target, const DeviceProfile& profile, std::map<std::uint8_t, PageReader>& reads,
                          std::map<std::uint8_t, PageWriter>& sends)
{
    reads[kFormat] = [&target, &profile](const Bytes&) {
        return good(formatPage(profile, target.settings()));
    };
    const auto lines = [&target, &profile](int channels, bool white) {
        return [&target, &profile, channels, white](const Bytes& cdb) {
            return good(calibrationLines(profile, target.settings().calibration, channels,
                                         ScsiTarget::dataInLength(cdb), white));
        };
    };
    reads[kGreyWhite] = lines(1, true);
    reads[kColourWhite] = lines(3, true);
    // The dark lines are asked for before the device says which channels:
    // they follow the format's channel bit.
    reads[kDark] = [&target, &profile](const Bytes& cdb) {
        const ScannerSettings::CalibrationFormat format = target.settings().calibration;
        const int channels = (format.abilities & 0x08) ? 3 : 1;
        return good(calibrationLines(profile, format, channels, ScsiTarget::dataInLength(cdb), false));
    };
    // Canon DR rows with line calibration measure a dark line (0x90) and a
    // white line per channel (0x91, the channel code in byte 4) themselves:
    // 8-bit levels of the sensor, front and rear bytes alternating.
    if (isCanonDr(profile)) {
        const auto line = [](const Bytes& cdb, bool white) {
            Bytes bytes(ScsiTarget::dataInLength(cdb), 0);
            const int channel = cdb[4] == 12 ? 0 : cdb[4] == 10 ? 1 : cdb[4] == 9 ? 2 : 1;
            for (std::size_t d = 0; d < bytes.size(); ++d) {
                const int column = static_cast<int>(d / 2);
                const int level = white ? ownWhiteByte(column, channel) : sensorDark(column, channel) >> 8;
                bytes[d] = static_cast<std::uint8_t>(level);
            }
            return good(std::move(bytes));
        };
        reads[0x90] = [line](const Bytes& cdb) { return line(cdb, false); };
        reads[0x91] = [line](const Bytes& cdb) { return line(cdb, true); };
        // Shading tables, kept by their side, channel and kind (byte 0).
        sends[0x90] = [&target](const Bytes&, const Bytes& data) {
            if (data.empty())
                return checkCondition(0x05, 0x24);
            target.change([&](ScannerSettings& kept) { kept.shading[data[0]] = data; });
            return good();
        };
    }
    reads[kBackground] = [&target](const Bytes& cdb) { return target.scanning().background(cdb); };
    sends[kGains] = [&target](const Bytes& cdb, const Bytes& data) {
        target.change([&](ScannerSettings& kept) { kept.shading[cdb[4] << 8 | cdb[5]] = data; });
        return good();
    };
}

}  // namespace scannersim
