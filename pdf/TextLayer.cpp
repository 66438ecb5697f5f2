// The invisible text layer: each hOCR line drawn in render mode 3 where its
// words lie on the page image, and its text handed to the text export.
//
// A line is cut into segments where the gap between two spans or a change of
// size or baseline says a new block of text begins; each segment is one PDF
// text object with one font size estimated from the box heights and one
// baseline. Within a segment the glyphs advance by the standard font's
// widths, and TJ adjustments pull each span's first glyph to the span's left
// edge. The adjustments are smoothed over neighbouring glyphs so that no
// single gap betrays the estimate, and a large jump starts a new chunk with
// its own absolute position instead.

#include "pdf/TextLayer.hpp"

#include "pdf/HOCR.hpp"
#include "pdf/PDFCodec.hpp"
#include "pdf/TextExport.hpp"
#include "pdf/UTF8.hpp"
#include "pdf/UnicodeMap.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <type_traits>

namespace {

constexpr int kInvisible = 3;  // PDF text render mode: neither fill nor stroke
constexpr float kPointsPerInch = 72;
// Dots per inch beyond any scanner; keeps the resolutions inside an int.
constexpr unsigned kMaxResolution = 1000000;
// An adjustment past this many thousandths of the size starts a new chunk
// with its own text position.
constexpr int kChunkJump = 200;
// Adjustments this small are shared out to the neighbours and dropped.
constexpr int kSmallAdjustment = 7;
// The largest adjustment kept, in thousandths of the size: a thousand times
// the font size, more than a page is wide, and safely inside an int.
constexpr float kMaxAdjustment = 1000000;
constexpr unsigned kEmDash = 0x2014;

// v rounded to the nearest multiple of q, halves away from zero; v / q is
// taken as a real number also for integers (9 to a multiple of 2 gives 10).
template <typename T>
T quantize(T v, T q)
{
    using Real = std::conditional_t<std::is_integral_v<T>, double, T>;
    const Real ratio = Real(v) / Real(q);
    // Adding zero turns the -0 that 0 rounds to into 0, for tidy operators.
    return v > 0 ? T(Real(q) * std::floor(ratio + Real(0.5))) : T(Real(q) * std::ceil(ratio - Real(0.5)) + Real(0));
}

unicode_entry lookupGlyph(unsigned cp)
{
    if (cp < unicode_map_size)
        return unicode_map[cp];
    return {nullptr, 0, kExtentAscender};
}

bool isBlankGlyph(unsigned cp)
{
    return cp < 0x80 && isMyBlank(static_cast<unsigned char>(cp));
}

// HTML collapses white space: a line feed and indentation between two words
// of pretty-printed hOCR is one space, not a line break inside a line.
std::string collapseBlanks(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    bool inBlank = false;
    for (const char c : text) {
        const bool blank = isMyBlank(static_cast<unsigned char>(c));
        if (!blank || !inBlank)
            out += blank ? ' ' : c;
        inBlank = blank;
    }
    return out;
}

// The number of code points before the trailing blanks.
size_t withoutTrailingBlanks(const std::vector<unsigned>& points)
{
    size_t n = points.size();
    while (n > 0 && isBlankGlyph(points[n - 1]))
        --n;
    return n;
}

// The glyphs of one segment that share one font and underline state.
class Queue
{
public:
    Queue(PDFCodec* pdf, std::ostream* txt, const std::string& format, float size, float y)
        : pdf(pdf), txt(txt), format(&format), size(size), y(y)
    {
    }

    void flush(bool lineEnd, bool continues);

    PDFCodec* pdf;
    std::ostream* txt;
    const std::string* format;
    std::vector<unsigned> glyphs;
    std::vector<int> adjustments;  // entry i between glyph i and i + 1, as TJ numbers
    std::vector<float> positions;  // points from the left of the page, per glyph
    float size;
    float y;  // the baseline, points from the top of the page
    std::string font;
    bool underline = false;
    bool lineStart = true;
    bool endedBlank = false;  // the text written last ended with a blank

private:
    void writeChunks();
};

void Queue::flush(bool lineEnd, bool continues)
{
    if (glyphs.empty())
        return;
    if (txt && !format->empty()) {
        // Pretty-printed hOCR leaves the blank between two words at the end of
        // the first; a second one would double it.
        const bool separate = !lineStart && !endedBlank && !isBlankGlyph(glyphs.front());
        writeTextRun(*txt, *format, {glyphs, font, underline, separate, lineEnd, continues});
    }
    if (pdf)
        writeChunks();
    endedBlank = isBlankGlyph(glyphs.back());
    glyphs.clear();
    adjustments.clear();
    positions.clear();
    lineStart = false;
}

void Queue::writeChunks()
{
    const size_t m = std::min(adjustments.size(), glyphs.size() - 1);
    std::vector<int64_t> a(adjustments.begin(), adjustments.begin() + std::ptrdiff_t(m));

    // Share each adjustment with its neighbours, in proportion to their size.
    for (size_t i = 0; i < m; ++i) {
        const size_t lo = i > 0 ? i - 1 : i;
        const size_t hi = std::min(i + 1, m - 1);
        int64_t total = 0, weights = 0;
        int64_t weight[3];
        for (size_t k = lo; k <= hi; ++k) {
            total += a[k];
            weight[k - lo] = std::llabs(a[k]) + 100;
            weights += weight[k - lo];
        }
        for (size_t k = lo; k <= hi; ++k)
            a[k] = total * weight[k - lo] / weights;
    }
    // Move adjustments behind the spaces, where the gap between words is, and
    // drop the small ones into their neighbours.
    for (size_t i = 0; i < m; ++i) {
        if (i + 1 < m && glyphs[i + 1] == ' ') {
            a[i + 1] += a[i];
            a[i] = 0;
        }
        if (a[i] == 0)
            continue;
        if (std::llabs(a[i]) <= kSmallAdjustment) {
            const int64_t half = a[i] / 2;
            if (i > 0 && a[i - 1] != 0)
                a[i - 1] += half;
            if (i + 1 < m)
                a[i + 1] += half;
            a[i] = 0;
        } else {
            a[i] = quantize<int64_t>(a[i], 2);
        }
    }

    std::string chunk;
    std::vector<int> list;
    size_t start = 0;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        appendGlyph(glyphs[i], chunk);
        const int64_t k = i < m ? std::clamp<int64_t>(a[i], -int64_t(kMaxAdjustment), int64_t(kMaxAdjustment)) : 0;
        list.push_back(int(k));
        if (std::llabs(k) > kChunkJump || i + 1 == glyphs.size()) {
            list.pop_back();
            pdf->textTo(quantize(positions[start], 1.0f), quantize(y, 1.0f));
            pdf->showText(font, chunk, size, &list);
            chunk.clear();
            list.clear();
            start = i + 1;
        }
    }
}

struct GlyphTraits {
    bool ascender = false;
    bool descender = false;
    bool noBody = true;  // also for a span without code points
};

GlyphTraits traitsOf(const std::vector<unsigned>& points)
{
    GlyphTraits traits;
    for (const unsigned cp : points) {
        const uint8_t flags = lookupGlyph(cp).extent_flags;
        traits.ascender |= (flags & kExtentAscender) != 0;
        traits.descender |= (flags & kExtentDescender) != 0;
        traits.noBody &= (flags & kExtentNoBody) != 0;
    }
    return traits;
}

// A font size in points from the average size sample: fine steps for small
// text, whole points for body text, even points for headings.
float roundedSize(float sum, int samples)
{
    const float size = samples > 0 ? sum / float(samples) : 0;
    if (size < 1)
        return 1;
    if (size < 9)
        return quantize(size, 0.2f);
    if (size < 14)
        return std::floor(size);
    return quantize(size, 2.0f);
}

// The spread of a list of ratios: its upper sixth over its lower sixth
// (sorts the list).
float spread(std::vector<float>& ratios)
{
    const size_t n = ratios.size();
    std::sort(ratios.begin(), ratios.end());
    return ratios[n / 6] > 0 ? ratios[n - n / 6 - 1] / ratios[n / 6] : 0;
}

// Whether the segment is set in a monospaced font. Each span's box is
// compared with the width its text would have in Helvetica and in Courier:
// the font whose widths explain the boxes best, with the least spread of the
// ratios, is the one used. Narrow and wide glyphs (Helvetica widths of at
// most 300 or at least 750) must be there to tell the two apart.
bool monospaced(const std::vector<Span>& spans, const std::vector<std::vector<unsigned>>& decoded, size_t first,
                size_t end)
{
    static const WidthTable kHelvetica = widthTable("Helvetica");
    int telling = 0;
    std::vector<float> proportional, fixed;  // box width over set width, per letter
    for (size_t k = first; k < end; ++k) {
        const std::vector<unsigned> points(decoded[k].begin(),
                                           decoded[k].begin() + std::ptrdiff_t(withoutTrailingBlanks(decoded[k])));
        float helvetica = 0;
        for (const unsigned cp : points)
            helvetica += glyphWidth(kHelvetica, cp);
        const float courier = 600.0f * float(points.size());
        const float width = spans[k].bbox.width();
        if (points.empty() || width <= 0)
            continue;
        for (const unsigned cp : points) {
            if (lookupGlyph(cp).extent_flags & kExtentNoBody)
                continue;
            if (cp < helvetica_metrics.size() && (helvetica_metrics[cp] <= 300 || helvetica_metrics[cp] >= 750))
                ++telling;
            proportional.push_back(width / helvetica);
            fixed.push_back(width / courier);
        }
    }
    const size_t n = fixed.size();
    if (n < 8 || telling < 4)
        return false;
    const float fixedSpread = spread(fixed), proportionalSpread = spread(proportional);
    const float median = fixed[n / 2];
    return fixed[n / 6] >= 0.8 * median && 1.2 * median >= fixed[n - n / 6 - 1] && fixedSpread < proportionalSpread;
}

std::string fontOf(bool mono, Style style)
{
    static const char* const faces[] = {"", "-Bold", "-Oblique", "-BoldOblique"};
    int face = style.flags & (Style::Bold | Style::Italic);
    if (style.flags & ~(Style::Bold | Style::Italic | Style::Underline)) {
        std::cerr << "unknown font style: " << style << std::endl;
        face = 0;
    }
    return std::string(mono ? "Courier" : "Helvetica") + faces[face];
}

struct Target {
    PDFCodec* pdf;
    int xres, yres;
    std::ostream* txt;
    const std::string& format;
};

// Cuts the segment that starts at span `first`, draws it and returns the
// span that starts the next one. `decoded` holds each span's code points;
// the segment's trailing blanks are removed from them.
size_t drawSegment(Textline& line, std::vector<std::vector<unsigned>>& decoded, size_t first, const Target& to,
                   bool continues)
{
    const std::vector<Span>& spans = line.spans;
    float sizeSum = 0, bottoms = 0, x0 = 0;
    int samples = 0, bottomCount = 0, plainSpans = 0;
    size_t end = first + 1;
    for (size_t k = first; k < spans.size(); ++k) {
        const Span& s = spans[k];
        const GlyphTraits traits = traitsOf(decoded[k]);
        float c = 0;
        if (!traits.noBody) {
            const float t = float((traits.ascender ? 11 : 8) + (traits.descender ? 2 : 0));
            c = (std::fabs(s.bbox.y2 - s.bbox.y1) + 1) * kPointsPerInch / float(to.yres) * 15 / t;
            sizeSum += c;
            ++samples;
        }
        if (k == first) {
            x0 = s.bbox.x1;
            bottoms = s.bbox.y2;
            bottomCount = 1;
            plainSpans = traits.descender ? 0 : 1;
            continue;
        }
        const Span& p = spans[k - 1];
        const float avg = samples > 0 ? sizeSum / float(samples) : s.bbox.height() + 1;
        const float maxh = std::max(p.bbox.height(), s.bbox.height());
        const float gap = std::fabs(s.bbox.x1 - p.bbox.x2);
        const int score = int(gap >= 1.5 * maxh) + int(gap >= 5 * maxh) +
                          int(!traits.descender && std::fabs(bottoms / float(bottomCount) - s.bbox.y2) >= 0.33 * avg + 1) +
                          int(!traits.noBody && std::fabs(avg - c) > 0.33 * avg);
        if (score >= 2)
            break;
        if (!traits.descender) {
            if (plainSpans <= 4) {
                bottoms += s.bbox.y2;
                ++bottomCount;
            }
            ++plainSpans;
        }
        end = k + 1;
    }
    const float size = roundedSize(sizeSum, samples);
    line.size = size;
    if (to.pdf)
        to.pdf->beginText(kInvisible);

    for (size_t k = end; k-- > first;) {
        decoded[k].resize(withoutTrailingBlanks(decoded[k]));
        if (!decoded[k].empty())
            break;
    }
    Queue queue(to.pdf, to.txt, to.format, size, bottoms / float(bottomCount) * kPointsPerInch / float(to.yres));
    const bool mono = monospaced(spans, decoded, first, end);

    float pen = -1;  // no position yet
    for (size_t k = first; k < end; ++k) {
        const Span& s = spans[k];
        const bool lastSpan = k + 1 == end;
        const std::vector<unsigned>& points = decoded[k];
        // Only the last spans of a segment can be empty (their blanks
        // removed); nothing of theirs is drawn or positioned.
        if (points.empty())
            continue;
        const std::string font = fontOf(mono, s.style);
        const bool underline = (s.style.flags & Style::Underline) != 0;
        if (font != queue.font || underline != queue.underline) {
            queue.flush(false, false);
            queue.font = font;
            queue.underline = underline;
        }
        const WidthTable table = widthTable(font);
        const float left = (s.bbox.x1 - x0) / float(to.xres) * kPointsPerInch + x0 * kPointsPerInch / float(to.xres);
        float x = left;
        if (pen >= 0 && !queue.glyphs.empty()) {
            const float jump = std::clamp(-1000 * (x - pen) / size, -kMaxAdjustment, kMaxAdjustment);
            const int adjustment = int(quantize(jump, 2.0f));
            queue.adjustments.push_back(adjustment);
            x = pen - float(adjustment) * size / 1000;
        }
        pen = x;
        for (size_t i = 0; i < points.size(); ++i) {
            unsigned cp = points[i];
            if (lastSpan && i + 1 == points.size() && (cp == '-' || cp == kEmDash))
                cp = kSoftHyphen;
            const float w = float(glyphWidth(table, cp)) / 1000;
            queue.glyphs.push_back(cp);
            // A chunk may start inside a span: each glyph keeps where it
            // stands, the first the span's own left edge.
            queue.positions.push_back(i == 0 ? left : pen);
            if (i > 0)
                queue.adjustments.push_back(0);
            pen += w * size;
        }
    }
    queue.flush(true, continues);
    if (to.pdf)
        to.pdf->endText();
    return end;
}

// Writes a header or footer line: text only, never in the PDF.
void drawLooseLine(TextlineSet& lines, const std::string& text, const Target& to)
{
    Textline line(&lines);
    Textline* current = &line;
    line.push_back(current, Span{BBox{}, Style{}, text});
    line.draw(nullptr, to.xres, to.yres, to.txt, to.format, false);
}

}  // namespace

void Textline::draw(PDFCodec* pdf, int xres, int yres, std::ostream* txt, const std::string& format, bool continues)
{
    if (spans.empty())
        return;
    const Target to{pdf, std::max(xres, 1), std::max(yres, 1), txt, format};
    // Each span is decoded once; the segments share the code points.
    std::vector<std::vector<unsigned>> decoded;
    decoded.reserve(spans.size());
    for (Span& span : spans) {
        span.text = collapseBlanks(htmlDecode(span.text));
        decoded.push_back(DecodeUtf8(span.text));
    }
    for (size_t first = 0; first < spans.size();)
        first = drawSegment(*this, decoded, first, to, continues);
}

bool overtext(std::istream& hocr, PDFCodec* pdf, unsigned xres, unsigned yres, std::ostream* txt,
              std::string txt_format, int page, std::string header, std::string footer)
{
    const Target to{pdf, int(std::clamp(xres, 1u, kMaxResolution)), int(std::clamp(yres, 1u, kMaxResolution)), txt,
                    txt_format};
    TextlineSet lines;
    readHOCR(hocr, lines);
    if (txt)
        writePageBreak(*txt, txt_format, page);
    if (!header.empty())
        drawLooseLine(lines, header, to);
    for (const LineToDraw& entry : readingOrder(lines))
        entry.line->draw(pdf, to.xres, to.yres, txt, txt_format, entry.continues);
    if (!footer.empty())
        drawLooseLine(lines, footer, to);
    return true;
}
