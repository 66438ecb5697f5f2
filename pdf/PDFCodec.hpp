// The PDF writer interface, also the image codec "pdf".
//
// A writer codec exists for one document: construction starts the file (the
// header and the information object, or for an append the update after the
// existing file's last byte), beginPage and the content operations fill the
// pages, and finish() or the destructor complete it. The output stream
// belongs to the caller and must outlive the codec; the codec never closes it.
// The content operations act on the page begun last; before the first
// beginPage they write a diagnostic and do nothing.
//
// Failures: a stream that fails is reported on standard error and the
// document goes on being written, but finish() then returns false (and so
// does writeImage); the codec never resets that state. An append to an
// encrypted file, or to one without a cross-reference section at prevXref, is
// refused: nothing is written and finish() returns false.
//
// The registered prototype writes one-image documents (writeImage) and reads
// PDF files (readImage). Reading hands the file to the page script
// "PDF.vxr" in a private Lua state and attaches a reader codec for one page
// to the image; the reader rasterises the page on the first request for its
// pixels, through the script when it offered to, otherwise through the
// system's PDF renderer. The reader owns its Lua state, which owns the input
// stream once the file has opened; deleting the image deletes the reader,
// which closes the document and the state and so frees the stream.

#ifndef ONDREL_PDF_PDF_CODEC_HPP
#define ONDREL_PDF_PDF_CODEC_HPP

#include "image/ImageCodec.hpp"
#include "scripting/LuaWrapper.hpp"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

class Image;
class PDFContext;

class PDFCodec : public ImageCodec
{
public:
    // The registry's prototype.
    PDFCodec();
    // A writer. prevXref 0 starts a new file; otherwise the update is appended
    // to the file in `stream` whose newest cross-reference section is at
    // prevXref, numbering new objects from objBase + 1, with the old page tree
    // (object oldPages) before the new pages, after them when negative, or not
    // at all when 0, and oldCount added to the page count. `interleave` orders
    // the new pages as a manual duplex scan: 1st, last, 2nd, second-to-last...
    PDFCodec(std::ostream* stream, const char* creator, const std::string& id1, const std::string& id2,
             uint64_t prevXref, unsigned objBase, int oldPages, unsigned oldCount, bool interleave);
    // A reader of page `pageIndex` (from 0) of the document the page script
    // opened in `luaState` from `input`; readImage sets it up.
    PDFCodec(std::istream* input, lua_State* luaState, LuaWrapper::LuaTable document, unsigned pageIndex);
    // A writer finishes the document when finish() has not; a reader closes
    // the document and its Lua state.
    ~PDFCodec() override;

    std::string getID() override;
    using ImageCodec::readImage;
    // Opens the PDF in `stream` and attaches a reader for page `index` (from
    // 0) to `image`, a 1 x 1 one-bit placeholder until it is decoded. Returns
    // 0 when the data are not a PDF, and minus the page count when a reader
    // was attached (the reader then owns the stream). The page count comes
    // back positive, the stream staying with the caller, when the page script
    // cannot open the file (the system renderer then draws the page at once)
    // and when the index lies outside the document (the image is left empty).
    int readImage(std::istream* stream, Image& image, const std::string& options, int index) override;
    // Rasterises the reader's page into the image.
    void decodeNow(Image* image) override;
    // A complete one-page document of the image, the page sized by the image's
    // resolution (0 counting as 72 dpi). False when the output failed.
    bool writeImage(std::ostream* stream, Image& image, int quality, const std::string& compress) override;

    // Writes out the previous page and starts a new one, sizes in points.
    void beginPage(double width, double height);
    // Render mode 0 fills, 3 is invisible.
    void beginText(int render_mode);
    void endText();
    // Text position in points, y counted from the top of the page.
    void textTo(double x, double y);
    void setFillColor(double r, double g, double b);
    // Encodes and writes the image at once and draws it with its lower-left
    // corner at (x, y), scaled to w x h points (PDF coordinates, y upwards).
    // Options: an encoding ("none", "flate", "jpeg", "jpeg2000", "ccitt",
    // "ascii85", "hex"), a colour space ("device", "calibrated", "icc") and
    // the JPEG codec's words. An image of more than three samples is written
    // from an RGB copy; rows with padding are packed in place.
    void showImage(Image& image, double x, double y, double w, double h, int quality, const std::string& compress);
    // Shows UTF-8 text in a standard font ("Helvetica", "Courier" and their
    // bold and oblique styles); `advances` (thousandths of the size, may be
    // null) moves each following glyph left. `scale` stretches the glyphs
    // horizontally, in percent of their width; it stays set on the page only
    // until text is shown with another scale.
    void showText(const std::string& font, const std::string& text, double size,
                  const std::vector<int>* advances = nullptr, double scale = 100);
    // Completes the document: the last page, the fonts, the page tree, the
    // catalog, the cross-reference table and the trailer. True when every
    // write succeeded; later calls repeat the result.
    bool finish();

private:
    bool havePage(const char* operation);
    // The input stream while the script's "istream" object still holds it,
    // else null.
    std::istream* liveInput();
    // Closes the document ("pdfClose") and the reader's Lua state, which frees
    // the input stream.
    void closeReader();

    PDFContext* context;

    // Reader fields.
    lua_State* luaState = nullptr;
    std::istream* input = nullptr;
    LuaWrapper::LuaTable document;
    // Registry reference that keeps the script's "istream" object alive.
    int inputAnchor = 0;
    unsigned pageIndex = 0;
    unsigned dpi = 0;
    // The script offered to rasterise the page when the file was opened.
    bool scriptRaster = false;
};

// The prototype registered under "pdf".
PDFCodec& pdf_loader();

// Sets up the codecs of a program, once at start-up before other threads run:
// registers every codec of the system, the PDF codec included, and hands the
// JPEG codec the pixel steps it finishes an Exif orientation and a reduction
// with. Every program of the project (the application, imgtool, scantool,
// the benchmarks, the standalone interpreter) calls it, so a photo taken on
// its side reads upright in each.
void registerAllCodecs();

#endif
