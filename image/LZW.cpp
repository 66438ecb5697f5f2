// LZW and PackBits decompressors.
//
// The LZW dictionary keeps every string whole in one pool, so a code is
// written out with a single write. Entries are only ever appended, one byte
// longer than an existing one, and the pool is emptied as a whole by a clear
// code; entries refer to the pool by offset, so the pool may grow past its
// usual size when a long stream without clear codes needs it.

#include "image/LZW.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstCode = 258;
// Codes have at most 12 bits; entries past 4095 cannot be referenced, and at
// this many the dictionary starts over as if it had read a clear code.
constexpr int kDictionarySize = 5120;
constexpr int kMinWidth = 9;
// The strings of the entries since the last clear code; enough for ordinary
// data, and grown when a stream needs more.
constexpr size_t kPoolReserve = 4205056;

struct Entry {
    size_t offset = 0;
    int length = 0;
};

// Reads codes of a given width from bytes taken one at a time.
class CodeReader
{
public:
    CodeReader(std::istream& in, bool lsbFirst) : in(in), lsbFirst(lsbFirst) {}

    // False when the input ends, also in the middle of a code.
    bool read(int width, int& code)
    {
        while (count < width) {
            const int c = in.get();
            if (c == std::char_traits<char>::eof())
                return false;
            if (lsbFirst)
                bits |= uint32_t(c) << count;
            else
                bits = (bits << 8) | uint32_t(c);
            count += 8;
        }
        count -= width;
        if (lsbFirst) {
            code = int(bits & ((1u << width) - 1));
            bits >>= width;
        } else {
            code = int((bits >> count) & ((1u << width) - 1));
            bits &= (1u << count) - 1;
        }
        return true;
    }

private:
    std::istream& in;
    const bool lsbFirst;
    uint32_t bits = 0;  // at most 7 + 24 pending bits
    int count = 0;
};

// Whether the input has nothing after its current position; the position
// and the end are reported for the diagnostic.
bool atEnd(std::istream& in, std::streamoff& position, std::streamoff& end)
{
    in.clear();
    position = in.tellg();
    in.seekg(0, std::ios::end);
    end = in.tellg();
    return position == end;
}

}  // namespace

bool DecodeLZW(std::ostream& out, std::istream& in, bool earlyChange, bool lsbFirst)
{
    std::string pool;
    pool.reserve(kPoolReserve);
    std::vector<Entry> dictionary(kDictionarySize);
    for (int code = 0; code < kFirstCode; ++code) {
        dictionary[code] = {pool.size(), 1};
        pool += char(code & 0xFF);
    }
    const size_t resetPoint = pool.size();
    const int e = earlyChange ? 1 : 0;

    CodeReader reader(in, lsbFirst);
    int next = kFirstCode, width = kMinWidth, previous = -1, code = 0;
    while (reader.read(width, code)) {
        // A code equal to the next one is only defined when a previous code
        // supplies its string.
        if (code > next || (code == next && previous < 0)) {
            std::streamoff position = 0, end = 0;
            if (atEnd(in, position, end))
                return true;
            std::cerr << "Error: bad code " << code << ", dictSize " << next << ", pos " << position << "/" << end
                      << std::endl;
            return false;
        }
        if (code == kClearCode || next == kDictionarySize) {
            pool.resize(resetPoint);
            next = kFirstCode;
            width = kMinWidth;
            previous = -1;
            continue;
        }
        if (code == kEndCode)
            return true;
        if (previous >= 0) {
            const Entry prior = dictionary[previous];
            const size_t first = code < next ? dictionary[code].offset : prior.offset;
            const size_t offset = pool.size();
            pool.resize(offset + size_t(prior.length) + 1);
            std::copy_n(pool.begin() + std::ptrdiff_t(prior.offset), prior.length, pool.begin() + std::ptrdiff_t(offset));
            pool.back() = pool[first];
            dictionary[next] = {offset, prior.length + 1};
            ++next;
            if (next >= 2048 - e)
                width = 12;
            else if (next >= 1024 - e)
                width = 11;
            else if (next >= 512 - e)
                width = 10;
        }
        const Entry& current = dictionary[code];
        if (!out.write(pool.data() + current.offset, current.length))
            return false;
        previous = code;
    }
    return true;
}

void UnpackBits(unsigned char* destination, int rowWidth, int rows, std::istream* in, int sourceLength)
{
    if (rowWidth <= 0 || rows <= 0)
        return;
    int left = sourceLength;
    int position = 0;
    unsigned char* row = destination;
    while (left > 0) {
        const int control = in->get();
        --left;
        if (control == std::char_traits<char>::eof())
            return;
        if (control < 128) {
            for (int i = 0; i <= control && left > 0; ++i, ++position) {
                const int c = in->get();
                --left;
                if (c == std::char_traits<char>::eof())
                    return;
                if (position < rowWidth)
                    row[position] = (unsigned char)(c);
            }
        } else if (control > 128) {
            if (left <= 0)
                return;
            const int c = in->get();
            --left;
            if (c == std::char_traits<char>::eof())
                return;
            for (int i = 0; i < 257 - control; ++i, ++position)
                if (position < rowWidth)
                    row[position] = (unsigned char)(c);
        }
        if (position >= rowWidth) {
            if (--rows == 0) {
                if (left > 0)
                    std::cerr << "unpackBits src left? " << left << std::endl;
                return;
            }
            row += rowWidth;
            position = 0;
        }
    }
}
