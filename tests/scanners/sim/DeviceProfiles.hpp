// Who a simulated scanner is: its identity on the bus, the feature words of
// its device-table row, and the framing its family speaks over USB.
//
// The fifteen rows of the device table whose feature words are known each
// have a profile; familyProfile() makes a plain profile of any framing for
// tests of the transport. installFamilyAnswers() registers what a family
// answers beyond the common commands (ScsiTarget.hpp): the place for a
// family's identity pages, windows and scanning pages.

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
};

// The framing a family speaks, from the row's words.
Framing framingOf(std::uint32_t word1, std::uint32_t word3);

// The telling rows' profiles, in table order.
const std::vector<DeviceProfile>& tellingRows();
// The telling row's profile, or null for another row.
const DeviceProfile* tellingRow(int row);
// A USB device of no row speaking `framing`.
DeviceProfile familyProfile(Framing framing);

// Registers the answers of the profile's family with the target.
void installFamilyAnswers(ScsiTarget& target, const DeviceProfile& profile);

}  // namespace scannersim

#endif
