// Who the simulated scanners are.
//
// The telling rows' identifiers and words are the device table's; their
// INQUIRY strings are the row's SCSI strings where it has them (scsiRow),
// else a maker and model in the row's spirit.

#include "DeviceProfiles.hpp"

#include "ScsiTarget.hpp"

namespace scannersim {

namespace {

constexpr std::uint32_t kFujitsu = 1u << 2;
constexpr std::uint32_t kCanonDr = 1u << 3;
constexpr std::uint32_t kControl = 1u << 4;
constexpr std::uint32_t kPanasonic = 1u << 5;

DeviceProfile row(int number, const char* vendor, const char* product, std::uint16_t usbVendor,
                  std::uint16_t usbProduct, std::uint32_t word1, std::uint32_t word2, std::uint32_t word3)
{
    DeviceProfile profile;
    profile.row = number;
    profile.scsiVendor = vendor;
    profile.scsiProduct = product;
    profile.usbVendor = usbVendor;
    profile.usbProduct = usbProduct;
    profile.word1 = word1;
    profile.word2 = word2;
    profile.word3 = word3;
    profile.framing = framingOf(word1, word3);
    profile.statusOnInterrupt = profile.framing == Framing::Avision && (word3 & 1);
    return profile;
}

DeviceProfile scsiRow(int number, const char* vendor, const char* product, std::uint16_t usbVendor,
                      std::uint16_t usbProduct, std::uint32_t word1, std::uint32_t word2, std::uint32_t word3)
{
    DeviceProfile profile = row(number, vendor, product, usbVendor, usbProduct, word1, word2, word3);
    profile.scsiRow = true;
    return profile;
}

// The control-request family's sense: E3 B6 EA, 44 bytes, the fixed-format
// fields moved to its own places (error code 4, key 5, additional length 6,
// ASC 7, ASCQ 8).
ScsiReply controlFamilySense(const Bytes& fixed)
{
    Bytes answer(44, 0);
    if (fixed.size() >= 14) {
        answer[4] = fixed[0];
        answer[5] = fixed[2];
        answer[6] = fixed[7];
        answer[7] = fixed[12];
        answer[8] = fixed[13];
    }
    return good(std::move(answer));
}

}  // namespace

Framing framingOf(std::uint32_t word1, std::uint32_t word3)
{
    if (word1 & kFujitsu)
        return Framing::Fujitsu;
    if (word1 & kCanonDr)
        return (word3 & 1) ? Framing::CanonDrSized : (word3 & 2) ? Framing::CanonDrCounted : Framing::CanonDr;
    if (word1 & kPanasonic)
        return (word3 & 1) ? Framing::Mfpp : Framing::Panasonic;
    if (word1 & kControl)
        return Framing::Control;
    return Framing::Avision;
}

const std::vector<DeviceProfile>& tellingRows()
{
    static const std::vector<DeviceProfile> rows = {
        row(5, "AVISION", "AV122", 0x0638, 0x0A33, 0x36040080, 0x00000880, 0x00760040),
        row(10, "AVISION", "AV2C5A", 0x0638, 0x2C5A, 0x09400090, 0x00000000, 0x00000200),
        row(57, "AVISION", "AV320", 0x0638, 0x0A5C, 0x40000080, 0x01000010, 0x00000004),
        row(125, "AVISION", "AV0AA9", 0x0638, 0x0AA9, 0x02000101, 0x00000000, 0x00000080),
        row(129, "CANON", "DR-162C", 0x1083, 0x162C, 0x0B000008, 0x00020401, 0x00500084),
        row(149, "CANON", "DR-1614", 0x1083, 0x1614, 0x06004008, 0x01000001, 0x00000000),
        scsiRow(166, "HP", "ScanJet 5300C", 0x03F0, 0x0701, 0x00000000, 0x00000000, 0x00000001),
        scsiRow(180, "MINOLTA", "FS-V4", 0x0686, 0x400E, 0x80000040, 0x00000000, 0x00000020),
        row(205, "FUJITSU", "fi-132B", 0x04C5, 0x132B, 0x00400004, 0x00080000, 0x00000025),
        row(284, "KODAK", "i1120", 0x040A, 0x6013, 0x06040080, 0x00000820, 0x006D0100),
        row(341, "VISIONEER", "04AF", 0x04A7, 0x04AF, 0x00000080, 0x01010000, 0x00000044),
        row(390, "PANASONIC", "KV-0FD0", 0x04DA, 0x0FD0, 0x01400020, 0x00000000, 0x00000301),
        row(396, "PANASONIC", "KV-0E6A", 0x04DA, 0x0E6A, 0x00400120, 0x00080001, 0x00002084),
        scsiRow(408, "MATSHITA", "KV_S2025C", 0x0000, 0x0000, 0x00000020, 0x00000000, 0x00000000),
        scsiRow(445, "B+H", "2000F", 0x0000, 0x0000, 0x00000000, 0x00000000, 0x00000000),
    };
    return rows;
}

const DeviceProfile* tellingRow(int number)
{
    for (const DeviceProfile& profile : tellingRows()) {
        if (profile.row == number)
            return &profile;
    }
    return nullptr;
}

DeviceProfile familyProfile(Framing framing)
{
    DeviceProfile profile = row(-1, "ONDREL", "SIMULATED", 0x0638, 0x0F00 + static_cast<int>(framing), 0, 0, 0);
    profile.framing = framing;
    return profile;
}

void installFamilyAnswers(ScsiTarget& target, const DeviceProfile& profile)
{
    if (profile.framing == Framing::Control) {
        target.answer(0xE3, [&target](const Bytes&, const Bytes&) {
            return controlFamilySense(target.takeSense());
        });
    }
}

}  // namespace scannersim
