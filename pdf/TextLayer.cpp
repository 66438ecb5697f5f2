// The invisible text layer: each hOCR line drawn in render mode 3 where its
// words lie on the page image, and its text handed to the text export.
//
// A line is cut into segments where the gap between two spans or a change of
// size or baseline says a new block of text begins; each segment is one PDF
// text object with one font size estimated from the box heights. The line's
// baseline is fitted to the bottoms of its words, so it follows a page that
// was scanned at a tilt. Each word is drawn at its own box: from the box's
// left edge, on the baseline under the box's centre, its glyphs stretched
// (Tz) to the box's width; the blank after it is a space stretched over the
// gap to the next word. So every word's text lies where its image does, and
// text extractors, which tell words apart by the gaps between glyphs or by
// the spaces, all see the words apart.

#include "pdf/TextLayer.hpp"

#include "pdf/HOCR.hpp"
#include "pdf/PDFCodec.hpp"
#include "pdf/TextExport.hpp"
#include "pdf/UTF8.hpp"
#include "pdf/UnicodeMap.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>
#include <type_traits>

namespace {

constexpr int kInvisible = 3;  // PDF text render mode: neither fill nor stroke
constexpr float kPointsPerInch = 72;
// Dots per inch beyond any scanner; keeps the resolutions inside an int.
constexpr unsigned kMaxResolution = 1000000;
// A line's baseline is fitted once to all bottoms, then twice more to those
// near the fit before, each time from the centre bottoms that fit gives.
constexpr int kSlopePasses = 3;
// Steeper than about 10 degrees, a fitted baseline is no scanner's tilt.
constexpr double kMaxSlope = 0.18;
// A segment's baseline is the mean of this many bottoms at most, as the
// bottoms that cut it are.
constexpr int kBaselineSpans = 5;
// The horizontal scales, in percent, that a word or a gap is stretched by:
// wide enough for any real word, and bounded so that a degenerate box (no
// width, or a page wide) keeps the operators finite and the text drawable.
constexpr double kMinScale = 1, kMaxScale = 100000;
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

// The glyphs of one segment that share one font and underline state,
// waiting to be written as text.
class Queue
{
public:
    Queue(std::ostream* txt, const std::string& format) : txt(txt), format(&format) {}

    void flush(bool lineEnd, bool continues);

    std::ostream* txt;
    const std::string* format;
    std::vector<unsigned> glyphs;
    std::string font;
    bool underline = false;
    bool lineStart = true;
    bool endedBlank = false;  // the text written last ended with a blank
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
    endedBlank = isBlankGlyph(glyphs.back());
    glyphs.clear();
    lineStart = false;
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

// A line's spans as the layout measures them: their glyphs and what those
// glyphs are like, and their boxes with the line's tilt taken off.
struct LineSpans {
    std::vector<std::vector<unsigned>> points;  // code points; a segment's trailing blanks are removed
    std::vector<GlyphTraits> traits;
    float slope = 0;  // rows per column of the line's baseline, positive when it falls to the right
    float left = 0;   // the column at which levelled rows are the page's rows

    // Whether a span sits on the baseline: a letter body and no descender.
    bool sits(size_t k) const { return !traits[k].noBody && !traits[k].descender; }
};

// The bottom of a span's box where its baseline runs under its centre: a
// tilted word reaches lowest at one end, half its width of tilt below.
float centreBottom(const Span& s, float slope)
{
    return s.bbox.y2 - std::fabs(slope) * s.bbox.width() / 2;
}

// A span's bottom with the line's tilt taken off: the bottoms of the words
// on a tilted baseline all come out the same.
float levelBottom(const Span& s, const LineSpans& line)
{
    return centreBottom(s, line.slope) - line.slope * (s.bbox.centreX() - line.left);
}

// A span's height with the line's tilt taken off: what it would be upright.
float levelHeight(const Span& s, const LineSpans& line)
{
    return std::max(std::fabs(s.bbox.y2 - s.bbox.y1) - std::fabs(line.slope) * std::fabs(s.bbox.width()), 0.0f);
}

// The slope of a line's baseline from the bottoms of its words that sit on
// it (a letter body, no descender): a straight line fitted by least squares,
// then again without the bottoms that lie off it by more than a quarter of
// the words' median height, twice, each fit from the centre bottoms the
// slope before it gives. A slope steeper than kMaxSlope is no tilt of a
// scanned line but a misreading (a superscript, a word of the next line):
// the line is then taken as level. None when fewer than two words sit on
// the baseline.
std::optional<float> baselineSlope(const std::vector<Span>& spans, const std::vector<GlyphTraits>& traits)
{
    std::vector<const Span*> sitting;
    std::vector<float> heights;
    for (size_t k = 0; k < spans.size(); ++k)
        if (!traits[k].noBody && !traits[k].descender && spans[k].bbox.valid()) {
            sitting.push_back(&spans[k]);
            heights.push_back(spans[k].bbox.height());
        }
    if (sitting.size() < 2)
        return std::nullopt;
    std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(heights.size() / 2), heights.end());
    const double tolerance = heights[heights.size() / 2] / 4.0;
    double slope = 0, intercept = 0;
    for (int pass = 0; pass < kSlopePasses; ++pass) {
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const Span* s : sitting) {
            const double x = s->bbox.centreX(), y = centreBottom(*s, float(slope));
            if (pass > 0 && std::fabs(y - (intercept + slope * x)) > tolerance)
                continue;
            n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
        }
        const double d = n * sxx - sx * sx;
        if (n < 2 || !(std::fabs(d) > 0))
            break;
        slope = (n * sxy - sx * sy) / d;
        intercept = (sy - slope * sx) / n;
    }
    return std::isfinite(slope) && std::fabs(slope) <= kMaxSlope ? float(slope) : 0.0f;
}

// The levelled baseline of spans first to end: the mean levelled bottom of
// the first few that sit on it, else of the line's spans that do, else
// `fallback` (the bottoms the segment was cut by).
float levelBaseline(const std::vector<Span>& boxes, const LineSpans& line, size_t first, size_t end, float fallback)
{
    for (const auto& [from, to] : {std::pair{first, end}, std::pair{size_t(0), boxes.size()}}) {
        float sum = 0;
        int n = 0;
        for (size_t k = from; k < to && n < kBaselineSpans; ++k)
            if (line.sits(k)) {
                sum += levelBottom(boxes[k], line);
                ++n;
            }
        if (n > 0)
            return sum / float(n);
    }
    return fallback;
}

// The code points of a span that the PDF shows, without trailing blanks, and
// the segment's last dash as a soft hyphen.
std::vector<unsigned> shownGlyphs(const std::vector<unsigned>& points, bool segmentEnd)
{
    std::vector<unsigned> glyphs(points.begin(), points.begin() + std::ptrdiff_t(withoutTrailingBlanks(points)));
    if (segmentEnd && !glyphs.empty() && (glyphs.back() == '-' || glyphs.back() == kEmDash))
        glyphs.back() = kSoftHyphen;
    return glyphs;
}

// The horizontal scale, in percent, that stretches text of `natural` points
// over `box` points; kept within bounds so that no box makes it degenerate.
double stretch(double box, double natural)
{
    if (!(natural > 0) || !(box > 0))
        return kMinScale;
    return std::clamp(100 * box / natural, kMinScale, kMaxScale);
}

// Draws each span of a segment as invisible text where its word lies: its
// left edge at the box's, its baseline where the line's baseline (`level`
// with the tilt put back) runs under the box's centre, and its glyphs
// stretched to the box's width. A blank
// after a word becomes a space stretched over the gap to the next word, so
// that every text extractor sees the words apart while no word's box moves.
void drawSpans(const Textline& line, const LineSpans& spans, size_t first, size_t end, bool mono, float size,
               float level, const Target& to)
{
    const double x = kPointsPerInch / to.xres, y = kPointsPerInch / to.yres;
    to.pdf->beginText(kInvisible);
    for (size_t k = first; k < end; ++k) {
        const Span& s = line.spans[k];
        const std::vector<unsigned> glyphs = shownGlyphs(spans.points[k], k + 1 == end);
        if (glyphs.empty())
            continue;
        const std::string font = fontOf(mono, s.style);
        const WidthTable table = widthTable(font);
        std::string text;
        double natural = 0;
        for (const unsigned cp : glyphs) {
            appendGlyph(cp, text);
            natural += glyphWidth(table, cp);
        }
        const double baseline = level + spans.slope * (s.bbox.centreX() - spans.left);
        to.pdf->textTo(s.bbox.x1 * x, baseline * y);
        to.pdf->showText(font, text, size, nullptr, stretch(s.bbox.width() * x, natural * size / 1000));

        size_t next = k + 1;
        while (next < end && withoutTrailingBlanks(spans.points[next]) == 0)
            ++next;
        if (next < end && glyphs.size() < spans.points[k].size()) {
            const double gap = (line.spans[next].bbox.x1 - s.bbox.x2) * x;
            to.pdf->showText(font, " ", size, nullptr, stretch(gap, glyphWidth(table, ' ') * size / 1000.0));
        }
    }
    to.pdf->endText();
}

// Cuts the segment that starts at span `first`, draws it and returns the
// span that starts the next one. Bottoms and heights are measured with the
// line's tilt taken off, so a tilted line is cut where a level one would be.
// The segment's trailing blanks are removed from its spans' code points.
size_t drawSegment(Textline& line, LineSpans& spans, size_t first, const Target& to, bool continues)
{
    const std::vector<Span>& boxes = line.spans;
    float sizeSum = 0, bottoms = 0;
    int samples = 0, bottomCount = 0, plainSpans = 0;
    size_t end = first + 1;
    for (size_t k = first; k < boxes.size(); ++k) {
        const Span& s = boxes[k];
        const GlyphTraits& traits = spans.traits[k];
        const float height = levelHeight(s, spans), bottom = levelBottom(s, spans);
        float c = 0;
        if (!traits.noBody) {
            const float t = float((traits.ascender ? 11 : 8) + (traits.descender ? 2 : 0));
            c = (height + 1) * kPointsPerInch / float(to.yres) * 15 / t;
            sizeSum += c;
            ++samples;
        }
        if (k == first) {
            bottoms = bottom;
            bottomCount = 1;
            plainSpans = traits.descender ? 0 : 1;
            continue;
        }
        const Span& p = boxes[k - 1];
        const float avg = samples > 0 ? sizeSum / float(samples) : height + 1;
        const float maxh = std::max(levelHeight(p, spans), height);
        const float gap = std::fabs(s.bbox.x1 - p.bbox.x2);
        const int score = int(gap >= 1.5 * maxh) + int(gap >= 5 * maxh) +
                          int(!traits.descender && std::fabs(bottoms / float(bottomCount) - bottom) >= 0.33 * avg + 1) +
                          int(!traits.noBody && std::fabs(avg - c) > 0.33 * avg);
        if (score >= 2)
            break;
        if (!traits.descender) {
            if (plainSpans <= 4) {
                bottoms += bottom;
                ++bottomCount;
            }
            ++plainSpans;
        }
        end = k + 1;
    }
    const float size = roundedSize(sizeSum, samples);
    line.size = size;

    for (size_t k = end; k-- > first;) {
        spans.points[k].resize(withoutTrailingBlanks(spans.points[k]));
        if (!spans.points[k].empty())
            break;
    }
    const bool mono = monospaced(boxes, spans.points, first, end);
    if (to.pdf)
        drawSpans(line, spans, first, end, mono, size,
                  levelBaseline(boxes, spans, first, end, bottoms / float(bottomCount)), to);

    Queue queue(to.txt, to.format);
    for (size_t k = first; k < end; ++k) {
        // Only the last spans of a segment can be empty (their blanks
        // removed); nothing of theirs is written.
        if (spans.points[k].empty())
            continue;
        const Style style = boxes[k].style;
        const std::string font = fontOf(mono, style);
        const bool underline = (style.flags & Style::Underline) != 0;
        if (font != queue.font || underline != queue.underline) {
            queue.flush(false, false);
            queue.font = font;
            queue.underline = underline;
        }
        std::vector<unsigned> glyphs = spans.points[k];
        if (k + 1 == end && (glyphs.back() == '-' || glyphs.back() == kEmDash))
            glyphs.back() = kSoftHyphen;
        queue.glyphs.insert(queue.glyphs.end(), glyphs.begin(), glyphs.end());
    }
    queue.flush(true, continues);
    return end;
}

// The tilt of a page's lines: the median slope of the lines that measure
// their own, 0 when none does. A line of one or two words is drawn on it.
float medianSlope(const std::vector<LineToDraw>& lines)
{
    std::vector<float> slopes;
    for (const LineToDraw& entry : lines) {
        std::vector<GlyphTraits> traits;
        for (const Span& span : entry.line->spans)
            traits.push_back(traitsOf(DecodeUtf8(htmlDecode(span.text))));
        if (const std::optional<float> slope = baselineSlope(entry.line->spans, traits))
            slopes.push_back(*slope);
    }
    if (slopes.empty())
        return 0;
    std::nth_element(slopes.begin(), slopes.begin() + std::ptrdiff_t(slopes.size() / 2), slopes.end());
    return slopes[slopes.size() / 2];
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
    LineSpans decoded;
    decoded.points.reserve(spans.size());
    for (Span& span : spans) {
        span.text = collapseBlanks(htmlDecode(span.text));
        decoded.points.push_back(DecodeUtf8(span.text));
        decoded.traits.push_back(traitsOf(decoded.points.back()));
    }
    decoded.slope = baselineSlope(spans, decoded.traits).value_or(pageSlope);
    decoded.left = spans.front().bbox.x1;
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
    const std::vector<LineToDraw> order = readingOrder(lines);
    const float slope = medianSlope(order);
    for (const LineToDraw& entry : order) {
        entry.line->pageSlope = slope;
        entry.line->draw(pdf, to.xres, to.yres, txt, txt_format, entry.continues);
    }
    if (!footer.empty())
        drawLooseLine(lines, footer, to);
    return true;
}
