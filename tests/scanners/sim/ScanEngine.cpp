// The scanner model's image data.

#include "ScanEngine.hpp"

#include "DeviceProfiles.hpp"
#include "IdentityPages.hpp"
#include "JpegEncoder.hpp"
#include "ScsiTarget.hpp"
#include "Sensor.hpp"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace scannersim {

namespace {

constexpr double kWindowUnit = 1200.0;  // the window's corners: 1/1200 inch
constexpr std::uint8_t kShadingWindow = 243;  // Canon DR: the device measures its shading
constexpr std::size_t kPlainLineBytesAt = 45;
constexpr std::size_t kPlainLinesAt = 47;
constexpr std::size_t kPlainHighBytesAt = 59;  // the extended protocol's third bytes
constexpr std::size_t kPlainModeAt = 42;       // bit 7: the feeder
constexpr std::size_t kPlainFeederAt = 57;     // bits 3-4: feeder front, back, duplex
constexpr std::size_t kCompressionAt = 32;     // the standard descriptor's compression type
constexpr std::uint8_t kCanonDrJpeg = 0x80;
constexpr std::uint8_t kFujitsuPanasonicJpeg = 0x81;
constexpr int kCanonDrRearWindow = 1;
constexpr int kFujitsuPanasonicRearWindow = 0x80;
constexpr int kPanasonicBackWindow = 1;  // the back scanned alone
constexpr int kJpegChunkLines = 16;  // the control-request family's compressed blocks
constexpr int kJpegQuality = 90;
constexpr std::uint32_t kWord1HalfLineDuplex = 1u << 18;
constexpr std::uint32_t kWord1TwoPassDuplex = 1u << 14;  // Canon DR: the sides are scanned as two images
constexpr std::uint32_t kWord2ByteDuplex = 1u << 10;
constexpr std::uint32_t kWord3NoBgr = 1u << 1;
constexpr std::uint32_t kWord3SecondDevice = 1u << 2;

enum class Composition { Lineart, Grey, Colour };

// How the two sides of a duplex sheet share the data: groups of lines of
// each in turn, whole sides one after the other, single lines or bytes in
// turn, each side read on its own (the read's qualifier names it), each
// side an image of its own that the reads take one after the other (the
// front's end told before the rear begins), a contact sensor's line
// holding both sides' segments, or the front sent by the scanner's main
// USB device and the rear by its second, a read's bytes half from each.
enum class Interleave { Groups, WholeSides, Lines, Bytes, Separate, SideAfterSide, ContactSensor, TwoDevices };

// What the device makes of the window the driver sent.
struct Window {
    int xres = 0, yres = 0;
    double left = 0, top = 0;  // 1/1200 inch
    int pixels = 0, lines = 0, lineBytes = 0;
    Composition composition = Composition::Grey;
    int bits = 8;  // per sample
    bool feeder = false;
    bool duplex = false;  // both sides of each sheet
    bool rear = false;    // the rear side of each sheet alone
    bool jpeg = false;    // compressed
};

// A check condition with fixed-format sense (valid): key, ASC and ASCQ.
ScsiReply fault(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0)
{
    Bytes sense(18, 0);
    sense[0] = 0xF0;
    sense[2] = key;
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
    return checkConditionWithSense(std::move(sense));
}

// The families whose sheet leaves the paper path when the driver releases
// the unit at the end of its page.
bool ejectsOnRelease(const DeviceProfile& profile)
{
    return profile.framing == Framing::Scsi || profile.framing == Framing::Avision ||
           profile.framing == Framing::Control;
}

ScsiReply endOfMedium()
{
    ScsiReply reply = fault(0, 0);
    reply.sense[2] = 0x40;
    return reply;
}

std::uint32_t field(const Bytes& d, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 8 | (at + static_cast<std::size_t>(i) < d.size() ? d[at + static_cast<std::size_t>(i)] : 0);
    return value;
}

int samplesPerPixel(Composition composition)
{
    return composition == Composition::Colour ? 3 : 1;
}

bool isPanasonic(const DeviceProfile& profile)
{
    return profile.framing == Framing::Panasonic || profile.framing == Framing::Mfpp;
}

bool isFujitsuOrPanasonic(const DeviceProfile& profile)
{
    return profile.framing == Framing::Fujitsu || profile.framing == Framing::Panasonic ||
           profile.framing == Framing::Mfpp;
}

// The bytes of a line of `pixels` pixels.
int lineBytesOf(const Window& w)
{
    if (w.composition == Composition::Lineart)
        return (w.pixels + 7) / 8;
    return w.pixels * samplesPerPixel(w.composition) * (w.bits > 8 ? 2 : 1);
}

// The standard descriptor: resolutions, corners, composition and bits.
Window standardWindow(const Bytes& d)
{
    Window w;
    w.xres = static_cast<int>(field(d, 2, 2));
    w.yres = static_cast<int>(field(d, 4, 2));
    w.left = field(d, 6, 4);
    w.top = field(d, 10, 4);
    const std::uint8_t composition = d.size() > 25 ? d[25] : 2;
    w.composition = composition <= 1 ? Composition::Lineart : composition == 5 ? Composition::Colour : Composition::Grey;
    w.bits = d.size() > 26 ? d[26] : 8;
    return w;
}

// The width and length of the standard descriptor (1/1200 inch) as the
// pixels and lines the device scans.
void sizeFromExtent(Window& w, const Bytes& d)
{
    if (w.xres <= 0 || w.yres <= 0)
        return;
    w.pixels = static_cast<int>(field(d, 14, 4) * static_cast<std::uint32_t>(w.xres) / kWindowUnit);
    w.lines = static_cast<int>(std::lround(field(d, 18, 4) * w.yres / kWindowUnit));
    w.lineBytes = lineBytesOf(w);
}

// The window's unit of width and length, per inch: 1200, except on a
// controller of asic code 5, whose unit follows the resolution (at most
// its optical resolution, by steps of 300, and 150 up to 150 dpi).
double baseUnit(const ScannerTraits& traits, int xres)
{
    if (traits.asicCode != 5)
        return kWindowUnit;
    const int steps = xres / 300 * 300;
    return xres <= 150 ? 150 : steps > traits.opticalDpi ? traits.opticalDpi : steps;
}

// The plain family's descriptor: its line length and line count say what
// the device sends (both sides' lines for a one-pass duplex window, a
// side's for each pass of a two-pass one); the width gives
// the pixels of a line. The extended descriptor names the feeder's side in
// byte 57 (front, back, both); the shorter one and a ScanPartner's cannot,
// and the device scans both sides when it is asked for twice the lines of
// the window's length (a one-pass duplex device only: the other has no
// second sensor), else the front.
Window plainWindow(const DeviceProfile& profile, const Bytes& d)
{
    Window w = standardWindow(d);
    w.feeder = d.size() > kPlainModeAt && (d[kPlainModeAt] & 0x80);
    const bool extended = readsExtendedWindow(profile);
    const std::uint32_t lineBytesHigh = extended ? field(d, kPlainHighBytesAt, 1) : 0;
    const std::uint32_t linesHigh = extended ? field(d, kPlainHighBytesAt + 1, 1) : 0;
    w.lineBytes = static_cast<int>(field(d, kPlainLineBytesAt, 2) | lineBytesHigh << 16);
    w.lines = static_cast<int>(field(d, kPlainLinesAt, 2) | linesHigh << 16);
    if (extended) {
        const int side = static_cast<int>(field(d, kPlainFeederAt, 1) >> 3) & 3;
        w.duplex = w.feeder && side == 2;
        w.rear = w.feeder && side == 1;
    } else if (w.feeder && w.yres > 0 && profile.traits.duplex && !scansSidesInTwoPasses(profile)) {
        const long length = std::lround(field(d, 18, 4) * w.yres / baseUnit(profile.traits, w.xres));
        w.duplex = length > 0 && w.lines >= 2 * length;
    }
    if (w.duplex && !scansSidesInTwoPasses(profile))
        w.lines /= 2;  // both sides' lines in one stream
    if (w.composition == Composition::Lineart)
        w.pixels = w.lineBytes * 8;
    else
        w.pixels = w.lineBytes / (samplesPerPixel(w.composition) * (w.bits > 8 ? 2 : 1));
    return w;
}

// The control-request family's 96 bytes: corners and extent in 1/300 inch,
// resolutions, pixels, lines and bytes of a line, the image type, the
// source (4: duplex, 5: the back alone) and the compression (3: JPEG).
Window controlWindow(const Bytes& d)
{
    Window w;
    if (d.size() < 48)
        return w;
    w.left = field(d, 7, 4) * 4.0;
    w.top = field(d, 11, 4) * 4.0;
    w.xres = static_cast<int>(field(d, 23, 2));
    w.yres = static_cast<int>(field(d, 25, 2));
    w.pixels = static_cast<int>(field(d, 27, 4));
    w.lines = static_cast<int>(field(d, 31, 4));
    w.lineBytes = static_cast<int>(field(d, 35, 4));
    const std::uint32_t type = field(d, 39, 4);
    w.composition = type <= 0x04 ? Composition::Lineart : type >= 0x80 ? Composition::Colour : Composition::Grey;
    w.bits = type == 0x20 || type == 0x100 ? 16 : type <= 0x04 ? 1 : 8;
    w.feeder = field(d, 43, 2) != 0;
    w.duplex = field(d, 43, 2) == 4;
    w.rear = field(d, 43, 2) == 5;
    w.jpeg = d[45] == 3;
    return w;
}

// The window id of a rear side: Canon DR 1, Fujitsu 0x80, Panasonic 0x80
// beside the front's window and 1 for the back alone.
int rearWindowId(const DeviceProfile& profile, bool withFront)
{
    if (isCanonDr(profile))
        return kCanonDrRearWindow;
    if (isPanasonic(profile) && !withFront)
        return kPanasonicBackWindow;
    return kFujitsuPanasonicRearWindow;
}

// The window of the next sheet, as the device's family reads what the
// driver sent; no pixels when there is none. Where windows carry ids, the
// sheet is scanned with those of `ids`: window 0 its front, the family's
// rear window its back, both a duplex sheet.
Window decodeWindow(const DeviceProfile& profile, const ScannerSettings& kept, const std::vector<int>& ids)
{
    if (profile.framing == Framing::Control)
        return controlWindow(kept.controlWindow);
    if (!isCanonDr(profile) && !isFujitsuOrPanasonic(profile)) {
        const auto only = kept.windows.find(0);
        return only == kept.windows.end() ? Window{} : plainWindow(profile, only->second);
    }
    const auto listed = [&ids, &kept](int id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end() && kept.windows.count(id) != 0;
    };
    const bool front = listed(0);
    const int rearId = rearWindowId(profile, front);
    const bool rear = listed(rearId);
    if (!front && !rear)
        return {};
    const Bytes& d = kept.windows.at(front ? 0 : rearId);
    const std::uint8_t compression = d.size() > kCompressionAt ? d[kCompressionAt] : 0;
    Window w = standardWindow(d);
    if (!isCanonDr(profile) && w.composition == Composition::Colour && w.bits >= 24)
        w.bits /= 3;  // the Panasonic family counts the bits of a pixel
    sizeFromExtent(w, d);
    w.duplex = front && rear;
    w.rear = rear && !front;
    w.jpeg = compression == (isCanonDr(profile) ? kCanonDrJpeg : kFujitsuPanasonicJpeg);
    return w;
}

// The side at the window, as a PNM image, and the bytes the device sends
// for it.
struct SideImage {
    std::string pnm;
    Bytes data;
};

// `sensor` is what the device's sensor makes of the sheet's levels, null
// for an even sensor. A sensor that sends its line `mirrored` reads the
// sheet's first pixel with the element of the line's last.
SideImage scanSide(const Window& w, Side side, int sheet, const SensorResponse* sensor, bool mirrored = false)
{
    SideImage image;
    const int channels = samplesPerPixel(w.composition);
    const bool wide = w.bits > 8;
    const char* magic = w.composition == Composition::Lineart ? "P4" : channels == 3 ? "P6" : "P5";
    image.pnm = std::string(magic) + "\n" + std::to_string(w.pixels) + " " + std::to_string(w.lines) + "\n";
    if (w.composition != Composition::Lineart)
        image.pnm += wide ? "65535\n" : "255\n";
    const std::size_t rowBytes = static_cast<std::size_t>(w.lineBytes);
    image.data.reserve(rowBytes * static_cast<std::size_t>(w.lines));
    Bytes row;
    for (int line = 0; line < w.lines; ++line) {
        row.assign(rowBytes, 0);
        const double y = w.top + line * kWindowUnit / w.yres;
        for (int pixel = 0; pixel < w.pixels; ++pixel) {
            const double x = w.left + pixel * kWindowUnit / w.xres;
            const double element = mirrored ? w.left + (w.pixels - 1 - pixel) * kWindowUnit / w.xres : x;
            if (w.composition == Composition::Lineart) {
                // 1 is black, as in a PBM file: below half the range.
                if (sheetGrey(x, y, side, sheet) < 32768)
                    row[static_cast<std::size_t>(pixel / 8)] |= static_cast<std::uint8_t>(0x80 >> (pixel % 8));
                continue;
            }
            for (int channel = 0; channel < channels; ++channel) {
                const std::uint16_t value =
                    channels == 3 ? sheetSample(x, y, channel, side, sheet) : sheetGrey(x, y, side, sheet);
                const std::uint16_t sensed = sensor ? (*sensor)(element, channels == 3 ? channel : -1, value) : value;
                const std::size_t at = static_cast<std::size_t>(pixel * channels + channel);
                if (wide) {
                    const int shift = w.bits == 12 ? 4 : 0;
                    const std::uint16_t sample = static_cast<std::uint16_t>(sensed >> shift);
                    row[2 * at] = static_cast<std::uint8_t>(sample);  // little-endian on the wire
                    row[2 * at + 1] = static_cast<std::uint8_t>(sample >> 8);
                    image.pnm += static_cast<char>((value >> shift) >> 8);
                    image.pnm += static_cast<char>(value >> shift);
                } else {
                    row[at] = static_cast<std::uint8_t>(sensed >> 8);
                    image.pnm += static_cast<char>(value >> 8);
                }
            }
        }
        if (w.composition == Composition::Lineart)
            image.pnm.append(row.begin(), row.begin() + (w.pixels + 7) / 8);
        image.data.insert(image.data.end(), row.begin(), row.end());
    }
    return image;
}

// The first `rows` rows of a PNM image made by scanSide, rows of
// `rowBytes` bytes.
std::string firstRows(const std::string& pnm, int pixels, int rows, std::size_t rowBytes)
{
    const bool bitmap = pnm.compare(0, 2, "P4") == 0;
    std::size_t at = 0;
    for (int line = bitmap ? 2 : 3; line > 0; --line)
        at = pnm.find('\n', at) + 1;
    std::string header = pnm.substr(0, 2) + "\n" + std::to_string(pixels) + " " + std::to_string(rows) + "\n";
    if (!bitmap) {
        const std::size_t maxval = pnm.rfind('\n', at - 2) + 1;
        header += pnm.substr(maxval, at - maxval);
    }
    return header + pnm.substr(at, static_cast<std::size_t>(rows) * rowBytes);
}

// How the device's sensor and controller lay out the lines of one side:
// colour channels in blue-green-red order, a channel after the other
// (planar), mirrored, or with the channels `lag` lines apart (the green of
// a sheet line comes `lag` lines after its red, the blue twice that).
struct LineLayout {
    bool bgr = false;
    bool planar = false;
    bool mirrored = false;
    // Mirrored by units of this many bytes rather than by pixels (0): the
    // whole-sensor models reverse 3-byte units, 6-byte pixels or not.
    int mirrorUnit = 0;
    // Negative: the blue comes first, the green |lag| lines after it and
    // the red twice that.
    int lag = 0;
    // The sheet's left edge lies this far (1/1200 inch) into the sensor:
    // the device's x offset of the side.
    double shift = 0;
    // Colour pixels leave the sensor in three interleaved phases: the
    // pixel sent e-th is pixel (e mod 3) × N / 3 + e / 3 of the line.
    bool phased = false;
    // A Canon contact image sensor: 1 and 2 its segment layouts I and II,
    // 3 one that reads the line in order.
    int contact = 0;
    // A sensor of four segments read in four phases, 1 up to 300 dpi and
    // 2 above (its pixels then halved), 0 for others.
    int segmented = 0;
};

// A Canon contact image sensor (contactSensorLayout, layouts I and II) is
// three segments side by side across the sheet, the left, the middle and
// the right, each a third of its line; in layout I the middle one is a
// quarter short, so the sensor sees eleven twelfths of its line. The
// segments are read in parallel from their right ends, and the line goes
// out as one group of samples for each pixel of a segment: the middle's,
// the right's, then the left's, a group past the short middle's end
// holding a 0 in its place. Both sides of a duplex sheet share the groups,
// six samples each: the rear's right and left, the front's middle, the
// rear's middle, the front's right and left. In colour the whole line then
// goes out a channel after the other. The segments are read to whole
// pixels: the device takes no window at a resolution where a segment (or
// the short middle) would end inside one (contactSensorTakes).
struct ContactPlaces {
    long left, middle, right;  // the segments' places in a group
};
constexpr ContactPlaces kContactAlone = {2, 0, 1};
constexpr ContactPlaces kContactFront = {5, 2, 4};
constexpr ContactPlaces kContactRear = {1, 3, 0};

// The pixels of a contact sensor's middle segment, beside full ones of
// `segment` pixels.
long contactMiddle(int layout, long segment)
{
    return layout == 1 ? segment * 3 / 4 : segment;
}

// The sheet's pixels the contact sensor of `layout` sees, from the side's
// line in sheet order (pixels of `size` bytes, segments of `segment`
// pixels), put at their places in the groups of `sent`, `groupSize`
// samples each.
void placeSegments(const std::uint8_t* line, long segment, long size, int layout, ContactPlaces places,
                   long groupSize, std::uint8_t* sent)
{
    const long middle = contactMiddle(layout, segment);
    const auto put = [&](long group, long place, long pixel) {
        std::copy_n(line + pixel * size, size, sent + (group * groupSize + place) * size);
    };
    for (long group = 0; group < segment; ++group) {
        put(group, places.left, segment - 1 - group);
        if (group < middle)
            put(group, places.middle, segment + middle - 1 - group);
        put(group, places.right, 2 * segment + middle - 1 - group);
    }
}

// A line of colour pixels (samples of `sample` bytes) with its channels
// one after the other.
Bytes planarLine(const Bytes& line, std::size_t sample = 1)
{
    const std::size_t n = line.size() / (3 * sample);
    Bytes out(line.size());
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            std::copy_n(line.data() + (3 * i + c) * sample, sample, out.data() + (c * n + i) * sample);
    return out;
}

// The line's units of `unit` bytes in reverse order.
Bytes reversedUnits(const Bytes& line, std::size_t unit)
{
    Bytes out(line.size());
    const std::size_t units = line.size() / unit;
    for (std::size_t u = 0; u < units; ++u)
        std::copy_n(line.data() + u * unit, unit, out.data() + (units - 1 - u) * unit);
    return out;
}

// A segment of a four-segment sensor: its first pixel and its pixels.
struct Segment {
    long start;
    long count;
};

// A line of a four-segment sensor as it sends it, from the line of `pixels`
// (of `size` bytes, samples of `sample` bytes) in sheet order: the sensor's
// segments (start, width in its pixels; the third one pixel wider in grey,
// and the fourth one further on) hold the sheet's pixels one segment after
// the other; the whole line reversed (by bytes in grey, by 3-byte units in
// colour); sent in four interleaved phases (element e is element
// (e mod 4) × pixels / 4 + e / 4 of the line); in colour a channel after
// the other.
Bytes segmentedLine(const Bytes& line, long pixels, long size, std::size_t sample, int v)
{
    const bool grey = static_cast<std::size_t>(size) == sample;
    const long g = grey ? 1 : 0;
    const long w = v == 1 ? 25 : 49;
    const Segment segments[] = {{1090 * v, 830 * v}, {1944 * v, 936 * v}, {2904 * v, 936 * v + g}, {w + g, 900 * v}};
    Bytes sensor(line.size(), 0);
    long taken = 0;
    for (const Segment& s : segments) {
        for (long i = 0; i < s.count; ++i, ++taken) {
            if (s.start + i < pixels && taken < pixels)
                std::copy_n(line.data() + taken * size, size, sensor.data() + (s.start + i) * size);
        }
    }
    const Bytes mirrored = reversedUnits(sensor, grey ? 1 : 3);
    Bytes sent(line.size(), 0);
    for (long e = 0; e < pixels; ++e) {
        const long phased = (e % 4) * (pixels / 4) + e / 4;
        std::copy_n(mirrored.data() + phased * size, size, sent.data() + e * size);
    }
    return grey ? sent : planarLine(sent, sample);
}

// The side's lines as the device sends them. Lines before the first of a
// lagging channel repeat its first line.
Bytes laidOut(const Bytes& data, const Window& w, const LineLayout& layout)
{
    const std::size_t rowBytes = static_cast<std::size_t>(w.lineBytes);
    const int channels = samplesPerPixel(w.composition);
    const std::size_t sample = w.bits > 8 ? 2 : 1;
    const std::size_t pixelBytes = sample * static_cast<std::size_t>(channels);
    const std::size_t pixels = w.composition == Composition::Lineart ? 0 : static_cast<std::size_t>(w.pixels);
    Bytes out(data.size());
    for (std::size_t line = 0; line * rowBytes < data.size(); ++line) {
        std::uint8_t* to = out.data() + line * rowBytes;
        if (pixels == 0) {
            // Lineart: a mirroring sensor sends the line's bits in the reverse order.
            const std::uint8_t* from = data.data() + line * rowBytes;
            const std::size_t bits = layout.mirrored && layout.mirrorUnit == 0 ? rowBytes * 8 : 0;
            for (std::size_t x = 0; x < bits; ++x)
                if (from[(bits - 1 - x) / 8] & (0x80 >> ((bits - 1 - x) % 8)))
                    to[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            if (bits == 0)
                std::copy_n(from, rowBytes, to);
            continue;
        }
        for (std::size_t x = 0; x < pixels; ++x) {
            const std::size_t fromPixel = layout.mirrored && layout.mirrorUnit == 0 ? pixels - 1 - x : x;
            for (int c = 0; c < channels; ++c) {
                const int behind = layout.lag >= 0 ? c * layout.lag : (channels - 1 - c) * -layout.lag;
                const std::size_t lagged = static_cast<std::size_t>(behind);
                const std::uint8_t* source = data.data() + (line >= lagged ? line - lagged : 0) * rowBytes;
                const int channel = layout.bgr ? channels - 1 - c : c;
                const std::size_t at = layout.planar ? (static_cast<std::size_t>(channel) * pixels + x) * sample
                                                     : x * pixelBytes + static_cast<std::size_t>(channel) * sample;
                std::copy_n(source + fromPixel * pixelBytes + static_cast<std::size_t>(c) * sample, sample, to + at);
            }
        }
        if (layout.mirrored && layout.mirrorUnit != 0) {
            const Bytes line = reversedUnits(Bytes(to, to + rowBytes), static_cast<std::size_t>(layout.mirrorUnit));
            std::copy(line.begin(), line.end(), to);
        }
        if (layout.phased && pixels % 3 == 0) {
            const Bytes line(to, to + rowBytes);
            for (std::size_t e = 0; e < pixels; ++e)
                std::copy_n(line.data() + ((e % 3) * (pixels / 3) + e / 3) * pixelBytes, pixelBytes, to + e * pixelBytes);
        }
        if (layout.segmented != 0) {
            const Bytes sent = segmentedLine(Bytes(to, to + rowBytes), static_cast<long>(pixels),
                                             static_cast<long>(pixelBytes), sample, layout.segmented);
            std::copy(sent.begin(), sent.end(), to);
        }
        if (layout.contact != 0 && !w.duplex) {
            // The segments' pixels at their places, then in colour a
            // channel after the other over the whole line.
            Bytes sent(to, to + rowBytes);
            if (layout.contact != 3) {
                std::fill(sent.begin(), sent.end(), 0);
                placeSegments(to, static_cast<long>(pixels) / 3, static_cast<long>(pixelBytes), layout.contact,
                              kContactAlone, 3, sent.data());
            }
            if (pixelBytes == 3)
                sent = planarLine(sent);
            std::copy(sent.begin(), sent.end(), to);
        }
    }
    return out;
}

// Both sides' lines in the one line a Canon contact sensor of `layout`
// sends for them: the six segments' pixels at their places, and in colour
// the channels one after the other over the whole line. Lineart lines,
// whose pixels are bits, and the lines of a sensor read in order are sent
// whole, the front's then the rear's.
Bytes contactLines(const Bytes& front, const Bytes& back, const Window& w, int layout)
{
    if (w.composition == Composition::Lineart)
        layout = 3;
    const std::size_t m = static_cast<std::size_t>(w.lineBytes);
    const long p = static_cast<long>(samplesPerPixel(w.composition));
    const long segment = w.pixels / 3;
    Bytes stream;
    stream.reserve(front.size() + back.size());
    for (std::size_t at = 0; at + m <= front.size() && at + m <= back.size(); at += m) {
        Bytes line(2 * m, 0);
        if (layout == 3) {
            std::copy_n(front.begin() + static_cast<std::ptrdiff_t>(at), m, line.begin());
            std::copy_n(back.begin() + static_cast<std::ptrdiff_t>(at), m, line.begin() + static_cast<std::ptrdiff_t>(m));
        } else {
            placeSegments(front.data() + at, segment, p, layout, kContactFront, 6, line.data());
            placeSegments(back.data() + at, segment, p, layout, kContactRear, 6, line.data());
        }
        if (p == 3)
            line = planarLine(line);
        stream.insert(stream.end(), line.begin(), line.end());
    }
    return stream;
}

struct UsbKey {
    std::uint16_t vendor, product;
};

constexpr UsbKey kCanonDrMirrorsFront[] = {{0x1083, 0x162C}, {0x1083, 0x1646}, {0x1083, 0x165B}, {0x1083, 0x1661}};
constexpr UsbKey kCanonDrMirrorsRear[] = {{0x1083, 0x164C}, {0x1083, 0x165F}, {0x04A9, 0x1608}};
// Models whose sensor is read whole (2580 pixels) up to 300 dpi, from
// their x offset on, in colour in three phases and mirrored, but for the
// rear sensor's lines of a duplex sheet.
constexpr UsbKey kPhasedSensors[] = {
    {0x03F0, 0x3D05}, {0x03F0, 0x3E05}, {0x04A7, 0x04C2}, {0x04A7, 0x04D7}, {0x0638, 0x1A51}, {0x0638, 0x1A53},
    {0x0638, 0x1A54}, {0x0638, 0x2A7F}, {0x0638, 0x2A80}, {0x0638, 0x2A91}, {0x0638, 0x2A95}, {0x0638, 0x2A99},
    {0x0638, 0x2AB9}, {0x0638, 0x2AD8}, {0x0638, 0x2AFD}, {0x0638, 0x2AFE}, {0x0638, 0x2B01}, {0x0638, 0x2B02},
    {0x0638, 0x2B03}, {0x0638, 0x2B12}, {0x0638, 0x2B21}};
constexpr int kPhasedSensorMaxDpi = 300;
// The colour rows of this model's sensors lie 12 lines apart at its optical
// resolution. Scanning both sides in one pass it sends them as they are
// read, the front's red first and the back's blue first (the rear sensor
// faces the other way); otherwise it lines them up itself.
constexpr UsbKey kShiftedDuplexSensor = {0x0638, 0x0A94};
constexpr int kShiftedDuplexLines = 12;
// Models whose sensor of four segments is read whole (3840 pixels up to
// 300 dpi, 7680 above) in four phases.
constexpr UsbKey kSegmentedSensors[] = {{0x04A7, 0x04C3}, {0x04A7, 0x04CE}, {0x0638, 0x1A36},
                                        {0x0638, 0x2AD5}, {0x0638, 0x2AF8}, {0x0638, 0x2B7A}};
bool listed(const DeviceProfile& profile, const UsbKey* first, const UsbKey* last)
{
    return std::any_of(first, last, [&profile](const UsbKey& key) {
        return key.vendor == profile.usbVendor && key.product == profile.usbProduct;
    });
}

LineLayout lineLayoutOf(const DeviceProfile& profile, const Window& w, Side side)
{
    LineLayout layout;
    const ScannerTraits& t = profile.traits;
    const bool colour = w.composition == Composition::Colour;
    layout.bgr = colour && profile.framing == Framing::Fujitsu && !w.jpeg && !(profile.word3 & kWord3NoBgr);
    layout.planar = colour && t.planarLines;
    if (isCanonDr(profile)) {
        layout.mirrored = side == Side::Front ? listed(profile, std::begin(kCanonDrMirrorsFront), std::end(kCanonDrMirrorsFront))
                                              : listed(profile, std::begin(kCanonDrMirrorsRear), std::end(kCanonDrMirrorsRear));
        layout.contact = contactSensorLayout(profile);
        if (layout.contact != 0)
            layout.planar = false;  // the sensor's line is laid out whole (laidOut)
    } else {
        // A turned sheet's back passes the sensor from its other edge.
        layout.mirrored = t.mirrored || (side == Side::Back && scansSidesInTwoPasses(profile));
    }
    if (listed(profile, std::begin(kPhasedSensors), std::end(kPhasedSensors)) && w.xres <= kPhasedSensorMaxDpi) {
        layout.shift = 2.0 * (side == Side::Front ? t.xOffsetFront : t.xOffsetRear);
        layout.phased = colour;
        layout.mirrored = colour && !(side == Side::Back && w.duplex);
        layout.mirrorUnit = 3;
    }
    // Lineart lines, whose pixels are bits, leave the four-segment sensor in
    // order.
    if (listed(profile, std::begin(kSegmentedSensors), std::end(kSegmentedSensors)) &&
        w.composition != Composition::Lineart) {
        layout.segmented = w.xres <= kPhasedSensorMaxDpi ? 1 : 2;
        layout.mirrored = layout.planar = false;
    }
    if (colour && t.lineGap > 0 && t.opticalDpi > 0)
        layout.lag = t.lineGap * w.yres / t.opticalDpi;
    if (colour && w.duplex && t.opticalDpi > 0 && listed(profile, &kShiftedDuplexSensor, &kShiftedDuplexSensor + 1)) {
        const int lines = kShiftedDuplexLines * w.yres / t.opticalDpi;
        layout.lag = side == Side::Front ? lines : -lines;
    }
    return layout;
}

// The lines the rear sensor lags behind the front at `yres`: the row's
// rear offset (tenths of a millimetre), rounded up.
int rearLag(const DeviceProfile& profile, int yres)
{
    const int offset = static_cast<std::int16_t>(profile.word3 >> 16);
    return offset > 0 ? (offset * yres + 253) / 254 : 0;
}

Interleave interleaveOf(const DeviceProfile& profile)
{
    if (isFujitsuOrPanasonic(profile))
        return Interleave::Separate;
    if (isCanonDr(profile) && (profile.word1 & kWord1TwoPassDuplex))
        return Interleave::SideAfterSide;
    if (contactSensorLayout(profile) != 0)
        return Interleave::ContactSensor;
    if (profile.secondProduct != 0 && (profile.word3 & kWord3SecondDevice) && profile.framing == Framing::Avision)
        return Interleave::TwoDevices;
    if (profile.word1 & kWord1HalfLineDuplex)
        return Interleave::Lines;
    if (profile.word2 & kWord2ByteDuplex)
        return Interleave::Bytes;
    return profile.traits.kind == ScannerTraits::Kind::Film ? Interleave::Lines : Interleave::Groups;
}

// The two sides' bytes in one stream.
Bytes interleaved(const Bytes& front, const Bytes& back, Interleave interleave, std::size_t lineBytes,
                  std::size_t groupLines)
{
    const std::size_t unit = interleave == Interleave::Bytes       ? 1
                             : interleave == Interleave::Lines     ? lineBytes
                             : interleave == Interleave::WholeSides || interleave == Interleave::SideAfterSide
                                 ? front.size()
                             : interleave == Interleave::ContactSensor ? lineBytes
                                                                    : groupLines * lineBytes;
    Bytes stream;
    stream.reserve(front.size() + back.size());
    for (std::size_t at = 0; at < front.size(); at += unit) {
        const std::size_t take = std::min(unit, front.size() - at);
        stream.insert(stream.end(), front.begin() + static_cast<std::ptrdiff_t>(at),
                      front.begin() + static_cast<std::ptrdiff_t>(at + take));
        stream.insert(stream.end(), back.begin() + static_cast<std::ptrdiff_t>(at),
                      back.begin() + static_cast<std::ptrdiff_t>(at + take));
    }
    return stream;
}

// One side as the device sends it: its bytes, the ends of its compressed
// blocks, and the side kept for the tests.
struct DeviceSide {
    Bytes data;
    std::vector<std::pair<std::size_t, int>> blocks;
    ScannedSide side;
};

std::string asString(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The part of the window the side's sensor sees: a contact sensor of
// layout I the first eleven twelfths of its line, whatever it is asked
// for (its lineart lines, which its controller lays out, the whole line).
Window seenBySensor(const Window& w, const LineLayout& layout)
{
    Window seen = w;
    if (layout.contact == 1 && w.composition != Composition::Lineart) {
        const long segment = w.pixels / 3;
        seen.pixels = static_cast<int>(2 * segment + contactMiddle(layout.contact, segment));
        seen.lineBytes = lineBytesOf(seen);
    }
    return seen;
}

// Rows of `from` bytes each made `to` bytes long, the added bytes 0.
Bytes widenedRows(const Bytes& data, std::size_t from, std::size_t to)
{
    Bytes wide;
    wide.reserve(data.size() / from * to);
    for (std::size_t at = 0; at + from <= data.size(); at += from) {
        wide.insert(wide.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                    data.begin() + static_cast<std::ptrdiff_t>(at + from));
        wide.resize(wide.size() + (to - from), 0);
    }
    return wide;
}

// Whether a Canon contact sensor of layout I or II reads the window: the
// window spans its line at a resolution at which each segment, and layout
// I's short middle, ends on a whole pixel. Lineart lines, which its
// controller lays out, it scans at any resolution.
bool contactSensorTakes(const DeviceProfile& profile, const Window& w)
{
    const int layout = contactSensorLayout(profile);
    if ((layout != 1 && layout != 2) || w.composition == Composition::Lineart)
        return true;
    const long optical = profile.traits.opticalDpi;
    const long atOptical = static_cast<long>(linePixels(profile.traits)) / 3;  // a segment's pixels
    if (optical <= 0 || atOptical * w.xres % optical != 0)
        return false;
    const long segment = atOptical * w.xres / optical;
    const bool middleWhole = segment * 3 % 4 == 0 || contactMiddle(layout, segment) == segment;
    return middleWhole && w.pixels == 3 * segment;
}

// `rearLagLines` lines of the side come before the sheet (the rear sensor
// lagging behind the front), which also leaves as many of the front's last
// lines past the page.
DeviceSide deviceSide(const DeviceProfile& profile, const Window& w, Side side, int sheet,
                      const SensorResponse* sensor, int rearLagLines)
{
    DeviceSide made;
    made.side.sheet = sheet;
    made.side.side = side;
    const LineLayout layout = lineLayoutOf(profile, w, side);
    const Window seen = seenBySensor(w, layout);
    SideImage image = scanSide(seen, side, sheet, sensor, layout.mirrored && layout.mirrorUnit == 0);
    const std::size_t rowBytes = static_cast<std::size_t>(w.lineBytes);
    if (seen.lineBytes != w.lineBytes)
        image.data = widenedRows(image.data, static_cast<std::size_t>(seen.lineBytes), rowBytes);
    if (layout.shift != 0) {
        Window shifted = w;
        shifted.left -= layout.shift;
        image.data = scanSide(shifted, side, sheet, sensor).data;
    }
    const int kept = std::max(0, w.lines - 2 * std::abs(layout.lag) - rearLagLines);
    made.side.pnm = firstRows(image.pnm, seen.pixels, kept, static_cast<std::size_t>(seen.lineBytes));
    if (side == Side::Back && rearLagLines > 0) {
        const std::size_t before = static_cast<std::size_t>(rearLagLines) * rowBytes;
        image.data.insert(image.data.begin(), before, kRearBackground);
        image.data.resize(image.data.size() - before);
    }
    if (!w.jpeg) {
        made.data = laidOut(image.data, w, layout);
        return made;
    }
    const int channels = samplesPerPixel(w.composition);
    const int blockLines = profile.framing == Framing::Control ? kJpegChunkLines : w.lines;
    for (int first = 0; first < w.lines; first += blockLines) {
        const int lines = std::min(blockLines, w.lines - first);
        const Bytes rows(image.data.begin() + static_cast<std::ptrdiff_t>(first * rowBytes),
                         image.data.begin() + static_cast<std::ptrdiff_t>((first + lines) * rowBytes));
        const Bytes jpeg = encodeJpeg(rows, w.pixels, lines, channels, kJpegQuality, false);
        made.data.insert(made.data.end(), jpeg.begin(), jpeg.end());
        made.blocks.emplace_back(made.data.size(), lines);
        made.side.jpegs.push_back(asString(jpeg));
    }
    return made;
}

struct SidePair {
    DeviceSide front, back;
};

// Both sides' compressed blocks in one stream, a block of each in turn,
// the front's first: a one-pass device compresses the sides' lines as its
// sensors deliver them. The blocks' ends and lines are the stream's.
void alternateBlocks(const DeviceSide& front, const DeviceSide& back, Bytes& stream,
                     std::vector<std::pair<std::size_t, int>>& blocks)
{
    std::size_t from[2] = {0, 0};
    const DeviceSide* sides[2] = {&front, &back};
    for (std::size_t block = 0; block < std::max(front.blocks.size(), back.blocks.size()); ++block) {
        for (int side = 0; side < 2; ++side) {
            if (block >= sides[side]->blocks.size())
                continue;
            const auto& [end, lines] = sides[side]->blocks[block];
            const Bytes& data = sides[side]->data;
            stream.insert(stream.end(), data.begin() + static_cast<std::ptrdiff_t>(from[side]),
                          data.begin() + static_cast<std::ptrdiff_t>(end));
            from[side] = end;
            blocks.emplace_back(stream.size(), lines);
        }
    }
}

SidePair scanBothSides(const DeviceProfile& profile, const Window& w, int sheet, const SensorResponse* sensor,
                       int rearLagLines)
{
    return {deviceSide(profile, w, Side::Front, sheet, sensor, rearLagLines),
            deviceSide(profile, w, Side::Back, sheet, sensor, rearLagLines)};
}

// Random bytes, from a seed of the sheet's own so a run repeats.
void randomBytes(int sheet, Bytes& bytes)
{
    std::uint32_t seed = 0x9E3779B9u * static_cast<std::uint32_t>(sheet);
    for (std::uint8_t& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
}

}  // namespace

std::string ScannedSide::fileName() const
{
    return "sheet-" + std::to_string(sheet) + (side == Side::Front ? "-front.pnm" : "-back.pnm");
}

std::string ScannedSide::jpegFileName(int block) const
{
    return "sheet-" + std::to_string(sheet) + (side == Side::Front ? "-front-" : "-back-") + std::to_string(block) +
           ".jpg";
}

ScanEngine::ScanEngine(const DeviceProfile& profile, ScsiTarget& target, std::recursive_mutex& lock)
    : profile(profile), target(target), lock(lock)
{
}

void ScanEngine::sendRearThrough(std::function<void(Bytes, Delivery)> pipe)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    rearPipe = std::move(pipe);
}

void ScanEngine::writePagesTo(std::string folder)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    pagesFolder = std::move(folder);
}

std::vector<ScannedSide> ScanEngine::sides() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return scanned;
}

std::size_t ScanEngine::pending() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!active)
        return 0;
    return streams[0].bytes.size() - streams[0].sent + streams[1].bytes.size() - streams[1].sent;
}

void ScanEngine::keep(ScannedSide side)
{
    if (!pagesFolder.empty()) {
        std::ofstream out(pagesFolder + "/" + side.fileName(), std::ios::binary);
        out << side.pnm;
        for (std::size_t i = 0; i < side.jpegs.size(); ++i) {
            std::ofstream jpeg(pagesFolder + "/" + side.jpegFileName(static_cast<int>(i) + 1), std::ios::binary);
            jpeg << side.jpegs[i];
        }
    }
    scanned.push_back(std::move(side));
}

// The lines of one side the device sends before it turns to the other in a
// duplex stream: what its controller buffers.
int ScanEngine::lineGroup() const
{
    const int asic = profile.traits.asicCode;
    int lines = asic < 5 ? 8 : asic == 8 ? 16 : 32;
    if (profile.word2 & (1u << 15))
        lines *= 2;
    if (profile.word2 & (1u << 24))
        lines = 128;
    return lines;
}

bool ScanEngine::strikes(FaultKind kind, int sheetNumber) const
{
    for (const SheetFault& f : faults) {
        if (f.kind == kind && f.sheet == sheetNumber)
            return true;
    }
    return false;
}

ScsiReply ScanEngine::feed(bool feeder)
{
    const int number = sheet + 1;
    if (strikes(FaultKind::NoDocs, number))
        return fault(0x02, 0x3A);
    if (strikes(FaultKind::CoverOpen, number))
        return fault(0x02, 0x80, 0x02);
    if (strikes(FaultKind::JamBefore, number))
        return fault(0x03, 0x80, 0x01);
    if (strikes(FaultKind::MultiFeed, number))
        return fault(0x03, 0x80, 0x05);
    if (feeder) {
        if (inPath) {
            // A sheet the driver never released still sits in the paper
            // path of the families that eject with RELEASE UNIT: the next
            // one cannot feed. The other families' next load pushes it out.
            if (ejectsOnRelease(profile))
                return fault(0x03, 0x80, 0x01);
            inPath = false;
        }
        bool fed = false;
        target.change([&fed](ScannerSettings& paper) {
            fed = paper.sheets != 0;
            if (paper.sheets > 0)
                --paper.sheets;
        });
        if (!fed)
            return fault(0x02, 0x3A);
        inPath = true;
    }
    sheet = number;
    return good();
}

ScsiReply ScanEngine::beginSheet()
{
    const ScannerSettings kept = target.settings();
    for (DataStream& each : streams)
        each = DataStream{};
    active = partial = false;
    stop = Stop::EndOfMedium;
    Window window = decodeWindow(profile, kept, windowsToScan(kept));
    if (window.xres <= 0 || window.yres <= 0 || window.pixels <= 0 || window.lines <= 0 || window.lineBytes <= 0)
        return good();
    if (!contactSensorTakes(profile, window))
        return fault(0x05, 0x26);  // ILLEGAL REQUEST, invalid field in the parameter list
    // A device that turns the sheet for its back scans a duplex sheet in
    // two passes, each the page of one side: the front as the sheet is fed,
    // the back once the release after it has turned the sheet.
    const bool rearPass = turned && window.duplex && scansSidesInTwoPasses(profile);
    if (!rearPass) {
        const ScsiReply fed = feed(window.feeder || profile.traits.kind == ScannerTraits::Kind::Sheetfed);
        if (fed.status != kGood)
            return fed;
    }
    turned = false;
    rearPassDue = window.duplex && scansSidesInTwoPasses(profile) && !rearPass;
    if (scansSidesInTwoPasses(profile) && window.duplex) {
        window.duplex = false;
        window.rear = rearPass;
    }
    const std::optional<SensorResponse> uneven =
        kept.unevenSensor ? std::optional<SensorResponse>(std::in_place, profile, kept) : std::nullopt;
    const SensorResponse* sensor = uneven ? &*uneven : nullptr;
    const Interleave interleave = interleaveOf(profile);
    separateSides = window.duplex && (interleave == Interleave::Separate || interleave == Interleave::TwoDevices);
    twoDevices = window.duplex && interleave == Interleave::TwoDevices;
    // A scanner with a second USB device sends a rear side scanned alone
    // through that device too, all of a read's bytes.
    rearAlone = window.rear && !window.duplex && interleave == Interleave::TwoDevices;
    sideAfterSide = window.duplex && interleave == Interleave::SideAfterSide;
    const bool panasonic = isPanasonic(profile);
    ending = window.jpeg && profile.framing == Framing::Control  ? Ending::Blocks
             : (window.jpeg && profile.framing == Framing::Fujitsu) || panasonic ? Ending::Residue
                                                                                 : Ending::Padded;
    padResidue = profile.framing == Framing::Fujitsu;
    residueEndsSide = panasonic;
    const std::size_t lineBytes = static_cast<std::size_t>(window.lineBytes);
    if (window.duplex) {
        // The rear sensor lags behind the front by the row's offset: its
        // first lines see no paper, the front's last lines are past the
        // page the driver keeps.
        const int lag = separateSides || sideAfterSide ? 0 : rearLag(profile, window.yres);
        SidePair pair = scanBothSides(profile, window, sheet, sensor, lag);
        if (separateSides || sideAfterSide) {
            streams[0].bytes = std::move(pair.front.data);
            streams[1].bytes = std::move(pair.back.data);
            streams[0].blocks = std::move(pair.front.blocks);
            streams[1].blocks = std::move(pair.back.blocks);
        } else if (window.jpeg && ending == Ending::Blocks) {
            alternateBlocks(pair.front, pair.back, streams[0].bytes, streams[0].blocks);
        } else if (interleave == Interleave::ContactSensor) {
            streams[0].bytes = contactLines(pair.front.data, pair.back.data, window, contactSensorLayout(profile));
        } else {
            streams[0].bytes = interleaved(pair.front.data, pair.back.data, interleave, lineBytes,
                                           static_cast<std::size_t>(lineGroup()));
        }
        keep(std::move(pair.front.side));
        keep(std::move(pair.back.side));
    } else {
        DeviceSide one = deviceSide(profile, window, window.rear ? Side::Back : Side::Front, sheet, sensor, 0);
        streams[0].bytes = std::move(one.data);
        streams[0].blocks = std::move(one.blocks);
        keep(std::move(one.side));
    }
    const struct {
        FaultKind kind;
        Stop stop;
    } stops[] = {{FaultKind::Jam, Stop::Jam},
                 {FaultKind::ShortSheet, Stop::ShortSheet},
                 {FaultKind::DeviceError, Stop::HardwareError}};
    for (const auto& s : stops) {
        if (strikes(s.kind, sheet))
            stop = s.stop;
    }
    for (DataStream& each : streams) {
        if (strikes(FaultKind::Noise, sheet))
            randomBytes(sheet, each.bytes);
        each.end = each.bytes.size();
        if (stop != Stop::EndOfMedium)
            each.end = each.bytes.size() / lineBytes / 2 * lineBytes;
        if (strikes(FaultKind::NoData, sheet)) {
            each.end = 0;
            each.endSaid = true;
        }
    }
    partial = strikes(FaultKind::PartialTransfers, sheet);
    busyReads = strikes(FaultKind::Busy, sheet) ? kBusyReads : 0;
    badAnswerDue = strikes(FaultKind::ThirdRead, sheet) || strikes(FaultKind::EmptyRead, sheet) ||
                   strikes(FaultKind::LongRead, sheet) || strikes(FaultKind::ByteOverRead, sheet) ||
                   strikes(FaultKind::GarbageSense, sheet) ||
                   strikes(FaultKind::Overrun, sheet);
    unplugDue = strikes(FaultKind::Unplug, sheet);
    transferFaultDue = strikes(FaultKind::CutRead, sheet) || strikes(FaultKind::CutLastRead, sheet) ||
                       strikes(FaultKind::SilentRead, sheet) || strikes(FaultKind::SilentLastRead, sheet) ||
                       strikes(FaultKind::CutRearRead, sheet) || strikes(FaultKind::SilentRearRead, sheet);
    active = true;
    return good();
}

ScsiReply ScanEngine::badAnswer(DataStream& from, std::size_t asked)
{
    badAnswerDue = false;
    const std::size_t count = std::min(asked, from.end - from.sent);
    Bytes data(from.bytes.begin() + static_cast<std::ptrdiff_t>(from.sent),
               from.bytes.begin() + static_cast<std::ptrdiff_t>(from.sent + count));
    if (strikes(FaultKind::ThirdRead, sheet)) {
        data.resize(asked / 3);
        from.sent += data.size();
        return good(std::move(data));
    }
    if (strikes(FaultKind::EmptyRead, sheet))
        return good();
    if (strikes(FaultKind::LongRead, sheet) || strikes(FaultKind::Overrun, sheet)) {
        data.resize(asked, 0);
        data.insert(data.end(), data.begin(), data.end());
        from.sent += count;
        ScsiReply reply = good(std::move(data));
        reply.overlong = strikes(FaultKind::LongRead, sheet);
        reply.overrun = !reply.overlong;
        return reply;
    }
    if (strikes(FaultKind::ByteOverRead, sheet)) {
        // Its transfer runs one byte on into its data, while it counts sent
        // what the command asked for: the next read starts with that byte.
        const std::size_t next = from.sent + count;
        data.resize(asked, 0);
        data.push_back(count == asked && next < from.end ? from.bytes[next] : 0);
        from.sent += count;
        ScsiReply reply = good(std::move(data));
        reply.overlong = true;
        return reply;
    }
    Bytes sense(18);
    randomBytes(sheet, sense);
    return checkConditionWithSense(std::move(sense));
}

void ScanEngine::markTransfer(ScsiReply& reply, const DataStream& from, std::size_t before, bool secondDevice)
{
    if (!transferFaultDue || reply.data.empty() || before >= from.end)
        return;
    const bool rear = strikes(FaultKind::CutRearRead, sheet) || strikes(FaultKind::SilentRearRead, sheet);
    if (rear != secondDevice)
        return;
    const bool last = from.sent >= from.end;
    const bool pastMiddle = before >= from.end / 2;
    const bool cut = strikes(FaultKind::CutRead, sheet) || strikes(FaultKind::CutLastRead, sheet) ||
                     strikes(FaultKind::CutRearRead, sheet);
    const bool atLast = strikes(FaultKind::CutLastRead, sheet) || strikes(FaultKind::SilentLastRead, sheet);
    if (atLast ? !last : !pastMiddle)
        return;
    transferFaultDue = false;
    reply.delivery = cut ? Delivery::Cut : Delivery::Late;
}

ScsiReply ScanEngine::startScan(const Bytes&, const Bytes& windowIds)
{
    // A Canon DR calibration scan (window 255 dark, 254 and 243 white):
    // lines of the sensor at the window, no sheet fed.
    if (isCanonDr(profile) && !windowIds.empty() && windowIds[0] >= 243) {
        const ScannerSettings kept = target.settings();
        const Window window = decodeWindow(profile, kept, windowsSet(kept));
        const bool dark = windowIds[0] == 255;
        if (windowIds[0] == kShadingWindow) {
            target.change([&window](ScannerSettings& settings) {
                settings.deviceShading = {true, window.left, window.xres};
            });
        }
        const int channels = samplesPerPixel(window.composition);
        for (DataStream& each : streams)
            each = DataStream{};
        // The calibration lines leave the sensor as its pages' lines do: a
        // device that sends a channel after the other does so here too, so
        // each byte is the same element's and channel's as on the page.
        const bool planar = lineLayoutOf(profile, window, Side::Front).planar;
        Bytes lines;
        for (int line = 0; line < window.lines; ++line) {
            Bytes one;
            for (int pixel = 0; pixel < window.pixels; ++pixel) {
                const double x = window.left + pixel * kWindowUnit / std::max(window.xres, 1);
                for (int channel = 0; channel < channels; ++channel)
                    one.push_back(canonDrCalibrationByte(profile, x, channels == 3 ? channel : 1, dark,
                                                          kept.unevenSensor));
            }
            if (planar)
                one = planarLine(one);
            lines.insert(lines.end(), one.begin(), one.end());
        }
        // A duplex window measures both sensors, sharing the stream as the
        // sheets' sides do.
        Bytes& stream = streams[0].bytes;
        stream = window.duplex ? interleaved(lines, lines, interleaveOf(profile),
                                             static_cast<std::size_t>(window.lineBytes),
                                             static_cast<std::size_t>(lineGroup()))
                               : std::move(lines);
        streams[0].end = stream.size();
        separateSides = sideAfterSide = twoDevices = rearAlone = partial = false;
        stop = Stop::EndOfMedium;
        ending = Ending::Padded;
        busyReads = 0;
        active = true;
        return good();
    }
    // The sheets are scanned with the windows the SCAN names (none: those set).
    scanList.assign(windowIds.begin(), windowIds.end());
    ScsiReply fed = beginSheet();
    if (fed.status == kGood && active)
        fed.preparing = std::chrono::milliseconds(target.settings().prepareMs);
    return fed;
}

ScsiReply ScanEngine::readImage(const Bytes& cdb)
{
    if (isPanasonic(profile) && cdb[0] == 0x28 && active) {
        // The Panasonic family's reads name the sheet (from 0) in the
        // qualifier's high byte: a read of the next sheet feeds it, one of
        // a sheet already sent finds no more data.
        const int named = cdb[4] + 1;
        if (named < sheet)
            return endOfMedium();
        if (named > sheet)
            active = false;
    }
    if (!active) {
        ScsiReply fed = beginSheet();
        if (fed.status != kGood || !active)
            return fed.status != kGood ? fed : endOfMedium();
    }
    if (busyReads > 0) {
        --busyReads;
        return busy();
    }
    if (streams[0].sent == 0 && streams[1].sent == 0 && strikes(FaultKind::Silent, sheet))
        return silence();
    if (streams[0].sent == 0 && streams[1].sent == 0 && strikes(FaultKind::Hang, sheet)) {
        ScsiReply hung = silence();
        hung.hangs = true;
        return hung;
    }
    // READ(10) names the side in its qualifier's low byte.
    // A device scanning the sides as two images sends the rear once the
    // front's end was answered.
    const bool rear = (separateSides && !twoDevices && cdb[0] == 0x28 && (cdb[5] & 0x80)) ||
                      (sideAfterSide && streams[0].finished);
    DataStream& from = streams[rear ? 1 : 0];
    const std::size_t before = from.sent;
    ScsiReply reply = readFrom(from, ScsiTarget::dataInLength(cdb));
    // A rear scanned alone goes out through the second device, all of it.
    markTransfer(reply, from, before, rearAlone);
    if (rearAlone && reply.status == kGood && rearPipe) {
        rearPipe(std::move(reply.data), reply.delivery);
        reply.data.clear();
        reply.delivery = Delivery::Whole;
    }
    if (twoDevices && reply.status == kGood && !reply.data.empty()) {
        // As many rear bytes on the second device's pipe.
        const std::size_t rearBefore = streams[1].sent;
        ScsiReply back = readFrom(streams[1], reply.data.size());
        markTransfer(back, streams[1], rearBefore, true);
        if (back.status == kGood && rearPipe)
            rearPipe(std::move(back.data), back.delivery);
    }
    // The sheet is done once each side has answered the end of its data.
    if (streams[0].finished && (!(separateSides || sideAfterSide) || twoDevices || streams[1].finished))
        active = false;
    return reply;
}

ScsiReply ScanEngine::hardwareError()
{
    // The error is told once; the rest of the sheet's data stay in the
    // device's buffer, and a read after it takes them, until the sheet
    // leaves (a release, a SCAN, the next sheet's read).
    stop = Stop::EndOfMedium;
    for (DataStream& each : streams) {
        each.end = each.bytes.size();
        each.endSaid = false;
    }
    return fault(0x04, 0x44);
}

namespace {

// A JPEG stream grown by comment segments right after its start of image
// to a multiple of `unit` bytes, `more` units beyond the least such; the
// image it holds is unchanged.
void padToMultipleOf(Bytes& jpeg, std::size_t unit, std::size_t more)
{
    constexpr std::size_t kSegmentHead = 4;  // FF FE and the 16-bit length
    constexpr std::size_t kLargest = 60000;
    if (unit == 0 || jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return;
    std::size_t pad = (unit - jpeg.size() % unit) % unit;
    pad += more * unit;
    while (pad != 0 && pad < kSegmentHead)
        pad += unit;
    Bytes segments;
    while (pad != 0) {
        const std::size_t take = pad <= kLargest + kSegmentHead ? pad : kLargest;
        const std::size_t length = take - 2;
        segments.push_back(0xFF);
        segments.push_back(0xFE);
        segments.push_back(static_cast<std::uint8_t>(length >> 8));
        segments.push_back(static_cast<std::uint8_t>(length));
        segments.insert(segments.end(), take - kSegmentHead, 0x20);
        pad -= take;
    }
    jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
}

}  // namespace

ScsiReply ScanEngine::readFrom(DataStream& from, std::size_t asked)
{
    if (ending == Ending::Residue && profile.traits.sidesEndAtReadBoundary && from.sent == 0 && !from.padded &&
        from.end == from.bytes.size()) {
        // The rear is a read longer than the front: its last data come
        // after the front's end was answered.
        from.padded = true;
        padToMultipleOf(from.bytes, asked, &from == &streams[1] ? 1 : 0);
        from.end = from.bytes.size();
    }
    if (from.sent >= from.end && (ending == Ending::Padded || from.endSaid)) {
        if (stop == Stop::HardwareError)
            return hardwareError();
        from.finished = true;
        if (ending == Ending::Residue && profile.traits.residueRepeated) {
            ScsiReply again = fault(0, 0);
            again.sense[0] |= 0x80;
            again.sense[2] = residueEndsSide ? 0x60 : 0x20;
            putBigEndian(again.sense, 3, static_cast<std::uint32_t>(asked), 4);
            return again;
        }
        switch (stop) {
        case Stop::Jam: return fault(0x03, 0x80, 0x01);
        default: return endOfMedium();
        }
    }
    if (strikes(FaultKind::SenseEveryRead, sheet)) {
        Bytes sense(18);
        randomBytes(sheet * 7919 + static_cast<int>(++senseAnswers), sense);
        return checkConditionWithSense(std::move(sense));
    }
    if (badAnswerDue && from.sent >= from.end / 2)
        return badAnswer(from, asked);
    if (unplugDue && from.sent >= from.end / 2) {
        unplugDue = false;
        ScsiReply gone;
        gone.unplugged = true;
        return gone;
    }
    std::size_t count = std::min(asked, from.end - from.sent);
    if (partial && count > 2)
        count = count * 2 / 3 + 1;
    // A compressed block ends the read in which it ends.
    const auto block = std::find_if(from.blocks.begin(), from.blocks.end(),
                                    [&from](const auto& b) { return b.first > from.sent; });
    if (ending == Ending::Blocks && block != from.blocks.end())
        count = std::min(count, block->first - from.sent);
    Bytes data(from.bytes.begin() + static_cast<std::ptrdiff_t>(from.sent),
               from.bytes.begin() + static_cast<std::ptrdiff_t>(from.sent + count));
    from.sent += count;
    if (stop == Stop::HardwareError && count < asked && from.sent >= from.end) {
        // The error strikes inside this read, which ends with it: the
        // bytes before the error are its data, padded to the block by the
        // framings that tell no count. A good read that ended short here
        // would leave such a framing (plain Canon DR) no way to say how
        // much of its block is data. The sense says only the error (no
        // incorrect length, which the driver takes for the end of the page).
        ScsiReply failed = hardwareError();
        failed.data = std::move(data);
        return failed;
    }
    if (stop == Stop::Jam && ending == Ending::Padded && count < asked && from.sent >= from.end) {
        // A jam inside this read ends it the same way: over a framing that
        // tells no count a good read that ended short would say nothing of
        // where its data stop. The reads after it answer the jam again.
        from.finished = true;
        ScsiReply jammed = fault(0x03, 0x80, 0x01);
        jammed.data = std::move(data);
        return jammed;
    }
    if (ending == Ending::Blocks && block != from.blocks.end() && from.sent == block->first) {
        // The block's lines (sense bytes 23-26) and bytes (27-30); the
        // last block ends the medium too.
        const std::size_t start = block == from.blocks.begin() ? 0 : std::prev(block)->first;
        ScsiReply reply = fault(0, 0);
        reply.sense.resize(31, 0);
        reply.sense[7] = 23;
        if (from.sent >= from.end) {
            reply.sense[2] = 0x40;
            from.endSaid = true;
        }
        putBigEndian(reply.sense, 23, static_cast<std::uint32_t>(block->second), 4);
        putBigEndian(reply.sense, 27, static_cast<std::uint32_t>(block->first - start), 4);
        data.resize(asked, 0);
        reply.data = std::move(data);
        return reply;
    }
    if (ending == Ending::Residue && count < asked) {
        // Incorrect length: the information field holds what the read
        // asked for beyond the data.
        ScsiReply reply = fault(0, 0);
        reply.sense[0] |= 0x80;
        reply.sense[2] = residueEndsSide ? 0x60 : 0x20;
        putBigEndian(reply.sense, 3, static_cast<std::uint32_t>(asked - count), 4);
        from.endSaid = true;
        if (padResidue)
            data.resize(asked, 0);
        reply.data = std::move(data);
        return reply;
    }
    if (count < asked && from.sent == from.end && stop == Stop::ShortSheet) {
        // The sheet ends inside this read: the bytes left, and the residue.
        ScsiReply ended = endOfMedium();
        ended.sense[2] |= 0x20;  // incorrect length
        putBigEndian(ended.sense, 3, static_cast<std::uint32_t>(asked - count), 4);
        from.endSaid = from.finished = true;
        ended.data = std::move(data);
        return ended;
    }
    // A sheet that ends inside a read leaves the rest of it blank: the
    // device fills the block it was asked for. Data cut off by a fault, and
    // transfers that end inside a line, come with their count instead.
    if (!partial && stop == Stop::EndOfMedium)
        data.resize(asked, 0);
    return good(std::move(data));
}

ScsiReply ScanEngine::bufferStatus(const Bytes& cdb)
{
    // A sheet all of whose data the driver has read leaves the paper path:
    // the device feeds the next and tells its bytes.
    if (!active || pending() == 0) {
        ScsiReply fed = beginSheet();
        if (fed.status != kGood)
            return fed;
    }
    Bytes answer(std::max<std::size_t>(ScsiTarget::dataInLength(cdb), 12), 0);
    putBigEndian(answer, 8, static_cast<std::uint32_t>(pending()), 4);
    answer.resize(ScsiTarget::dataInLength(cdb));
    return good(std::move(answer));
}

ScsiReply ScanEngine::background(const Bytes& cdb)
{
    Bytes lines(ScsiTarget::dataInLength(cdb), kFrontBackground);
    const ScannerSettings kept = target.settings();
    const Window window = decodeWindow(profile, kept, windowsToScan(kept));
    const std::size_t lineBytes = static_cast<std::size_t>(std::max(window.lineBytes, 1));
    const bool rearRead = backgroundReads++ % 2 == 1;
    for (std::size_t at = 0; window.duplex && at < lines.size(); ++at) {
        const bool rear = (profile.word1 & (1u << 18)) ? at / lineBytes % 2 == 1 : rearRead;
        lines[at] = rear ? kRearBackground : kFrontBackground;
    }
    return good(std::move(lines));
}

std::uint8_t ScanEngine::lamp()
{
    if (strikes(FaultKind::LampWarming, sheet + 1) && lampChecks < kLampChecks) {
        ++lampChecks;
        return 0;
    }
    return 1;
}

bool ScanEngine::eject()
{
    const bool had = inPath;
    if (had && rearPassDue) {
        // The front's pass is over: the sheet is turned for its back's.
        rearPassDue = false;
        turned = true;
        active = false;
        return true;
    }
    inPath = false;
    // What is left of the ejected sheet's data goes with it: the next read
    // feeds the next sheet.
    if (had)
        active = false;
    return had;
}

void ScanEngine::addFault(SheetFault f)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    faults.push_back(f);
}

int ScanEngine::nextSheet() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return sheet + 1;
}

void ScanEngine::restart()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    scanned.clear();
    sheet = 0;
}

bool ScanEngine::holdsTurnedSheet() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return turned;
}

std::vector<int> ScanEngine::windowsSet(const ScannerSettings& kept)
{
    std::vector<int> ids;
    for (const auto& [id, descriptor] : kept.windows)
        ids.push_back(id);
    return ids;
}

std::vector<int> ScanEngine::windowsToScan(const ScannerSettings& kept) const
{
    return scanList.empty() ? windowsSet(kept) : scanList;
}

bool parseFault(const std::string& text, SheetFault& f)
{
    static const struct {
        const char* name;
        FaultKind kind;
    } kinds[] = {{"jam-before", FaultKind::JamBefore}, {"jam", FaultKind::Jam},
                 {"no-docs", FaultKind::NoDocs},       {"cover-open", FaultKind::CoverOpen},
                 {"multi-feed", FaultKind::MultiFeed}, {"busy", FaultKind::Busy},
                 {"lamp", FaultKind::LampWarming},     {"short", FaultKind::ShortSheet},
                 {"silent", FaultKind::Silent},        {"hang", FaultKind::Hang},
                 {"third-read", FaultKind::ThirdRead},
                 {"empty-read", FaultKind::EmptyRead}, {"long-read", FaultKind::LongRead},
                 {"byte-over-read", FaultKind::ByteOverRead}, {"garbage-sense", FaultKind::GarbageSense},
                 {"sense-every-read", FaultKind::SenseEveryRead}, {"error", FaultKind::DeviceError},
                 {"partial", FaultKind::PartialTransfers}, {"no-data", FaultKind::NoData},
                 {"overrun", FaultKind::Overrun}, {"noise", FaultKind::Noise},
                 {"unplug", FaultKind::Unplug}, {"cut-read", FaultKind::CutRead},
                 {"cut-last-read", FaultKind::CutLastRead}, {"silent-read", FaultKind::SilentRead},
                 {"silent-last-read", FaultKind::SilentLastRead}, {"cut-rear-read", FaultKind::CutRearRead},
                 {"silent-rear-read", FaultKind::SilentRearRead}};
    const std::size_t at = text.find('@');
    if (at == std::string::npos || at + 1 >= text.size())
        return false;
    char* stop = nullptr;
    const long number = std::strtol(text.c_str() + at + 1, &stop, 10);
    if (*stop || number < 1 || number > 100000)
        return false;
    for (const auto& known : kinds) {
        if (text.compare(0, at, known.name) == 0 && std::char_traits<char>::length(known.name) == at) {
            f.kind = known.kind;
            f.sheet = static_cast<int>(number);
            return true;
        }
    }
    return false;
}

}  // namespace scannersim
