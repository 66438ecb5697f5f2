// ArithmeticDecoder: the MQ binary arithmetic decoder of JBIG2 and its
// integer decoding procedure, a script-visible class that the Crypto module
// declares as a global.
//
// The decoder keeps no contexts. The script passes a byte string as the
// context table, one byte per context: (state index << 1) | MPS, all zero
// bytes at the start of a sequence. Each call reads the context bytes it uses
// and writes their new values back into that very string, so a script passes
// the same string object to every call of one decoding sequence and makes
// each table from contents of its own (equal Lua strings are one object).
// Past the end of its data the decoder reads 0xFF bytes; it never signals an
// end.

#ifndef ONDREL_SCRIPTING_ARITHMETIC_DECODER_HPP
#define ONDREL_SCRIPTING_ARITHMETIC_DECODER_HPP

#include "scripting/LuaWrapper.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

// The bytes of the Lua string passed as a context table, written in place.
struct ContextTable {
    unsigned char* bytes = nullptr;
    size_t size = 0;
};

// Strings and numbers are accepted, as for `const char*`, whose name the
// argument error shows.
template <>
struct LuaWrapper::Convert<ContextTable> {
    using Held = ContextTable;
    static const char* name(lua_State*) { return "const char*"; }
    static bool get(lua_State* L, int index, Held& out);
    static ContextTable pass(Held& held) { return held; }
};

class ArithmeticDecoder
{
public:
    // Decodes the bytes of `data` from 1-based position `start` (1 to
    // #data + 1, else BadArgument), at most count - 1 of them; a count of 0
    // or less takes everything from start to the end.
    ArithmeticDecoder(const std::string& data, int start, int count);

    // Decodes one bit (0 or 1) with the context byte at 0-based `index` of
    // `contexts` (BadArgument outside the string, and for a byte whose state
    // index is past the table's 47 states).
    int readBit(ContextTable contexts, int index);

    // Decodes one integer with a table of 512 contexts (BadArgument when the
    // string is shorter) and pushes it as a number; pushes nothing for the
    // out-of-band value. Returns the number of values pushed.
    int decodeInteger(lua_State* L, ContextTable contexts);

private:
    int decode(unsigned char& context);
    void byteIn();
    void renormalise();

    std::string data;
    uint32_t cHigh = 0;  // C's upper 16 bits, the part compared with Qe
    uint32_t cLow = 0;   // C's lower 16 bits; a carry past them moves into cHigh
    uint16_t a = 0;
    int16_t ct = 0;
    size_t bp = 0;
    uint16_t prev = 0;
};

// Declares the class in the globals with its constructor "new", "delete",
// "readBit", "decodeInteger" and __gc. The class record must be named first
// (LuaClass<ArithmeticDecoder>::declare).
void declareArithmeticDecoder(lua_State* L);

#endif
