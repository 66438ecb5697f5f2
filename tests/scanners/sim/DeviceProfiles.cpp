// Who the simulated scanners are.
//
// The telling rows' identifiers and words are the device table's; their
// INQUIRY strings are the row's SCSI strings where it has them (scsiRow),
// else a maker and model in the row's spirit. Other rows take their keys and
// names from the driver's table and a family from their USB maker, as the
// table's policy for rows without known words says (not from the table's
// own words, so a wrong derivation there shows): USB vendor 04C5 Fujitsu,
// 1083 and 04A9 Canon DR, 04DA and the SCSI maker MATSHITA Panasonic.

#include "DeviceProfiles.hpp"

#include "scanners/driver/DeviceTable.hpp"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace scannersim {

namespace {

// Builds the profiles that simulated scanners take on, each from a device-table row or a framing
// family. profileForRow() prefers the handwritten list of tellingRows() and otherwise derives a
// profile from the driver's table, guessing the family bits of the first feature word. Both ways
// go through row(), where framingOf() turns the feature words into the command framing.
// secondDevice() and familyProfile() make profiles that stand for no table row, marked by row
// number -1.
constexpr std::uint32_t kFujitsu = 1u << 2;
constexpr std::uint32_t kCanonDr = 1u << 3;
// derivedWord1() does not set this bit, so Control framing comes from handwritten words such as
// row 10's 0x09400090, whose low byte 0x90 holds bit 4.
constexpr std::uint32_t kControl = 1u << 4;
constexpr std::uint32_t kPanasonic = 1u << 5;
// Not a framing of its own: framingOf() ignores this bit, so a row with it alone is framed as
// Avision. It matters to readsExtendedWindow().
constexpr std::uint32_t kScanPartner = 1u << 1;
// feature_word2: the driver packs the device's lines, which come with their
// colour channels one after the other.
constexpr std::uint32_t kPlanarLines = 1u << 17;

using Kind = ScannerTraits::Kind;

// The framing has to be set before statusOnInterrupt, which reads it: bit 0 of word3 means status
// on interrupt only under Avision framing, while framingOf() reads the same bit differently for
// Canon DR and Panasonic. Word2 can switch planar lines on but does not switch off what the traits
// already say.
DeviceProfile row(int number, const char* vendor, const char* product, std::uint16_t usbVendor,
                  std::uint16_t usbProduct, std::uint32_t word1, std::uint32_t word2, std::uint32_t word3,
                  ScannerTraits traits)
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
    profile.identityPages = true;
    profile.traits = traits;
    if (word2 & kPlanarLines)
        profile.traits.planarLines = true;
    return profile;
}

DeviceProfile scsiRow(int number, const char* vendor, const char* product, std::uint16_t usbVendor,
                      std::uint16_t usbProduct, std::uint32_t word1, std::uint32_t word2, std::uint32_t word3,
                      ScannerTraits traits)
{
    DeviceProfile profile = row(number, vendor, product, usbVendor, usbProduct, word1, word2, word3, traits);
    profile.scsiRow = true;
    return profile;
}

// A sheet feeder of letter width taking legal paper.
ScannerTraits feeder(bool duplex, int dpi = 600)
{
    // The width keeps the default of ScannerTraits. The length is 14 inches: 14 * 25.4 = 355.6 mm.
    ScannerTraits traits;
    traits.kind = Kind::Sheetfed;
    traits.opticalDpi = traits.maxDpi = dpi;
    traits.adf = true;
    traits.duplex = duplex;
    traits.lengthMm = 355.6;
    return traits;
}

// Sets the resolutions alone; kind and scan area stay at the defaults of ScannerTraits unless the
// row changes them through with().
ScannerTraits flatbed(int dpi, int maxDpi)
{
    ScannerTraits traits;
    traits.opticalDpi = dpi;
    traits.maxDpi = maxDpi;
    return traits;
}

// Changes a copy and returns it, so a row's traits can be written as one expression in the list.
// The callable must take its argument by reference, or its changes are lost.
template <class Change>
ScannerTraits with(ScannerTraits traits, Change change)
{
    change(traits);
    return traits;
}

// A device memory whose first use was never recorded.
void neverUsed(ScannerTraits& traits)
{
    // The two offsets differ, so front and rear values taken for each other would show.
    traits.nvram = true;
    traits.everUsed = false;
    traits.xOffsetFront = 12;
    traits.xOffsetRear = 34;
}

// The USB maker decides first, then the SCSI maker, and the model name last: a 04C5 device with
// ScanPartner in its name still counts as Fujitsu. A row that matches nothing gets 0, which
// framingOf() takes as Avision.
std::uint32_t derivedWord1(const device_table_row& entry)
{
    switch (entry.usb_vendor_id) {
    case 0x04C5: return kFujitsu;
    case 0x1083:
    case 0x04A9: return kCanonDr;
    case 0x04DA: return kPanasonic;
    default: break;
    }
    if (entry.scsi_vendor && std::string(entry.scsi_vendor) == "MATSHITA")
        return kPanasonic;
    const std::string model = entry.shown_model ? entry.shown_model : entry.scsi_product ? entry.scsi_product : "";
    return model.find("ScanPartner") != std::string::npos ? kScanPartner : 0;
}

// The maker an INQUIRY answer of a row without SCSI strings or names gives.
const char* makerOf(std::uint16_t usbVendor)
{
    switch (usbVendor) {
    case 0x0638: return "AVISION";
    case 0x04C5: return "FUJITSU";
    case 0x1083:
    case 0x04A9: return "CANON";
    case 0x04DA: return "MATSHITA";
    case 0x04A7: return "XEROX";
    case 0x03F0: return "HP";
    default: return "SCANNER";
    }
}

// Cuts the text to at most `width` characters; it must not be null. The cast to unsigned char is
// needed because toupper is undefined for negative values other than EOF.
std::string upper(const char* text, std::size_t width)
{
    std::string result;
    for (const char* c = text; *c && result.size() < width; ++c)
        result += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    return result;
}

// Avision and Control framing fall to the flatbed; the document scanner families get a duplex
// feeder at 600 dpi.
ScannerTraits familyDefault(Framing framing)
{
    switch (framing) {
    case Framing::Fujitsu:
    case Framing::CanonDr:
    case Framing::CanonDrSized:
    case Framing::CanonDrCounted:
    case Framing::Panasonic:
    case Framing::Mfpp: return feeder(true);
    default: return flatbed(600, 1200);
    }
}

// A scanner is recognised by the pair; the product number alone is not enough.
struct UsbKey {
    std::uint16_t vendor, product;
};

// Canon contact image sensors: segment layout I, layout II, and one read
// in order.
constexpr UsbKey kContactLayoutOne[] = {{0x1083, 0x1617}, {0x1083, 0x161B}, {0x1083, 0x161D}, {0x1083, 0x1640}};
constexpr UsbKey kContactLayoutTwo[] = {{0x1083, 0x164A}, {0x1083, 0x1651}, {0x1083, 0x1661}};
constexpr UsbKey kContactInOrder[] = {{0x1083, 0x1658}};

template <std::size_t N>
bool listed(const DeviceProfile& profile, const UsbKey (&keys)[N])
{
    for (const UsbKey& key : keys) {
        if (key.vendor == profile.usbVendor && key.product == profile.usbProduct)
            return true;
    }
    return false;
}

// A contact sensor's three segments of 1696 pixels at 600 dpi, the middle
// one three quarters of it in layout I: read to whole pixels at the
// multiples of 75 dpi.
constexpr double kContactSensorWidthMm = 3 * 1696 * 25.4 / 600;

// Indexes the table without a check, so the caller must have tested the range, as profileForRow()
// does.
DeviceProfile derivedRow(int number)
{
    const device_table_row& entry = driver_device_table[static_cast<std::size_t>(number)];
    std::string vendor, product;
    if (entry.scsi_vendor) {
        vendor = entry.scsi_vendor;
        product = entry.scsi_product ? entry.scsi_product : "";
    } else if (entry.shown_vendor) {
        // An INQUIRY answer has 8 characters for the vendor and 16 for the product. A row with a
        // shown vendor must have a shown model too, as it is read here without a null test.
        vendor = upper(entry.shown_vendor, 8);
        product = std::string(entry.shown_model).substr(0, 16);
    } else {
        // With no names at all the product is the USB product number in four hex digits: 0x0A5C
        // gives "0A5C", with the maker looked up from the USB vendor.
        char id[8];
        std::snprintf(id, sizeof id, "%04X", entry.usb_product_id);
        vendor = makerOf(entry.usb_vendor_id);
        product = id;
    }
    // Only the first word is derived. With the other two at 0, a derived row gets neither planar
    // lines nor status on interrupt, and its framing is the plain one of its family, not
    // CanonDrSized, CanonDrCounted or Mfpp.
    const std::uint32_t word1 = derivedWord1(entry);
    DeviceProfile profile = row(number, vendor.c_str(), product.c_str(), entry.usb_vendor_id, entry.usb_product_id,
                                word1, 0, 0, familyDefault(framingOf(word1, 0)));
    profile.scsiRow = entry.scsi_vendor != nullptr;
    // Needs the finished profile, since the layout is looked up by framing and USB numbers. The
    // width becomes 3 * 1696 = 5088 pixels at 600 dpi, about 215.4 mm.
    if (contactSensorLayout(profile) != 0)
        profile.traits.widthMm = kContactSensorWidthMm;
    return profile;
}

}  // namespace

// The order of the tests settles words with several family bits: Fujitsu wins over Canon DR, then
// Panasonic, then Control. Within Canon DR, bit 0 of word3 wins over bit 1. Row 390 has 0x20 in
// word1 and 0x301 in word3, so it becomes Mfpp.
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

bool scansSidesInTwoPasses(const DeviceProfile& profile)
{
    return profile.traits.duplex && profile.traits.accessories;
}

// The ScanPartner bit overrules the trait. Row 180 has the trait and not the bit, so it reads the
// extended window.
bool readsExtendedWindow(const DeviceProfile& profile)
{
    return profile.traits.extendedProtocol && !(profile.word1 & kScanPartner);
}

// The range test relies on the three Canon DR framings standing together in the enum, CanonDr
// first and CanonDrCounted last. 0 means no listed contact sensor; 1083:1640 gives 1 and 1083:1658
// gives 3.
int contactSensorLayout(const DeviceProfile& profile)
{
    if (profile.framing < Framing::CanonDr || profile.framing > Framing::CanonDrCounted)
        return 0;
    return listed(profile, kContactLayoutOne)   ? 1
           : listed(profile, kContactLayoutTwo) ? 2
           : listed(profile, kContactInOrder)   ? 3
                                                : 0;
}

// Built once, on the first call, and constant from then on, so references and pointers into the
// list stay valid for the rest of the run.
const std::vector<DeviceProfile>& tellingRows()
{
    static const std::vector<DeviceProfile> rows = [] {
        // The order matters: the second devices below are set by position, not row number. Index 2
        // is row 57 (0A5C, second 0A5D) and index 10 is row 341 (04AF, second 04B0). A row
        // inserted before them shifts both.
        std::vector<DeviceProfile> made = {
            row(5, "AVISION", "AV122", 0x0638, 0x0A33, 0x36040080, 0x00000880, 0x00760040,
                with(feeder(true), neverUsed)),
            row(10, "AVISION", "AV2C5A", 0x0638, 0x2C5A, 0x09400090, 0x00000000, 0x00000200,
                with(feeder(true), [](ScannerTraits& t) {
                    t.nvram = true;
                    t.xOffsetFront = 5;
                    t.xOffsetRear = 7;
                })),
            row(57, "AVISION", "AV320", 0x0638, 0x0A5C, 0x40000080, 0x01000010, 0x00000004, feeder(true)),
            row(125, "AVISION", "AV0AA9", 0x0638, 0x0AA9, 0x02000101, 0x00000000, 0x00000080,
                with(flatbed(1200, 2400), [](ScannerTraits& t) { t.asicCode = 3; })),
            row(129, "CANON", "DR-162C", 0x1083, 0x162C, 0x0B000008, 0x00020401, 0x00500084,
                with(feeder(true), [](ScannerTraits& t) { t.widthMm = 254; })),
            row(149, "CANON", "DR-1614", 0x1083, 0x1614, 0x06004008, 0x01000001, 0x00000000, feeder(true)),
            scsiRow(166, "HP", "ScanJet 5300C", 0x03F0, 0x0701, 0x00000000, 0x00000000, 0x00000001,
                    with(flatbed(1200, 2400), [](ScannerTraits& t) {
                        t.accessories = t.transparency = true;
                        t.buttons = 4;
                    })),
            scsiRow(180, "MINOLTA", "FS-V4", 0x0686, 0x400E, 0x80000040, 0x00000000, 0x00000020,
                    with(flatbed(5400, 5400), [](ScannerTraits& t) {
                        // Turns the flatbed into a film scanner whose area is one 35 mm frame, 36
                        // by 24 mm.
                        t.kind = Kind::Film;
                        t.extendedProtocol = true;
                        t.widthMm = 36;
                        t.lengthMm = 24;
                    })),
            row(205, "FUJITSU", "fi-132B", 0x04C5, 0x132B, 0x00400004, 0x00080000, 0x00000025,
                with(feeder(true), [](ScannerTraits& t) { t.everUsed = false; })),
            row(284, "KODAK", "i1120", 0x040A, 0x6013, 0x06040080, 0x00000820, 0x006D0100,
                with(feeder(true), [](ScannerTraits& t) { t.nvram = true; })),
            row(341, "XEROX", "04AF", 0x04A7, 0x04AF, 0x00000080, 0x01010000, 0x00000044, feeder(true)),
            row(390, "MATSHITA", "KV-0FD0", 0x04DA, 0x0FD0, 0x01400020, 0x00000000, 0x00000301, feeder(false)),
            row(396, "MATSHITA", "KV-0E6A", 0x04DA, 0x0E6A, 0x00400120, 0x00080001, 0x00002084, feeder(true)),
            scsiRow(408, "MATSHITA", "KV_S2025C", 0x0000, 0x0000, 0x00000020, 0x00000000, 0x00000000, feeder(true)),
            scsiRow(445, "B+H", "2000F", 0x0000, 0x0000, 0x00000000, 0x00000000, 0x00000000, feeder(false)),
        };
        // Scanners whose rows look for a second USB device have one: the
        // product after theirs, 04B0 for Visioneer's.
        made[2].secondProduct = 0x0A5D;
        made[10].secondProduct = 0x04B0;
        return made;
    }();
    return rows;
}

// Null is an ordinary answer: it tells profileForRow() to derive the row instead.
const DeviceProfile* tellingRow(int number)
{
    for (const DeviceProfile& profile : tellingRows()) {
        if (profile.row == number)
            return &profile;
    }
    return nullptr;
}

// Returns a copy, so a test may alter its profile without touching the shared list.
DeviceProfile profileForRow(int number)
{
    if (const DeviceProfile* telling = tellingRow(number))
        return *telling;
    // Negative numbers are refused before the cast to an unsigned type. This check is what keeps
    // derivedRow() inside the table.
    if (number < 0 || static_cast<std::size_t>(number) >= kDeviceTableRows)
        throw std::out_of_range("no device-table row " + std::to_string(number));
    return derivedRow(number);
}

// Keeps the scanner's framing, words and traits and changes only its identity. The scanner must
// have a secondProduct, or the result has product number 0. Clearing the field in the copy keeps
// the second device from announcing a third.
DeviceProfile secondDevice(const DeviceProfile& scanner)
{
    DeviceProfile second = scanner;
    second.row = -1;
    second.usbProduct = scanner.secondProduct;
    second.secondProduct = 0;
    second.identityPages = false;
    return second;
}

// With all words at 0, row() settles on Avision, so the wanted framing is put in afterwards. The
// words stay 0 and no longer lead to that framing through framingOf(). Adding the enum value to
// 0x0F00 gives each family its own product number.
DeviceProfile familyProfile(Framing framing)
{
    DeviceProfile profile = row(-1, "ONDREL", "SIMULATED", 0x0638, 0x0F00 + static_cast<int>(framing), 0, 0, 0, {});
    profile.framing = framing;
    profile.identityPages = false;
    return profile;
}

}  // namespace scannersim
