// The driver's options: descriptors, defaults, activity, reading and writing.
//
// Activity changes only when "mode" is set (grey modes use the intensity
// table and the dropout colour, colour modes the three colour tables), and
// the geometry ranges only when "source" is set; neither changes a value.

#include "scanners/driver/Options.hpp"

#include "scanners/driver/BigEndian.hpp"
#include "scanners/driver/Commands.hpp"
#include "scanners/driver/DeviceServices.hpp"
#include "scanners/driver/OperatorPanel.hpp"
#include "scanners/driver/Window.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <strings.h>

// Builds the table of settings a frontend can list, read and change, and keeps the handle's
// derived state (colour mode, source, area) in step with it. make_mode_and_source_lists has to
// fill the device's lists before build_options, which takes descriptors, string sizes and defaults
// from them. A write through sane_scsiscan_control_option is checked, corrected in the caller's
// buffer and only then passed to set_value, which stores it or sends it to the device. Descriptors
// point at ranges and lists held in the device record, so choosing a source moves the limits
// without describing the options again.
const char* const color_dropout_list[5] = {"None", "Red", "Green", "Blue", nullptr};

namespace {

// Each range is minimum, maximum and step. With a step of 0, constrain_range clamps to the limits
// but does no rounding.
constexpr SANE_Range kBackgroundRange = {0, 50, 0};
const SANE_Range kPercentageRange = {SANE_FIX(-100), SANE_FIX(100), SANE_FIX(1)};
constexpr SANE_Range kU8Range = {0, 255, 0};
constexpr SANE_Range kExposureRange = {0, 1000, 1};

constexpr SANE_Int kDefaultCaps = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
constexpr SANE_Int kDefaultResolution = 150;
constexpr SANE_Int kDefaultExposure = 100;
// The 128 characters of kMessageTextLength plus the terminating NUL; raise both together, or
// copy_text_out cuts the text.
constexpr SANE_Int kMessageSize = 129;
constexpr SANE_Int kProfilesSize = 4096;
constexpr SANE_Int kInfoSize = 1024;
// Bytes of one whole gamma table. Both directions copy exactly this much, so a caller's buffer has
// to hold kGammaEntries words.
constexpr SANE_Int kGammaSize = kGammaEntries * sizeof(SANE_Word);
// Feeders of devices with feature_word2 bit 14 take nothing smaller than
// 3.5 inches.
const SANE_Fixed kFeederMinimum = SANE_FIX(88.9);
// The paper's proportion: br-y starts at most this many widths down.
constexpr double kPaperProportion = 1.414;

constexpr std::uint8_t kFrameDataType = 0x87;
constexpr std::uint8_t kPowerSaveDataType = 0xA2;
constexpr std::size_t kFrameSettingLength = 8;
constexpr std::size_t kPowerSaveAt = 70;  // in the device memory

// Pairs a number used inside the driver with the text a frontend sees. The order of the two tables
// below becomes the order of the device's lists, and both default choices depend on it.
struct mode_entry {
    int number;
    const char* name;
};
constexpr mode_entry kModes[] = {
    {MODE_LINEART, "Lineart"},     {MODE_DITHERED, "Dithered"},  {MODE_GRAY, "Gray"},
    {MODE_GRAY12, "12bit Gray"},   {MODE_GRAY16, "16bit Gray"},  {MODE_COLOR, "Color"},
    {MODE_COLOR12, "12bit Color"}, {MODE_COLOR16, "16bit Color"},
};
constexpr mode_entry kSources[] = {
    {SOURCE_NORMAL, "Normal"},      {SOURCE_TRANSPARENCY, "Transparency"}, {SOURCE_ADF_FRONT, "ADF Front"},
    {SOURCE_ADF_BACK, "ADF Back"},  {SOURCE_ADF_DUPLEX, "ADF Duplex"},
};

// Derives the modes from bit depth and channel count. The 12-bit modes need exactly 12 bits and
// the 16-bit ones more than 15, so no device lists both: a 12-bit colour device gets Lineart,
// Dithered, Gray, 12bit Gray, Color and 12bit Color.
bool mode_listed(const device_record* dev, int number)
{
    const int bits = dev->max_bit_depth;
    const bool colour = dev->channels > 1;
    switch (number) {
    case MODE_LINEART:
    case MODE_DITHERED: return bits >= 1;
    case MODE_GRAY: return bits > 7;
    case MODE_GRAY12: return bits == 12;
    case MODE_GRAY16: return bits > 15;
    case MODE_COLOR: return colour;
    case MODE_COLOR12: return colour && bits == 12;
    case MODE_COLOR16: return colour && bits > 15;
    default: return false;
    }
}

// A sheet-fed device has no bed, so it loses Normal and Transparency but gets ADF Front even if
// neither feeder flag is set. The back side alone needs duplex, no bar in the feature word, and a
// family other than Panasonic. A device without a table row counts as having no feature bits.
bool source_listed(const device_record* dev, int number)
{
    const bool sheetfed = dev->device_kind == KIND_SHEETFED;
    const std::uint32_t word1 = dev->table_row ? dev->table_row->feature_word1 : 0;
    switch (number) {
    case SOURCE_NORMAL: return !sheetfed;
    case SOURCE_TRANSPARENCY: return !sheetfed && dev->has_transparency;
    case SOURCE_ADF_FRONT: return sheetfed || dev->has_adf || dev->has_duplex;
    case SOURCE_ADF_BACK:
        return dev->has_duplex && !(word1 & kWord1NoAdfBack) && family_of(dev->table_row) != FAMILY_PANASONIC;
    case SOURCE_ADF_DUPLEX: return dev->has_duplex;
    default: return false;
    }
}

// Counts up to the null entry, so the list must have one.
int list_length(const char* const* list)
{
    int count = 0;
    while (list[count])
        ++count;
    return count;
}

}  // namespace

// Needs the device's kind, depth, channels and feeder flags filled in. Names are appended to
// whatever the lists already hold, so a second call on the same record would list them twice.
void make_mode_and_source_lists(device_record* dev)
{
    for (const mode_entry& mode : kModes) {
        if (mode_listed(dev, mode.number))
            add_color_mode(dev, mode.number, mode.name);
    }
    for (const mode_entry& source : kSources) {
        if (source_listed(dev, source.number))
            add_source_mode(dev, source.number, source.name);
    }
    const int modes = list_length(dev->mode_names);
    // Relies on the table order, where the deepest mode comes last and its 8-bit form just before
    // it. An 8-bit colour device has four modes and starts at index 3, Color; a 16-bit colour
    // device has six and starts at index 4, again Color, not 16bit Color. Zero or one mode gives
    // index 0.
    dev->default_mode_index = modes <= 1 ? 0 : dev->max_bit_depth > 8 ? modes - 2 : modes - 1;
}

namespace {

// Prefers the feeder only when it directly follows Normal in the list. If Transparency stands
// between them, the first entry, Normal, is the default. An empty list gives an empty name, which
// match_source_mode turns into SOURCE_NORMAL.
const char* default_source(const device_record* dev)
{
    const char* const* names = dev->source_names;
    if (names[0] && names[1] && std::strcmp(names[0], "Normal") == 0 && std::strcmp(names[1], "ADF Front") == 0)
        return names[1];
    return names[0] ? names[0] : "";
}

// The lower end of the resolution range in dpi. The family decides first; the ASIC code counts
// only for families the first switch does not name.
int minimum_resolution(const device_record* dev)
{
    switch (family_of(dev->table_row)) {
    case FAMILY_FUJITSU:
    case FAMILY_CANON_DR:
    case FAMILY_PANASONIC: return 100;
    case FAMILY_CONTROL_REQUEST: return 150;
    default: break;
    }
    switch (dev->asic_code) {
    case 3: return 100;
    case 5: return 80;
    case 7:
    case 129: return 75;
    default: return 50;
    }
}

// The geometry ranges of a source's area.
void set_source_ranges(device_record* dev, int dim)
{
    const SANE_Fixed width = SANE_FIX(dev->area_width[dim]);
    const SANE_Fixed length = SANE_FIX(dev->area_length[dim]);
    // The corners in one direction share the same limits. This also puts the bottom-right minimum
    // back to 0, so a feeder minimum has to be set after this call.
    dev->tlx_range = dev->brx_range = {0, width, 0};
    dev->tly_range = dev->bry_range = {0, length, 0};
}

// The capability bit means inactive, hence the inversion. Other capability bits stay as they are,
// so a line that assigns cap outright has to come before this call, as it does for the profile
// option.
void set_active(driver_handle* handle, int option, bool active)
{
    if (active)
        handle->opt[option].cap &= ~SANE_CAP_INACTIVE;
    else
        handle->opt[option].cap |= SANE_CAP_INACTIVE;
}

bool is_active(const driver_handle* handle, int option)
{
    return !(handle->opt[option].cap & SANE_CAP_INACTIVE);
}

// Leaves size, capabilities and constraint alone. An option that does not set them afterwards
// keeps what build_options gave it: one word, the default capabilities and no constraint.
void describe(SANE_Option_Descriptor& d, const char* name, const char* title, const char* desc, SANE_Value_Type type,
              SANE_Unit unit = SANE_UNIT_NONE)
{
    d.name = name;
    d.title = title;
    d.desc = desc;
    d.type = type;
    d.unit = unit;
}

// Stores the pointer, not a copy. The range must live as long as the descriptor, and later changes
// to a range in the device record take effect at once.
void range(SANE_Option_Descriptor& d, const SANE_Range* limits)
{
    d.constraint_type = SANE_CONSTRAINT_RANGE;
    d.constraint.range = limits;
}

// The size covers the longest entry and its NUL, which constrain_string_list needs when it writes
// a full entry over a shorter text. An empty list gives size 0, for which copy_text_out writes
// nothing.
void strings(SANE_Option_Descriptor& d, const char* const* list)
{
    d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
    d.constraint.string_list = list;
    d.size = static_cast<SANE_Int>(max_string_size(list));
}

// Runs before set_defaults, which reads the active flags set here. Options the device cannot
// honour are still described but made inactive, so option numbers are the same for every device.
void describe_options(driver_handle* handle)
{
    device_record* dev = handle->dev;
    SANE_Option_Descriptor* o = handle->opt;
    const bool film = dev->device_kind == KIND_FILM;
    const std::uint32_t word2 = dev->table_row ? dev->table_row->feature_word2 : 0;

    describe(o[OPT_NUM_OPTS], "", "Number of options", "", SANE_TYPE_INT);
    // Without the soft-select capability, sane_scsiscan_control_option turns a write away before
    // it reaches set_value.
    o[OPT_NUM_OPTS].cap = SANE_CAP_SOFT_DETECT;

    describe(o[OPT_MODE_GROUP], nullptr, "Scan mode", "", SANE_TYPE_GROUP);
    o[OPT_MODE_GROUP].size = 0;
    o[OPT_MODE_GROUP].cap = 0;
    describe(o[OPT_MODE], "mode", "Scan mode", "Selects the scan mode (e.g., lineart, monochrome, or color).",
             SANE_TYPE_STRING);
    strings(o[OPT_MODE], dev->mode_names);
    describe(o[OPT_RESOLUTION], "resolution", "Scan resolution", "Sets the resolution of the scanned image.",
             SANE_TYPE_INT, SANE_UNIT_DPI);
    range(o[OPT_RESOLUTION], &dev->resolution_range);
    describe(o[OPT_SPEED], "speed", "Scan speed", "Determines the speed at which the scan proceeds.", SANE_TYPE_INT);
    range(o[OPT_SPEED], &dev->scan_speed_range);
    set_active(handle, OPT_SPEED, dev->device_kind != KIND_SHEETFED);
    describe(o[OPT_PREVIEW], "preview", "Preview", "Request a preview-quality scan.", SANE_TYPE_BOOL);
    set_active(handle, OPT_PREVIEW, dev->asic_code != 7);
    describe(o[OPT_SOURCE], "source", "Scan source", "Selects the scan source (such as a document-feeder).",
             SANE_TYPE_STRING);
    strings(o[OPT_SOURCE], dev->source_names);

    describe(o[OPT_GEOMETRY_GROUP], nullptr, "Geometry", "", SANE_TYPE_GROUP);
    o[OPT_GEOMETRY_GROUP].cap = SANE_CAP_ADVANCED;
    const struct {
        int option;
        const char* name;
        const char* title;
        const char* desc;
        const SANE_Range* limits;
    } corners[] = {
        {OPT_TL_X, "tl-x", "Top-left x", "Top-left x position of scan area.", &dev->tlx_range},
        {OPT_TL_Y, "tl-y", "Top-left y", "Top-left y position of scan area.", &dev->tly_range},
        {OPT_BR_X, "br-x", "Bottom-right x", "Bottom-right x position of scan area.", &dev->brx_range},
        {OPT_BR_Y, "br-y", "Bottom-right y", "Bottom-right y position of scan area.", &dev->bry_range},
    };
    // Each corner has its own range object because only the bottom-right pair can receive a
    // minimum from select_source.
    for (const auto& corner : corners) {
        describe(o[corner.option], corner.name, corner.title, corner.desc, SANE_TYPE_FIXED, SANE_UNIT_MM);
        range(o[corner.option], corner.limits);
    }
    describe(o[OPT_OVERSCAN_TOP], "overscan-top", "Overscan top",
             "The top overscan controls the additional area to scan before the paper is detected.", SANE_TYPE_FIXED,
             SANE_UNIT_MM);
    describe(o[OPT_OVERSCAN_BOTTOM], "overscan-bottom", "Overscan bottom",
             "The bottom overscan controls the additional area to scan after the paper end was detected.",
             SANE_TYPE_FIXED, SANE_UNIT_MM);
    for (const int option : {OPT_OVERSCAN_TOP, OPT_OVERSCAN_BOTTOM}) {
        range(o[option], &dev->overscan_limits);
        set_active(handle, option, dev->has_overscan);
    }
    describe(o[OPT_BACKGROUND], "background-lines", "Background raster lines",
             "The background raster controls the additional background lines to scan before the paper is feed thru "
             "the scanner.",
             SANE_TYPE_INT, SANE_UNIT_PIXEL);
    range(o[OPT_BACKGROUND], &kBackgroundRange);
    set_active(handle, OPT_BACKGROUND, dev->has_background_raster);

    describe(o[OPT_ENHANCEMENT_GROUP], nullptr, "Enhancement", "", SANE_TYPE_GROUP);
    o[OPT_ENHANCEMENT_GROUP].cap = 0;
    describe(o[OPT_BRIGHTNESS], "brightness", "Brightness", "Controls the brightness of the acquired image.",
             SANE_TYPE_FIXED, SANE_UNIT_PERCENT);
    describe(o[OPT_CONTRAST], "contrast", "Contrast", "Controls the contrast of the acquired image.", SANE_TYPE_FIXED,
             SANE_UNIT_PERCENT);
    range(o[OPT_BRIGHTNESS], &kPercentageRange);
    range(o[OPT_CONTRAST], &kPercentageRange);
    describe(o[OPT_QSCAN], "quality-scan", "Quality scan", "Turn on quality scanning (slower but better).",
             SANE_TYPE_BOOL);
    set_active(handle, OPT_QSCAN, !(word2 & kWord2NoQualityScan));
    describe(o[OPT_QCALIB], "quality-cal", "Quality calibration", "Do a quality white-calibration", SANE_TYPE_BOOL);
    describe(o[OPT_DROPOUT], "dropout-color", "Color dropout filter", "Choose color to filter for non-color scans.",
             SANE_TYPE_STRING);
    strings(o[OPT_DROPOUT], color_dropout_list);

    const struct {
        int option;
        const char* name;
        const char* title;
        const char* desc;
    } tables[] = {
        {OPT_GAMMA_VECTOR, "gamma-table", "Image intensity",
         "Gamma-correction table.  In color mode this option equally affects the red, green, and blue channels "
         "simultaneously (i.e., it is an intensity gamma table)."},
        {OPT_GAMMA_VECTOR_R, "red-gamma-table", "Red intensity", "Gamma-correction table for the red band."},
        {OPT_GAMMA_VECTOR_G, "green-gamma-table", "Green intensity", "Gamma-correction table for the green band."},
        {OPT_GAMMA_VECTOR_B, "blue-gamma-table", "Blue intensity", "Gamma-correction table for the blue band."},
    };
    for (const auto& table : tables) {
        describe(o[table.option], table.name, table.title, table.desc, SANE_TYPE_INT);
        // Replaces the one-word size from build_options, since the value is a whole table.
        o[table.option].size = kGammaSize;
        range(o[table.option], &kU8Range);
        set_active(handle, table.option, false);  // until a mode is set
    }

    describe(o[OPT_EXPOSURE], "exposure", "Exposure", "Manual exposure adjustment.", SANE_TYPE_INT, SANE_UNIT_PERCENT);
    range(o[OPT_EXPOSURE], &kExposureRange);
    set_active(handle, OPT_EXPOSURE, dev->has_exposure);
    describe(o[OPT_IR], "infra-red", "Infra-red", "Enable infra-red scan mode.", SANE_TYPE_BOOL);
    set_active(handle, OPT_IR, film && dev->has_exposure);
    describe(o[OPT_FRAME], "frame", "Number of the frame to scan", "Selects the number of the frame to scan",
             SANE_TYPE_INT);
    range(o[OPT_FRAME], &dev->film_frame_range);
    set_active(handle, OPT_FRAME, film);
    describe(o[OPT_POWER_SAVE_TIME], "power-save-time", "Power save timer control",
             "Allows control of the scanner's power save timer, dimming or turning off the light.", SANE_TYPE_INT);
    set_active(handle, OPT_POWER_SAVE_TIME, dev->has_power_save);
    describe(o[OPT_MESSAGE], "message", "message text from the scanner",
             "This text contains device specific options controlled by the user on the scanner hardware.",
             SANE_TYPE_STRING);
    o[OPT_MESSAGE].size = kMessageSize;
    // Readable but not settable: the text comes from the device's buttons or panel.
    o[OPT_MESSAGE].cap = SANE_CAP_SOFT_DETECT | SANE_CAP_ADVANCED;
    describe(o[OPT_PROFILES], "profiles", "profile list for the scanner",
             "This text for the device specific profile list to show on the scanner.", SANE_TYPE_STRING);
    o[OPT_PROFILES].size = kProfilesSize;
    // Settable but not readable: the list goes to the panel and no copy is kept, so get_value
    // refuses it.
    o[OPT_PROFILES].cap = SANE_CAP_SOFT_SELECT | SANE_CAP_ADVANCED;
    set_active(handle, OPT_PROFILES, dev->has_profiles);
    describe(o[OPT_NVRAM], "info", "device info", "Retrieve device info, such as NVRAM values.", SANE_TYPE_STRING);
    o[OPT_NVRAM].size = kInfoSize;
    o[OPT_NVRAM].cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT | SANE_CAP_ADVANCED;
    describe(o[OPT_AUTOCROP], "autocrop", "Automatic cropping", "Enable hardware based auto-crop.", SANE_TYPE_BOOL);
    set_active(handle, OPT_AUTOCROP, dev->has_autocrop);
    describe(o[OPT_DESKEW], "deskew", "De-skew", "Enable hardware based de-skew.", SANE_TYPE_BOOL);
    set_active(handle, OPT_DESKEW, dev->has_deskew);
    describe(o[OPT_ULTRASONIC], "ultrasonic", "Ultrasonic", "Enable ultrasonic multi-feed detection.",
             SANE_TYPE_BOOL);
    set_active(handle, OPT_ULTRASONIC, dev->has_ultrasonic);
    describe(o[OPT_MECH_DESKEW], "mech-deskew", "Mechanical de-skew", "Enable mechnical hardware de-skew support.",
             SANE_TYPE_BOOL);
    set_active(handle, OPT_MECH_DESKEW, dev->has_mech_deskew);
}

// Expects freshly cleared values, so whatever is not set here, such as the top-left corner, starts
// at 0 or empty. The source must be settled before the area, because source_dim selects the width
// and length that the ranges and the bottom-right corner come from.
void set_defaults(driver_handle* handle)
{
    device_record* dev = handle->dev;
    option_value* v = handle->val;
    v[OPT_NUM_OPTS].w = NUM_OPTIONS;
    // An empty mode list leaves a null entry here. The empty name used instead makes
    // match_color_mode answer MODE_GRAY.
    const char* mode = dev->mode_names[dev->default_mode_index] ? dev->mode_names[dev->default_mode_index] : "";
    v[OPT_MODE].s = mode;
    handle->color_mode = match_color_mode(dev, mode);
    v[OPT_RESOLUTION].w = kDefaultResolution;
    v[OPT_SOURCE].s = default_source(dev);
    handle->source_mode = match_source_mode(dev, v[OPT_SOURCE].s.c_str());
    handle->source_dim = match_source_mode_dim(handle->source_mode);
    set_source_ranges(dev, handle->source_dim);
    const double width = dev->area_width[handle->source_dim];
    const double length = dev->area_length[handle->source_dim];
    v[OPT_BR_X].w = SANE_FIX(width);
    // Keeps a long feeder area from becoming the default page. An area 216 mm wide and 356 mm long
    // starts at 1.414 × 216, about 305.4 mm, while a shorter area is taken whole.
    v[OPT_BR_Y].w = SANE_FIX(std::min(length, kPaperProportion * width));
    // On by default wherever the device offers it, which is why describe_options must already have
    // set the flag. Mechanical de-skew below follows the same rule.
    v[OPT_QSCAN].w = is_active(handle, OPT_QSCAN);
    v[OPT_QCALIB].w = true;
    v[OPT_DROPOUT].s = color_dropout_list[0];
    v[OPT_EXPOSURE].w = kDefaultExposure;
    v[OPT_FRAME].w = dev->film_frame;
    v[OPT_MECH_DESKEW].w = is_active(handle, OPT_MECH_DESKEW);
}

// Grey modes use the intensity table and the dropout colour, colour modes
// the three colour tables.
void activate_for_mode(driver_handle* handle)
{
    const bool colour = color_mode_is_color(handle->color_mode);
    set_active(handle, OPT_GAMMA_VECTOR, !colour);
    // The loop needs the red, green and blue options to be numbered consecutively, as gamma_of
    // does.
    for (int table = OPT_GAMMA_VECTOR_R; table <= OPT_GAMMA_VECTOR_B; ++table)
        set_active(handle, table, colour);
    set_active(handle, OPT_DROPOUT, !colour && !handle->dev->no_dropout);
}

// Refreshes everything that depends on the source name: its number, its area index and the four
// corner ranges. Corner values already stored are not clamped to the new area here; a corner is
// checked against it when it is next set.
void select_source(driver_handle* handle)
{
    device_record* dev = handle->dev;
    handle->source_mode = match_source_mode(dev, handle->val[OPT_SOURCE].s.c_str());
    handle->source_dim = match_source_mode_dim(handle->source_mode);
    set_source_ranges(dev, handle->source_dim);
    const bool minimum = dev->table_row && (dev->table_row->feature_word2 & kWord2FeederMinimum) &&
                         handle->source_dim == AREA_FEEDER;
    // Has to follow set_source_ranges, which clears both minimums. Writing 0 in the other case
    // removes a feeder minimum when the user goes back to another source.
    dev->brx_range.min = dev->bry_range.min = minimum ? kFeederMinimum : 0;
}

// Cuts the text to fit and always terminates it when there is room for at least one byte: "Color"
// into 4 bytes becomes "Col" and a NUL. A size of 0 or less leaves the buffer untouched, and also
// keeps the subtraction below from wrapping.
void copy_text_out(const std::string& text, void* value, SANE_Int size)
{
    if (size <= 0)
        return;
    char* out = static_cast<char*>(value);
    const std::size_t length = std::min(text.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// Index 0 is the intensity table, followed by red, green and blue. Valid only for the four gamma
// options.
SANE_Word* gamma_of(driver_handle* handle, int option)
{
    return handle->gamma_table[option - OPT_GAMMA_VECTOR];
}

// Tells the film holder which frame to bring under the sensor.
SANE_Status set_frame(driver_handle* handle, SANE_Word frame)
{
    device_record* dev = handle->dev;
    // Asked first because the checks below read the holder type and the highest frame from the
    // device record. If the query fails, nothing is sent.
    if (const SANE_Status status = get_frame_info(handle); status != SANE_STATUS_GOOD)
        return status;
    if (dev->film_holder == kFilmHolderNone)
        return SANE_STATUS_INVALID;
    // kFilmHolderNone is let through as a frame value of its own; other numbers must lie between 1
    // and the range's maximum.
    if (frame != kFilmHolderNone && (frame < 1 || frame > dev->film_frame_range.max))
        return SANE_STATUS_INVALID;
    // Only the holder type and frame number are given; the remaining six bytes are zero by
    // initialisation.
    const std::uint8_t data[kFrameSettingLength] = {static_cast<std::uint8_t>(dev->film_holder),
                                                    static_cast<std::uint8_t>(frame)};
    const SANE_Status status =
        send_data(&handle->connection, kFrameDataType, dev->data_type_qualifier, data, sizeof data);
    // The option and the device record change together, and only once the device has accepted the
    // frame, so a failed command leaves both at the old frame.
    if (status == SANE_STATUS_GOOD)
        handle->val[OPT_FRAME].w = dev->film_frame = frame;
    return status;
}

SANE_Status set_power_save_time(driver_handle* handle, SANE_Word time)
{
    // The time goes out as two bytes, high byte first: 300 is sent as 0x01 0x2C. get_value reads
    // it back from the device memory in the same form.
    std::uint8_t data[2];
    put_big_endian(data, static_cast<std::uint32_t>(time), 2);
    const SANE_Status status = send_data(&handle->connection, kPowerSaveDataType,
                                         handle->dev->data_type_qualifier, data, sizeof data);
    if (status == SANE_STATUS_GOOD)
        handle->val[OPT_POWER_SAVE_TIME].w = time;
    return status;
}

// Expects a value that has already passed sanei_constrain_value and a handle that is not scanning.
// Reload flags are added to *info when other descriptors or the scan parameters may have changed,
// so that the frontend fetches them again.
SANE_Status set_value(driver_handle* handle, int n, void* value, SANE_Int* info)
{
    option_value& v = handle->val[n];
    switch (n) {
    case OPT_NUM_OPTS:
    case OPT_MODE_GROUP:
    case OPT_GEOMETRY_GROUP:
    case OPT_ENHANCEMENT_GROUP:
    case OPT_MESSAGE:
    case OPT_NVRAM: return SANE_STATUS_INVALID;
    case OPT_MODE:
        v.s = static_cast<const char*>(value);
        // The lookup compares exactly, which works because constrain_string_list has already
        // replaced the caller's text with the list's own spelling.
        handle->color_mode = match_color_mode(handle->dev, v.s.c_str());
        activate_for_mode(handle);
        *info |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
        return SANE_STATUS_GOOD;
    case OPT_RESOLUTION:
    case OPT_TL_X:
    case OPT_TL_Y:
    case OPT_BR_X:
    case OPT_BR_Y:
        // Only stores the number. The scan parameters are not computed here; the flag tells the
        // caller to ask for them again.
        v.w = *static_cast<SANE_Word*>(value);
        *info |= SANE_INFO_RELOAD_PARAMS;
        return SANE_STATUS_GOOD;
    case OPT_SOURCE:
        v.s = static_cast<const char*>(value);
        select_source(handle);
        *info |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
        return SANE_STATUS_GOOD;
    case OPT_DROPOUT: v.s = static_cast<const char*>(value); return SANE_STATUS_GOOD;
    case OPT_GAMMA_VECTOR:
    case OPT_GAMMA_VECTOR_R:
    case OPT_GAMMA_VECTOR_G:
    case OPT_GAMMA_VECTOR_B:
        std::memcpy(gamma_of(handle, n), value, kGammaSize);
        return SANE_STATUS_GOOD;
    // This and the power save time are commands to the device, so they can fail, and they store
    // the value themselves only on success.
    case OPT_FRAME: return set_frame(handle, *static_cast<SANE_Word*>(value));
    case OPT_POWER_SAVE_TIME: return set_power_save_time(handle, *static_cast<SANE_Word*>(value));
    case OPT_PROFILES:
        // Sent to the operator panel, not stored.
        return send_profile_list(handle, profile_names(static_cast<const char*>(value),
                                                       static_cast<std::size_t>(handle->opt[n].size)));
    // The remaining word options, such as speed, preview and the switches, are just stored; no
    // command is sent.
    default: v.w = *static_cast<SANE_Word*>(value); return SANE_STATUS_GOOD;
    }
}

// Most values come straight from the handle. Frame, power save time, message and info do more work
// first, so reading them can send commands to the device.
SANE_Status get_value(driver_handle* handle, int n, void* value)
{
    device_record* dev = handle->dev;
    option_value& v = handle->val[n];
    switch (n) {
    case OPT_MODE_GROUP:
    case OPT_GEOMETRY_GROUP:
    case OPT_ENHANCEMENT_GROUP:
    case OPT_PROFILES: return SANE_STATUS_INVALID;
    case OPT_MODE:
    case OPT_SOURCE:
    case OPT_DROPOUT: copy_text_out(v.s, value, handle->opt[n].size); return SANE_STATUS_GOOD;
    case OPT_GAMMA_VECTOR:
    case OPT_GAMMA_VECTOR_R:
    case OPT_GAMMA_VECTOR_G:
    case OPT_GAMMA_VECTOR_B: std::memcpy(value, gamma_of(handle, n), kGammaSize); return SANE_STATUS_GOOD;
    case OPT_FRAME: {
        // The stored frame is written out whatever the query answers, so the caller gets a value
        // together with a failure status.
        const SANE_Status status = get_frame_info(handle);
        *static_cast<SANE_Word*>(value) = v.w;
        return status;
    }
    case OPT_POWER_SAVE_TIME: {
        std::uint8_t memory[kNvramLength];
        // The device memory is preferred when it can be read. Otherwise the last stored time is
        // returned, still with a good status.
        if (dev->has_nvram && get_nvram_data(&handle->connection, dev, memory) == SANE_STATUS_GOOD)
            v.w = static_cast<SANE_Word>(big_endian(memory + kPowerSaveAt, 2));
        *static_cast<SANE_Word*>(value) = v.w;
        return SANE_STATUS_GOOD;
    }
    case OPT_MESSAGE: {
        // Text from an earlier read must not reappear, so a device with neither buttons nor a
        // button count gives an empty message and a good status.
        v.s.clear();
        SANE_Status status = SANE_STATUS_GOOD;
        if (dev->has_buttons || dev->button_count) {
            status = get_button_status(handle);
            // A panel that asks to stop (2) still says which button it was.
            if (status != SANE_STATUS_GOOD && status != SANE_STATUS_CANCELLED)
                v.s.clear();
        }
        // Copied out on failure too: after an error the caller sees an empty string, after a
        // cancel the text that came with it.
        copy_text_out(v.s, value, handle->opt[n].size);
        return status;
    }
    case OPT_NVRAM:
        // Rebuilt on every read; the stored string serves only as working space.
        build_info_text(handle, v.s, handle->opt[n].size);
        copy_text_out(v.s, value, handle->opt[n].size);
        return SANE_STATUS_GOOD;
    default: *static_cast<SANE_Word*>(value) = v.w; return SANE_STATUS_GOOD;
    }
}

// Corrects the value instead of refusing it, and adds the inexact flag if it changed. A resolution
// of 20 with a minimum of 50 becomes 50.
SANE_Status constrain_range(const SANE_Range* limits, SANE_Word* value, SANE_Int* info)
{
    SANE_Word w = *value;
    if (w < limits->min) {
        w = limits->min;
        *info |= SANE_INFO_INEXACT;
    } else if (w > limits->max) {
        w = limits->max;
        *info |= SANE_INFO_INEXACT;
    }
    // A step of 0 means no stepping and must not reach the division. Clamping comes first because
    // the unsigned difference below needs a value that is not under the minimum.
    if (limits->quant != 0) {
        // The nearest step, halves going up, in unsigned arithmetic.
        const auto quant = static_cast<std::uint32_t>(limits->quant);
        // For a contrast of 10.5 in the range -100 to 100 with step 1, the distance from the
        // minimum is 110.5; adding half a step gives 111 whole steps, so the result is 11.
        const std::uint32_t steps = (quant / 2 + static_cast<std::uint32_t>(w) - static_cast<std::uint32_t>(limits->min)) / quant;
        const auto stepped = static_cast<SANE_Word>(static_cast<std::uint32_t>(limits->min) + quant * steps);
        if (stepped != w) {
            w = stepped;
            *info |= SANE_INFO_INEXACT;
        }
    }
    *value = w;
    return SANE_STATUS_GOOD;
}

SANE_Status constrain_word_list(const SANE_Word* list, SANE_Word* value, SANE_Int* info)
{
    // Entry 0 holds the count and the choices start at entry 1. An empty list accepts the value as
    // it is.
    const SANE_Word count = list[0];
    if (count < 1)
        return SANE_STATUS_GOOD;
    int best = 1;
    std::int64_t nearest = -1;
    for (int i = 1; i <= count; ++i) {
        // Widened to 64 bits because the difference of two words can overflow one. The strict
        // comparison below keeps the earlier entry on a tie: 150 against 100 and 200 becomes 100.
        const std::int64_t distance = std::abs(static_cast<std::int64_t>(list[i]) - *value);
        if (nearest < 0 || distance < nearest) {
            nearest = distance;
            best = i;
        }
    }
    if (list[best] != *value) {
        *value = list[best];
        *info |= SANE_INFO_INEXACT;
    }
    return SANE_STATUS_GOOD;
}

// The value is a buffer of the option's size (the descriptor's), so any
// entry of the list fits.
SANE_Status constrain_string_list(const char* const* list, char* value, SANE_Int* info)
{
    // Matches without regard to case and accepts an unambiguous beginning: "gr" finds Gray,
    // whereas "ADF" is refused when both ADF Front and ADF Back are listed. An empty text is a
    // beginning of every entry, so it passes only if the list has exactly one.
    const std::size_t length = std::strlen(value);
    int matches = 0;
    const char* match = nullptr;
    for (const char* const* entry = list; *entry; ++entry) {
        if (strncasecmp(value, *entry, length) != 0)
            continue;
        // A match of full length wins at once, even if longer entries start with the same text or
        // shorter matches were already counted.
        if (std::strlen(*entry) == length) {
            match = *entry;
            matches = 1;
            break;
        }
        ++matches;
        match = *entry;
    }
    if (matches != 1)
        return SANE_STATUS_INVALID;
    // The caller learns that the stored text is not the one it gave.
    if (std::strcmp(value, match) != 0)
        *info |= SANE_INFO_INEXACT;
    // Writes the full entry into the caller's buffer, which may lengthen the text. The exact
    // comparisons in match_mode depend on this spelling.
    std::strcpy(value, match);
    return SANE_STATUS_GOOD;
}

}  // namespace

// Resets every option to its default, so calling it again discards the user's settings. Clearing
// comes first, then the device's ranges, the descriptors and last the defaults, which read the
// active flags.
void build_options(driver_handle* handle)
{
    device_record* dev = handle->dev;
    for (int n = 0; n < NUM_OPTIONS; ++n) {
        handle->opt[n] = {};
        handle->opt[n].size = sizeof(SANE_Word);
        handle->opt[n].cap = kDefaultCaps;
        handle->val[n] = {};
    }
    dev->resolution_range = {minimum_resolution(dev), dev->max_dpi, 1};
    dev->overscan_limits = {0, SANE_FIX(dev->max_overscan), 0};
    dev->scan_speed_range = {0, 4, 1};
    describe_options(handle);
    set_defaults(handle);
    // Makes room for the longest text now, after the clearing above has emptied the strings.
    handle->val[OPT_MESSAGE].s.reserve(kMessageSize);
    handle->val[OPT_NVRAM].s.reserve(kInfoSize);
}

// The descriptor belongs to the handle and is returned by address, so the caller sees later
// changes of activity in place. An index outside the table gives null, which ends a frontend's
// walk through the options.
const SANE_Option_Descriptor* sane_scsiscan_get_option_descriptor(driver_handle* handle, SANE_Int index)
{
    if (!handle || index < 0 || index >= NUM_OPTIONS)
        return nullptr;
    return &handle->opt[index];
}

SANE_Status sane_scsiscan_control_option(driver_handle* handle, SANE_Int index, SANE_Action action, void* value,
                                         SANE_Int* info)
{
    SANE_Int ignored = 0;
    // The functions below add flags through this pointer without testing it, so a caller that
    // passes null gets a local variable instead.
    if (!info)
        info = &ignored;
    *info = 0;
    // The index is tested before is_active uses it. An inactive option is refused for reading as
    // well as for writing.
    if (!handle || !value || index < 0 || index >= NUM_OPTIONS || !is_active(handle, index))
        return SANE_STATUS_INVALID;
    if (action == SANE_ACTION_GET_VALUE)
        return get_value(handle, index, value);
    if (action != SANE_ACTION_SET_VALUE || !(handle->opt[index].cap & SANE_CAP_SOFT_SELECT))
        return SANE_STATUS_INVALID;
    // Reads stay possible during a scan. Writes are refused so that mode, source and geometry do
    // not change under it.
    if (handle->scanning)
        return SANE_STATUS_DEVICE_BUSY;
    // May change the caller's value in place, so after a successful call the buffer holds what was
    // actually accepted.
    if (const SANE_Status status = sanei_constrain_value(&handle->opt[index], value, info); status != SANE_STATUS_GOOD)
        return status;
    return set_value(handle, index, value, info);
}

// Only adds to *info and never clears it; sane_scsiscan_control_option zeroes it beforehand.
// Numeric values are moved to an allowed one, while strings without a single match and booleans
// other than 0 or 1 are refused.
SANE_Status sanei_constrain_value(const SANE_Option_Descriptor* descriptor, void* value, SANE_Int* info)
{
    SANE_Int ignored = 0;
    if (!info)
        info = &ignored;
    switch (descriptor->constraint_type) {
    case SANE_CONSTRAINT_RANGE:
        return constrain_range(descriptor->constraint.range, static_cast<SANE_Word*>(value), info);
    case SANE_CONSTRAINT_WORD_LIST:
        return constrain_word_list(descriptor->constraint.word_list, static_cast<SANE_Word*>(value), info);
    case SANE_CONSTRAINT_STRING_LIST:
        return constrain_string_list(descriptor->constraint.string_list, static_cast<char*>(value), info);
    case SANE_CONSTRAINT_NONE: break;
    }
    if (descriptor->type == SANE_TYPE_BOOL) {
        const SANE_Word w = *static_cast<const SANE_Word*>(value);
        if (w != 0 && w != 1)
            return SANE_STATUS_INVALID;
    }
    return SANE_STATUS_GOOD;
}

namespace {

// A name and its number in the first free of `slots` entries.
SANE_Status add_mode(const char** names, int* numbers, int slots, int number, const char* name)
{
    // Filling the first gap keeps the names packed from the front, which match_mode needs because
    // it stops at the first null. Only the pointer is kept, so the name must outlive the record,
    // as the literals in kModes and kSources do.
    for (int i = 0; i < slots; ++i) {
        if (!names[i]) {
            names[i] = name;
            numbers[i] = number;
            return SANE_STATUS_GOOD;
        }
    }
    return SANE_STATUS_NO_MEM;
}

// The number listed with `name`, else `otherwise`.
int match_mode(const char* const* names, const int* numbers, int slots, const char* name, int otherwise)
{
    // The comparison is exact and case-sensitive. The slot bound comes first, so a completely
    // filled list is not read past its end.
    for (int i = 0; i < slots && names[i]; ++i) {
        if (std::strcmp(names[i], name) == 0)
            return numbers[i];
    }
    return otherwise;
}

// Both arrays of a pair in the device record need at least this many entries. kModes yields at
// most six names for one device, while kSources can fill all five source slots.
constexpr int kModeSlots = 8;
constexpr int kSourceSlots = 5;

}  // namespace

SANE_Status add_color_mode(device_record* dev, int number, const char* name)
{
    return add_mode(dev->mode_names, dev->mode_numbers, kModeSlots, number, name);
}

SANE_Status add_source_mode(device_record* dev, int number, const char* name)
{
    return add_mode(dev->source_names, dev->source_numbers, kSourceSlots, number, name);
}

// An unknown or empty name counts as MODE_GRAY, so the handle has a usable mode even when the
// device lists none.
int match_color_mode(const device_record* dev, const char* name)
{
    return match_mode(dev->mode_names, dev->mode_numbers, kModeSlots, name, MODE_GRAY);
}

int match_source_mode(const device_record* dev, const char* name)
{
    return match_mode(dev->source_names, dev->source_numbers, kSourceSlots, name, SOURCE_NORMAL);
}

// Gives the index into area_width and area_length. The three feeder sources share one area, and a
// source not named here uses the flatbed's.
int match_source_mode_dim(int source)
{
    switch (source) {
    case SOURCE_TRANSPARENCY: return AREA_TRANSPARENCY;
    case SOURCE_ADF_FRONT:
    case SOURCE_ADF_BACK:
    case SOURCE_ADF_DUPLEX: return AREA_FEEDER;
    default: return AREA_FLATBED;
    }
}

// Works by number: line art and dithered must keep the lowest mode numbers, and anything above
// them counts as shaded.
bool color_mode_is_shaded(int mode)
{
    return mode > MODE_DITHERED;
}

// Needs the colour modes to be numbered above all grey ones; a new grey mode numbered past
// MODE_GRAY16 would switch on the wrong gamma tables.
bool color_mode_is_color(int mode)
{
    return mode > MODE_GRAY16;
}

// A sheet-fed device always scans from its feeder, and a flatbed only while a feeder source is
// selected. Other kinds, film scanners among them, answer false whatever the source.
bool is_adf_scan(const driver_handle* handle)
{
    switch (handle->dev->device_kind) {
    case KIND_SHEETFED: return true;
    case KIND_FLATBED: return handle->source_dim == AREA_FEEDER;
    default: return false;
    }
}

// Counts the terminating NUL: for the dropout colours the longest is "Green", so the answer is 6.
// An empty list gives 0, not 1.
std::size_t max_string_size(const char* const* list)
{
    std::size_t longest = 0;
    bool any = false;
    for (; *list; ++list) {
        longest = std::max(longest, std::strlen(*list));
        any = true;
    }
    return any ? longest + 1 : 0;
}

// A text that is not listed answers 0, the same as the first entry, so the result can index any
// non-empty list but does not tell whether the text was found.
int search_string_list(const char* const* list, const char* text)
{
    for (int i = 0; list[i]; ++i) {
        if (std::strcmp(list[i], text) == 0)
            return i;
    }
    return 0;
}
