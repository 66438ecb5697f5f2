// Lookup tables and colour dropout.

#ifndef ONDREL_PROCESSING_LUT_HPP
#define ONDREL_PROCESSING_LUT_HPP

#include "image/ImageIterator.hpp"

// Passes every colour sample through a 256-entry table per channel: red,
// green and blue for colour images, red alone for gray ones. A colour image
// given only some tables maps the channels without one through the red
// table; alpha is kept. Images of 16 bits per sample use 65536-entry tables
// interpolated from the 8-bit ones; 1-, 2- and 4-bit images are not mapped.
// With a source image the image first becomes a packed copy of the source
// (geometry, format, resolution and pixels), which is then mapped; the source
// is only read. Without a red table nothing happens.
void lut(Image& image, const unsigned char* red, const unsigned char* green, const unsigned char* blue,
         Image* source = nullptr);

// Turns every pixel whose colour lies within `tolerance` of the reference
// colour to white; the distance is the sum of the absolute differences of R,
// G and B in 0..1. Alpha is kept. A reference of an unhandled layout changes
// nothing.
void dropout(Image& image, const Image::iterator& reference, float tolerance);

#endif
