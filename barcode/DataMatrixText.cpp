// Data Matrix (ECC200) encodations.
//
// The data opens in ASCII; latches switch to C40, Text, X12 (values in
// threes packed into codeword pairs), EDIFACT (four 6-bit values in three
// codewords) or Base 256 (a counted field of bytes), and each returns to
// ASCII by its unlatch, by its count, or when too few codewords remain for
// another group. Whatever cannot be interpreted ends the read: a symbol
// yields its whole text or none, never a text with holes.

#include "barcode/DataMatrixText.hpp"

#include <iostream>

namespace Zebrin {

namespace {

// ASCII codewords.
constexpr int kPad = 129;
constexpr int kFirstDigitPair = 130;
constexpr int kLastDigitPair = 229;
constexpr int kLatchC40 = 230;
constexpr int kLatchBase256 = 231;
constexpr int kFnc1 = 232;
constexpr int kStructuredAppend = 233;
constexpr int kReaderProgramming = 234;
constexpr int kUpperShift = 235;
constexpr int kMacro05 = 236;
constexpr int kMacro06 = 237;
constexpr int kLatchX12 = 238;
constexpr int kLatchText = 239;
constexpr int kLatchEdifact = 240;
constexpr int kEci = 241;
// Ends C40, Text and X12 segments.
constexpr int kUnlatch = 254;
constexpr int kStructuredAppendCodewords = 3;  // after its own: sequence and file identification
constexpr char kGroupSeparator = 29;           // what FNC1 stands for inside the data

constexpr int kC40Values = 40;
constexpr int kC40Fnc1 = 27;        // in Shift 2
constexpr int kC40UpperShift = 30;  // in Shift 2
constexpr int kEdifactUnlatch = 31;

// The characters of C40 values in the basic set (0) and the three shift
// sets; Text swaps the case of the letters. Zero where a value is no
// character.
struct C40Table {
    char set[4][kC40Values] = {};
    constexpr C40Table()
    {
        set[0][3] = ' ';
        for (int i = 0; i < 10; ++i)
            set[0][4 + i] = char('0' + i);
        for (int i = 0; i < 26; ++i)
            set[0][14 + i] = char('A' + i);
        for (int i = 0; i < 32; ++i)
            set[1][i] = char(i);
        int v = 0;
        for (int c = 33; c <= 95; ++c)
            if (c <= 47 || (c >= 58 && c <= 64) || c >= 91)
                set[2][v++] = char(c);
        for (int i = 0; i < 32; ++i)
            set[3][i] = char(96 + i);
    }
};
constexpr C40Table c40tab;
constexpr int kShift1Characters = 32, kShift2Characters = 27, kShift3Characters = 32;

bool isC40Character(int set, int value)
{
    switch (set) {
    case 0: return value >= 3;  // 0 to 2 are the shifts
    case 1: return value < kShift1Characters;
    case 2: return value < kShift2Characters || value == kC40Fnc1;
    default: return value < kShift3Characters;
    }
}

// Codewords of an ECI designator, from its first; 0
// for a first codeword no designator starts with.
size_t eciLength(int first)
{
    return first == 0 ? 0 : first <= 127 ? 1 : first <= 191 ? 2 : first <= 207 ? 3 : 0;
}

constexpr char kX12[kC40Values + 1] = "\r*> 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

unsigned char unrandom255(unsigned char value, unsigned short position)
{
    return (unsigned char)((value - ((149 * position) % 255 + 1)) & 0xff);
}

class Interpreter
{
public:
    Interpreter(const uint8_t* cw, size_t count) : cw(cw), count(count) {}

    bool run(std::string& out)
    {
        size_t i = 0, opening = 0;
        while (i < count) {
            const int c = cw[i];
            if (c >= 1 && c <= 128) {
                text += char(c - 1);
                ++i;
            } else if (c == kPad) {
                break;
            } else if (c >= kFirstDigitPair && c <= kLastDigitPair) {
                text += char('0' + (c - kFirstDigitPair) / 10);
                text += char('0' + (c - kFirstDigitPair) % 10);
                ++i;
            } else if (c == kUpperShift) {
                if (i + 1 >= count || cw[i + 1] < 1 || cw[i + 1] > 128)
                    return unsupported(i);
                text += char(cw[i + 1] - 1 + 128);
                i += 2;
            } else if (c == kLatchC40 || c == kLatchText || c == kLatchX12) {
                if (!triplets(i, c))
                    return false;
            } else if (c == kLatchEdifact) {
                edifact(i);
            } else if (c == kLatchBase256) {
                if (!base256(i))
                    return false;
            } else if (c == kFnc1) {
                // Opening the data it marks GS1 data; later it separates fields.
                if (i != opening)
                    text += kGroupSeparator;
                ++i;
            } else if ((c == kMacro05 || c == kMacro06) && i == opening) {
                text += std::string("[)>\x1e") + (c == kMacro05 ? "05" : "06") + "\x1d";
                trailer = "\x1e\x04";
                ++i;
            } else if (c == kStructuredAppend && i == 0 && i + kStructuredAppendCodewords < count) {
                i = opening = 1 + kStructuredAppendCodewords;
            } else if (c == kReaderProgramming && i == opening) {
                opening = ++i;
            } else if (c == kEci) {
                if (!eci(i))
                    return false;
            } else {
                return unsupported(i);
            }
        }
        out += text + trailer;
        return true;
    }

private:
    bool unsupported(size_t i) const
    {
        std::cerr << "Unsuported codeword @" << i << "/" << count << ": " << int(cw[i]) << std::endl;
        return false;
    }

    // A C40, Text or X12 segment from its latch at i; on return i is past
    // it. Every pair of codewords holds three values; a shift (C40 and Text)
    // or an Upper Shift carries over to the next pair, and one left open by
    // the segment's end is padding.
    bool triplets(size_t& i, int latch)
    {
        int set = 0;
        bool upper = false;
        for (++i; i < count && cw[i] != kUnlatch;) {
            if (i + 1 >= count)
                return true;  // a lone last codeword is ASCII
            const int v = 256 * cw[i] + cw[i + 1] - 1;
            if (v < 0 || v >= kC40Values * kC40Values * kC40Values) {
                std::cerr << "c40 index out of range" << std::endl;
                return false;
            }
            for (int value : {v / 1600, (v % 1600) / 40, v % 40}) {
                if (latch == kLatchX12) {
                    text += kX12[value];
                    continue;
                }
                if (set == 0 && value <= 2) {
                    set = value + 1;
                    continue;
                }
                const int shifted = set;
                set = 0;
                if (shifted == 2 && value == kC40UpperShift) {
                    upper = true;
                    continue;
                }
                if (!isC40Character(shifted, value))
                    return unsupported(i);
                char ch = shifted == 2 && value == kC40Fnc1 ? kGroupSeparator : c40tab.set[shifted][value];
                if (latch == kLatchText && ch >= 'A' && ch <= 'Z')
                    ch = char(ch - 'A' + 'a');
                else if (latch == kLatchText && ch >= 'a' && ch <= 'z')
                    ch = char(ch - 'a' + 'A');
                text += upper ? char(ch + 128) : ch;
                upper = false;
            }
            i += 2;
        }
        if (i < count)
            ++i;  // the unlatch
        return true;
    }

    // An EDIFACT segment from its latch at i: three codewords hold four
    // 6-bit values; the unlatch value ends it with the rest of its codeword,
    // and fewer than three codewords left are ASCII.
    void edifact(size_t& i)
    {
        for (++i; i + 3 <= count; i += 3) {
            const unsigned bits = unsigned(cw[i]) << 16 | unsigned(cw[i + 1]) << 8 | cw[i + 2];
            for (int k = 0; k < 4; ++k) {
                const int value = int(bits >> (18 - 6 * k)) & 0x3f;
                if (value == kEdifactUnlatch) {
                    i += size_t(6 * (k + 1) + 7) / 8;
                    return;
                }
                // 6-bit values stand for the characters 32 to 94.
                text += char(value < 32 ? value | 64 : value);
            }
        }
    }

    // A Base 256 field from its latch at i: a length of one or two
    // codewords (0: up to the last data codeword), then that many bytes,
    // each unrandomised with its position counted from 1.
    bool base256(size_t& i)
    {
        if (i + 1 >= count)
            return unsupported(i);
        size_t start = i + 2;
        size_t length = unrandom255(cw[i + 1], (unsigned short)(i + 2));
        if (length > 249) {
            if (i + 2 >= count)
                return unsupported(i);
            length = 250 * (length - 249) + unrandom255(cw[i + 2], (unsigned short)(i + 3));
            start = i + 3;
        }
        if (length == 0) {
            length = count - start;
        } else if (length > count - start) {
            std::cerr << "base256 longer than remaining ndata: " << length << " " << count - i << std::endl;
            return false;
        }
        for (size_t k = start; k < start + length; ++k)
            text += char(unrandom255(cw[k], (unsigned short)(k + 1)));
        i = start + length;
        return true;
    }

    // An ECI designator of one to three codewords. The bytes that follow are
    // reported as the symbol holds them, in whatever character set it names.
    bool eci(size_t& i)
    {
        const size_t length = i + 1 < count ? eciLength(cw[i + 1]) : 0;
        if (length == 0 || i + length >= count)
            return unsupported(i);
        i += 1 + length;
        return true;
    }

    const uint8_t* cw;
    size_t count;
    std::string text;
    std::string trailer;  // closes a macro's text
};

}  // namespace

bool interpretDataMatrix(const uint8_t* codewords, size_t count, std::string& text)
{
    return Interpreter(codewords, count).run(text);
}

}  // namespace Zebrin
