// The page script PDF.vxr on its own, driven from Lua as its hosts drive it:
// the append numbers of files from our writer, from qpdf with object streams
// and after incremental updates, judged by qpdf; encrypted files refused; and
// damaged files (truncations, a /Prev loop, huge lengths and sizes, deep
// nesting) ending with a message in bounded time.

#include "pdf/LuaIstream.hpp"
#include "pdf/PDFCodec.hpp"

#include "LuaTestState.hpp"
#include "PdfFixtures.hpp"
#include "TestSupport.hpp"

#include "kanlo/Kanlo.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

using testing::HasSubstr;
using testsupport::quoted;

namespace {

// What a host learns of a file: "pages N append X B P C" or "error: ...".
const char* const kSummary = R"(
function summary(input)
  local ok, doc = pcall(pdfOpen, input)
  if not ok then return 'error: ' .. tostring(doc) end
  local result
  ok, result = pcall(function()
    pdfInfo(doc)
    return 'pages ' .. pdfPages(doc) .. ' append ' .. table.concat({pdfPrepAppend(doc)}, ' ')
  end)
  pdfClose(doc)
  return ok and result or 'error: ' .. tostring(result)
end)";

// Each test gets its own Lua state with the page script loaded and summary() defined. Both helpers
// below run that one Lua function and differ only in the input they pass, a stream object or a
// path, so their results can be compared as plain strings.
class PageScript : public testing::Test
{
protected:
    // The order matters: the script requires the Kanlo module, and summary() calls functions that
    // the script defines. A failed ASSERT here makes GoogleTest skip the test body, so no test
    // runs without the script.
    void SetUp() override
    {
        registerKanloModule();
        declareIstream(lua.L);
        const char* script = std::getenv("ONDREL_PAGE_SCRIPT");
        ASSERT_NE(script, nullptr) << "run the suites through ctest";
        // luaL_dofile leaves its error message on top of the stack, which is where the failure
        // text reads it.
        ASSERT_EQ(luaL_dofile(lua.L, script), 0) << lua_tostring(lua.L, -1);
        ASSERT_EQ(lua.run(kSummary), "");
    }

    // The summary of the file read through an "istream" object.
    std::string summaryOfBytes(const std::string& bytes)
    {
        // newIstream leaves the new object on the stack and lua_setglobal pops it, so the stack is
        // level again before the chunk runs.
        newIstream(lua.L, new std::istringstream(bytes), true);
        lua_setglobal(lua.L, "input");
        // summary() catches script errors with pcall and returns them as text, so input:delete()
        // is reached for damaged files too. Only an error outside those pcalls would make run()
        // return a message.
        EXPECT_EQ(lua.run("result = summary(input) input:delete()"), "");
        return lua.bytes("result");
    }

    // The summary of the file read by the script from its path.
    std::string summaryOfPath(const std::string& path)
    {
        // The path is handed over as a Lua value and not pasted into the chunk, so no character in
        // it needs escaping.
        lua.setBytes("path", path);
        EXPECT_EQ(lua.run("result = summary(path)"), "");
        return lua.bytes("result");
    }

    testsupport::LuaTestState lua;
};

// The same summary from qpdf and the file's last startxref.
std::string qpdfSummary(const std::string& path)
{
    const pdftest::AppendPoint point = pdftest::qpdfAppendPoint(path);
    // The error text takes the place of the summary, so a qpdf failure shows up in the mismatch
    // that the caller reports.
    if (!point.error.empty())
        return point.error;
    // The fields follow the order of pdfPrepAppend's results: startxref, highest object number,
    // page tree object, page count. Our two-page file, with ten objects and its tree in object 2,
    // gives "pages 2 append X 10 2 2", X being its startxref.
    return "pages " + point.pages + " append " + point.startxref + " " + point.highest + " " + point.pageTree + " " +
           point.pages;
}

// Appends `count` pages with our writer at the numbers the script gives.
void appendPages(lua_State* L, testsupport::LuaTestState& lua, const std::string& path, int count)
{
    lua.setBytes("path", path);
    // The four results are assigned to globals because the C++ side fetches them by name
    // afterwards; doc can stay local, as it is closed within the chunk.
    ASSERT_EQ(lua.run("local doc = pdfOpen(path) "
                      "xref, base, tree, pages = pdfPrepAppend(doc) pdfClose(doc)"),
              "");
    lua_getglobal(L, "xref");
    lua_getglobal(L, "base");
    lua_getglobal(L, "tree");
    lua_getglobal(L, "pages");
    // After the four pushes xref lies at -4, base at -3, tree at -2 and pages at -1. The indexes
    // depend on the order of the lua_getglobal calls, and the pop of 4 must match their number.
    const uint64_t xref = uint64_t(lua_tonumber(L, -4));
    const unsigned base = unsigned(lua_tonumber(L, -3)), pages = unsigned(lua_tonumber(L, -1));
    const int tree = int(lua_tonumber(L, -2));
    lua_pop(L, 4);
    // Opening with in and out but without trunc keeps the existing bytes, which the update has to
    // follow.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    PDFCodec pdf(&file, "test", "", "", xref, base, tree, pages, false);
    // Numbering goes on after the old pages: a file of 3 pages gets its first new one as page 4.
    // The positive tree number passed above keeps the old pages in front.
    pdftest::writePages(pdf, int(pages) + 1, count);
    ASSERT_TRUE(pdf.finish());
}

}  // namespace

TEST_F(PageScript, AppendNumbersAreQpdfsNumbers)
{
    testsupport::TempDir dir;
    const std::string ours = dir.file("ours.pdf"), streams = dir.file("streams.pdf");
    {
        // The block closes the stream, so all bytes are on disk before the file is copied and
        // given to qpdf.
        std::ofstream file(ours, std::ios::binary);
        PDFCodec pdf(&file, "test", "", "", 0, 0, 0, 0, false);
        pdftest::writePages(pdf, 1, 2);
        ASSERT_TRUE(pdf.finish());
    }
    ASSERT_TRUE(pdftest::makeThreePagePdf(streams));
    const std::string streamsUpdated = dir.file("streams-updated.pdf"), oursUpdated = dir.file("ours-updated.pdf");
    testsupport::writeFile(streamsUpdated, testsupport::readFile(streams));
    testsupport::writeFile(oursUpdated, testsupport::readFile(ours));
    appendPages(lua.L, lua, streamsUpdated, 2);
    appendPages(lua.L, lua, oursUpdated, 1);
    // This call asks the script for fresh numbers, so it already depends on the script having read
    // the first update correctly.
    appendPages(lua.L, lua, oursUpdated, 3);  // two updates: a /Prev chain of three sections

    for (const std::string& path : {ours, streams, streamsUpdated, oursUpdated}) {
        SCOPED_TRACE(path);
        // qpdf must accept the file first; its numbers are no yardstick for a file it rejects.
        ASSERT_TRUE(pdftest::qpdfAccepts(path));
        const std::string expected = qpdfSummary(path);
        EXPECT_EQ(summaryOfPath(path), expected);
        EXPECT_EQ(summaryOfBytes(testsupport::readFile(path)), expected);
    }
    // A fixed count that doesn't come from qpdf: 2 original pages, then 1, then 3 make 6.
    EXPECT_THAT(summaryOfPath(oursUpdated), HasSubstr("pages 6 "));
}

TEST_F(PageScript, EncryptedFilesAreRefused)
{
    testsupport::TempDir dir;
    const std::string plain = dir.file("plain.pdf"), locked = dir.file("locked.pdf"), open = dir.file("open.pdf");
    ASSERT_TRUE(pdftest::makeThreePagePdf(plain));
    ASSERT_EQ(testsupport::run("qpdf --encrypt user owner 256 -- " + quoted(plain) + " " + quoted(locked)).status, 0);
    ASSERT_EQ(testsupport::run("qpdf --encrypt '' owner 256 -- " + quoted(plain) + " " + quoted(open)).status, 0);
    // Comparing the whole string also shows that the message carries no Lua source position in
    // front, as a plain error() call would add.
    EXPECT_EQ(summaryOfPath(locked), "error: encrypted PDF files are not supported");
    EXPECT_EQ(summaryOfPath(open), "error: encrypted PDF files are not supported");
}

TEST_F(PageScript, DamagedFilesEndWithAMessage)
{
    testsupport::TempDir dir;
    const std::string streamsPath = dir.file("streams.pdf");
    ASSERT_TRUE(pdftest::makeThreePagePdf(streamsPath));
    const std::string streams = testsupport::readFile(streamsPath);
    const std::string classic = testsupport::onePagePdf("[0 0 612 792]", "", "0 0 m 10 10 l S");
    // Adding 10 skips the nine letters of "startxref" and the line break; stoul then stops at the
    // first character after the digits.
    const size_t startxref = std::stoul(classic.substr(classic.rfind("startxref") + 10));
    // Changes the last occurrence of `from`. If there is none the result is empty, which the loop
    // below reports, so a change in the fixture's text can't quietly turn a case into a test of an
    // undamaged file.
    auto edited = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.rfind(from);
        return at == std::string::npos ? "" : text.replace(at, from.size(), to);
    };
    // Not every damage is an error: a wrong /Length still yields all 3 pages, and a page tree that
    // lists itself counts 0 pages. The /Prev loop is made by pointing the trailer at its own
    // section's offset.
    const struct {
        const char* why;
        std::string bytes;
        const char* result;  // the start of the summary
    } cases[] = {
        {"a /Prev loop", edited(classic, "/Root 1 0 R", "/Root 1 0 R /Prev " + std::to_string(startxref)),
         "error: the /Prev chain of cross-reference sections loops"},
        {"a huge /Length of the cross-reference stream",
         edited(streams, "/Length 50", "/Length 99999999999999999999"), "pages 3 "},
        {"a huge /Size of the cross-reference stream", edited(streams, "/Size 15", "/Size 99999999999999"),
         "error: damaged /Size"},
        {"a huge /Size in the trailer", edited(classic, "/Size 5", "/Size 99999999999999"), "error: damaged /Size"},
        {"a table longer than the file", edited(classic, "xref\n0 5", "xref\n0 500000000"),
         "error: cross-reference table at offset"},
        {"startxref beyond the end", edited(classic, "startxref\n" + std::to_string(startxref), "startxref\n999999"),
         "error: cross-reference offset 999999 is beyond the end"},
        {"no startxref", classic.substr(0, classic.rfind("startxref")), "error: no startxref"},
        {"a page tree that holds itself", edited(classic, "/Kids [3 0 R]", "/Kids [2 0 R]"), "pages 0 "},
        {"nesting without end", edited(classic, "/Root 1 0 R", "/Root 1 0 R /Deep " + std::string(5000, '[')),
         "error: objects nested too deeply"},
        {"no PDF header", classic.substr(9), "error: not a PDF file"},
        {"nothing", "", "error: not a PDF file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_FALSE(c.bytes.empty() && std::string(c.why) != "nothing") << "the edit did not apply";
        // Only the start is compared, since the rest holds offsets and object numbers that depend
        // on the fixture.
        EXPECT_THAT(summaryOfBytes(c.bytes), testing::StartsWith(c.result));
    }

    // Every cut of either file is read to a result or a message, quickly.
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& file : {streams, classic}) {
        for (int cut = 1; cut <= 50; ++cut) {
            SCOPED_TRACE(cut);
            // Dividing by 51 while cut runs from 1 to 50 leaves out both the empty and the whole
            // file. A file of 5100 bytes is read at 100, 200 and so on up to 5000 bytes.
            const std::string result = summaryOfBytes(file.substr(0, file.size() * size_t(cut) / 51));
            EXPECT_TRUE(result.compare(0, 7, "error: ") == 0 || result.compare(0, 6, "pages ") == 0) << result;
        }
    }
    // One limit for all 100 reads together, 50 cuts of each of the two files.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}
