// Opening the module "Kanlo" and the rules every script object follows:
// require finds it through the built-in loader, the module table is the
// global Kanlo and package.loaded.Kanlo, classes live in the module table
// and the registry, constructors only in the class tables, deleted objects
// raise the argument error, and closing a state frees what is still alive.

#include "kanlo/Kanlo.hpp"

#include "KanloTestSupport.hpp"
#include "LuaTestState.hpp"
#include "TestSupport.hpp"

#include "kanlo/KanloContext.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using kanlotest::KanloTest;

// Chunks run by this fixture see the directory as the Lua global dir and build their file names
// from it. TempDir's own lifetime ends before that of the base class, because members of a derived
// class are destroyed first.
class KanloObjects : public KanloTest
{
protected:
    void SetUp() override
    {
        // The base has to be set up first, since the next line writes into the Lua state that the
        // tests use.
        KanloTest::SetUp();
        lua.setBytes("dir", dir.path());
    }

    testsupport::TempDir dir;
};

}  // namespace

TEST(KanloModule, RequireOpensTheModuleTableOncePerState)
{
    registerKanloModule();
    registerKanloModule();  // a second registration changes nothing
    testsupport::LuaTestState lua;
    // An empty string from run means that the chunk finished without an error; otherwise the text
    // is the error. Passing name as the second argument of assert makes the failing entry show up
    // in that text. The call require 'Kanlo' binds tighter than ==, so the third assert compares
    // the module table that a repeated require returns.
    EXPECT_EQ(lua.run("local k = require 'Kanlo' "
                      "assert(k == Kanlo and package.loaded.Kanlo == k) "
                      "assert(require 'Kanlo' == k) "
                      "for _, name in ipairs{'zlibDecode', 'zlibEncode', 'ccittDecode', 'lzwDecode', "
                      "                      'predictPNG', 'unpredictPNG'} do "
                      "  assert(type(k[name]) == 'function', name) "
                      "end "
                      "local registry = debug.getregistry() "
                      "for _, name in ipairs{'Image', 'Codec', 'PDFCodec'} do "
                      "  assert(type(k[name]) == 'table' and registry[name] == k[name], name) "
                      "  assert(k[name].__gc and type(k[name].__index.delete) == 'function', name) "
                      "end"),
              "");
}

TEST(KanloModule, StatesWithoutTheLoaderCannotRequireIt)
{
    registerKanloModule();
    lua_State* L = luaL_newstate();
    // The standard libraries supply require itself, so the failure expected next comes from the
    // search for the module and not from a missing function. Registering for the process is not
    // enough: a plain state like this one has no loader for it.
    luaL_openlibs(L);
    EXPECT_NE(luaL_dostring(L, "require 'Kanlo'"), 0);
    lua_close(L);
}

TEST(KanloModule, TheInterpreterRequiresItFromTheShell)
{
    testsupport::TempDir dir;
    const std::string script = dir.file("page.lua");
    // The image is 3 by 2 with one component of 8 bits, so its data is 3 * 2 = 6 bytes, 'abcdef'.
    // The script finds the output path in arg[1], the first word after the script name on the
    // command line.
    testsupport::writeFile(script, "local K = require 'Kanlo' assert(K == Kanlo) "
                                   "local i = K.Image.new() i:setImageData(3, 2, 1, 8, 'abcdef') "
                                   "assert(K.Codec.writeImage(arg[1], i)) print(i:size())");
    const std::string png = dir.file("page.png");
    const auto ran = testsupport::run(testsupport::quoted(testsupport::fromEnvironment("ONDREL_LUA")) + " " +
                                          testsupport::quoted(script) + " " + testsupport::quoted(png),
                                      true);
    EXPECT_EQ(ran.status, 0) << ran.output;
    // Lua's print puts a tab between its values and a newline after them, so the two results of
    // size come out in this form.
    EXPECT_EQ(ran.output, "3\t2\n");
    // A separate program reads the file back, so the check does not depend on the module's own
    // reader.
    EXPECT_EQ(testsupport::run("identify -format '%w %h' " + testsupport::quoted(png)).output, "3 2");
}

TEST_F(KanloObjects, FollowTheObjectRules)
{
    // Argument numbers in the messages count the object itself when a call uses a colon: in copy
    // the object is #1 and the four numbers are #2 to #5, so the Codec is #6. In setPixel('a', 0)
    // the string is #2 for the same reason. PDFCodec.new is called with a dot, so 'far' is #6 by
    // plain counting, and the nils at #4 and #5 are not what the message names. Calling
    // c.writeMultiImage with a dot puts an Image where the Codec belongs, at #1.
    const Case cases[] = {
        {"constructors live in the class table only",
         "local i = K.Image.new() "
         "assert(type(K.Image.new) == 'function' and type(K.Image.newFromImage) == 'function') "
         "assert(i.new == nil and i.newFromImage == nil and getmetatable(i) == K.Image)"},
        {"class functions are not methods",
         "local c = K.Codec.new(dir .. '/c.tif') "
         "assert(c.readImage == nil and c.writeImage == nil and type(c.writeMultiImage) == 'function') "
         "c:delete()"},
        {"the Codec class table is the loaded module Kanlo.Codec",
         "assert(package.loaded['Kanlo.Codec'] == K.Codec and type(K.Codec.readImage) == 'function')"},
        {"a deleted object raises the argument error; deleting again does nothing",
         "local i = K.Image.new() i:delete() "
         "local ok, e = pcall(function() return i:width() end) "
         "assert(not ok and e == \"cannot convert argument #1 from userdata to Image (current stackframe: 'width' )\", e) "
         "i:delete() K.Image.__gc(i)"},
        {"an object of another class in place of an Image",
         "local c = K.Codec.new(dir .. '/c.tif') "
         "local ok, e = pcall(function() K.Image.new():copy(0, 0, 1, 1, c, 0, 0) end) "
         "assert(e == \"cannot convert argument #6 from userdata to Image (current stackframe: 'copy' )\", e) "
         "ok, e = pcall(function() c.writeMultiImage(K.Image.new(), K.Image.new(), 80, '', 0) end) "
         "assert(e:find('argument #1 from userdata to Codec', 1, true), e) c:delete()"},
        {"a table is no object", "local ok, e = pcall(K.Image.new().width, {}) "
                                 "assert(e:find('argument #1 from table to Image', 1, true), e)"},
        {"delete of anything that is not an object of its class does nothing",
         "local i = K.Image.new() i:setImageData(1, 1, 1, 8, 'x') local del = i.delete "
         "del(5) del('x') del(nil) del(K.Codec.new(dir .. '/d.tif')) K.Image.__gc(3) "
         "assert(i:width() == 1)"},
        {"plain arguments are converted or named",
         "local ok, e = pcall(function() K.Image.new():setPixel('a', 0) end) "
         "assert(e:find(\"argument #2 from string to int (current stackframe: 'setPixel' )\", 1, true), e) "
         "ok, e = pcall(K.PDFCodec.new, dir .. '/x.pdf', 'pdf', 'test', nil, nil, 'far') "
         "assert(e:find('argument #6 from string to unsigned int', 1, true), e) "
         "ok, e = pcall(K.PDFCodec.new, nil, 'pdf', {}) "
         "assert(e:find('argument #1 from nil to std::string', 1, true), e)"},
        {"opening the module again registers everything anew on the same tables",
         "local i = K.Image.new() i:setImageData(3, 1, 1, 8, 'abc') package.loaded.Kanlo = nil "
         "local again = require 'Kanlo' "
         "assert(again == K and again.Image == getmetatable(i) and i:width() == 3)"},
    };
    runAll(cases);
}

TEST_F(KanloObjects, EachStateHasItsOwnContextUntilItCloses)
{
    KanloContext* context = KanloContext::of(lua.L);
    ASSERT_NE(context, nullptr);
    // Clearing the entry in package.loaded makes require run the loader again; otherwise it would
    // just return the stored table.
    ASSERT_EQ(lua.run("package.loaded.Kanlo = nil require 'Kanlo'"), "");
    EXPECT_EQ(KanloContext::of(lua.L), context) << "a second opening keeps the context";

    testsupport::LuaTestState other;
    // The context appears when the module is opened, not when the state is created, so it is still
    // null here.
    EXPECT_EQ(KanloContext::of(other.L), nullptr);
    ASSERT_EQ(other.run("require 'Kanlo'"), "");
    EXPECT_NE(KanloContext::of(other.L), nullptr);
    // Both states are open at this point, so different addresses really mean two contexts and not
    // memory used again.
    EXPECT_NE(KanloContext::of(other.L), context);
}

TEST_F(KanloObjects, ClosingAStateFreesTheObjectsStillAlive)
{
    const std::string pdf = dir.file("left.pdf");
    // The baseline is taken before the inner state exists, so whatever that state leaves behind
    // counts against the limit below.
    const size_t before = kanlotest::heapInUse();
    {
        testsupport::LuaTestState state;
        state.setBytes("path", pdf);
        // Both pages and doc are globals, which keeps the objects reachable until the state closes
        // at the end of this block. The document is left with its page still open and without a
        // delete call, so closing the state has to complete the file as well.
        ASSERT_EQ(state.run("local K = require 'Kanlo' "
                            "pages = {} "
                            "for n = 1, 4 do "
                            "  pages[n] = K.Image.new() pages[n]:setImageData(1000, 1000, 3, 8, '') "
                            "end "
                            "doc = K.PDFCodec.new(path, 'pdf', 'test') doc:beginPage(100, 100) "
                            "doc:beginText() doc:textTo(10, 20) doc:showText('Helvetica', 'left to the collector', 10) "
                            "doc:endText()"),
                  "");
        // Each image takes 1000 * 1000 * 3 = 3000000 bytes at 8 bits a component, 12000000 for the
        // four. Without this check the one after the block would also pass if the pixels had never
        // been allocated.
        EXPECT_GT(kanlotest::heapInUse(), before + 4 * 3000000);
    }
    // Every image's pixels are back; what the runtime keeps for itself is small.
    EXPECT_LT(kanlotest::heapInUse(), before + 1000000);
    // The collector finished the document that was never deleted.
    EXPECT_TRUE(testsupport::run("qpdf --check " + testsupport::quoted(pdf) + " >/dev/null").status == 0);
    // The final - sends the extracted text to standard output, where run picks it up. Finding the
    // words shows that the page content reached the file, which a valid but empty document would
    // not.
    EXPECT_NE(testsupport::run("pdftotext " + testsupport::quoted(pdf) + " -").output.find("left to the collector"),
              std::string::npos);
}
