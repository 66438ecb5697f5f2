// The hOCR reader and its layout analysis.
//
// Reading keeps a stack of the start tags not yet closed, the current box and
// style and the line being filled. Bytes outside tags become one-byte spans
// that gather into the current line's last span while box and style stay the
// same, so blanks between words stay at the end of the word before them.
// Layout then groups the lines into clusters, reads clusters that lie side by
// side from left to right and decides for each line whether the next one
// continues its paragraph.

#include "pdf/HOCR.hpp"

#include "pdf/UTF8.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <locale>
#include <sstream>

namespace {

// Real hOCR nests a dozen elements deep; a closing tag searches the stack,
// so a page of unclosed tags would otherwise cost the square of its length.
constexpr size_t kMaxOpenTags = 256;
// Warnings of one page beyond which the reader only counts them.
constexpr int kMaxWarnings = 20;

// Reader warnings, capped per page.
class Warnings
{
public:
    ~Warnings()
    {
        if (count > kMaxWarnings)
            std::cerr << "Warning: " << count - kMaxWarnings << " further hOCR warnings of this page suppressed"
                      << std::endl;
    }
    std::ostream* next() { return ++count <= kMaxWarnings ? &std::cerr : nullptr; }

private:
    int count = 0;
};

std::string peelWhitespaceStr(const std::string& s, bool leading, bool trailing)
{
    size_t begin = 0, end = s.size();
    if (trailing)
        while (end > 0 && isMyBlank(static_cast<unsigned char>(s[end - 1])))
            --end;
    if (leading)
        while (begin < end && isMyBlank(static_cast<unsigned char>(s[begin])))
            ++begin;
    return s.substr(begin, end - begin);
}

std::string lowercaseStr(const std::string& s)
{
    std::string lower = s;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string sanitizeStr(const std::string& s)
{
    return peelWhitespaceStr(lowercaseStr(s), true, true);
}

// The element name of a tag's text: up to its first blank. HTML allows a
// line feed or a tab between the name and the attributes as well as a space.
std::string tagName(const std::string& s)
{
    const auto blank = std::find_if(s.begin(), s.end(), [](char c) { return isMyBlank(static_cast<unsigned char>(c)); });
    return std::string(s.begin(), blank);
}

// Whether the element name of a tag's text is `name`, without copying it.
bool hasTagName(const std::string& tag, const std::string& name)
{
    return tag.compare(0, name.size(), name) == 0 &&
           (tag.size() == name.size() || isMyBlank(static_cast<unsigned char>(tag[name.size()])));
}

bool isBlankText(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return isMyBlank(static_cast<unsigned char>(c)); });
}

bool approx(float a, float b, float tol)
{
    return b - tol <= a && a <= b + tol;  // false when any is not a number
}

// The numeric value of "&#...;" text between '#' and ';', or -1.
long numericReference(const std::string& digits)
{
    const bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
    const size_t start = hex ? 1 : 0;
    if (digits.size() <= start)
        return -1;
    long value = 0;
    for (size_t i = start; i < digits.size(); ++i) {
        const auto c = static_cast<unsigned char>(digits[i]);
        const int digit = std::isdigit(c) ? c - '0' : hex && std::isxdigit(c) ? std::tolower(c) - 'a' + 10 : -1;
        if (digit < 0)
            return -1;
        value = value * (hex ? 16 : 10) + digit;
        if (value > long(kLastCodePoint))
            return -1;
    }
    return value;
}

// The longest reference name we decode ("#x10FFFF" and "quot" fit).
constexpr size_t kMaxReferenceLength = 10;

bool decodeReference(const std::string& name, std::string& out)
{
    static const struct {
        const char* name;
        char value;
    } named[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& entity : named)
        if (name == entity.name) {
            out += entity.value;
            return true;
        }
    if (name.empty() || name[0] != '#')
        return false;
    const long value = numericReference(name.substr(1));
    if (value <= 0 || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    return EncodeUtf8(unsigned(value), out);
}

// Ends an element: clears its style flag, or for br and p ends the line.
void elementEnd(Style& style, Textline*& current, const std::string& tag)
{
    const std::string name = sanitizeStr(tag);
    if (name == "b" || name == "strong") {
        style.flags &= ~Style::Bold;
    } else if (name == "i" || name == "em") {
        style.flags &= ~Style::Italic;
    } else if (name == "u") {
        style.flags &= ~Style::Underline;
    } else if (name == "br" || name == "p") {
        TextlineSet* owner = current->owner;
        Textline* finished = current;
        current = new Textline(owner);
        owner->insert(finished);
    }
}

BBox clusterBox(const std::vector<Textline*>& cluster)
{
    BBox box;
    for (const Textline* line : cluster)
        box.extend(line->bbox);
    return box;
}

class Reader
{
public:
    explicit Reader(TextlineSet& lines) : lines(lines), current(new Textline(&lines)) {}
    ~Reader() { delete current; }

    void read(std::istream& in)
    {
        char byte;
        while (in.get(byte)) {
            if (collecting != Collecting::None && byte != '>') {
                tagText() += byte;
            } else if (collecting != Collecting::None) {
                const bool closing = collecting == Collecting::Closing;
                collecting = Collecting::None;
                closing ? closeTag() : startTag();
            } else if (byte == '<') {
                if (in.peek() == '/') {
                    closingTag.clear();
                    collecting = Collecting::Closing;
                } else {
                    pushTag();
                    collecting = Collecting::Open;
                }
            } else if (byte != '>') {
                // A '>' outside a tag (from a comment holding one, say) is
                // markup gone wrong, not text: it is skipped.
                current->push_back(current, Span{box, style, std::string(1, byte)});
            }
        }
        while (!open.empty()) {
            unclosed(open.back());
            open.pop_back();
        }
        Textline* last = current;
        current = nullptr;  // the set owns it now, also when inserting fails
        lines.insert(last);
    }

private:
    enum class Collecting { None, Open, Closing };

    std::string& tagText() { return collecting == Collecting::Closing ? closingTag : open.back(); }

    void pushTag()
    {
        if (open.size() == kMaxOpenTags) {
            unclosed(open.front());
            open.erase(open.begin());
        }
        open.emplace_back();
    }

    void unclosed(const std::string& tag)
    {
        const std::string name = tagName(tag);
        if (name.empty() || name[0] != '!')
            if (std::ostream* out = warnings.next())
                *out << "Warning: unclosed tag: '" << name << "'" << std::endl;
    }

    void closeTag()
    {
        closingTag.erase(0, 1);
        const auto match = std::find_if(open.rbegin(), open.rend(),
                                        [&](const std::string& tag) { return hasTagName(tag, closingTag); });
        if (match != open.rend()) {
            open.erase(std::next(match).base());
        } else if (std::ostream* out = warnings.next()) {
            *out << "Warning: no matching tag found to close: '" << closingTag << "'" << std::endl;
        }
        elementEnd(style, current, closingTag);
    }

    void startTag()
    {
        std::string& text = open.back();
        bool selfClosing = false;
        if (!text.empty() && text.back() == '/') {
            text.pop_back();
            selfClosing = true;
        }
        const std::string rawName = tagName(text);
        const std::string lowerName = lowercaseStr(rawName);
        if (lowerName == "br" || lowerName == "img" || lowerName == "meta")
            selfClosing = true;
        const std::string name = sanitizeStr(rawName);
        const BBox title = parseBBox(sanitizeStr(text.substr(rawName.size())));
        if (title.x2 > 0 && title.y2 > 0)
            box = title;
        if (name == "b" || name == "strong")
            style.flags |= Style::Bold;
        else if (name == "i" || name == "em")
            style.flags |= Style::Italic;
        else if (name == "u")
            style.flags |= Style::Underline;
        if (selfClosing) {
            const std::string tag = text;
            open.pop_back();
            elementEnd(style, current, tag);
        }
    }

    TextlineSet& lines;
    Textline* current;  // owned until it goes into `lines`
    BBox box;
    Style style;
    std::vector<std::string> open;  // texts of the start tags not yet closed
    std::string closingTag;
    Collecting collecting = Collecting::None;
    Warnings warnings;
};

}  // namespace

void BBox::extend(const BBox& other)
{
    if (!valid()) {
        *this = other;
        return;
    }
    x1 = std::min(x1, other.x1);
    y1 = std::min(y1, other.y1);
    x2 = std::max(x2, other.x2);
    y2 = std::max(y2, other.y2);
}

bool operator==(const Style& a, const Style& b)
{
    return a.flags == b.flags;
}

std::ostream& operator<<(std::ostream& out, const Style& style)
{
    static const char* const names[] = {"None", "Bold", "Italic", "BoldItalic"};
    out << names[style.flags & 3];
    if (style.flags & Style::Underline)
        out << ",Underlined";
    return out;
}

bool isMyBlank(unsigned char c)
{
    return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D;
}

std::string htmlDecode(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '&') {
            out += s[i++];
            continue;
        }
        // The ';' is looked for only as far as the longest reference
        // reaches: a text of '&'s would otherwise be searched to its end
        // for each of them.
        const auto from = s.begin() + std::ptrdiff_t(i + 1);
        const auto to = s.begin() + std::ptrdiff_t(std::min(s.size(), i + 2 + kMaxReferenceLength));
        const size_t end = size_t(std::find(from, to, ';') - s.begin());
        if (end < size_t(to - s.begin()) && decodeReference(s.substr(i + 1, end - i - 1), out)) {
            i = end + 1;
        } else {
            out += s[i++];
        }
    }
    return out;
}

BBox parseBBox(const std::string& attributes)
{
    size_t open = std::string::npos;
    for (size_t at = attributes.find("title="); at != std::string::npos; at = attributes.find("title=", at + 1)) {
        const char quote = at + 6 < attributes.size() ? attributes[at + 6] : '\0';
        if (quote == '"' || quote == '\'') {
            open = at + 6;
            break;
        }
    }
    if (open == std::string::npos)
        return {};
    const size_t close = attributes.find(attributes[open], open + 1);
    if (close == std::string::npos)
        return {};
    std::istringstream value(attributes.substr(open + 1, close - open - 1));
    value.imbue(std::locale::classic());
    std::string word;
    value >> word;
    float v[4] = {0, 0, 0, 0};
    for (float& number : v)
        if (!(value >> number)) {
            number = 0;
            break;
        }
    for (const float number : v)
        if (!std::isfinite(number) || std::fabs(number) > kMaxCoordinate)
            return {};
    return {v[0], v[1], v[2], v[3]};
}

TextlineSet::~TextlineSet()
{
    for (Textline* line : set)
        delete line;
}

void TextlineSet::insert(Textline* line)
{
    if (set.size() >= kMaxLines) {
        if (!full)
            std::cerr << "Warning: hOCR page has more than " << kMaxLines << " lines; the rest is left out"
                      << std::endl;
        full = true;
        delete line;
        return;
    }
    try {
        set.insert(line);
    } catch (...) {
        delete line;
        throw;
    }
}

void Textline::push_back(Textline*& current, Span span)
{
    if (spans.empty()) {
        span.text = peelWhitespaceStr(span.text, true, true);
        if (span.text.empty())
            return;
        bbox.extend(span.bbox);
        spans.push_back(std::move(span));
        return;
    }
    Span& last = spans.back();
    const bool sameBox = last.bbox.x1 == span.bbox.x1 && last.bbox.y1 == span.bbox.y1 &&
                         last.bbox.x2 == span.bbox.x2 && last.bbox.y2 == span.bbox.y2;
    // Blanks under another box are the indentation of pretty-printed hOCR,
    // read under a block's, paragraph's or line's title: they separate words
    // but must neither stretch the line over the whole block nor end it.
    if ((sameBox && last.style == span.style) || isBlankText(span.text)) {
        last.text += span.text;
        return;
    }
    if (last.bbox.x1 > span.bbox.x1) {
        current = new Textline(owner);
        owner->insert(this);
        current->push_back(current, std::move(span));
        return;
    }
    bbox.extend(span.bbox);
    spans.push_back(std::move(span));
}

void readHOCR(std::istream& hocr, TextlineSet& lines)
{
    Reader(lines).read(hocr);
}

std::vector<LineToDraw> readingOrder(const TextlineSet& lines)
{
    struct Cluster {
        std::vector<Textline*> lines;
        float centreX;
    };
    std::vector<Cluster> clusters;
    for (Textline* t : lines.lines()) {
        const float h = t->bbox.height();
        auto fits = [&](const Cluster& cluster) {
            const BBox& u = cluster.lines.back()->bbox;
            return (approx(t->bbox.x1, u.x1, 2 * h) || approx(t->bbox.x2, u.x2, 2 * h)) &&
                   t->bbox.y1 <= u.y2 + 2 * h && approx(h, u.height(), h / 3);
        };
        const auto home = std::find_if(clusters.begin(), clusters.end(), fits);
        if (home != clusters.end())
            home->lines.push_back(t);
        else
            clusters.push_back({{t}, 0});
    }

    // The overlap tests read the boxes in the order the clusters were made,
    // also after a sort has moved the clusters.
    std::vector<BBox> boxes;
    for (Cluster& cluster : clusters) {
        boxes.push_back(clusterBox(cluster.lines));
        cluster.centreX = boxes.back().centreX();
    }
    auto byCentreX = [](const Cluster& a, const Cluster& b) { return b.centreX > a.centreX; };
    for (size_t i = 0; i < boxes.size(); ++i) {
        // Clusters i..last overlap box i vertically, one after the other;
        // sorting that whole run once orders it as sorting each growing
        // prefix would.
        size_t last = i;
        for (size_t j = i; j < boxes.size(); ++j) {
            const int top = int(std::max(boxes[i].y1, boxes[j].y1));
            const int bottom = int(std::min(boxes[i].y2, boxes[j].y2));
            if (top >= bottom)
                break;
            last = j;
        }
        const auto first = clusters.begin() + std::ptrdiff_t(i);
        const auto end = clusters.begin() + std::ptrdiff_t(last) + 1;
        if (last > i && !std::is_sorted(first, end, byCentreX))
            std::sort(first, end, byCentreX);
    }

    // A line within the band of the cluster drawn before continues its
    // paragraph only when aligned with both of that cluster's edges; a line
    // beside it, in the next column, is free to.
    std::vector<LineToDraw> order;
    BBox prev;
    for (const Cluster& cluster : clusters) {
        BBox running;
        for (size_t k = 0; k < cluster.lines.size(); ++k) {
            Textline* l = cluster.lines[k];
            running.extend(l->bbox);
            bool continues = false;
            if (k + 1 < cluster.lines.size()) {
                const BBox& n = cluster.lines[k + 1]->bbox;
                const BBox& b = l->bbox;
                continues = n.y1 >= b.y1 && n.y1 <= b.y2 + 2 * b.height() && approx(n.x1, b.x1, b.width() / 10) &&
                            (!prev.valid() || b.y1 < prev.y1 || b.y1 > prev.y2 + 2 * prev.height() ||
                             b.x1 > prev.x2 || b.x2 < prev.x1 ||
                             (approx(b.x1, prev.x1, prev.width() / 10) && approx(b.x2, prev.x2, prev.width() / 10)));
            }
            order.push_back({l, continues});
        }
        prev = running;
    }
    return order;
}
