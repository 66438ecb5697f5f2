// UTF-8 decoding and encoding.
//
// Well-formed sequences are those of the Unicode standard's table of byte
// ranges: the second byte's range depends on the lead byte so that overlong
// forms, surrogates and values above U+10FFFF are refused. A broken sequence
// gives one U+FFFD for the bytes that began it (the "maximal subpart"), and
// the byte that broke it is decoded afresh.

#include "pdf/UTF8.hpp"

#include <algorithm>
#include <iostream>
#include <string>

namespace {

// How much of a malformed text a diagnostic quotes: enough to find it, not a
// whole page of hOCR per bad byte.
constexpr size_t kQuotedBytes = 80;

struct SequenceRule {
    int length;                    // bytes in all; 0 for a byte that starts no sequence
    unsigned char low2, high2;     // the range of the second byte
};

SequenceRule ruleFor(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return {2, 0x80, 0xBF};
    if (lead == 0xE0)
        return {3, 0xA0, 0xBF};  // below A0 would be overlong
    if (lead == 0xED)
        return {3, 0x80, 0x9F};  // above 9F would be a surrogate
    if (lead >= 0xE1 && lead <= 0xEF)
        return {3, 0x80, 0xBF};
    if (lead == 0xF0)
        return {4, 0x90, 0xBF};  // below 90 would be overlong
    if (lead >= 0xF1 && lead <= 0xF3)
        return {4, 0x80, 0xBF};
    if (lead == 0xF4)
        return {4, 0x80, 0x8F};  // above 8F would pass U+10FFFF
    return {0, 0, 0};
}

int leadingOnes(unsigned char byte)
{
    int n = 0;
    while (n < 8 && (byte << n & 0x80))
        ++n;
    return n;
}

void report(bool& reported, const std::string& what, const char* s, size_t len)
{
    if (reported)
        return;
    reported = true;
    std::cerr << what << std::string(s, std::min(len, kQuotedBytes)) << (len > kQuotedBytes ? "..." : "")
              << std::endl;
}

}  // namespace

std::vector<unsigned> DecodeUtf8(const char* s, size_t len)
{
    std::vector<unsigned> points;
    points.reserve(len);
    bool reported = false;
    size_t i = 0;
    while (i < len) {
        const auto lead = static_cast<unsigned char>(s[i]);
        if (lead < 0x80) {
            points.push_back(lead);
            ++i;
            continue;
        }
        const SequenceRule rule = ruleFor(lead);
        if (rule.length == 0) {
            const int n = leadingOnes(lead);
            if (n < 2 || n > 4)
                report(reported, "invalid utf-8 count: " + std::to_string(n) + " ", s, len);
            else
                report(reported, "invalid utf-8 sequence: ", s, len);
            points.push_back(kReplacementCharacter);
            ++i;
            continue;
        }
        unsigned cp = lead & (0xFFu >> (rule.length + 1));
        size_t next = i + 1;
        bool complete = true;
        for (int k = 1; k < rule.length; ++k, ++next) {
            if (next >= len) {
                report(reported, "utf-8 sequence cut off by the end of the text: ", s, len);
                complete = false;
                break;
            }
            const auto byte = static_cast<unsigned char>(s[next]);
            const unsigned char low = k == 1 ? rule.low2 : 0x80;
            const unsigned char high = k == 1 ? rule.high2 : 0xBF;
            if (byte < low || byte > high) {
                report(reported, "incorrect utf-8 multi-byte mark: ", s, len);
                complete = false;
                break;
            }
            cp = cp << 6 | (byte & 0x3F);
        }
        points.push_back(complete ? cp : kReplacementCharacter);
        i = next;
    }
    return points;
}

std::vector<unsigned> DecodeUtf8(const std::string& s)
{
    return DecodeUtf8(s.data(), s.size());
}

bool EncodeUtf8(unsigned cp, std::string& out)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp <= kLastCodePoint) {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        return false;
    }
    return true;
}
