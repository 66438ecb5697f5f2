// The scanner model's scanning: what a simulated scanner sends when the
// driver reads image data.
//
// A SCAN command (or, for devices that scan without one, the first image
// read) takes the next sheet: on a flatbed the same glass with a new sheet
// number each time, in a feeder the top of the paper in ScannerSettings
// (none left: a check condition of no documents). A fed sheet stays in the
// paper path until the driver releases the unit, which ejects it; while it
// is there, the plain and control-request families (which eject that way)
// feed no other sheet: the next SCAN answers a paper jam.
// The sheet's sides come from the sheet generator (SheetGenerator.hpp) at
// the window the driver sent: its resolution, corners, mode and line
// length. A duplex sheet's two sides come in one stream, in groups of lines
// of each side in turn. The sides are kept (and, when asked, written as
// "sheet-K-front.pnm" and "sheet-K-back.pnm") as the reference a test
// compares the driver's pages with; the byte stream is what the device
// sends for them, handed out read by read until it ends, after which a
// read answers a check condition with end of medium.
//
// Faults (addFault) strike one sheet: a jam before it is fed or in the
// middle of its data (the rows before the jam are sent), no documents, the
// cover open, a multi-feed, the device busy for its first reads, the lamp
// not lit at the checks before it, a sheet shorter than the window (its
// data end early), a device that falls silent once the sheet is fed (it
// never answers the sheet's first image read), or one bad answer to the
// first image read past the middle of the sheet's data (a third of the data,
// none, too much, a check condition with random sense, or more than asked
// in an overrun the bus reports).
//
// Threads: the device side runs with the bus's lock held (ScsiTarget calls
// it); the test side takes the lock itself.

#ifndef ONDREL_TESTS_SCANNERS_SIM_SCAN_ENGINE_HPP
#define ONDREL_TESTS_SCANNERS_SIM_SCAN_ENGINE_HPP

#include "PacketLog.hpp"
#include "SheetGenerator.hpp"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace scannersim {

struct DeviceProfile;
class ScsiTarget;
struct ScsiReply;

enum class FaultKind {
    JamBefore, Jam, NoDocs, CoverOpen, MultiFeed, Busy, LampWarming, ShortSheet, Silent,
    // A bad answer to one image read in the middle of the sheet's data.
    ThirdRead,     // a third of what was asked, status good
    EmptyRead,     // no data, status good
    LongRead,      // all that was asked and as much again
    GarbageSense,  // a check condition whose sense bytes are random
    Overrun,       // all that was asked and more, reported by the bus as an overrun
};

struct SheetFault {
    FaultKind kind = FaultKind::Jam;
    int sheet = 1;
};

// "KIND@SHEET" with KIND one of jam-before, jam, no-docs, cover-open,
// multi-feed, busy, lamp, short, silent, third-read, empty-read, long-read,
// garbage-sense, overrun; false for anything else.
bool parseFault(const std::string& text, SheetFault& fault);

// Image reads a busy sheet answers with busy; lamp checks a warming lamp
// answers with "not lit".
constexpr int kBusyReads = 5;
constexpr int kLampChecks = 2;

// The background's grey of each side, in every byte of its lines.
constexpr std::uint8_t kFrontBackground = 0x10;
constexpr std::uint8_t kRearBackground = 0x20;

// One side as the device scanned it: a PNM image (P4, P5 or P6; 16-bit
// samples with maxval 65535) of its window.
struct ScannedSide {
    int sheet = 0;
    Side side = Side::Front;
    std::string pnm;
    // "sheet-K-front.pnm" or "sheet-K-back.pnm".
    std::string fileName() const;
};

class ScanEngine
{
public:
    ScanEngine(const DeviceProfile& profile, ScsiTarget& target, std::recursive_mutex& lock);

    // Test side.
    // Writes every side scanned from now on into `folder` too.
    void writePagesTo(std::string folder);
    std::vector<ScannedSide> sides() const;
    // Bytes of the current sheet not yet read by the driver.
    std::size_t pending() const;
    void addFault(SheetFault fault);
    // The next sheet's number (1 for the first).
    int nextSheet() const;

    // Device side (the lock held).
    // SCAN with its list of window ids.
    ScsiReply startScan(const Bytes& cdb, const Bytes& windowIds);
    ScsiReply readImage(const Bytes& cdb);
    // The feeder's background lines, seen without paper: the front's one
    // grey and the rear's another (kFrontBackground, kRearBackground). A
    // simplex window gets front lines; a duplex window's reads alternate
    // sides, or, on devices with feature_word1 bit 18, their lines do.
    ScsiReply background(const Bytes& cdb);
    // The lamp's state: 1 lit, 0 still warming.
    std::uint8_t lamp();
    // A release of the unit: true when it ejected the sheet in the paper
    // path (else the feeder's top sheet goes).
    bool eject();

private:
    // Feeds and scans the next sheet; not good when a fault or an empty
    // feeder stops it.
    ScsiReply beginSheet();
    // The bad answer a sheet's fault gives to a read of `asked` bytes.
    ScsiReply badAnswer(std::size_t asked);
    void keep(ScannedSide side);
    bool strikes(FaultKind kind, int sheetNumber) const;
    int lineGroup() const;

    const DeviceProfile& profile;
    ScsiTarget& target;
    std::recursive_mutex& lock;
    std::string pagesFolder;
    std::vector<ScannedSide> scanned;
    int sheet = 0;
    Bytes stream;
    std::size_t sent = 0;
    std::size_t end = 0;  // where the data stop: the stream's end, or a jam or short sheet before it
    bool jammed = false;  // the data stop with a jam
    bool badAnswerDue = false;  // one of the bad-answer faults strikes this sheet
    bool active = false;
    bool inPath = false;  // a fed sheet waits to be ejected
    int busyReads = 0;
    int lampChecks = 0;
    int backgroundReads = 0;
    std::vector<SheetFault> faults;
};

}  // namespace scannersim

#endif
