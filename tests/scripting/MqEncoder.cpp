// The test-only MQ encoder and JBIG2 file writer.

#include "MqEncoder.hpp"

#include <cstdlib>

namespace mqtest {

namespace {

// Compresses bits with the MQ arithmetic coder and wraps a coded bitmap in a one-page JBIG2 file.
// encode narrows the interval (base c, width a) using the row its context points to, renormalise
// scales it up again, and byteOut moves finished bits into bytes. finish flushes the rest and
// comes once, after the last bit. encodeInteger and encodeGenericRegion turn values and pixels
// into encode calls, and jbig2File takes the region's finished bytes.
struct Row {
    uint32_t qe;
    // Next rows after the more and the less probable symbol; sw set means the latter also flips
    // the context's mps.
    int nmps, nlps, sw;
};

// T.88 Table E.1, typed in for the encoder.
const Row kRows[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

// Most significant byte first, as JBIG2 stores its numbers.
void put32(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((v >> shift) & 0xFF);
}

// A segment header with no referred-to segments and a 1-byte page number.
void segment(std::string& out, uint32_t number, int type, int page, const std::string& data)
{
    put32(out, number);
    out += char(type);
    out += char(0);
    out += char(page);
    put32(out, uint32_t(data.size()));
    out += data;
}

}  // namespace

// Entry k supplies bit k of the context number. The positions marked A1 to A4 must agree with the
// adaptive bytes written by jbig2File.
const Offset kTemplate0[16] = {
    {-1, 0},  {-2, 0},  {-3, 0},  {-4, 0},                                           // this row
    {2, -1},  {1, -1},  {0, -1},  {-1, -1}, {-2, -1}, {3, -1} /* A1 */, {-3, -1} /* A2 */,  // row above
    {1, -2},  {0, -2},  {-1, -2}, {2, -2} /* A3 */,  {-2, -2} /* A4 */,             // two rows above
};

MqEncoder::MqEncoder() = default;

void MqEncoder::encode(int bit, Context& cx)
{
    const Row& row = kRows[cx.index];
    a -= row.qe;
    if (bit == cx.mps) {  // CODEMPS
        // The interval is still wide enough, so neither the context nor the scale changes.
        if (a & 0x8000) {
            c += row.qe;
            return;
        }
        // The likelier symbol takes the larger part. With a = 0x8000 and qe = 0x5601, 0x29FF is
        // left, which is smaller, so a becomes 0x5601 and c stays.
        if (a < row.qe)
            a = row.qe;
        else
            c += row.qe;
        cx.index = row.nmps;
    } else {  // CODELPS
        // The mirror image of the choice above: this symbol gets whichever part the other would
        // not.
        if (a < row.qe)
            c += row.qe;
        else
            a = row.qe;
        if (row.sw)
            cx.mps = 1 - cx.mps;
        cx.index = row.nlps;
    }
    renormalise();
}

void MqEncoder::renormalise()
{
    do {
        a <<= 1;
        c <<= 1;
        // ct counts the shifts left until c holds another complete byte.
        if (--ct == 0)
            byteOut();
    } while (!(a & 0x8000));
}

void MqEncoder::byteOut()
{
    // A push_back may invalidate this reference, so each branch finishes with it before pushing.
    uint8_t& last = bytes.back();
    // After 0xFF only seven bits are written, which leaves room for a later carry and keeps the
    // data from looking like a marker.
    if (last == 0xFF) {
        bytes.push_back(uint8_t(c >> 20));
        c &= 0xFFFFF;
        ct = 7;
    } else if (c < 0x8000000) {
        bytes.push_back(uint8_t(c >> 19));
        c &= 0x7FFFF;
        ct = 8;
    } else {
        ++last;  // the carry
        if (last == 0xFF) {
            // The carry has been added to the previous byte, so it is cleared here before the
            // seven-bit output.
            c &= 0x7FFFFFF;
            bytes.push_back(uint8_t(c >> 20));
            c &= 0xFFFFF;
            ct = 7;
        } else {
            bytes.push_back(uint8_t(c >> 19));
            c &= 0x7FFFF;
            ct = 8;
        }
    }
}

std::string MqEncoder::finish()
{
    // SETBITS, then two byte outputs of what is left in C.
    const uint32_t top = c + a;
    // Fills the low bits with ones and steps back if that reaches the top of the interval, so the
    // final value stays inside it.
    c |= 0xFFFF;
    if (c >= top)
        c -= 0x8000;
    c <<= ct;
    byteOut();
    c <<= ct;
    byteOut();
    // The end marker is 0xFF 0xAC; a trailing 0xFF already serves as its first half.
    if (bytes.back() != 0xFF)
        bytes.push_back(0xFF);
    bytes.push_back(0xAC);
    // The first entry only gives byteOut a previous byte to look at and is not part of the data.
    return std::string(bytes.begin() + 1, bytes.end());
}

// An absent value is coded as a negative zero, which no number uses. For 25 the bits are sign 0,
// prefix 110, then 25 - 20 = 5 in six bits, 000101.
void MqEncoder::encodeInteger(std::optional<int64_t> value, std::vector<Context>& contexts)
{
    struct Range {
        int ones, bits;
        int64_t low, high;
    };
    static const Range kRanges[] = {
        {0, 2, 0, 3},       {1, 4, 4, 19},     {2, 6, 20, 83}, {3, 8, 84, 339},
        {4, 12, 340, 4435}, {5, 32, 4436, 4436 + 0xFFFFFFFFll},
    };
    int prev = 1;
    auto put = [&](int bit) {
        encode(bit, contexts[size_t(prev)]);
        // The bits so far, behind a leading 1, choose the context. From 256 on the last eight are
        // kept with bit 8 set, so the index stays below 512 and contexts needs that many entries.
        prev = prev < 256 ? (prev << 1) | bit : (((prev << 1) | bit) & 511) | 256;
    };
    const int sign = !value || *value < 0;
    const int64_t magnitude = value ? std::llabs(*value) : 0;
    put(sign);
    for (const Range& r : kRanges) {
        if (magnitude < r.low || magnitude > r.high)
            continue;
        for (int i = 0; i < r.ones; ++i)
            put(1);
        // The last range is recognised by five ones and has no closing zero.
        if (r.ones < 5)
            put(0);
        for (int i = r.bits - 1; i >= 0; --i)
            put(int(((magnitude - r.low) >> i) & 1));
        return;
    }
}

std::string encodeGenericRegion(const Bitmap& bitmap)
{
    MqEncoder encoder;
    // One context for each value of the 16 neighbour bits.
    std::vector<Context> contexts(65536);
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x) {
            unsigned cx = 0;
            // Near the edges this asks for positions outside the bitmap, such as x = -4 in the
            // first column.
            for (int k = 0; k < 16; ++k)
                cx |= unsigned(bitmap.at(x + kTemplate0[k].dx, y + kTemplate0[k].dy)) << k;
            // The context uses only pixels coded earlier in row order, which a decoder already
            // has.
            encoder.encode(bitmap.at(x, y), contexts[cx]);
        }
    return encoder.finish();
}

std::string jbig2File(const Bitmap& bitmap, const std::string& coded)
{
    std::string file = "\x97JB2\r\n\x1A\n";
    file += char(0x01);  // sequential organisation, number of pages known
    put32(file, 1);

    std::string page;
    put32(page, uint32_t(bitmap.width));
    put32(page, uint32_t(bitmap.height));
    put32(page, 0);  // resolutions unknown
    put32(page, 0);
    page += char(0);  // flags: default pixel 0, OR combination
    page += std::string(2, '\0');  // no striping
    segment(file, 0, 48, 1, page);

    std::string region;
    put32(region, uint32_t(bitmap.width));
    put32(region, uint32_t(bitmap.height));
    put32(region, 0);  // at the page's top left
    put32(region, 0);
    region += char(0);  // combination operator OR
    region += char(0);  // arithmetic coding, template 0, no typical prediction
    // The x, y pairs of A1 to A4; a decoder builds its contexts from these, so other values would
    // not fit the coded data.
    const signed char adaptive[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    region.append(reinterpret_cast<const char*>(adaptive), sizeof adaptive);
    region += coded;
    segment(file, 1, 38, 1, region);

    segment(file, 2, 49, 1, "");  // end of page
    // Page 0, because the end of the file belongs to no page.
    segment(file, 3, 51, 0, "");  // end of file
    return file;
}

}  // namespace mqtest
