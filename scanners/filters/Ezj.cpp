// ezj: baseline JPEG decoding (ITU T.81 sequential DCT with Huffman coding).
//
// The header segments are read up to the scan; the scan is decoded unit by
// unit into one plane per component, padded to whole units. Subsampled
// planes are doubled with fixed filters, first across, then down, until they
// cover the image; the rows of a single doubling are made as the RGB rows
// that need them are converted, so only the planes a factor of four needs
// are doubled whole.
//
// Broken coded data never run the decoder off its buffers: past the end of
// the data, after EOI and after a marker that has no place in coded data the
// bit reader supplies 1-bits, and counts them. A unit that needed any of
// them is not part of the image: decoding stops and keeps the whole rows of
// units before it. Since no valid Huffman code is all 1-bits, the supplied
// bits also end any decode that reads them.
//
// Image rows are made as the rows of units that hold them are decoded, while
// those units are still in the cache: a row is made once no later unit and
// no cut of the height can change it. The rows a cut would filter against
// its edge, and all rows of layouts whose planes are doubled whole, wait for
// the scan's end. A fed decode (ezjDecodeFed) hands each made row on and
// asks for bytes only when the data it holds run out, so it takes the same
// decisions as a decode of the whole stream. Planes made row by row are
// rings of the rows of units still read.
//
// The loops that take most of the time (the inverse DCT, the vertical
// doubling, the colour conversion) are also built for AVX2 and chosen when
// the processor has it; both builds give the same values.

#include "scanners/filters/Ezj.hpp"

#include "scanners/filters/JpegTables.hpp"

#include "image/Image.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <new>
#include <vector>
#include <cstring>

namespace {

constexpr const uint8_t* ezjZZ = ZzToOrg;

// Markers.
constexpr uint8_t kSOF0 = 0xC0, kDHT = 0xC4, kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kDQT = 0xDB, kDRI = 0xDD,
                  kRST0 = 0xD0, kRST7 = 0xD7, kAPP0 = 0xE0, kAPP15 = 0xEF, kCOM = 0xFE;

struct HuffmanEntry {
    uint8_t length = 0;  // 0: no code starts with these 16 bits
    uint8_t value = 0;
};
// A code is looked up by the next 16 bits in two steps: the first 9 index
// `first`, whose entry is the code when it is at most 9 bits long (or says
// that no code starts so); a longer code's entry instead names a block of
// `longer`, indexed by the other 7 bits. Each block is the slice of the one
// 65536-entry table of the codes that its 9 bits begin, so the entries are
// those of that table, in a few KiB that stay in the cache instead of 128.
constexpr int kLookupBits = 16, kFirstBits = 9, kLongerBits = kLookupBits - kFirstBits;
constexpr uint8_t kLongerCode = 0xFF;  // as a first entry's length: `value` is the block
struct HuffmanTable {
    HuffmanEntry first[1 << kFirstBits];
    std::vector<HuffmanEntry> longer;  // blocks of 1 << kLongerBits entries
};
// The lookup tables by index: DC 0, DC 1, AC 0, AC 1.
constexpr int kDcTables = 0, kAcTables = 2;

struct Component {
    int id = 0;
    int h = 1, v = 1;  // sampling factors
    int quant = 0;
    int dcTable = 0, acTable = 0;
    int16_t prediction = 0;
    int width = 0, height = 0;  // samples of this component inside the image
    int stride = 0, rows = 0;   // of the plane: whole units, or the doubled size
    uint8_t* plane = nullptr;   // `rows` rows, a ring when fewer than the height
};

// Row y of a component's plane. A plane whose rows are made into image rows
// as they are decoded holds only the last rows of units that are still
// read, as a ring (see decodeImage).
uint8_t* planeRow(const Component& k, int y)
{
    return k.plane + size_t(y % k.rows) * size_t(k.stride);
}

}  // namespace

struct ezjContext {
    // Reading position: `left` bytes at `pos`, and where more come from.
    const uint8_t* pos = nullptr;
    size_t left = 0;
    ezjFeed* feed = nullptr;

    // Frame.
    bool haveFrame = false;
    int width = 0, height = 0;
    int components = 0;
    Component comp[3];
    int hMax = 1, vMax = 1;

    // Tables, quantisation values in zigzag order.
    uint8_t quant[4][64] = {};
    bool haveQuant[4] = {};
    HuffmanTable lookup[4];
    bool haveLookup[4] = {};
    int restartInterval = 0;

    // Bit reader: valid bits at the top of `bits`.
    uint64_t bits = 0;
    int fill = 0;
    int supplied = 0;      // 1-bits in `bits` that stand for no data
    bool dataEnded = false;
    int pendingByte = -1;  // the second byte of a restart marker

    int32_t block[64] = {};
    // The image, rows packed: gray, or RGB for three components.
    uint8_t* image = nullptr;
    int rowsMade = 0;
};

namespace {

int readBE16(const uint8_t* p)
{
    return p[0] << 8 | p[1];
}

uint8_t clip(int64_t v)
{
    return uint8_t(std::clamp<int64_t>(v, 0, 255));
}

void freePlanes(ezjContext& c)
{
    for (Component& k : c.comp) {
        std::free(k.plane);
        k.plane = nullptr;
    }
    std::free(c.image);
    c.image = nullptr;
    c.rowsMade = 0;
}

// Forgets an earlier decode's frame, tables and image.
void resetDecode(ezjContext& c)
{
    freePlanes(c);
    c.haveFrame = false;
    c.width = c.height = c.components = 0;
    for (Component& k : c.comp)
        k = Component{};
    c.hMax = c.vMax = 1;
    std::fill(std::begin(c.haveQuant), std::end(c.haveQuant), false);
    std::fill(std::begin(c.haveLookup), std::end(c.haveLookup), false);
    c.restartInterval = 0;
}

// Whether `n` bytes lie at the reading position, after waiting for the feed
// to bring them.
bool have(ezjContext& c, size_t n)
{
    while (c.left < n)
        if (!c.feed || !c.feed->more(c.pos, c.left))
            return false;
    return true;
}

// ---- header segments ---------------------------------------------------------

bool isPowerOfTwoFactor(int f)
{
    return f == 1 || f == 2 || f == 4;
}

int parseFrame(ezjContext& c, const uint8_t* s, int length)
{
    if (c.haveFrame || length < 6)
        return kEzjSyntaxError;
    if (s[0] != 8)
        return kEzjUnsupported;
    const int height = readBE16(s + 1), width = readBE16(s + 3), count = s[5];
    if (count != 1 && count != 3)
        return kEzjUnsupported;
    if (length != 6 + 3 * count)
        return kEzjSyntaxError;
    if (width == 0 || height == 0)
        return kEzjUnsupported;  // a height given later by DNL is not taken
    // The RGB image is the largest buffer a decode takes.
    if (uint64_t(width) * uint64_t(height) * 3 > kMaxImagePixels * 3)
        return kEzjOutOfMemory;
    c.width = width;
    c.height = height;
    c.components = count;
    for (int i = 0; i < count; ++i) {
        Component& k = c.comp[i];
        const uint8_t* d = s + 6 + 3 * i;
        k.id = d[0];
        k.h = d[1] >> 4;
        k.v = d[1] & 15;
        k.quant = d[2];
        if (k.quant > 3)
            return kEzjSyntaxError;
        if (!isPowerOfTwoFactor(k.h) || !isPowerOfTwoFactor(k.v))
            return kEzjUnsupported;
        for (int j = 0; j < i; ++j)
            if (c.comp[j].id == k.id)
                return kEzjSyntaxError;
        c.hMax = std::max(c.hMax, k.h);
        c.vMax = std::max(c.vMax, k.v);
    }
    for (int i = 0; i < count; ++i) {
        Component& k = c.comp[i];
        k.width = int((int64_t(width) * k.h + c.hMax - 1) / c.hMax);
        k.height = int((int64_t(height) * k.v + c.vMax - 1) / c.vMax);
        // The doubling filters need three samples.
        if ((k.h < c.hMax && k.width < 3) || (k.v < c.vMax && k.height < 3))
            return kEzjUnsupported;
    }
    c.haveFrame = true;
    return kEzjDecoded;
}

int parseHuffman(ezjContext& c, const uint8_t* s, int length)
{
    while (length > 0) {
        if (length < 17)
            return kEzjSyntaxError;
        const int tableClass = s[0] >> 4, id = s[0] & 15;
        if (tableClass > 1 || id > 3)
            return kEzjSyntaxError;
        if (id > 1)
            return kEzjUnsupported;
        const uint8_t* counts = s + 1;
        int total = 0;
        for (int i = 0; i < 16; ++i)
            total += counts[i];
        if (total > 256 || length < 17 + total)
            return kEzjSyntaxError;
        const uint8_t* values = s + 17;
        const int index = (tableClass == 0 ? kDcTables : kAcTables) + id;
        HuffmanTable& table = c.lookup[index];
        std::fill(std::begin(table.first), std::end(table.first), HuffmanEntry{});
        table.longer.clear();
        // Canonical codes, shortest first. A length whose codes overflow it,
        // or that ends on the all-1 code, is a damaged table: no encoder
        // assigns a code of all 1-bits.
        uint32_t code = 0;
        for (int len = 1, v = 0; len <= 16; ++len) {
            if (counts[len - 1] > 0 && code + counts[len - 1] >= (1u << len))
                return kEzjSyntaxError;
            for (int n = 0; n < counts[len - 1]; ++n, ++code, ++v) {
                const uint32_t from = code << (kLookupBits - len), to = (code + 1) << (kLookupBits - len);
                const HuffmanEntry entry{uint8_t(len), values[v]};
                if (len <= kFirstBits) {
                    std::fill(table.first + (from >> kLongerBits), table.first + (to >> kLongerBits), entry);
                    continue;
                }
                // At most 256 codes, so at most 256 blocks.
                HuffmanEntry& head = table.first[from >> kLongerBits];
                if (head.length != kLongerCode) {
                    head = HuffmanEntry{kLongerCode, uint8_t(table.longer.size() >> kLongerBits)};
                    try {
                        table.longer.resize(table.longer.size() + (1 << kLongerBits));
                    } catch (const std::bad_alloc&) {
                        return kEzjOutOfMemory;
                    }
                }
                HuffmanEntry* block = table.longer.data() + (size_t(head.value) << kLongerBits);
                std::fill(block + (from & ((1 << kLongerBits) - 1)), block + ((to - 1) & ((1 << kLongerBits) - 1)) + 1,
                          entry);
            }
            code <<= 1;
        }
        c.haveLookup[index] = true;
        s += 17 + total;
        length -= 17 + total;
    }
    return kEzjDecoded;
}

int parseQuant(ezjContext& c, const uint8_t* s, int length)
{
    while (length > 0) {
        const int precision = s[0] >> 4, id = s[0] & 15;
        if (precision != 0 || id > 3 || length < 65)
            return kEzjSyntaxError;
        std::memcpy(c.quant[id], s + 1, 64);
        c.haveQuant[id] = true;
        s += 65;
        length -= 65;
    }
    return kEzjDecoded;
}

// The scan header: every frame component once, with defined tables. Fills
// `order` with the frame components in scan order.
int parseScan(ezjContext& c, const uint8_t* s, int length, int order[3])
{
    if (!c.haveFrame || length < 1)
        return kEzjSyntaxError;
    const int count = s[0];
    if (length != 4 + 2 * count)
        return kEzjSyntaxError;
    if (count != c.components)
        return kEzjUnsupported;
    for (int i = 0; i < count; ++i) {
        const int id = s[1 + 2 * i], dc = s[2 + 2 * i] >> 4, ac = s[2 + 2 * i] & 15;
        int found = -1;
        for (int j = 0; j < c.components; ++j)
            if (c.comp[j].id == id)
                found = j;
        for (int j = 0; j < i; ++j)
            if (order[j] == found)
                found = -1;
        if (found < 0 || dc > 3 || ac > 3)
            return kEzjSyntaxError;
        if (dc > 1 || ac > 1)
            return kEzjUnsupported;
        Component& k = c.comp[found];
        k.dcTable = kDcTables + dc;
        k.acTable = kAcTables + ac;
        if (!c.haveQuant[k.quant] || !c.haveLookup[k.dcTable] || !c.haveLookup[k.acTable])
            return kEzjSyntaxError;
        order[i] = found;
    }
    const uint8_t* tail = s + 1 + 2 * count;
    if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0)
        return kEzjUnsupported;  // spectral selection or approximation: not sequential
    return kEzjDecoded;
}

// ---- bit reader --------------------------------------------------------------

uint8_t supplyOnes(ezjContext& c)
{
    c.dataEnded = true;
    c.supplied += 8;
    return 0xFF;
}

uint8_t nextByte(ezjContext& c)
{
    if (c.pendingByte >= 0) {
        const uint8_t b = uint8_t(c.pendingByte);
        c.pendingByte = -1;
        return b;
    }
    if (c.dataEnded || !have(c, 1))
        return supplyOnes(c);
    const uint8_t b = *c.pos++;
    --c.left;
    if (b != 0xFF)
        return b;
    if (!have(c, 1))
        return supplyOnes(c);  // an FF as the last byte
    const uint8_t m = *c.pos;
    if (m == 0x00 || m == 0xFF) {
        ++c.pos;
        --c.left;
        return 0xFF;
    }
    if (m >= kRST0 && m <= kRST7) {
        // The marker goes into the bit stream whole, for the restart check.
        ++c.pos;
        --c.left;
        c.pendingByte = m;
        return 0xFF;
    }
    return supplyOnes(c);  // EOI ends the data; any other marker is damage
}

void refill(ezjContext& c)
{
    while (c.fill <= 56) {
        c.bits |= uint64_t(nextByte(c)) << (56 - c.fill);
        c.fill += 8;
    }
}

uint32_t takeBits(ezjContext& c, int n)
{
    if (n == 0)
        return 0;
    if (c.fill < n)
        refill(c);
    const uint32_t v = uint32_t(c.bits >> (64 - n));
    c.bits <<= n;
    c.fill -= n;
    return v;
}

// The next Huffman-coded value, or -1 for a code the table does not hold.
int decodeHuffman(ezjContext& c, int table)
{
    if (c.fill < kLookupBits)
        refill(c);
    const HuffmanTable& t = c.lookup[table];
    HuffmanEntry e = t.first[c.bits >> (64 - kFirstBits)];
    if (e.length == kLongerCode)
        e = t.longer[size_t(e.value) << kLongerBits | ((c.bits >> (64 - kLookupBits)) & ((1 << kLongerBits) - 1))];
    if (e.length == 0)
        return -1;
    c.bits <<= e.length;
    c.fill -= e.length;
    return e.value;
}

// A difference of `size` bits as T.81 codes it (F.2.2.1: EXTEND).
int32_t receiveExtend(ezjContext& c, int size)
{
    const int32_t v = int32_t(takeBits(c, size));
    return size > 0 && v < (1 << (size - 1)) ? v - (1 << size) + 1 : v;
}

// Whether the units decoded so far needed bits the data did not hold.
bool usedSuppliedBits(const ezjContext& c)
{
    return c.fill < c.supplied;
}

bool restart(ezjContext& c, int& expected)
{
    takeBits(c, c.fill % 8);
    if (takeBits(c, 16) != 0xFFD0u + unsigned(expected))
        return false;
    expected = (expected + 1) % 8;
    for (Component& k : c.comp)
        k.prediction = 0;
    return true;
}

// ---- loops built for AVX2 too ------------------------------------------------

// Whether the processor runs AVX2, asked once. The loops built for it are
// chosen where they are called, not by the loader (an ifunc): the loader's
// choice runs before a sanitizer's runtime is ready, and ends the program
// there under ThreadSanitizer.
bool haveAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// ---- inverse DCT -------------------------------------------------------------

// 2048 * sqrt(2) * cos(k * pi / 16).
constexpr int W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

// Eight 32-bit lanes: a block's eight rows or columns side by side, each
// step of the transform done for all eight at once. Only processors with
// AVX2 (eight lanes in one register, multiplied in one instruction) take
// them; others keep to the 64-bit transform, which is as fast there.
using Lanes = int32_t __attribute__((vector_size(8 * sizeof(int32_t))));

// One 8-point inverse DCT, scaled by 2048 * 2 * sqrt(2): even and odd halves
// with three-multiply rotations; the odd middle terms turn by pi/4 through
// 181/256, (181 w + 128) >> 8. That is formed as 181 h + ((181 l + 128) >> 8)
// with w = 256 h + l (l its low byte): the same value, without 181 w, which
// can pass 32 bits in lanes.
template <class T>
[[gnu::always_inline]] inline void idct8(const T in[8], T out[8])
{
    const T a = (in[0] + in[4]) * 2048, b = (in[0] - in[4]) * 2048;
    T t = W6 * (in[2] + in[6]);
    const T c = t + (W2 - W6) * in[2], d = t - (W2 + W6) * in[6];
    const T e0 = a + c, e3 = a - c, e1 = b + d, e2 = b - d;

    t = W7 * (in[1] + in[7]);
    const T p = t + (W1 - W7) * in[1], q = t - (W1 + W7) * in[7];
    t = W3 * (in[5] + in[3]);
    const T r = t - (W3 - W5) * in[5], s = t - (W3 + W5) * in[3];
    const T o0 = p + r, o3 = q + s, u = p - r, v = q - s;
    const T w1 = u + v, w2 = u - v;
    const T o1 = 181 * (w1 >> 8) + ((181 * (w1 & 255) + 128) >> 8);
    const T o2 = 181 * (w2 >> 8) + ((181 * (w2 & 255) + 128) >> 8);

    out[0] = e0 + o0;
    out[7] = e0 - o0;
    out[1] = e1 + o1;
    out[6] = e1 - o1;
    out[2] = e2 + o2;
    out[5] = e2 - o2;
    out[3] = e3 + o3;
    out[4] = e3 - o3;
}

// Rows then columns. The rows keep 2^4.5 times the sample scale (shift 8),
// the columns bring the total of 2^17 back to samples, which are then
// level-shifted by 128 and clipped. This is the reference, in 64 bits:
// damaged data can bring any coefficient.
void inverseDctWide(const int32_t coef[64], uint8_t* out, int stride)
{
    int64_t rows[64];
    for (int y = 0; y < 8; ++y) {
        const int32_t* c = coef + 8 * y;
        int64_t* r = rows + 8 * y;
        if (!(c[1] | c[2] | c[3] | c[4] | c[5] | c[6] | c[7])) {
            std::fill(r, r + 8, int64_t(c[0]) * 8);  // what the transform gives: 2048 * c0 / 256
            continue;
        }
        int64_t in[8], g[8];
        for (int i = 0; i < 8; ++i)
            in[i] = c[i];
        idct8(in, g);
        for (int i = 0; i < 8; ++i)
            r[i] = (g[i] + 128) >> 8;
    }
    for (int x = 0; x < 8; ++x) {
        int64_t in[8], g[8];
        for (int i = 0; i < 8; ++i)
            in[i] = rows[8 * i + x];
        idct8(in, g);
        for (int i = 0; i < 8; ++i)
            out[i * stride + x] = clip(((g[i] + (1 << 16)) >> 17) + 128);
    }
}

// The eight lanes of eight vectors exchanged: lane j of out[i] is lane i
// of in[j] (pairs of lanes, then of pairs, then halves).
__attribute__((target("avx2"), always_inline)) inline void transpose(const Lanes in[8], Lanes out[8])
{
    Lanes t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(in[i], in[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(in[i], in[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4)
        for (int k = 0; k < 2; ++k) {
            u[i + 2 * k] = __builtin_shufflevector(t[i + k], t[i + k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + 2 * k + 1] = __builtin_shufflevector(t[i + k], t[i + k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    // u[k] holds lane k of in[0..3] in its low half and lane k + 4 in its
    // high half; u[k + 4] the same of in[4..7].
    for (int k = 0; k < 4; ++k) {
        out[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        out[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// The same transform in 32-bit lanes, for coefficients of magnitude up to
// kSmallCoefficients: a pass over inputs up to X forms terms up to 15303 X
// (the turn's 181 w aside, formed above in parts), and the rows hand the
// columns at most 60 X, so every term stays within 32 bits and equals the
// reference's. The rows are transformed as lanes of their terms, then the
// columns as lanes of the rows' results.
__attribute__((target("avx2"))) void inverseDctNarrow(const int32_t coef[64], uint8_t* out, int stride)
{
    Lanes rows[8], in[8], g[8];
    std::memcpy(rows, coef, sizeof rows);
    transpose(rows, in);
    idct8(in, g);
    for (Lanes& v : g)
        v = (v + 128) >> 8;
    transpose(g, in);
    idct8(in, g);
    const Lanes lowest = {}, highest = lowest + 255;
    int32_t samples[64];
    for (int i = 0; i < 8; ++i) {
        Lanes v = ((g[i] + (1 << 16)) >> 17) + 128;
        v = v < lowest ? lowest : v > highest ? highest : v;
        std::memcpy(samples + 8 * i, &v, sizeof v);
    }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            out[y * stride + x] = uint8_t(samples[8 * y + x]);
}

// Valid data of 8-bit samples keep every coefficient near 1152 or below.
constexpr uint32_t kSmallCoefficients = 2047;

// `magnitudes`: the coefficients' magnitudes or-ed together, at most
// kSmallCoefficients when every one is.
void inverseDct(const int32_t coef[64], uint32_t magnitudes, uint8_t* out, int stride)
{
    if (magnitudes <= kSmallCoefficients && haveAvx2())
        inverseDctNarrow(coef, out, stride);
    else
        inverseDctWide(coef, out, stride);
}

// A block whose coefficients are all zero but DC: what inverseDct gives.
void flatBlock(int32_t dc, uint8_t* out, int stride)
{
    const uint8_t v = clip(((int64_t(dc) * 8 * 2048 + (1 << 16)) >> 17) + 128);
    for (int y = 0; y < 8; ++y)
        std::memset(out + y * stride, v, 8);
}

// ---- scan --------------------------------------------------------------------

bool decodeBlock(ezjContext& c, Component& k, uint8_t* out, int stride)
{
    int32_t* block = c.block;
    std::fill(block, block + 64, 0);
    const uint8_t* q = c.quant[k.quant];

    const int dcSize = decodeHuffman(c, k.dcTable);
    if (dcSize < 0 || dcSize > 16)
        return false;
    // The prediction wraps in 16 bits: valid data stay far inside, and
    // damaged data cannot overflow it.
    k.prediction = int16_t(k.prediction + receiveExtend(c, dcSize));
    block[0] = int32_t(k.prediction) * q[0];
    uint32_t magnitudes = uint32_t(std::abs(block[0]));

    bool acSeen = false;
    for (int i = 1; i < 64;) {
        const int rs = decodeHuffman(c, k.acTable);
        if (rs < 0)
            return false;
        const int run = rs >> 4, size = rs & 15;
        if (size == 0) {
            if (run != 15)
                break;  // end of block
            i += 16;
            continue;
        }
        i += run;
        if (i > 63)
            return false;
        const int32_t value = receiveExtend(c, size) * q[i];
        block[ezjZZ[i]] = value;
        magnitudes |= uint32_t(std::abs(value));
        acSeen = true;
        ++i;
    }
    if (acSeen)
        inverseDct(block, magnitudes, out, stride);
    else
        flatBlock(block[0], out, stride);
    return true;
}

// ---- planes to image ---------------------------------------------------------

// The fixed filter that doubles n >= 3 samples: output j from up to four
// inputs starting at `from`, weights in 128ths.
struct Taps {
    int from = 0;
    int weight[4] = {};
};

Taps doublingTaps(int j, int n)
{
    // The first three outputs; the last three mirror them.
    static constexpr int kEdge[3][3] = {{139, -11, 0}, {104, 27, -3}, {28, 109, -9}};
    Taps t;
    if (j < 3) {
        t.from = 0;
        std::copy(kEdge[j], kEdge[j] + 3, t.weight);
    } else if (j >= 2 * n - 3) {
        const int* e = kEdge[2 * n - 1 - j];
        t.from = n - 3;
        t.weight[0] = e[2];
        t.weight[1] = e[1];
        t.weight[2] = e[0];
    } else if (j % 2 == 1) {  // j = 2i + 1: a quarter past input i
        t.from = (j - 1) / 2 - 1;
        t.weight[0] = -9, t.weight[1] = 111, t.weight[2] = 29, t.weight[3] = -3;
    } else {  // j = 2i + 2: a quarter before input i + 1
        t.from = (j - 2) / 2 - 1;
        t.weight[0] = -3, t.weight[1] = 29, t.weight[2] = 111, t.weight[3] = -9;
    }
    return t;
}

uint8_t filtered(int sum)
{
    const int v = (sum + 64) >> 7;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Doubles one row of n >= 3 samples into 2n.
[[gnu::always_inline]] inline void doubleRowLoop(const uint8_t* in, int n, uint8_t* out)
{
    for (int j : {0, 1, 2, 2 * n - 3, 2 * n - 2, 2 * n - 1}) {
        const Taps t = doublingTaps(j, n);
        int sum = 0;
        for (int i = 0; i < 4; ++i)
            if (t.weight[i])
                sum += t.weight[i] * in[t.from + i];
        out[j] = filtered(sum);
    }
    for (int i = 1; i <= n - 3; ++i) {
        const int p0 = in[i - 1], p1 = in[i], p2 = in[i + 1], p3 = in[i + 2];
        out[2 * i + 1] = filtered(-9 * p0 + 111 * p1 + 29 * p2 - 3 * p3);
        out[2 * i + 2] = filtered(-3 * p0 + 29 * p1 + 111 * p2 - 9 * p3);
    }
}

__attribute__((target("avx2"))) void doubleRowAvx2(const uint8_t* in, int n, uint8_t* out)
{
    doubleRowLoop(in, n, out);
}

void doubleRow(const uint8_t* in, int n, uint8_t* out)
{
    haveAvx2() ? doubleRowAvx2(in, n, out) : doubleRowLoop(in, n, out);
}

// One output row of a vertical doubling from its four input rows.
[[gnu::always_inline]] inline void filterDownLoop(const Taps& t, const uint8_t* const rows[4], int width,
                                                  uint8_t* out)
{
    // Held apart from what `out` might alias, so that the loop vectorises.
    const int w0 = t.weight[0], w1 = t.weight[1], w2 = t.weight[2], w3 = t.weight[3];
    const uint8_t *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3];
    for (int x = 0; x < width; ++x)
        out[x] = filtered(w0 * r0[x] + w1 * r1[x] + w2 * r2[x] + w3 * r3[x]);
}

__attribute__((target("avx2"))) void filterDownAvx2(const Taps& t, const uint8_t* const rows[4], int width,
                                                     uint8_t* out)
{
    filterDownLoop(t, rows, width, out);
}

void filterDown(const Taps& t, const uint8_t* const rows[4], int width, uint8_t* out)
{
    haveAvx2() ? filterDownAvx2(t, rows, width, out) : filterDownLoop(t, rows, width, out);
}

// Output row j of a vertical doubling of n rows; `row(i)` gives input row i.
template <class RowOf>
void doubleDown(int j, int n, int width, RowOf row, uint8_t* out)
{
    const Taps t = doublingTaps(j, n);
    const uint8_t* rows[4];
    for (int i = 0; i < 4; ++i)
        rows[i] = row(t.weight[i] ? t.from + i : t.from);
    filterDown(t, rows, width, out);
}

// Doubles a plane's width.
bool doubleWidth(Component& k)
{
    const int wide = 2 * k.width;
    auto* out = static_cast<uint8_t*>(std::malloc(size_t(wide) * size_t(k.height)));
    if (!out)
        return false;
    for (int y = 0; y < k.height; ++y)
        doubleRow(k.plane + size_t(y) * k.stride, k.width, out + size_t(y) * wide);
    std::free(k.plane);
    k.plane = out;
    k.width = k.stride = wide;
    return true;
}

// Doubles a plane's height.
bool doubleHeight(Component& k)
{
    const int tall = 2 * k.height;
    auto* out = static_cast<uint8_t*>(std::malloc(size_t(k.width) * size_t(tall)));
    if (!out)
        return false;
    auto row = [&k](int i) { return k.plane + size_t(i) * k.stride; };
    for (int j = 0; j < tall; ++j)
        doubleDown(j, k.height, k.width, row, out + size_t(j) * k.width);
    std::free(k.plane);
    k.plane = out;
    k.height = k.rows = tall;
    k.stride = k.width;
    return true;
}

// How many doublings take `size` samples to at least `target`.
int doublingsTo(int size, int target)
{
    int count = 0;
    for (; size < target; size *= 2)
        ++count;
    return count;
}

// The rows of one component at the image's size, made as they are asked
// for, top to bottom. At most one horizontal and one vertical doubling are
// left to do here (finishColour does the others on the whole plane first):
// each row is doubled across once, into a ring of the four rows the
// vertical filter reads, and then down.
class ComponentRows
{
public:
    bool prepare(Component& component, int imageWidth, int imageHeight)
    {
        k = &component;
        across = doublingsTo(k->width, imageWidth) == 1;
        down = doublingsTo(k->height, imageHeight) == 1;
        const size_t width = size_t(k->width) * (across ? 2 : 1);
        try {
            if (across)
                for (std::vector<uint8_t>& r : ring)
                    r.resize(width);
            if (down)
                line.resize(width);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    const uint8_t* row(int y)
    {
        if (!down)
            return acrossRow(y);
        doubleDown(y, k->height, int(line.size()), [this](int i) { return acrossRow(i); }, line.data());
        return line.data();
    }

private:
    const uint8_t* acrossRow(int y)
    {
        const uint8_t* source = planeRow(*k, y);
        if (!across)
            return source;
        std::vector<uint8_t>& slot = ring[size_t(y % 4)];
        if (tags[y % 4] != y) {
            doubleRow(source, k->width, slot.data());
            tags[y % 4] = y;
        }
        return slot.data();
    }

    Component* k = nullptr;
    bool across = false, down = false;
    std::vector<uint8_t> ring[4];
    int tags[4] = {-1, -1, -1, -1};
    std::vector<uint8_t> line;
};

// Decodes the scan's units into the planes; answers the number of whole
// rows of units decoded and whether the data broke off before the end.
// After each row of units, `rowsDone(rows of units so far)` is asked
// whether to go on.
template <class RowsDone>
int decodeScan(ezjContext& c, const int order[3], bool& broken, RowsDone rowsDone)
{
    const bool single = c.components == 1;
    Component& first = c.comp[0];
    const int unitsX = single ? (first.width + 7) / 8 : (c.width + 8 * c.hMax - 1) / (8 * c.hMax);
    const int unitsY = single ? (first.height + 7) / 8 : (c.height + 8 * c.vMax - 1) / (8 * c.vMax);
    int toRestart = c.restartInterval, expected = 0;
    broken = false;
    for (int my = 0; my < unitsY; ++my) {
        // Where the row of units goes: a ring holds whole rows of units.
        uint8_t* unitRow[3] = {};
        for (int i = 0; i < c.components; ++i)
            unitRow[i] = planeRow(c.comp[i], my * 8 * (single ? 1 : c.comp[i].v));
        for (int mx = 0; mx < unitsX; ++mx) {
            if (c.restartInterval) {
                if (toRestart == 0) {
                    if (!restart(c, expected)) {
                        broken = true;
                        return my;
                    }
                    toRestart = c.restartInterval;
                }
                --toRestart;
            }
            bool ok = true;
            if (single) {
                ok = decodeBlock(c, first, unitRow[0] + size_t(mx) * 8, first.stride);
            } else {
                for (int i = 0; i < c.components && ok; ++i) {
                    Component& k = c.comp[order[i]];
                    for (int by = 0; by < k.v && ok; ++by)
                        for (int bx = 0; bx < k.h && ok; ++bx) {
                            const size_t y = size_t(by) * 8, x = size_t(mx * k.h + bx) * 8;
                            ok = decodeBlock(c, k, unitRow[order[i]] + y * k.stride + x, k.stride);
                        }
                }
            }
            if (!ok || usedSuppliedBits(c)) {
                broken = true;
                return my;
            }
        }
        if (!rowsDone(my + 1))
            return my + 1;
    }
    return unitsY;
}

// One row converted to RGB, with Cb and Cr centred on 128:
//   R = (256 Y + 359 Cr + 128) >> 8
//   G = (256 Y - 88 Cb - 183 Cr + 128) >> 8
//   B = (256 Y + 454 Cb + 128) >> 8
// each clipped to 0-255.
[[gnu::always_inline]] inline void convertRowLoop(const uint8_t* lum, const uint8_t* cb, const uint8_t* cr,
                                                  int width, uint8_t* o)
{
    for (int x = 0; x < width; ++x) {
        const int Y = 256 * lum[x], B = cb[x] - 128, R = cr[x] - 128;
        const int red = (Y + 359 * R + 128) >> 8, green = (Y - 88 * B - 183 * R + 128) >> 8,
                  blue = (Y + 454 * B + 128) >> 8;
        o[3 * x] = uint8_t(red < 0 ? 0 : red > 255 ? 255 : red);
        o[3 * x + 1] = uint8_t(green < 0 ? 0 : green > 255 ? 255 : green);
        o[3 * x + 2] = uint8_t(blue < 0 ? 0 : blue > 255 ? 255 : blue);
    }
}

__attribute__((target("avx2"))) void convertRowAvx2(const uint8_t* lum, const uint8_t* cb, const uint8_t* cr,
                                                     int width, uint8_t* o)
{
    convertRowLoop(lum, cb, cr, width, o);
}

void convertRow(const uint8_t* lum, const uint8_t* cb, const uint8_t* cr, int width, uint8_t* o)
{
    haveAvx2() ? convertRowAvx2(lum, cb, cr, width, o) : convertRowLoop(lum, cb, cr, width, o);
}

// Whether every plane reaches the image's size with at most one doubling
// each way, done row by row; otherwise the planes are doubled whole at the
// scan's end and no row can be made before it.
bool doubledByRows(const ezjContext& c)
{
    for (int i = 0; i < c.components; ++i)
        if (doublingsTo(c.comp[i].width, c.width) > 1 || doublingsTo(c.comp[i].height, c.height) > 1)
            return false;
    return true;
}

// Makes the image rows from `from` up to `to` (gray: the plane's rows cut to
// the width; colour: the components' rows converted to RGB).
void makeRows(ezjContext& c, ComponentRows rows[3], int from, int to)
{
    if (c.components == 1) {
        const Component& k = c.comp[0];
        for (int y = from; y < to; ++y)
            std::memcpy(c.image + size_t(y) * size_t(c.width), planeRow(k, y), size_t(c.width));
        return;
    }
    for (int y = from; y < to; ++y)
        convertRow(rows[0].row(y), rows[1].row(y), rows[2].row(y), c.width, c.image + size_t(y) * c.width * 3);
}

// The image rows no later unit and no cut of the height can change once
// `unitRows` rows of units are decoded, of `unitsY`. A cut keeps every
// decoded row of units, so a plane ends up at least as tall as its rows
// decoded now; a row doubled down from a plane of n rows reads rows up to
// its half plus two and is filtered against the plane's edge from row 2n - 3
// on, so the rows before that are final.
int finalRows(const ezjContext& c, int unitRows, int unitsY)
{
    if (unitRows >= unitsY)
        return c.height;
    int rows = c.height;
    for (int i = 0; i < c.components; ++i) {
        const Component& k = c.comp[i];
        const int decoded = int(std::min<int64_t>(int64_t(unitRows) * 8 * k.v, k.height));
        rows = std::min(rows, k.height < c.height ? std::max(0, 2 * decoded - 3) : decoded);
    }
    return rows;
}

// Rows of units a plane made row by row keeps. When row of units n is
// decoded into the ring, the image rows from 8 vMax n - 3 on are not made
// yet (see finalRows); they read plane rows of row of units n - 1 and later
// (a doubled plane's rows from their half less 4), and so do the rows a cut
// there filters against its edge. Row of units n - 2 is read no more.
constexpr int kRingUnitRows = 2;

int decodeImage(ezjContext& c, const int order[3])
{
    const bool single = c.components == 1;
    const bool byRows = doubledByRows(c);
    for (int i = 0; i < c.components; ++i) {
        Component& k = c.comp[i];
        const int unitRows = single ? 8 : 8 * k.v;
        if (single) {
            k.stride = (k.width + 7) / 8 * 8;
            k.rows = (k.height + 7) / 8 * 8;
        } else {
            k.stride = (c.width + 8 * c.hMax - 1) / (8 * c.hMax) * 8 * k.h;
            k.rows = (c.height + 8 * c.vMax - 1) / (8 * c.vMax) * unitRows;
        }
        if (byRows)
            k.rows = std::min(k.rows, kRingUnitRows * unitRows);
        k.plane = static_cast<uint8_t*>(std::malloc(size_t(k.stride) * size_t(k.rows)));
        if (!k.plane)
            return kEzjOutOfMemory;
    }
    c.image = static_cast<uint8_t*>(std::malloc(size_t(c.width) * size_t(c.height) * size_t(c.components)));
    if (!c.image)
        return kEzjOutOfMemory;
    ComponentRows rows[3];
    for (int i = 0; byRows && i < c.components; ++i)
        if (!rows[i].prepare(c.comp[i], c.width, c.height))
            return kEzjOutOfMemory;
    const int unitsY = single ? (c.comp[0].height + 7) / 8 : (c.height + 8 * c.vMax - 1) / (8 * c.vMax);
    // The feed hears of every row of units, made rows or not, so that a
    // stop asked for takes effect within one.
    bool stopped = false;
    auto rowsDone = [&](int unitRows) {
        if (byRows) {
            const int made = finalRows(c, unitRows, unitsY);
            if (made > c.rowsMade) {
                makeRows(c, rows, c.rowsMade, made);
                c.rowsMade = made;
            }
        }
        stopped = c.feed && !c.feed->rowsMade(&c, c.rowsMade);
        return !stopped;
    };
    bool broken = false;
    const int unitRows = decodeScan(c, order, broken, rowsDone);
    if (stopped || (c.feed && !c.feed->rowsMade(&c, c.rowsMade)))
        return kEzjStopped;
    int result = kEzjDecoded;
    if (broken) {
        if (unitRows == 0)
            return kEzjSyntaxError;
        // Keep the whole rows of units: the image and each plane are cut.
        const int unitHeight = single ? 8 : 8 * c.vMax;
        c.height = std::min(c.height, unitRows * unitHeight);
        for (int i = 0; i < c.components; ++i) {
            Component& k = c.comp[i];
            k.height = int((int64_t(c.height) * k.v + c.vMax - 1) / c.vMax);
        }
        result = kEzjTruncated;
    }
    if (!byRows) {
        // Every horizontal doubling comes before any vertical one; the last
        // of each is done row by row.
        for (int i = 0; i < c.components; ++i) {
            Component& k = c.comp[i];
            const bool manyDown = doublingsTo(k.height, c.height) > 1;
            while (doublingsTo(k.width, c.width) > (manyDown ? 0 : 1))
                if (!doubleWidth(k))
                    return kEzjOutOfMemory;
            while (doublingsTo(k.height, c.height) > 1)
                if (!doubleHeight(k))
                    return kEzjOutOfMemory;
            if (!rows[i].prepare(k, c.width, c.height))
                return kEzjOutOfMemory;
        }
    }
    makeRows(c, rows, c.rowsMade, c.height);
    c.rowsMade = c.height;
    for (Component& k : c.comp) {
        std::free(k.plane);
        k.plane = nullptr;
    }
    return result;
}

// Reads the header segments up to the scan, then decodes the scan.
int decodeStream(ezjContext& c)
{
    if (!have(c, 2) || c.pos[0] != 0xFF || c.pos[1] != kSOI)
        return kEzjNotJpeg;
    resetDecode(c);
    c.pos += 2;
    c.left -= 2;
    for (;;) {
        // A marker, after any fill bytes.
        if (!have(c, 2) || c.pos[0] != 0xFF)
            return kEzjSyntaxError;
        while (have(c, 2) && c.pos[1] == 0xFF) {
            ++c.pos;
            --c.left;
        }
        if (!have(c, 2))
            return kEzjSyntaxError;
        const uint8_t marker = c.pos[1];
        c.pos += 2;
        c.left -= 2;
        const bool knownSegment = marker == kSOF0 || marker == kDHT || marker == kDQT || marker == kDRI ||
                                  marker == kSOS || (marker >= kAPP0 && marker <= kAPP15) || marker == kCOM;
        if (marker == kEOI)
            return kEzjSyntaxError;  // the image ends before its scan
        if (!knownSegment)
            return kEzjUnsupported;
        if (!have(c, 2))
            return kEzjSyntaxError;
        const int length = readBE16(c.pos);
        if (length < 2 || !have(c, size_t(length)))
            return kEzjSyntaxError;
        const uint8_t* body = c.pos + 2;
        const int bodyLength = length - 2;
        c.pos += length;
        c.left -= size_t(length);
        int result = kEzjDecoded;
        switch (marker) {
        case kSOF0:
            result = parseFrame(c, body, bodyLength);
            break;
        case kDHT:
            result = parseHuffman(c, body, bodyLength);
            break;
        case kDQT:
            result = parseQuant(c, body, bodyLength);
            break;
        case kDRI:
            if (bodyLength != 2)
                return kEzjSyntaxError;
            c.restartInterval = readBE16(body);
            break;
        case kSOS: {
            int order[3] = {-1, -1, -1};
            result = parseScan(c, body, bodyLength, order);
            if (result != kEzjDecoded)
                return result;
            c.bits = 0;
            c.fill = 0;
            c.supplied = 0;
            c.dataEnded = false;
            c.pendingByte = -1;
            for (Component& k : c.comp)
                k.prediction = 0;
            return decodeImage(c, order);
        }
        default:
            break;  // application data and comments
        }
        if (result != kEzjDecoded)
            return result;
    }
}

}  // namespace

ezjContext* ezjInit()
{
    return new (std::nothrow) ezjContext();
}

int ezjDecode(ezjContext* context, const uint8_t* data, size_t size)
{
    if (!context || !data)
        return kEzjNotJpeg;
    ezjContext& c = *context;
    c.feed = nullptr;
    c.pos = data;
    c.left = size;
    return decodeStream(c);
}

int ezjDecodeFed(ezjContext* context, ezjFeed& feed)
{
    if (!context)
        return kEzjNotJpeg;
    ezjContext& c = *context;
    c.feed = &feed;
    c.pos = nullptr;
    c.left = 0;
    const int result = decodeStream(c);
    c.feed = nullptr;
    return result;
}

int ezjGetWidth(const ezjContext* context)
{
    return context ? context->width : 0;
}

int ezjGetHeight(const ezjContext* context)
{
    return context ? context->height : 0;
}

int ezjIsColor(const ezjContext* context)
{
    return context && context->components == 3;
}

uint8_t* ezjGetImage(const ezjContext* context)
{
    if (!context)
        return nullptr;
    return context->image;
}

void ezjSetImage(ezjContext* context, uint8_t* buffer)
{
    if (!context)
        return;
    if (context->image != buffer)
        std::free(context->image);
    context->image = buffer;
}

void ezjDone(ezjContext* context)
{
    if (!context)
        return;
    freePlanes(*context);
    delete context;
}
