// Base64 decoding for the signature check.

#include "scripting/Base64.hpp"

namespace {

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

// Where the padding starts: the first "=" that only "=" and characters
// outside the alphabet follow; `length` when there is none.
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
