// The driver's device table as data: one row per line, in probing order,
// numbered in the comment that ends it.
//
// Rows marked derived stand for models whose feature words are not known:
// USB vendor 04C5 is Fujitsu, 1083 and 04A9 Canon DR, 04DA and the SCSI
// maker MATSHITA Panasonic, and ScanPartner models get their quirk bit;
// every other derived row is plain Avision. Their SCSI strings are the listed maker as the scanners spell it
// (HP, MINOLTA, MATSHITA, else in capitals) and the model, cut to the 8 and
// 16 characters an INQUIRY answer holds.

#include "scanners/driver/DeviceTable.hpp"

namespace {

// Last field of a row whose three feature words are listed as known for that model. The flag can't
// be worked out from the words: rows 408 and 409 both hold 0x00000020, 0, 0, yet the first is
// given and the second derived, and row 445 is given with all three words zero. Given words still
// include the family bit that derived rows of the same USB vendor carry: row 205 (vendor 04C5) has
// 0x00400004, which contains 0x00000004. A new given row for such a vendor therefore needs the
// full word, not just the extra bits.
constexpr bool kGiven = true;
// Last field of a row whose feature words follow from its maker alone. In such rows only the first
// word can be non-zero, and it holds at most one bit: 0x00000002 for ScanPartner, 0x00000004 for
// USB vendor 04C5, 0x00000008 for 1083 and 04A9, 0x00000020 for 04DA and MATSHITA, else 0. Row
// 196, FUJITSU ScanStation, has neither a USB vendor nor a ScanPartner model, so its word stays 0.
// When a model's real words become known, change the words and this flag together, because the row
// initialisers are positional and nothing here ties one to the other.
constexpr bool kDerived = false;

}  // namespace

// clang-format off
const device_table_row driver_device_table[kDeviceTableRows] = {
    {"AVISION", "AV100CS", 0x0000, 0x0000, "Avision", "AV100CS", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 0
    {"AVISION", "AV100IIICS", 0x0000, 0x0000, "Avision", "AV100IIICS", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 1
    {"AVISION", "AV100S", 0x0000, 0x0000, "Avision", "AV100S", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 2
    {nullptr, nullptr, 0x0638, 0x0A27, "Avision", "AV120", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 3
    {nullptr, nullptr, 0x0638, 0x0A3C, "Avision", "AV121", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 4
    {nullptr, nullptr, 0x0638, 0x0A33, "Avision", "AV122", 0x36040080, 0x00000880, 0x00760040, kGiven},  // 5
    {nullptr, nullptr, 0x0638, 0x0A93, "Avision", "AV122C2", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 6
    {nullptr, nullptr, 0x0638, 0x1A54, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 7
    {nullptr, nullptr, 0x0638, 0x2B12, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 8
    {nullptr, nullptr, 0x0638, 0x2AFD, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 9
    {nullptr, nullptr, 0x0638, 0x2C5A, nullptr, nullptr, 0x09400090, 0x00000000, 0x00000200, kGiven},  // 10
    {nullptr, nullptr, 0x0638, 0x2D00, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 11
    {nullptr, nullptr, 0x0638, 0x2D02, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 12
    {nullptr, nullptr, 0x0638, 0x1A51, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 13
    {nullptr, nullptr, 0x0638, 0x2AFE, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 14
    {nullptr, nullptr, 0x0638, 0x2B21, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 15
    {nullptr, nullptr, 0x0638, 0x1A53, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 16
    {nullptr, nullptr, 0x0638, 0x1A55, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 17
    {nullptr, nullptr, 0x0638, 0x1A33, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 18
    {nullptr, nullptr, 0x0638, 0x2AB3, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 19
    {nullptr, nullptr, 0x0638, 0x2AD9, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 20
    {nullptr, nullptr, 0x0638, 0x2B1C, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 21
    {nullptr, nullptr, 0x0638, 0x0A24, "Avision", "AV210", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 22
    {nullptr, nullptr, 0x0638, 0x0A25, "Avision", "AV210", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 23
    {nullptr, nullptr, 0x0638, 0x0A3A, "Avision", "AV210C2", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 24
    {nullptr, nullptr, 0x0638, 0x0A2F, "Avision", "AV210C2-G", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 25
    {nullptr, nullptr, 0x0638, 0x1A35, "Avision", "AV210D2+", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 26
    {nullptr, nullptr, 0x0638, 0x0F03, "Avision", "DS320F", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 27
    {nullptr, nullptr, 0x0638, 0x0A23, "Avision", "AV220", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 28
    {nullptr, nullptr, 0x0638, 0x0A2A, "Avision", "AV220C2", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 29
    {nullptr, nullptr, 0x0638, 0x0A2C, "Avision", "AV220+", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 30
    {nullptr, nullptr, 0x0638, 0x0A2D, "Avision", "AV220C2-G", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 31
    {nullptr, nullptr, 0x0638, 0x0A2E, "Avision", "AV220C2-B", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 32
    {nullptr, nullptr, 0x0638, 0x0A94, "Avision", "AV220-G", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 33
    {nullptr, nullptr, 0x0638, 0x0AB8, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 34
    {nullptr, nullptr, 0x0638, 0x0ABF, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 35
    {nullptr, nullptr, 0x0638, 0x2A06, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 36
    {nullptr, nullptr, 0x0638, 0x0A2B, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 37
    {nullptr, nullptr, 0x0638, 0x1A31, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 38
    {nullptr, nullptr, 0x0638, 0x1A52, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 39
    {nullptr, nullptr, 0x0638, 0x2B72, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 40
    {nullptr, nullptr, 0x0638, 0x2B96, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 41
    {nullptr, nullptr, 0x0638, 0x2CDE, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 42
    {nullptr, nullptr, 0x0638, 0x2B97, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 43
    {nullptr, nullptr, 0x0638, 0x2CDF, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 44
    {nullptr, nullptr, 0x0638, 0x2C3A, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 45
    {nullptr, nullptr, 0x0638, 0x2C3C, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 46
    {nullptr, nullptr, 0x0638, 0x2C3A, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 47
    {nullptr, nullptr, 0x0638, 0x2C1C, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 48
    {nullptr, nullptr, 0x0638, 0x2CD8, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 49
    {nullptr, nullptr, 0x0638, 0x2BF6, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 50
    {nullptr, nullptr, 0x0638, 0x2BB1, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 51
    {nullptr, nullptr, 0x0638, 0x2CD9, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 52
    {nullptr, nullptr, 0x0638, 0x2BB2, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 53
    {nullptr, nullptr, 0x0638, 0x2CDA, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 54
    {nullptr, nullptr, 0x0638, 0x2ACF, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 55
    {nullptr, nullptr, 0x0638, 0x2B5E, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 56
    {nullptr, nullptr, 0x0638, 0x0A5C, "Avision", "AV320", 0x40000080, 0x01000010, 0x00000004, kGiven},  // 57
    {nullptr, nullptr, 0x0638, 0x0A96, "Avision", "AV320+", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 58
    {nullptr, nullptr, 0x0638, 0x1A30, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 59
    {nullptr, nullptr, 0x0638, 0x2AA1, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 60
    {nullptr, nullptr, 0x0638, 0x2D62, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 61
    {nullptr, nullptr, 0x0638, 0x2D62, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 62
    {"AVISION", "AV240SC", 0x0000, 0x0000, "Avision", "AV240SC", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 63
    {"AVISION", "AV260CS", 0x0000, 0x0000, "Avision", "AV260CS", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 64
    {"AVISION", "AV360CS", 0x0000, 0x0000, "Avision", "AV360CS", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 65
    {"AVISION", "AV363CS", 0x0000, 0x0000, "Avision", "AV363CS", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 66
    {"AVISION", "AV420CS", 0x0000, 0x0000, "Avision", "AV420CS", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 67
    {"AVISION", "AV6120", 0x0000, 0x0000, "Avision", "AV6120", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 68
    {"AVISION", "AV610", 0x0638, 0x0A18, "Avision", "AV610", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 69
    {nullptr, nullptr, 0x0638, 0x0A18, "Avision", "AV600U Plus", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 70
    {nullptr, nullptr, 0x0638, 0x0A1D, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 71
    {nullptr, nullptr, 0x0638, 0x0A5E, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 72
    {nullptr, nullptr, 0x0638, 0x1A50, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 73
    {nullptr, nullptr, 0x0638, 0x2B0A, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 74
    {nullptr, nullptr, 0x0638, 0x2CFB, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 75
    {nullptr, nullptr, 0x0638, 0x2BA9, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 76
    {nullptr, nullptr, 0x0638, 0x1A60, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 77
    {nullptr, nullptr, 0x0638, 0x2AA9, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 78
    {nullptr, nullptr, 0x0638, 0x0A41, "Avision", "AM/MF3000 Series", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 79
    {nullptr, nullptr, 0x0638, 0x0A16, "AVision", "DS610CU", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 80
    {nullptr, nullptr, 0x0638, 0x0F08, "Avision", "DS100", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 81
    {"AVISION", "AV620CS", 0x0000, 0x0000, "Avision", "AV620CS", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 82
    {"AVISION", "AV620CS Plus", 0x0000, 0x0000, "Avision", "AV620CS Plus", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 83
    {"AVISION", "AV630CS", 0x0000, 0x0000, "Avision", "AV630CS", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 84
    {"AVISION", "AV630CSL", 0x0000, 0x0000, "Avision", "AV630CSL", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 85
    {"AVISION", "AV6240", 0x0000, 0x0000, "Avision", "AV6240", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 86
    {nullptr, nullptr, 0x0638, 0x0A13, "Avision", "AV600U", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 87
    {"AVISION", "AV660S", 0x0000, 0x0000, "Avision", "AV660S", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 88
    {"AVISION", "AV680S", 0x0000, 0x0000, "Avision", "AV680S", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 89
    {"AVISION", "AV690U", 0x0000, 0x0000, "Avision", "AV690U", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 90
    {"AVISION", "AV800S", 0x0000, 0x0000, "Avision", "AV800S", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 91
    {"AVISION", "AV810C", 0x0000, 0x0000, "Avision", "AV810C", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 92
    {"AVISION", "AV820", 0x0000, 0x0000, "Avision", "AV820", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 93
    {"AVISION", "AV820C", 0x0000, 0x0000, "Avision", "AV820C", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 94
    {"AVISION", "AV820C Plus", 0x0000, 0x0000, "Avision", "AV820C Plus", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 95
    {"AVISION", "AV830C", 0x0000, 0x0000, "Avision", "AV830C", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 96
    {"AVISION", "AV830C Plus", 0x0000, 0x0000, "Avision", "AV830C Plus", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 97
    {"AVISION", "AV880", 0x0000, 0x0000, "Avision", "AV880", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 98
    {"AVISION", "AV880C", 0x0000, 0x0000, "Avision", "AV880C", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 99
    {nullptr, nullptr, 0x0638, 0x0A84, "Avision", "FB2080E", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 100
    {nullptr, nullptr, 0x0638, 0x2A1F, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 101
    {nullptr, nullptr, 0x0638, 0x1A36, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 102
    {nullptr, nullptr, 0x0638, 0x2AD5, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 103
    {nullptr, nullptr, 0x0638, 0x2AF8, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 104
    {nullptr, nullptr, 0x0638, 0x2B7A, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 105
    {"AVISION", "AV3200C", 0x0000, 0x0000, "Avision", "AV3200C", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 106
    {"AVISION", "AV3200SU", 0x0638, 0x0A4E, "Avision", "AV3200SU", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 107
    {nullptr, nullptr, 0x0638, 0x2A3E, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 108
    {"AVISION", "AV3730SU", 0x0638, 0x0A4F, "Avision", "AV3730SU", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 109
    {"AVISION", "AV3750SU", 0x0638, 0x0A65, "Avision", "AV3750SU", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 110
    {"AVISION", "AV3800C", 0x0000, 0x0000, "Avision", "AV3800C", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 111
    {"AVISION", "AV3850SU", 0x0638, 0x0A66, "Avision", "AV3850SU", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 112
    {nullptr, nullptr, 0x0638, 0x0A5A, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 113
    {"AVISION", "FB6000E", 0x0000, 0x0000, "Avision", "FB6000E", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 114
    {nullptr, nullptr, 0x0638, 0x0A82, "Avision", "FB6080E", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 115
    {nullptr, nullptr, 0x0638, 0x2A1E, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 116
    {nullptr, nullptr, 0x0638, 0x0A57, "Avision", "AV6200", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 117
    {"AVISION", "AV8000S", 0x0000, 0x0000, "Avision", "AV8000S", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 118
    {nullptr, nullptr, 0x0638, 0x0A4D, "Avision", "AV8050U", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 119
    {"AVISION", "AV8300", 0x0638, 0x0A40, "Avision", "AV8300", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 120
    {"AVISION", "AV8350", 0x0638, 0x0A68, "Avision", "AV8350", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 121
    {nullptr, nullptr, 0x0638, 0x0A5A, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 122
    {nullptr, nullptr, 0x0638, 0x0A61, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 123
    {nullptr, nullptr, 0x0638, 0x0AA1, "Avision", "@V2500", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 124
    {nullptr, nullptr, 0x0638, 0x0AA9, nullptr, nullptr, 0x02000101, 0x00000000, 0x00000080, kGiven},  // 125
    {nullptr, nullptr, 0x0638, 0x0A45, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 126
    {nullptr, nullptr, 0x0638, 0x2B26, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 127
    {"AVISION", "AVA3", 0x0000, 0x0000, "Avision", "AVA3", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 128
    {nullptr, nullptr, 0x1083, 0x162C, nullptr, nullptr, 0x0B000008, 0x00020401, 0x00500084, kGiven},  // 129
    {nullptr, nullptr, 0x1083, 0x164C, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 130
    {nullptr, nullptr, 0x1083, 0x165F, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 131
    {nullptr, nullptr, 0x1083, 0x1646, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 132
    {nullptr, nullptr, 0x1083, 0x165B, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 133
    {nullptr, nullptr, 0x1083, 0x1651, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 134
    {nullptr, nullptr, 0x1083, 0x1640, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 135
    {nullptr, nullptr, 0x1083, 0x164A, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 136
    {nullptr, nullptr, 0x1083, 0x1658, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 137
    {nullptr, nullptr, 0x1083, 0x166C, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 138
    {nullptr, nullptr, 0x1083, 0x1661, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 139
    {nullptr, nullptr, 0x1083, 0x163F, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 140
    {nullptr, nullptr, 0x1083, 0x1657, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 141
    {nullptr, nullptr, 0x1083, 0x163E, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 142
    {nullptr, nullptr, 0x1083, 0x166D, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 143
    {nullptr, nullptr, 0x1083, 0x161B, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 144
    {nullptr, nullptr, 0x04A9, 0x160A, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 145
    {nullptr, nullptr, 0x04A9, 0x1601, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 146
    {nullptr, nullptr, 0x04A9, 0x1608, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 147
    {nullptr, nullptr, 0x1083, 0x161D, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 148
    {nullptr, nullptr, 0x1083, 0x1614, nullptr, nullptr, 0x06004008, 0x01000001, 0x00000000, kGiven},  // 149
    {nullptr, nullptr, 0x04A9, 0x1606, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 150
    {nullptr, nullptr, 0x1083, 0x1626, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 151
    {nullptr, nullptr, 0x1083, 0x1638, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 152
    {nullptr, nullptr, 0x1083, 0x1624, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 153
    {nullptr, nullptr, 0x1083, 0x1650, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 154
    {nullptr, nullptr, 0x1083, 0x164F, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 155
    {nullptr, nullptr, 0x04A9, 0x1607, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 156
    {nullptr, nullptr, 0x04A9, 0x1604, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 157
    {nullptr, nullptr, 0x1083, 0x1620, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 158
    {nullptr, nullptr, 0x1083, 0x1623, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 159
    {nullptr, nullptr, 0x04A9, 0x160B, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 160
    {nullptr, nullptr, 0x1083, 0x1622, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 161
    {nullptr, nullptr, 0x04A9, 0x1603, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 162
    {nullptr, nullptr, 0x1083, 0x1618, nullptr, nullptr, 0x00000008, 0x00000000, 0x00000000, kDerived},  // 163
    {nullptr, nullptr, 0x03F0, 0x3D05, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 164
    {nullptr, nullptr, 0x03F0, 0x3E05, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 165
    {"HP", "ScanJet 5300C", 0x03F0, 0x0701, "Hewlett-Packard", "ScanJet 5300C", 0x00000000, 0x00000000, 0x00000001, kGiven},  // 166
    {"HP", "ScanJet 5370C", 0x03F0, 0x0701, "Hewlett-Packard", "ScanJet 5370C", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 167
    {"HP", "ScanJet 7400c", 0x03F0, 0x0801, "Hewlett-Packard", "ScanJet 7400c", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 168
    {"HP", "ScanJet 7450c", 0x03F0, 0x0801, "Hewlett-Packard", "ScanJet 7450c", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 169
    {"HP", "ScanJet 7490c", 0x03F0, 0x0801, "Hewlett-Packard", "ScanJet 7490c", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 170
    {"HP", "ScanJet 8200/825", 0x03F0, 0x0B01, "Hewlett-Packard", "ScanJet 8200/8250", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 171
    {"HP", "ScanJet 8270/829", 0x03F0, 0x3905, "Hewlett-Packard", "ScanJet 8270/8290", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 172
    {nullptr, nullptr, 0x03F0, 0x3805, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 173
    {nullptr, nullptr, 0x03F0, 0x3B05, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 174
    {"MINOLTA", "Dimage Scan Dual", 0x0000, 0x0000, "Minolta", "Dimage Scan Dual I", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 175
    {"MINOLTA", "Scan Multi Pro", 0x0000, 0x0000, "Minolta", "Scan Multi Pro", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 176
    {"MINOLTA", "Dimage Scan Dual", 0x0638, 0x026A, "Minolta", "Dimage Scan Dual II", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 177
    {"MINOLTA", "Elite II", 0x0686, 0x4004, "Minolta", "Elite II", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 178
    {"MINOLTA", "Dimage Scan Dual", 0x0686, 0x400D, "Minolta", "Dimage Scan Dual III", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 179
    {"MINOLTA", "FS-V4", 0x0686, 0x400E, "Minolta", "Dimage Scan Elite 5400", 0x80000040, 0x00000000, 0x00000020, kGiven},  // 180
    {nullptr, nullptr, 0x132B, 0x0012, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 181
    {"MINOLTA", "SC-110", 0x0638, 0x0A15, "Minolta-QMS", "SC-110", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 182
    {"MINOLTA", "SC-215", 0x0638, 0x0A16, "Minolta-QMS", "SC-215", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 183
    {"MITSUBIS", "MCA-ADFC", 0x0000, 0x0000, "Mitsubishi", "MCA-ADFC", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 184
    {"MITSUBIS", "S1200C", 0x0000, 0x0000, "Mitsubishi", "S1200C", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 185
    {"MITSUBIS", "S600C", 0x0000, 0x0000, "Mitsubishi", "S600C", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 186
    {"MITSUBIS", "SS600", 0x0000, 0x0000, "Mitsubishi", "SS600", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 187
    {"FUJITSU", "ScanPartner", 0x0000, 0x0000, "Fujitsu", "ScanPartner", 0x00000002, 0x00000000, 0x00000000, kDerived},  // 188
    {"FUJITSU", "ScanPartner 10", 0x0000, 0x0000, "Fujitsu", "ScanPartner 10", 0x00000002, 0x00000000, 0x00000000, kDerived},  // 189
    {"FUJITSU", "ScanPartner 10C", 0x0000, 0x0000, "Fujitsu", "ScanPartner 10C", 0x00000002, 0x00000000, 0x00000000, kDerived},  // 190
    {"FUJITSU", "ScanPartner 15C", 0x0000, 0x0000, "Fujitsu", "ScanPartner 15C", 0x00000002, 0x00000000, 0x00000000, kDerived},  // 191
    {"FUJITSU", "ScanPartner 300C", 0x0000, 0x0000, "Fujitsu", "ScanPartner 300C", 0x00000002, 0x00000000, 0x00000000, kDerived},  // 192
    {"FUJITSU", "ScanPartner 600C", 0x0000, 0x0000, "Fujitsu", "ScanPartner 600C", 0x00000002, 0x00000000, 0x00000000, kDerived},  // 193
    {"FUJITSU", "ScanPartner 620C", 0x0000, 0x0000, "Fujitsu", "ScanPartner 620C", 0x00000002, 0x00000000, 0x00000000, kDerived},  // 194
    {"FUJITSU", "ScanPartner Jr", 0x0000, 0x0000, "Fujitsu", "ScanPartner Jr", 0x00000002, 0x00000000, 0x00000000, kDerived},  // 195
    {"FUJITSU", "ScanStation", 0x0000, 0x0000, "Fujitsu", "ScanStation", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 196
    {nullptr, nullptr, 0x04C5, 0x1029, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 197
    {nullptr, nullptr, 0x04C5, 0x1033, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 198
    {nullptr, nullptr, 0x04C5, 0x10EF, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 199
    {nullptr, nullptr, 0x04C5, 0x10FE, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 200
    {nullptr, nullptr, 0x04C5, 0x1135, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 201
    {nullptr, nullptr, 0x04C5, 0x1155, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 202
    {nullptr, nullptr, 0x04C5, 0x116F, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 203
    {nullptr, nullptr, 0x04C5, 0x13F4, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 204
    {nullptr, nullptr, 0x04C5, 0x132B, nullptr, nullptr, 0x00400004, 0x00080000, 0x00000025, kGiven},  // 205
    {nullptr, nullptr, 0x04C5, 0x13F3, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 206
    {nullptr, nullptr, 0x04C5, 0x11A2, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 207
    {nullptr, nullptr, 0x04C5, 0x159F, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 208
    {nullptr, nullptr, 0x04C5, 0x1041, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 209
    {nullptr, nullptr, 0x04C5, 0x10AE, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 210
    {nullptr, nullptr, 0x04C5, 0x1042, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 211
    {nullptr, nullptr, 0x04C5, 0x10AF, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 212
    {nullptr, nullptr, 0x04C5, 0x10CF, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 213
    {nullptr, nullptr, 0x04C5, 0x1078, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 214
    {nullptr, nullptr, 0x04C5, 0x1096, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 215
    {nullptr, nullptr, 0x04C5, 0x10E6, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 216
    {nullptr, nullptr, 0x04C5, 0x10F2, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 217
    {nullptr, nullptr, 0x04C5, 0x1097, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 218
    {nullptr, nullptr, 0x04C5, 0x10E0, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 219
    {nullptr, nullptr, 0x04C5, 0x10E1, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 220
    {nullptr, nullptr, 0x04C5, 0x10E2, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 221
    {nullptr, nullptr, 0x04C5, 0x114A, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 222
    {"FUJITSU", "fi-5650Cdj", 0x04C5, 0x10AD, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 223
    {nullptr, nullptr, 0x04C5, 0x1095, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 224
    {nullptr, nullptr, 0x04C5, 0x10E7, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 225
    {nullptr, nullptr, 0x04C5, 0x1213, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 226
    {nullptr, nullptr, 0x04C5, 0x146D, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 227
    {nullptr, nullptr, 0x04C5, 0x11FC, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 228
    {nullptr, nullptr, 0x04C5, 0x11EE, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 229
    {nullptr, nullptr, 0x04C5, 0x114F, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 230
    {nullptr, nullptr, 0x04C5, 0x1461, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 231
    {nullptr, nullptr, 0x04C5, 0x146B, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 232
    {nullptr, nullptr, 0x04C5, 0x1463, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 233
    {nullptr, nullptr, 0x04C5, 0x11F1, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 234
    {nullptr, nullptr, 0x04C5, 0x145F, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 235
    {nullptr, nullptr, 0x04C5, 0x146E, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 236
    {nullptr, nullptr, 0x04C5, 0x11EF, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 237
    {nullptr, nullptr, 0x04C5, 0x1464, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 238
    {nullptr, nullptr, 0x04C5, 0x146C, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 239
    {nullptr, nullptr, 0x04C5, 0x11F2, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 240
    {nullptr, nullptr, 0x04C5, 0x1460, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 241
    {nullptr, nullptr, 0x04C5, 0x11F3, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 242
    {nullptr, nullptr, 0x04C5, 0x11F4, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 243
    {nullptr, nullptr, 0x04C5, 0x1462, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 244
    {"FUJITSU", "fi-6140dj", 0x04C5, 0x114D, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 245
    {nullptr, nullptr, 0x04C5, 0x1150, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 246
    {nullptr, nullptr, 0x04C5, 0x114E, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 247
    {nullptr, nullptr, 0x04C5, 0x14BD, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 248
    {nullptr, nullptr, 0x04C5, 0x14AC, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 249
    {nullptr, nullptr, 0x04C5, 0x1176, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 250
    {nullptr, nullptr, 0x04C5, 0x1177, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 251
    {nullptr, nullptr, 0x04C5, 0x1174, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 252
    {nullptr, nullptr, 0x04C5, 0x1175, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 253
    {nullptr, nullptr, 0x04C5, 0x1178, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 254
    {nullptr, nullptr, 0x04C5, 0x119D, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 255
    {nullptr, nullptr, 0x04C5, 0x151E, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 256
    {nullptr, nullptr, 0x04C5, 0x151F, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 257
    {nullptr, nullptr, 0x04C5, 0x132E, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 258
    {nullptr, nullptr, 0x04C5, 0x132F, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 259
    {nullptr, nullptr, 0x04C5, 0x132C, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 260
    {nullptr, nullptr, 0x04C5, 0x14E7, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 261
    {nullptr, nullptr, 0x04C5, 0x14E6, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 262
    {nullptr, nullptr, 0x04C5, 0x14E3, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 263
    {nullptr, nullptr, 0x04C5, 0x14E1, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 264
    {nullptr, nullptr, 0x04C5, 0x14DF, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 265
    {nullptr, nullptr, 0x04C5, 0x14E8, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 266
    {nullptr, nullptr, 0x04C5, 0x14E5, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 267
    {nullptr, nullptr, 0x04C5, 0x14E4, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 268
    {nullptr, nullptr, 0x04C5, 0x14E0, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 269
    {nullptr, nullptr, 0x04C5, 0x14E2, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 270
    {nullptr, nullptr, 0x04C5, 0x132D, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 271
    {nullptr, nullptr, 0x04C5, 0x14BE, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 272
    {nullptr, nullptr, 0x04C5, 0x14B8, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 273
    {nullptr, nullptr, 0x04C5, 0x1521, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 274
    {nullptr, nullptr, 0x04C5, 0x1520, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 275
    {nullptr, nullptr, 0x04C5, 0x1522, nullptr, nullptr, 0x00000004, 0x00000000, 0x00000000, kDerived},  // 276
    {nullptr, nullptr, 0x040A, 0x6001, "Kodak", "i30", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 277
    {nullptr, nullptr, 0x040A, 0x6002, "Kodak", "i40", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 278
    {nullptr, nullptr, 0x040A, 0x6003, "Kodak", "i50", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 279
    {nullptr, nullptr, 0x040A, 0x6003, "Kodak", "i55", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 280
    {nullptr, nullptr, 0x040A, 0x6004, "Kodak", "i60", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 281
    {nullptr, nullptr, 0x040A, 0x6004, "Kodak", "i65", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 282
    {nullptr, nullptr, 0x040A, 0x6005, "Kodak", "i80", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 283
    {nullptr, nullptr, 0x040A, 0x6013, "Kodak", "i1120", 0x06040080, 0x00000820, 0x006D0100, kGiven},  // 284
    {"IVINA", "1200U", 0x0638, 0x0268, "iVina", "1200U", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 285
    {nullptr, nullptr, 0x2138, 0x1002, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 286
    {nullptr, nullptr, 0x2138, 0x1003, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 287
    {nullptr, nullptr, 0x0638, 0x2A91, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 288
    {nullptr, nullptr, 0x2138, 0x1004, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 289
    {nullptr, nullptr, 0x0638, 0x0804, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 290
    {nullptr, nullptr, 0x0638, 0x2A24, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 291
    {nullptr, nullptr, 0x0638, 0x1A1A, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 292
    {nullptr, nullptr, 0x0638, 0x2A95, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 293
    {nullptr, nullptr, 0x0638, 0x1A1B, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 294
    {nullptr, nullptr, 0x0638, 0x2A36, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 295
    {nullptr, nullptr, 0x0638, 0x1A1C, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 296
    {nullptr, nullptr, 0x0638, 0x1A1D, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 297
    {nullptr, nullptr, 0x0638, 0x2A37, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 298
    {nullptr, nullptr, 0x0638, 0x2A3F, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 299
    {nullptr, nullptr, 0x04A7, 0x0424, "Visioneer", "Strobe XP 450", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 300
    {nullptr, nullptr, 0x04A7, 0x0491, "Visioneer", "Strobe XP 450-G", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 301
    {nullptr, nullptr, 0x04A7, 0x0479, "Visioneer", "Strobe XP 470", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 302
    {nullptr, nullptr, 0x04A7, 0x048F, "Visioneer", "Strobe XP 470-G", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 303
    {nullptr, nullptr, 0x04A7, 0x0421, "Visioneer", "9450", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 304
    {nullptr, nullptr, 0x04A7, 0x047A, "Visioneer", "9450-G", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 305
    {nullptr, nullptr, 0x04A7, 0x0422, "Visioneer", "9550", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 306
    {nullptr, nullptr, 0x04A7, 0x0390, "Visioneer", "9650", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 307
    {nullptr, nullptr, 0x04A7, 0x047B, "Visioneer", "9650-G", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 308
    {nullptr, nullptr, 0x04A7, 0x0423, "Visioneer", "9750", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 309
    {nullptr, nullptr, 0x04A7, 0x0493, "Visioneer", "9750-G", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 310
    {nullptr, nullptr, 0x04A7, 0x0497, "Visioneer", "Patriot 430", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 311
    {nullptr, nullptr, 0x04A7, 0x048F, "Visioneer", "Patriot 470", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 312
    {nullptr, nullptr, 0x04A7, 0x04AA, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 313
    {nullptr, nullptr, 0x04A7, 0x0498, "Visioneer", "Patriot 680", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 314
    {nullptr, nullptr, 0x04A7, 0x0499, "Visioneer", "Patriot 780", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 315
    {nullptr, nullptr, 0x04A7, 0x04E8, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 316
    {nullptr, nullptr, 0x04A7, 0x04DE, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 317
    {nullptr, nullptr, 0x04A7, 0x04DF, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 318
    {nullptr, nullptr, 0x04A7, 0x04E4, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 319
    {nullptr, nullptr, 0x04A7, 0x049C, "Xerox", "DocuMate150", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 320
    {nullptr, nullptr, 0x04A7, 0x0477, "Xerox", "DocuMate152", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 321
    {nullptr, nullptr, 0x04A7, 0x04DB, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 322
    {nullptr, nullptr, 0x04A7, 0x049D, "Xerox", "DocuMate162", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 323
    {nullptr, nullptr, 0x04A7, 0x0448, "Xerox", "DocuMate250", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 324
    {nullptr, nullptr, 0x04A7, 0x0490, "Xerox", "DocuMate250-G", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 325
    {nullptr, nullptr, 0x04A7, 0x0449, "Xerox", "DocuMate252", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 326
    {nullptr, nullptr, 0x04A7, 0x048C, "Xerox", "DocuMate252-G", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 327
    {nullptr, nullptr, 0x04A7, 0x044C, "Xerox", "DocuMate262", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 328
    {nullptr, nullptr, 0x04A7, 0x048D, "Xerox", "DocuMate262-G", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 329
    {nullptr, nullptr, 0x04A7, 0x04A7, "Xerox", "DocuMate262i", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 330
    {nullptr, nullptr, 0x04A7, 0x0475, "Xerox", "DocuMate272", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 331
    {nullptr, nullptr, 0x04A7, 0x048E, "Xerox", "DocuMate272-G", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 332
    {nullptr, nullptr, 0x04A7, 0x0446, "Xerox", "DocuMate510", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 333
    {nullptr, nullptr, 0x04A7, 0x047C, "Xerox", "DocuMate510-G", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 334
    {nullptr, nullptr, 0x04A7, 0x0495, "Xerox", "DocuMate515", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 335
    {nullptr, nullptr, 0x04A7, 0x0447, "Xerox", "DocuMate520", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 336
    {nullptr, nullptr, 0x04A7, 0x0492, "Xerox", "DocuMate520-G", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 337
    {nullptr, nullptr, 0x04A7, 0x0476, "Xerox", "DocuMate632", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 338
    {nullptr, nullptr, 0x04A7, 0x0498, "Xerox", "DocuMate632", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 339
    {nullptr, nullptr, 0x04A7, 0x04AD, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 340
    {nullptr, nullptr, 0x04A7, 0x04AF, nullptr, nullptr, 0x00000080, 0x01010000, 0x00000044, kGiven},  // 341
    {nullptr, nullptr, 0x04A7, 0x0478, "Xerox", "DocuMate752", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 342
    {nullptr, nullptr, 0x04A7, 0x049A, "Xerox", "DocuMate752", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 343
    {nullptr, nullptr, 0x04A7, 0x04D7, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 344
    {nullptr, nullptr, 0x04A7, 0x04C2, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 345
    {nullptr, nullptr, 0x04A7, 0x04BF, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 346
    {nullptr, nullptr, 0x04A7, 0x04B5, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 347
    {nullptr, nullptr, 0x04A7, 0x04BC, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 348
    {nullptr, nullptr, 0x04A7, 0x04B3, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 349
    {nullptr, nullptr, 0x04A7, 0x04BD, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 350
    {nullptr, nullptr, 0x04A7, 0x04B6, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 351
    {nullptr, nullptr, 0x04A7, 0x04D4, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 352
    {nullptr, nullptr, 0x04A7, 0x04CE, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 353
    {nullptr, nullptr, 0x04A7, 0x04BD, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 354
    {nullptr, nullptr, 0x04A7, 0x04C3, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 355
    {nullptr, nullptr, 0x04A7, 0x04D5, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 356
    {nullptr, nullptr, 0x04A7, 0x04DA, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 357
    {nullptr, nullptr, 0x04A7, 0x04D6, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 358
    {nullptr, nullptr, 0x04DA, 0x04CF, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 359
    {nullptr, nullptr, 0x04DA, 0x04D0, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 360
    {nullptr, nullptr, 0x04A7, 0x04C6, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 361
    {nullptr, nullptr, 0x04A7, 0x04C5, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 362
    {nullptr, nullptr, 0x04A7, 0x04E1, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 363
    {nullptr, nullptr, 0x04A7, 0x04E3, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 364
    {nullptr, nullptr, 0x04A7, 0x04E6, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 365
    {nullptr, nullptr, 0x04A7, 0x04E7, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 366
    {nullptr, nullptr, 0x0638, 0x0A16, "OKI", "S700 Scancopier", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 367
    {nullptr, nullptr, 0x06BC, 0x00AA, "OKI", "C5510MFP", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 368
    {nullptr, nullptr, 0x06BC, 0x00C3, "OKI", "C5540MFP", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 369
    {nullptr, nullptr, 0x06BC, 0x00C5, "OKI", "C5540MFP", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 370
    {nullptr, nullptr, 0x06BC, 0x00C7, "OKI", "C5540MFP", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 371
    {nullptr, nullptr, 0x06BC, 0x00D3, "OKI", "C5510MFP", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 372
    {nullptr, nullptr, 0x06BC, 0x00A9, "OKI", "ES1624MFP", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 373
    {nullptr, nullptr, 0x06BC, 0x00C4, "OKI", "ES1624MFP", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 374
    {nullptr, nullptr, 0x06BC, 0x011C, "OKI", "C5550MFP", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 375
    {nullptr, nullptr, 0x06BC, 0x011D, "OKI", "C5550MFP", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 376
    {nullptr, nullptr, 0x06BC, 0x011E, "OKI", "C5550MFP", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 377
    {nullptr, nullptr, 0x06BC, 0x011F, "OKI", "ES2032MFP", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 378
    {nullptr, nullptr, 0x06BC, 0x0120, "OKI", "CX2032MFP", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 379
    {nullptr, nullptr, 0x06BC, 0x0200, "OKI", "MC560", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 380
    {nullptr, nullptr, 0x06BC, 0x0201, "OKI", "MC560", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 381
    {nullptr, nullptr, 0x06BC, 0x0202, "OKI", "CX2033MFP", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 382
    {nullptr, nullptr, 0x06BC, 0x0203, "OKI", "ES5460MFP", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 383
    {nullptr, nullptr, 0x04F9, 0x0374, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 384
    {nullptr, nullptr, 0x04F9, 0x0375, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 385
    {nullptr, nullptr, 0x04F9, 0x03C2, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 386
    {nullptr, nullptr, 0x04F9, 0x03C3, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 387
    {nullptr, nullptr, 0x04DA, 0x1014, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 388
    {nullptr, nullptr, 0x04DA, 0x1015, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 389
    {nullptr, nullptr, 0x04DA, 0x0FD0, nullptr, nullptr, 0x01400020, 0x00000000, 0x00000301, kGiven},  // 390
    {nullptr, nullptr, 0x04DA, 0x0FD1, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 391
    {nullptr, nullptr, 0x04DA, 0x0FCE, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 392
    {nullptr, nullptr, 0x04DA, 0x0FCF, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 393
    {nullptr, nullptr, 0x04DA, 0x1012, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 394
    {nullptr, nullptr, 0x04DA, 0x1013, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 395
    {nullptr, nullptr, 0x04DA, 0x0E6A, nullptr, nullptr, 0x00400120, 0x00080001, 0x00002084, kGiven},  // 396
    {nullptr, nullptr, 0x04DA, 0x0FD6, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 397
    {nullptr, nullptr, 0x04DA, 0x0FD8, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 398
    {nullptr, nullptr, 0x04DA, 0x0E6C, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 399
    {nullptr, nullptr, 0x04DA, 0x0E82, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 400
    {nullptr, nullptr, 0x04DA, 0x0E83, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 401
    {nullptr, nullptr, 0x04DA, 0x0E6D, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 402
    {nullptr, nullptr, 0x04DA, 0x0E69, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 403
    {nullptr, nullptr, 0x04DA, 0x0FD5, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 404
    {nullptr, nullptr, 0x04DA, 0x0FD7, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 405
    {nullptr, nullptr, 0x04DA, 0x0FD9, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 406
    {nullptr, nullptr, 0x04DA, 0x0E6B, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 407
    {"MATSHITA", "KV_S2025C", 0x0000, 0x0000, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kGiven},  // 408
    {"MATSHITA", "KV_S2045C", 0x0000, 0x0000, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 409
    {nullptr, nullptr, 0x04DA, 0x0EF2, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 410
    {nullptr, nullptr, 0x04DA, 0x0E3E, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 411
    {nullptr, nullptr, 0x04DA, 0x0E3F, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 412
    {nullptr, nullptr, 0x04DA, 0x0F7E, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 413
    {nullptr, nullptr, 0x04DA, 0x0F7F, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 414
    {nullptr, nullptr, 0x04DA, 0x0FB9, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 415
    {nullptr, nullptr, 0x04DA, 0x0FBA, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 416
    {nullptr, nullptr, 0x04DA, 0x0F80, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 417
    {nullptr, nullptr, 0x04DA, 0x0F81, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 418
    {nullptr, nullptr, 0x04DA, 0x0F82, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 419
    {nullptr, nullptr, 0x04DA, 0x0F83, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 420
    {nullptr, nullptr, 0x04DA, 0x0F84, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 421
    {nullptr, nullptr, 0x04DA, 0x0FA0, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 422
    {nullptr, nullptr, 0x04DA, 0x0FAA, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 423
    {nullptr, nullptr, 0x04DA, 0x0FAB, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 424
    {nullptr, nullptr, 0x04DA, 0x0FAC, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 425
    {nullptr, nullptr, 0x04DA, 0x0FAD, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 426
    {nullptr, nullptr, 0x04DA, 0x1000, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 427
    {nullptr, nullptr, 0x04DA, 0x1001, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 428
    {nullptr, nullptr, 0x04DA, 0x1002, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 429
    {nullptr, nullptr, 0x04DA, 0x1006, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 430
    {nullptr, nullptr, 0x04DA, 0x1007, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 431
    {nullptr, nullptr, 0x04DA, 0x1009, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 432
    {nullptr, nullptr, 0x04DA, 0x100A, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 433
    {"MATSHITA", "KV-S4085CL", 0x04DA, 0x100C, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 434
    {nullptr, nullptr, 0x04DA, 0x100C, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 435
    {"MATSHITA", "KV-S4065CL", 0x04DA, 0x100D, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 436
    {nullptr, nullptr, 0x04DA, 0x100D, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 437
    {nullptr, nullptr, 0x04DA, 0x100E, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 438
    {nullptr, nullptr, 0x04DA, 0x100F, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 439
    {nullptr, nullptr, 0x04DA, 0x1010, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 440
    {nullptr, nullptr, 0x04DA, 0x1011, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 441
    {nullptr, nullptr, 0x04DA, 0x1016, nullptr, nullptr, 0x00000020, 0x00000000, 0x00000000, kDerived},  // 442
    {nullptr, nullptr, 0x0638, 0x2A7F, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 443
    {nullptr, nullptr, 0x0638, 0x2A7E, nullptr, nullptr, 0x00000000, 0x00000000, 0x00000000, kDerived},  // 444
    {"B+H", "2000F", 0x0000, 0x0000, "Bell+Howell", "2000F", 0x00000000, 0x00000000, 0x00000000, kGiven},  // 445
    {nullptr, nullptr, 0x0482, 0x0335, "Kyocera", "FS-1016MFP", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 446
    {nullptr, nullptr, 0x043D, 0x00D3, "Lexmark", "X340", 0x00000000, 0x00000000, 0x00000000, kDerived},  // 447
};
// clang-format on
