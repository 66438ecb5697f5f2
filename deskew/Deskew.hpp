// Deskew and auto-crop: where a sheet lies in a raw scan, and cutting it out
// straight.
//
// The two detectors measure a scan and return a deskew_rect; deskewApply cuts
// the rectangle it describes out of the scan and turns it upright. Neither
// changes the scan (a lazily loaded one is decoded). Every call keeps its
// working data to itself, so worker threads may measure and cut different
// pages at once. Problems with the input are one line on standard error and a
// defined result: the detectors fall back to the whole image with angle 0,
// the apply step to a copy of the scan.

#ifndef ONDREL_DESKEW_DESKEW_HPP
#define ONDREL_DESKEW_DESKEW_HPP

#include "image/Image.hpp"

#include <cstdint>

// The crop and skew of a page. (x, y) is the scan pixel that becomes the
// cut-out's top-left pixel; the cut-out is width x height pixels turned about
// that corner by `angle` degrees, positive when the sheet's top edge rises to
// the right. (x_back, y_back) is the same corner on the back of a duplex
// feeder sheet, whose scan is the left-right mirror of the front.
struct deskew_rect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t x_back;
    int32_t y_back;
    float angle;
};

// A new image, owned by the caller, holding the cut-out: a plain copy up to
// 0.05 degrees, a horizontal shear up to 0.1 degrees, a bilinear rotation
// beyond. With `back` the back-side corner and the negated angle are used.
// What the scan does not cover is white at the format's full scale. A width
// or height below 1 prints "deskew: invalid size: W H" and yields a copy of
// the scan. Null only for a layout outside the eight pixel formats (when the
// record needs resampling). Allocation failure throws std::bad_alloc.
Image* deskewApply(Image& image, const deskew_rect& rect, bool back);

// The feeder detector: finds the sheet's four edges against the backing
// scanned in the `top` lines above and `bottom` lines below it (both 0: the
// backing is read from the outermost columns). Counts are held within
// 0 .. height. Too few lines print "Not enough lines to deskew", parallel
// edges "lines parallel!?", and a result that cannot be a sheet of the scan
// (skew beyond 45 degrees or not a number, corners more than 5 % of the
// scan's side outside it, sides longer than its diagonal) one line starting
// "deskew: no sheet of the scan found"; all three yield the whole image with
// angle 0. A layout outside the eight pixel formats yields the all-zero
// record.
deskew_rect deskewParameters(Image& image, int top, int bottom);

// deskewParameters and deskewApply (front side) in place: `image` takes over
// the cut-out. False only when the apply step yields no image.
bool deskew(Image& image, int top, int bottom);

// The flatbed detector: finds a document lying anywhere on the glass against
// the lid colour read on the scan's outer frame. A document is at least an
// inch (with a resolution) and a tenth of the scan's side along each side,
// and most scans across each of its sides find it. No document found: the
// whole image (width and height of the image, angle 0), silently. A layout
// outside the eight pixel formats yields the all-zero record.
deskew_rect deskewFlatbed(Image& image);

#endif
