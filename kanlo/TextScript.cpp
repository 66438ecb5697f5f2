// The script class "Text": the drawing class Text bound to Lua, with the
// font engine and glyph cache of the calling state.
//
// The engine and cache live in the state's KanloContext and are made by the
// first "setFont"; before that, "selectGlyph" finds no glyph and "getKerning"
// answers 0, 0, without making them.

#include "kanlo/KanloClasses.hpp"

#include "drawing/Text.hpp"
#include "kanlo/KanloContext.hpp"

#include <string>

namespace {

TextFonts* existingFonts(lua_State* L)
{
    KanloContext* context = KanloContext::of(L);
    return context ? context->textFonts() : nullptr;
}

int setFont(lua_State* L, Text& text, const std::string& family, const std::string& style, double size)
{
    KanloContext* context = KanloContext::of(L);
    if (!context) {
        lua_pushboolean(L, false);
        return 1;
    }
    return text.setFont(L, context->openTextFonts(), family, style, size);
}

int selectGlyph(lua_State* L, Text& text, unsigned code)
{
    lua_pushboolean(L, text.selectGlyph(existingFonts(L), code));
    return 1;
}

int getKerning(lua_State* L, Text& text)
{
    return text.getKerning(L, existingFonts(L));
}

}  // namespace

void openTextClass(lua_State* L)
{
    using namespace LuaWrapper;
    DeclareToLua<Text>(L, kKanloModule);
    ExportToLua<CtorWrapper_0<Text>>(L, kKanloModule, "new");
    exportDestructor<Text>(L);
    ExportToLua<MethodWrapper_N_0<Text, &Text::getFonts>>(L, kKanloModule, "getFonts");
    ExportToLua<MethodWrapper_0_1<Text, &Text::setHinting>>(L, kKanloModule, "setHinting");
    ExportToLua<MethodWrapper_N_3<Text, &setFont>>(L, kKanloModule, "setFont");
    ExportToLua<MethodWrapper_N_0<Text, &Text::getAscenderDescender>>(L, kKanloModule, "getAscenderDescender");
    ExportToLua<MethodWrapper_N_1<Text, &selectGlyph>>(L, kKanloModule, "selectGlyph");
    ExportToLua<MethodWrapper_N_0<Text, &Text::getAdvancements>>(L, kKanloModule, "getAdvancements");
    ExportToLua<MethodWrapper_N_0<Text, &getKerning>>(L, kKanloModule, "getKerning");
    ExportToLua<MethodWrapper_N_0<Text, &Text::getBounds>>(L, kKanloModule, "getBounds");
    ExportToLua<MethodWrapper_1_3<Text, &Text::addToPath>>(L, kKanloModule, "addToPath");
}
