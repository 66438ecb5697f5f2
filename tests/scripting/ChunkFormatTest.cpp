// The precompiled-chunk format: byte vectors of the variable-length code,
// lua_dump's writer calls, and the reader's answers to truncated, oversized,
// damaged and hand-made chunks (loaded in-process, so the sanitizers watch
// every byte the reader touches).

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
#include "lundump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<int>;

// Receives the encoder's output one byte per call; ud is the Bytes passed to VarioEnCode. Keeping
// ints lets a result be compared directly with lists such as {0x8C, 0x40}.
void putByte(int c, void* ud)
{
    static_cast<Bytes*>(ud)->push_back(c);
}

Bytes encode4(uint32_t value)
{
    Bytes out;
    // The returned length is checked against the bytes that really arrived, so every vector tests
    // both.
    const int written = VarioEnCode(&value, 4, putByte, &out);
    EXPECT_EQ(written, int(out.size()));
    return out;
}

Bytes encodeNumber(double value)
{
    Bytes out;
    const int written = VarioEnCode(&value, 8, putByte, &out);
    EXPECT_EQ(written, int(out.size()));
    return out;
}

struct ByteSource {
    Bytes bytes;
    size_t next = 0;
};

// Past the end this yields 0 and leaves next where it is, so a code that asks for more bytes than
// it has cannot read outside the vector.
int takeByte(void* ud)
{
    auto* source = static_cast<ByteSource*>(ud);
    return source->next < source->bytes.size() ? source->bytes[source->next++] : 0;
}

// Decodes one value; false when the code is inconsistent or leaves bytes over.
template <typename T>
bool decode(const Bytes& bytes, T& value)
{
    ByteSource source{bytes};
    // Leftover bytes count as failure: a lead byte that makes the decoder stop early is caught
    // here even if the value happens to be right.
    return VarioDeCode(&value, sizeof(T), takeByte, &source) == 1 && source.next == bytes.size();
}

// Comparing bit patterns tells -0.0 from +0 and lets a NaN equal itself, neither of which == on
// doubles does.
uint64_t bitsOf(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Owns one Lua state with the standard libraries open; copying is deleted because two owners would
// close the same state. A custom allocator and its ud must stay valid until the destructor's
// lua_close has returned.
class LuaState
{
public:
    explicit LuaState(lua_Alloc alloc = nullptr, void* ud = nullptr)
        : L(alloc ? lua_newstate(alloc, ud) : luaL_newstate())
    {
        luaL_openlibs(L);
    }
    ~LuaState() { lua_close(L); }
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    // Loads a chunk under the name "=chunk"; returns the status and leaves
    // the message (or "") in `message`. The loaded function is not run.
    int load(const std::string& chunk, std::string& message)
    {
        const int status = luaL_loadbuffer(L, chunk.data(), chunk.size(), "=chunk");
        message = status ? lua_tostring(L, -1) : "";
        // One pop fits both outcomes, as loading leaves either the function or the message on the
        // stack. The message was copied before this, because its characters belong to the Lua
        // string being popped. A test that wants to run the chunk has to load it itself.
        lua_pop(L, 1);
        return status;
    }

    // string.dump of the function a source text returns
    std::string dump(const char* source)
    {
        EXPECT_EQ(luaL_dostring(L, source), 0);
        std::string out;
        // lua_dump writes the function on top of the stack and leaves it there, hence the pop that
        // follows.
        EXPECT_EQ(lua_dump(L, collect, &out), 0);
        lua_pop(L, 1);
        return out;
    }

    lua_State* const L;

private:
    static int collect(lua_State*, const void* p, size_t size, void* ud)
    {
        static_cast<std::string*>(ud)->append(static_cast<const char*>(p), size);
        return 0;
    }
};

// Builds chunks field by field, in the order and coding the reader expects.
class Chunk
{
public:
    Chunk& header()
    {
        bytes.append(LUA_SIGNATURE, 4);
        // The explicit length is needed because the bytes contain zeros, where a plain C string
        // append would stop.
        bytes.append("\x51\x00\x08\x00", 4);
        return *this;
    }
    Chunk& raw(const std::string& b) { bytes += b; return *this; }
    Chunk& byte(int b) { bytes += char(b); return *this; }
    Chunk& integer(int32_t v)
    {
        VarioEnCode(&v, 4, put, &bytes);
        return *this;
    }
    Chunk& number(double v)
    {
        VarioEnCode(&v, 8, put, &bytes);
        return *this;
    }
    // Writes the length plus one, then each byte XORed with the signature byte at its position
    // modulo 4. "text" gets the length field 5 and an empty string gets 1, which leaves 0 free to
    // mean an absent string.
    Chunk& string(const std::string& s)
    {
        integer(int32_t(s.size()) + 1);
        for (size_t i = 0; i < s.size(); ++i)
            bytes += char(s[i] ^ LUA_SIGNATURE[i % 4]);
        return *this;
    }
    Chunk& absent() { return integer(0); }
    // Source (absent), lines 0 and 0, no upvalues or parameters, vararg
    // flag 2, stack size 2.
    Chunk& prologue() { return absent().integer(0).integer(0).byte(0).byte(0).byte(2).byte(2); }
    Chunk& code(const std::vector<uint32_t>& instructions)
    {
        integer(int32_t(instructions.size()));
        for (uint32_t i : instructions)
            VarioEnCode(&i, 4, put, &bytes);
        return *this;
    }
    // The three counts are line information, local variables and upvalue names, in that order;
    // zero for each gives a function without debug data.
    Chunk& noDebug() { return integer(0).integer(0).integer(0); }
    // A function record that only returns, with `nested` such records inside.
    Chunk& returning(int nested = 0)
    {
        // After the code come the constant count and the nested function count. The nested record
        // must follow its count at once and precede this function's debug counts, so the recursion
        // sits between the two. returning(2) therefore gives three records, one inside the other.
        prologue().code({kReturnNone}).integer(0).integer(nested ? 1 : 0);
        if (nested)
            returning(nested - 1);
        return noDebug();
    }

    std::string bytes;

    // Instructions with the opcode numbers written out: LOADK 1, BNOT 23,
    // RETURN 37 (A in bits 6-13, B in 23-31, Bx in 14-31).
    static uint32_t loadk(int a, int bx) { return 1u | unsigned(a) << 6 | unsigned(bx) << 14; }
    static uint32_t bnot(int a, int b) { return 23u | unsigned(a) << 6 | unsigned(b) << 23; }
    static uint32_t ret(int a, int b) { return 37u | unsigned(a) << 6 | unsigned(b) << 23; }
    // B holds the number of results plus one, so B = 1 returns nothing and ret(0, 2) returns one
    // register. The word is 0x00800025, which the Vario vectors also encode.
    static constexpr uint32_t kReturnNone = 37u | 1u << 23;

private:
    static void put(int c, void* ud) { *static_cast<std::string*>(ud) += char(c); }
};

// The "chunk" prefix comes from the name "=chunk" given at load time; Lua drops the "=" and shows
// the rest unchanged.
std::string messageFor(const char* reason)
{
    return std::string("chunk: ") + reason + " in precompiled chunk";
}

}  // namespace

TEST(Vario, EncodesTheDocumentedByteVectors)
{
    struct Case {
        const char* why;
        uint32_t value;
        Bytes bytes;
    };
    // In these vectors a value up to 63 is 0xC0 plus the value. Otherwise a lead byte is 0x80,
    // plus 0x10 if the omitted bytes are 0xFF, plus 4 times the bytes left out at the head, plus
    // those left out at the tail, with at most 3 at each end. For 256, bytes 00 00 01 00, that is
    // 0x80 + 2 * 4 + 1 = 0x89, followed by 0x01. A plain first byte of 0x80 or more would look
    // like a lead byte, so 0x92345678 gets 0x80 in front.
    const Case cases[] = {
        {"zero is one small byte", 0, {0xC0}},
        {"largest small value", 63, {0xFF}},
        {"three zero bytes left out at the head", 64, {0x8C, 0x40}},
        {"runs of zeros at both ends", 256, {0x89, 0x01}},
        {"all bits set: no bytes follow", 0xFFFFFFFF, {0x9D}},
        {"no runs, high bit clear: the bytes alone", 0x12345678, {0x12, 0x34, 0x56, 0x78}},
        {"no runs, high bit set: marked by 0x80", 0x92345678, {0x80, 0x92, 0x34, 0x56, 0x78}},
        {"fill bytes differ: the longer tail run wins", 0x00FFFFFF, {0x93, 0x00}},
        {"fill bytes differ, equal runs: the head run wins", 0x0000FFFF, {0x88, 0xFF, 0xFF}},
        {"instruction RETURN 0 1: one zero byte left out", 0x00800025, {0x84, 0x80, 0x00, 0x25}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(encode4(c.value), c.bytes);
        uint32_t back = 0;
        EXPECT_TRUE(decode(c.bytes, back));
        EXPECT_EQ(back, c.value);
    }
}

TEST(Vario, EncodesNumbersInIntegerOrRawForm)
{
    struct Case {
        const char* why;
        double value;
        Bytes bytes;
    };
    // Whole numbers that fit 32 signed bits use the four-byte integer form, marked by 0x20 in the
    // lead byte. -2 is FF FF FF FE: three 0xFF bytes go at the head, giving 0xA0 + 0x10 + 3 * 4 =
    // 0xBC, then 0xFE. Other values use the eight raw bytes, highest first: 1.5 is 3F F8 and six
    // zeros, of which the tail count can drop three.
    const Case cases[] = {
        {"minus one: the integer form of all bits set", -1.0, {0xBD}},
        {"one and a half: raw bits, three zero bytes left out", 1.5, {0x83, 0x3F, 0xF8, 0x00, 0x00, 0x00}},
        {"small integer", 5.0, {0xC5}},
        {"64 takes the integer form", 64.0, {0xAC, 0x40}},
        {"minus two", -2.0, {0xBC, 0xFE}},
        {"integer without runs", double(0x12345678), {0xA0, 0x12, 0x34, 0x56, 0x78}},
        {"lowest 32-bit integer: three zero bytes left out at the tail", -2147483648.0, {0xA3, 0x80}},
        {"2^31 no longer fits the integer form", 2147483648.0, {0x83, 0x41, 0xE0, 0x00, 0x00, 0x00}},
        {"minus zero is the integer 0", -0.0, {0xC0}},
        {"a fraction has no small form", 0.5, {0x83, 0x3F, 0xE0, 0x00, 0x00, 0x00}},
        {"quiet NaN keeps its bits", std::numeric_limits<double>::quiet_NaN(),
         {0x83, 0x7F, 0xF8, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(encodeNumber(c.value), c.bytes);
        // Starts at 1 so that a decoder that stores nothing fails the zero cases too.
        double back = 1;
        EXPECT_TRUE(decode(c.bytes, back));
        if (c.value == 0)
            EXPECT_EQ(bitsOf(back), 0u);  // +0, whichever zero was written
        else
            EXPECT_EQ(bitsOf(back), bitsOf(c.value));
    }
}

TEST(Vario, RoundTripsEveryKindOfValue)
{
    // A fixed seed makes every run test the same values. It must not be 0, since the xorshift
    // steps below would then produce 0 forever.
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed;
    };
    for (int i = 0; i < 20000; ++i) {
        // Mix in values with long runs of 0x00 and 0xFF bytes at either end.
        uint64_t bits = next();
        // Case 0 keeps the random bits. Case 1 clears bytes at the ends: with i % 3 == 1 the mask
        // is 0x000000FFFFFFFF00, three zero bytes at the head and one at the tail. Case 2 sets the
        // two outer bytes at each end to 0xFF. Case 3 sign-extends the low 32 bits and shifts them
        // down, for small integers of both signs.
        switch (i % 4) {
        case 1: bits &= 0x0000FFFFFFFF0000ull >> (8 * (i % 3)); break;
        case 2: bits |= 0xFFFF00000000FFFFull; break;
        case 3: bits = uint64_t(int64_t(int32_t(bits)) >> (i % 32)); break;
        }
        const uint32_t word = uint32_t(bits);
        // Starting from the complement means an untouched output cannot pass as a match.
        uint32_t wordBack = ~word;
        ASSERT_TRUE(decode(encode4(word), wordBack));
        ASSERT_EQ(wordBack, word);

        double number;
        std::memcpy(&number, &bits, sizeof number);
        // The bits of a small integer, read as a double, would be a denormal or a NaN. Converting
        // the value instead gives whole numbers, which exercise the integer form.
        if (i % 4 == 3)
            number = double(int64_t(bits) % 5000000000ll);
        double numberBack = 0;
        ASSERT_TRUE(decode(encodeNumber(number), numberBack));
        ASSERT_EQ(bitsOf(numberBack), number == 0 ? 0u : bitsOf(number)) << number;
    }
}

TEST(Vario, DecodesFormsTheWriterDoesNotUseAndRejectsInconsistentOnes)
{
    uint32_t word = 0;
    EXPECT_TRUE(decode(Bytes{0xE5}, word));
    EXPECT_EQ(word, 0x25u);
    double number = 0;
    EXPECT_TRUE(decode(Bytes{0x00, 0, 0, 0, 0, 0, 0, 0x01}, number));  // raw bits, lead below 0x80
    EXPECT_EQ(bitsOf(number), 1u);
    EXPECT_TRUE(decode(Bytes{0x8F, 0x12, 0x34}, number));  // 3 + 3 bytes of 8 left out
    EXPECT_EQ(bitsOf(number), 0x0000001234000000ull);

    // More bytes left out than the value has.
    EXPECT_FALSE(decode(Bytes{0x9F}, word));
    EXPECT_FALSE(decode(Bytes{0x8E}, word));
    // Here 3 + 3 bytes are left out. That would fit a double's eight bytes, but 0xBF marks the
    // integer form, which has four.
    EXPECT_FALSE(decode(Bytes{0xBF}, number));
}

TEST(ChunkDump, WritesTheHeaderInOneCallAndEveryOtherByteAlone)
{
    LuaState lua;
    ASSERT_EQ(luaL_dostring(lua.L, "return function(a) return a << 2, 'text' end"), 0);
    struct Calls {
        std::vector<std::string> writes;
        size_t failAt = 0;  // 1-based call that fails, 0 for none
    };
    auto writer = [](lua_State*, const void* p, size_t size, void* ud) {
        auto* calls = static_cast<Calls*>(ud);
        calls->writes.emplace_back(static_cast<const char*>(p), size);
        // The size after the append is the 1-based number of this call, so failAt 0 matches no
        // call. 7 is just a nonzero value that lua_dump is expected to hand back unchanged.
        return calls->writes.size() == calls->failAt ? 7 : 0;
    };

    Calls all;
    ASSERT_EQ(lua_dump(lua.L, writer, &all), 0);
    // Guards the loop below, which would pass without checking anything if the dump were a single
    // write.
    ASSERT_GT(all.writes.size(), 20u);
    EXPECT_EQ(all.writes[0], std::string(LUA_SIGNATURE "\x51", 5) + std::string("\0\x08\0", 3));
    for (size_t i = 1; i < all.writes.size(); ++i)
        ASSERT_EQ(all.writes[i].size(), 1u) << "call " << i;

    Calls failing;
    failing.failAt = 3;
    EXPECT_EQ(lua_dump(lua.L, writer, &failing), 7);
    EXPECT_EQ(failing.writes.size(), 3u);  // nothing after the failure

    Calls none;
    // A C function has no bytecode to dump, so lua_dump answers 1 without calling the writer.
    // luaopen_base merely serves as one and is not called.
    lua_pushcfunction(lua.L, luaopen_base);
    EXPECT_EQ(lua_dump(lua.L, writer, &none), 1);
    EXPECT_TRUE(none.writes.empty());
}

TEST(ChunkLoad, HandMadeChunkRunsWithTheDocumentedOpcodeNumbers)
{
    LuaState lua;
    // Constant 0 is the number 5 (type byte 3). The code loads it into register 0, inverts it
    // there and returns that one register; the closing return is not reached. The result is
    // 0xFFFFFFFA, or 4294967290, because the operator works on 32 unsigned bits.
    const Chunk chunk = Chunk().header().prologue()
                            .code({Chunk::loadk(0, 0), Chunk::bnot(0, 0), Chunk::ret(0, 2), Chunk::kReturnNone})
                            .integer(1).byte(3).number(5)
                            .integer(0)
                            .noDebug();
    std::string message;
    ASSERT_EQ(lua.load(chunk.bytes, message), 0) << message;
    ASSERT_EQ(luaL_loadbuffer(lua.L, chunk.bytes.data(), chunk.bytes.size(), "=chunk"), 0);
    ASSERT_EQ(lua_pcall(lua.L, 0, 1, 0), 0);
    EXPECT_EQ(lua_tonumber(lua.L, -1), 4294967290.0);  // ~5
}

TEST(ChunkLoad, RejectsDamagedAndInconsistentChunks)
{
    struct Case {
        const char* why;
        std::string bytes;
        const char* reason;
    };
    const auto ret = Chunk::kReturnNone;
    // Cases about a single field stop at or soon after it. The "bad code" cases carry a complete
    // record, so that no missing field can end the load as "unexpected end" first. The second case
    // also shows that the expected signature is not its first byte followed by "Lua".
    const Case cases[] = {
        {"version byte differs", Chunk().raw(LUA_SIGNATURE).raw(std::string("\x52\0\x08\0", 4)).returning().bytes,
         "bad header"},
        {"signature differs after its first byte",
         Chunk().raw(std::string(LUA_SIGNATURE, 1) + "Lua").raw(std::string("\x51\0\x08\0", 4)).returning().bytes,
         "bad header"},
        {"header cut short", std::string(LUA_SIGNATURE "\x51", 5), "unexpected end"},
        {"negative code count", Chunk().header().prologue().integer(-1).bytes, "bad integer"},
        {"negative line", Chunk().header().absent().integer(-5).bytes, "bad integer"},
        {"more bytes left out than a value has", Chunk().header().absent().byte(0x9F).bytes, "bad integer"},
        {"code count far beyond the input", Chunk().header().prologue().integer(0x7FFFFFFF).bytes, "unexpected end"},
        {"source length far beyond the input", Chunk().header().integer(0x7FFFFFFF).raw("abc").bytes,
         "unexpected end"},
        {"constant count far beyond the input",
         Chunk().header().prologue().code({ret}).integer(0x7FFFFFFF).byte(0).byte(0).bytes, "unexpected end"},
        {"constant of type 2", Chunk().header().prologue().code({ret}).integer(1).byte(2).bytes, "bad constant"},
        {"string constant that is absent",
         Chunk().header().prologue().code({ret}).integer(1).byte(4).absent().integer(0).noDebug().bytes,
         "bad constant"},
        {"inconsistent number code",
         Chunk().header().prologue().code({ret}).integer(1).byte(3).byte(0xBF).bytes, "bad constant"},
        {"local variable without a name",
         Chunk().header().prologue().code({ret}).integer(0).integer(0).integer(0).integer(1).absent().bytes,
         "bad integer"},
        {"last instruction is not a return",
         Chunk().header().prologue().code({Chunk::loadk(0, 0)}).integer(1).byte(3).number(1).integer(0).noDebug()
             .bytes,
         "bad code"},
        {"constant index past the constants",
         Chunk().header().prologue().code({Chunk::loadk(0, 4), ret}).integer(1).byte(3).number(1).integer(0)
             .noDebug().bytes,
         "bad code"},
        {"line information shorter than the code",
         Chunk().header().prologue().code({ret, ret}).integer(0).integer(0).integer(1).integer(1).integer(0)
             .integer(0).bytes,
         "bad code"},
        {"functions nested 201 deep", Chunk().header().returning(200).bytes, "code too deep"},
    };
    // One state serves all cases, so a failed load must also leave it fit for the next one, with
    // an empty stack.
    LuaState lua;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string message;
        EXPECT_EQ(lua.load(c.bytes, message), LUA_ERRSYNTAX);
        EXPECT_EQ(message, messageFor(c.reason));
        EXPECT_EQ(lua_gettop(lua.L), 0);
    }
    std::string message;
    // 199 nested records plus the outermost make 200, the last depth accepted; returning(200)
    // above is the first one refused.
    EXPECT_EQ(lua.load(Chunk().header().returning(199).bytes, message), 0) << "200 deep is allowed: " << message;
}

TEST(ChunkLoad, EveryTruncationEndsInUnexpectedEnd)
{
    LuaState lua;
    // The function mixes an upvalue, varargs, a nested function, a string with a zero byte, and
    // numbers of both forms (-7 as an integer, 1.5 and 2^40 raw), so the cuts fall in many kinds
    // of field.
    const std::string chunk = lua.dump(
        "local up = 3 "
        "return function(a, ...) local t = {a, 'x\\0y', 1.5, -7, 2^40, true, nil} "
        "  local function inner(b) return b \\ up + #t end "
        "  for i = 1, select('#', ...) do t[#t + 1] = (select(i, ...)) ^^ a end "
        "  return inner(a), t end");
    std::string message;
    ASSERT_EQ(lua.load(chunk, message), 0) << message;
    // Size 0 is left out because empty input has no signature byte and would load as empty source
    // text.
    for (size_t size = 1; size < chunk.size(); ++size) {
        SCOPED_TRACE(size);
        ASSERT_EQ(lua.load(chunk.substr(0, size), message), LUA_ERRSYNTAX);
        ASSERT_EQ(message, messageFor("unexpected end"));
    }
}

TEST(ChunkLoad, DamagedBytesLoadOrFailWithAReaderMessage)
{
    LuaState lua;
    const std::string chunk = lua.dump(
        "return function(n, s) local r = {} for i = 1, n do r[i] = s:rep(i) .. (i << 1) end "
        "  return table.concat(r, ','), function() return r end end");
    for (size_t at = 0; at < chunk.size(); ++at)
        for (int flip : {0x01, 0x20, 0x80, 0xFF}) {
            std::string damaged = chunk;
            damaged[at] = char(damaged[at] ^ flip);
            std::string message;
            const int status = lua.load(damaged, message);
            // Some damage still leaves a valid chunk, for example a changed constant, so loading
            // is an accepted outcome; the function is not run.
            if (status == 0)
                continue;
            SCOPED_TRACE(testing::Message() << "byte " << at << " ^ " << flip);
            ASSERT_EQ(status, LUA_ERRSYNTAX) << message;
            // A damaged first byte turns the chunk into (bad) source text.
            if (at > 0) {
                ASSERT_NE(message.find(" in precompiled chunk"), std::string::npos) << message;
            }
        }
}

namespace {

struct AllocationLog {
    size_t largest = 0;
};

// Follows the lua_Alloc contract: size 0 frees the block and returns null, and a null ptr makes
// realloc allocate a new one. Only the largest single request is recorded, since one huge array is
// what a false count would cause.
void* loggingAlloc(void* ud, void* ptr, size_t, size_t size)
{
    if (size == 0) {
        std::free(ptr);
        return nullptr;
    }
    auto* log = static_cast<AllocationLog*>(ud);
    log->largest = std::max(log->largest, size);
    return std::realloc(ptr, size);
}

}  // namespace

TEST(ChunkLoad, CountsBeyondTheInputDoNotAllocateForThem)
{
    const auto ret = Chunk::kReturnNone;
    // Each chunk puts a huge count in a different field: code, source length, constants, nested
    // functions and line information. A little data follows, so the reader gets started before the
    // input runs out.
    const std::string chunks[] = {
        Chunk().header().prologue().integer(0x7FFFFFFF).code({ret}).bytes,
        Chunk().header().integer(0x7FFFFFF0).raw(std::string(1000, 'a')).bytes,
        Chunk().header().prologue().code({ret}).integer(0x40000000).byte(1).byte(1).bytes,
        Chunk().header().prologue().code({ret}).integer(0).integer(0x40000000).returning().bytes,
        Chunk().header().prologue().code({ret}).integer(0).integer(0).integer(0x7FFFFFFF).integer(5).bytes,
    };
    for (const auto& chunk : chunks) {
        // Declared before the state so that it outlives it: lua_close still calls the allocator
        // with this address.
        AllocationLog log;
        LuaState lua(loggingAlloc, &log);
        // Opening the libraries has already allocated, so the record is reset to cover the load
        // alone.
        log.largest = 0;
        std::string message;
        EXPECT_EQ(lua.load(chunk, message), LUA_ERRSYNTAX);
        EXPECT_EQ(message, messageFor("unexpected end"));
        // Reserving even one byte for each of 0x40000000 entries would take 1 GiB, far above this
        // limit.
        EXPECT_LT(log.largest, 64u * 1024u);
    }
}
