// The scanner model's command set: what a simulated scanner answers to a
// SCSI command block, whatever bus or framing carried it.
//
// A command is answered, in this order, by the next reply scripted for its
// operation code (script(): faults, sense, short data a test wants once), by
// the handler registered for it (answer(): the device's pages; per-family
// answers are registered by DeviceProfiles.cpp), or else with a check
// condition of ILLEGAL REQUEST. TEST UNIT READY, INQUIRY and REQUEST SENSE
// have answers of their own; REQUEST SENSE gives the sense of the last check
// condition once.
//
// Threads: the bus's handler thread executes commands while a test scripts
// them; every call locks the bus's lock.

#ifndef ONDREL_TESTS_SCANNERS_SIM_SCSI_TARGET_HPP
#define ONDREL_TESTS_SCANNERS_SIM_SCSI_TARGET_HPP

#include "PacketLog.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace scannersim {

struct DeviceProfile;
class ScanEngine;

// SCSI status bytes.
constexpr std::uint8_t kGood = 0x00;
constexpr std::uint8_t kCheckCondition = 0x02;
constexpr std::uint8_t kBusy = 0x08;

// What the driver programmed into a scanner, as the scanner model decoded
// it, and the feeder's paper. Kept per scanner, read by tests.
struct ScannerSettings {
    // SET WINDOW: each descriptor by its window id, and how the last command
    // was made (its parameter length and the number of windows in it).
    std::map<int, Bytes> windows;
    std::size_t windowParameterLength = 0;
    int windowsInLastCommand = 0;
    int windowCommands = 0;
    Bytes controlWindow;  // the control-request family's 96 bytes
    // Feeder mode pages: D6 pages by page code (16 bytes each), E5 pages by
    // page number and index (16 bytes each), in the order they came.
    std::vector<Bytes> modePages;
    std::vector<std::pair<int, int>> modePages2;
    std::map<std::pair<int, int>, Bytes> modePage2Data;
    // Gamma tables by data type and channel (the qualifier, or the channel
    // field of the control-request family's block), without headers.
    std::map<std::pair<int, int>, Bytes> gamma;
    std::vector<std::pair<int, int>> gammaOrder;
    // The film holder: its type (255 none), the frame in place, its frames.
    int holder = 255;
    int frame = 0;
    int frames = 0;
    int powerSaveTime = -1;  // as last set, -1 before
    // Sheets in the feeder; a RELEASE UNIT ejects one. -1: the sensor
    // always reports paper.
    int sheets = 1;
    int mediaChecks = 0;
    // Button and panel events waiting to be read, each the bytes of the
    // family's button answer (PanelAnswers.hpp).
    std::deque<Bytes> buttons;
    // What the driver sent to the operator panel: each command block with
    // its data, in order.
    std::vector<std::pair<Bytes, Bytes>> panelUploads;
    // The plain family's profile-list format: header size, slot size and
    // number of slots.
    std::uint32_t profileHeader = 8, profileSlot = 20, profileSlots = 20;
    // The calibration format the sensor answers (Sensor.hpp): pixels per
    // line (0: the whole line at the optical resolution), bytes per sample,
    // lines of all channels, the calibrate flag, the ability bits (per-channel
    // upload, dark calibration, three channels) and the targets.
    struct CalibrationFormat {
        int pixels = 0;
        int bytesPerSample = 2;
        int lines = 12;
        bool calibrate = true;
        std::uint8_t abilities = 0x0D;
        std::uint16_t white[3] = {0xFFF0, 0xFFF0, 0xFFF0};
        std::uint16_t dark[3] = {0, 0, 0};
    } calibration;
    // The gains the driver uploaded, by the qualifier they came with (the
    // Canon DR family's shading tables by their first byte).
    std::map<int, Bytes> shading;
    // A Canon DR device that shades what it sends itself (feature_word3 bit
    // 4 by the tables uploaded, bit 6 by its own plate) does so once its
    // shading scan (window 243) has run, for the window it had then: its
    // left edge (1/1200 inch) and resolution.
    struct DeviceShading {
        bool on = false;
        double left = 0;
        int xres = 0;
    } deviceShading;
    // The sheets' image data pass through the uneven sensor too (Sensor.hpp);
    // the sides kept for tests stay the sheet itself.
    bool unevenSensor = false;
    // A scanner whose INQUIRY answers break off: every one (its identity,
    // its vital product data pages) sends at most this many bytes, none
    // with 0; -1 sends them whole.
    int inquiryBytes = -1;
    // Milliseconds a SCAN that feeds a sheet takes before it is answered
    // (ScsiReply::preparing).
    int prepareMs = 0;
};

// How the USB transfer of an answer's data goes, as the device's side of
// the bus sees it (a SCSI scanner answers as usual).
enum class Delivery {
    Whole,  // as usual
    // The transfer that takes it ends after kShortTransfer bytes
    // (UsbFramings.hpp: a short packet), and the rest of it never comes: the
    // device counts it sent and goes on with what it queued next (its
    // status).
    Cut,
    // The device is late with it: the first transfer that would take it
    // gets nothing (the device lets it wait) until the host gives up on it;
    // the host's next transfer takes it, as the device sends once its data
    // are ready, whatever transfer the host then has waiting.
    Late,
};

struct ScsiReply {
    Bytes data;  // data-in; at most the command's allocation length is sent
    std::uint8_t status = kGood;
    Bytes sense;  // with a check condition: what REQUEST SENSE answers next
    // The device never answers the command: nothing is sent, and the host
    // waits until it gives up.
    bool silent = false;
    // With `silent`: the device answers no command from this one on.
    bool hangs = false;
    // Over USB: the device sends nothing for this long before the answer
    // (it prepares the sheet the command feeds); the bus serves the host's
    // other requests meanwhile.
    std::chrono::milliseconds preparing{0};
    // The device sends all of `data`, past the allocation length too: over
    // USB the excess waits on the pipe for the host's next reads; the SCSI
    // generic driver's residue counts it (negative), as from a host adapter
    // that reports the device's overrun.
    bool overlong = false;
    // The device sends more than asked and the bus reports it as an overrun
    // of the host's read: over USB the read ends with an overflow once its
    // buffer is full (the plain framings), and the SCSI host adapter fails
    // the task (DID_ERROR).
    bool overrun = false;
    // The device leaves the bus as it is given the command: nothing is
    // answered, and from then on the bus fails this command and every later
    // one as it does for a device that is gone while its node is still open
    // (SimulatedBus.hpp).
    bool unplugged = false;
    // Over USB: how the transfer of the data goes.
    Delivery delivery = Delivery::Whole;
};

// A check condition with fixed-format sense: valid, current, the key, ASC and ASCQ.
ScsiReply checkCondition(std::uint8_t key, std::uint8_t asc = 0, std::uint8_t ascq = 0);
// A check condition whose sense bytes are exactly `sense`.
ScsiReply checkConditionWithSense(Bytes sense);
ScsiReply busy();
ScsiReply good(Bytes data = {});
ScsiReply silence();

class ScsiTarget
{
public:
    using Handler = std::function<ScsiReply(const Bytes& cdb, const Bytes& dataOut)>;

    ScsiTarget(const DeviceProfile& profile, std::recursive_mutex& lock);
    ~ScsiTarget();

    // The handler of an operation code, replacing any earlier one.
    void answer(std::uint8_t opcode, Handler handler);
    // The next `times` commands with this operation code get `reply`.
    void script(std::uint8_t opcode, ScsiReply reply, int times = 1);
    // Calls `watcher` (the lock held) with every command block before it is
    // answered, so that a test can act at a command of its choosing; an
    // empty function stops watching.
    void watch(std::function<void(const Bytes& cdb)> watcher);

    ScsiReply execute(const Bytes& cdb, const Bytes& dataOut);
    // The sense of the last check condition, once; "no sense" after that.
    Bytes takeSense();
    // Whether a command's reply took the device off the bus (the bus side
    // looks after every command it carried).
    bool unplugged() const;
    // Every command block executed, in order.
    std::vector<Bytes> commands() const;
    // Every command executed with its data-out, in order.
    std::vector<std::pair<Bytes, Bytes>> transfers() const;

    // The scanner's settings, copied; change() runs `edit` on them under
    // the lock (handlers and tests alike).
    ScannerSettings settings() const;
    void change(const std::function<void(ScannerSettings&)>& edit);

    // The data-out and data-in lengths the command block announces (its
    // transfer or allocation length); 0 for commands without that phase.
    static std::size_t dataOutLength(const Bytes& cdb);
    static std::size_t dataInLength(const Bytes& cdb);

    // What the scanner scans (ScanEngine.hpp).
    ScanEngine& scanning() { return *engine; }

private:
    ScsiReply inquiry(const Bytes& cdb) const;

    const DeviceProfile& profile;
    std::recursive_mutex& lock;
    std::map<std::uint8_t, Handler> handlers;
    std::map<std::uint8_t, std::deque<ScsiReply>> scripted;
    std::function<void(const Bytes& cdb)> watcher;
    Bytes pendingSense;
    bool gone = false;
    bool hung = false;
    std::vector<Bytes> executed;
    std::vector<Bytes> executedData;
    ScannerSettings kept;
    std::unique_ptr<ScanEngine> engine;
};

}  // namespace scannersim

#endif
