// Base64 encoding and decoding.

#include "common/Base64.hpp"

#include <algorithm>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of an alphabet character, or -1 for any other character.
int sextet(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where the lenient reading's padding starts: the first "=" that only "=" and
// characters outside the alphabet follow; `length` when there is none.
size_t paddingStart(const char* text, size_t length)
{
    size_t start = length;
    for (size_t i = length; i-- > 0;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=')
            start = i;
        else if (sextet(c) >= 0)
            break;
    }
    return start;
}

}  // namespace

std::string encodeBase64(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        std::uint32_t group = std::uint32_t(bytes[i]) << 16;
        if (n > 1)
            group |= std::uint32_t(bytes[i + 1]) << 8;
        if (n > 2)
            group |= bytes[i + 2];
        for (size_t k = 0; k < 4; ++k)
            text += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int bits = 0;
    bool padded = false;
    for (char c : text) {
        if (isBlank(c))
            continue;
        if (c == '=') {
            padded = true;
            continue;
        }
        const int v = sextet(static_cast<unsigned char>(c));
        if (v < 0 || padded)
            return std::nullopt;
        group = (group << 6) | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(std::uint8_t(group >> bits));
            group &= (1u << bits) - 1;
        }
    }
    // Six bits left over are half a byte: the text was cut.
    if (bits >= 6)
        return std::nullopt;
    return bytes;
}

void DecodeBase64(std::string& out, const char* text, size_t length)
{
    const size_t padding = paddingStart(text, length);
    unsigned long group = 0;  // up to four sextets
    int filled = 0, pads = 0;
    auto flush = [&] {
        const int bytes = pads == 0 ? 3 : pads == 1 ? 2 : 1;
        group <<= 6 * (4 - filled);  // a group cut short: zero bits in its missing places
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((group >> (16 - 8 * i)) & 0xFF);
        group = 0;
        filled = pads = 0;
    };
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int value = sextet(c);
        if (c == '=' && i >= padding) {
            value = 0;
            ++pads;
        } else if (value < 0) {
            continue;
        }
        group = (group << 6) | unsigned(value);
        if (++filled == 4)
            flush();
    }
    if (filled > 0)
        flush();
}
