// CCITT fax coder: Group 4 encoding, Group 3 and Group 4 decoding.
//
// Both directions work on lists of changing elements: the positions at which
// a line changes colour, starting from white, followed by sentinels equal to
// the line width. Even entries are changes to black, odd entries changes to
// white, which is how the two-dimensional modes find b1 (the first change
// right of a0 to the colour opposite a0's) by parity alone. The encoder
// derives both lists from the bitmap; the decoder builds the coding line's
// list as it reads the codes and paints the row from it when the line ends.

#include "image/CCITT.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iostream>
#include <iterator>
#include <vector>

namespace {

struct Code {
    uint16_t bits;
    uint8_t length;
};

// Run-length codes of T.4: terminating codes for runs 0 to 63, make-up codes
// for 64 to 1728 per colour, and the extended make-up codes 1792 to 2560
// that both colours share. ORDER RUNCODES: index = run or run / 64 - 1.
constexpr Code kWhiteTerminating[64] = {
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4},
    {0x13, 5}, {0x14, 5}, {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7}, {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8}, {0x03, 8}, {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8},
    {0x0B, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8},
};

constexpr Code kBlackTerminating[64] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},
    {0x05, 6},  {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},  {0x07, 8},  {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11},
    {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12},
    {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12},
    {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12},
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12},
};

constexpr Code kWhiteMakeUp[27] = {
    {0x1B, 5},  {0x12, 5},  {0x17, 6},  {0x37, 7},  {0x36, 8},  {0x37, 8},  {0x64, 8},
    {0x65, 8},  {0x68, 8},  {0x67, 8},  {0xCC, 9},  {0xCD, 9},  {0xD2, 9},  {0xD3, 9},
    {0xD4, 9},  {0xD5, 9},  {0xD6, 9},  {0xD7, 9},  {0xD8, 9},  {0xD9, 9},  {0xDA, 9},
    {0xDB, 9},  {0x98, 9},  {0x99, 9},  {0x9A, 9},  {0x18, 6},  {0x9B, 9},
};

constexpr Code kBlackMakeUp[27] = {
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12},
    {0x6C, 13}, {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13},
    {0x73, 13}, {0x74, 13}, {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13},
    {0x54, 13}, {0x55, 13}, {0x5A, 13}, {0x5B, 13}, {0x64, 13}, {0x65, 13},
};

constexpr Code kExtendedMakeUp[13] = {
    {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12}, {0x14, 12}, {0x15, 12},
    {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
};

constexpr int kMaxMakeUp = 1728;          // longest make-up run of the per-colour tables
constexpr int kMaxExtendedMakeUp = 2560;  // longest make-up run of all
constexpr uint32_t kEOFB = 0x001001;      // two EOL codes
constexpr int kEOFBLength = 24;
constexpr int kEOLZeros = 11;  // an EOL is at least this many 0 bits and a 1
// A one-dimensional code that matches nothing after this many bits is an error.
constexpr int kMaxCodeBits = 25;
// Columns beyond this are refused: 1048576 pixels are 87 inches at 1200 dpi,
// and the change lists take two ints per column.
constexpr int kMaxColumns = 1 << 20;
// The decoder never returns more than this, whatever the data or the row
// count ask for: a 1-bit page of two gigapixels.
constexpr size_t kMaxDecodedBytes = size_t(256) << 20;
// Memory reserved up front for a given row count, so hostile row counts cost
// nothing until the data really fills them.
constexpr size_t kMaxReserve = size_t(16) << 20;
// Changes list sentinels: b1, b2 and a2 may look up to three entries past the
// last real change.
constexpr int kSentinels = 4;

enum Colour : int { White = 0, Black = 1 };

// The coding modes of a two-dimensional line.
enum class Mode : uint8_t { Invalid, Pass, Horizontal, Vertical };

// ---------------------------------------------------------------- encoding

class BitWriter
{
public:
    explicit BitWriter(std::ostream& out) : out(out) {}

    void put(uint32_t bits, int length)
    {
        acc = (acc << length) | bits;
        pending += length;
        while (pending >= 8) {
            pending -= 8;
            buffer[used++] = uint8_t(acc >> pending);
            if (used == buffer.size())
                flush();
        }
    }

    // Writes a last partial byte with its free low bits 0.
    void finish()
    {
        if (pending > 0)
            buffer[used++] = uint8_t(acc << (8 - pending));
        pending = 0;
        flush();
    }

private:
    void flush()
    {
        out.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(used));
        used = 0;
    }

    std::ostream& out;
    std::array<uint8_t, 16384> buffer;
    size_t used = 0;
    uint64_t acc = 0;  // only the low `pending` bits are unwritten
    int pending = 0;
};

void putRun(BitWriter& bits, int run, Colour colour)
{
    const Code* terminating = colour == White ? kWhiteTerminating : kBlackTerminating;
    const Code* makeUp = colour == White ? kWhiteMakeUp : kBlackMakeUp;
    while (run > 63) {
        const int chunk = std::min(run & ~63, kMaxExtendedMakeUp);
        const Code& code = chunk <= kMaxMakeUp ? makeUp[chunk / 64 - 1] : kExtendedMakeUp[(chunk - 1792) / 64];
        bits.put(code.bits, code.length);
        run -= chunk;
    }
    bits.put(terminating[run].bits, terminating[run].length);
}

// The first position at or after x whose colour differs from `colour`, or the
// width. `flip` turns the stored bits into black-is-1 bits.
int nextChange(const uint8_t* row, int x, int width, uint8_t flip, Colour colour)
{
    const uint8_t same = colour == Black ? 0xFF : 0x00;
    int byte = x >> 3;
    unsigned differ = uint8_t((row[byte] ^ flip ^ same) & (0xFF >> (x & 7)));
    const int bytes = (width + 7) >> 3;
    while (differ == 0) {
        if (++byte >= bytes)
            return width;
        differ = uint8_t(row[byte] ^ flip ^ same);
    }
    return std::min(byte * 8 + std::countl_zero(uint8_t(differ)), width);
}

// Fills `changes` with the row's changing elements and the sentinels.
void rowChanges(const uint8_t* row, int width, uint8_t flip, std::vector<int>& changes)
{
    changes.clear();
    Colour colour = White;
    for (int x = 0; (x = nextChange(row, x, width, flip, colour)) < width; colour = Colour(colour ^ 1))
        changes.push_back(x);
    changes.insert(changes.end(), kSentinels, width);
}

// Index of b1 in the reference changes: the first change right of a0 whose
// parity gives the colour opposite to a0's. `from` is the first index right
// of a0 and only moves forward along a line.
size_t findB1(const std::vector<int>& reference, size_t& from, int a0, Colour colour)
{
    while (reference[from] <= a0)
        ++from;
    return from + ((from & 1) != size_t(colour));
}

void encodeRow(BitWriter& bits, const std::vector<int>& coding, const std::vector<int>& reference, int width)
{
    int a0 = -1;  // just before the first pixel
    Colour colour = White;
    size_t ia = 0, ib = 0;
    while (a0 < width) {
        while (coding[ia] <= a0)
            ++ia;
        const int a1 = coding[ia];
        const size_t j = findB1(reference, ib, a0, colour);
        const int b1 = reference[j], b2 = reference[j + 1];
        if (b2 < a1) {
            bits.put(0x1, 4);  // pass
            a0 = b2;
        } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
            static constexpr Code kVertical[7] = {{0x02, 7}, {0x02, 6}, {0x2, 3}, {0x1, 1},
                                                  {0x3, 3},  {0x03, 6}, {0x03, 7}};
            const Code& code = kVertical[a1 - b1 + 3];
            bits.put(code.bits, code.length);
            a0 = a1;
            colour = Colour(colour ^ 1);
        } else {
            const int a2 = coding[ia + 1];
            bits.put(0x1, 3);  // horizontal
            putRun(bits, a1 - std::max(a0, 0), colour);
            putRun(bits, a2 - a1, Colour(colour ^ 1));
            a0 = a2;
        }
    }
}

// ---------------------------------------------------------------- decoding

// Decoding tables are indexed by the next kLookup bits; an entry holds the
// code's run and length, length 0 for bit patterns that start no code.
constexpr int kLookup = 13;  // the longest run code

struct RunEntry {
    uint16_t run;
    uint8_t length;
};

using RunTable = std::array<RunEntry, 1 << kLookup>;

constexpr void addCodes(RunTable& table, const Code* codes, int count, int firstRun, int step)
{
    for (int i = 0; i < count; ++i) {
        const int shift = kLookup - codes[i].length;
        const int base = codes[i].bits << shift;
        for (int suffix = 0; suffix < (1 << shift); ++suffix)
            table[size_t(base | suffix)] = RunEntry{uint16_t(firstRun + i * step), codes[i].length};
    }
}

constexpr RunTable makeRunTable(const Code* terminating, const Code* makeUp)
{
    RunTable table{};
    addCodes(table, terminating, 64, 0, 1);
    addCodes(table, makeUp, 27, 64, 64);
    addCodes(table, kExtendedMakeUp, 13, 1792, 64);
    return table;
}

constexpr RunTable kWhiteRuns = makeRunTable(kWhiteTerminating, kWhiteMakeUp);
constexpr RunTable kBlackRuns = makeRunTable(kBlackTerminating, kBlackMakeUp);

struct ModeEntry {
    Mode mode;
    int8_t offset;  // a1 - b1 of a vertical mode
    uint8_t length;
};

constexpr int kModeLookup = 7;  // the longest mode code

constexpr std::array<ModeEntry, 1 << kModeLookup> makeModeTable()
{
    std::array<ModeEntry, 1 << kModeLookup> table{};
    const struct {
        int bits, length;
        ModeEntry entry;
    } codes[] = {
        {0x1, 1, {Mode::Vertical, 0, 1}},   {0x3, 3, {Mode::Vertical, 1, 3}},   {0x2, 3, {Mode::Vertical, -1, 3}},
        {0x1, 3, {Mode::Horizontal, 0, 3}}, {0x1, 4, {Mode::Pass, 0, 4}},       {0x3, 6, {Mode::Vertical, 2, 6}},
        {0x2, 6, {Mode::Vertical, -2, 6}},  {0x3, 7, {Mode::Vertical, 3, 7}},   {0x2, 7, {Mode::Vertical, -3, 7}},
    };
    for (const auto& c : codes) {
        const int shift = kModeLookup - c.length;
        for (int suffix = 0; suffix < (1 << shift); ++suffix)
            table[size_t((c.bits << shift) | suffix)] = c.entry;
    }
    return table;
}

constexpr auto kModes = makeModeTable();

// The data's bits, most significant first, read from memory. Bits past the
// end read as zeros; `available` tells how many are real.
class BitReader
{
public:
    BitReader(const uint8_t* data, size_t size) : data(data), size(size) {}

    // Makes at least n bits (n <= 32) available when the data has them;
    // returns how many are.
    int fill(int n)
    {
        if (available < n) {
            while (available <= 56 && next < size) {
                acc |= uint64_t(data[next++]) << (56 - available);
                available += 8;
            }
        }
        return available;
    }

    // The next n bits (1 <= n <= 32), zeros past the end of the data.
    uint32_t peek(int n) const { return uint32_t(acc >> (64 - n)); }

    void skip(int n)
    {
        acc <<= n;
        available -= n;
    }

    // Drops the unread bits of the current byte.
    void align() { skip(available & 7); }

    // Bytes whose bits were used: the data up to the last one read.
    size_t used() const { return next - size_t(available / 8); }

    // Notes that the decoder needed bits that the data did not have.
    void markExhausted() { exhausted = true; }
    bool wasExhausted() const { return exhausted; }

private:
    const uint8_t* data;
    const size_t size;
    uint64_t acc = 0;  // unread bits, most significant first
    int available = 0;
    size_t next = 0;
    bool exhausted = false;
};

// Where decoded rows go: the rows of a caller's buffer, or a string that
// grows by a row at a time. Every row handed out starts cleared.
class RowSink
{
public:
    // `limit` rows of a caller's buffer, `stride` bytes apart.
    RowSink(uint8_t* rows, size_t stride, int limit, size_t rowBytes)
        : buffer(rows), stride(stride), limit(limit), rowBytes(rowBytes)
    {
    }
    // A growing string; `expected` rows (0 when unknown) are reserved, within reason.
    RowSink(std::string& grown, int expected, size_t rowBytes) : grown(&grown), stride(rowBytes), rowBytes(rowBytes)
    {
        if (expected > 0)
            grown.reserve(std::min(size_t(expected) * rowBytes, kMaxReserve));
    }

    // Row `index`, cleared; null when there is no room for it.
    uint8_t* row(int index)
    {
        const size_t end = (size_t(index) + 1) * rowBytes;
        if (grown) {
            if (end > kMaxDecodedBytes) {
                std::cerr << "ccitt data exceeds " << kMaxDecodedBytes << " decoded bytes, stopping" << std::endl;
                return nullptr;
            }
            grown->resize(end);
            return reinterpret_cast<uint8_t*>(grown->data()) + size_t(index) * rowBytes;
        }
        if (index >= limit)
            return nullptr;
        uint8_t* r = buffer + size_t(index) * stride;
        std::memset(r, 0, rowBytes);
        return r;
    }

    // Keeps rows up to `rows` (a growing string only).
    void keep(int rows)
    {
        if (grown)
            grown->resize(size_t(rows) * rowBytes);
    }

private:
    std::string* grown = nullptr;
    uint8_t* buffer = nullptr;
    size_t stride;
    int limit = 0;
    size_t rowBytes;
};

class FaxDecoder
{
public:
    FaxDecoder(BitReader& bits, RowSink& sink, int columns, int rows, int K, bool align, bool blackIs1)
        : bits(bits), sink(sink), width(columns), rows(rows), K(K), byteAlign(align), blackIs1(blackIs1)
    {
        reference.assign(kSentinels, width);
        coding.reserve(size_t(width) + kSentinels);
        reference.reserve(size_t(width) + kSentinels);
    }

    // Decodes rows until `rows` are complete (never when it is below 1) or the
    // data ends; the result says how many were, and whether a partly decoded
    // row follows them.
    FaxRows run(bool endOfBlock);

private:
    // Done: a0 reached the width; Early: an EOL ended the line before that;
    // EndOfData: the data ended between codes; Stop: EOFB; Abort: damage, or
    // the data ended inside a run code.
    enum class LineEnd { Done, Early, EndOfData, Stop, Abort };
    enum class RunResult { Ok, EndOfLine, NoData, Error };

    LineEnd decodeLine();
    RunResult readRun(Colour colour, int& run);
    bool readEOLTag();
    bool skipToEOL();
    void change(int position);
    void paintRow();
    void finishLine(bool early);
    bool atEOFB();

    BitReader& bits;
    RowSink& sink;
    const int width;
    const int rows;
    const int K;
    const bool byteAlign;
    const bool blackIs1;

    uint8_t* row = nullptr;  // the row being decoded
    std::vector<int> coding, reference;
    int completed = 0;
    bool ambiguous = false;  // see FaxRows
    bool twoDimensional = false;
    int a0 = 0;
    Colour colour = White;
};

// Records a change of colour. Two changes at one pixel (the zero-length
// runs that horizontal and vertical modes may code) both stay: painting skips
// the empty run, and the next line's b1 and b2 count both, as the encoder of
// the data counted them.
void FaxDecoder::change(int position)
{
    if (position >= width)
        return;
    if (!coding.empty() && position <= coding.back())
        ambiguous = true;
    coding.push_back(position);
}

void setBits(uint8_t* row, int from, int to)
{
    if (from >= to)
        return;
    const int first = from >> 3, last = (to - 1) >> 3;
    const uint8_t head = uint8_t(0xFF >> (from & 7));
    const uint8_t tail = uint8_t(0xFF << (7 - ((to - 1) & 7)));
    if (first == last) {
        row[first] |= head & tail;
        return;
    }
    row[first] |= head;
    std::memset(row + first + 1, 0xFF, size_t(last - first - 1));
    row[last] |= tail;
}

// Paints the current row from its changes up to a0; pixels right of a0 stay 0
// bits. A set bit is the colour black when blackIs1, else white.
void FaxDecoder::paintRow()
{
    const int extent = std::clamp(a0, 0, width);
    const Colour painted = blackIs1 ? Black : White;
    int from = 0;
    Colour c = White;
    for (size_t i = 0;; ++i) {
        const int to = std::min(i < coding.size() ? coding[i] : extent, extent);
        if (c == painted)
            setBits(row, from, to);
        if (to >= extent)
            break;
        from = to;
        c = Colour(c ^ 1);
    }
}

// Ends the line: the coding line becomes the reference, as the painted row
// reads, unpainted pixels included.
void FaxDecoder::finishLine(bool early)
{
    paintRow();
    if (early && a0 < width) {
        const Colour unpainted = blackIs1 ? White : Black;
        if (unpainted != colour)
            change(std::max(a0, 0));
    }
    coding.insert(coding.end(), kSentinels, width);
    std::swap(coding, reference);
    coding.clear();
    ++completed;
    if (byteAlign)
        bits.align();
}

FaxDecoder::RunResult FaxDecoder::readRun(Colour colour, int& run)
{
    const RunTable& table = colour == White ? kWhiteRuns : kBlackRuns;
    run = 0;
    for (;;) {
        const int available = bits.fill(kLookup);
        const RunEntry entry = table[bits.peek(kLookup)];
        if (entry.length != 0) {
            if (entry.length > available)
                return RunResult::NoData;
            bits.skip(entry.length);
            run += entry.run;
            if (entry.run < 64)
                return RunResult::Ok;
            continue;
        }
        // No code starts here: an EOL (fill bits allowed), or damage.
        const int seen = bits.fill(kMaxCodeBits);
        const uint32_t next = bits.peek(kMaxCodeBits);
        const int zeros = std::countl_zero(next) - (32 - kMaxCodeBits);
        if (zeros >= kEOLZeros && zeros < kMaxCodeBits && zeros < seen) {
            bits.skip(zeros + 1);
            return RunResult::EndOfLine;
        }
        if (seen < kMaxCodeBits)
            return RunResult::NoData;
        char pattern[kMaxCodeBits + 1];
        for (int i = 0; i < kMaxCodeBits; ++i)
            pattern[i] = char('0' + ((next >> (kMaxCodeBits - 1 - i)) & 1));
        pattern[kMaxCodeBits] = 0;
        std::cerr << "ccitt decoding error line " << completed << "/" << rows << " at: " << std::max(a0, 0) << "/"
                  << width << ", color: " << colour << " with K: " << K << " align: " << int(byteAlign) << " "
                  << pattern << "(#" << kMaxCodeBits << ")" << std::endl;
        return RunResult::Error;
    }
}

// After an EOL of mixed data the tag bit selects the next line's mode.
bool FaxDecoder::readEOLTag()
{
    if (K <= 0)
        return true;
    if (bits.fill(1) < 1)
        return false;
    twoDimensional = bits.peek(1) == 0;
    bits.skip(1);
    return true;
}

// Reads on until the bits form an EOL and consumes it; false when the data
// ends first.
bool FaxDecoder::skipToEOL()
{
    int zeros = 0;
    while (bits.fill(1) >= 1) {
        const bool one = bits.peek(1) != 0;
        bits.skip(1);
        if (!one)
            ++zeros;
        else if (zeros >= kEOLZeros)
            return true;
        else
            zeros = 0;
    }
    return false;
}

bool FaxDecoder::atEOFB()
{
    return bits.fill(kEOFBLength) >= kEOFBLength && bits.peek(kEOFBLength) == kEOFB;
}

FaxDecoder::LineEnd FaxDecoder::decodeLine()
{
    bool started = false;  // a code of this line has been decoded
    a0 = twoDimensional ? -1 : 0;
    colour = White;
    size_t ib = 0;
    for (;;) {
        if (!started && K < 0 && atEOFB())
            return LineEnd::Stop;

        int run1 = 0, run2 = 0;
        if (!twoDimensional) {
            switch (readRun(colour, run1)) {
            case RunResult::Ok:
                started = true;
                if (int64_t(a0) + run1 > width)
                    ambiguous = true;
                a0 = std::min(a0 + run1, width);
                change(a0);
                colour = Colour(colour ^ 1);
                if (a0 >= width)
                    return LineEnd::Done;
                continue;
            case RunResult::EndOfLine:
                if (!readEOLTag())
                    return LineEnd::EndOfData;
                if (!started) {
                    a0 = twoDimensional ? -1 : 0;
                    continue;
                }
                return LineEnd::Early;
            case RunResult::NoData:
                if (!started)
                    return LineEnd::EndOfData;
                bits.markExhausted();
                return LineEnd::Abort;
            case RunResult::Error:
                return LineEnd::Abort;
            }
        }

        const int available = bits.fill(kModeLookup);
        if (available == 0)
            return LineEnd::EndOfData;
        const ModeEntry entry = kModes[bits.peek(kModeLookup)];
        if (entry.mode == Mode::Invalid) {
            // Extension codes and damage: read on to the next EOL.
            if (!skipToEOL() || !readEOLTag())
                return LineEnd::EndOfData;
            if (!started) {
                a0 = twoDimensional ? -1 : 0;
                continue;
            }
            std::cerr << "EOL in the middle of the line?" << std::endl;
            return LineEnd::Early;
        }
        if (entry.length > available)
            return LineEnd::EndOfData;
        bits.skip(entry.length);
        started = true;

        const size_t j = findB1(reference, ib, a0, colour);
        const int b1 = reference[j], b2 = reference[j + 1];
        switch (entry.mode) {
        case Mode::Pass:
            a0 = std::clamp(b2, std::max(a0, 0), width);
            break;
        case Mode::Vertical:
            if (b1 + entry.offset < std::max(a0, 0) || b1 + entry.offset > width)
                ambiguous = true;
            a0 = std::clamp(b1 + entry.offset, std::max(a0, 0), width);
            change(a0);
            colour = Colour(colour ^ 1);
            break;
        case Mode::Horizontal: {
            RunResult r = readRun(colour, run1);
            if (r == RunResult::Ok)
                r = readRun(Colour(colour ^ 1), run2);
            if (r == RunResult::NoData)
                bits.markExhausted();
            if (r == RunResult::NoData || r == RunResult::Error)
                return LineEnd::Abort;
            if (r == RunResult::EndOfLine) {
                if (!readEOLTag())
                    return LineEnd::EndOfData;
                std::cerr << "EOL in the middle of the line?" << std::endl;
                return LineEnd::Early;
            }
            if (int64_t(std::max(a0, 0)) + run1 + run2 > width)
                ambiguous = true;
            const int middle = std::min(std::max(a0, 0) + run1, width);
            change(middle);
            a0 = std::min(middle + run2, width);
            change(a0);
            break;
        }
        case Mode::Invalid:
            break;
        }
        if (a0 >= width)
            return LineEnd::Done;
    }
}

FaxRows FaxDecoder::run(bool endOfBlock)
{
    twoDimensional = K != 0;
    while (rows < 1 || completed < rows) {
        row = sink.row(completed);
        if (!row)
            break;
        const LineEnd end = decodeLine();
        if (end == LineEnd::Abort) {
            paintRow();  // the partial row stays
            return {completed, true, ambiguous};
        }
        if (end == LineEnd::Stop && !endOfBlock)
            bits.skip(kEOFBLength);  // EOFB ends the block; with EndOfBlock it is checked below
        if (end == LineEnd::EndOfData && rows > 0)
            bits.markExhausted();  // the data ended before the rows asked for
        if (end == LineEnd::EndOfData || end == LineEnd::Stop)
            break;
        if (end == LineEnd::Early)
            ambiguous = true;
        finishLine(end == LineEnd::Early);
    }
    sink.keep(completed);
    if (endOfBlock) {
        const int available = bits.fill(kEOFBLength);
        const uint32_t next = bits.peek(kEOFBLength);
        if (available >= kEOFBLength && next == kEOFB) {
            bits.skip(kEOFBLength);
        } else {
            std::ios state(nullptr);
            state.copyfmt(std::cerr);
            std::cerr << "no EOFB: " << std::hex << next << std::endl;
            std::cerr.copyfmt(state);
        }
    }
    return {completed, false, ambiguous};
}

}  // namespace

void EncodeCCITT(std::ostream& out, const uint8_t* bitmap, int width, int height, int stride, bool blackIs1)
{
    BitWriter bits(out);
    if (width > 0 && height > 0) {
        const size_t bytes = stride ? size_t(stride) : (size_t(width) + 7) / 8;
        const uint8_t flip = blackIs1 ? 0x00 : 0xFF;
        std::vector<int> reference(kSentinels, width), coding;
        coding.reserve(size_t(width) + kSentinels);
        reference.reserve(size_t(width) + kSentinels);
        for (int y = 0; y < height; ++y) {
            rowChanges(bitmap + size_t(y) * bytes, width, flip, coding);
            encodeRow(bits, coding, reference, width);
            std::swap(coding, reference);
        }
    }
    bits.put(kEOFB, kEOFBLength);
    bits.finish();
}

FaxRows DecodeCCITT(const uint8_t* data, size_t size, int columns, int rows, int K, bool encodedByteAlign,
                    bool blackIs1, uint8_t* out, size_t stride)
{
    if (columns < 1 || columns > kMaxColumns) {
        std::cerr << "ccitt: " << columns << " columns are outside 1 to " << kMaxColumns << std::endl;
        return {};
    }
    BitReader bits(data, size);
    RowSink sink(out, stride, rows, (size_t(columns) + 7) / 8);
    return FaxDecoder(bits, sink, columns, rows, K, encodedByteAlign, blackIs1).run(false);
}

std::string DecodeCCITT(std::istream& in, int columns, int rows, int K, bool encodedByteAlign, bool blackIs1,
                        bool endOfBlock)
{
    if (columns < 1 || columns > kMaxColumns) {
        std::cerr << "ccitt: " << columns << " columns are outside 1 to " << kMaxColumns << std::endl;
        return {};
    }
    if (!in.good())
        return {};
    const std::streampos start = in.tellg();
    const std::string data(std::istreambuf_iterator<char>(in), {});
    BitReader bits(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    std::string result;
    RowSink sink(result, rows, (size_t(columns) + 7) / 8);
    FaxDecoder(bits, sink, columns, rows, K, encodedByteAlign, blackIs1).run(endOfBlock);
    // The stream goes on after the last byte whose bits were used.
    in.clear();
    if (start != std::streampos(-1))
        in.seekg(start + std::streamoff(bits.used()));
    if (bits.wasExhausted())
        in.setstate(std::ios::eofbit | std::ios::failbit);
    return result;
}
