// Multi-byte fields of command blocks and device answers: big-endian.

#ifndef ONDREL_SCANNERS_DRIVER_BIG_ENDIAN_HPP
#define ONDREL_SCANNERS_DRIVER_BIG_ENDIAN_HPP

#include <cstdint>

// The `width` bytes (1 to 4) at `bytes` as one number.
inline std::uint32_t big_endian(const std::uint8_t* bytes, int width)
{
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// Writes the low `width` bytes of `value`.
inline void put_big_endian(std::uint8_t* to, std::uint32_t value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        to[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

#endif
