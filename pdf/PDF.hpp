// The object model of the streaming PDF writer.
//
// Every object is written to the output as soon as it is complete and is never
// read back or rewritten, so a document of any number of pages needs memory for
// one page at a time. A PDFContext numbers, orders and owns the objects of one
// document; each object registers itself with the context's cross-reference
// table when it is constructed, so object numbers follow construction order.
//
// Ownership: the context owns its member objects, every page, font and image
// XObject; a page owns its content stream, a stream its length, a font its
// encoding and Unicode map; the ICC streams that images share belong to the
// context too. `pending`, the table's
// `objects` and the page tree's `kids` are plain pointers. The output stream
// belongs to the caller, who must keep it alive until the context is gone.
//
// Failures: a stream that fails while data is written is reported on standard
// error ("PDFCodec: invalid stream!") and its state is cleared so the rest of
// the document still gets written, but the context remembers the failure:
// PDFContext::finish() (and so PDFCodec::finish() and writeImage) then report
// false. The flag is never reset. Offsets past ten decimal digits fail the
// same way, loudly, rather than being cut.

#ifndef ONDREL_PDF_PDF_HPP
#define ONDREL_PDF_PDF_HPP

#include "image/Image.hpp"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <list>
#include <map>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

class PDFXref;
class PDFPage;
class PDFPages;
class PDFXObject;
class PDFColorspace;
class PDFFont;

// A number formatted for the page operators: fixed-point with `precision`
// digits, then trailing zeros and a trailing point stripped (612.0 -> 612,
// 595.276 -> 595.3 at precision 1; the sign of -0.04 stays: -0). A value
// that is not finite is written as 0, with a diagnostic.
class quantize
{
public:
    quantize(double value, int precision);
    const std::string& str() const { return text; }

private:
    std::string text;
};

std::ostream& operator<<(std::ostream& out, const quantize& q);

class PDFObject
{
public:
    explicit PDFObject(PDFXref& xref);
    virtual ~PDFObject() = default;
    PDFObject(const PDFObject&) = delete;
    PDFObject& operator=(const PDFObject&) = delete;

    // The body between the object header and "endobj".
    virtual void writeImpl(std::ostream& out) = 0;
    // The name under which the object is listed in a page's resources.
    virtual std::string resourceName() const;
    // The resource dictionary key ("/XObject", "/Font").
    virtual std::string resourceType() const;

    // "N G R"
    std::string indirectRef() const;

    PDFXref* xref;
    uint32_t number;
    uint32_t generation;
    int64_t offset;                // where the header was written; 0 until then
    std::list<PDFObject*> pending;  // written right after this object
};

// Writes the object and then its pending objects.
std::ostream& operator<<(std::ostream& out, PDFObject& object);

class PDFNumber : public PDFObject
{
public:
    explicit PDFNumber(PDFXref& xref) : PDFObject(xref), value(0) {}
    void writeImpl(std::ostream& out) override;
    uint64_t value;
};

class PDFStream : public PDFObject
{
public:
    // Registers the stream, then its length (numbers N and N + 1).
    explicit PDFStream(PDFXref& xref);
    void writeImpl(std::ostream& out) override;
    virtual void writeStreamTagsImpl(std::ostream& out);
    virtual void writeStreamImpl(std::ostream& out);

    PDFNumber length;
};

class PDFXref
{
public:
    explicit PDFXref(uint32_t base) : base(base), offset(0), failed(false) {}
    void write(std::ostream& out);

    uint32_t base;                   // highest object number of the file appended to; 0 for a new file
    std::vector<PDFObject*> objects;  // every object of the context, in number order
    int64_t offset;                  // where the "xref" line was written
    bool failed;                     // a write failed; sticky
};

std::ostream& operator<<(std::ostream& out, PDFXref& xref);

class PDFDocumentInfo : public PDFObject
{
public:
    explicit PDFDocumentInfo(PDFXref& xref) : PDFObject(xref) {}
    void writeImpl(std::ostream& out) override;
    std::string creator;
};

class PDFPages : public PDFObject
{
public:
    explicit PDFPages(PDFXref& xref) : PDFObject(xref), oldPages(0), oldCount(0), interleave(false) {}
    void writeImpl(std::ostream& out) override;

    int oldPages;  // old page tree: > 0 before the new pages, < 0 (negated) after them, 0 none
    int oldCount;
    std::vector<PDFPage*> kids;
    bool interleave;  // manual duplex: 1st, last, 2nd, second-to-last, ...
};

class PDFCatalog : public PDFObject
{
public:
    explicit PDFCatalog(PDFXref& xref) : PDFObject(xref), pages(nullptr) {}
    void writeImpl(std::ostream& out) override;

    PDFPages* pages;
    // Entries of the catalog appended to, copied unchanged ("/Key value" each);
    // empty for a new file.
    std::string inherited;
};

class PDFTrailer
{
public:
    void write(std::ostream& out);

    PDFXref* xref = nullptr;
    PDFCatalog* root = nullptr;
    PDFDocumentInfo* info = nullptr;
    std::string id1, id2;
    uint64_t prev = 0;
};

std::ostream& operator<<(std::ostream& out, PDFTrailer& trailer);

// The operators of one page, collected as text and written compressed when the
// page is written. Coordinates of textTo count from the top left; images are
// placed in PDF coordinates.
class PDFContentStream : public PDFStream
{
public:
    PDFContentStream(PDFXref& xref, PDFPage& page);

    void beginText(int render_mode);
    void endText();
    void textTo(double x, double y);
    void translateY(double& y) const;
    void setFillColor(double r, double g, double b);
    void showImage(const PDFXObject& object, double x, double y, double w, double h, int samples);
    void showText(PDFFont& font, const std::string& text, double size, const std::vector<int>* advances,
                  double scale);

    void writeStreamTagsImpl(std::ostream& out) override;
    void writeStreamImpl(std::ostream& out) override;

    PDFPage* page;
    std::string filter;
    std::ostringstream text;
    double lastX, lastY;
    double fontSize;
    std::string fontName;
    // The horizontal scaling (Tz) in force; like the font it is part of the
    // graphics state, which lasts from one text object to the next.
    double horizontalScale = 100;
    uint8_t procSets;  // 1 gray image, 2 colour image, 4 text

private:
    void addResource(PDFObject& object);
};

// Resources are listed by object number, so equal documents are equal bytes.
struct ByNumber {
    bool operator()(const PDFObject* a, const PDFObject* b) const { return a->number < b->number; }
};

class PDFPage : public PDFObject
{
public:
    PDFPage(PDFXref& xref, PDFPages& parent, double width, double height);
    void writeImpl(std::ostream& out) override;

    PDFPages* parent;
    double width, height;
    PDFContentStream content;
    std::set<PDFObject*, ByNumber> fonts;
    std::set<PDFObject*, ByNumber> xobjects;
};

// Counts the bytes passed on to the caller's stream, so object offsets are
// known even on an output that cannot tell its position (a pipe).
class PDFCountingBuffer : public std::streambuf
{
public:
    PDFCountingBuffer(std::streambuf* target, int64_t start) : target(target), count(start) {}
    int64_t position() const { return count; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;

private:
    std::streambuf* target;
    int64_t count;
};

class PDFContext
{
public:
    // prevXref 0 starts a new file; otherwise an incremental update is appended
    // after the last byte of `stream`, which then must hold the PDF file whose
    // cross-reference table starts at prevXref. An encrypted file, or one whose
    // catalog cannot be found, is refused: nothing is written and finish()
    // reports false.
    PDFContext(std::ostream* stream, const char* creator, const std::string& id1, const std::string& id2,
               uint64_t prevXref, uint32_t objBase, int oldPages, uint32_t oldCount, bool interleave);
    // Finishes the file (when finish() has not) and deletes every object.
    ~PDFContext();
    PDFContext(const PDFContext&) = delete;
    PDFContext& operator=(const PDFContext&) = delete;

    void beginPage(double width, double height);
    // Writes the last page, the fonts, the page tree, the catalog, the
    // cross-reference table and the trailer. True when every write succeeded;
    // later calls only repeat the result.
    bool finish();
    // False once any write failed or the context refused its file.
    bool good() const { return !xref.failed; }
    // Records a failed write: a diagnostic, the stream's state cleared so the
    // document goes on, the context's result false.
    void streamFailed();

    std::ostream* output;  // the caller's stream
    PDFCountingBuffer counter;
    std::ostream counted;
    std::ostream* stream;  // what the objects are written to: `counted`
    PDFXref xref;
    int imageCount;
    int fontCount;
    PDFDocumentInfo info;
    PDFPages pages;
    PDFCatalog catalog;
    PDFTrailer trailer;
    std::list<PDFPage*> pageList;
    PDFPage* currentPage;
    std::map<std::string, PDFFont*> fontMap;
    std::list<PDFXObject*> images;
    // The ICC profile streams of calibrated images, one per component count
    // (1 gray, 3 colour), written once, right after the first image that uses
    // it; null until then.
    std::array<PDFColorspace*, 4> colourProfiles{};

private:
    bool finished;
    bool refused;
};

// Reports a failed output stream on standard error, clears its state so the
// document can go on, and marks the table failed.
void checkStream(std::ostream& out, PDFXref& xref);

// A PDF name from caller's text: every byte outside '!'..'~' and every
// delimiter or '#' written as #xx.
std::string pdfName(const std::string& text);
// A PDF literal string body: '\', '(' and ')' preceded by a backslash.
std::string pdfString(const std::string& text);

// The ICC profile stream of a calibrated image: sRGB for three components,
// the gray profile with the sRGB tone curve for one.
class PDFColorspace : public PDFStream
{
public:
    PDFColorspace(PDFXref& xref, int components) : PDFStream(xref), components(components) {}
    void writeStreamTagsImpl(std::ostream& out) override;
    void writeStreamImpl(std::ostream& out) override;

    int components;
};

// An image XObject, written as soon as it is constructed.
class PDFXObject : public PDFStream
{
public:
    // Registers the object, picks the source (a converted RGB copy for more
    // than three samples, an 8-bit copy of a 16-bit image asked for as JPEG)
    // and writes the object to the context's stream.
    PDFXObject(PDFContext& context, Image& image, const std::string& options, int quality);

    std::string resourceName() const override;
    std::string resourceType() const override;
    void writeStreamTagsImpl(std::ostream& out) override;
    void writeStreamImpl(std::ostream& out) override;

    unsigned index;
    Image converted;
    Image* source;
    std::string options;
    std::string filter;
    int quality;
    int predictor;
    PDFColorspace* colorspace;  // the context's profile, when calibrated

private:
    PDFContext& context;
    // The Group 4 strip a lazily read TIFF page kept, written as the image's
    // CCITT data while the page is unchanged; null when the data is encoded.
    const std::string* keptFax = nullptr;
    bool keptFaxBlackIs1 = false;
    // The zlib stream of filtered rows a lazily read PNG page kept, written
    // as the image's Flate data under PNG predictors while the page is
    // unchanged; null when the data is encoded.
    const std::string* keptFlate = nullptr;

    std::string colorspaceEntry(const std::string& choice);
};

class PDFFontEncoding : public PDFObject
{
public:
    explicit PDFFontEncoding(PDFXref& xref) : PDFObject(xref) {}
    void writeImpl(std::ostream& out) override;
    std::map<uint8_t, uint32_t> differences;  // code -> code point
};

class PDFToUnicode : public PDFStream
{
public:
    PDFToUnicode(PDFXref& xref, PDFFontEncoding& encoding)
        : PDFStream(xref), filter("/FlateDecode"), encoding(&encoding)
    {
    }
    void writeStreamTagsImpl(std::ostream& out) override;
    void writeStreamImpl(std::ostream& out) override;

    std::string filter;
    PDFFontEncoding* encoding;
};

// A standard Type 1 font (not embedded) with its own byte codes.
class PDFFont : public PDFObject
{
public:
    // Takes its index from ++fontCount; fonts opened when this one is full
    // count there too.
    PDFFont(PDFXref& xref, const std::string& name, int& fontCount);
    ~PDFFont() override;

    void writeImpl(std::ostream& out) override;
    std::string resourceName() const override;
    std::string resourceType() const override;

    // The code of `c` in this font, assigning one when needed; 0 when every
    // code is taken.
    uint8_t codeFor(uint32_t c);
    // The font of this chain that carries `c` and its code there: the first
    // that already has it, else the first with a free code, opening a new font
    // of the same base font at the end of the chain when all are full.
    PDFFont& fontFor(uint32_t c, uint8_t& code);

    PDFXref* registry;
    PDFFontEncoding* encoding;
    PDFToUnicode* toUnicode;
    std::string name;
    unsigned index;
    std::array<uint8_t, 256> used;
    std::map<uint32_t, uint8_t> codes;
    // The next font of the same base font, opened when this one is full; owned.
    PDFFont* overflow;

private:
    int* counter;  // the context's fontCount
};

#endif
