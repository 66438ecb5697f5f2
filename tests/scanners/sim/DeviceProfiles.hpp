// Who a simulated scanner is: its identity on the bus, the feature words of
// its device-table row, the framing its family speaks over USB, and what it
// is (ScannerTraits), which its family's identity pages tell.
//
// The fifteen rows of the device table whose feature words are known each
// have a profile of their own, consistent with their words; any other row
// gets its family's default scanner under the row's keys (profileForRow).
// familyProfile() makes a bare profile of any framing for tests of the
// transport: it answers only the common commands. installFamilyAnswers()
// registers what a family answers beyond the common commands
// (FamilyAnswers.cpp): identity pages, device memory and diagnostics.

#ifndef ONDREL_TESTS_SCANNERS_SIM_DEVICE_PROFILES_HPP
#define ONDREL_TESTS_SCANNERS_SIM_DEVICE_PROFILES_HPP

#include <cstdint>
#include <string>
#include <vector>

namespace scannersim {

class ScsiTarget;

// The framings of the driver's connection types, by their numbers.
enum class Framing {
    Scsi = 0,
    Avision = 1,
    Control = 2,
    Fujitsu = 3,
    CanonDr = 4,
    CanonDrSized = 5,
    CanonDrCounted = 6,
    Panasonic = 7,
    Mfpp = 8,
    Script = 9,  // the script test device (ScriptDevice.hpp), no command set
};

// What the scanner is, as its identity pages report it.
struct ScannerTraits {
    enum class Kind { Flatbed, Sheetfed, Film };
    Kind kind = Kind::Flatbed;
    int opticalDpi = 600;
    int maxDpi = 1200;
    bool extendedProtocol = false;  // plain family: 16-bit resolutions
    bool colour = true;
    bool adf = false;
    bool duplex = false;     // both sides (in one pass, unless a duplex accessory's)
    double widthMm = 215.9;  // the scan area (the feeder's for sheetfed scanners)
    double lengthMm = 297.0;
    // The whole line of its sensor as it announces it, in pixels at its
    // optical resolution; 0: the scan area's width. The Fujitsu and Canon
    // DR identity pages carry it in 32 bits; the plain family's INQUIRY in
    // 16 bits of 1/300 inch (at most 65535 of them), which are its
    // feeder's width too.
    std::uint32_t sensorLinePixels = 0;
    int asicCode = 6;        // plain family: the controller
    bool accessories = false;   // answers which accessories are installed
    bool transparency = false;  // ... and a transparency unit is one of them
    bool nvram = false;      // has a device memory
    bool everUsed = true;    // its first-use date is set
    bool network = false;    // plain family: answers the network items
    bool lampReadable = false;  // plain family: the lamp's state can be read
    bool backgroundRaster = false;  // plain family: scans its feeder's background
    int xOffsetFront = 0;    // 1/600 inch, kept in the device memory
    int xOffsetRear = 0;
    int buttons = 0;         // plain family: the buttons it announces (PanelAnswers.hpp)
    // How its sensor lays out colour lines (ScanEngine.hpp): the lines
    // between its red and green (and green and blue) rows at the optical
    // resolution (plain family), a channel after the other (any family:
    // the plain family's inquiry says so, and a row whose feature_word2
    // bit 17 is set has it), mirrored (plain family).
    int lineGap = 0;
    bool planarLines = false;
    bool mirrored = false;
    // Residue-ending compressed sides: each side is padded (comment segments
    // after its start of image) to end exactly where one of the driver's
    // reads ends, the rear a read longer than the front, so the read after a
    // side's last data is answered with no bytes, the residue and the end of
    // the medium while the rear has data left; with `residueRepeated` every
    // later read of a finished side gets that answer again.
    bool sidesEndAtReadBoundary = false;
    bool residueRepeated = false;
};

struct DeviceProfile {
    int row = -1;  // device-table row, -1 for none
    std::string scsiVendor;  // INQUIRY vendor and product
    std::string scsiProduct;
    bool scsiRow = false;  // the row names these strings: it is probed over SCSI too
    std::uint16_t usbVendor = 0;  // 0 for a SCSI-only device
    std::uint16_t usbProduct = 0;
    std::uint32_t word1 = 0;  // the row's feature words
    std::uint32_t word2 = 0;
    std::uint32_t word3 = 0;
    std::uint8_t peripheralType = 6;  // scanner
    Framing framing = Framing::Avision;  // over USB
    bool statusOnInterrupt = false;  // plain family: the status byte comes on the interrupt pipe
    bool identityPages = false;  // answers its family's identity pages (rows do, familyProfile does not)
    // A second USB device of the scanner (product), plugged beside it; 0 for none.
    std::uint16_t secondProduct = 0;
    ScannerTraits traits;
};

// The framing a family speaks, from the row's words.
Framing framingOf(std::uint32_t word1, std::uint32_t word3);

// The telling rows' profiles, in table order.
const std::vector<DeviceProfile>& tellingRows();
// The telling row's profile, or null for another row.
const DeviceProfile* tellingRow(int row);
// The scanner of any device-table row (0 to 447): the telling row's
// profile, else its family's default scanner under the row's keys, the
// family taken from the row's maker as the driver's table derives it.
// Throws std::out_of_range for another number.
DeviceProfile profileForRow(int row);
// The second USB device of a scanner that has one (secondProduct): the same
// family answering the common commands, under that product.
DeviceProfile secondDevice(const DeviceProfile& scanner);
// A USB device of no row speaking `framing`.
DeviceProfile familyProfile(Framing framing);

// A scanner whose duplex unit is an accessory (ScannerTraits::accessories)
// turns the sheet and scans its back on a pass of its own; the back passes
// its sensor from the other edge, mirrored. The others scan both sides in
// one pass.
bool scansSidesInTwoPasses(const DeviceProfile& profile);
// Whether the scanner reads the plain family's extended window, the one
// that carries the third bytes of the line length and count and the
// feeder's side (front, back, both): a plain scanner of the extended
// protocol, never a ScanPartner, whose window has no place for them.
bool readsExtendedWindow(const DeviceProfile& profile);
// The segments of a Canon contact image sensor: 1 and 2 its layouts I and
// II, 3 one read in order; 0 for other scanners.
int contactSensorLayout(const DeviceProfile& profile);

// Registers the answers of the profile's family with the target.
void installFamilyAnswers(ScsiTarget& target, const DeviceProfile& profile);

}  // namespace scannersim

#endif
