// The barcode type pop-up's symbologies and the separator search.

#include "app/jobs/BarcodeSeparation.hpp"

#include "barcode/ScannerResult.hpp"
#include "scripting/LuaWrapper.hpp"

#include "lauxlib.h"
#include "lualib.h"

#include <iostream>
#include <memory>
#include <stdexcept>

namespace {

// Turns a pop-up index into a mask of symbology bits and scans a page for barcodes within such a
// mask. With a pattern, each candidate's text goes through the Lua function `regex`, which this
// chunk defines in a state that lives for one search. The `or ''` turns the nil of a failed match
// into an empty string, so the search only has to test for emptiness.
constexpr const char* kMatchChunk = "function regex(r, s) return s:match(r) or ''; end";

struct MatchStateCloser {
    void operator()(lua_State* L) const { lua_close(L); }
};
using MatchState = std::unique_ptr<lua_State, MatchStateCloser>;

// A state with the string library alone and the match function; none (with
// the message on standard error) when it cannot be set up.
MatchState matchState()
{
    MatchState state(luaL_newstate());
    if (!state)
        return state;
    lua_State* L = state.get();
    // Opening the string library also gives strings the metatable through which `s:match` finds
    // its method.
    lua_pushcfunction(L, luaopen_string);
    lua_pushstring(L, LUA_STRLIBNAME);
    // Loading only compiles the chunk; the last call runs it and so defines `regex`. The first
    // step to fail ends the chain with its message on top of the stack.
    if (lua_pcall(L, 1, 0, 0) != 0 || luaL_loadstring(L, kMatchChunk) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        std::cerr << "there were errors: " << (message ? message : "(no message)") << std::endl;
        // The message is memory of the Lua state, so it is printed before this closes the state.
        state.reset();
    }
    return state;
}

}  // namespace

int barcodeIndexToType(int index)
{
    switch (index) {
    case 0: return Zebrin::bartype_upca | Zebrin::bartype_upce;
    case 1: return Zebrin::bartype_ean8 | Zebrin::bartype_ean13;
    case 2: return Zebrin::bartype_code25i;
    case 3: return Zebrin::bartype_code39 | Zebrin::bartype_code39_2 | Zebrin::bartype_code39_3;
    case 4: return Zebrin::bartype_code128 | Zebrin::bartype_gs1_128;
    case 5: return Zebrin::bartype_patchcode;
    case 7: return Zebrin::bartype_datamatrix;
    case 8: return Zebrin::bartype_qrcode;
    case 9: return Zebrin::bartype_microqrcode;
    case 10: return Zebrin::bartype_pdf417;
    default: return 0;
    }
}

std::optional<std::string> findSeparator(image_job& page, int types, const std::string& pattern)
{
    page.scanForBarcodes(types, true);
    MatchState state = pattern.empty() ? MatchState() : matchState();
    std::optional<std::string> separator;
    for (const auto& [found, sightings] : page.barcodes) {
        // One shared bit is enough: for index 1 both EAN-8 and EAN-13 pass, while a mask of 0
        // passes nothing.
        if ((found.type & types) == 0)
            continue;
        if (state) {
            LuaWrapper::Global regex("regex");
            try {
                // A capture decides alone: `X(%d*)` on "X" matches but captures an empty text, so
                // that barcode is skipped.
                if (LuaWrapper::Call_1_2<std::string>(state.get(), regex, pattern, found.code).empty())
                    continue;
            } catch (const std::runtime_error& e) {
                std::cerr << "barcode match pattern '" << pattern << "': " << e.what()
                          << "; the barcode does not separate" << std::endl;
                continue;
            }
        }
        // Keeps the whole barcode text, not the matched part: `%d+` on "DOC12" answers "12", yet
        // "DOC12" is stored.
        separator = found.code;
    }
    return separator;
}
