// The MQ arithmetic decoder (ITU-T T.88 Annex E) and JBIG2 integer decoding
// (Annex A.2) for scripts.
//
// C is held as two 16-bit halves in 32-bit words: byte input adds into the
// lower half and carries what passes 16 bits into the upper half, and the
// shifts move bits from the lower half into the upper one, dropping what
// leaves the upper half's 16 bits.

#include "scripting/ArithmeticDecoder.hpp"

#include <array>

namespace {

struct QeRow {
    uint16_t qe;
    uint8_t nextMps;
    uint8_t nextLps;
    bool switchMps;
};

// Table E.1: probability estimate, next state after an MPS and after an LPS,
// and whether an LPS flips the MPS.
constexpr std::array<QeRow, 47> QeTable{{
    {0x5601, 1, 1, true},    {0x3401, 2, 6, false},   {0x1801, 3, 9, false},   {0x0AC1, 4, 12, false},
    {0x0521, 5, 29, false},  {0x0221, 38, 33, false}, {0x5601, 7, 6, true},    {0x5401, 8, 14, false},
    {0x4801, 9, 14, false},  {0x3801, 10, 14, false}, {0x3001, 11, 17, false}, {0x2401, 12, 18, false},
    {0x1C01, 13, 20, false}, {0x1601, 29, 21, false}, {0x5601, 15, 14, true},  {0x5401, 16, 14, false},
    {0x5101, 17, 15, false}, {0x4801, 18, 16, false}, {0x3801, 19, 17, false}, {0x3401, 20, 18, false},
    {0x3001, 21, 19, false}, {0x2801, 22, 19, false}, {0x2401, 23, 20, false}, {0x2201, 24, 21, false},
    {0x1C01, 25, 22, false}, {0x1801, 26, 23, false}, {0x1601, 27, 24, false}, {0x1401, 28, 25, false},
    {0x1201, 29, 26, false}, {0x1101, 30, 27, false}, {0x0AC1, 31, 28, false}, {0x09C1, 32, 29, false},
    {0x08A1, 33, 30, false}, {0x0521, 34, 31, false}, {0x0441, 35, 32, false}, {0x02A1, 36, 33, false},
    {0x0221, 37, 34, false}, {0x0141, 38, 35, false}, {0x0111, 39, 36, false}, {0x0085, 40, 37, false},
    {0x0049, 41, 38, false}, {0x0025, 42, 39, false}, {0x0015, 43, 40, false}, {0x0009, 44, 41, false},
    {0x0005, 45, 42, false}, {0x0001, 45, 43, false}, {0x5601, 46, 46, false},
}};

// One context per value of PREV, which stays below 512.
constexpr size_t kIntegerContexts = 512;

// The value classes of integer decoding, by the number of leading 1 bits of
// the prefix: how many value bits follow and what is added to them.
struct IntegerClass {
    int bits;
    uint64_t offset;
};
constexpr std::array<IntegerClass, 6> kIntegerClasses{{{2, 0}, {4, 4}, {6, 20}, {8, 84}, {12, 340}, {32, 4436}}};

}  // namespace

bool LuaWrapper::Convert<ContextTable>::get(lua_State* L, int index, ContextTable& out)
{
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return false;
    size_t size = 0;
    // Lua strings are immutable to scripts; the decoder writes the context
    // bytes through this pointer on purpose (see the header).
    out.bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(lua_tolstring(L, index, &size)));
    out.size = size;
    return true;
}

ArithmeticDecoder::ArithmeticDecoder(const std::string& whole, int start, int count)
{
    if (start < 1 || size_t(start) > whole.size() + 1)
        throw LuaWrapper::BadArgument(2, "start " + std::to_string(start) + " is outside 1 .. " +
                                             std::to_string(whole.size() + 1));
    data = count > 0 ? whole.substr(size_t(start) - 1, size_t(count) - 1) : whole.substr(size_t(start) - 1);

    // INITDEC: the first byte into C's upper half, then byte input as if
    // that byte were the current one.
    cHigh = data.empty() ? 0xFF : static_cast<unsigned char>(data[0]);
    cLow = 0;
    byteIn();
    cHigh = ((cHigh << 7) & 0xFFFF) | ((cLow >> 9) & 0x7F);
    cLow = (cLow << 7) & 0xFFFF;
    ct = int16_t(ct - 7);
    a = 0x8000;
}

void ArithmeticDecoder::byteIn()
{
    // Bytes past the end read as 0xFF.
    auto byteAt = [this](size_t i) -> uint32_t { return i < data.size() ? static_cast<unsigned char>(data[i]) : 0xFF; };
    if (byteAt(bp) != 0xFF) {
        ++bp;
        cLow += byteAt(bp) << 8;
        ct = 8;
    } else if (byteAt(bp + 1) < 0x90) {
        ++bp;
        cLow += byteAt(bp) << 9;
        ct = 7;
    } else {
        cLow += 0xFF00;  // a marker: the decoder stays on the 0xFF byte
        ct = 8;
    }
    if (cLow > 0xFFFF) {
        cHigh += cLow >> 16;
        cLow &= 0xFFFF;
    }
}

void ArithmeticDecoder::renormalise()
{
    do {
        if (ct == 0)
            byteIn();
        a = uint16_t(a << 1);
        cHigh = ((cHigh << 1) & 0xFFFF) | (cLow >> 15);
        cLow = (cLow << 1) & 0xFFFF;
        --ct;
    } while (!(a & 0x8000));
}

int ArithmeticDecoder::decode(unsigned char& context)
{
    unsigned index = context >> 1;
    unsigned mps = context & 1;
    if (index >= QeTable.size())
        throw LuaWrapper::BadArgument(1, "a context byte holds state " + std::to_string(index) +
                                             ", past the last state " + std::to_string(QeTable.size() - 1));
    const QeRow& row = QeTable[index];
    int bit;
    a = uint16_t(a - row.qe);
    if (cHigh < row.qe) {
        // LPS exchange
        if (a < row.qe) {
            bit = int(mps);
            index = row.nextMps;
        } else {
            bit = int(1 - mps);
            if (row.switchMps)
                mps = 1 - mps;
            index = row.nextLps;
        }
        a = row.qe;
    } else {
        cHigh -= row.qe;
        if (a & 0x8000)
            return int(mps);
        // MPS exchange
        if (a < row.qe) {
            bit = int(1 - mps);
            if (row.switchMps)
                mps = 1 - mps;
            index = row.nextLps;
        } else {
            bit = int(mps);
            index = row.nextMps;
        }
    }
    renormalise();
    context = static_cast<unsigned char>((index << 1) | mps);
    return bit;
}

int ArithmeticDecoder::readBit(ContextTable contexts, int index)
{
    if (index < 0 || size_t(index) >= contexts.size)
        throw LuaWrapper::BadArgument(2, "context index " + std::to_string(index) + " is outside the " +
                                             std::to_string(contexts.size) + " context bytes");
    return decode(contexts.bytes[index]);
}

int ArithmeticDecoder::decodeInteger(lua_State* L, ContextTable contexts)
{
    if (contexts.size < kIntegerContexts)
        throw LuaWrapper::BadArgument(1, "an integer context table needs " + std::to_string(kIntegerContexts) +
                                             " bytes, got " + std::to_string(contexts.size));
    prev = 1;
    auto bit = [&] {
        const int d = decode(contexts.bytes[prev]);
        prev = prev < 256 ? uint16_t((prev << 1) | d) : uint16_t((((prev << 1) | d) & 511) | 256);
        return d;
    };
    const int sign = bit();
    size_t ones = 0;
    while (ones < kIntegerClasses.size() - 1 && bit())
        ++ones;
    const IntegerClass& range = kIntegerClasses[ones];
    // 64 bits: the widest class holds 32 bits plus its offset.
    uint64_t value = 0;
    for (int i = 0; i < range.bits; ++i)
        value = (value << 1) | uint64_t(bit());
    value += range.offset;
    if (sign && value == 0)
        return 0;  // the out-of-band value
    lua_pushnumber(L, sign ? -double(value) : double(value));
    return 1;
}

void declareArithmeticDecoder(lua_State* L)
{
    using namespace LuaWrapper;
    DeclareToLua<ArithmeticDecoder>(L, "_G");
    ExportToLua<CtorWrapper_3<ArithmeticDecoder, const std::string&, int, int>>(L, "_G", "new");
    ExportToLua<DtorWrapper<ArithmeticDecoder>>(L, "_G", "delete");
    ExportToLua<MethodWrapper_1_2<ArithmeticDecoder, &ArithmeticDecoder::readBit>>(L, "_G", "readBit");
    ExportToLua<MethodWrapper_N_1<ArithmeticDecoder, &ArithmeticDecoder::decodeInteger>>(L, "_G", "decodeInteger");
    ExportToLua<DtorWrapper<ArithmeticDecoder>>(L, "_G", "__gc");
}
