// Property-list values: the number kinds answering for one another.

#include "platform/foundation/PropertyList.hpp"

#include <cmath>
#include <limits>

namespace platform {

// Lets integers, reals and booleans answer for one another when a caller wants a number. Each
// conversion tries the other number kinds first, and a value that is no number answers nothing.
bool PlistValue::isNumber() const
{
    return std::holds_alternative<std::int64_t>(value) || std::holds_alternative<double>(value) ||
           std::holds_alternative<bool>(value);
}

std::optional<std::int64_t> PlistValue::integerValue() const
{
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return *i;
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? 1 : 0;
    if (const auto* r = std::get_if<double>(&value)) {
        // A bare cast of NaN or of a real beyond the range is undefined.
        using Limits = std::numeric_limits<std::int64_t>;
        // 2^63 is exact as a double, while the largest int64, 2^63 - 1, is not and would round up
        // to it. Hence >= above, but a strict < below, since -2^63 itself fits.
        constexpr double kTwoTo63 = 9223372036854775808.0;
        if (std::isnan(*r))
            return 0;
        if (*r >= kTwoTo63)
            return Limits::max();
        if (*r < -kTwoTo63)
            return Limits::min();
        return std::int64_t(*r);
    }
    return std::nullopt;
}

std::optional<double> PlistValue::doubleValue() const
{
    // Beyond 2^53 not every integer has a double, so 9007199254740993 becomes 9007199254740992.
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return double(*i);
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? 1.0 : 0.0;
    // Only a real or a non-number is left, and the strict accessor answers both.
    return asReal();
}

std::optional<bool> PlistValue::boolValue() const
{
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return *i != 0;
    if (const auto* r = std::get_if<double>(&value))
        return *r != 0.0;
    return asBoolean();
}

}  // namespace platform
