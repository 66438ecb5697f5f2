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
