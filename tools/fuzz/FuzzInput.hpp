// A harness's input read as a sequence of choices: integers in a range,
// flags, numbers and texts, each taken from the front of the bytes. When the
// bytes run out every choice reads zero bytes as zeros, so a short input
// still makes a whole run. Header-only; the harnesses are single files.

#ifndef ONDREL_TOOLS_FUZZ_FUZZ_INPUT_HPP
#define ONDREL_TOOLS_FUZZ_FUZZ_INPUT_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

class FuzzInput
{
public:
    FuzzInput(const uint8_t* data, size_t size) : at(data), end(data + size) {}

    size_t left() const { return size_t(end - at); }

    // Any value of the integer type.
    template <class T>
    T integer()
    {
        static_assert(std::is_integral_v<T>);
        return T(take(sizeof(T)));
    }

    // A value from low to high, both included.
    template <class T>
    T integerIn(T low, T high)
    {
        static_assert(std::is_integral_v<T>);
        if (high <= low)
            return low;
        const uint64_t span = uint64_t(high) - uint64_t(low);
        size_t bytes = 1;
        while (bytes < sizeof(uint64_t) && (span >> (8 * bytes)) != 0)
            ++bytes;
        const uint64_t drawn = take(bytes);
        return T(uint64_t(low) + (span == std::numeric_limits<uint64_t>::max() ? drawn : drawn % (span + 1)));
    }

    bool flag() { return (take(1) & 1) != 0; }

    // A finite double of any size.
    double real()
    {
        const uint64_t bits = take(sizeof(double));
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return std::isfinite(value) ? value : double(int64_t(bits));
    }

    // A double from low to high.
    double realIn(double low, double high)
    {
        const double fraction = double(take(4)) / double(std::numeric_limits<uint32_t>::max());
        return low + (high - low) * fraction;
    }

    // Up to `count` bytes, fewer where the input ends.
    std::string bytes(size_t count)
    {
        count = std::min(count, left());
        std::string out(reinterpret_cast<const char*>(at), count);
        at += count;
        return out;
    }

    // A text of 0 to `maxLength` bytes, its length chosen first.
    std::string text(size_t maxLength) { return bytes(integerIn<size_t>(0, maxLength)); }

private:
    // `count` bytes (at most 8) as a little-endian number; missing bytes are 0.
    uint64_t take(size_t count)
    {
        uint64_t value = 0;
        for (size_t i = 0; i < count && at < end; ++i)
            value |= uint64_t(*at++) << (8 * i);
        return value;
    }

    const uint8_t* at;
    const uint8_t* end;
};

#endif
