// The driver's device table: how a scanner is recognised (SCSI INQUIRY
// strings and/or USB identifiers), the names shown for it, and the three
// feature words whose bits choose its family and quirks.
//
// Rows keep the order in which the driver probes them; keys repeat where
// one identifier serves several models, and the first row that fits wins.
// Most rows came without their feature words: they carry the family their
// maker implies and no quirk bits (words_given is false), and attaching one
// says so once on standard error.

#ifndef ONDREL_SCANNERS_DRIVER_DEVICE_TABLE_HPP
#define ONDREL_SCANNERS_DRIVER_DEVICE_TABLE_HPP

#include <cstddef>
#include <cstdint>

struct device_table_row {
    const char* scsi_vendor;    // null when the row is not probed over SCSI
    const char* scsi_product;
    std::uint16_t usb_vendor_id;  // 0 for none
    std::uint16_t usb_product_id;
    const char* shown_vendor;   // null: the INQUIRY vendor is shown
    const char* shown_model;
    std::uint32_t feature_word1;
    std::uint32_t feature_word2;
    std::uint32_t feature_word3;  // bits 16 to 31 hold a signed 16-bit value
    bool words_given;  // false: family defaults stand in for the unknown words
};

constexpr std::size_t kDeviceTableRows = 448;
extern const device_table_row driver_device_table[kDeviceTableRows];

// The row's number in the table.
inline std::size_t table_row_number(const device_table_row* row)
{
    return static_cast<std::size_t>(row - driver_device_table);
}

// Families and quirks by feature_word1 bit.
constexpr std::uint32_t kWord1ResetAtOpen = 1u << 0;
constexpr std::uint32_t kWord1ScanPartner = 1u << 1;
constexpr std::uint32_t kWord1Fujitsu = 1u << 2;
constexpr std::uint32_t kWord1CanonDr = 1u << 3;
constexpr std::uint32_t kWord1ControlRequest = 1u << 4;
constexpr std::uint32_t kWord1Panasonic = 1u << 5;
constexpr std::uint32_t kWord1Film = 1u << 6;
constexpr std::uint32_t kWord1NoButtons = 1u << 8;
constexpr std::uint32_t kWord1LargeFlatbed = 1u << 9;
constexpr std::uint32_t kWord1NoBackgroundFromInquiry = 1u << 13;
constexpr std::uint32_t kWord1SimplexCanonDr = 1u << 14;
constexpr std::uint32_t kWord1KeepRearOffset = 1u << 17;
constexpr std::uint32_t kWord1ClearWindowPersists = 1u << 19;
constexpr std::uint32_t kWord1ClearGammaPersists = 1u << 20;
constexpr std::uint32_t kWord1InvertMirrorBytes = 1u << 21;
constexpr std::uint32_t kWord1JpegTransfer = 1u << 22;
constexpr std::uint32_t kWord1WindowCode9AB0 = 1u << 15;  // plain family: window bytes 34-35
constexpr std::uint32_t kWord1LineartAsGrey = 1u << 24;
constexpr std::uint32_t kWord1NoAdfBack = 1u << 25;
constexpr std::uint32_t kWord1ResolutionList = 1u << 26;     // the device scans at listed resolutions only
constexpr std::uint32_t kWord1WidePaper = 1u << 27;          // Canon DR probe
constexpr std::uint32_t kWord1LimitedResolutions = 1u << 27; // the resolution lists: the limited ones
constexpr std::uint32_t kWord1SetWindowPersists = 1u << 28;
constexpr std::uint32_t kWord1SetGammaPersists = 1u << 29;
constexpr std::uint32_t kWord1ButtonsOnInterrupt = 1u << 7;    // button events come on the interrupt pipe
constexpr std::uint32_t kWord1HalvedCalibrationReads = 1u << 11;
constexpr std::uint32_t kWord1ShadingPerChannel = 1u << 16;   // gains uploaded one channel at a time
constexpr std::uint32_t kWord1BackgroundInterlaced = 1u << 18; // front and rear background lines alternate
constexpr std::uint32_t kWord1BackgroundByLine = 1u << 23;    // background lines read one per command
constexpr std::uint32_t kWord1SecondButtonStops = 1u << 30;

// feature_word2 bits.
constexpr std::uint32_t kWord2SoftwareLineart = 1u << 0;  // lineart and thresholds done here, not in the device
constexpr std::uint32_t kWord2NoQualityScan = 1u << 3;
constexpr std::uint32_t kWord2FlushFeeder = 1u << 5;
constexpr std::uint32_t kWord2FlushReleasesUnit1 = 1u << 7;
constexpr std::uint32_t kWord2MediaCheckTwice = 1u << 12;
constexpr std::uint32_t kWord2FeederMinimum = 1u << 14;  // feeder areas of at least 88.9 mm
constexpr std::uint32_t kWord2GreyAsColor = 1u << 19;
constexpr std::uint32_t kWord2NoTransparencyAccessory = 1u << 2;
constexpr std::uint32_t kWord2SetOverscan = 1u << 8;
constexpr std::uint32_t kWord2ClearOverscan = 1u << 9;
constexpr std::uint32_t kWord2BackgroundRaster = 1u << 11;
constexpr std::uint32_t kWord2LongScans = 1u << 13;
constexpr std::uint32_t kWord2DoubleGranularity = 1u << 15;
constexpr std::uint32_t kWord2BatchFlag = 1u << 16;
constexpr std::uint32_t kWord2PackLines = 1u << 17;
constexpr std::uint32_t kWord2AllResolutions = 1u << 18;
constexpr std::uint32_t kWord2NoFeeder = 1u << 20;
constexpr std::uint32_t kWord2LargeTransfers = 1u << 24;
constexpr std::uint32_t kWord2NumberedButtons = 1u << 6;  // buttons 1:email, 2:copy, 3:scan; no profile number

// feature_word3 bits.
constexpr std::uint32_t kWord3StatusOnInterrupt = 1u << 0;  // Canon DR: sized data; Panasonic: MFPP
constexpr std::uint32_t kWord3ProbeFirmware = 1u << 1;      // Canon DR: counted data; Panasonic: flatbed
constexpr std::uint32_t kWord3SecondDevice = 1u << 2;       // Panasonic: duplex
constexpr std::uint32_t kWord3NarrowLine = 1u << 3;         // Fujitsu; clears detects_accessories
constexpr std::uint32_t kWord3MechDeskew = 1u << 5;         // Panasonic
constexpr std::uint32_t kWord3Profiles = 1u << 6;           // Fujitsu
constexpr std::uint32_t kWord3NoColorMatrix = 1u << 7;
constexpr std::uint32_t kWord3GreyOnlyOrOverscan = 1u << 8; // Canon DR grey-only models; plain: overscan doubled
constexpr std::uint32_t kWord3CanonDrProfiles = 1u << 11;
constexpr std::uint32_t kWord3LongPaper = 1u << 12;         // Canon DR
constexpr std::uint32_t kWord3NoBrightness = 1u << 13;      // Panasonic window
// Second meanings of the bits above, where other routines read them.
constexpr std::uint32_t kWord3CapRearShift = 1u << 0;       // the rear shift stays inside the page
constexpr std::uint32_t kWord3NoFeederLength = 1u << 1;     // Fujitsu window without byte 43
constexpr std::uint32_t kWord3ScanMode2 = 1u << 6;          // Canon DR mode pages E5; Panasonic window byte 41
constexpr std::uint32_t kWord3PaperSensor = 1u << 7;        // Canon DR media check; Panasonic roller count of 16
constexpr std::uint32_t kWord3RollerCount18 = 1u << 8;      // Panasonic
constexpr std::uint32_t kWord3NoMediaCheck = 1u << 9;       // Canon DR
constexpr std::uint32_t kWord3LineCalibration = 1u << 3;    // Canon DR: dark and white lines read by the device
constexpr std::uint32_t kWord3FixedCalibration = 1u << 4;   // Canon DR: fixed gains, 40-byte blocks, shading upload;
                                                            // plain: one-channel gains go with qualifier 02
constexpr std::uint32_t kWord3PlainButtons = 1u << 5;       // Fujitsu: "scan" alone; Canon DR: buttons 1 to 3;
                                                            // plain: no per-channel gain upload
constexpr std::uint32_t kWord3SimplexDuplexButtons = 1u << 6;  // also: a second panel packet; Canon DR 40-byte blocks

// The rear sensor's offset in tenths of a millimetre: the signed 16 bits in
// feature_word3's high half.
inline int rear_offset_tenths(std::uint32_t word3)
{
    return static_cast<std::int16_t>(word3 >> 16);
}

// The 3-bit operator panel code in feature_word3 bits 9 to 11.
inline unsigned panel_code(std::uint32_t word3)
{
    return (word3 >> 9) & 0x7;
}

// Families, tested in this order: Fujitsu, Canon DR, Panasonic, control
// request; a row with none of their bits, or no row, is plain Avision.
enum device_family {
    FAMILY_PLAIN,
    FAMILY_FUJITSU,
    FAMILY_CANON_DR,
    FAMILY_PANASONIC,
    FAMILY_CONTROL_REQUEST,
};

inline device_family family_of(const device_table_row* row)
{
    const std::uint32_t word1 = row ? row->feature_word1 : 0;
    if (word1 & kWord1Fujitsu)
        return FAMILY_FUJITSU;
    if (word1 & kWord1CanonDr)
        return FAMILY_CANON_DR;
    if (word1 & kWord1Panasonic)
        return FAMILY_PANASONIC;
    if (word1 & kWord1ControlRequest)
        return FAMILY_CONTROL_REQUEST;
    return FAMILY_PLAIN;
}

#endif
