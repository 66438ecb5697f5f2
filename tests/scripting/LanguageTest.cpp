// The extended Lua through the ondrel-lua and ondrel-luac programs: the test
// scripts of the extensions pass here and fail on Debian's stock lua5.1,
// plain Lua 5.1 scripts print exactly what lua5.1 prints, from source and
// precompiled, and numbers do not follow the process locale.

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using testsupport::fromEnvironment;
using testsupport::quoted;
using testsupport::run;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// The programs under test are found through environment variables, while the stock ones are called
// by name from the shell. Scripts are gathered from two folders, one for the extensions and one
// for plain Lua, and the tests compare exit status and output between programs, or between a
// script and its compiled chunk.
std::string ondrelLua() { return fromEnvironment("ONDREL_LUA"); }
std::string ondrelLuac() { return fromEnvironment("ONDREL_LUAC"); }

// `sub` is appended as it is, so it has to bring its own leading slash, as "/plain" does.
std::string scriptDir(const std::string& sub = "")
{
    return fromEnvironment("ONDREL_SOURCE_DIR") + "/tests/scripting/lua" + sub;
}

std::vector<std::string> scriptsIn(const std::string& dir)
{
    // directory_iterator does not descend into subfolders, so listing the main folder leaves out
    // the scripts in "/plain"; that keeps the two sets apart. Its order is unspecified, hence the
    // sort.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".lua")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Standard output and exit status of a program run on a script.
testsupport::CommandResult runScript(const std::string& program, const std::string& script)
{
    // Error output is dropped, so messages that name the program or the chunk file cannot upset a
    // comparison of outputs.
    return run(quoted(program) + " " + quoted(script) + " 2>/dev/null");
}

}  // namespace

TEST(LuaLanguage, ExtensionScriptsPassHereAndFailOnStockLua)
{
    const auto scripts = scriptsIn(scriptDir());
    // With no scripts found the loop would check nothing and the test would pass, so an empty list
    // is a failure.
    ASSERT_FALSE(scripts.empty());
    for (const auto& script : scripts) {
        SCOPED_TRACE(script);
        const auto ours = run(quoted(ondrelLua()) + " " + quoted(script), true);
        EXPECT_EQ(ours.status, 0) << ours.output;
        // The exit status alone would also accept a script that ends early without an error; the
        // closing "all passed" shows that it got to its end.
        EXPECT_NE(ours.output.find("all passed"), std::string::npos) << ours.output;
        EXPECT_NE(runScript("lua5.1", script).status, 0);
    }
}

TEST(LuaLanguage, PlainScriptsPrintWhatStockLuaPrints)
{
    const auto scripts = scriptsIn(scriptDir("/plain"));
    ASSERT_FALSE(scripts.empty());
    for (const auto& script : scripts) {
        SCOPED_TRACE(script);
        const auto stock = runScript("lua5.1", script);
        const auto ours = runScript(ondrelLua(), script);
        // Stock Lua is the reference here: if it cannot run the script there is nothing to
        // compare, and two silent runs would prove nothing either.
        ASSERT_EQ(stock.status, 0);
        EXPECT_FALSE(stock.output.empty());
        EXPECT_EQ(ours.status, stock.status);
        EXPECT_EQ(ours.output, stock.output);
    }
}

TEST(LuaLanguage, PrecompiledScriptsBehaveAsTheirSource)
{
    TempDir tmp;
    auto scripts = scriptsIn(scriptDir("/plain"));
    for (const auto& script : scriptsIn(scriptDir()))
        scripts.push_back(script);
    for (const auto& script : scripts) {
        SCOPED_TRACE(script);
        // The one chunk file is overwritten for each script, so compiling must succeed before
        // either run; otherwise the chunk of the previous script would be judged.
        const std::string chunk = tmp.file("chunk.vxr");
        ASSERT_EQ(run(quoted(ondrelLuac()) + " -o " + quoted(chunk) + " " + quoted(script)).status, 0);
        const auto source = runScript(ondrelLua(), script);
        const auto precompiled = runScript(ondrelLua(), chunk);
        // The status is compared with that of the source run and not with 0, so a script that
        // fails must fail in the same way once compiled.
        EXPECT_EQ(precompiled.status, source.status);
        EXPECT_EQ(precompiled.output, source.output);
    }
}

TEST(LuaLanguage, ListingNamesTheNewOpcodes)
{
    TempDir tmp;
    // The operands come from `...`, so their values are unknown when compiling and no operation
    // can be folded into a constant. In C++ the `\\` is a single backslash, the operator expected
    // to compile to INTDIV.
    writeFile(tmp.file("ops.lua"), "local a, b = ... return a | b, a & b, a ^^ b, a << b, a >> b, ~a, a \\ b\n");
    // With -p luac only parses and lists, and writes no output file.
    const auto listing = run(quoted(ondrelLuac()) + " -p -l " + quoted(tmp.file("ops.lua")));
    ASSERT_EQ(listing.status, 0);
    for (const char* op : {"BOR", "BAND", "BXOR", "SHL", "SHR", "BNOT", "INTDIV"}) {
        SCOPED_TRACE(op);
        // The tab before and the space after make it match a whole opcode name and not part of a
        // longer word.
        EXPECT_NE(listing.output.find(std::string("\t") + op + " "), std::string::npos) << listing.output;
    }
}

TEST(LuaLanguage, StockLuacChunkIsReadAsSourceText)
{
    TempDir tmp;
    writeFile(tmp.file("hello.lua"), "print('hello')\n");
    ASSERT_EQ(run("luac5.1 -o " + quoted(tmp.file("stock.luac")) + " " + quoted(tmp.file("hello.lua"))).status, 0);
    const auto result = run(quoted(ondrelLua()) + " " + quoted(tmp.file("stock.luac")), true);
    EXPECT_NE(result.status, 0);
    // Character 27 is the first byte of a stock chunk. The complaint about it as a symbol comes
    // from the parser of source text, so the file was not loaded as a chunk.
    EXPECT_NE(result.output.find("unexpected symbol near 'char(27)'"), std::string::npos) << result.output;
}

TEST(LuaLanguage, TruncatedChunkFileFailsCleanly)
{
    TempDir tmp;
    writeFile(tmp.file("s.lua"), "print(1 << 4)\n");
    ASSERT_EQ(run(quoted(ondrelLuac()) + " -o " + quoted(tmp.file("s.vxr")) + " " + quoted(tmp.file("s.lua"))).status, 0);
    std::string chunk = testsupport::readFile(tmp.file("s.vxr"));
    // Half the file keeps the beginning, so it is still recognised as a precompiled chunk and the
    // loader runs out of bytes partway.
    writeFile(tmp.file("cut.vxr"), chunk.substr(0, chunk.size() / 2));
    const auto result = run(quoted(ondrelLua()) + " " + quoted(tmp.file("cut.vxr")), true);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find("cut.vxr: unexpected end in precompiled chunk"), std::string::npos)
        << result.output;
}

// A locale whose decimal separator is a comma, compiled into a scratch folder
// from the definitions of Debian's locales package.
TEST(LuaLanguage, NumbersIgnoreTheProcessLocale)
{
    TempDir tmp;
    ASSERT_EQ(run("localedef -i de_DE -f UTF-8 " + quoted(tmp.file("de_DE.UTF-8")) + " 2>&1").status, 0);
    writeFile(tmp.file("locale.lua"),
              "assert(os.setlocale('de_DE.UTF-8', 'numeric'), 'the locale is not there')\n"
              "assert(tonumber('1.5') == 1.5)\n"
              "assert(tonumber('1,5') == nil)\n"
              "assert(tostring(2.25) == '2.25')\n"
              "assert('0.5' + 1 == 1.5)\n"
              "assert(loadstring('return 0.75')() == 0.75)\n"
              "print('numbers ok')\n");
    // LOCPATH makes glibc look for locales in the scratch folder; set in front of the command, it
    // holds for that one run only.
    const std::string env = "LOCPATH=" + quoted(tmp.path()) + " ";
    const auto ours = run(env + quoted(ondrelLua()) + " " + quoted(tmp.file("locale.lua")), true);
    EXPECT_EQ(ours.status, 0) << ours.output;
    EXPECT_EQ(ours.output, "numbers ok\n");
    // The same script fails on stock Lua, which shows the locale took effect.
    const auto stock = run(env + "lua5.1 " + quoted(tmp.file("locale.lua")), true);
    EXPECT_NE(stock.status, 0);
    EXPECT_NE(stock.output.find("locale.lua:2: assertion failed"), std::string::npos) << stock.output;
}
