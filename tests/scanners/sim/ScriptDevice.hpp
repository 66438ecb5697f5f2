// The script test device: the scanner that the test driver script drives
// through the scripted driver. It speaks no command set: vendor control
// requests start a page and report conditions, raw scan data come on the
// bulk IN pipe, and button bytes on the interrupt IN pipe.
//
// Requests (vendor, to the device; little-endian fields):
//   START  (out 0x01): a 10-byte window: kind (0 page, 1 calibration),
//          channels (1 gray, 3 colour), duplex (0/1), 0, resolution, width,
//          height (16 bits each). A page takes the next sheet from the feeder;
//          its raw data are queued on bulk IN in one piece.
//   CHECK  (in 0x02, 1 byte): the conditions of the running page, one per
//          read: first how the START went, then the mid-page check (a
//          non-zero answer there stops the transport: the rest of the data
//          is dropped), then 0. Conditions are SANE statuses, and 0xEE, a
//          fault the driver cannot know, which the test driver script turns
//          into a Lua error.
//   STATUS (in 0x03, 4 bytes): 0, sheets in the feeder (at most 255), button
//          bytes waiting on the interrupt pipe, the sensor.
//   ABORT  (out 0x04): drops the queued data.
//   EJECT  (out 0x05): feeds out every sheet.
//
// The sensor comes from the product identifier (kScriptProduct + sensor):
//   Plain: simplex lines of width × channels bytes; duplex lines hold the
//          front half then the back half, colour channels 0 and 2 exchanged
//          between the halves. Every raw sample s of a line reads s mod 8
//          above the sheet (the sensor's dark offset), which shading with
//          the calibration page's tables takes off again.
//   Ccis:  the three-segment colour CIS layout (blocks blue, red, green; front
//          segments 0-2, then back segments 0-2; the back read mirrored), at
//          the sensor's fixed width (2554 pixels at 300 dpi, 5107 otherwise).
//   Jpeg:  per side a 4-byte length and a baseline JPEG (quality 90).
// A calibration page has 20 lines of width 16-bit samples: ten dark lines
// (257 × (s mod 8), one at 0 and one 700 above), then ten white lines (16384,
// one at 65535 and one at 15000).
//
// Sheets are numbered from 0 as they are loaded; their pixels are
// scriptSheetSample() of the sheet, side, position and channel, so a test
// computes the page it expects at any size. Faults of a sheet (counted from
// 1 here, as scanner-sim's --fault counts them): "error", its mid-page check
// answers I/O error (9), half its data sent; "noise", its data are random
// bytes, in place of its lines or of its JPEG data (the length before each
// JPEG stays).
//
// Threads: the bus's handler calls the transfer side with the bus's lock
// held; the test side (loading, faults) locks the device's own lock, which the
// transfer side takes inside the bus's.

#ifndef ONDREL_TESTS_SCANNERS_SIM_SCRIPT_DEVICE_HPP
#define ONDREL_TESTS_SCANNERS_SIM_SCRIPT_DEVICE_HPP

#include "DeviceProfiles.hpp"
#include "ScanEngine.hpp"
#include "UsbFramings.hpp"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace scannersim {

class UsbScanner;

enum class ScriptSensor { Plain = 0, Ccis = 1, Jpeg = 2 };

constexpr std::uint16_t kScriptVendor = 0x1209;
constexpr std::uint16_t kScriptProduct = 0x5C70;

constexpr std::uint8_t kScriptStart = 0x01;
constexpr std::uint8_t kScriptCheck = 0x02;
constexpr std::uint8_t kScriptStatus = 0x03;
constexpr std::uint8_t kScriptAbort = 0x04;
constexpr std::uint8_t kScriptEject = 0x05;

// A condition no driver knows: the test driver script raises a Lua error.
constexpr std::uint8_t kScriptFault = 0xEE;

// The profile of a script test device with that sensor.
DeviceProfile scriptDeviceProfile(ScriptSensor sensor);

// Sample `channel` (0 for gray) of pixel (x, y) of a side (0 front, 1 back)
// of sheet `sheet`: below 248, so the plain sensor's dark offset still fits
// a byte.
std::uint8_t scriptSheetSample(int sheet, int side, int x, int y, int channel);

class ScriptDevice : public UsbFraming
{
public:
    ScriptDevice(ScsiTarget& target, InQueues& in, ScriptSensor sensor);

    // The script device of a plugged scanner; throws when it is another kind.
    static ScriptDevice& of(UsbScanner& scanner);

    // Test side: puts `count` more sheets into the feeder.
    void loadSheets(int count);
    int sheetsLeft() const;
    // After `passing` more STARTs (of pages or calibrations) that go as
    // usual, the next one answers `condition` instead of starting.
    void failStart(std::uint8_t condition, int passing = 0);
    // The mid-page check of the next page that starts answers `condition`.
    void failMidPage(std::uint8_t condition);
    // A fault of a sheet: error or noise (above); false for the kinds the
    // device does not have.
    bool addFault(const SheetFault& fault);
    // The JPEG of that side (0 front, 1 back) of the last JPEG page.
    Bytes lastJpeg(int side) const;
    // How many STARTs arrived (pages and calibrations).
    int starts() const;

    // Transfer side.
    bool vendorRequest(std::uint8_t request, const Bytes& data) override;
    std::optional<Bytes> vendorRequestIn(std::uint8_t request, std::uint16_t length) override;

protected:
    void answer(const Bytes&, ScsiReply) override {}

private:
    struct Window {
        int kind = 0;
        int channels = 1;
        bool duplex = false;
        int resolution = 0;
        int width = 0;
        int height = 0;
    };

    void start(const Bytes& data);
    std::uint8_t startPage(const Window& window);
    Bytes plainPage(const Window& window, int sheet) const;
    Bytes ccisPage(const Window& window, int sheet) const;
    Bytes jpegPage(const Window& window, int sheet);
    // Sheet `sheet` (from 0) has a fault of that kind.
    bool sheetFault(int sheet, FaultKind kind) const;

    const ScriptSensor sensor;
    mutable std::mutex lock;
    std::deque<int> feeder;
    int nextSheet = 0;
    std::deque<std::optional<std::uint8_t>> startFaults;  // nothing: the START goes as usual
    std::deque<std::uint8_t> midPageFaults;
    std::vector<SheetFault> sheetFaults;
    std::deque<std::uint8_t> conditions;  // of the running page
    Bytes jpegs[2];
    int startCount = 0;
};

}  // namespace scannersim

#endif
