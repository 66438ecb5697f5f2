// The families' identity pages and how they fill a device record.
//
// Plain Avision devices describe themselves in a long INQUIRY answer (up to
// 255 bytes; fields up to byte 159 are read), Fujitsu and Canon DR devices
// in vital product data page 0xF0, Panasonic devices in the data type 0x93
// and control-request devices in their 512-byte vendor inquiry. Byte.bit
// references below are into those answers.

#include "scanners/driver/FamilyProbes.hpp"

#include "scanners/driver/Attach.hpp"
#include "scanners/driver/BigEndian.hpp"
#include "scanners/driver/Commands.hpp"
#include "scanners/driver/DeviceServices.hpp"
#include "scanners/driver/Window.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Each probe turns a device's identity bytes into the fields of one device record: resolutions,
// areas in millimetres, line alignments and capability flags. The feature words of the table row
// add to or override what the device reports. The probes that send commands fetch the identity
// data and return on failure before they touch the record, while probe_control_request works on an
// answer already read. Within a probe the order of the assignments counts, since later fields are
// worked out from earlier ones such as the device kind, the optical resolution and the rear sensor
// offset.
constexpr double kMmPerInch = 25.4;
// The plain family's long INQUIRY: at least 96 bytes, at most what the
// one-byte allocation length can ask for.
constexpr std::size_t kPlainInquiryMin = 96;
constexpr std::size_t kInquiryMax = 255;
// The last field read is the two bytes at 102, so the page cannot be asked for any shorter.
constexpr std::size_t kFujitsuPageLength = 104;
constexpr std::size_t kCanonDrPageLength = 30;
constexpr std::size_t kPanasonicInquiryLength = 96;
constexpr std::size_t kPanasonicInfoLength = 32;
constexpr std::uint8_t kIdentityPage = 0xF0;

// Bits count from 0 at the low end, so bit(b, 62, 5) tests 0x20 in byte 62. The offset is not
// checked; the caller's buffer must reach that far.
bool bit(const std::uint8_t* bytes, int at, int number)
{
    return (bytes[at] >> number) & 1;
}

// The high byte comes first: 01 2C reads as 300.
std::uint32_t be16(const std::uint8_t* bytes, int at)
{
    return big_endian(bytes + at, 2);
}

// A length in device units as millimetres; a device that reports no unit
// gets no length rather than an infinite one.
double mm(double units, double per_inch)
{
    // For example, 2550 units at 300 per inch are 215.9 mm.
    return per_inch > 0 ? units * kMmPerInch / per_inch : 0;
}

// A record without a table row reads as having no feature bits, so the probes can test bits
// without a null check. word2 and word3 work the same way.
std::uint32_t word1(const device_record* dev)
{
    return dev->table_row ? dev->table_row->feature_word1 : 0;
}

std::uint32_t word2(const device_record* dev)
{
    return dev->table_row ? dev->table_row->feature_word2 : 0;
}

std::uint32_t word3(const device_record* dev)
{
    return dev->table_row ? dev->table_row->feature_word3 : 0;
}

// The identifiers compared are those of the table row, so a record without a row matches nothing.
bool usb_ids(const device_record* dev, std::uint16_t vendor, std::uint16_t product)
{
    return dev->table_row && dev->table_row->usb_vendor_id == vendor && dev->table_row->usb_product_id == product;
}

bool ends_with(const std::string& text, const char* tail)
{
    // The size test has to come first: for a text shorter than the tail, the subtraction would
    // wrap round.
    const std::size_t length = std::strlen(tail);
    return text.size() >= length && text.compare(text.size() - length, length, tail) == 0;
}

// The four numbers are all plain ints, so a swapped pair would still compile: the order is color,
// gray, dither, lineart.
void set_aligns(device_record* dev, int color, int gray, int dither, int lineart)
{
    dev->color_align = color;
    dev->gray_align = gray;
    dev->dither_align = dither;
    dev->lineart_align = lineart;
}

void set_area(device_record* dev, int index, double width, double length)
{
    dev->area_width[index] = width;
    dev->area_length[index] = length;
}

// The tests run from the deepest format down, so the first bit found gives the greatest depth.
// ASIC code 8 holds anything deeper than 8 bits at 8: depths of 0x14 give 12 for code 6 but 8 for
// code 8. With none of the tested bits set the answer is 8.
int bit_depth(std::uint8_t depths, int asic_code)
{
    const int high = asic_code == 8 ? 8 : 0;
    if (depths & 0x02)
        return high ? high : 16;
    if (depths & 0x04)
        return high ? high : 12;
    if (depths & 0x08)
        return high ? high : 10;
    if (depths & 0x10)
        return 8;
    if (depths & 0x20)
        return 6;
    if (depths & 0x40)
        return 4;
    if (depths & 0x80)
        return 1;
    return 8;
}

// The firmware status and flash information some plain devices must be
// asked for before they answer the rest; the answers are not kept.
SANE_Status read_firmware_pages(device_link* link)
{
    std::uint8_t page[40];
    std::size_t length = 8;
    SANE_Status status = read_data(link, 0x90, 0, page, &length);
    if (status != SANE_STATUS_GOOD)
        return status;
    // One buffer serves both reads, and the length is set again because read_data gets it by
    // address and can change it.
    length = 40;
    return read_data(link, 0x6A, 0, page, &length);
}

}  // namespace

// Fills the record from the long INQUIRY answer; identity is used only to work out how much to ask
// for.
SANE_Status probe_plain(device_link* link, device_record* dev, const std::uint8_t identity[kIdentifyLength])
{
    const std::uint32_t w1 = word1(dev), w2 = word2(dev), w3 = word3(dev);
    if (w3 & kWord3ProbeFirmware) {
        if (const SANE_Status status = read_firmware_pages(link); status != SANE_STATUS_GOOD)
            return status;
    }
    // The identifying answer's length (byte 4 counts what follows it)
    // decides how much to ask for, widened before adding so it cannot wrap.
    std::uint8_t b[kInquiryMax + 1] = {};  // fields past a short answer read as 0
    // A count of 31 gives 36, which is raised to 96; a count of 251 gives 256, which is cut to
    // 255.
    const std::size_t length = std::min(kInquiryMax, std::max(kPlainInquiryMin, std::size_t{identity[4]} + 5));
    if (const SANE_Status status = inquiry(link, b, length, 0, 0); status != SANE_STATUS_GOOD)
        return status;

    // Set first because the duplex, alignment, line gap and bit depth rules below depend on it.
    dev->asic_code = b[91];
    // The table's film bit wins over the device's answer. Otherwise either of bits 62.4 and 62.6
    // makes the device sheet-fed, and with neither it is a flatbed.
    dev->device_kind = (w1 & kWord1Film) ? KIND_FILM : (b[62] & 0x50) ? KIND_SHEETFED : KIND_FLATBED;
    dev->extended_protocol = bit(b, 39, 2);
    dev->has_nvram = bit(b, 52, 0);
    dev->has_power_save = bit(b, 52, 1);
    dev->has_adf = bit(b, 62, 5);
    dev->has_duplex = bit(b, 62, 2) || bit(b, 94, 5) || bit(b, 128, 5);
    // One pass is taken from either of two bits, or assumed for duplex devices with an ASIC code
    // below 6. Bit 128.5 also reports duplex but rules out one pass, so it is applied last.
    dev->duplex_one_pass = bit(b, 62, 2) || bit(b, 94, 4) || (dev->has_duplex && dev->asic_code < 6);
    if (bit(b, 128, 5))
        dev->duplex_one_pass = false;
    dev->batch_flag = bit(b, 95, 0);
    dev->detects_accessories = bit(b, 93, 7);
    dev->must_calibrate = bit(b, 50, 4);
    dev->gamma_persists = bit(b, 50, 2);
    dev->window_persists = bit(b, 50, 1);
    dev->lamp_switchable = bit(b, 50, 7);
    dev->lamp_readable = bit(b, 93, 2);
    dev->has_color_matrix = bit(b, 51, 1);
    dev->pack_colors = bit(b, 50, 5);
    dev->limited_resolutions = bit(b, 50, 0);
    dev->pack_lines = bit(b, 94, 6);
    dev->mirror_front = dev->mirror_rear = bit(b, 51, 0);
    dev->mirror_bytes = bit(b, 93, 6);
    dev->has_exposure = bit(b, 51, 7);
    dev->has_ultrasonic = bit(b, 128, 0);
    dev->has_mech_deskew = bit(b, 159, 0);
    dev->grey_channel_flag = bit(b, 52, 7);
    if (!(w1 & kWord1NoButtons)) {
        dev->has_buttons = bit(b, 51, 2) || bit(b, 50, 6);
        dev->button_count = b[92];
    }
    dev->has_profiles = bit(b, 149, 4);
    dev->has_network = bit(b, 149, 3);
    dev->no_dropout = bit(b, 93, 5);
    // kWord1NoBackgroundFromInquiry silences only the device's own bit; the table's
    // kWord2BackgroundRaster still switches the raster on.
    dev->has_background_raster = (!(w1 & kWord1NoBackgroundFromInquiry) && bit(b, 95, 2)) || (w2 & kWord2BackgroundRaster);
    dev->shading_target_max = static_cast<int>(be16(b, 75));

    // A reported 0 is replaced by 8. The bytes do not follow the order of the fields: dither is
    // byte 59 and lineart byte 57.
    dev->color_align = b[54] ? b[54] : 8;
    dev->gray_align = b[55] ? b[55] : 8;
    dev->dither_align = b[59] ? b[59] : 8;
    dev->lineart_align = b[57] ? b[57] : 8;
    // Only ASIC code 5 keeps the dither and lineart alignments just read; other codes get 32 for
    // both.
    if (dev->asic_code != 5)
        dev->dither_align = dev->lineart_align = 32;
    dev->channel_line_gap = b[53];
    // A reported gap of 8 becomes 4 for codes 3 and 5, 16 for code 7, and stays 8 for the rest.
    if (dev->asic_code == 3 || dev->asic_code == 5)
        dev->channel_line_gap /= 2;
    else if (dev->asic_code == 7)
        dev->channel_line_gap *= 2;

    // Devices with the extended protocol give resolutions as 16-bit numbers; the others give
    // hundreds in one byte, so 6 means 600.
    if (dev->extended_protocol) {
        dev->optical_dpi = static_cast<int>(be16(b, 89));
        dev->max_dpi = static_cast<int>(be16(b, 44));
    } else {
        dev->optical_dpi = b[37] * 100;
        dev->max_dpi = b[38] * 100;
    }
    // The maximum is raised to the reported optical resolution before the defaults come in. A
    // sheet-fed device that reports neither ends up with 300 and 1200.
    dev->max_dpi = std::max(dev->max_dpi, dev->optical_dpi);
    if (dev->optical_dpi == 0)
        dev->optical_dpi = dev->device_kind == KIND_SHEETFED ? 300 : 600;
    if (dev->max_dpi == 0)
        dev->max_dpi = 1200;

    dev->has_overscan = bit(b, 94, 2);
    // The overscan and the rear offset are counted at the optical resolution, so they can only be
    // converted once its default is settled.
    dev->max_overscan = static_cast<float>(mm(be16(b, 138), dev->optical_dpi));
    if (bit(b, 128, 4)) {
        std::uint32_t offset = be16(b, 140);
        // This model's offset is held at 42 units or more, which at 600 dpi is 1.778 mm.
        if (usb_ids(dev, 0x0638, 0x2B96) && offset < 42)
            offset = 42;
        dev->rear_sensor_offset = static_cast<float>(mm(offset, dev->optical_dpi));
    }
    // The offset is dropped only when the table itself asks for the background raster; the
    // device's own bit is not enough. This has to happen before the feeder area is worked out, as
    // the offset is added there.
    if (dev->rear_sensor_offset > 0 && dev->has_background_raster && (w2 & kWord2BackgroundRaster) &&
        !(w1 & kWord1KeepRearOffset))
        dev->rear_sensor_offset = 0;

    // Bit 60.6 outranks bit 60.7, and byte 36 is consulted only when neither is set.
    if (bit(b, 60, 6))
        dev->channels = 3;
    else if (bit(b, 60, 7))
        dev->channels = 1;
    else
        dev->channels = (b[36] & 0x70) ? 3 : 1;
    dev->max_bit_depth = bit_depth(b[61], dev->asic_code);
    // The feeder width is in 1/300 inch and is rescaled to the optical resolution: 2550 at 600 dpi
    // gives 5100. Multiplying first keeps the precision, and two 16-bit values cannot overflow the
    // 32-bit product.
    dev->line_width = static_cast<int>(be16(b, 85) * static_cast<std::uint32_t>(dev->optical_dpi) / 300);
    dev->data_type_qualifier = dev->extended_protocol ? 0x0A0D : 0;

    // Film scanners give their areas in units of the optical resolution, the others in 1/300 inch.
    const double unit = dev->device_kind == KIND_FILM ? dev->optical_dpi : 300;
    set_area(dev, AREA_FLATBED, mm(be16(b, 81), unit), mm(be16(b, 83), unit));
    set_area(dev, AREA_TRANSPARENCY, mm(be16(b, 77), unit), mm(be16(b, 79), unit));
    // The offset is added at both ends, in width and in length: 1.778 mm makes the area 3.556 mm
    // larger each way.
    set_area(dev, AREA_FEEDER, mm(be16(b, 85), unit) + 2 * dev->rear_sensor_offset,
             mm(be16(b, 87), unit) + 2 * dev->rear_sensor_offset);
    const double shortest_feeder = (big_endian(b + 130, 3) / 1200) * kMmPerInch;
    // The value from byte 130 acts as a floor: it can lengthen the feeder area but not shorten it.
    // A reported 16800 is 14 inches, or 355.6 mm.
    dev->area_length[AREA_FEEDER] = std::max(dev->area_length[AREA_FEEDER], shortest_feeder);
    return SANE_STATUS_GOOD;
}

// The identity page supplies the sizes and flags; today is used only to write the date of first
// use.
SANE_Status probe_fujitsu(device_link* link, device_record* dev, const std::tm& today)
{
    std::uint8_t p[kFujitsuPageLength];
    if (const SANE_Status status = inquiry(link, p, sizeof p, 1, kIdentityPage); status != SANE_STATUS_GOOD)
        return status;
    dev->optical_dpi = static_cast<int>(be16(p, 5));
    dev->max_dpi = static_cast<int>(be16(p, 10));
    std::uint32_t line = big_endian(p + 20, 4);
    // The amount taken off is limited to the line itself, so the unsigned subtraction cannot go
    // below 0. The areas below are worked out from the narrowed line.
    if (word3(dev) & kWord3NarrowLine)
        line -= std::min(line, be16(p, 100));
    // Capped at the largest int, so that a huge reported line does not turn negative in the cast.
    dev->line_width = static_cast<int>(std::min<std::uint32_t>(line, 0x7FFFFFFF));
    const double width = mm(dev->line_width, dev->optical_dpi);
    const double length = mm(big_endian(p + 24, 4), dev->optical_dpi);
    set_area(dev, AREA_FLATBED, width, length);
    set_area(dev, AREA_FEEDER, width, length);
    dev->max_overscan = static_cast<float>(mm(be16(p, 102), dev->optical_dpi));
    dev->has_overscan = dev->max_overscan != 0;

    set_aligns(dev, 2, 2, 8, 8);
    dev->channels = 3;
    dev->max_bit_depth = 8;
    dev->has_adf = bit(p, 32, 7);
    dev->has_duplex = dev->duplex_one_pass = bit(p, 32, 4);
    dev->has_buttons = bit(p, 32, 1);
    dev->has_ultrasonic = dev->gamma_persists = dev->window_persists = true;
    dev->has_profiles = word3(dev) & kWord3Profiles;
    dev->has_feeder_select = bit(p, 49, 1);
    // This can only switch JPEG transfer off: the record must already have it set before the
    // probe, and the device must confirm it.
    dev->has_jpeg_transfer = dev->has_jpeg_transfer && bit(p, 90, 3);
    if (bit(p, 32, 6)) {
        dev->device_kind = KIND_FLATBED;
        // With a feeder as well, the reported size is left to the feeder and the flatbed gets one
        // of two fixed sizes. A line of 2592 at 300 dpi is about 219.5 mm wide, so that device
        // gets the smaller one.
        if (dev->has_adf) {
            if (width <= 254)
                set_area(dev, AREA_FLATBED, 222.25, 297.0107);
            else
                set_area(dev, AREA_FLATBED, 307.34, 469.9);
        }
    } else {
        dev->device_kind = KIND_SHEETFED;
    }

    // A device that has never been used learns the date of its first use;
    // neither step can fail the probe.
    std::uint8_t first[4] = {};
    // The request is exactly 16 characters, padded with two spaces; the terminator is not sent.
    static const char kGetFirstDate[] = "GET FIRST DATE  ";
    if (get_diagnostic(link, kGetFirstDate, 16, first, sizeof first) == SANE_STATUS_GOOD && !first[1] && !first[2] &&
        !first[3]) {
        std::uint8_t text[20];
        std::memcpy(text, "FIRST READ DATE ", 16);
        text[16] = 0;
        // tm_year counts from 1900 and the device's year from 2000, while tm_mon starts at 0: 15
        // March 2024 is sent as 24, 3, 15.
        text[17] = static_cast<std::uint8_t>(today.tm_year + 1900 - 2000);
        text[18] = static_cast<std::uint8_t>(today.tm_mon + 1);
        text[19] = static_cast<std::uint8_t>(today.tm_mday);
        // SEND DIAGNOSTIC, with the length of the 20-byte text in byte 4.
        const std::uint8_t send[6] = {0x1D, 0, 0, 0, sizeof text, 0};
        scsi_cmd(link, send, sizeof send, text, sizeof text, nullptr, nullptr);
    }
    return SANE_STATUS_GOOD;
}

// Resolutions and sizes come from the identity page, while many flags are fixed for the family and
// then corrected by USB identifiers and by model name. The record's model must therefore be filled
// in beforehand.
SANE_Status probe_canon_dr(device_link* link, device_record* dev)
{
    std::uint8_t p[kCanonDrPageLength];
    if (const SANE_Status status = inquiry(link, p, sizeof p, 1, kIdentityPage); status != SANE_STATUS_GOOD)
        return status;
    const std::uint32_t w1 = word1(dev), w3 = word3(dev);
    dev->optical_dpi = static_cast<int>(be16(p, 5));
    dev->max_dpi = static_cast<int>(be16(p, 10));
    const std::uint32_t line = big_endian(p + 20, 4);
    dev->line_width = static_cast<int>(std::min<std::uint32_t>(line, 0x7FFFFFFF));
    double width = mm(line, dev->optical_dpi);
    const double length = mm(big_endian(p + 24, 4), dev->optical_dpi);
    // Both limits are exclusive, 9 and 11 inches, and the test uses the width before it is reduced
    // below.
    dev->wide_paper_quirk = (w1 & kWord1WidePaper) && width > 228.6 && width < 279.4;
    // A contact sensor of segment layout I sees eleven twelfths of the line
    // it reports, whatever its width: it never reads the rest.
    if (dev->wide_paper_quirk || contact_sensor_layout(dev) == 1)
        width = width / 3 * 2.75;
    set_area(dev, AREA_FLATBED, width, length);
    set_area(dev, AREA_FEEDER, width, length);

    set_aligns(dev, 2, 2, 8, 8);
    // A row marked grey-only still gets three channels when the model name ends in "C".
    dev->channels = (w3 & kWord3GreyOnlyOrOverscan) && !ends_with(dev->model, "C") ? 1 : 3;
    dev->max_bit_depth = 8;
    dev->max_overscan = 8;
    dev->has_overscan = dev->has_buttons = dev->has_adf = dev->has_duplex = dev->has_ultrasonic = true;
    dev->gamma_persists = dev->window_persists = true;
    dev->duplex_one_pass = !(w1 & kWord1SimplexCanonDr);
    dev->has_profiles = w3 & kWord3CanonDrProfiles;
    dev->device_kind = KIND_SHEETFED;

    // These corrections overwrite the family values set above, so they must come after them. The
    // model name tests that follow form a separate chain, and one device can be changed by both.
    if (usb_ids(dev, 0x1083, 0x164C) || usb_ids(dev, 0x1083, 0x165F)) {
        dev->mirror_rear = true;
        dev->has_ultrasonic = false;
    } else if (usb_ids(dev, 0x1083, 0x162C) || usb_ids(dev, 0x1083, 0x1646) || usb_ids(dev, 0x1083, 0x165B)) {
        dev->mirror_front = true;
        dev->has_ultrasonic = false;
    } else if (usb_ids(dev, 0x04A9, 0x1608)) {
        dev->mirror_rear = true;
    } else if (usb_ids(dev, 0x1083, 0x163E)) {
        dev->has_mech_deskew = true;
    } else if (usb_ids(dev, 0x1083, 0x1651)) {
        dev->has_ultrasonic = false;
    } else if (usb_ids(dev, 0x1083, 0x1661)) {
        dev->mirror_front = true;
    }
    if (dev->model == "DR-2050C" || dev->model == "DR-2080C") {
        dev->has_ultrasonic = dev->has_overscan = false;
    } else if (dev->model == "DR-2010C") {
        // Names are compared whole, except for the DR-6080 test below, which accepts any name
        // beginning that way.
        dev->has_ultrasonic = false;
    } else if (dev->model.rfind("DR-6080", 0) == 0) {
        dev->scan_mode2 = true;
    } else if (dev->model == "DR-X10C") {
        dev->scan_mode2 = true;
        dev->color_align = dev->gray_align = 1;
    }
    return SANE_STATUS_GOOD;
}

SANE_Status probe_panasonic(device_link* link, device_record* dev)
{
    // The contents of this answer are not used; the INQUIRY only has to succeed.
    std::uint8_t identity[kPanasonicInquiryLength];
    if (const SANE_Status status = inquiry(link, identity, sizeof identity, 0, 0); status != SANE_STATUS_GOOD)
        return status;
    // The device answers its information page properly only when asked twice.
    std::uint8_t a[kPanasonicInfoLength] = {};
    std::size_t length = sizeof a;
    read_data(link, 0x93, 0, a, &length);
    // Buffer and length are reset so that nothing of the first answer, whose status is ignored,
    // can mix with the second.
    std::memset(a, 0, sizeof a);
    length = sizeof a;
    if (const SANE_Status status = read_data(link, 0x93, 0, a, &length); status != SANE_STATUS_GOOD)
        return status;
    // A short answer fails the probe instead of having its missing fields read as 0.
    if (length != sizeof a)
        return SANE_STATUS_IO_ERROR;

    const std::uint32_t w1 = word1(dev), w3 = word3(dev);
    dev->optical_dpi = dev->max_dpi = static_cast<int>(be16(a, 8));
    // The page gives no areas to this probe: the sizes are fixed, with a longer area for the
    // feeder and a slightly wider one for one model.
    const double width = dev->model == "KV-S1037" ? 215.392 : 215.0;
    set_area(dev, AREA_FLATBED, width, 300.0);
    set_area(dev, AREA_FEEDER, width, 355.0);
    set_aligns(dev, 4, 4, 8, 8);
    dev->channels = 3;
    dev->max_bit_depth = 8;
    dev->has_overscan = dev->has_ultrasonic = dev->gamma_persists = dev->window_persists = dev->has_adf = true;
    dev->has_buttons = !(w1 & kWord1NoButtons);
    // The device's bit says that dropout is available, so it is inverted here.
    dev->no_dropout = !bit(a, 23, 7);
    // The panel code must be 2 or more: a word of 0x400 gives code 2 and profiles, 0x200 gives
    // code 1 and none.
    dev->has_profiles = panel_code(w3) > 1;
    // Bits of the third word carry their Panasonic meanings here: kWord3ProbeFirmware marks a
    // flatbed, and kWord3SecondDevice below adds duplex even if the device does not report it.
    dev->device_kind = (w3 & kWord3ProbeFirmware) ? KIND_FLATBED : KIND_SHEETFED;
    dev->has_duplex = dev->duplex_one_pass = bit(a, 0, 7) || (w3 & kWord3SecondDevice);
    dev->has_mech_deskew = w3 & kWord3MechDeskew;
    return SANE_STATUS_GOOD;
}

// Sends no command and so has no status to return: it only translates the vendor inquiry the
// caller has already read.
void probe_control_request(device_record* dev, const std::uint8_t v[kVendorInquiryLength])
{
    dev->asic_code = 10;
    dev->extended_protocol = dev->must_calibrate = true;
    dev->data_type_qualifier = 0x0A0D;
    // Only the high half of byte 120 counts: 0x10 to 0x1F give 16 bits, anything else 8.
    dev->word_bits = (v[120] >> 4) == 1 ? 16 : 8;
    dev->optical_dpi = dev->max_dpi = static_cast<int>(be16(v, 58));
    // Units per inch for the areas, the overscan and the paper lengths alike. If it is 0, mm turns
    // them all into 0.
    const double unit = be16(v, 16);
    set_area(dev, AREA_FLATBED, mm(big_endian(v + 18, 3), unit), mm(big_endian(v + 21, 3), unit));
    set_area(dev, AREA_FEEDER, mm(big_endian(v + 24, 3), unit), mm(big_endian(v + 27, 3), unit));
    set_area(dev, AREA_TRANSPARENCY, mm(big_endian(v + 30, 3), unit), mm(big_endian(v + 33, 3), unit));

    set_aligns(dev, v[72], v[71], v[74], v[70]);
    dev->channels = 3;
    dev->max_bit_depth = 8;
    dev->has_profiles = bit(v, 96, 4);
    dev->has_buttons = bit(v, 96, 2);
    dev->button_count = v[76];
    dev->batch_flag = bit(v, 56, 0);
    dev->window_persists = bit(v, 88, 3);
    dev->gamma_persists = bit(v, 88, 4);
    dev->lamp_readable = dev->lamp_switchable = bit(v, 88, 5);
    dev->has_ultrasonic = bit(v, 89, 0);
    // Either of bits 55.4 and 55.5 reports a feeder.
    dev->has_adf = (v[55] & 0x30) != 0;
    dev->has_duplex = dev->duplex_one_pass = bit(v, 55, 2);
    dev->has_nvram = bit(v, 89, 4);
    dev->device_kind = bit(v, 55, 6) ? KIND_SHEETFED : KIND_FLATBED;

    const std::uint32_t w2 = word2(dev);
    // The table's clear bit beats its set bit, and both beat the device's own bit 91.0.
    dev->has_overscan = (w2 & kWord2ClearOverscan) ? false : (w2 & kWord2SetOverscan) ? true : bit(v, 91, 0);
    // Of the two limits reported, the smaller one holds.
    if (dev->has_overscan)
        dev->max_overscan = static_cast<float>(mm(std::min(be16(v, 80), be16(v, 82)), unit));

    // The feeder's paper lengths: a count byte at the offset in bytes 48 and
    // 49, then 6-byte entries whose bytes 2 to 5 are a length; the shortest
    // limits the feeder.
    std::size_t at = be16(v, 48);
    // An offset of 0 means there is no list. With an offset of 100 the count is byte 100, the
    // first entry starts at 101 with its length in bytes 103 to 106, and the next starts at 107.
    if (at != 0 && at + 6 <= kVendorInquiryLength - 1) {
        const int count = v[at++];
        bool found = false;
        std::uint32_t shortest = 0;
        // The bound is checked again for each entry, so a count larger than the answer can hold
        // ends the loop early.
        for (int entry = 0; entry < count && at + 6 <= kVendorInquiryLength - 1; ++entry, at += 6) {
            const std::uint32_t length = big_endian(v + at + 2, 4);
            // The first length is taken as it is, because comparing it with the starting 0 would
            // always leave 0.
            shortest = found ? std::min(shortest, length) : length;
            found = true;
        }
        // Without a usable entry the feeder keeps the length read from byte 27.
        if (found)
            dev->area_length[AREA_FEEDER] = mm(shortest, unit);
    }
}
