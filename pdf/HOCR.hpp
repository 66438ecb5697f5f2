// The hOCR reader and its layout analysis: styled, boxed text lines grouped
// into columns and put in reading order.
//
// The reader is a tolerant tag scanner, not an HTML parser: any element's
// title can set the current box (pixels of the page image, origin top left),
// b, strong, i, em and u set the style, br and the end of p end a line, and a
// span that starts left of the previous one starts a new line. Malformed
// markup never stops it; it writes warnings on standard error.
//
// Ownership: a TextlineSet owns the lines inserted into it and deletes them
// with itself. Nothing here keeps state between calls.

#ifndef ONDREL_PDF_HOCR_HPP
#define ONDREL_PDF_HOCR_HPP

#include <iosfwd>
#include <set>
#include <string>
#include <vector>

class PDFCodec;

// x1, y1 left and top; x2, y2 right and bottom.
struct BBox {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;

    bool valid() const { return x2 > x1 && y2 > y1; }
    // Grows a valid box to cover `other`; an invalid one becomes a copy of it.
    void extend(const BBox& other);
    float width() const { return x2 - x1; }
    float height() const { return y2 - y1; }
    float centreX() const { return (x1 + x2) * 0.5f; }
    float centreY() const { return (y1 + y2) * 0.5f; }
};

// Bit flags of a span's style.
struct Style {
    enum : int { Bold = 1, Italic = 2, Underline = 4 };
    int flags = 0;
};

bool operator==(const Style& a, const Style& b);
// "None", "Bold", "Italic" or "BoldItalic", then ",Underlined" when underlined.
std::ostream& operator<<(std::ostream& out, const Style& style);

// Bytes read under one box and one style: UTF-8 with entities still encoded.
struct Span {
    BBox bbox;
    Style style;
    std::string text;
};

class Textline;
class TextlineSet;

class Textline
{
public:
    explicit Textline(TextlineSet* owner) : owner(owner) {}

    // Adds a span to this line, the one `current` points to. A span that
    // starts left of the last span finishes this line: the line goes into
    // its owner and `current` to a new line that takes the span. Leading
    // blanks of a line are dropped; bytes under the same box and style as
    // the last span join it.
    void push_back(Textline*& current, Span span);

    // Draws the line as invisible text on the current page of `pdf` (may be
    // null) and writes it to `txt` (may be null) as "txt", "html" or "rtf"
    // (nothing for an empty format); `continues` says the next line goes on
    // with the same paragraph. Decodes the span texts in place and sets size.
    // The resolutions must be at least 1.
    void draw(PDFCodec* pdf, int xres, int yres, std::ostream* txt, const std::string& format, bool continues);

    TextlineSet* owner;  // not owning
    BBox bbox;
    std::vector<Span> spans;
    float size = 0;  // points, of the segment drawn last
    // The slope of the page's baselines (rows per column), for a line with
    // too few words on its baseline to measure its own tilt.
    float pageSlope = 0;
};

// Orders lines by the vertical centre of their box; equal centres keep their
// insertion order.
struct textline_sorter {
    bool operator()(const Textline* a, const Textline* b) const { return b->bbox.centreY() > a->bbox.centreY(); }
};

class TextlineSet
{
public:
    using Lines = std::multiset<Textline*, textline_sorter>;

    TextlineSet() = default;
    ~TextlineSet();
    TextlineSet(const TextlineSet&) = delete;
    TextlineSet& operator=(const TextlineSet&) = delete;

    // Takes ownership of a finished line. Past kMaxLines lines the line is
    // deleted instead, with one warning per set.
    void insert(Textline* line);
    const Lines& lines() const { return set; }

    // More lines than any printed page holds; the layout's cost grows with
    // the square of the line count, so a hostile page stops here.
    static constexpr size_t kMaxLines = 10000;

private:
    Lines set;
    bool full = false;
};

// 0x20, 0x09, 0x0A and 0x0D.
bool isMyBlank(unsigned char c);
// Decodes the character references of hOCR text in one pass: the named
// references amp, lt, gt, quot and apos and the numeric ones (decimal
// and hexadecimal, written as UTF-8). "&amp;lt;" gives "&lt;". A reference
// that is unknown, unterminated or names no Unicode scalar value stays as it
// is.
std::string htmlDecode(const std::string& s);
// The box of a title attribute (in double or single quotes) whose value
// starts with one word and four numbers: "bbox 10 20 300 40; x_wconf 93".
// All zero when there is no such title, a number is missing or a value is
// not finite or beyond kMaxCoordinate.
BBox parseBBox(const std::string& attributes);

// Pixels; far beyond any scanned page, small enough that every value derived
// from a box stays finite and inside the ranges the drawing converts to.
constexpr float kMaxCoordinate = 1000000;

// Reads a page's hOCR to the end of the stream into `lines`.
void readHOCR(std::istream& hocr, TextlineSet& lines);

struct LineToDraw {
    Textline* line;
    bool continues;  // the next line goes on with the same paragraph
};

// The lines of `lines` in reading order: grouped into clusters (columns and
// blocks), clusters side by side read from left to right, each with its
// paragraph flag.
std::vector<LineToDraw> readingOrder(const TextlineSet& lines);

#endif
