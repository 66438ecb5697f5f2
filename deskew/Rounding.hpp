// Conversions of the detectors' real coordinates into record fields.
// Internal to this library.

#ifndef ONDREL_DESKEW_ROUNDING_HPP
#define ONDREL_DESKEW_ROUNDING_HPP

#include <algorithm>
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

#endif
