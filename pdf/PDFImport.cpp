// PDF page import: the reader side of PDFCodec.
//
// Every import runs the page script "PDF.vxr" in a Lua state of its own,
// with the built-in modules and the class "istream" through which the script
// reads the file. The script counts the pages and may offer to rasterise
// them; a page it does not rasterise is rendered by the system's PDF
// renderer from the same stream.
//
// Ownership of the input stream moves only once: the script's "istream"
// object borrows it during the open and owns it after a successful one. Any
// failure before that point (the script cannot open the file, raises an
// error, counts no pages, or let go of the stream) closes the state without
// freeing the stream, which then stays with the registry's caller. After the
// open, the reader reaches the stream only through the "istream" object, so a
// script that closed or deleted it leaves the reader without a stream rather
// than with a freed one.

#include "pdf/PDFCodec.hpp"

#include "image/Image.hpp"
#include "image/XImage.hpp"
#include "pdf/LuaIstream.hpp"
#include "pdf/PageScript.hpp"
#include "platform/pdfrender/PdfRender.hpp"

#include "lauxlib.h"

#include <climits>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

// The resolution pages are rasterised at.
constexpr unsigned kImportDpi = 300;
// The seventh argument of "pdfRasterize", whose meaning is the script's;
// probing and decoding both pass it.
constexpr int kRasterizeQuality = 10;

// Calls "pdfOpen" with the "istream" object on the top of the stack (which
// it pops); the document table it returns, or the empty handle.
LuaWrapper::LuaTable openDocument(lua_State* L)
{
    lua_getglobal(L, "pdfOpen");
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 2);
        return {};
    }
    lua_insert(L, -2);
    const int base = lua_gettop(L) - 2;
    LuaWrapper::LuaTable document;
    if (lua_pcall(L, 1, LUA_MULTRET, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        std::cerr << (message ? message : "pdfOpen raised an error") << std::endl;
    } else if (lua_gettop(L) > base) {
        document = LuaWrapper::LuaTable(L, base + 1);
    }
    lua_settop(L, base);
    return document;
}

// The page count: "pdfInfo" first, whose result is not used.
int countPages(lua_State* L, const LuaWrapper::LuaTable& document)
{
    LuaWrapper::Global info("pdfInfo"), pages("pdfPages");
    LuaWrapper::Call_0_1(L, info, document);
    return LuaWrapper::Call_1_1<int>(L, pages, document);
}

bool scriptCanRasterize(lua_State* L, const LuaWrapper::LuaTable& document, int page)
{
    LuaWrapper::Global rasterize("pdfRasterize");
    try {
        return LuaWrapper::Call_1_8<bool>(L, rasterize, document, page, int(kImportDpi), false, true, true,
                                          kRasterizeQuality, false);
    } catch (const std::runtime_error& e) {
        std::cerr << "failed to get PDF image natively: " << e.what() << std::endl;
        return false;
    }
}

void makeEmpty(Image& image, int size)
{
    image.setRawData(nullptr);
    image.w = image.h = size;
    image.bps = image.spp = 1;
    image.rowstride = 0;
}

}  // namespace

PDFCodec::PDFCodec(std::istream* input, lua_State* luaState, LuaWrapper::LuaTable document, unsigned pageIndex)
    : context(nullptr), luaState(luaState), input(input), document(std::move(document)), pageIndex(pageIndex)
{
}

int PDFCodec::readImage(std::istream* stream, Image& image, const std::string&, int index)
{
    if (stream->peek() != '%')
        return 0;

    ScriptState state = openPageScript();
    lua_State* L = state.get();
    LuaIstream* holder = newIstream(L, stream, false);
    lua_pushvalue(L, -1);
    const int anchor = luaL_ref(L, LUA_REGISTRYINDEX);
    // Declared after the state, so the reference is dropped before it closes.
    LuaWrapper::LuaTable opened = openDocument(L);

    int pages = 0;
    bool canRasterize = false;
    if (!opened.empty()) {
        try {
            pages = countPages(L, opened);
            if (pages > 0 && index >= 0 && index < pages)
                canRasterize = scriptCanRasterize(L, opened, index + 1);
        } catch (const std::runtime_error& e) {
            std::cerr << e.what() << std::endl;
            pages = 0;
        }
    }
    // The script must still hold the stream it was given.
    lua_rawgeti(L, LUA_REGISTRYINDEX, anchor);
    const bool held = toIstream(L, -1) == holder && holder->stream == stream;
    lua_pop(L, 1);
    if (held)
        holder->stream = nullptr;  // nothing the state does from here on reaches the caller's stream

    if (opened.empty() || pages <= 0 || !held) {
        std::cerr << "failed to open PDF natively!" << std::endl;
        opened = LuaWrapper::LuaTable();
        state.reset();
        const int page = index < INT_MAX ? index + 1 : 0;  // 0: no page of the document
        return platform::pdfPageMacOS(stream, image, page, int(kImportDpi));
    }
    if (index < 0 || index >= pages) {
        makeEmpty(image, 0);
        return pages;
    }

    makeEmpty(image, 1);
    auto* reader = new PDFCodec(stream, L, std::move(opened), unsigned(index));
    reader->_image = &image;  // an attached codec, not a prototype the registry knows
    reader->inputAnchor = anchor;
    reader->scriptRaster = canRasterize;
    reader->dpi = kImportDpi;
    image.setCodec(reader);
    state.release();
    holder->stream = stream;
    holder->owned = true;
    return -pages;
}

std::istream* PDFCodec::liveInput()
{
    lua_rawgeti(luaState, LUA_REGISTRYINDEX, inputAnchor);
    const LuaIstream* holder = toIstream(luaState, -1);
    lua_pop(luaState, 1);
    return holder && holder->stream == input ? input : nullptr;
}

void PDFCodec::decodeNow(Image* image)
{
    if (!luaState)
        return;
    if (scriptRaster) {
        LuaWrapper::Global rasterize("pdfRasterize");
        try {
            XImage* page = LuaWrapper::Call_1_7<XImage*>(luaState, rasterize, document, int(pageIndex + 1),
                                                         int(dpi), false, true, false, kRasterizeQuality);
            if (page && page->getRawData()) {
                image->copyTransferOwnership(*page);
                return;
            }
        } catch (const std::runtime_error& e) {
            std::cerr << "failed to get PDF image natively: " << e.what() << std::endl;
        }
    }
    std::istream* stream = liveInput();
    if (!stream) {
        std::cerr << "PDF page " << pageIndex + 1 << ": the page script closed the file" << std::endl;
        makeEmpty(*image, 0);
        return;
    }
    platform::pdfPageMacOS(stream, *image, int(pageIndex + 1), int(dpi));
}

void PDFCodec::closeReader()
{
    if (!luaState)
        return;
    LuaWrapper::Global close("pdfClose");
    try {
        LuaWrapper::Call_0_1(luaState, close, document);
    } catch (const std::exception& e) {
        std::cerr << "failed to close PDF: " << e.what() << std::endl;
    }
    document = LuaWrapper::LuaTable();  // its reference lives in the state
    lua_close(luaState);
    luaState = nullptr;
}
