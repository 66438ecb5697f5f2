// Conversions of the detectors' real coordinates into record fields.
// Internal to this library.

#ifndef ONDREL_DESKEW_ROUNDING_HPP
#define ONDREL_DESKEW_ROUNDING_HPP

#include <algorithm>
#include <cmath>
#include <cstdint>

// Truncation toward zero into int that stays defined for values beyond its
// range (held at its ends) and for NaN (0): nearly parallel lines meet far
// outside any image.
inline int32_t clampToInt(double v)
{
    if (!(v == v))
        return 0;
    return int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

// The nearest int (halves away from zero), held and guarded as above.
inline int32_t roundToInt(double v) { return clampToInt(std::round(v)); }

#endif
