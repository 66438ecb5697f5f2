// Bytes as hex text and back, for tests and test tools that show or take
// transfers: upper-case pairs without separators, "-" for no bytes.

#ifndef ONDREL_TESTS_SUPPORT_HEX_HPP
#define ONDREL_TESTS_SUPPORT_HEX_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

inline std::string hexText(const std::uint8_t* bytes, std::size_t count)
{
    if (count == 0)
        return "-";
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

inline std::string hexText(const std::vector<std::uint8_t>& bytes)
{
    return hexText(bytes.data(), bytes.size());
}

// The bytes of hex text (either case, spaces skipped); nothing when it holds
// another character or an odd count of digits.
inline std::optional<std::vector<std::uint8_t>> hexBytes(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        int digit;
        if (c == ' ')
            continue;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0)
        return std::nullopt;
    return bytes;
}

}  // namespace testsupport

#endif
