// PDF file structure: object framing, pages, page tree, catalog, document
// information, cross-reference table and trailer, for a new file and for an
// incremental update appended to an existing one.
//
// Objects are numbered in the order they are constructed and written in the
// order they are complete; the cross-reference table lists them by number, so
// it is written last, once every object has its offset.

#include "pdf/PDF.hpp"

#include "pdf/PDFAppend.hpp"
#include "pdf/PDFEncoders.hpp"

#include <charconv>
#include <iostream>
#include <ostream>

namespace {

// Cross-reference entries and startxref hold ten decimal digits.
constexpr int64_t kMaxOffset = 9999999999;

// std::to_chars ignores every locale, so no digit grouping can slip into object numbers or
// offsets. The largest 64-bit value has 20 digits and fits the buffer.
std::string decimal(uint64_t value)
{
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

// Pads with leading zeros, so padded(17, 10) gives "0000000017". A longer number is not cut, which
// is why offsets are compared with kMaxOffset before they matter.
std::string padded(uint64_t value, size_t digits)
{
    std::string text = decimal(value);
    return text.size() < digits ? std::string(digits - text.size(), '0') + text : text;
}

// tellp reports -1 for a failed stream or a target without positions, such as a pipe. That becomes
// 0, so callers can do arithmetic on the result.
int64_t position(std::ostream& out)
{
    const auto pos = out.tellp();
    return pos < 0 ? 0 : int64_t(pos);
}

// The header: the version line and a comment of bytes above 127, which tells
// transfer programs that the file is binary.
constexpr char kHeader[] = "%PDF-1.5\n%\xC9\xCC\n";

// '#' is listed with the delimiters because it introduces the escapes that pdfName writes, so a
// literal one has to be escaped itself.
bool isDelimiter(char c)
{
    switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%': case '#':
        return true;
    default:
        return false;
    }
}

}  // namespace

// Returns the name without its leading slash. "A B#1" becomes "A#20B#231".
std::string pdfName(const std::string& text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string name;
    for (char c : text) {
        // A plain char may be negative for bytes above 127, which would spoil both the range test
        // and the index into hex.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < '!' || byte > '~' || isDelimiter(c)) {
            name += '#';
            name += hex[byte >> 4];
            name += hex[byte & 15];
        } else {
            name += c;
        }
    }
    return name;
}

// Escapes only what would end or unbalance a literal string; the caller writes the enclosing
// parentheses. "a(b)" becomes "a\(b\)".
std::string pdfString(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        if (c == '\\' || c == '(' || c == ')')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

void checkStream(std::ostream& out, PDFXref& xref)
{
    if (!out.fail())
        return;
    std::cerr << "PDFCodec: invalid stream!" << std::endl;
    // Clearing the error lets later writes be attempted, so xref.failed is what keeps the failure
    // on record.
    out.clear();
    xref.failed = true;
}

// The table keeps a raw pointer to the object, which must therefore stay at its address until the
// table has been written. Because the object is added before it is numbered, the first one gets
// base + 1.
PDFObject::PDFObject(PDFXref& table) : xref(&table), generation(0), offset(0)
{
    table.objects.push_back(this);
    number = uint32_t(table.objects.size()) + table.base;
}

std::string PDFObject::resourceName() const
{
    return "";
}

std::string PDFObject::resourceType() const
{
    return "";
}

std::string PDFObject::indirectRef() const
{
    return decimal(number) + " " + decimal(generation) + " R";
}

std::ostream& operator<<(std::ostream& out, PDFObject& object)
{
    object.offset = position(out);
    out << decimal(object.number) << ' ' << decimal(object.generation) << " obj\n";
    object.writeImpl(out);
    out << "\nendobj\n";
    // Objects cannot nest, so writeImpl queues those that must follow and they are written here
    // after "endobj". Each keeps its own queue: a page brings out its content stream, which in
    // turn brings out its length.
    while (!object.pending.empty()) {
        out << *object.pending.front();
        object.pending.pop_front();
    }
    return out;
}

void PDFNumber::writeImpl(std::ostream& out)
{
    out << decimal(value);
}

PDFStream::PDFStream(PDFXref& table) : PDFObject(table), length(table) {}

void PDFStream::writeImpl(std::ostream& out)
{
    out << "<<";
    writeStreamTagsImpl(out);
    // The byte count is unknown until the data has been written, so the dictionary refers to a
    // separate number object that follows the stream.
    out << "/Length " << length.indirectRef() << ">>stream\n";
    const int64_t start = position(out);
    writeStreamImpl(out);
    out.flush();
    const int64_t end = position(out);
    out << "\nendstream ";
    // If the stream fails midway, end reads as 0 and lies before start. The length is then 0
    // instead of a negative difference wrapped to a huge unsigned number.
    length.value = uint64_t(end > start ? end - start : 0);
    pending.push_back(&length);
}

void PDFStream::writeStreamTagsImpl(std::ostream&) {}

void PDFStream::writeStreamImpl(std::ostream&) {}

void PDFDocumentInfo::writeImpl(std::ostream& out)
{
    out << "<</Creator(" << pdfString(creator) << ")/Producer(Varnholt PDF2)>>";
}

PDFPage::PDFPage(PDFXref& table, PDFPages& tree, double w, double h)
    : PDFObject(table), parent(&tree), width(w), height(h), content(table, *this)
{
}

namespace {

// One call writes one resource category, named by the first element, so a set must not mix kinds.
// No slashes are added here: resourceType and resourceName have to supply them.
void writeResources(std::ostream& out, const std::set<PDFObject*, ByNumber>& resources)
{
    if (resources.empty())
        return;
    out << (*resources.begin())->resourceType() << "<<";
    for (const PDFObject* resource : resources)
        out << resource->resourceName() << ' ' << resource->indirectRef();
    out << ">>";
}

}  // namespace

// Written only once the page's drawing is over, since fonts, xobjects and procSets must be
// complete by then. The sets are emptied afterwards, so a second write would list no resources. A
// procSets value of 5 gives /PDF/ImageB/Text.
void PDFPage::writeImpl(std::ostream& out)
{
    out << "<</Type/Page/Parent " << parent->indirectRef() << "/MediaBox[0 0 " << quantize(width, 1) << ' '
        << quantize(height, 1) << "]/Contents " << content.indirectRef() << "/Resources<</ProcSet[/PDF";
    if (content.procSets & 1)
        out << "/ImageB";
    if (content.procSets & 2)
        out << "/ImageC";
    if (content.procSets & 4)
        out << "/Text";
    out << "]";
    writeResources(out, fonts);
    writeResources(out, xobjects);
    out << ">>>>";
    pending.push_back(&content);
    fonts.clear();
    xobjects.clear();
}

// The existing page tree, if there is one, becomes a single kid beside the new pages. The sign of
// oldPages places it: 7 puts object 7 before them, -7 after them, and 0 means none. oldCount adds
// its pages to the total.
void PDFPages::writeImpl(std::ostream& out)
{
    out << "<</Type/Pages/Count " << decimal(uint64_t(kids.size()) + uint64_t(std::max(oldCount, 0))) << "/Kids[";
    bool written = false;
    auto reference = [&](const std::string& ref) {
        if (written)
            out << ' ';
        out << ref;
        written = true;
    };
    if (oldPages > 0)
        reference(decimal(uint64_t(oldPages)) + " 0 R");
    if (!interleave) {
        for (const PDFPage* page : kids)
            reference(page->indirectRef());
    } else {
        // Front sides were scanned first, the back sides then in reverse order.
        auto front = kids.begin();
        auto limit = kids.end();
        // Takes pages alternately from both ends: six pages come out as 1 6 2 5 3 4, five as 1 5 2
        // 4 3. The inner test keeps the middle page of an odd count from being listed twice.
        while (front < limit) {
            reference((*front)->indirectRef());
            if (limit - 1 != front) {
                --limit;
                reference((*limit)->indirectRef());
            }
            ++front;
        }
    }
    if (oldPages < 0)
        reference(decimal(uint64_t(-int64_t(oldPages))) + " 0 R");
    out << "]>>";
}

// The inherited text goes in verbatim, so it must consist of whole dictionary entries. The
// constructor fills it only when appending.
void PDFCatalog::writeImpl(std::ostream& out)
{
    out << "<</Type/Catalog/Pages " << pages->indirectRef() << inherited << ">>";
}

void PDFXref::write(std::ostream& out)
{
    // Kept for the trailer, which repeats it under startxref; the table must therefore be written
    // first.
    offset = position(out);
    const bool fresh = base == 0;
    // Three objects give "0 4" in a new file, counting the free entry for object 0, and "13 3" in
    // an update with base 12.
    out << "xref\n" << (fresh ? "0" : decimal(uint64_t(base) + 1)) << ' '
        << decimal(objects.size() + (fresh ? 1 : 0)) << "\n";
    if (fresh)
        out << "0000000000 65535 f \n";
    for (const PDFObject* object : objects) {
        if (object->offset > kMaxOffset) {
            std::cerr << "PDFCodec: object " << object->number << " lies beyond the " << kMaxOffset
                      << " bytes a cross-reference entry can address" << std::endl;
            failed = true;
        }
        // Readers find an entry by multiplying, so each must be exactly 20 bytes; the space before
        // the line feed is part of that width.
        out << padded(uint64_t(object->offset), 10) << ' ' << padded(object->generation, 5) << " n \n";
    }
}

std::ostream& operator<<(std::ostream& out, PDFXref& xref)
{
    xref.write(out);
    return out;
}

void PDFTrailer::write(std::ostream& out)
{
    // Size is one more than the highest object number: base 12 with three new objects gives 16.
    out << "trailer<</Size " << decimal(uint64_t(xref->base) + xref->objects.size() + 1) << "/Root "
        << root->indirectRef();
    if (prev != 0)
        out << "/Prev " << decimal(prev);
    out << "/Info " << info->indirectRef();
    if (!id1.empty() || !id2.empty()) {
        out << "/ID[";
        for (const std::string* id : {&id1, &id2}) {
            if (id->empty())
                continue;
            out << '<';
            const char* bytes = id->data();
            EncodeHex(out, bytes, id->size());
            out << '>';
        }
        out << "]";
    }
    if (xref->offset > kMaxOffset) {
        std::cerr << "PDFCodec: the cross-reference table lies beyond the " << kMaxOffset
                  << " bytes startxref can address" << std::endl;
        xref->failed = true;
    }
    out << ">>\nstartxref\n" << decimal(uint64_t(xref->offset)) << "\n%%EOF\n";
    out.flush();
}

std::ostream& operator<<(std::ostream& out, PDFTrailer& trailer)
{
    trailer.write(out);
    return out;
}

// The character counts only once the target has accepted it, so offsets never run ahead of the
// output. An end-of-file argument writes nothing and reports success.
PDFCountingBuffer::int_type PDFCountingBuffer::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    if (traits_type::eq_int_type(target->sputc(traits_type::to_char_type(c)), traits_type::eof()))
        return traits_type::eof();
    ++count;
    return c;
}

std::streamsize PDFCountingBuffer::xsputn(const char* s, std::streamsize n)
{
    // A short write adds just the part that was taken.
    const std::streamsize written = target->sputn(s, n);
    count += written;
    return written;
}

int PDFCountingBuffer::sync()
{
    return target->pubsync();
}

// Answers only the query tellp makes, from the running count; real seeks fail. Offsets thus work
// even when the target cannot report a position.
PDFCountingBuffer::pos_type PDFCountingBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                       std::ios_base::openmode which)
{
    if (off == 0 && dir == std::ios_base::cur && (which & std::ios_base::out))
        return pos_type(off_type(count));
    return pos_type(off_type(-1));
}

namespace {

// Where the update starts: the end of the existing file.
int64_t appendPosition(std::ostream& out)
{
    out.seekp(0, std::ios_base::end);
    return position(out);
}

// Whether an update can go after `end`, the end of the file to append to,
// and if so the entries its catalog passes on.
bool canAppend(std::ostream& target, int64_t end, uint64_t prevXref, std::string& inherited)
{
    if (target.fail() || end <= 0) {
        std::cerr << "PDFCodec: cannot find the end of the file to append to; refusing to append" << std::endl;
        return false;
    }
    return readAppendedCatalog(target, prevXref, inherited);
}

}  // namespace

// A prevXref of 0 starts a new file; otherwise the count begins at the existing file's end, so
// offsets are valid for the whole file. The creator must be set before the information object is
// written on the last line.
PDFContext::PDFContext(std::ostream* target, const char* creator, const std::string& id1, const std::string& id2,
                       uint64_t prevXref, uint32_t objBase, int oldPages, uint32_t oldCount, bool interleave)
    : output(target), counter(target->rdbuf(), prevXref == 0 ? position(*target) : appendPosition(*target)),
      counted(&counter), stream(&counted), xref(objBase), imageCount(0), fontCount(0), info(xref), pages(xref),
      catalog(xref), currentPage(nullptr), finished(false), refused(false)
{
    // A global locale could otherwise put grouping marks or a decimal comma into numbers written
    // with <<.
    counted.imbue(std::locale::classic());
    info.creator = creator ? creator : "";
    pages.oldPages = oldPages;
    pages.oldCount = int(oldCount);
    pages.interleave = interleave;
    catalog.pages = &pages;
    trailer.xref = &xref;
    trailer.root = &catalog;
    trailer.info = &info;
    trailer.id1 = id1;
    trailer.id2 = id2;
    trailer.prev = prevXref;

    if (prevXref == 0) {
        counted.write(kHeader, sizeof kHeader - 1);
    } else if (!canAppend(*target, counter.position(), prevXref, catalog.inherited)) {
        // Writing on would turn a file we cannot continue into a broken one.
        refused = true;
        xref.failed = true;
        return;
    }
    counted << info;
}

// Starting a page writes out the one before it, so only the latest page can still be drawn on.
// Pages stay in memory because the page tree and cross-reference table still point to them.
void PDFContext::beginPage(double width, double height)
{
    if (refused || finished)
        return;
    if (currentPage)
        counted << *currentPage;
    currentPage = new PDFPage(xref, pages, width, height);
    pages.kids.push_back(currentPage);
    pageList.push_back(currentPage);
}

bool PDFContext::finish()
{
    if (finished || refused)
        return good();
    // Set before writing, so the call from the destructor does not write the ending twice.
    finished = true;
    if (currentPage)
        counted << *currentPage;
    for (auto& [name, font] : fontMap)
        for (PDFFont* f = font; f; f = f->overflow)
            counted << *f;
    // The order matters: the table needs the offsets of pages and catalog, and the trailer needs
    // that of the table.
    counted << pages << catalog << xref << trailer;
    counted.flush();
    if (counted.fail() || output->fail()) {
        std::cerr << "PDFCodec: invalid stream!" << std::endl;
        xref.failed = true;
    }
    return good();
}

void PDFContext::streamFailed()
{
    checkStream(counted, xref);
}

PDFContext::~PDFContext()
{
    // Must precede the deletions, since writing the table visits every object. The result is
    // dropped here, so a caller who wants it calls finish() first.
    finish();
    for (PDFPage* page : pageList)
        delete page;
    for (auto& [name, font] : fontMap)
        delete font;
    for (PDFXObject* image : images)
        delete image;
    for (PDFColorspace* profile : colourProfiles)
        delete profile;
}
