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

#include "image/CodecIO.hpp"

#include <algorithm>
#include <array>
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

// Reads codes of a given width from bytes in memory, taking the bits of each
// byte from the lowest up with `LsbFirst`.
template <bool LsbFirst>
class CodeReader
{
public:
    CodeReader(const uint8_t* data, size_t size) : data(data), size(size) {}

    // False when the data ends, also in the middle of a code.
    bool read(int width, int& code)
    {
        if (count < width && !refill(width))
            return false;
        count -= width;
        const uint64_t mask = (uint64_t(1) << width) - 1;
        if constexpr (LsbFirst) {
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
    // Takes whole bytes while they fit, at most 63 bits held: eight bytes in
    // one load while the data has them, else one at a time.
    bool refill(int width)
    {
        if (next + sizeof(uint64_t) <= size) {
            const unsigned taken = unsigned(63 - count) / 8;  // at least 6, as count < 12
            const uint8_t* p = data + next;
            if constexpr (LsbFirst) {
                const uint64_t word = loadLE32(p) | uint64_t(loadLE32(p + 4)) << 32;
                bits |= (word & ((uint64_t(1) << (8 * taken)) - 1)) << count;
            } else {
                const uint64_t word = uint64_t(loadBE32(p)) << 32 | loadBE32(p + 4);
                bits = bits << (8 * taken) | word >> (64 - 8 * taken);
            }
            next += taken;
            count += int(8 * taken);
            return true;
        }
        while (count <= 55 && next < size) {
            if constexpr (LsbFirst)
                bits |= uint64_t(data[next++]) << count;
            else
                bits = bits << 8 | data[next++];
            count += 8;
        }
        return count >= width;
    }

    const uint8_t* data;
    const size_t size;
    uint64_t bits = 0;  // the low `count` bits are unread (MSB first: the
                        // bits above them are spent)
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

// Strings are copied in pieces of this many bytes, and the last piece may
// write past the string's end: the copy is taken only where the output has
// room for that, and whatever lands past the end is overwritten by the next
// string.
constexpr size_t kCopyPiece = 16;

// Copies `n` bytes from `from` to `to`, where `from` lies in another buffer
// or `from + n <= to`; bytes up to the next whole piece past `to + n` are
// clobbered. Every piece is loaded whole before it is stored, and the bytes
// a piece needs lie before `to`, so no store lands on a byte still to be
// read.
inline void copyPieces(uint8_t* to, const uint8_t* from, size_t n)
{
    for (size_t i = 0; i < n; i += kCopyPiece) {
        uint8_t piece[kCopyPiece];
        std::memcpy(piece, from + i, kCopyPiece);
        std::memcpy(to + i, piece, kCopyPiece);
    }
}

// The 256 byte values, each the one-byte string of its literal code, and a
// piece's worth more so that a whole piece can be read from the last.
constexpr auto kByteValues = [] {
    std::array<uint8_t, kClearCode + kCopyPiece> values{};
    for (int i = 0; i < kClearCode; ++i)
        values[size_t(i)] = uint8_t(i);
    return values;
}();

// A code's string: a literal's in kByteValues, a dictionary entry's in the
// output, from the output at the last clear code. Between two clear codes
// the strings are at most as long as the dictionary has entries, so these
// offsets fit 32 bits; and the entries are small, so the whole dictionary
// stays in the nearest cache.
struct Entry {
    uint32_t offset;
    uint32_t length;
};

// Literal and dictionary codes take one path, a copy from wherever their
// string lies, which spares a branch the data decides at every code. Codes
// that need more care go the other way: the first after a clear code, the
// code being defined (its string ends with its own first byte), clear and
// end codes, bad codes, and every code once the dictionary is full.
template <bool LsbFirst>
LzwResult decodeCodes(const uint8_t* data, size_t size, bool earlyChange, Output& out)
{
    std::vector<Entry> dictionary(kDictionarySize);
    for (int c = 0; c < kClearCode; ++c)
        dictionary[size_t(c)] = {uint32_t(c), 1};
    const int e = earlyChange ? 1 : 0;
    // The code width grows by one bit when the dictionary reaches this size.
    const int firstWidening = 512 - e;
    CodeReader<LsbFirst> reader(data, size);
    LzwResult result;
    size_t& pos = result.written;
    int next = kFirstCode, width = kMinWidth, widensAt = firstWidening, code = 0;
    bool havePrevious = false;
    int usualBelow = 0;  // codes below this, but for clear and end, take the usual path
    size_t segment = 0;  // the output position at the last clear code
    uint32_t previousAt = 0, previousLength = 0;
    while (reader.read(width, code)) {
        const bool usual = code < usualBelow && code != kClearCode && code != kEndCode;
        if (!usual) {
            // A code equal to the next one is only defined when a previous
            // code supplies its string.
            if (code > next || (code == next && !havePrevious)) {
                if (reader.consumed() == size)
                    return result;
                std::cerr << "Error: bad code " << code << ", dictSize " << next << ", pos " << reader.consumed()
                          << "/" << size << std::endl;
                result.ok = false;
                return result;
            }
            if (code == kClearCode || next == kDictionarySize) {
                next = kFirstCode;
                width = kMinWidth;
                widensAt = firstWidening;
                havePrevious = false;
                usualBelow = 0;
                segment = pos;
                continue;
            }
            if (code == kEndCode)
                return result;
        }
        if (havePrevious) {
            // The previous string and the first byte of this one, which the
            // output holds once this code is written.
            dictionary[size_t(next)] = {previousAt, previousLength + 1};
            if (++next == widensAt && width < kMaxWidth) {
                ++width;
                widensAt = 2 * widensAt + e;
            }
        }
        const Entry current = dictionary[size_t(code)];
        const bool justMade = !usual && code == next - 1;
        const bool roomy = out.fits(pos + current.length + kCopyPiece);  // may move a growable output
        const uint8_t* from = (code < kClearCode ? kByteValues.data() : out.data + segment) + current.offset;
        uint8_t* to = out.data + pos;
        if (roomy) {
            copyPieces(to, from, justMade ? current.length - 1 : current.length);
            if (justMade)
                to[current.length - 1] = *from;
        } else {
            // Near the end of a fixed buffer: exact copies, as far as they fit.
            const size_t length = std::min<size_t>(current.length, out.capacity - pos);
            const size_t head = std::min<size_t>(length, justMade ? current.length - 1 : current.length);
            if (head > 0)  // an empty buffer may have no address
                std::memmove(to, from, head);
            if (length > head)
                to[head] = *from;
            if (length < current.length) {
                result.full = true;
                pos = out.capacity;
                return result;
            }
        }
        previousAt = uint32_t(pos - segment);
        previousLength = current.length;
        pos += current.length;
        havePrevious = true;
        usualBelow = next < kDictionarySize ? next : 0;
    }
    return result;
}

LzwResult decode(const uint8_t* data, size_t size, bool earlyChange, bool lsbFirst, Output& out)
{
    return lsbFirst ? decodeCodes<true>(data, size, earlyChange, out) : decodeCodes<false>(data, size, earlyChange, out);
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
