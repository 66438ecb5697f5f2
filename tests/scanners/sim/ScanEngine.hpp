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
// the window the driver sent, as the family's window says it: its
// resolution, corners, mode and line length, and which sides it scans.
// Windows with ids name the side by id (0 the front; the rear Canon DR 1,
// Fujitsu 0x80, Panasonic 0x80 beside the front and 1 alone), and the
// sheet is scanned with those the last SCAN listed (all that are set when
// it listed none); the plain family's extended window names the side in its
// byte 57, and its shorter window asks a one-pass duplex device for both
// sides with twice the lines of the window's length; the control-request
// window's source 5 is the back alone. The device lays each side's lines
// out as its sensor reads them (colour channels apart by the row's
// line gap, a channel after the other, blue first, mirrored; models that
// read their whole sensor: from the side's x offset on, colour mirrored
// (but a duplex sheet's rear) and sent in three phases, or four segments
// sent in four phases; Canon contact sensors: segments read in parallel,
// some backwards, layout I's seeing eleven twelfths of the line, and no
// window taken at a resolution where a segment ends inside a pixel; the model 0638:0A94's colour rows twelve lines apart at
// its optical resolution in one-pass duplex, the front's red and the back's
// blue first)
// and shares a duplex sheet's stream between the sides as its family does:
// groups of lines of each in turn, single lines or bytes in turn, each side
// read on its own (Fujitsu and Panasonic: the read's qualifier names the
// side), each side an image of its own read after the other (Canon DR
// models that scan a sheet in two passes), both sides' segments in one
// contact-sensor line, or the rear through the scanner's second USB device
// (sendRearThrough), the rear sensor lagging by the row's rear offset. A
// scanner with a duplex accessory (scansSidesInTwoPasses) scans a duplex
// sheet in two passes, a page each: the front as the sheet is fed; the
// release after it turns the sheet (the paper sensor still sees it) and the
// next SCAN scans its back, mirrored. Compressing devices send each side
// as one JPEG (Fujitsu, Panasonic) or as a JPEG of every 16 lines (the
// control-request family: in duplex, a block of each side in turn), made
// with libjpeg; the read in which an image ends says so in its sense (the
// residue of the read, or the block's lines and bytes). A Panasonic side,
// whichever order the driver reads the sides in, ends with a read that
// tells its residue and the end of the medium together: the driver turns
// to the other side on that read.
// The sides are kept, with the JPEG streams sent for them, as the reference
// a test compares the driver's pages with (and, when asked, written as
// "sheet-K-front.pnm" and "sheet-K-back.pnm", a side's JPEG streams beside
// it as "sheet-K-front-1.jpg" and on); the byte stream is what the
// device sends for them, handed out read by read until it ends, after which
// a read answers a check condition with end of medium.
//
// Faults (addFault) strike one sheet: a jam before it is fed or in the
// middle of its data (the rows before the jam are sent; where the framing
// tells no count, as the data of the read that the jam ends), no documents, the
// cover open, a multi-feed, the device busy for its first reads, the lamp
// not lit at the checks before it, a sheet shorter than the window (its
// data end early), a device that falls silent once the sheet is fed (it
// never answers the sheet's first image read), one that hangs there (it
// takes that read and every later command and answers none), one that feeds the sheet
// and sends no data for it (its first read answers end of medium), a
// hardware error in the middle of its data (told once, by the read that
// reaches it, with the bytes before it as that read's data: the rest of the
// sheet stays in the device, for a read after the error to take, until the
// sheet leaves the paper path), data that are random bytes (in place of its lines or
// its JPEG stream) (the rows before it are sent; sense key 4, ASC 44),
// transfers that end inside a line: each image read gets about two thirds
// of what it asked for, with a good status, which only a transport that
// tells the count carries (SCSI's residue, the Canon DR framings with a
// length or a count; the plain USB framings would take their status byte
// for data), or one bad answer to the first image read past the middle of
// the sheet's data (a third of the data, none, too much, a check condition
// with random sense, or more than asked in an overrun the bus reports), or
// the device taken off the bus at that read: the read gets no answer, and
// the bus fails it and everything after as it fails a device that is gone,
// its node still there (ScsiReply::unplugged). Over USB the transfer of
// one image read's data can go wrong instead, the read past the middle of
// the sheet's data or the one that takes its last data: it ends after a few
// bytes and the rest never comes, the device going on to its status as if
// all had gone out; or the device is late with it, leaving the host's
// transfer without an answer until the host gives up on it, and sends the
// data to the host's next transfer (Delivery, ScsiTarget.hpp). A scanner that
// sends the rear through its second USB device can do either to that
// device's transfer of the rear's bytes instead, at the read past the middle.
//
// A short sheet ends inside the read that reaches its end: that read
// answers the bytes left with a check condition of end of medium and
// incorrect length whose information field holds the residue (the bytes
// asked for and not sent). Over SCSI only the bytes left arrive; the USB
// framings without a length fill the block with zeros, as the device must,
// and the residue tells the driver how many of them count.
//
// Threads: the device side runs with the bus's lock held (ScsiTarget calls
// it); the test side takes the lock itself.

#ifndef ONDREL_TESTS_SCANNERS_SIM_SCAN_ENGINE_HPP
#define ONDREL_TESTS_SCANNERS_SIM_SCAN_ENGINE_HPP

#include "PacketLog.hpp"
#include "SheetGenerator.hpp"

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace scannersim {

struct DeviceProfile;
enum class Delivery;
class ScsiTarget;
struct ScannerSettings;
struct ScsiReply;

enum class FaultKind {
    JamBefore, Jam, NoDocs, CoverOpen, MultiFeed, Busy, LampWarming, ShortSheet, Silent, Hang, DeviceError,
    PartialTransfers, NoData,
    Noise,  // the sheet's data are random bytes, whatever the transfer promised (lines, JPEG)
    // A bad answer to one image read in the middle of the sheet's data.
    ThirdRead,     // a third of what was asked, status good
    EmptyRead,     // no data, status good
    LongRead,      // all that was asked and as much again
    ByteOverRead,  // all that was asked and one byte more: the next byte of its data, sent again by the next read
    GarbageSense,  // a check condition whose sense bytes are random
    // Every image read of the sheet answered with a check condition of
    // random sense, from its first on.
    SenseEveryRead,
    Overrun,       // all that was asked and more, reported by the bus as an overrun
    Unplug,        // the device goes off the bus: no answer, the bus reports no device
    // The USB transfer of one image read's data goes wrong, the read past
    // the middle of the sheet's data or the one that takes its last data:
    // it ends after a few bytes and the rest never comes, or it stays silent
    // until the host gives up on it, the data following late (Delivery).
    CutRead, CutLastRead, SilentRead, SilentLastRead,
    // The same at the read past the middle, to the transfer of the rear's
    // bytes on a scanner's second USB device.
    CutRearRead, SilentRearRead,
};

struct SheetFault {
    FaultKind kind = FaultKind::Jam;
    int sheet = 1;
};

// "KIND@SHEET" with KIND one of jam-before, jam, no-docs, cover-open,
// multi-feed, busy, lamp, short, silent, hang, no-data, error, partial,
// third-read, empty-read, long-read, byte-over-read, garbage-sense,
// sense-every-read, overrun, noise, unplug, cut-read, cut-last-read,
// silent-read, silent-last-read, cut-rear-read, silent-rear-read; false for
// anything else.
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
    // The JPEG streams the device sent for the side, in order; empty when
    // it sent the raw lines.
    std::vector<std::string> jpegs;
    // "sheet-K-front.pnm" or "sheet-K-back.pnm".
    std::string fileName() const;
    // The file of the side's JPEG stream `block` (1 for the first):
    // "sheet-K-front-B.jpg" or "sheet-K-back-B.jpg".
    std::string jpegFileName(int block) const;
};

class ScanEngine
{
public:
    ScanEngine(const DeviceProfile& profile, ScsiTarget& target, std::recursive_mutex& lock);

    // Test side.
    // A scanner with a second USB device sends a sheet's rear side (of a
    // duplex sheet, or scanned alone) through it: `pipe` queues bytes on
    // that device's bulk IN pipe, their transfer going as the Delivery says.
    void sendRearThrough(std::function<void(Bytes, Delivery)> pipe);
    // Writes every side scanned from now on into `folder` too.
    void writePagesTo(std::string folder);
    std::vector<ScannedSide> sides() const;
    // Bytes of the current sheet not yet read by the driver.
    std::size_t pending() const;
    void addFault(SheetFault fault);
    // The next sheet's number (1 for the first).
    int nextSheet() const;
    // A sheet turned for its back's pass waits in the paper path (the
    // paper sensor sees it).
    bool holdsTurnedSheet() const;
    // The same paper again: forgets the sides scanned and numbers the next
    // sheet 1, so a batch repeats the bytes of the first (the sheets in the
    // feeder are ScannerSettings').
    void restart();

    // Device side (the lock held).
    // SCAN with its list of window ids.
    ScsiReply startScan(const Bytes& cdb, const Bytes& windowIds);
    // A read of image data: READ(10), or the control-request family's
    // 12-byte read.
    ScsiReply readImage(const Bytes& cdb);
    // GET DATA BUFFER STATUS: the bytes of the sheet waiting to be read
    // (the sheet is fed when none is).
    ScsiReply bufferStatus(const Bytes& cdb);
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
    // Takes the next sheet (from the feeder when `feeder`, else a new one on
    // the glass); not good when a fault or an empty feeder stops it.
    ScsiReply feed(bool feeder);
    // The ids of the windows set, and of those the sheets are scanned with:
    // the last SCAN's list, or those set when it named none.
    static std::vector<int> windowsSet(const ScannerSettings& kept);
    std::vector<int> windowsToScan(const ScannerSettings& kept) const;
    void keep(ScannedSide side);
    bool strikes(FaultKind kind, int sheetNumber) const;
    int lineGroup() const;
    // The bytes of one image stream; where the device sends compressed
    // blocks, the end of each and its lines.
    struct DataStream {
        Bytes bytes;
        std::size_t sent = 0;
        std::size_t end = 0;  // where the data stop: the stream's end, or a fault or short sheet before it
        std::vector<std::pair<std::size_t, int>> blocks;
        bool endSaid = false;  // the read in which the data ended said so
        bool finished = false;  // a read after the data was answered with their end
        bool padded = false;  // padded to end at a read's end (ScannerTraits::sidesEndAtReadBoundary)
    };
    // The answer to a read of `asked` bytes of `from`.
    ScsiReply readFrom(DataStream& from, std::size_t asked);
    // One of the bad answers the sheet's fault names, to a read of `from`.
    // Tells the hardware error of the sheet and leaves the rest of its data
    // for a later read.
    ScsiReply hardwareError();
    ScsiReply badAnswer(DataStream& from, std::size_t asked);
    // Marks the transfer of the read that took `from`'s data from `before`
    // on, when the sheet's transfer fault strikes it: a transfer on the
    // second USB device (`secondDevice`) or on the scanner's own, as the
    // fault aims.
    void markTransfer(ScsiReply& reply, const DataStream& from, std::size_t before, bool secondDevice);

    const DeviceProfile& profile;
    ScsiTarget& target;
    std::recursive_mutex& lock;
    std::string pagesFolder;
    std::vector<ScannedSide> scanned;
    int sheet = 0;
    DataStream streams[2];  // the sheet's stream; a separately read rear side in the second
    bool separateSides = false;
    bool sideAfterSide = false;  // the sides are two images, the rear read after the front's end
    bool twoDevices = false;     // the rear goes out through the second USB device
    bool rearAlone = false;      // ... and the sheet's rear is all it scans
    std::function<void(Bytes, Delivery)> rearPipe;
    // How the end of the data is told: the block filled up with zeros, the
    // residue of the read, or the lines and bytes of each compressed block.
    enum class Ending { Padded, Residue, Blocks } ending = Ending::Padded;
    bool padResidue = false;  // the block the residue is told with is sent whole
    bool residueEndsSide = false;  // the read telling the residue tells the end of the medium too
    // What the read at a stream's end answers: end of medium (a short
    // sheet's with its residue), a jam or a hardware error.
    enum class Stop { EndOfMedium, ShortSheet, Jam, HardwareError };
    Stop stop = Stop::EndOfMedium;
    bool partial = false;  // reads end inside a line
    bool badAnswerDue = false;  // one of the bad-answer faults strikes this sheet
    bool unplugDue = false;     // the device leaves the bus in the middle of this sheet
    bool transferFaultDue = false;  // the read whose data transfer goes wrong is still to come
    unsigned senseAnswers = 0;  // random sense answered so far, each different
    bool active = false;
    bool inPath = false;  // a fed sheet waits to be ejected
    std::vector<int> scanList;  // the window ids the last SCAN named
    // Two-pass duplex (scansSidesInTwoPasses): the front's pass is done and
    // the release will turn the sheet; the sheet is turned, its back next.
    bool rearPassDue = false;
    bool turned = false;
    int busyReads = 0;
    int lampChecks = 0;
    int backgroundReads = 0;
    std::vector<SheetFault> faults;
};

}  // namespace scannersim

#endif
