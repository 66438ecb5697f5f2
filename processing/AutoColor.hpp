// Automatic colour mode, inversion of negative scans and level stretch from
// a picture region.
//
// autoColor only reads; autoInvert and autoWhite change the image in place
// and mark it modified when they do. Layouts outside the eight pixel formats
// are left alone.

#ifndef ONDREL_PROCESSING_AUTO_COLOR_HPP
#define ONDREL_PROCESSING_AUTO_COLOR_HPP

#include "image/Image.hpp"

// The smallest colour mode that still represents the page: null (keep it as
// it is) when more than `colour_limit` percent of the pixels are coloured
// (their channels lie more than a fifth of the range from their luminance,
// summed, however dark they are), else "gray" when more than `gray_limit`
// percent are mid-tones, else "bw".
// Null for an image without pixels, below 8 bits per sample or of another
// layout; "bw" for an empty one.
const char* autoColor(Image& image, double colour_limit, double gray_limit);

// Inverts the image when more than half of its pixels are not full white.
void autoInvert(Image& image);

// Finds the largest picture-like region of about 35 x 45 mm, measures the
// levels at its centre and stretches the levels of the whole page from them.
// Prints the sample's pixel count and the levels found and used on standard
// output; prints "best cluster too big" on standard error, and changes
// nothing, when the region exceeds 1.2 times that size. Images of 1 bit and
// pages without a picture region are left unchanged.
void autoWhite(Image& image);

#endif
