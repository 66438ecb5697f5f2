// Pixel iterator and tokenizer: image lines as runs of dark and light.
//
// Luminance is always on the 8-bit scale (16-bit samples are scaled down), so
// the fixed floor of the edge threshold means the same on every page. A band
// is read in one pass with integer arithmetic; the only fractions are the
// half-pixel edge corrections, which are exact in a double.

#include "barcode/Tokenizer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Zebrin {

namespace {

// No edge is weaker than this many grey levels, however quiet its
// neighbourhood: it keeps paper texture and noise from making tokens.
constexpr int kMinEdgeStrength = 16;

// 16-bit samples map onto 0..255 (65535 / 257 = 255).
constexpr int kSixteenToEight = 257;

// One of the eight pixel formats, decided by spp * bps alone as the image
// cursors decide it; checked without the diagnostic Image::Type() prints.
bool knownLayout(const Image& image)
{
    switch (image.spp * image.bps) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
    case 48: return true;
    }
    return false;
}

// Luminance on the 8-bit scale of the pixel the cursor has loaded. This one
// routine serves every reader of the barcode decoder.
unsigned short luminance(const Image::const_iterator& c)
{
    switch (c.type) {
    case GRAY1:
    case GRAY2:
    case GRAY4:
    case GRAY8: return static_cast<unsigned short>(c.value[0]);
    case GRAY16: return static_cast<unsigned short>(c.value[0] / kSixteenToEight);
    case RGB8:
    case RGBA8:
    case RGB16: {
        const int l = int(0.21267 * c.value[0] + 0.71516 * c.value[1] + 0.07217 * c.value[2]);
        return static_cast<unsigned short>(c.type == RGB16 ? l / kSixteenToEight : l);
    }
    }
    return 0;
}

int clampTo(int v, int limit)
{
    return v < 0 ? 0 : v >= limit ? limit - 1 : v;
}

}  // namespace

template <bool vertical>
PixelIterator<vertical>::PixelIterator(const Image& img, int n, int skip)
    : image(&img), concurrent_lines(n), line_skip(skip), x(0), y(0), done(true)
{
    if (img.w <= 0 || img.h <= 0)
        return;
    if (!knownLayout(img)) {
        img.Type();  // prints the unhandled-layout diagnostic once
        return;
    }
    if (n < 1 || n > kMaxConcurrentLines || skip < 1) {
        std::fprintf(stderr, "zebrin: %d lines per band every %d lines is outside 1 to %d every 1 or more: "
                     "nothing scanned\n", n, skip, kMaxConcurrentLines);
        return;
    }
    if (!img.getRawData())
        return;
    done = false;
    cursors.assign(size_t(n), Image::const_iterator(image, false));
    luma.assign(size_t(n), 0);
    sorted.assign(size_t(n), 0);
    place(0, 0);
}

template <bool vertical>
PixelIterator<vertical>::~PixelIterator() = default;

template <bool vertical>
int PixelIterator<vertical>::line_length() const
{
    return vertical ? image->h : image->w;
}

// Stands cursor i on the line band + i (clamped) at position `along`.
template <bool vertical>
void PixelIterator<vertical>::place(int along, int band)
{
    const int lines = vertical ? image->w : image->h;
    for (size_t i = 0; i < cursors.size(); ++i) {
        const int line = std::min(band + int(i), lines - 1);
        cursors[i] = vertical ? cursors[i].at(line, along) : cursors[i].at(along, line);
    }
    if (vertical)
        x = band, y = along;
    else
        x = along, y = band;
    load();
}

template <bool vertical>
void PixelIterator<vertical>::load()
{
    for (size_t i = 0; i < cursors.size(); ++i)
        luma[i] = luminance(*cursors[i]);
}

template <bool vertical>
unsigned short PixelIterator<vertical>::operator*() const
{
    const size_t n = luma.size();
    if (n == 0)
        return 0;
    if (n == 1)
        return luma[0];
    // Insertion sort: bands are a handful of lines.
    for (size_t i = 0; i < n; ++i) {
        const unsigned short v = luma[i];
        size_t j = i;
        for (; j > 0 && sorted[j - 1] > v; --j)
            sorted[j] = sorted[j - 1];
        sorted[j] = v;
    }
    return sorted[n / 2];
}

template <bool vertical>
PixelIterator<vertical> PixelIterator<vertical>::at(int px, int py) const
{
    PixelIterator copy = *this;
    if (cursors.empty())
        return copy;
    px = clampTo(px, image->w);
    py = clampTo(py, image->h);
    if (vertical)
        copy.place(py, px);
    else
        copy.place(px, py);
    copy.done = false;
    return copy;
}

template <bool vertical>
PixelIterator<vertical>& PixelIterator<vertical>::operator++()
{
    if (done)
        return *this;
    int& along = vertical ? y : x;
    int& band = vertical ? x : y;
    if (++along < line_length()) {
        for (auto& c : cursors) {
            if (vertical)
                c.down();
            else
                ++c;
        }
        load();
        return *this;
    }
    along = 0;
    const int lines = vertical ? image->w : image->h;
    if (lines - 1 - band > line_skip) {
        place(0, band + line_skip);
    } else {
        // The end position marks the exhausted iteration, as image cursors do.
        done = true;
        cursors.back() = Image::const_iterator(image, true);
    }
    return *this;
}

template <bool vertical>
Tokenizer<vertical>::Tokenizer(const Image& img, int n, int skip) : image(&img), iterator(img, n, skip)
{
}

template <bool vertical>
Tokenizer<vertical>::~Tokenizer() = default;

template <bool vertical>
unsigned Tokenizer<vertical>::next_line(token_line_t& line)
{
    line.clear();
    if (iterator.exhausted())
        return 0;

    // Differences between neighbouring pixels: d[k] lies between k and k + 1.
    const int length = iterator.line_length();
    const int last = length - 2;  // index of the last difference
    derivative.resize(size_t(length - 1));
    int previous = *iterator;
    for (int k = 0; k <= last; ++k) {
        ++iterator;
        const int value = *iterator;
        derivative[size_t(k)] = value - previous;
        previous = value;
    }
    ++iterator;  // on to the next band
    int* d = derivative.data();

    // Smoothing: a neighbour of the same sign reinforces an edge spread over
    // two or three pixels. In place, keeping the unsmoothed left neighbour.
    int left = 0;
    for (int k = 0; k <= last; ++k) {
        const int raw = d[k];
        int s = raw;
        if (k > 0 && (long long)left * raw > 0)
            s += 2 * left / 3;
        if (k + 1 <= last && (long long)s * d[k + 1] > 0)
            s += 2 * d[k + 1] / 3;
        left = raw;
        d[k] = s;
    }

    // Local threshold: every edge casts a tent of half its strength falling
    // by one per pixel. The threshold is 1-Lipschitz, so an edge whose half
    // strength does not exceed the threshold at its own place raises nothing.
    threshold.assign(size_t(length - 1), kMinEdgeStrength);
    int* t = threshold.data();
    for (int i = 0; i <= last; ++i) {
        const int half = std::abs(d[i]) / 2;
        if (half <= t[i] || half <= kMinEdgeStrength)
            continue;
        for (int j = 0; half - j > kMinEdgeStrength; ++j) {
            if (i + j <= last)
                t[i + j] = std::max(t[i + j], half - j);
            if (i - j >= 0)
                t[i - j] = std::max(t[i - j], half - j);
        }
    }

    // Edges become tokens: a rising edge (getting lighter) ends a bar.
    int p = 0;
    double cp = 0;
    bool any = false, lastNegative = false;
    for (int k = 0; k <= last; ++k) {
        const int v = d[k];
        bool edge;
        if (v > 0)
            edge = (k == 0 || v >= d[k - 1]) && (k == last || v > d[k + 1]) && v >= t[k];
        else if (v < 0)
            edge = (k == 0 || v <= d[k - 1]) && (k == last || v < d[k + 1]) && -v >= t[k];
        else
            edge = false;
        if (!edge)
            continue;
        double c = 0;
        if (k > 0 && std::abs(d[k - 1] - v) <= 2)
            c -= 0.5;
        if (k < last && std::abs(d[k + 1] - v) <= 2)
            c += 0.5;
        const bool bar = any ? lastNegative : v > 0;
        const double width = (k - p) - cp + c;
        line.emplace_back(bar, width > 0 ? unsigned(width) : 0u);
        p = k;
        cp = c;
        any = true;
        lastNegative = v < 0;
    }
    const double closing = (length - 1) - p - cp;
    line.emplace_back(any && lastNegative, closing > 0 ? unsigned(closing) : 0u);

    // Clean-up: three runs of one colour are a missed edge pair (the middle
    // one changes colour), two are one run split by noise (merged). Only
    // tokens already passed are rewritten, so the line compacts in place.
    size_t u = 0, out = 0;
    const size_t count = line.size();
    while (u < count) {
        size_t r = 1;
        while (u + r < count && line[u + r].first == line[u].first)
            ++r;
        if (r == 3) {
            const token_t a = line[u], b = line[u + 1], c = line[u + 2];
            line[out++] = a;
            line[out++] = token_t(!b.first, b.second);
            line[out++] = c;
            u += 3;
        } else if (r == 2) {
            line[out++] = token_t(line[u].first, line[u].second + line[u + 1].second);
            u += 2;
        } else {
            line[out++] = line[u];
            u += 1;
        }
    }
    line.resize(out);
    return unsigned(out);
}

template class PixelIterator<false>;
template class PixelIterator<true>;
template class Tokenizer<false>;
template class Tokenizer<true>;

}  // namespace Zebrin
