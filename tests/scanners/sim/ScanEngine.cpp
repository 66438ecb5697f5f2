// The scanner model's image data.

#include "ScanEngine.hpp"

#include "DeviceProfiles.hpp"
#include "ScsiTarget.hpp"
#include "Sensor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace scannersim {

namespace {

constexpr double kWindowUnit = 1200.0;  // the window's corners: 1/1200 inch
constexpr std::size_t kPlainLineBytesAt = 45;
constexpr std::size_t kPlainLinesAt = 47;
constexpr std::size_t kPlainHighBytesAt = 59;  // the extended protocol's third bytes
constexpr std::size_t kPlainModeAt = 42;       // bit 7: the feeder
constexpr std::size_t kPlainFeederAt = 57;     // bits 3-4: feeder front, back, duplex

enum class Composition { Lineart, Grey, Colour };

// What the device makes of the window the driver sent.
struct Window {
    int xres = 0, yres = 0;
    double left = 0, top = 0;  // 1/1200 inch
    int pixels = 0, lines = 0, lineBytes = 0;
    Composition composition = Composition::Grey;
    int bits = 8;  // per sample
    bool feeder = false;
    bool duplex = false;  // both sides in one stream, lines counting both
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

// The plain family's descriptor: its line length and line count say what
// the device sends; the width gives the pixels of a line. The Canon DR
// family's shorter descriptor has neither: its width and length (1/1200
// inch) give the pixels and lines of 8-bit samples.
Window decodeWindow(const Bytes& d, bool canonDr)
{
    Window w;
    w.xres = static_cast<int>(field(d, 2, 2));
    w.yres = static_cast<int>(field(d, 4, 2));
    w.left = field(d, 6, 4);
    w.top = field(d, 10, 4);
    const std::uint8_t composition = d.size() > 25 ? d[25] : 2;
    w.composition = composition <= 1 ? Composition::Lineart : composition == 5 ? Composition::Colour : Composition::Grey;
    w.bits = d.size() > 26 ? d[26] : 8;
    w.feeder = d.size() > kPlainModeAt && (d[kPlainModeAt] & 0x80);
    w.duplex = w.feeder && d.size() > kPlainFeederAt && ((d[kPlainFeederAt] >> 3) & 3) == 2;
    w.lineBytes = static_cast<int>(field(d, kPlainLineBytesAt, 2) | field(d, kPlainHighBytesAt, 1) << 16);
    w.lines = static_cast<int>(field(d, kPlainLinesAt, 2) | field(d, kPlainHighBytesAt + 1, 1) << 16);
    if (canonDr && w.composition != Composition::Lineart) {
        w.pixels = static_cast<int>(field(d, 14, 4) * static_cast<std::uint32_t>(w.xres) / kWindowUnit);
        w.lines = static_cast<int>(field(d, 18, 4) * static_cast<std::uint32_t>(w.yres) / kWindowUnit);
        w.lineBytes = w.pixels * samplesPerPixel(w.composition);
        w.duplex = false;
        return w;
    }
    if (w.composition == Composition::Lineart)
        w.pixels = w.lineBytes * 8;
    else
        w.pixels = w.lineBytes / (samplesPerPixel(w.composition) * (w.bits > 8 ? 2 : 1));
    return w;
}

// The side at the window, as a PNM image, and the bytes the device sends
// for it.
struct SideImage {
    std::string pnm;
    Bytes data;
};

// `sensor` is what the device's sensor makes of the sheet's levels, null
// for an even sensor.
SideImage scanSide(const Window& w, Side side, int sheet, const SensorResponse* sensor)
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
            if (w.composition == Composition::Lineart) {
                // 1 is black, as in a PBM file: below half the range.
                if (sheetGrey(x, y, side, sheet) < 32768)
                    row[static_cast<std::size_t>(pixel / 8)] |= static_cast<std::uint8_t>(0x80 >> (pixel % 8));
                continue;
            }
            for (int channel = 0; channel < channels; ++channel) {
                const std::uint16_t value =
                    channels == 3 ? sheetSample(x, y, channel, side, sheet) : sheetGrey(x, y, side, sheet);
                const std::uint16_t sensed = sensor ? (*sensor)(x, channels == 3 ? channel : -1, value) : value;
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

}  // namespace

std::string ScannedSide::fileName() const
{
    return "sheet-" + std::to_string(sheet) + (side == Side::Front ? "-front.pnm" : "-back.pnm");
}

ScanEngine::ScanEngine(const DeviceProfile& profile, ScsiTarget& target, std::recursive_mutex& lock)
    : profile(profile), target(target), lock(lock)
{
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
    return active ? stream.size() - sent : 0;
}

void ScanEngine::keep(ScannedSide side)
{
    if (!pagesFolder.empty()) {
        std::ofstream out(pagesFolder + "/" + side.fileName(), std::ios::binary);
        out << side.pnm;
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

ScsiReply ScanEngine::beginSheet()
{
    const ScannerSettings kept = target.settings();
    const auto front = kept.windows.find(0);
    stream.clear();
    sent = end = 0;
    active = jammed = false;
    if (front == kept.windows.end())
        return good();
    const Window window = decodeWindow(front->second, isCanonDr(profile));
    if (window.xres <= 0 || window.yres <= 0 || window.pixels <= 0 || window.lines <= 0)
        return good();
    const int number = sheet + 1;
    if (strikes(FaultKind::NoDocs, number))
        return fault(0x02, 0x3A);
    if (strikes(FaultKind::CoverOpen, number))
        return fault(0x02, 0x80, 0x02);
    if (strikes(FaultKind::JamBefore, number))
        return fault(0x03, 0x80, 0x01);
    if (strikes(FaultKind::MultiFeed, number))
        return fault(0x03, 0x80, 0x05);
    const bool feeder = window.feeder || profile.traits.kind == ScannerTraits::Kind::Sheetfed;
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
    const std::size_t lineBytes = static_cast<std::size_t>(window.lineBytes);
    const std::optional<SensorResponse> uneven =
        kept.unevenSensor ? std::optional<SensorResponse>(std::in_place, profile, kept) : std::nullopt;
    const SensorResponse* sensor = uneven ? &*uneven : nullptr;
    if (window.duplex) {
        // Groups of lines of the two sides in turn, as many lines as the
        // device buffers at a time.
        Window oneSide = window;
        oneSide.lines = window.lines / 2;
        SideImage front = scanSide(oneSide, Side::Front, sheet, sensor);
        SideImage back = scanSide(oneSide, Side::Back, sheet, sensor);
        const std::size_t group = static_cast<std::size_t>(lineGroup()) * lineBytes;
        for (std::size_t at = 0; at < front.data.size(); at += group) {
            const std::size_t take = std::min(group, front.data.size() - at);
            stream.insert(stream.end(), front.data.begin() + static_cast<std::ptrdiff_t>(at),
                          front.data.begin() + static_cast<std::ptrdiff_t>(at + take));
            stream.insert(stream.end(), back.data.begin() + static_cast<std::ptrdiff_t>(at),
                          back.data.begin() + static_cast<std::ptrdiff_t>(at + take));
        }
        keep({sheet, Side::Front, std::move(front.pnm)});
        keep({sheet, Side::Back, std::move(back.pnm)});
    } else {
        SideImage image = scanSide(window, Side::Front, sheet, sensor);
        stream = std::move(image.data);
        keep({sheet, Side::Front, std::move(image.pnm)});
    }
    end = stream.size();
    if (strikes(FaultKind::Jam, sheet) || strikes(FaultKind::ShortSheet, sheet)) {
        end = stream.size() / lineBytes / 2 * lineBytes;
        jammed = strikes(FaultKind::Jam, sheet);
    }
    busyReads = strikes(FaultKind::Busy, sheet) ? kBusyReads : 0;
    badAnswerDue = strikes(FaultKind::ThirdRead, sheet) || strikes(FaultKind::EmptyRead, sheet) ||
                   strikes(FaultKind::LongRead, sheet) || strikes(FaultKind::GarbageSense, sheet) ||
                   strikes(FaultKind::Overrun, sheet);
    active = true;
    return good();
}

ScsiReply ScanEngine::badAnswer(std::size_t asked)
{
    badAnswerDue = false;
    const std::size_t count = std::min(asked, end - sent);
    Bytes data(stream.begin() + static_cast<std::ptrdiff_t>(sent),
               stream.begin() + static_cast<std::ptrdiff_t>(sent + count));
    if (strikes(FaultKind::ThirdRead, sheet)) {
        data.resize(asked / 3);
        sent += data.size();
        return good(std::move(data));
    }
    if (strikes(FaultKind::EmptyRead, sheet))
        return good();
    if (strikes(FaultKind::LongRead, sheet) || strikes(FaultKind::Overrun, sheet)) {
        data.resize(asked, 0);
        data.insert(data.end(), data.begin(), data.end());
        sent += count;
        ScsiReply reply = good(std::move(data));
        reply.overlong = strikes(FaultKind::LongRead, sheet);
        reply.overrun = !reply.overlong;
        return reply;
    }
    // Random sense, from a seed of the sheet's own so a run repeats.
    std::uint32_t seed = 0x9E3779B9u * static_cast<std::uint32_t>(sheet);
    Bytes sense(18);
    for (std::uint8_t& byte : sense) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return checkConditionWithSense(std::move(sense));
}

ScsiReply ScanEngine::startScan(const Bytes&, const Bytes& windowIds)
{
    // A Canon DR calibration scan (window 255 dark, 254 and 243 white):
    // lines of the sensor at the window, no sheet fed.
    if (isCanonDr(profile) && !windowIds.empty() && windowIds[0] >= 243) {
        const ScannerSettings kept = target.settings();
        const auto front = kept.windows.find(0);
        const Window window = front == kept.windows.end() ? Window{} : decodeWindow(front->second, true);
        const bool dark = windowIds[0] == 255;
        const int channels = samplesPerPixel(window.composition);
        stream.clear();
        for (int line = 0; line < window.lines; ++line) {
            for (int pixel = 0; pixel < window.pixels; ++pixel) {
                const double x = window.left + pixel * kWindowUnit / std::max(window.xres, 1);
                for (int channel = 0; channel < channels; ++channel)
                    stream.push_back(canonDrCalibrationByte(profile, x, channels == 3 ? channel : 1, dark));
            }
        }
        sent = 0;
        end = stream.size();
        jammed = false;
        busyReads = 0;
        active = true;
        return good();
    }
    return beginSheet();
}

ScsiReply ScanEngine::readImage(const Bytes& cdb)
{
    if (!active) {
        ScsiReply fed = beginSheet();
        if (fed.status != kGood || !active)
            return fed.status != kGood ? fed : endOfMedium();
    }
    if (busyReads > 0) {
        --busyReads;
        return busy();
    }
    if (sent == 0 && strikes(FaultKind::Silent, sheet))
        return silence();
    if (sent >= end) {
        active = false;
        return jammed ? fault(0x03, 0x80, 0x01) : endOfMedium();
    }
    const std::size_t asked = ScsiTarget::dataInLength(cdb);
    if (badAnswerDue && sent >= end / 2)
        return badAnswer(asked);
    const std::size_t count = std::min(asked, end - sent);
    Bytes data(stream.begin() + static_cast<std::ptrdiff_t>(sent),
               stream.begin() + static_cast<std::ptrdiff_t>(sent + count));
    sent += count;
    // A sheet that ends inside a read leaves the rest of it blank: the
    // device always fills the block it was asked for.
    data.resize(asked, 0);
    return good(std::move(data));
}

ScsiReply ScanEngine::background(const Bytes& cdb)
{
    Bytes lines(ScsiTarget::dataInLength(cdb), kFrontBackground);
    const ScannerSettings kept = target.settings();
    const auto front = kept.windows.find(0);
    const Window window = front == kept.windows.end() ? Window{} : decodeWindow(front->second, isCanonDr(profile));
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
    inPath = false;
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

bool parseFault(const std::string& text, SheetFault& f)
{
    static const struct {
        const char* name;
        FaultKind kind;
    } kinds[] = {{"jam-before", FaultKind::JamBefore}, {"jam", FaultKind::Jam},
                 {"no-docs", FaultKind::NoDocs},       {"cover-open", FaultKind::CoverOpen},
                 {"multi-feed", FaultKind::MultiFeed}, {"busy", FaultKind::Busy},
                 {"lamp", FaultKind::LampWarming},     {"short", FaultKind::ShortSheet},
                 {"silent", FaultKind::Silent},        {"third-read", FaultKind::ThirdRead},
                 {"empty-read", FaultKind::EmptyRead}, {"long-read", FaultKind::LongRead},
                 {"garbage-sense", FaultKind::GarbageSense}, {"overrun", FaultKind::Overrun}};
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
