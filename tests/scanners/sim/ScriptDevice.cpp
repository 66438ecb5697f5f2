// The script test device: its feeder, its conditions and the raw data of
// each sensor.

#include "ScriptDevice.hpp"

#include "JpegEncoder.hpp"
#include "UsbScanner.hpp"

#include <cstdio>

#include <algorithm>
#include <stdexcept>

namespace scannersim {

namespace {

// Shorter START data are answered with condition 4 before any field is read, which keeps the fixed
// offsets up to byte 9 in bounds; longer data are accepted and the extra bytes ignored.
constexpr std::size_t kWindowLength = 10;
// Larger than any page a test scans; a window asking for more is refused.
constexpr std::size_t kMaxPageBytes = std::size_t(64) << 20;

constexpr int kCalibrationLines = 20;
constexpr std::uint16_t kCalibrationWhite = 16384;

// The three-segment CIS: pixels of a segment, kept pixels of each segment
// (skip at its start, skip at its end) and the output pixels, at 300 dpi and
// at the other resolutions.
struct CisSensor {
    // The three segments' kept pixels must add up to outputPixels: at 300 dpi 3 × 936 - (11 + 234
    // + 9) = 2554, otherwise 3 × 1872 - (22 + 468 + 19) = 5107.
    int segmentPixels;
    int skip[3][2];
    int outputPixels;
};
constexpr CisSensor kCis300 = {936, {{11, 0}, {0, 234}, {0, 9}}, 2554};
constexpr CisSensor kCisOther = {1872, {{22, 0}, {0, 468}, {0, 19}}, 5107};
constexpr std::uint8_t kSkippedPixel = 0x40;

// Checks no bounds: the caller makes sure that at + 1 lies inside the data. The result is 0 to
// 65535, never negative.
int little16(const Bytes& data, std::size_t at)
{
    return data[at] | data[at + 1] << 8;
}

void putLittle16(std::uint8_t* to, int value)
{
    to[0] = static_cast<std::uint8_t>(value & 0xFF);
    to[1] = static_cast<std::uint8_t>(value >> 8 & 0xFF);
}

// Random bytes from a fixed seed, so a run repeats.
void fillWithScriptNoise(std::uint8_t* from, std::uint8_t* to)
{
    // The seed starts over at each call, so both sides of a noisy duplex JPEG page begin with the
    // same bytes. The arithmetic wraps at 32 bits, and the top byte is taken because a generator
    // of this kind has weak low bits.
    std::uint32_t seed = 0x9E3779B9u;
    for (; from != to; ++from) {
        seed = seed * 1664525u + 1013904223u;
        *from = static_cast<std::uint8_t>(seed >> 24);
    }
}

// Row by row with the channels of a pixel side by side, the order in which jpegPage hands them to
// the encoder.
Bytes sidePixels(int sheet, int side, int width, int height, int channels)
{
    Bytes pixels(std::size_t(width) * height * channels);
    std::size_t at = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                pixels[at++] = scriptSheetSample(sheet, side, x, y, c);
    return pixels;
}

}  // namespace

DeviceProfile scriptDeviceProfile(ScriptSensor sensor)
{
    DeviceProfile profile;
    profile.scsiVendor = "ONDREL";
    profile.scsiProduct = "SCRIPT TEST";
    profile.usbVendor = kScriptVendor;
    profile.usbProduct = static_cast<std::uint16_t>(kScriptProduct + static_cast<int>(sensor));
    profile.framing = Framing::Script;
    return profile;
}

// Example: sheet 0, back, x 100, y 50, channel 2 gives t = 100 + 100 + 120 + 0 + 90 = 410, past
// the peak, so the sample is 494 - 410 = 84. The arguments must not be negative, or the remainder
// could be too.
std::uint8_t scriptSheetSample(int sheet, int side, int x, int y, int channel)
{
    // A triangle wave between 0 and 247: ramps without jumps, so JPEG pages
    // of it keep their detail.
    const int t = (x + 2 * y + 60 * channel + 37 * sheet + 90 * side) % (2 * 247);
    return static_cast<std::uint8_t>(t <= 247 ? t : 2 * 247 - t);
}

ScriptDevice::ScriptDevice(ScsiTarget& target, InQueues& in, ScriptSensor sensor) : UsbFraming(target, in), sensor(sensor)
{
}

// The cast is made on a pointer so that another dialect yields null and the error can name the
// scanner. The reference is to the scanner's own dialect, not to a copy.
ScriptDevice& ScriptDevice::of(UsbScanner& scanner)
{
    auto* device = dynamic_cast<ScriptDevice*>(&scanner.dialect());
    if (!device)
        throw std::invalid_argument("not a script test device: " + scanner.name());
    return *device;
}

// Numbers go on from the last load even after an eject, so a sheet number is never used twice and
// a fault aimed at one sheet can't strike a later one.
void ScriptDevice::loadSheets(int count)
{
    std::lock_guard guard(lock);
    for (int i = 0; i < count; ++i)
        feeder.push_back(nextSheet++);
}

int ScriptDevice::sheetsLeft() const
{
    std::lock_guard guard(lock);
    return static_cast<int>(feeder.size());
}

// Appends to what is already queued. With passing 2 the queue gains two empty entries and then the
// condition, and each START takes one entry; a negative count passes as 0.
void ScriptDevice::failStart(std::uint8_t condition, int passing)
{
    std::lock_guard guard(lock);
    startFaults.insert(startFaults.end(), std::size_t(std::max(passing, 0)), std::nullopt);
    startFaults.push_back(condition);
}

void ScriptDevice::failMidPage(std::uint8_t condition)
{
    std::lock_guard guard(lock);
    midPageFaults.push_back(condition);
}

// The fault stays in the list after it has struck.
bool ScriptDevice::addFault(const SheetFault& fault)
{
    if (fault.kind != FaultKind::DeviceError && fault.kind != FaultKind::Noise)
        return false;
    std::lock_guard guard(lock);
    sheetFaults.push_back(fault);
    return true;
}

// The feeder counts sheets from 0 and the faults count from 1, hence the + 1.
bool ScriptDevice::sheetFault(int sheet, FaultKind kind) const
{
    return std::any_of(sheetFaults.begin(), sheetFaults.end(),
                       [&](const SheetFault& fault) { return fault.kind == kind && fault.sheet == sheet + 1; });
}

// Returns the JPEG as encoded, even when a noise fault replaced the bytes sent. The back's is
// empty after a simplex page.
Bytes ScriptDevice::lastJpeg(int side) const
{
    std::lock_guard guard(lock);
    return jpegs[side & 1];
}

int ScriptDevice::starts() const
{
    std::lock_guard guard(lock);
    return startCount;
}

bool ScriptDevice::vendorRequest(std::uint8_t request, const Bytes& data)
{
    std::lock_guard guard(lock);
    switch (request) {
    case kScriptStart: start(data); return true;
    case kScriptAbort: in.of(kBulkIn).clear(); return true;
    case kScriptEject: feeder.clear(); return true;
    default: return false;
    }
}

// CHECK uses up the condition it reports, so its reads must be neither repeated nor skipped; once
// none is left it answers 0. STATUS changes nothing.
std::optional<Bytes> ScriptDevice::vendorRequestIn(std::uint8_t request, std::uint16_t)
{
    std::lock_guard guard(lock);
    switch (request) {
    case kScriptCheck: {
        if (conditions.empty())
            return Bytes{0};
        const std::uint8_t condition = conditions.front();
        conditions.pop_front();
        if (condition != 0)
            in.of(kBulkIn).clear();  // the transport stops
        return Bytes{condition};
    }
    case kScriptStatus: {
        const std::size_t buttons = in.of(kInterruptIn).size();
        return Bytes{0, static_cast<std::uint8_t>(std::min<std::size_t>(feeder.size(), 255)),
                     static_cast<std::uint8_t>(std::min<std::size_t>(buttons, 255)),
                     static_cast<std::uint8_t>(sensor)};
    }
    default: return std::nullopt;
    }
}

// Each START drops the data and conditions of the one before and takes one entry of startFaults,
// even when its window is then refused. A good page with failMidPage(9) queued leaves the
// conditions 0, 9: the first CHECK reports the start, the second the fault.
void ScriptDevice::start(const Bytes& data)
{
    ++startCount;
    in.of(kBulkIn).clear();
    conditions.clear();
    std::optional<std::uint8_t> fault;
    if (!startFaults.empty()) {
        fault = startFaults.front();
        startFaults.pop_front();
    }
    std::uint8_t condition = 0;
    // A queued fault wins before the window is looked at, so the sheet stays in the feeder and no
    // data are queued.
    if (fault) {
        condition = *fault;
    } else if (data.size() < kWindowLength) {
        condition = 4;
    } else {
        Window window;
        window.kind = data[0];
        window.channels = data[1] == 3 ? 3 : 1;
        window.duplex = data[2] != 0;
        window.resolution = little16(data, 4);
        window.width = little16(data, 6);
        window.height = little16(data, 8);
        // Must be read before startPage, which takes the sheet out of the feeder. The -1 of an
        // empty feeder is never looked up as a sheet, since a page then fails with 7.
        const int sheet = feeder.empty() ? -1 : feeder.front();
        condition = startPage(window);
        // The good start is queued first and the mid-page condition by the push at the end. A
        // fault from failMidPage goes before the sheet's own, which is then not told, as the sheet
        // has left the feeder.
        if (condition == 0 && window.kind == 0 && !midPageFaults.empty()) {
            conditions.push_back(condition);
            condition = midPageFaults.front();
            midPageFaults.pop_front();
        } else if (condition == 0 && window.kind == 0 && sheetFault(sheet, FaultKind::DeviceError)) {
            conditions.push_back(condition);
            condition = 9;  // I/O error
        }
    }
    conditions.push_back(condition);
}

std::uint8_t ScriptDevice::startPage(const Window& window)
{
    const std::size_t sides = window.duplex ? 2 : 1;
    // The factor 2 stands for 16-bit samples and is applied to 8-bit pages too, so those are
    // refused above 32 MiB. A 2550 × 3300 colour page counts 50,490,000 bytes and passes in
    // simplex; in duplex it counts 100,980,000 and is refused.
    if (window.width <= 0 || window.height <= 0 ||
        std::size_t(window.width) * window.height * window.channels * sides * 2 > kMaxPageBytes)
        return 4;  // invalid
    // A calibration needs no paper and takes none. Its size follows from the width alone: height,
    // channels and duplex count just in the limit above.
    if (window.kind == 1) {
        Bytes lines(std::size_t(window.width) * 2 * kCalibrationLines);
        for (int line = 0; line < kCalibrationLines; ++line) {
            for (int s = 0; s < window.width; ++s) {
                // 257 × k is the 16-bit form of the byte k, so this matches the offset s % 8 that
                // plainPage adds to its samples.
                const int dark = 257 * (s % 8);
                // The odd lines set below are outliers that upset a plain average: the ten white
                // lines would average 21160.7 instead of 16384.
                int value = line < 10 ? dark : kCalibrationWhite;
                if (line == 0)
                    value = 0;
                else if (line == 1)
                    value = dark + 700;
                else if (line == 10)
                    value = 65535;
                else if (line == 11)
                    value = 15000;
                putLittle16(&lines[(std::size_t(line) * window.width + s) * 2], value);
            }
        }
        in.push(kBulkIn, std::move(lines));
        return 0;
    }
    if (feeder.empty())
        return 7;  // no documents
    // The sheet is only looked at here and leaves the feeder once its page is built, so a refused
    // window costs no sheet.
    const int sheet = feeder.front();
    Bytes page;
    switch (sensor) {
    case ScriptSensor::Plain: page = plainPage(window, sheet); break;
    case ScriptSensor::Ccis: page = ccisPage(window, sheet); break;
    case ScriptSensor::Jpeg: page = jpegPage(window, sheet); break;
    }
    // ccisPage returns nothing when the window's width is not the sensor's.
    if (page.empty())
        return 4;
    if (sheetFault(sheet, FaultKind::Noise)) {
        if (sensor != ScriptSensor::Jpeg) {
            fillWithScriptNoise(page.data(), page.data() + page.size());
        } else {
            // Each side's JPEG after its 4-byte length.
            for (std::size_t at = 0, side = 0; side < 2 && at + 4 <= page.size(); ++side) {
                // The lengths come from the JPEGs that jpegPage has just stored, so the length
                // fields in the page stay as they are. After a simplex page's one JPEG, at equals
                // the page's size and the loop ends.
                const std::size_t length = jpegs[side].size();
                fillWithScriptNoise(&page[at + 4], &page[at + 4] + length);
                at += 4 + length;
            }
        }
    }
    feeder.pop_front();
    in.push(kBulkIn, std::move(page));
    return 0;
}

Bytes ScriptDevice::plainPage(const Window& window, int sheet) const
{
    const int half = window.width * window.channels;
    const int sides = window.duplex ? 2 : 1;
    const int lineLength = half * sides;
    Bytes page(std::size_t(lineLength) * window.height);
    for (int y = 0; y < window.height; ++y) {
        std::uint8_t* line = &page[std::size_t(y) * lineLength];
        for (int side = 0; side < sides; ++side) {
            for (int x = 0; x < window.width; ++x) {
                for (int c = 0; c < window.channels; ++c) {
                    // Duplex colour: channels 0 and 2 of each half hold the other side's.
                    const bool exchanged = window.duplex && window.channels == 3 && c != 1;
                    // In a colour duplex line of width 4, half is 12: byte 3 (front half, x 1,
                    // channel 0) holds the back's sample, and byte 15 the front's.
                    const int from = exchanged ? 1 - side : side;
                    line[side * half + x * window.channels + c] = scriptSheetSample(sheet, from, x, y, c);
                }
            }
        }
        // The offset follows the position in the whole line, not in each half. At most 247 + 7 =
        // 254 results, so the byte can't wrap.
        for (int s = 0; s < lineLength; ++s)
            line[s] = static_cast<std::uint8_t>(line[s] + s % 8);
    }
    return page;
}

Bytes ScriptDevice::ccisPage(const Window& window, int sheet) const
{
    const CisSensor& cis = window.resolution == 300 ? kCis300 : kCisOther;
    if (window.width != cis.outputPixels)
        return {};
    const int blocks = window.channels;
    const int sides = window.duplex ? 2 : 1;
    // The segments are read in parallel, so neighbouring bytes of a group come from different
    // thirds of the line; in duplex the back's three follow the front's.
    const int group = sides * 3;  // bytes of one sensor pixel of a block
    const std::size_t lineLength = std::size_t(blocks) * cis.segmentPixels * group;
    Bytes page(lineLength * window.height, kSkippedPixel);
    for (int y = 0; y < window.height; ++y) {
        std::uint8_t* line = &page[lineLength * y];
        for (int block = 0; block < blocks; ++block) {
            const int channel = blocks == 3 ? (block + 2) % 3 : 0;  // blocks come blue, red, green
            std::uint8_t* groups = line + std::size_t(block) * cis.segmentPixels * group;
            // Runs on across the segments. At 300 dpi segment 0 gives pixels 0 to 924, segment 1
            // gives 925 to 1626 and segment 2 gives 1627 to 2553.
            int k = 0;  // output pixel in sensor order
            for (int segment = 0; segment < 3; ++segment) {
                for (int p = cis.skip[segment][0]; p < cis.segmentPixels - cis.skip[segment][1]; ++p, ++k) {
                    groups[p * group + segment] = scriptSheetSample(sheet, 0, k, y, channel);
                    if (sides == 2)  // the back sensor reads the sheet mirrored
                        groups[p * group + 3 + segment] = scriptSheetSample(sheet, 1, window.width - 1 - k, y, channel);
                }
            }
        }
    }
    return page;
}

Bytes ScriptDevice::jpegPage(const Window& window, int sheet)
{
    Bytes page;
    // Both are cleared so that a simplex page leaves no back from an earlier duplex one.
    jpegs[0].clear();
    jpegs[1].clear();
    for (int side = 0; side < (window.duplex ? 2 : 1); ++side) {
        jpegs[side] = encodeJpeg(sidePixels(sheet, side, window.width, window.height, window.channels), window.width,
                                 window.height, window.channels);
        std::uint8_t length[4];
        // Counts the JPEG alone, without these four bytes, and goes out low byte first.
        const auto size = static_cast<std::uint32_t>(jpegs[side].size());
        for (int i = 0; i < 4; ++i)
            length[i] = static_cast<std::uint8_t>(size >> (8 * i));
        page.insert(page.end(), length, length + 4);
        page.insert(page.end(), jpegs[side].begin(), jpegs[side].end());
    }
    return page;
}

}  // namespace scannersim
