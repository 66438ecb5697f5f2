// The families' identity pages, device memory and accessories answer.

#include "IdentityPages.hpp"

#include <algorithm>
#include <cmath>

namespace scannersim {

namespace {

using Kind = ScannerTraits::Kind;

// Each answer starts as a zeroed buffer of fixed length, into which the builder puts bytes,
// big-endian numbers and padded texts at fixed offsets, mostly from the profile's traits. Whatever
// a builder leaves alone therefore reads as 0. The builders keep no state between calls; they
// share the conversion from millimetres, the sensor line's width and the two put helpers. Those
// helpers overwrite bytes in place and never lengthen the buffer, so a new field has to fit the
// length given here.
constexpr std::size_t kPlainInquiryLength = 160;  // the fields reach byte 159
constexpr std::size_t kFujitsuPageLength = 104;
constexpr std::size_t kCanonDrPageLength = 30;
constexpr std::size_t kPanasonicPageLength = 32;
constexpr std::size_t kVendorInquiryLength = 512;
constexpr std::uint32_t kVendorUnit = 1200;  // the vendor inquiry's sizes: 1/1200 inch
constexpr std::size_t kPaperListAt = 320;

// Rounds to the nearest unit instead of cutting off: 210 mm at 300 per inch is 2480.3, so 2480,
// and at 1200 per inch 9921.
std::uint32_t units(double mm, int perInch)
{
    return static_cast<std::uint32_t>(std::lround(mm * perInch / 25.4));
}

Bytes vpdHeader(const DeviceProfile& profile, std::size_t length)
{
    Bytes page(length, 0);
    page[0] = profile.peripheralType;
    page[1] = 0xF0;
    // The length byte counts what follows the four header bytes: 100 for the 104-byte page, 26 for
    // the 30-byte one.
    page[3] = static_cast<std::uint8_t>(length - 4);
    return page;
}

// The two resolutions and the sizes of the Fujitsu and Canon DR pages: the
// sensor's line (which is the scan area's width) and the area's length.
void putGeometry(Bytes& page, const ScannerTraits& traits)
{
    putBigEndian(page, 5, static_cast<std::uint32_t>(traits.opticalDpi), 2);
    putBigEndian(page, 10, static_cast<std::uint32_t>(traits.maxDpi), 2);
    // The last field written here ends at byte 27, which is why the same layout fits even the
    // 30-byte page.
    putBigEndian(page, 20, linePixels(traits), 4);
    putBigEndian(page, 24, units(traits.lengthMm, traits.opticalDpi), 4);
}

}  // namespace

std::uint32_t linePixels(const ScannerTraits& traits)
{
    // A sensor line of 0 means that the traits name none, and the width is worked out from the
    // scan area.
    return traits.sensorLinePixels ? traits.sensorLinePixels : units(traits.widthMm, traits.opticalDpi);
}

// Fills from the last byte back, shifting the value down by 8 bits each time: 1200 in two bytes
// becomes 04 B0. Bits above the given width are dropped, so a caller whose value may not fit has
// to limit it first.
void putBigEndian(Bytes& to, std::size_t at, std::uint32_t value, int width)
{
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        to[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
}

// Longer text is cut at the width and shorter text is filled with the pad character. Text that
// fills the field gets no terminator, even when the pad is a null.
void putText(Bytes& to, std::size_t at, std::size_t width, std::string_view text, char pad)
{
    for (std::size_t i = 0; i < width; ++i)
        to[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : pad);
}

Bytes standardInquiry(const DeviceProfile& profile)
{
    const ScannerTraits& t = profile.traits;
    Bytes data(kPlainInquiryLength, 0);
    data[0] = profile.peripheralType;
    data[2] = 0x02;
    data[3] = 0x02;
    // The additional length leaves out the first five bytes: 160 - 5 = 155.
    data[4] = kPlainInquiryLength - 5;
    putText(data, 8, 8, profile.scsiVendor, ' ');
    putText(data, 16, 16, profile.scsiProduct, ' ');
    putText(data, 32, 4, "1.00", ' ');
    data[36] = t.colour ? 0x70 : 0x00;
    // The extended protocol states resolutions in full as 16-bit numbers. Otherwise a single byte
    // holds them in hundreds, so 600 dpi is sent as 6 and any remainder is lost.
    if (t.extendedProtocol) {
        data[39] |= 0x04;
        putBigEndian(data, 89, static_cast<std::uint32_t>(t.opticalDpi), 2);
        putBigEndian(data, 44, static_cast<std::uint32_t>(t.maxDpi), 2);
    } else {
        data[37] = static_cast<std::uint8_t>(t.opticalDpi / 100);
        data[38] = static_cast<std::uint8_t>(t.maxDpi / 100);
    }
    data[50] = 0x04;  // the gamma table persists
    if (t.lineGap > 0) {
        // Adds to the gamma bit set just above; a plain assignment here, or moving that line
        // below, would lose one of the two flags.
        data[50] |= 0x20;
        data[53] = static_cast<std::uint8_t>(t.lineGap);
    }
    if (t.mirrored)
        data[51] |= 0x01;
    if (t.planarLines)
        data[94] |= 0x40;
    data[52] = t.nvram ? 0x01 : 0x00;
    data[60] = t.colour ? 0x40 : 0x80;
    data[61] = t.colour ? 0x12 : 0x10;  // 16 and 8 bits, or 8 alone
    // A duplex accessory is announced by the accessories answer alone.
    const bool onePassDuplex = t.duplex && !scansSidesInTwoPasses(profile);
    // The feeder, one-pass duplex and sheetfed bits are independent. A scanner that turns the
    // sheet for its back leaves the duplex bit clear here, though accessories() still reports its
    // duplex unit.
    data[62] = static_cast<std::uint8_t>((t.adf ? 0x20 : 0) | (onePassDuplex ? 0x04 : 0) |
                                         (t.kind == Kind::Sheetfed ? 0x40 : 0));
    putBigEndian(data, 75, 0x3FFF, 2);
    // Sizes at 300 dpi, a film scanner's at its optical resolution.
    const int unit = t.kind == Kind::Film ? t.opticalDpi : 300;
    const std::uint32_t width = units(t.widthMm, unit), length = units(t.lengthMm, unit);
    // Film sizes go to bytes 77-80 and flatbed sizes to 81-84. A sheetfed scanner fills neither
    // pair and gives its size only in bytes 85-88.
    if (t.kind == Kind::Film) {
        putBigEndian(data, 77, width, 2);
        putBigEndian(data, 79, length, 2);
    } else if (t.kind == Kind::Flatbed) {
        putBigEndian(data, 81, width, 2);
        putBigEndian(data, 83, length, 2);
    }
    // The full line, also the feeder's width.
    const std::uint64_t line = t.sensorLinePixels && t.opticalDpi > 0
                                   ? std::uint64_t{t.sensorLinePixels} * static_cast<std::uint64_t>(unit) /
                                         static_cast<std::uint64_t>(t.opticalDpi)
                                   : width;
    // The sensor line is scaled from the optical resolution to the unit used here: 10200 pixels at
    // 1200 dpi become 2550 at 300. The product is formed in 64 bits so it cannot wrap, and the
    // result is capped because two bytes would otherwise keep only its low 16 bits.
    putBigEndian(data, 85, static_cast<std::uint32_t>(std::min<std::uint64_t>(line, 0xFFFF)), 2);
    putBigEndian(data, 87, length, 2);
    data[91] = static_cast<std::uint8_t>(t.asicCode);
    if (t.buttons) {
        // Joins the mirrored flag that may already be in this byte.
        data[51] |= 0x04;
        data[92] = static_cast<std::uint8_t>(t.buttons);
    }
    data[93] = static_cast<std::uint8_t>((t.accessories ? 0x80 : 0x00) | (t.lampReadable ? 0x04 : 0x00));
    data[95] = t.backgroundRaster ? 0x04 : 0x00;
    data[149] = t.network ? 0x08 : 0x00;
    return data;
}

Bytes fujitsuIdentityPage(const DeviceProfile& profile)
{
    const ScannerTraits& t = profile.traits;
    Bytes page = vpdHeader(profile, kFujitsuPageLength);
    putGeometry(page, t);
    // Unlike the standard inquiry, this byte sets the duplex bit for two-pass scanners as well.
    page[32] = static_cast<std::uint8_t>((t.adf ? 0x80 : 0) | (t.duplex ? 0x10 : 0) |
                                         (t.kind == Kind::Flatbed ? 0x40 : 0) | 0x02);  // buttons
    page[90] = 0x08;  // JPEG transfer
    return page;
}

Bytes canonDrIdentityPage(const DeviceProfile& profile)
{
    Bytes page = vpdHeader(profile, kCanonDrPageLength);
    putGeometry(page, profile.traits);
    return page;
}

Bytes panasonicInformation(const DeviceProfile& profile)
{
    Bytes page(kPanasonicPageLength, 0);
    page[0] = profile.traits.duplex ? 0x80 : 0x00;
    putBigEndian(page, 8, static_cast<std::uint32_t>(profile.traits.opticalDpi), 2);
    page[23] = 0x80;  // colour dropout available
    return page;
}

Bytes vendorInquiry(const DeviceProfile& profile)
{
    const ScannerTraits& t = profile.traits;
    Bytes data(kVendorInquiryLength, 0);
    data[2] = 2;
    putBigEndian(data, 3, kVendorInquiryLength, 2);
    // The header points to the texts by offset. Their fields end at bytes 231, 271 and 295, each
    // before the next begins and all before the paper list at 320.
    putBigEndian(data, 8, kVendorTextAt, 2);
    putBigEndian(data, 10, kProductTextAt, 2);
    putBigEndian(data, 12, kFirmwareTextAt, 2);
    putText(data, kVendorTextAt, 32, profile.scsiVendor, '\0');
    putText(data, kProductTextAt, 32, profile.scsiProduct, '\0');
    putText(data, kFirmwareTextAt, 16, "1.00", '\0');
    putBigEndian(data, 16, kVendorUnit, 2);
    const std::uint32_t width = units(t.widthMm, kVendorUnit), length = units(t.lengthMm, kVendorUnit);
    // A sheetfed scanner's area goes to bytes 24-29, another's to 18-23: width, then length, three
    // bytes each.
    const std::size_t area = t.kind == Kind::Sheetfed ? 24 : 18;
    putBigEndian(data, area, width, 3);
    putBigEndian(data, area + 3, length, 3);
    // The feeder takes paper of two lengths; the shorter one limits it.
    putBigEndian(data, 48, kPaperListAt, 2);
    data[kPaperListAt] = 2;
    // After the count byte come two entries of six bytes, at 321 and 327, each with its length in
    // its last four bytes. The first gets three times the scan length, the second the scan length
    // itself.
    putBigEndian(data, kPaperListAt + 1 + 2, length * 3, 4);
    putBigEndian(data, kPaperListAt + 7 + 2, length, 4);
    data[55] = static_cast<std::uint8_t>((t.adf ? 0x30 : 0) | (t.duplex ? 0x04 : 0) |
                                         (t.kind == Kind::Sheetfed ? 0x40 : 0));
    putBigEndian(data, 58, static_cast<std::uint32_t>(t.opticalDpi), 2);
    data[70] = data[71] = data[72] = data[74] = 8;
    data[88] = 0x18;  // window and gamma persist
    data[89] = t.nvram ? 0x10 : 0x00;
    data[120] = 0x10;  // 16-bit words
    return data;
}

Bytes deviceMemory(const DeviceProfile& profile)
{
    const ScannerTraits& t = profile.traits;
    Bytes memory(128, 0);
    putBigEndian(memory, 4, 1500, 4);  // ADF simplex scans
    putBigEndian(memory, 22, static_cast<std::uint32_t>(t.xOffsetFront), 2);
    putBigEndian(memory, 26, static_cast<std::uint32_t>(t.xOffsetRear), 2);
    putBigEndian(memory, 28, 3, 2);  // made on 14 March 2019
    putBigEndian(memory, 30, 14, 2);
    putBigEndian(memory, 32, 2019, 2);
    // A scanner that was never used keeps zeros in its first-use date.
    if (t.everUsed) {
        putBigEndian(memory, 34, 5, 2);  // first used on 20 May 2020
        putBigEndian(memory, 36, 20, 2);
        putBigEndian(memory, 38, 2020, 2);
    }
    // The serial text takes bytes 46 to 69, right up to the power-save time at 70, so a long
    // product name is cut there.
    putText(memory, 46, 24, "SIM-" + profile.scsiProduct, '\0');
    putBigEndian(memory, kPowerSaveAt, kFactoryPowerSaveTime, 2);
    return memory;
}

Bytes accessories(const DeviceProfile& profile)
{
    Bytes answer(8, 0);
    answer[0] = profile.traits.adf ? 1 : 0;
    answer[1] = profile.traits.transparency ? 1 : 0;
    // Duplex is announced as 2, where the feeder and the transparency unit use 1.
    answer[2] = profile.traits.duplex ? 2 : 0;
    return answer;
}

}  // namespace scannersim
