// Cutting an image down to a rectangle, in place.
//
// The rectangle is clamped to the image first; a codec attached to an
// unmodified image is offered the cut (a JPEG image is cropped without
// decoding). A cut never reallocates for whole-byte formats: the kept rows
// are packed at the start of the same buffer, or, when only rows at the
// bottom go, the height alone changes and the row stride stays. Sub-byte gray
// is cut through 8-bit gray and back, so every kept pixel keeps its level.
// Resolution is never touched. Nothing is reported: every rectangle yields a
// result, and the image is marked modified whenever its geometry changes.

#ifndef ONDREL_PROCESSING_CROP_HPP
#define ONDREL_PROCESSING_CROP_HPP

class Image;

// Keeps the w x h rectangle whose top-left pixel is (x, y). A negative x
// (y) shortens the width (height) by as much; an origin right of or below
// the image moves onto its last column or row; the size is trimmed to the
// image. A rectangle wholly left of or above the image keeps no columns
// (rows). A rectangle equal to the whole image changes nothing at all.
void crop(Image& image, int x, int y, unsigned w, unsigned h);

// Removes the run of rows at the bottom that equal the last row (the rows a
// document feeder delivers after the sheet), when that run is at least two
// rows long; a uniform image is left whole.
void fastAutoCrop(Image& image);

#endif
