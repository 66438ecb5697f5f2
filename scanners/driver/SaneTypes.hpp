// The driver's value types in the SANE style: words, fixed-point numbers
// (value × 65536), ranges and the public description of a device.

#ifndef ONDREL_SCANNERS_DRIVER_SANE_TYPES_HPP
#define ONDREL_SCANNERS_DRIVER_SANE_TYPES_HPP

#include <cstdint>

using SANE_Word = std::int32_t;
using SANE_Int = SANE_Word;
using SANE_Fixed = SANE_Word;  // value × 65536

constexpr int kSaneFixedShift = 16;

inline SANE_Fixed SANE_FIX(double value)
{
    return static_cast<SANE_Fixed>(value * (1 << kSaneFixedShift));
}

inline double SANE_UNFIX(SANE_Fixed value)
{
    return static_cast<double>(value) / (1 << kSaneFixedShift);
}

struct SANE_Range {
    SANE_Word min = 0;
    SANE_Word max = 0;
    SANE_Word quant = 0;
};

// Option descriptors: the type of a value, its unit and its capabilities.
enum SANE_Value_Type : int {
    SANE_TYPE_BOOL = 0,
    SANE_TYPE_INT = 1,
    SANE_TYPE_FIXED = 2,
    SANE_TYPE_STRING = 3,
    SANE_TYPE_BUTTON = 4,
    SANE_TYPE_GROUP = 5,
};

enum SANE_Unit : int {
    SANE_UNIT_NONE = 0,
    SANE_UNIT_PIXEL = 1,
    SANE_UNIT_BIT = 2,
    SANE_UNIT_MM = 3,
    SANE_UNIT_DPI = 4,
    SANE_UNIT_PERCENT = 5,
    SANE_UNIT_MICROSECOND = 6,
};

constexpr SANE_Int SANE_CAP_SOFT_SELECT = 1;
constexpr SANE_Int SANE_CAP_HARD_SELECT = 2;
constexpr SANE_Int SANE_CAP_SOFT_DETECT = 4;
constexpr SANE_Int SANE_CAP_EMULATED = 8;
constexpr SANE_Int SANE_CAP_AUTOMATIC = 16;
constexpr SANE_Int SANE_CAP_INACTIVE = 32;
constexpr SANE_Int SANE_CAP_ADVANCED = 64;

enum SANE_Constraint_Type : int {
    SANE_CONSTRAINT_NONE = 0,
    SANE_CONSTRAINT_RANGE = 1,
    SANE_CONSTRAINT_WORD_LIST = 2,    // the first word counts the words after it
    SANE_CONSTRAINT_STRING_LIST = 3,  // null-terminated
};

struct SANE_Option_Descriptor {
    const char* name;  // null for groups
    const char* title;
    const char* desc;
    SANE_Value_Type type;
    SANE_Unit unit;
    SANE_Int size;  // bytes of the value
    SANE_Int cap;
    SANE_Constraint_Type constraint_type;
    union {
        const char* const* string_list;
        const SANE_Word* word_list;
        const SANE_Range* range;
    } constraint;
};

// What control_option reports after a setting.
constexpr SANE_Int SANE_INFO_INEXACT = 1;         // the constraint changed the value
constexpr SANE_Int SANE_INFO_RELOAD_OPTIONS = 2;  // other options changed (activity, ranges)
constexpr SANE_Int SANE_INFO_RELOAD_PARAMS = 4;   // the image parameters changed

enum SANE_Action : int {
    SANE_ACTION_GET_VALUE = 0,
    SANE_ACTION_SET_VALUE = 1,
    SANE_ACTION_SET_AUTO = 2,
};

enum SANE_Frame : int {
    SANE_FRAME_GRAY = 0,
    SANE_FRAME_RGB = 1,
};

// The image one scan delivers.
struct SANE_Parameters {
    SANE_Int format = SANE_FRAME_GRAY;
    SANE_Int last_frame = 0;
    SANE_Int bytes_per_line = 0;
    SANE_Int pixels_per_line = 0;
    SANE_Int lines = 0;
    SANE_Int depth = 0;
};

// What sane_scsiscan_get_devices hands out for one device; the texts belong
// to the device record.
struct SANE_Device {
    const char* name;
    const char* vendor;
    const char* model;
    const char* type;
};

// A version code: major, minor and build in one word.
constexpr SANE_Int sane_version_code(int major, int minor, int build)
{
    return (major & 0xFF) << 24 | (minor & 0xFF) << 16 | (build & 0xFFFF);
}

#endif
