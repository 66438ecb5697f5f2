// The scan window and the commands around it.
//
// SET WINDOW carries an 8-byte header (bytes 6-7: the descriptor's length)
// and one descriptor per window: the standard part (resolution, corners and
// size in 1/1200 inch or the device's base unit, composition, depth) and a
// vendor part whose layout is the family's. The control-request family
// sends its own 96-byte request instead. Some models always scan their
// whole sensor; the requested part is then cut out of each line later.

#include "scanners/driver/Window.hpp"

#include "scanners/driver/BigEndian.hpp"
#include "scanners/driver/Commands.hpp"
#include "scanners/driver/Geometry.hpp"
#include "scanners/driver/Options.hpp"
#include "scanners/driver/Transport.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kMmPerInch = 25.4;
constexpr std::size_t kHeaderLength = 8;
// The parts below write at fixed offsets up to byte 69, whatever the length of the descriptor that
// is sent. Bytes set past descriptor_length stay in this buffer and never reach the device, so
// plain_part may fill bytes 51 to 56 even for a 51-byte window.
constexpr std::size_t kDescriptorSpace = 96;  // beyond every family's descriptor
constexpr std::uint8_t kSetWindow = 0x24;
constexpr std::uint8_t kObjectPosition = 0x31;
constexpr std::uint8_t kScannerControl = 0xF1;
constexpr std::uint8_t kFrameDataType = 0x87;
constexpr std::uint8_t kPictureElementDataType = 0x80;
constexpr std::size_t kFrameInfoLength = 8;

// Serves as the array's size and as byte 10 of the command block below, so the announced and the
// sent length change together.
constexpr std::size_t kControlWindowLength = 96;
constexpr std::uint8_t kControlWindowBlock[12] = {0xE4, 0xB6, 0xEA, 0, 0, 0, 0, 0, 0, 0, kControlWindowLength, 0};
constexpr std::uint8_t kControlWindowHead[7] = {0xB6, 0xEA, 0x02, 0x00, 0x60, 0x01, 0x2C};

// Composition and bits per sample of each delivered mode.
constexpr std::uint8_t kComposition[8][2] = {{0, 1}, {1, 1}, {2, 8}, {2, 12}, {2, 16}, {5, 8}, {5, 12}, {5, 16}};

// Models that always scan their whole sensor.
constexpr usb_id kFullWidthA[] = {
    {0x03F0, 0x3D05}, {0x03F0, 0x3E05}, {0x04A7, 0x04C2}, {0x04A7, 0x04D7}, {0x0638, 0x1A51}, {0x0638, 0x1A53},
    {0x0638, 0x1A54}, {0x0638, 0x2A7F}, {0x0638, 0x2A80}, {0x0638, 0x2A91}, {0x0638, 0x2A95}, {0x0638, 0x2A99},
    {0x0638, 0x2AB9}, {0x0638, 0x2AD8}, {0x0638, 0x2AFD}, {0x0638, 0x2AFE}, {0x0638, 0x2B01}, {0x0638, 0x2B02},
    {0x0638, 0x2B03}, {0x0638, 0x2B12}, {0x0638, 0x2B21},
};
constexpr usb_id kFullWidthB[] = {
    {0x04A7, 0x04C3}, {0x04A7, 0x04CE}, {0x0638, 0x1A36}, {0x0638, 0x2AD5}, {0x0638, 0x2AF8}, {0x0638, 0x2B7A},
};
constexpr usb_id kFullWidthD[] = {
    {0x04A9, 0x1601}, {0x04A9, 0x1608}, {0x04A9, 0x160A}, {0x1083, 0x1617}, {0x1083, 0x161B},
    {0x1083, 0x161D}, {0x1083, 0x163E}, {0x1083, 0x163F}, {0x1083, 0x1640}, {0x1083, 0x1646},
    {0x1083, 0x164A}, {0x1083, 0x164C}, {0x1083, 0x1651}, {0x1083, 0x1657}, {0x1083, 0x1658},
    {0x1083, 0x165B}, {0x1083, 0x165F}, {0x1083, 0x1661},
};
constexpr usb_id kFullWidthAreaModel = {0x0638, 0x2AA9};
constexpr int kFullWidthA_Pixels = 2580;
constexpr int kFullWidthB_Pixels = 3840;
constexpr int kFullWidthB_WidePixels = 7680;
// Canon contact image sensors: group 1 is read in segment layout I, groups
// 2 and 3 too when their paper is wide, else group 2 in layout II and
// group 3 in order.
constexpr usb_id kContactGroup1[] = {{0x1083, 0x1617}, {0x1083, 0x161B}, {0x1083, 0x161D}, {0x1083, 0x1640}};
constexpr usb_id kContactGroup2[] = {{0x1083, 0x164A}, {0x1083, 0x1651}, {0x1083, 0x1661}};
constexpr usb_id kContactGroup3[] = {{0x1083, 0x1658}};
// Samples of a line's group: one of each of the three segments; in layout
// I four groups carry three of the short segment's.
constexpr long long kContactGroupSamples = 3;
constexpr long long kLayoutOneGroups = 4;
// Canon DR models whose E5 page 6 is sent for both sides.
constexpr usb_id kPage6Models[] = {{0x1083, 0x163E}, {0x1083, 0x163F}, {0x1083, 0x1661}};

// Takes 64 bits so that callers can multiply by 300 or 1200 before they divide. The cast keeps the
// low 32 bits, so a value beyond them wraps silently and has to be bounded beforehand.
void put32(std::uint8_t* to, std::int64_t value)
{
    put_big_endian(to, static_cast<std::uint32_t>(value), 4);
}

// Keeps the low 16 bits. A larger value needs its third byte sent elsewhere, as plain_part does in
// bytes 59 and 60.
void put16(std::uint8_t* to, std::int64_t value)
{
    put_big_endian(to, static_cast<std::uint32_t>(value), 2);
}

// What every family's window needs besides the geometry.
struct window_values {
    int total_lines;  // T: the lines the device moves over
    int dropout;      // index into color_dropout_list, 0 in colour
    int quality;      // JPEG quality
    int base_unit;    // U: units per inch of the window's width and length
    std::int64_t full_width;  // N: pixels of a full-width window, 0 for none
};

// Fixed by the family, not by an option. standard_part rescales Fujitsu's 50 to a step: 7 * 50 /
// 100 + 1 = 4 in whole numbers.
int jpeg_quality(device_family family)
{
    return family == FAMILY_PANASONIC ? 90 : family == FAMILY_FUJITSU ? 50 : 80;
}

int base_unit(const device_record* dev, int dev_xres)
{
    // Every other chip measures the window in 1/1200 inch, whatever the resolution.
    if (dev->asic_code != 5)
        return 1200;
    if (dev_xres <= 150)
        return 150;
    // The whole-number division drops the remainder, so 450 dpi gives 300. The optical resolution
    // caps the result: 1200 dpi on a 600 dpi sensor gives 600.
    const int multiple = dev_xres / 300 * 300;
    return multiple > dev->optical_dpi ? dev->optical_dpi : multiple;
}

// Counted wide: a sensor width the device reports may make any size.
std::int64_t full_width(const driver_handle* handle)
{
    const device_record* dev = handle->dev;
    const int xres = handle->geometry.dev_xres;
    // Above 300 dpi these models answer 0 and get the ordinary window, cut by the device. At 300
    // dpi set_window turns 2580 pixels into 2580 * 1200 / 300 = 10320 units of width.
    if (model_listed(dev, kFullWidthA))
        return xres <= 300 ? kFullWidthA_Pixels : 0;
    // This group scans full width at every resolution: 300 dpi gives 3840 pixels, 600 dpi gives
    // 7680.
    if (model_listed(dev, kFullWidthB))
        return xres < 301 ? kFullWidthB_Pixels : kFullWidthB_WidePixels;
    if (model_listed(dev, kFullWidthD))
        return sensor_line_pixels(dev, xres);
    // This model's width follows from the scan area of the chosen source, in millimetres: 215.9 mm
    // at 300 dpi is 300 * 215.9 / 25.4 = 2550 pixels, with any fraction cut off.
    const usb_id area[] = {kFullWidthAreaModel};
    if (model_listed(dev, area))
        return static_cast<int>(xres * dev->area_width[handle->source_dim] / kMmPerInch);
    return 0;
}

// Gathers these once per window so that the family parts agree on them. The geometry's resolutions
// must already be above 0, which set_window checks before it calls this.
window_values common_values(driver_handle* handle)
{
    const scan_geometry& g = handle->geometry;
    window_values v{};
    // The line shift counts twice and the rear side's once, by size and not by sign: 3300 lines
    // with shifts of -12 and 20 make 3300 + 24 + 20 = 3344.
    v.total_lines = g.dev_lines + 2 * std::abs(g.line_shift) + std::abs(g.rear_shift);
    // A colour scan gets 0 even when the option names a colour, so no family's window asks for a
    // dropout there.
    v.dropout = color_mode_is_color(g.dev_mode)
                    ? 0
                    : search_string_list(color_dropout_list, handle->val[OPT_DROPOUT].s.c_str());
    v.quality = jpeg_quality(family_of(handle->dev->table_row));
    v.base_unit = base_unit(handle->dev, g.dev_xres);
    v.full_width = full_width(handle);
    return v;
}

bool option_on(const driver_handle* handle, int option)
{
    return handle->val[option].w != 0;
}

// The control-request family's window: one 12-byte request with 96 bytes.
SANE_Status control_request_window(driver_handle* handle, const window_values& v)
{
    const scan_geometry& g = handle->geometry;
    std::uint32_t image_type = 0;
    switch (g.dev_mode) {
    case MODE_LINEART: image_type = 0x01; break;
    case MODE_DITHERED: image_type = 0x04; break;
    case MODE_GRAY: image_type = 0x10; break;
    case MODE_GRAY16: image_type = 0x20; break;
    case MODE_COLOR: image_type = 0x80; break;
    case MODE_COLOR16: image_type = 0x100; break;
    // Leaves before anything is sent.
    default: return SANE_STATUS_INVALID;  // the family has no 12-bit modes
    }
    std::uint8_t d[kControlWindowLength] = {};
    std::memcpy(d, kControlWindowHead, sizeof kControlWindowHead);
    const std::int64_t t = v.total_lines;
    // Corners and size go out in 1/300 inch, not the 1/1200 of the other families: column 600 at
    // 600 dpi becomes 300. The 64-bit product keeps a wide or long window from overflowing before
    // the division.
    put32(d + 7, std::int64_t{g.win_tlx} * 300 / g.dev_xres);
    put32(d + 11, std::int64_t{g.win_tly} * 300 / g.dev_yres);
    put32(d + 15, std::int64_t{g.dev_pixels_per_line} * 300 / g.dev_xres);
    put32(d + 19, t * 300 / g.dev_yres);
    put16(d + 23, g.dev_xres);
    put16(d + 25, g.dev_yres);
    // The size is repeated here in pixels and lines, next to the 1/300 inch values above. Both
    // come from the same geometry and must stay in step.
    put32(d + 27, g.dev_pixels_per_line);
    put32(d + 31, t);
    put32(d + 35, g.dev_bytes_per_line);
    put32(d + 39, image_type);
    const int source = handle->source_mode;
    // These side codes are the family's own: the back is 5 and both sides 4, where plain_part uses
    // 2 and 3. Any source other than the feeder gives 0.
    put16(d + 43, source == SOURCE_ADF_FRONT ? 1 : source == SOURCE_ADF_BACK ? 5 : source == SOURCE_ADF_DUPLEX ? 4 : 0);
    // Without JPEG, bytes 45 to 47 stay zero from the initialisation.
    if (handle->jpeg_transfer) {
        d[45] = 3;
        d[46] = color_mode_is_color(g.dev_mode) ? 2 : 4;
        d[47] = static_cast<std::uint8_t>(v.quality);
    }
    d[50] = d[51] = d[56] = 0x80;
    d[53] = 0xFF;
    d[54] = 0x00;
    // The dropout index sits one bit up, beside the quick-scan bit: index 3 with OPT_QSCAN on
    // gives 6 + 0x20 = 0x26.
    d[55] = static_cast<std::uint8_t>(v.dropout * 2 + (option_on(handle, OPT_QSCAN) ? 0x20 : 0));
    if (option_on(handle, OPT_ULTRASONIC))
        d[62] = 0x10;
    if (handle->dev->batch_flag)
        d[63] = 0x01;
    return scsi_cmd(&handle->connection, kControlWindowBlock, sizeof kControlWindowBlock, d, sizeof d, nullptr,
                    nullptr);
}

// A device without a table row counts as no ScanPartner, so callers need no null check of their
// own.
bool is_scan_partner(const device_record* dev)
{
    return dev->table_row && (dev->table_row->feature_word1 & kWord1ScanPartner);
}

// The plain family's extended window, with its third bytes of the line
// length and count and the feeder's side.
bool sends_extended_window(const device_record* dev)
{
    return dev->extended_protocol && !is_scan_partner(dev);
}

// The result is both the length written in the header and the number of bytes copied from the
// descriptor. A ScanPartner is tested before the extended protocol, so one that has both sends 64
// bytes, not 71. For the plain family, byte 41 of the descriptor must agree with this length.
std::size_t descriptor_length(const device_record* dev)
{
    switch (family_of(dev->table_row)) {
    case FAMILY_FUJITSU: return 64;
    case FAMILY_CANON_DR: return 44;
    case FAMILY_PANASONIC: return 84;
    default: break;
    }
    if (is_scan_partner(dev))
        return 64;
    return dev->extended_protocol ? 71 : 51;
}

// Needs a zeroed buffer, since it leaves out fields that stay 0. It has to run before the family's
// part, which reads back the composition and depth it sets, copies its length field or overwrites
// its levels.
void standard_part(const driver_handle* handle, const window_values& v, std::uint8_t* d)
{
    const device_record* dev = handle->dev;
    const scan_geometry& g = handle->geometry;
    const device_family family = family_of(dev->table_row);
    put16(d + 2, g.dev_xres);
    put16(d + 4, g.dev_yres);
    // The corners are in 1/1200 inch for every chip; the base unit applies to width and length
    // alone.
    put32(d + 6, std::int64_t{g.win_tlx} * 1200 / g.dev_xres);
    put32(d + 10, std::int64_t{g.win_tly} * 1200 / g.dev_yres);
    const std::int64_t width_units = std::int64_t{v.base_unit} * g.dev_pixels_per_line;
    // These two families round a broken width up, the others down: 1000 pixels at 350 dpi are
    // 3428.57 units, sent as 3429 or 3428. Chip 5 gets one unit more after rounding down.
    if (family == FAMILY_FUJITSU || family == FAMILY_PANASONIC)
        put32(d + 14, (width_units + g.dev_xres - 1) / g.dev_xres);
    else
        put32(d + 14, width_units / g.dev_xres + (dev->asic_code == 5 ? 1 : 0));
    put32(d + 18, std::int64_t{v.base_unit} * v.total_lines / g.dev_yres);
    const std::uint8_t level = family == FAMILY_FUJITSU ? 0 : 0x80;
    d[22] = d[24] = level;
    d[23] = 0x80;
    // The mode is used as the index without a check here; set_window has already refused modes
    // outside MODE_LINEART to MODE_COLOR16. The table's order must follow the mode values.
    d[25] = kComposition[g.dev_mode][0];
    d[26] = kComposition[g.dev_mode][1];
    if (g.dev_mode == MODE_DITHERED)
        d[27] = family == FAMILY_FUJITSU ? 2 : family == FAMILY_PANASONIC ? 4 : 0;
    // Bytes 32 and 33 mean different things by family: three of them put a quality in byte 33,
    // while the plain family puts its colour code there and the quality in byte 65. Of the plain
    // descriptors, just the 71-byte one reaches that far.
    if (handle->jpeg_transfer) {
        switch (family) {
        case FAMILY_CANON_DR:
            d[32] = 0x80;
            d[33] = static_cast<std::uint8_t>(v.quality);
            break;
        case FAMILY_FUJITSU:
            d[32] = 0x81;
            d[33] = static_cast<std::uint8_t>(7 * v.quality / 100 + 1);
            break;
        case FAMILY_PANASONIC:
            d[32] = 0x81;
            d[33] = static_cast<std::uint8_t>(v.quality);
            break;
        default:
            d[32] = 0x02;
            d[33] = color_mode_is_color(g.dev_mode) ? 2 : 4;
            d[65] = static_cast<std::uint8_t>(v.quality);
            break;
        }
    }
}

// Runs after standard_part, whose byte 25 tells it whether the scan is in colour (composition 5).
// It dereferences the table row without a check, which holds because the family was found from
// that row.
void fujitsu_part(const driver_handle* handle, const window_values& v, std::uint8_t* d)
{
    const device_record* dev = handle->dev;
    const scan_geometry& g = handle->geometry;
    if (d[25] == 5) {
        d[40] = 0xC1;
        d[42] = 1;
        if (!(dev->table_row->feature_word3 & kWord3NoFeederLength))
            d[43] = 5;
    } else {
        d[40] = 0;
    }
    d[41] = 0x80;
    d[53] = 0xC0;
    // Asking for the sensor's line at 1200 dpi gives its whole width in 1/1200 inch, independent
    // of the window's own width.
    put32(d + 54, sensor_line_pixels(dev, 1200));  // within 32 bits: compute_parameters saw to it
    std::int64_t paper = v.total_lines;
    // Overscan lengthens the scan beyond the sheet, so it is taken off again, once for each end,
    // before the paper's length is reported. Flatbed scans have none to remove.
    if (dev->has_overscan && is_adf_scan(handle))
        paper -= static_cast<std::int64_t>(2.0f * dev->max_overscan * static_cast<float>(g.dev_xres) / 1200.0f);
    // Lines become 1/1200 inch: 3300 lines at 300 dpi give 13200.
    put32(d + 58, paper * 1200 / g.dev_yres);
    if (!handle->jpeg_transfer)
        d[29] |= 0x80;
    // Marks a window for the rear side. In duplex the first window keeps 0 and send_window gives
    // the second one 0x80.
    if (handle->source_mode == SOURCE_ADF_BACK)
        d[0] = 0x80;
}

void panasonic_part(const driver_handle* handle, const window_values& v, std::uint8_t* d)
{
    const device_record* dev = handle->dev;
    const scan_geometry& g = handle->geometry;
    const std::uint32_t word2 = dev->table_row->feature_word2;
    const std::uint32_t word3 = dev->table_row->feature_word3;
    if (handle->source_mode == SOURCE_NORMAL)
        d[41] |= 0x80;
    if (handle->source_mode == SOURCE_ADF_BACK)
        d[0] = 1;
    // Picks out the 1-bit modes by the depth that standard_part stored.
    if (d[26] == 1) {
        d[30] = 0x00;
        d[31] = 0x01;
        d[29] |= 0x80;
    }
    // This family wants bits per pixel where standard_part stored bits per sample: 8, 12 and 16
    // become 24, 36 and 48.
    if (color_mode_is_color(g.dev_mode))
        d[26] = static_cast<std::uint8_t>(3 * d[26]);
    // Clears the three levels standard_part set, for models whose window must not carry them.
    if (word3 & kWord3NoBrightness)
        d[22] = d[23] = d[24] = 0;
    d[47] |= 0x40;
    // The source's whole width in 1/1200 inch: 215.9 mm gives 215.9 * 1200 / 25.4 = 10200.
    put32(d + 48, static_cast<std::int64_t>(dev->area_width[handle->source_dim] * 1200 / kMmPerInch));
    // Repeats the window length from bytes 18 to 21, so the two always agree. A change to that
    // field after this point would have to be made here too.
    std::memcpy(d + 52, d + 18, 4);
    d[57] = handle->batch_running ? 0xFF : 0;
    d[63] = 1;
    if (option_on(handle, OPT_ULTRASONIC)) {
        d[56] |= 0x10;
        d[41] |= 0x01;
    }
    if (option_on(handle, OPT_DESKEW))
        d[56] |= 0x20;
    if (option_on(handle, OPT_AUTOCROP)) {
        d[41] |= 0x10;
        d[56] |= 0x40;
    }
    if (word3 & kWord3ScanMode2)
        d[41] |= 0x20;
    // The overscan bits depend on the options being above 0 and are left clear for sources outside
    // the feeder, even when the options are set.
    if (is_adf_scan(handle)) {
        if (handle->val[OPT_OVERSCAN_TOP].w > 0)
            d[62] |= 0x20;
        if (handle->val[OPT_OVERSCAN_BOTTOM].w > 0)
            d[62] |= 0x10;
    }
    if (color_mode_is_shaded(g.dev_mode) && !(word2 & kWord2SoftwareLineart))
        d[44] = 0x80;
    // The index goes in the upper half of the byte: 2 becomes 0x20.
    d[45] = static_cast<std::uint8_t>(v.dropout * 16);
    // The byte is inverted, 0 to straighten and 1 not to, and is set just for models that have the
    // feature. Others keep 0.
    if (word3 & kWord3MechDeskew)
        d[69] = option_on(handle, OPT_MECH_DESKEW) ? 0 : 1;
}

// Needs g.read_line_bytes in its final form, since it tells the device the length of the line that
// will be read. set_window therefore settles the full width before calling this.
void plain_part(const driver_handle* handle, const window_values& v, std::uint8_t* d)
{
    const device_record* dev = handle->dev;
    const scan_geometry& g = handle->geometry;
    const bool scan_partner = is_scan_partner(dev);
    const bool film = dev->device_kind == KIND_FILM;
    const int source = handle->source_mode;
    // Numbered so that adf - 1 can be shifted into byte 57 of the extended window below; 0 means
    // the sheet does not come from the feeder.
    const int adf = source == SOURCE_ADF_FRONT ? 1 : source == SOURCE_ADF_BACK ? 2 : source == SOURCE_ADF_DUPLEX ? 3 : 0;
    // Both sides of an interlaced sheet come in one stream.
    const std::int64_t lines = g.interlaced && !film ? 2 * std::int64_t{v.total_lines} : v.total_lines;
    d[40] = 0xFF;
    // Counts the bytes that follow it: the 51-byte descriptor has 51 - 42 = 9, the 71-byte one 29
    // and the ScanPartner's 64-byte one 22. It must change together with descriptor_length.
    d[41] = scan_partner ? 22 : dev->extended_protocol ? 29 : 9;
    d[43] = 0xFF;
    d[44] = 0;
    d[29] = 3;
    put16(d + 45, g.read_line_bytes);
    // Carries the low 16 bits of the count. In an extended window byte 60 adds the next 8: 70,000
    // lines are 0x11170, sent as 0x1170 here and 0x01 there.
    put16(d + 47, lines);
    // The speed option is masked to three bits so that it cannot spill into the flags above it.
    // Colour, a dropout and the grey channel share bits 3 to 5, hence the single chain: colour
    // wins, then a dropout (index 2 adds 0x10), then the grey channel.
    int mode_byte = (handle->val[OPT_SPEED].w & 7) | 0x40;
    if (adf)
        mode_byte |= 0x80;
    if (color_mode_is_color(g.dev_mode))
        mode_byte |= 0x20;
    else if (v.dropout)
        mode_byte |= v.dropout * 8;
    else if (dev->grey_channel_flag)
        mode_byte |= 0x30;
    d[42] = static_cast<std::uint8_t>(mode_byte);
    // The bytes set in here lie within the 71-byte descriptor or are meaningful to it alone, so a
    // ScanPartner is kept out even with the extended protocol.
    if (sends_extended_window(dev)) {
        d[59] = static_cast<std::uint8_t>(g.read_line_bytes >> 16);
        d[60] = static_cast<std::uint8_t>(lines >> 16);
        // The background choice goes out with the first page's window; for later pages byte 61
        // stays 0.
        if (handle->page == 0 && dev->has_background_raster)
            d[61] = static_cast<std::uint8_t>(handle->val[OPT_BACKGROUND].w);
        if (adf) {
            // Front, back and duplex give 0, 8 and 16. The byte is built up with |= because the
            // batch and infrared flags share it.
            d[57] |= static_cast<std::uint8_t>((adf - 1) * 8);
            if (adf > 1 && !dev->duplex_one_pass)
                d[57] |= 0x03;
        }
        if (dev->batch_flag)
            d[57] |= 0x80;
        if (option_on(handle, OPT_ULTRASONIC))
            d[63] |= 0x10;
        if (option_on(handle, OPT_MECH_DESKEW))
            d[39] |= 0x08;
    }
    if (dev->table_row && (dev->table_row->feature_word1 & kWord1WindowCode9AB0)) {
        d[34] = 0x9A;
        d[35] = 0xB0;
    }
    // A ScanPartner's bytes from 49 on stay zero: what follows belongs to the other plain devices.
    if (scan_partner)
        return;
    if (option_on(handle, OPT_QSCAN))
        d[49] |= 0x10;
    // The bit is set when quick calibration is off, the reverse of the quick-scan bit above.
    if (!option_on(handle, OPT_QCALIB))
        d[49] |= 0x08;
    if (handle->source_dim == AREA_TRANSPARENCY)
        d[49] |= 0x80;
    // A film scanner sends the user's exposure in each of the three 16-bit words from byte 51,
    // where other devices send a constant 100.
    if (film) {
        d[50] = 100;
        const SANE_Word exposure = handle->val[OPT_EXPOSURE].w;
        put16(d + 51, exposure);
        put16(d + 53, exposure);
        put16(d + 55, exposure);
        if (option_on(handle, OPT_IR))
            d[57] |= 0x01;
    } else {
        for (int at = 51; at < 57; at += 2)
            put16(d + at, 100);
    }
}

// Copies one descriptor once per window behind the header. With two windows the copies differ in
// their first byte, the window's id, which second_id replaces in the second. Two is the most it
// handles, since a third copy would keep the first one's id.
SANE_Status send_window(driver_handle* handle, const std::uint8_t* descriptor, std::size_t length, int windows,
                        std::uint8_t second_id)
{
    // Two Fujitsu windows of 64 bytes make 8 + 128 = 136. The command block carries this total,
    // while header bytes 6 and 7 carry the length of a single descriptor.
    const std::size_t parameter_length = kHeaderLength + length * static_cast<std::size_t>(windows);
    std::vector<std::uint8_t> data(parameter_length, 0);
    put16(data.data() + 6, static_cast<std::int64_t>(length));
    for (int w = 0; w < windows; ++w)
        std::memcpy(data.data() + kHeaderLength + length * static_cast<std::size_t>(w), descriptor, length);
    if (windows > 1)
        data[kHeaderLength + length] = second_id;
    std::uint8_t block[10] = {kSetWindow};
    put_big_endian(block + 6, static_cast<std::uint32_t>(parameter_length), 3);
    return scsi_cmd(&handle->connection, block, sizeof block, data.data(), data.size(), nullptr, nullptr);
}

}  // namespace

// Checks the source without sending anything. On false, `why` holds a sentence for the user that
// names a source to choose instead; on true it is left untouched. The restriction concerns the
// back and duplex sources of plain devices whose window cannot name a side.
bool feeder_source_can_be_asked(const driver_handle* handle, std::string& why)
{
    const device_record* dev = handle->dev;
    const int source = handle->source_mode;
    if ((source != SOURCE_ADF_BACK && source != SOURCE_ADF_DUPLEX) || family_of(dev->table_row) != FAMILY_PLAIN ||
        sends_extended_window(dev))
        return true;
    // A ScanPartner's window has no place for the side, extended or not.
    const std::string lacking = is_scan_partner(dev) ? "" : " without the extended protocol";
    if (source == SOURCE_ADF_BACK) {
        why = "this scanner cannot scan the back alone" + lacking + ": choose " +
              (dev->duplex_one_pass ? "\"ADF Duplex\" for both sides" : "\"ADF Front\"");
        return false;
    }
    // A one-pass device can deliver both sides although its window has no field for the side.
    if (dev->duplex_one_pass)
        return true;
    why = "this scanner cannot scan both sides" + lacking + " (it turns the sheet for its back): choose \"ADF Front\"";
    return false;
}

// Compares the ids of the device's table row, both of which must match. A device without a row is
// in no list, so callers may use the row after a true answer.
bool model_listed(const device_record* dev, std::span<const usb_id> models)
{
    if (!dev->table_row)
        return false;
    for (const usb_id& id : models) {
        if (dev->table_row->usb_vendor_id == id.vendor && dev->table_row->usb_product_id == id.product)
            return true;
    }
    return false;
}

bool in_full_width_group_a(const device_record* dev)
{
    return model_listed(dev, kFullWidthA);
}

bool in_full_width_group_b(const device_record* dev)
{
    return model_listed(dev, kFullWidthB);
}

int contact_sensor_layout(const device_record* dev)
{
    if (model_listed(dev, kContactGroup1))
        return 1;
    const bool group2 = model_listed(dev, kContactGroup2);
    if (group2 || model_listed(dev, kContactGroup3))
        return dev->wide_paper_quirk ? 1 : group2 ? 2 : 3;
    return 0;
}

bool contact_line_is_whole(const device_record* dev, int xres)
{
    // Other layouts put no condition on the width. The test of the optical resolution also keeps
    // the remainder below from dividing by zero.
    const int layout = contact_sensor_layout(dev);
    if ((layout != 1 && layout != 2) || dev->optical_dpi <= 0)
        return true;
    // A line has xres * line_width / optical_dpi pixels and must be a multiple of 12 in layout I,
    // of 3 in layout II. Scaling the divisor instead of dividing first hides no fraction. With
    // 5100 pixels at 600 dpi, a 300 dpi line has 2550 pixels: 850 groups of 3, but 212.5 of 12, so
    // it is whole in layout II and not in I.
    const long long groups = kContactGroupSamples * (layout == 1 ? kLayoutOneGroups : 1);
    return static_cast<long long>(xres) * dev->line_width % (groups * dev->optical_dpi) == 0;
}

// Besides sending the window it sets read_line_bytes and read_crop_offset, which describe the line
// as the device will send it. The order matters: checks first, then the shared values, the
// standard part, the full-width changes and last the family's part.
SANE_Status set_window(driver_handle* handle)
{
    device_record* dev = handle->dev;
    scan_geometry& g = handle->geometry;
    if (g.dev_mode < MODE_LINEART || g.dev_mode > MODE_COLOR16)
        return SANE_STATUS_INVALID;
    // An empty window has no line to cut from, and nothing to scan.
    if (g.dev_pixels_per_line <= 0) {
        handle->fault =
            "a device line of " + std::to_string(g.dev_pixels_per_line) + " pixels holds no image (at least 1)";
        return SANE_STATUS_INVALID;
    }
    // Both resolutions are divisors in the shared values and the window parts.
    if (g.dev_xres <= 0 || g.dev_yres <= 0)
        return SANE_STATUS_INVALID;  // compute_parameters refused it, saying why
    const window_values v = common_values(handle);
    // By default the device sends exactly the requested line and nothing is cut. The
    // control-request family keeps these values, as it returns before the full-width step.
    g.read_line_bytes = g.dev_bytes_per_line;
    g.read_crop_offset = 0;
    const device_family family = family_of(dev->table_row);
    if (family == FAMILY_CONTROL_REQUEST)
        return control_request_window(handle, v);

    std::uint8_t d[kDescriptorSpace] = {};
    standard_part(handle, v, d);
    if (v.full_width > 0) {
        // Tested while the width is still 64 bits, before the line length is narrowed to int
        // below.
        if (v.full_width > kMaxLinePixels) {
            handle->fault = past_bound("a full-width line of", v.full_width, "pixels", kMaxLinePixels);
            return SANE_STATUS_INVALID;
        }
        // The device sends each line of the full width in whole bytes: a
        // 1-bit line of 1275 pixels takes 160 bytes, not 1275 / 8.
        const std::int64_t bits = v.full_width * device_pixel_bits(g.dev_mode);
        // Replaces the left corner and width from standard_part: the window now starts at the
        // sensor's edge, and the requested left corner lives on in read_crop_offset.
        put32(d + 6, 0);
        put32(d + 14, v.full_width * 1200 / g.dev_xres);
        g.read_line_bytes = static_cast<int>((bits + 7) / 8);
        // The requested part's first byte within the longer line: column 100 at 24 bits a pixel is
        // byte 300. A broken byte is rounded down, so column 100 of a 1-bit line is byte 12.
        g.read_crop_offset = static_cast<int>(std::int64_t{g.win_tlx} * device_pixel_bits(g.dev_mode) / 8);
    }
    switch (family) {
    case FAMILY_FUJITSU: fujitsu_part(handle, v, d); break;
    case FAMILY_CANON_DR:
        d[29] |= 0x10;
        if (handle->source_mode == SOURCE_ADF_BACK)
            d[0] = 1;
        break;
    case FAMILY_PANASONIC: panasonic_part(handle, v, d); break;
    default: plain_part(handle, v, d); break;
    }

    const std::size_t length = descriptor_length(dev);
    const bool duplex = handle->source_mode == SOURCE_ADF_DUPLEX;
    if (family == FAMILY_FUJITSU && duplex)
        return send_window(handle, d, length, 2, 0x80);  // front and rear in one command
    // A plain device is done after this one window even in duplex, since its side code covers both
    // sides. Canon DR and Panasonic need a second command, which is not sent if the first fails.
    SANE_Status status = send_window(handle, d, length, 1, 0);
    if (status != SANE_STATUS_GOOD || !duplex || (family != FAMILY_CANON_DR && family != FAMILY_PANASONIC))
        return status;
    // The rear side's window, the same but for its id.
    d[0] = family == FAMILY_CANON_DR ? 1 : 0x80;
    return send_window(handle, d, length, 1, 0);
}

namespace {

constexpr std::size_t kModePageLength = 20;  // a 4-byte header, then the page
constexpr std::size_t kModePage2Length = 16;

// Puts the 16-byte page behind a 4-byte header that stays zero. Byte 4 of the block announces the
// 20 bytes in all.
SANE_Status send_mode_page(driver_handle* handle, const std::uint8_t page[16])
{
    std::uint8_t data[kModePageLength] = {};
    std::memcpy(data + 4, page, 16);
    const std::uint8_t block[6] = {0xD6, 0, 0, 0, kModePageLength, 0};
    return scsi_cmd(&handle->connection, block, sizeof block, data, sizeof data, nullptr, nullptr);
}

// The page number and index travel in the command block, not in the data, so the same 16 bytes can
// be sent for several indexes, as page 6 is.
SANE_Status send_mode_page2(driver_handle* handle, std::uint8_t page, std::uint16_t index,
                            const std::uint8_t data[kModePage2Length])
{
    const std::uint8_t block[10] = {0xE5,
                                    0,
                                    page,
                                    0,
                                    static_cast<std::uint8_t>(index >> 8),
                                    static_cast<std::uint8_t>(index),
                                    0,
                                    0,
                                    kModePage2Length,
                                    0};
    return scsi_cmd(&handle->connection, block, sizeof block, data, kModePage2Length, nullptr, nullptr);
}

}  // namespace

// Sends one to three pages and stops at the first that fails; pages sent before it are not taken
// back.
SANE_Status set_scan_mode(driver_handle* handle, bool flag1, bool flag2)
{
    const device_record* dev = handle->dev;
    // The second byte counts what follows it in the page, 16 - 2 = 14, as in the other two pages
    // here.
    std::uint8_t page[16] = {0x32, 14};
    if (handle->source_mode == SOURCE_ADF_DUPLEX)
        page[2] = 0x02;
    page[6] = static_cast<std::uint8_t>((flag1 ? 0x40 : 0) | (flag2 ? 0x20 : 0) | (handle->media_flag ? 0x08 : 0));
    if (const SANE_Status status = send_mode_page(handle, page); status != SANE_STATUS_GOOD)
        return status;
    // The feeding page is skipped for models with neither feature. With scan_mode2 alone it is
    // still sent when the ultrasonic option is off.
    if (dev->has_ultrasonic || dev->scan_mode2) {
        std::uint8_t feeding[16] = {0x30, 14};
        feeding[3] = static_cast<std::uint8_t>((option_on(handle, OPT_ULTRASONIC) ? 0x04 : 0) |
                                               (dev->scan_mode2 ? 0x10 : 0));
        if (const SANE_Status status = send_mode_page(handle, feeding); status != SANE_STATUS_GOOD)
            return status;
    }
    const int dropout = search_string_list(color_dropout_list, handle->val[OPT_DROPOUT].s.c_str());
    // Index 0 means no dropout and sends no colour page.
    if (dropout) {
        std::uint8_t colour[16] = {0x36, 14};
        colour[3] = 3;
        colour[5] = 5;
        colour[7] = colour[8] = static_cast<std::uint8_t>(dropout);
        return send_mode_page(handle, colour);
    }
    return SANE_STATUS_GOOD;
}

// Does the work of set_scan_mode through numbered pages: 0, 2 and 3 for every device, 6 for listed
// models. A failure ends the sequence, leaving the earlier pages sent.
SANE_Status set_scan_mode2(driver_handle* handle, bool flag1, bool flag2)
{
    const device_record* dev = handle->dev;
    std::uint8_t data[kModePage2Length] = {};
    data[3] = static_cast<std::uint8_t>((option_on(handle, OPT_ULTRASONIC) ? 0x04 : 0) |
                                        (option_on(handle, OPT_MECH_DESKEW) ? 0x08 : 0) |
                                        (dev->scan_mode2 ? 0x10 : 0));
    if (const SANE_Status status = send_mode_page2(handle, 0, 0, data); status != SANE_STATUS_GOOD)
        return status;
    // The buffer is reused, so each page starts cleared; otherwise the flags of the one before
    // would go out again.
    std::memset(data, 0, sizeof data);
    data[6] = flag1 ? 0x40 : 0;
    if (const SANE_Status status = send_mode_page2(handle, 2, 0, data); status != SANE_STATUS_GOOD)
        return status;
    std::memset(data, 0, sizeof data);
    data[6] = flag2 ? 0x10 : 0;
    if (const SANE_Status status = send_mode_page2(handle, 3, 0, data); status != SANE_STATUS_GOOD)
        return status;
    if (!model_listed(dev, kPage6Models))
        return SANE_STATUS_GOOD;
    std::memset(data, 0, sizeof data);
    data[11] = data[12] = 8;
    // The index in the command selects the side, 0 and then 1, with the same data for both.
    for (std::uint16_t side = 0; side < 2; ++side) {
        if (const SANE_Status status = send_mode_page2(handle, 6, side, data); status != SANE_STATUS_GOOD)
            return status;
    }
    return SANE_STATUS_GOOD;
}

SANE_Status get_frame_info(driver_handle* handle)
{
    device_record* dev = handle->dev;
    std::uint8_t answer[kFrameInfoLength] = {};
    std::size_t length = sizeof answer;
    const SANE_Status status = read_data(&handle->connection, kFrameDataType, dev->data_type_qualifier, answer, &length);
    // A short answer with a good status still returns good, and the film fields then keep their
    // earlier values. They are changed together or not at all.
    if (status != SANE_STATUS_GOOD || length != sizeof answer)
        return status;
    dev->film_holder = answer[0];
    dev->film_frame = answer[1];
    // The frame can be chosen from 1 up to the third byte of the answer; without a holder the
    // range shrinks to the single frame 1.
    dev->film_frame_range = {1, dev->film_holder == kFilmHolderNone ? 1 : answer[2], 1};
    return SANE_STATUS_GOOD;
}

// The code's low byte goes out as it is, with no data in either direction.
SANE_Status object_position(driver_handle* handle, int code)
{
    const std::uint8_t block[10] = {kObjectPosition, static_cast<std::uint8_t>(code)};
    return scsi_cmd(&handle->connection, block, sizeof block, nullptr, 0, nullptr, nullptr);
}

// The answer is printed to stderr and not kept; the caller gets just the status.
SANE_Status get_picture_element(driver_handle* handle, std::uint16_t qualifier)
{
    // The buffer holds the longer of the two answers, so both fit. An answer of another length is
    // not printed.
    const std::size_t wanted = family_of(handle->dev->table_row) == FAMILY_FUJITSU ? 24 : 16;
    std::uint8_t answer[24] = {};
    std::size_t length = wanted;
    const SANE_Status status = read_data(&handle->connection, kPictureElementDataType, qualifier, answer, &length);
    if (status == SANE_STATUS_GOOD && length == wanted) {
        std::fprintf(stderr, "picture element %04X:", qualifier);
        for (std::size_t i = 0; i < wanted; ++i)
            std::fprintf(stderr, " %02X", answer[i]);
        std::fprintf(stderr, "\n");
    }
    return status;
}

// Of `c` the low 24 bits are sent, high byte first, in bytes 6 to 8; bytes 3 to 5 stay zero.
SANE_Status scanner_control(driver_handle* handle, std::uint8_t a, std::uint8_t b, std::uint32_t c)
{
    std::uint8_t block[10] = {kScannerControl, a, b};
    put_big_endian(block + 6, c, 3);
    return scsi_cmd(&handle->connection, block, sizeof block, nullptr, 0, nullptr, nullptr);
}
