// Page composition: stacking and placing images, moving pixel rectangles,
// splitting book scans and filling borders.
//
// Every operation works in place on its first image and marks it modified.
// Where an image gains pixels that no source provides (a narrower second
// image, rows below a shorter one), those pixels are white, so no fresh
// buffer memory reaches a page. Layouts outside the eight pixel formats are
// left as they are. A failed reallocation throws std::bad_alloc with the
// image's previous geometry kept.

#ifndef ONDREL_PROCESSING_COMPOSITION_HPP
#define ONDREL_PROCESSING_COMPOSITION_HPP

#include "image/Image.hpp"

// Stacks b below a: a grows by b's height and keeps its width; b is converted
// to a's pixel format first. b's rows are copied as bytes, cut at a's row
// length; a narrower b leaves the rest of its rows white.
void append2(Image& a, Image& b);

// Places b to the right of a: a grows by b's width and keeps its height; b is
// converted to a's pixel format first. Rows of b at or below a's height are
// not used; rows of a that b does not reach get white on their right. In
// 1-, 2- and 4-bit images b's pixels follow a's bit by bit.
void aside(Image& a, Image& b);

// Copies the w x h rectangle at (sx, sy) of src to (x, y) of dst, clipped to
// both images; dst and src may be the same image and the rectangles may
// overlap. Whenever anything is copied dst is first converted (as a whole) to
// src's pixel format; a rectangle that clips to nothing changes nothing.
void copy(Image& dst, int x, int y, int w, int h, Image& src, int sx, int sy);

// Splits a two-page scan: image keeps columns 0 .. w/2 - 1 (its row stride
// stays, so no row moves) and the returned new image, owned by the caller,
// holds the w/2 columns from column w/2. An odd last column is dropped.
Image* splitBook(Image& image);

// Overwrites a border of w columns on the left and right and h rows at the
// top and bottom with the adjoining interior mirrored about the first and
// last interior column and row. Each size is held within 0 .. (size - 1) / 2
// of its axis so that every mirrored pixel lies inside the image.
void borderfill(Image& image, int w, int h);

#endif
