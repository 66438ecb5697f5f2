// Median and smoothing filters for cleaning scanned pages.
//
// Both treat every sample of a pixel as a channel of its own (alpha included)
// in the cursors' value scale and work in place on every pixel format.

#ifndef ONDREL_PROCESSING_MEDIAN_HPP
#define ONDREL_PROCESSING_MEDIAN_HPP

#include "image/Image.hpp"

// Replaces every sample by the median of the samples in the (2r + 1)^2
// window around it that lie inside the image (the upper middle value when
// the window holds an even count). The result has packed rows. Throws
// std::bad_alloc before any pixel changes when the new buffer cannot be had.
void median(Image& image, unsigned int radius);

// Blends every sample at least `border` pixels inside the image between the
// mean of its four direct neighbours and its own value, the more towards its
// own the stronger the local contrast; works in reading order, so left and
// upper neighbours are already smoothed. A border below 1 does nothing.
void smooth(Image& image, int border);

#endif
