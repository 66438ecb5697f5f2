// PDF page import through the registry: pages judged against pdftoppm, the
// placeholder until decoding, imgtool on every page, data that is not a PDF,
// and the contract with the page script, played by small test scripts: which
// failures leave the stream with the caller, when the reader frees it, and
// how a page the script rasterises is taken over.

#include "pdf/PDFCodec.hpp"

#include "PdfFixtures.hpp"
#include "TestSupport.hpp"

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "image/XImage.hpp"
#include "kanlo/Kanlo.hpp"
#include "platform/foundation/Verbosity.hpp"
#include "scripting/BuiltinModules.hpp"
#include "scripting/LuaWrapper.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using testing::HasSubstr;
using testing::Not;
using testsupport::quoted;

namespace {

// The documents every test reads, made once.
class Documents
{
public:
    // Throws when either tool fails, so no test runs on half-made files. qpdf counts pages from 1:
    // the page turned by 90 degrees is page 2, which the tests read as index 1.
    Documents()
    {
        if (!pdftest::makeThreePagePdf(three()) ||
            testsupport::run("qpdf --rotate=+90:2 " + quoted(three()) + " " + quoted(turned())).status != 0)
            throw std::runtime_error("cannot make the test documents");
        registerKanloModule();
    }
    std::string three() const { return dir.file("three.pdf"); }
    std::string turned() const { return dir.file("turned.pdf"); }

    // Built on the first call and kept until the program ends, together with its directory. If the
    // constructor throws, the static stays uninitialised and the next call tries again.
    static const Documents& get()
    {
        static const Documents documents;
        return documents;
    }

private:
    testsupport::TempDir dir;
};

// Makes `script` (Lua source) the page script of the imports in its scope:
// the suite's page script runs the file ONDREL_TEST_PAGE_SCRIPT names.
class TestPageScript
{
public:
    // The script is written before the variable points to it. setenv copies the path, so the
    // temporary string may go, but the file lasts only as long as this object: keep it alive
    // through reading, decoding and closing.
    explicit TestPageScript(const std::string& script)
    {
        testsupport::writeFile(dir.file("PDF.lua"), script);
        setenv("ONDREL_TEST_PAGE_SCRIPT", dir.file("PDF.lua").c_str(), 1);
    }
    // Unsets the variable instead of restoring an earlier value, so two of these must not overlap:
    // the end of the inner one would also take the script from the outer one.
    ~TestPageScript() { unsetenv("ONDREL_TEST_PAGE_SCRIPT"); }
    TestPageScript(const TestPageScript&) = delete;
    TestPageScript& operator=(const TestPageScript&) = delete;

private:
    testsupport::TempDir dir;
};

// A heap stream over a file's bytes that reports its own destruction.
class WatchedStream : public std::istringstream
{
public:
    // Both the parameter and the member refer to the caller's flag, which must therefore outlive
    // the stream. Deleting through a plain std::istream pointer still sets it, since that
    // destructor is virtual.
    WatchedStream(const std::string& bytes, bool& gone) : std::istringstream(bytes), gone(gone) { gone = false; }
    ~WatchedStream() override { gone = true; }

private:
    bool& gone;
};

// What one import gave. In these tests a three-page document gives -3 when a codec stays attached
// for later decoding and 3 when none does; 0 means that no codec took the data.
struct Read {
    int result;
    std::string messages;
};

// Captures stderr only while the import runs. Decoding and closing happen later and need a capture
// of their own, and gtest allows just one at a time, so this must not be called inside another.
// `index` counts from 0.
Read readThrough(std::istream* stream, Image& image, int index)
{
    testing::internal::CaptureStderr();
    const int result = ImageCodec::Read(stream, image, "", "", index);
    return {result, testing::internal::GetCapturedStderr()};
}

Read readFile(const std::string& path, Image& image, int index)
{
    testing::internal::CaptureStderr();
    const int result = ImageCodec::Read(path, image, "", index);
    return {result, testing::internal::GetCapturedStderr()};
}

// Our page written as PPM and compared with pdftoppm's at 300 dpi.
std::string differenceToPdftoppm(Image& image, const std::string& pdf, int page)
{
    // Gives "0" when no pixel differs, otherwise the count of differing pixels or a text naming
    // the step that failed, so a caller comparing with "0" sees the cause in the failure message.
    // `page` counts from 1, as pdftoppm does.
    testsupport::TempDir dir;
    if (!ImageCodec::Write(dir.file("ours.ppm"), image))
        return "cannot write our page";
    const std::string number = std::to_string(page);
    // With -singlefile pdftoppm adds no page number to the name, so the output is exactly
    // peer.ppm.
    if (testsupport::run("pdftoppm -r 300 -singlefile -f " + number + " -l " + number + " " + quoted(pdf) + " " +
                         quoted(dir.file("peer")))
            .status != 0)
        return "pdftoppm failed";
    // The exit status is left aside because compare also returns non-zero for images that merely
    // differ; the printed metric decides.
    return testsupport::run(
               "compare -metric AE " + quoted(dir.file("ours.ppm")) + " " + quoted(dir.file("peer.ppm")) + " null:",
               true)
        .output;
}

// A codec probed after every other that records what it was offered.
class LastCodec : public ImageCodec
{
public:
    LastCodec() { registerCodec("last", this, false, true); }
    std::string getID() override { return "LAST"; }
    int readImage(std::istream* stream, Image&, const std::string&) override
    {
        // Four zeroed bytes with at most three read keep the text terminated even for shorter
        // data: a lone "%" is recorded as "%". Returning 0 then declines the data.
        char head[4] = {};
        stream->read(head, 3);
        offered = head;
        return 0;
    }
    bool writeImage(std::ostream*, Image&, int, const std::string&) override { return false; }

    std::string offered;
};

// A test-only binding of the script image: TestImage.new(w, h) makes an 8-bit
// gray image whose pixel (x, y) is x + 10 y.
XImage* newTestImage(int w, int h)
{
    // The image is handed to the caller, here the Lua binding. With one 8-bit sample per pixel a
    // row is w bytes. A size of 0 x 0 skips the loops and serves as the image without pixels.
    auto* image = new XImage;
    image->bps = 8;
    image->spp = 1;
    image->resize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->getRawData()[y * w + x] = uint8_t(x + 10 * y);
    // Differs from the 300 dpi the page script is asked for, so a test can tell whether the
    // resolution came from this image.
    image->setResolution(150, 150);
    return image;
}

int isEmptyImage(lua_State* L)
{
    // An argument that is no bound image gives false, not true, so a script asserting emptiness
    // cannot pass on a missing object.
    XImage* image = LuaWrapper::boundObject<XImage>(L, 1);
    lua_pushboolean(L, image && image->getRawData() == nullptr);
    return 1;
}

int openTestImage(lua_State* L)
{
    using namespace LuaWrapper;
    LuaClass<XImage>::declare("Image");
    DeclareToLua<XImage>(L, "TestImage");
    ExportToLua<FunctionWrapper_1_2<&newTestImage>>(L, "TestImage", "new");
    // Lets Lua's garbage collector destroy the images that newTestImage allocated.
    ExportToLua<DtorWrapper<XImage>>(L, nullptr, "__gc");
    lua_pushcfunction(L, isEmptyImage);
    lua_setfield(L, LUA_GLOBALSINDEX, "isEmptyImage");
    // The table left on the stack is the module's value, which is what `require 'TestImage'` hands
    // to the script.
    lua_getglobal(L, "TestImage");
    return 1;
}

void registerTestImage()
{
    // The static's initialiser runs a single time, so repeated calls register the module once; the
    // comma expression only supplies a value to store.
    static const bool once = (regmodule("TestImage", openTestImage), true);
    (void)once;
}

// A script that opens anything, counts three pages and adds `more`.
std::string threePageScript(const std::string& more)
{
    // The input is kept in the document table, which lets later functions in `more` reach the
    // stream as doc.input.
    return "function pdfOpen(input) return {input = input} end\n"
           "function pdfPages() return 3 end\n" +
           more;
}

}  // namespace

TEST(PDFImport, PagesThroughTheRegistryEqualPdftoppm)
{
    const Documents& docs = Documents::get();
    const struct {
        std::string file;
        int index, w, h;
    } cases[] = {
        {docs.three(), 2, 2550, 3300},
        {docs.three(), 0, 2550, 3300},
        {docs.turned(), 1, 3300, 2550},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " page " + std::to_string(c.index));
        Image image;
        const Read read = readFile(c.file, image, c.index);
        ASSERT_EQ(read.result, -3) << read.messages;
        EXPECT_EQ(image.decoderID, "PDF");
        ASSERT_NE(image.getCodec(), nullptr);
        // A one-bit 1 x 1 placeholder until the pixels are asked for.
        EXPECT_EQ(image.w, 1);
        EXPECT_EQ(image.h, 1);
        EXPECT_EQ(image.bps, 1);
        EXPECT_EQ(image.spp, 1);

        // Asking for the pixels triggers the decoding, which replaces the placeholder, so size and
        // depth are checked only afterwards. 2550 x 3300 at 300 dpi is 8.5 x 11 inches; the turned
        // page has the sides swapped.
        testing::internal::CaptureStderr();
        ASSERT_NE(image.getRawData(), nullptr);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(image.w, c.w);
        EXPECT_EQ(image.h, c.h);
        EXPECT_EQ(image.spp, 3);
        EXPECT_EQ(image.bps, 8);
        EXPECT_EQ(image.xres, 300);
        // Decoding on demand must not count as an edit of the image.
        EXPECT_FALSE(image.modified);
        EXPECT_EQ(differenceToPdftoppm(image, c.file, c.index + 1), "0");
    }
}

TEST(PDFImport, ImgtoolReadsEveryPage)
{
    const Documents& docs = Documents::get();
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        const auto info = testsupport::run(testsupport::imgtool() + " --index " + std::to_string(index) +
                                           " --info " + quoted(docs.turned()) + " 2>/dev/null");
        EXPECT_EQ(info.status, 0);
        // The line gives width, height, samples per pixel, bits per sample, both resolutions and
        // the codec. Only index 1 is the turned page, so a wrong page choice shows up as swapped
        // sides.
        EXPECT_EQ(info.output, index == 1 ? "3300 2550 3 8 300 300 PDF\n" : "2550 3300 3 8 300 300 PDF\n");
    }
    testsupport::TempDir dir;
    const auto copy = testsupport::run(testsupport::imgtool() + " --index 2 " + quoted(docs.three()) + " " +
                                       quoted(dir.file("page.png")) + " 2>/dev/null");
    EXPECT_EQ(copy.status, 0);
    EXPECT_EQ(testsupport::run("identify -format '%w %h' " + quoted(dir.file("page.png"))).output, "2550 3300");
}

TEST(PDFImport, AnIndexOutsideTheDocumentAttachesNothing)
{
    // Valid indexes are 0 to 2: 3 is the first one past the end, 40 is far beyond it and -1 lies
    // before the start. The page count is still returned, but positive, with no codec and no
    // pixels.
    for (int index : {3, 40, -1}) {
        SCOPED_TRACE(index);
        Image image;
        const Read read = readFile(Documents::get().three(), image, index);
        EXPECT_EQ(read.result, 3);
        EXPECT_EQ(image.getCodec(), nullptr);
        EXPECT_EQ(image.w, 0);
        EXPECT_EQ(image.getRawData(), nullptr);
    }
}

TEST(PDFImport, DataThatIsNotAPdfReachesTheNextCodec)
{
    LastCodec last;
    const struct {
        const char* why;
        std::string bytes;
        bool pdfTried;
    } cases[] = {
        {"PostScript", "%!PS-Adobe-3.0\n%%Pages: 1\nshowpage\n", true},
        {"garbage after a percent sign", "%\x01\x02garbage that is no document", true},
        {"a percent sign alone", "%", true},
        {"no percent sign", "plain text", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image image;
        std::istringstream stream(c.bytes);
        // Cleared for each case; otherwise a codec that was never asked could pass on what the
        // previous case left behind.
        last.offered.clear();
        const Read read = readThrough(&stream, image, 0);
        EXPECT_EQ(read.result, 0);
        EXPECT_EQ(last.offered, c.bytes.substr(0, 3)) << "the next codec gets the data from its start";
        if (c.pdfTried)
            EXPECT_THAT(read.messages, HasSubstr("failed to open PDF natively!"));
        else
            EXPECT_THAT(read.messages, Not(HasSubstr("PDF")));
    }
}

TEST(PDFImport, FailedOpensLeaveTheStreamWithTheCaller)
{
    const std::string pdf = testsupport::readFile(Documents::get().three());
    const struct {
        const char* why;
        std::string script;
    } cases[] = {
        {"no page script", "syntax error ("},
        {"pdfOpen raises", "function pdfOpen() error('broken') end"},
        {"pdfOpen gives no table", "function pdfOpen() return 'document' end"},
        {"pdfOpen closes the stream", threePageScript("").replace(40, 0, "input:close() ")},
        {"pdfOpen deletes the stream", threePageScript("").replace(40, 0, "input:delete() ")},
        {"no pages", "function pdfOpen() return {} end function pdfPages() return 0 end"},
        {"fewer than no pages", "function pdfOpen() return {} end function pdfPages() return -2 end"},
        {"pdfPages gives no number", "function pdfOpen() return {} end function pdfPages() return {} end"},
        {"pdfPages raises", "function pdfOpen() return {} end function pdfPages() error('no tree') end"},
        {"pdfInfo raises", threePageScript("function pdfInfo() error('no info') end")},
        {"the probe closes the stream",
         threePageScript("function pdfRasterize(doc) doc.input:close() return true end")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TestPageScript script(c.script);
        bool gone = false;
        auto* stream = new WatchedStream(pdf, gone);
        Image image;
        // The open fails, yet index 1 is drawn during the read itself: the count comes back
        // positive, no codec is attached and the image already has its full width instead of the 1
        // x 1 placeholder.
        const Read read = readThrough(stream, image, 1);
        EXPECT_THAT(read.messages, HasSubstr("failed to open PDF natively!"));
        // The system renderer drew the page at once; the stream is still ours.
        EXPECT_EQ(read.result, 3);
        EXPECT_EQ(image.getCodec(), nullptr);
        EXPECT_EQ(image.w, 2550);
        EXPECT_FALSE(gone);
        // Still a live stream that reads the whole document from its start.
        stream->clear();
        stream->seekg(0);
        std::string again(pdf.size(), '\0');
        stream->read(again.data(), std::streamsize(again.size()));
        EXPECT_EQ(stream->gcount(), std::streamsize(pdf.size()));
        // Compared as a bool so that a mismatch does not print the whole binary document.
        EXPECT_TRUE(again == pdf);
        // Ours to free, as no codec holds it. The checks above are EXPECTs, which carry on after a
        // failure, so this line is still reached.
        delete stream;
    }
}

TEST(PDFImport, TheReaderOwnsTheStreamOnceOpenAndClosesTheDocument)
{
    const std::string pdf = testsupport::readFile(Documents::get().three());
    const struct {
        const char* why;
        std::string close;
        const char* message;
    } cases[] = {
        {"pdfClose runs", "function pdfClose(doc) io.stderr:write('closing ', type(doc.input), '\\n') end",
         "closing userdata"},
        {"an error in pdfClose is reported", "function pdfClose() error('cannot close') end",
         "failed to close PDF: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TestPageScript script(threePageScript(c.close));
        bool gone = false;
        {
            Image image;
            // No pointer is kept: after a successful open the stream belongs to the reader, and
            // only the flag tells when it is freed.
            const Read read = readThrough(new WatchedStream(pdf, gone), image, 2);
            ASSERT_EQ(read.result, -3) << read.messages;
            EXPECT_FALSE(gone);
            testing::internal::CaptureStderr();
            // Detaching the codec closes the document, so pdfClose runs here, inside the capture.
            // At that point the script can still reach its input, which the first case shows by
            // printing its type.
            image.setCodec(nullptr);
            const std::string messages = testing::internal::GetCapturedStderr();
            EXPECT_THAT(messages, HasSubstr(c.message));
        }
        // Holds in both cases: an error raised by pdfClose is reported but does not keep the
        // stream from being freed.
        EXPECT_TRUE(gone) << "closing the state frees the stream";
    }
}

TEST(PDFImport, PagesTheScriptRasterisesAreTakenOver)
{
    registerTestImage();
    const std::string pdf = testsupport::readFile(Documents::get().three());
    // Opens pdfRasterize and leaves its end to each case. The function is called first as a probe
    // while opening, with `last` false, then for decoding, with `last` nil. Index 2 arrives as
    // page 3. An assertion failing in the probe makes the open fail, so the result is no longer
    // -3.
    const std::string checks =
        "local TestImage = require 'TestImage'\n"
        "function pdfRasterize(doc, page, dpi, a, b, probe, quality, last)\n"
        "  assert(page == 3 and dpi == 300 and a == false and b == true and quality == 10)\n"
        "  if probe then assert(last == false) return true end\n"
        "  assert(last == nil)\n";
    const struct {
        const char* why;
        std::string decode;  // the rest of pdfRasterize when decoding
        int w, h;
        const char* message;
    } cases[] = {
        {"the script's image", "  return TestImage.new(7, 5) end", 7, 5, ""},
        {"no image: the system renderer", "  return nil end", 2550, 3300, "system renderer"},
        {"an image without pixels: the system renderer",
         "  local i = TestImage.new(0, 0) return i end", 2550, 3300, "system renderer"},
        {"an error: the system renderer", "  error('cannot draw') end", 2550, 3300,
         "failed to get PDF image natively: "},
        {"the stream closed: no page", "  doc.input:close() return nil end", 0, 0, "closed the file"},
        {"the stream deleted: no page", "  doc.input:delete() return nil end", 0, 0, "closed the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TestPageScript script(threePageScript(checks + c.decode));
        bool gone = false;
        Image image;
        const Read read = readThrough(new WatchedStream(pdf, gone), image, 2);
        ASSERT_EQ(read.result, -3) << read.messages;
        // The system renderer says it is used only when developer notes are on.
        platform::setVerbosity(platform::Verbosity::Verbose);
        testing::internal::CaptureStderr();
        // Decodes now. The returned pointer is ignored because it may be null: when the script has
        // closed or deleted the stream, the system renderer has nothing to read and the size
        // becomes 0 x 0.
        image.getRawData();
        platform::setVerbosity(platform::Verbosity::Normal);
        // An empty expected text matches any output, so the first case is judged by its size and
        // pixels alone.
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.message));
        EXPECT_EQ(image.w, c.w);
        EXPECT_EQ(image.h, c.h);
        if (c.w == 7) {
            // Byte 4 * 7 + 6 = 34 is the last pixel, x = 6 and y = 4, whose value is 6 + 10 * 4 =
            // 46.
            EXPECT_EQ(image.getRawData()[4 * 7 + 6], 46);
            EXPECT_EQ(image.xres, 150);
        }
    }
    // The script's image object is left without pixels.
    TestPageScript script(threePageScript(checks + "  made = TestImage.new(7, 5) return made end\n"
                                                 "function pdfClose() assert(isEmptyImage(made)) "
                                                 "io.stderr:write('emptied\\n') end"));
    // Declared before the image, so the flag still exists whenever the reader frees the stream.
    bool gone = false;
    Image image;
    ASSERT_EQ(readThrough(new WatchedStream(pdf, gone), image, 2).result, -3);
    image.getRawData();
    testing::internal::CaptureStderr();
    image.setCodec(nullptr);
    // `made` is a global, so the object survives until pdfClose can inspect it. Were it not empty,
    // the assertion would raise before "emptied" is written. The capture starts after decoding,
    // which keeps other messages out of this exact comparison.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "emptied\n");
}
