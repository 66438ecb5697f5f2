// Pixel iterator and tokenizer: image lines as runs of dark and light.
//
// PixelIterator walks an image in bands of `concurrent_lines` adjacent lines,
// one band every `line_skip` lines, and reads the median luminance of the
// band's lines at each position, so that a speck on one line does not break a
// bar. Tokenizer turns one band into a token line: alternating bars (dark
// runs) and spaces (light runs) with their widths in pixels, found as peaks of
// the smoothed luminance derivative above a locally adaptive threshold.
//
// Both are templates over `vertical`: false scans rows (the line runs along x,
// bands step down in y), true scans columns (the line runs along y, bands step
// right in x). The two instances are built once, in Tokenizer.cpp.
//
// The image must outlive the iterators and must not change while they run.
// An image without pixels, of width or height 0, of a pixel layout outside
// the eight formats, or asked for fewer than one or more than
// kMaxConcurrentLines lines per band, or a line skip below 1, gives an
// iterator that is exhausted from the start.

#ifndef ONDREL_BARCODE_TOKENIZER_HPP
#define ONDREL_BARCODE_TOKENIZER_HPP

#include "image/ImageIterator.hpp"

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace Zebrin {

// One run: first is true for a bar (dark), false for a space (light); second
// is the run's width in pixels.
typedef std::pair<bool, unsigned int> token_t;
typedef std::vector<token_t> token_line_t;

// A band of more lines than this is a caller's error (the page search uses 3
// or 4); it would only multiply the work per pixel.
constexpr int kMaxConcurrentLines = 256;

template <bool vertical>
class PixelIterator
{
public:
    using iterator_category = std::output_iterator_tag;
    using value_type = bool;
    using difference_type = long;
    using pointer = bool*;
    using reference = bool&;

    // Stands on position 0 of the first band: lines 0 .. concurrent_lines - 1,
    // clamped to the image.
    PixelIterator(const Image& image, int concurrent_lines, int line_skip);
    virtual ~PixelIterator();

    // The median luminance (0..255) of the band's lines at the current position.
    unsigned short operator*() const;
    // A copy standing at column x of row y: rows y .. y + n - 1 for a row
    // iterator, columns x .. x + n - 1 for a column iterator, clamped to the
    // image (x and y themselves are clamped too).
    PixelIterator at(int x, int y) const;
    // One position along the line; past the line's last position, to the
    // start of the next band, or the end of the iteration.
    PixelIterator& operator++();

    bool exhausted() const { return done; }
    // Pixels along one line (image width for rows, height for columns).
    int line_length() const;

    const Image* image;
    int concurrent_lines;
    int line_skip;
    std::vector<Image::const_iterator> cursors;
    int x;  // rows: current column; columns: first column of the band
    int y;  // rows: first row of the band; columns: current row

private:
    void place(int along, int band);
    void load();

    std::vector<unsigned short> luma;            // luminance under each cursor
    mutable std::vector<unsigned short> sorted;  // scratch for the median
    bool done;
};

template <bool vertical>
class Tokenizer
{
public:
    Tokenizer(const Image& image, int concurrent_lines, int line_skip);
    virtual ~Tokenizer();

    // Replaces `line` by the tokens of the current band, moves the pixel
    // iterator to the next band (or the end) and returns the token count.
    // An exhausted iterator gives an empty line.
    unsigned next_line(token_line_t& line);

    const PixelIterator<vertical>& pixels() const { return iterator; }

private:
    const Image* image;
    PixelIterator<vertical> iterator;
    // Per-band scratch, kept to spare an allocation per band.
    std::vector<int> derivative;
    std::vector<int> threshold;
};

extern template class PixelIterator<false>;
extern template class PixelIterator<true>;
extern template class Tokenizer<false>;
extern template class Tokenizer<true>;

}  // namespace Zebrin

#endif
