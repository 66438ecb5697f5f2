// The document writer object of the script class "PDFCodec".

#include "kanlo/XPDFCodec.hpp"

#include "image/XImage.hpp"
#include "kanlo/DocumentFile.hpp"
#include "kanlo/KanloClasses.hpp"
#include "pdf/PDFCodec.hpp"
#include "pdf/TextLayer.hpp"

#include "platform/foundation/Paths.hpp"

#include <exception>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace {

// {\rtf1\ansi and a newline: 12 bytes.
constexpr char kRtfHead[] = "{\\rtf1\\ansi\n";

// HTML 4.01 Transitional with UTF-8 text: 197 bytes in four lines.
constexpr char kHtmlHead[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\n"
    "\"http://www.w3.org/TR/html4/loose.dtd\">\n"
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
    "</head><body>\n";

}  // namespace

XPDFCodec::XPDFCodec(std::string file, std::string format, std::string creator, std::optional<std::string> id1,
                     std::optional<std::string> id2, std::optional<unsigned> prevXref,
                     std::optional<unsigned> objBase, std::optional<unsigned> oldPages,
                     std::optional<unsigned> oldCount)
    : path(std::move(file)), stream(nullptr), format(std::move(format))
{
    const unsigned previous = prevXref.value_or(0);
    if (path == "-") {
        stream = &std::cout;
    } else {
        this->file = openDocumentFile(path, previous != 0);
        stream = this->file.get();
    }
    if (!stream || !stream->good())
        throw std::runtime_error("error opening file");

    if (this->format == "pdf")
        // The old page tree's number is signed: negative puts its pages last.
        pdf = std::make_unique<PDFCodec>(stream, creator.c_str(), id1.value_or(""), id2.value_or(""), previous,
                                         objBase.value_or(0), int(oldPages.value_or(0)), oldCount.value_or(0),
                                         false);
    else if (this->format == "rtf")
        *stream << kRtfHead;
    else if (this->format == "html")
        *stream << kHtmlHead;
}

XPDFCodec::~XPDFCodec()
{
    // A destructor reached from the collector must not throw; whatever goes
    // wrong while finishing is a failed document.
    bool written = false;
    try {
        if (format == "rtf")
            *stream << "}\n";
        else if (format == "html")
            *stream << "\n</body></html>\n";
        written = !pdf || pdf->finish();
        pdf.reset();
        stream->flush();
        written = stream->good() && written;
    } catch (const std::exception& e) {
        std::cerr << (file ? platform::printablePath(path) : "standard output") << ": " << e.what() << std::endl;
    }
    if (file)
        written = closeDocumentFile(*file) && written;
    if (!written)
        std::cerr << (file ? platform::printablePath(path) : "standard output") << ": writing the document failed"
                  << std::endl;
}

void XPDFCodec::beginPage(double width, double height)
{
    if (!pdf)
        return;
    pdf->beginPage(width, height);
    pageBegun = true;
}

// The writer itself ignores page content before its first page, with a
// diagnostic per call.
void XPDFCodec::showImage(XImage& image, double x, double y, double width, double height, int quality,
                          const std::string& compress)
{
    if (pdf)
        pdf->showImage(image, x, y, width, height, quality, compress);
}

bool XPDFCodec::overtext(const std::string& hocr, int xres, int yres, std::optional<int> page)
{
    // Without a page the words would have nowhere to go: refused at once
    // instead of one diagnostic per line of text.
    if (pdf && !pageBegun) {
        std::cerr << "PDFCodec: overtext before the first page; ignored" << std::endl;
        return false;
    }
    std::istringstream in(hocr);
    // A PDF gets the words as invisible text over its page and no text
    // output; the other formats get the text written out in their format.
    return ::overtext(in, pdf.get(), unsigned(xres), unsigned(yres), stream, pdf ? "" : format, page.value_or(1),
                      "", "");
}

void XPDFCodec::beginText()
{
    if (pdf)
        pdf->beginText(0);
}

void XPDFCodec::textTo(int x, int y)
{
    if (pdf)
        pdf->textTo(x, y);
}

void XPDFCodec::showText(const std::string& font, const std::string& text, int size)
{
    if (pdf)
        pdf->showText(font, text, size, nullptr);
}

void XPDFCodec::endText()
{
    if (pdf)
        pdf->endText();
}

void openPDFCodecClass(lua_State* L)
{
    using namespace LuaWrapper;
    DeclareToLua<XPDFCodec>(L, kKanloModule);
    // Nine arguments: past the numbered families, so the general form.
    ExportToLua<CtorWrapper<XPDFCodec, false, std::string, std::string, std::string, std::optional<std::string>,
                            std::optional<std::string>, std::optional<unsigned>, std::optional<unsigned>,
                            std::optional<unsigned>, std::optional<unsigned>>>(L, kKanloModule, "new");
    exportDestructor<XPDFCodec>(L);
    ExportToLua<MethodWrapper_0_2<XPDFCodec, &XPDFCodec::beginPage>>(L, kKanloModule, "beginPage");
    ExportToLua<MethodWrapper_0_7<XPDFCodec, &XPDFCodec::showImage>>(L, kKanloModule, "showImage");
    ExportToLua<MethodWrapper_1_4<XPDFCodec, &XPDFCodec::overtext>>(L, kKanloModule, "overtext");
    ExportToLua<MethodWrapper_0_0<XPDFCodec, &XPDFCodec::beginText>>(L, kKanloModule, "beginText");
    ExportToLua<MethodWrapper_0_2<XPDFCodec, &XPDFCodec::textTo>>(L, kKanloModule, "textTo");
    ExportToLua<MethodWrapper_0_3<XPDFCodec, &XPDFCodec::showText>>(L, kKanloModule, "showText");
    ExportToLua<MethodWrapper_0_0<XPDFCodec, &XPDFCodec::endText>>(L, kKanloModule, "endText");
}
