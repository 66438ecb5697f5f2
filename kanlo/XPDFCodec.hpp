// The script class "PDFCodec": one document written to a file or to standard
// output as PDF (through the PDF writer), as RTF or HTML whose text comes
// from hOCR, or under any other format name as the text layer's plain output
// of that format (for example "txt") with no head or tail of its own.
//
// Construction writes the start of the document (the PDF header, or the RTF
// or HTML head) and deletion the end; pages and text come in between. Page
// and text calls of a PDF document before its first "beginPage", and those of
// every other format, do nothing. Deleting the object reports on standard
// error a document whose writing failed (a full disk), since the script that
// deletes it has no result to look at.

#ifndef ONDREL_KANLO_XPDFCODEC_HPP
#define ONDREL_KANLO_XPDFCODEC_HPP

#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

class PDFCodec;
class XImage;

class XPDFCodec
{
public:
    // Writes to standard output for "-", appends a PDF update to the existing
    // file when prevXref is not 0 (numbering new objects after objBase, the
    // old page tree oldPages first among the kids, or last when negative as a
    // signed number, oldCount added to the page count), and otherwise starts
    // the file afresh. Throws std::runtime_error("error opening file") when
    // the output cannot be opened; nothing is left open then.
    XPDFCodec(std::string file, std::string format, std::string creator, std::optional<std::string> id1,
              std::optional<std::string> id2, std::optional<unsigned> prevXref, std::optional<unsigned> objBase,
              std::optional<unsigned> oldPages, std::optional<unsigned> oldCount);
    ~XPDFCodec();
    XPDFCodec(const XPDFCodec&) = delete;
    XPDFCodec& operator=(const XPDFCodec&) = delete;

    // Sizes and positions in points.
    void beginPage(double width, double height);
    void showImage(XImage& image, double x, double y, double width, double height, int quality,
                   const std::string& compress);
    // Lays the hOCR text of page `page` (1 when absent) as invisible text
    // over the current PDF page, or writes it to the document in its format.
    // False before the first page of a PDF document.
    bool overtext(const std::string& hocr, int xres, int yres, std::optional<int> page);
    void beginText();
    // y counts from the top of the page.
    void textTo(int x, int y);
    void showText(const std::string& font, const std::string& text, int size);
    void endText();

private:
    // The PDF writer once a page has begun, else null.
    PDFCodec* page();

    std::string path;
    std::unique_ptr<std::fstream> file;
    std::ostream* stream;
    std::string format;
    std::unique_ptr<PDFCodec> pdf;
    bool pageBegun = false;
};

#endif
