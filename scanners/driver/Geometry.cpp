// The scan geometry and the image parameters.
//
// Three resolutions meet here: the requested one (out_*), the one the
// device scans at (dev_*: the next listed resolution, or for a contact
// sensor the next one at which its line can be unpacked, at most the
// optical one), and the pixels the caller gets, scaled from the device's
// by out / dev. The window is kept in device pixels; after the computation
// win_brx is the left edge plus the output pixels per line.

#include "scanners/driver/Geometry.hpp"

#include "scanners/driver/Options.hpp"
#include "scanners/driver/Window.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

namespace {

bool fits_int(long long value)
{
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

constexpr double kMmPerInch = 25.4;

// Resolutions some devices scan at, ascending, zero-terminated.
constexpr int hw_res_list_c5[] = {75, 150, 300, 600, 1200, 2400, 4800, 0};
constexpr int hw_res_list_generic[] = {150, 200, 300, 600, 1200, 2400, 4800, 0};
constexpr int hw_res_list_canon[] = {100, 150, 200, 300, 400, 600, 800, 1200, 2400, 4800, 0};
constexpr int hw_res_list_limited[] = {300, 600, 1200, 2400, 4800, 0};
constexpr int hw_yres_list_limited[] = {200, 300, 400, 600, 1200, 2400, 4800, 0};

// The 0638:0A94 duplex sensor: its rear lines trail the front by this many.
constexpr int kInterlacedLineShift = 12;

// The first listed resolution not below `requested`, or 0.
int listed_resolution(const int* list, int requested)
{
    for (; *list; ++list) {
        if (*list >= requested)
            return *list;
    }
    return 0;
}

// The highest resolution of a list.
int highest_listed(const int* list)
{
    int highest = 0;
    for (; *list; ++list)
        highest = *list;
    return highest;
}

int mode_alignment(const device_record* dev, int mode)
{
    switch (mode) {
    case MODE_LINEART: return dev->lineart_align;
    case MODE_DITHERED: return dev->dither_align;
    case MODE_GRAY:
    case MODE_GRAY12:
    case MODE_GRAY16: return dev->gray_align;
    case MODE_COLOR:
    case MODE_COLOR12:
    case MODE_COLOR16: return dev->color_align;
    default: return 8;
    }
}

// The pixel multiple of a line. Devices report theirs; one reporting 0
// would have every line divided by zero, so it is taken as no alignment.
int alignment(const device_record* dev, int mode)
{
    const int multiple = mode_alignment(dev, mode);
    return multiple > 0 ? multiple : 1;
}

// Bytes of `pixels` in a mode; -1 for a mode outside 0 to 7.
// The bytes of a line; -1 for an unknown mode or a line no int can count.
int bytes_for(int mode, int pixels)
{
    long long bytes = -1;
    switch (mode) {
    case MODE_LINEART:
    case MODE_DITHERED: bytes = pixels / 8; break;
    case MODE_GRAY: bytes = pixels; break;
    case MODE_GRAY12:
    case MODE_GRAY16: bytes = 2LL * pixels; break;
    case MODE_COLOR: bytes = 3LL * pixels; break;
    case MODE_COLOR12:
    case MODE_COLOR16: bytes = 6LL * pixels; break;
    default: break;
    }
    return fits_int(bytes) ? static_cast<int>(bytes) : -1;
}

bool usb_ids_are(const device_record* dev, std::uint16_t vendor, std::uint16_t product)
{
    return dev->table_row && dev->table_row->usb_vendor_id == vendor && dev->table_row->usb_product_id == product;
}

// Step 6: the resolutions of devices that scan at listed ones only. Why a
// request past the list is refused; empty when it is not.
std::string choose_listed_resolutions(const driver_handle* handle, scan_geometry& g)
{
    const device_record* dev = handle->dev;
    const std::uint32_t word1 = dev->table_row ? dev->table_row->feature_word1 : 0;
    const int* x_list = nullptr;
    const int* y_list = nullptr;
    if (word1 & kWord1LimitedResolutions) {
        x_list = y_list = hw_res_list_limited;
        if (dev->limited_resolutions && is_adf_scan(handle))
            y_list = hw_yres_list_limited;
    } else if (word1 & kWord1ResolutionList) {
        x_list = family_of(dev->table_row) == FAMILY_CANON_DR ? hw_res_list_canon
                 : dev->asic_code == 5                         ? hw_res_list_c5
                                                               : hw_res_list_generic;
        y_list = x_list;
    } else {
        return {};
    }
    const int requested = g.dev_xres;
    g.dev_xres = listed_resolution(x_list, requested);
    g.dev_yres = listed_resolution(y_list, requested);
    if (g.dev_xres && g.dev_yres)
        return {};
    return "a resolution of " + std::to_string(requested) + " dpi is more than the scanner scans at (at most " +
           std::to_string(highest_listed(g.dev_xres ? y_list : x_list)) + ")";
}

// A contact sensor's line is unpacked into the sheet's pixels only where
// it is whole groups of its segments' samples (contact_line_is_whole). In
// grey and colour the device then scans at the first resolution not below
// the request, at most the optical one, where it is, and the image is
// scaled to the request; lineart lines, which come in order, and devices
// that take listed resolutions only are left as they are. Why a sensor
// whose line is whole at none of those resolutions is refused (the device
// takes no window there); empty when it is not.
std::string choose_whole_contact_line(const driver_handle* handle, scan_geometry& g)
{
    const device_record* dev = handle->dev;
    const std::uint32_t word1 = dev->table_row ? dev->table_row->feature_word1 : 0;
    if ((word1 & (kWord1LimitedResolutions | kWord1ResolutionList)) || !color_mode_is_shaded(g.dev_mode))
        return {};
    // Also every sensor not read in segments. A line past what a scanner
    // sends is refused with its width when the window is made.
    if (contact_line_is_whole(dev, g.dev_xres) || sensor_line_pixels(dev, g.dev_xres) > kMaxLinePixels)
        return {};
    for (int resolution = g.dev_xres + 1; resolution <= dev->optical_dpi; ++resolution) {
        if (contact_line_is_whole(dev, resolution)) {
            g.dev_xres = g.dev_yres = resolution;
            return {};
        }
    }
    const std::string line = "a contact sensor line of " + std::to_string(dev->line_width) + " pixels at " +
                             std::to_string(dev->optical_dpi) + " dpi";
    if (g.dev_xres == dev->optical_dpi)
        return line + " does not split into whole groups of its segments' pixels at that resolution";
    return line + " splits into whole groups of its segments' pixels at no resolution from " +
           std::to_string(g.dev_xres) + " to " + std::to_string(dev->optical_dpi) + " dpi";
}

double option_mm(const driver_handle* handle, int option)
{
    return SANE_UNFIX(handle->val[option].w);
}

// Why the computed geometry and parameters are past the bounds of what a
// scanner sends: the first value that is, with its bound; empty when none.
std::string past_scanner_bounds(const driver_handle* handle)
{
    const scan_geometry& g = handle->geometry;
    const SANE_Parameters& p = handle->params;
    const long long device_lines =
        static_cast<long long>(g.dev_lines) + 2LL * std::abs(g.line_shift) + std::abs(g.rear_shift);
    if (g.dev_pixels_per_line > kMaxLinePixels)
        return past_bound("a device line of", g.dev_pixels_per_line, "pixels", kMaxLinePixels);
    if (p.pixels_per_line > kMaxLinePixels)
        return past_bound("an image line of", p.pixels_per_line, "pixels", kMaxLinePixels);
    if (device_lines > kMaxPageLines)
        return past_bound("a page of", device_lines, "device lines", kMaxPageLines);
    if (p.lines > kMaxPageLines)
        return past_bound("a page of", p.lines, "image lines", kMaxPageLines);
    if (g.dev_xres > 0 && g.dev_yres > 0) {
        const int scale = std::max(g.out_xres / g.dev_xres, g.out_yres / g.dev_yres);
        if (scale > kMaxSoftScale)
            return past_bound("a resolution scaled up", scale, "times the device's", kMaxSoftScale);
    }
    return {};
}

}  // namespace

std::string past_bound(const char* what, long long value, const char* unit, long long bound)
{
    return std::string(what) + " " + std::to_string(value) + " " + unit + " is more than a scanner sends (at most " +
           std::to_string(bound) + ")";
}

std::int64_t sensor_line_pixels(const device_record* dev, int resolution)
{
    return dev->optical_dpi > 0 ? std::int64_t{resolution} * dev->line_width / dev->optical_dpi : 0;
}

std::int64_t bounded_sensor_line(driver_handle* handle, int resolution)
{
    const std::int64_t pixels = sensor_line_pixels(handle->dev, resolution);
    if (pixels <= kMaxLinePixels)
        return pixels;
    const std::string unit = "pixels at " + std::to_string(resolution) + " dpi";
    handle->fault = past_bound("a sensor line of", pixels, unit.c_str(), kMaxLinePixels);
    return -1;
}

int device_pixel_bits(int mode)
{
    switch (mode) {
    case MODE_LINEART:
    case MODE_DITHERED: return 1;
    case MODE_GRAY: return 8;
    case MODE_GRAY12:
    case MODE_GRAY16: return 16;
    case MODE_COLOR: return 24;
    case MODE_COLOR12:
    case MODE_COLOR16: return 48;
    default: return 0;
    }
}

int page_length_limit(const driver_handle* handle)
{
    return static_cast<int>(handle->geometry.dev_yres * handle->dev->area_length[handle->source_dim] / kMmPerInch);
}

SANE_Status compute_parameters(driver_handle* handle)
{
    const device_record* dev = handle->dev;
    const device_table_row* row = dev->table_row;
    const std::uint32_t word1 = row ? row->feature_word1 : 0;
    const std::uint32_t word2 = row ? row->feature_word2 : 0;
    const std::uint32_t word3 = row ? row->feature_word3 : 0;
    const device_family family = family_of(row);
    const int mode = handle->color_mode;
    const int source = handle->source_mode;
    const int dim = handle->source_dim;
    const bool feeder = is_adf_scan(handle);
    scan_geometry& g = handle->geometry;

    const int granularity = alignment(dev, mode);

    g.dev_mode = mode;
    if ((word2 & kWord2SoftwareLineart) && !color_mode_is_shaded(mode))
        g.dev_mode = MODE_GRAY;
    if ((word1 & kWord1LineartAsGrey) && !color_mode_is_shaded(g.dev_mode))
        g.dev_mode = MODE_GRAY;
    if ((word2 & kWord2GreyAsColor) && !color_mode_is_color(g.dev_mode))
        g.dev_mode = MODE_COLOR;

    g.interlaced = source == SOURCE_ADF_DUPLEX && dev->duplex_one_pass;
    if (handle->val[OPT_IR].w)
        g.interlaced = true;

    handle->jpeg_transfer = dev->has_jpeg_transfer && color_mode_is_shaded(g.dev_mode);
    if (handle->jpeg_transfer && source == SOURCE_ADF_DUPLEX &&
        !(word1 & (kWord1Fujitsu | kWord1CanonDr | kWord1ControlRequest)))
        g.interlaced = true;

    // Each refusal below keeps its reason in the handle's fault.
    const auto refuse = [handle](std::string why) {
        handle->fault = std::move(why);
        return SANE_STATUS_INVALID;
    };
    g.out_xres = g.out_yres = g.dev_xres = g.dev_yres = handle->val[OPT_RESOLUTION].w;
    if (std::string why = choose_listed_resolutions(handle, g); !why.empty())
        return refuse(why);

    // Above the optical resolution the image is scaled in software, so a
    // line-art image is scanned grey and thresholded afterwards.
    bool clamped = false;
    if (dev->optical_dpi > 0 && dev->optical_dpi < g.dev_xres) {
        g.dev_xres = dev->optical_dpi;
        clamped = true;
    }
    if (dev->optical_dpi > 0 && dev->optical_dpi < g.dev_yres) {
        g.dev_yres = dev->optical_dpi;
        clamped = true;
    }
    if (clamped && !color_mode_is_shaded(g.dev_mode))
        g.dev_mode = MODE_GRAY;
    if (std::string why = choose_whole_contact_line(handle, g); !why.empty())
        return refuse(why);
    // A resolution of nothing (a device whose range or list starts at 0)
    // scans no image; every size below divides by it.
    if (g.dev_xres <= 0 || g.dev_yres <= 0)
        return refuse("a resolution of " + std::to_string(std::min(g.dev_xres, g.dev_yres)) +
                      " dpi scans nothing (at least 1)");

    g.win_tlx = static_cast<int>(option_mm(handle, OPT_TL_X) * g.dev_xres / kMmPerInch);
    g.win_tly = static_cast<int>(option_mm(handle, OPT_TL_Y) * g.dev_yres / kMmPerInch);
    g.win_brx = static_cast<int>(option_mm(handle, OPT_BR_X) * g.dev_xres / kMmPerInch + 0.5);
    g.win_bry = static_cast<int>(option_mm(handle, OPT_BR_Y) * g.dev_yres / kMmPerInch + 0.5);

    const int limit = page_length_limit(handle);
    g.line_shift = 0;
    if (color_mode_is_color(mode)) {
        int gap = dev->pack_colors ? dev->channel_line_gap : 0;
        if (usb_ids_are(dev, 0x0638, 0x0A94) && g.interlaced)
            gap = handle->rear_pending ? -kInterlacedLineShift : kInterlacedLineShift;
        if (gap != 0 && dev->optical_dpi > 0) {
            g.line_shift = gap * g.dev_yres / dev->optical_dpi;
            const int margin = 2 * std::abs(g.line_shift);
            g.win_bry += margin;
            if (limit < g.win_bry + margin)
                g.win_bry = limit - margin;
        }
    }

    if (dev->has_overscan && feeder) {
        const double overscan_mm = option_mm(handle, OPT_OVERSCAN_TOP) + option_mm(handle, OPT_OVERSCAN_BOTTOM);
        int overscan = static_cast<int>((overscan_mm * g.dev_yres + 24.4) / kMmPerInch);
        if (family == FAMILY_FUJITSU && overscan > 0)
            overscan = static_cast<int>(2.0f * dev->max_overscan * static_cast<float>(g.dev_xres) / 1200.0f);
        g.win_bry += overscan;
        if (family == FAMILY_CANON_DR) {
            // The device adds the overscan itself.
            g.win_tly -= overscan / 2;
            g.win_bry -= overscan;
        }
        if (family == FAMILY_FUJITSU && g.win_bry > limit)
            g.win_bry = limit;
    }

    if (family == FAMILY_CANON_DR) {
        const int widest = static_cast<int>(g.dev_xres * dev->area_width[dim] / kMmPerInch);
        if (g.win_brx > widest)
            g.win_brx = widest;
    }

    g.rear_shift = 0;
    const int rear_offset = rear_offset_tenths(word3);
    if (g.interlaced && rear_offset != 0) {
        g.rear_shift = (rear_offset * g.dev_yres + 253) / 254;
        if ((word3 & kWord3CapRearShift) && limit < std::abs(g.rear_shift) + g.win_bry)
            g.win_bry = limit - std::abs(g.rear_shift);
    }

    handle->params = {};
    // A window whose top-left lies beyond its bottom-right has no size; its
    // negative width would become a huge line.
    if (g.win_brx < g.win_tlx)
        return refuse("the window's right edge (pixel " + std::to_string(g.win_brx) + ") lies left of its left edge (" +
                      std::to_string(g.win_tlx) + ")");
    if (g.win_bry < g.win_tly)
        return refuse("the window's bottom edge (line " + std::to_string(g.win_bry) + ") lies above its top edge (" +
                      std::to_string(g.win_tly) + ")");
    int pixels = (g.win_brx - g.win_tlx + granularity - 1) / granularity * granularity;
    const int widest = granularity * static_cast<int>((g.dev_xres * dev->area_width[dim] / kMmPerInch + 0.5) / granularity);
    g.dev_pixels_per_line = pixels < widest ? pixels : widest;

    g.dev_lines = g.win_bry - g.win_tly - 2 * std::abs(g.line_shift);
    if (g.interlaced && dev->device_kind != KIND_FILM && dev->read_granularity > 0)
        g.dev_lines = g.dev_lines / dev->read_granularity * dev->read_granularity;

    SANE_Parameters& p = handle->params;
    // A device that reports a vast area and resolution asks for an image no
    // int can count: refused, as the inverted window is.
    const long long pixels_out = static_cast<long long>(g.out_xres) * g.dev_pixels_per_line / g.dev_xres;
    const long long lines_out = static_cast<long long>(g.out_yres) * g.dev_lines / g.dev_yres;
    if (!fits_int(pixels_out))
        return refuse(past_bound("an image line of", pixels_out, "pixels", kMaxLinePixels));
    if (!fits_int(lines_out))
        return refuse(past_bound("a page of", lines_out, "image lines", kMaxPageLines));
    p.pixels_per_line = static_cast<int>(pixels_out);
    p.lines = static_cast<int>(lines_out);
    if (!color_mode_is_shaded(mode))
        p.pixels_per_line = p.pixels_per_line / 8 * 8;
    // Before the line's bytes, which a line past the bounds could make
    // more than an int counts.
    if (std::string why = past_scanner_bounds(handle); !why.empty())
        return refuse(why);
    // Every window of a Fujitsu scanner, and its read mode, tell it its
    // sensor line in 1/1200 inch, in 32 bits.
    if (family == FAMILY_FUJITSU && bounded_sensor_line(handle, 1200) < 0)
        return SANE_STATUS_INVALID;

    g.dev_bytes_per_line = bytes_for(g.dev_mode, g.dev_pixels_per_line);
    const int bytes = bytes_for(mode, p.pixels_per_line);
    if (g.dev_bytes_per_line < 0 || bytes < 0)
        return SANE_STATUS_INVALID;
    p.bytes_per_line = bytes;
    p.format = color_mode_is_color(mode) ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    p.depth = mode <= MODE_DITHERED ? 1 : (mode == MODE_GRAY || mode == MODE_COLOR) ? 8 : 16;
    p.last_frame = 1;
    g.win_brx = g.win_tlx + p.pixels_per_line;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_scsiscan_get_parameters(driver_handle* handle, SANE_Parameters* params)
{
    if (!handle->scanning)
        compute_parameters(handle);
    if (params) {
        *params = handle->params;
        params->lines += handle->val[OPT_BACKGROUND].w;
    }
    return SANE_STATUS_GOOD;
}
