// LZW and PackBits decompressors.
//
// LZW decodes into a flat buffer and needs no string table of its own: every
// dictionary entry is one byte longer than the string decoded before it, and
// that string sits in the output, followed by the first byte of the string
// decoded after it. An entry is therefore just where that string starts in
// the output and how long it is with one byte more, and a code is decoded by
// copying its string from earlier output, once, without walking a chain of
// prefixes. A clear code drops every entry, so no entry ever refers to output
// from before it.

#include "image/LZW.hpp"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>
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
constexpr int kMaxWidth = 12;

// Reads codes of a given width from bytes in memory.
class CodeReader
{
public:
    CodeReader(const uint8_t* data, size_t size, bool lsbFirst) : data(data), size(size), lsbFirst(lsbFirst) {}

    // False when the data ends, also in the middle of a code.
    bool read(int width, int& code)
    {
        if (count < width) {
            // Whole bytes while they fit: at most 7 + 56 bits are held.
            while (count <= 56 && next < size) {
                if (lsbFirst)
                    bits |= uint64_t(data[next++]) << count;
                else
                    bits = bits << 8 | data[next++];
                count += 8;
            }
            if (count < width)
                return false;
        }
        count -= width;
        const uint64_t mask = (uint64_t(1) << width) - 1;
        if (lsbFirst) {
            code = int(bits & mask);
            bits >>= width;
        } else {
            code = int((bits >> count) & mask);
        }
        return true;
    }

    // Bytes a reader taking one byte whenever it lacked bits would have
    // taken by now: those holding the codes read so far.
    size_t consumed() const { return (next * 8 - size_t(count) + 7) / 8; }

private:
    const uint8_t* data;
    const size_t size;
    const bool lsbFirst;
    uint64_t bits = 0;  // the low `count` bits are unread
    int count = 0;
    size_t next = 0;
};

// The decoder's output: a fixed buffer, or a string that grows as needed.
struct Output {
    uint8_t* data;
    size_t capacity;
    std::string* growable;

    // Whether `end` bytes fit, growing a growable buffer to hold them.
    bool fits(size_t end)
    {
        if (end <= capacity)
            return true;
        if (!growable)
            return false;
        growable->resize(std::max(end, 2 * growable->size()));
        data = reinterpret_cast<uint8_t*>(growable->data());
        capacity = growable->size();
        return true;
    }
};

struct Entry {
    size_t offset;  // where the entry's string starts in the output
    size_t length;
};

LzwResult decode(const uint8_t* data, size_t size, bool earlyChange, bool lsbFirst, Output& out)
{
    std::vector<Entry> dictionary(kDictionarySize);
    const int e = earlyChange ? 1 : 0;
    CodeReader reader(data, size, lsbFirst);
    LzwResult result;
    size_t& pos = result.written;
    int next = kFirstCode, width = kMinWidth, previous = -1, code = 0;
    size_t previousAt = 0, previousLength = 0;
    while (reader.read(width, code)) {
        // A code equal to the next one is only defined when a previous code
        // supplies its string.
        if (code > next || (code == next && previous < 0)) {
            if (reader.consumed() == size)
                return result;
            std::cerr << "Error: bad code " << code << ", dictSize " << next << ", pos " << reader.consumed() << "/"
                      << size << std::endl;
            result.ok = false;
            return result;
        }
        if (code == kClearCode || next == kDictionarySize) {
            next = kFirstCode;
            width = kMinWidth;
            previous = -1;
            continue;
        }
        if (code == kEndCode)
            return result;
        if (previous >= 0) {
            // The previous string and the first byte of this one, which the
            // output holds once this code is written.
            dictionary[size_t(next)] = {previousAt, previousLength + 1};
            ++next;
            width = next >= 2048 - e ? kMaxWidth : next >= 1024 - e ? 11 : next >= 512 - e ? 10 : kMinWidth;
        }
        const Entry current = code < kClearCode ? Entry{0, 1} : dictionary[size_t(code)];
        size_t length = current.length;
        if (!out.fits(pos + length)) {
            result.full = true;
            length = out.capacity - pos;
        }
        uint8_t* to = out.data + pos;
        if (code < kClearCode) {
            if (length)
                *to = uint8_t(code);
        } else if (code == next - 1 && previous >= 0) {
            // The entry just made: its last byte is its own first byte, which
            // this copy is about to write.
            const size_t head = std::min(length, current.length - 1);
            std::memmove(to, out.data + current.offset, head);
            if (length > head)
                to[head] = out.data[current.offset];
        } else {
            std::memcpy(to, out.data + current.offset, length);
        }
        if (result.full) {
            pos = out.capacity;
            return result;
        }
        previousAt = pos;
        previousLength = length;
        pos += length;
        previous = code;
    }
    return result;
}

}  // namespace

LzwResult DecodeLZW(const uint8_t* data, size_t size, uint8_t* out, size_t capacity, bool earlyChange, bool lsbFirst)
{
    Output output{out, capacity, nullptr};
    return decode(data, size, earlyChange, lsbFirst, output);
}

bool DecodeLZW(std::ostream& out, std::istream& in, bool earlyChange, bool lsbFirst)
{
    const std::string input(std::istreambuf_iterator<char>(in), {});
    std::string bytes(std::max<size_t>(input.size() * 4, 4096), '\0');
    Output output{reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), &bytes};
    const LzwResult result =
        decode(reinterpret_cast<const uint8_t*>(input.data()), input.size(), earlyChange, lsbFirst, output);
    out.write(bytes.data(), std::streamsize(result.written));
    return result.ok && bool(out);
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
