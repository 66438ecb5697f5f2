// The input stream a page script reads a PDF through: the Lua class
// "istream" with the methods "read", "seek", "close" and "delete".
//
// A LuaIstream either borrows its stream or owns it. A borrowed stream is
// never deleted: "close", "delete" and collection only let go of it. An owned
// one is deleted by "close" and by the destructor (standard input excepted).
// The PDF reader hands the script a borrowed stream and makes the object the
// owner only once the document has opened, so a failed open leaves the
// stream to its caller whatever the script did with it.
//
// After "close" the object holds no stream: "read" and "seek" then raise a
// script error instead of touching it.

#ifndef ONDREL_PDF_LUA_ISTREAM_HPP
#define ONDREL_PDF_LUA_ISTREAM_HPP

#include "lua.h"

#include <iosfwd>

class LuaIstream
{
public:
    explicit LuaIstream(std::istream* stream, bool owned = true) : stream(stream), owned(owned) {}
    virtual ~LuaIstream();
    LuaIstream(const LuaIstream&) = delete;
    LuaIstream& operator=(const LuaIstream&) = delete;

    // Script methods; each pushes its own results.
    int read(lua_State* L);
    int seek(lua_State* L);
    // Deletes an owned stream (unless it is standard input) and forgets it.
    void close();

    std::istream* stream;
    bool owned;
};

// Declares the class "istream" (registry and global) with its methods.
void declareIstream(lua_State* L);

// Pushes a new "istream" object over `stream` and returns it; the object
// belongs to the Lua state.
LuaIstream* newIstream(lua_State* L, std::istream* stream, bool owned);

// The live object at `index`, or null (not an "istream", or deleted).
LuaIstream* toIstream(lua_State* L, int index);

#endif
