// Colour masks: which pixels of an image lie inside a colour box.

#ifndef ONDREL_PROCESSING_COLOUR_MASK_HPP
#define ONDREL_PROCESSING_COLOUR_MASK_HPP

#include "image/Image.hpp"

#include <cstdint>

// Makes `mask` a GRAY8 image of the source's size: 0 (black) where the
// source pixel lies inside the box, 255 (white) elsewhere. Samples are read
// in their own scale (bit formats as 0..255, 8-bit 0..255, 16-bit 0..65535)
// and compared with the bounds as unsigned 16-bit numbers, every bound
// inclusive. A one-sample image is tested against low[0] .. high[0] only; a
// colour image against all three ranges, its alpha left out. The source is
// not changed; a source outside the eight pixel formats, or without pixels,
// gives an empty mask.
void color2mask(Image& source, Image& mask, const uint16_t low[3], const uint16_t high[3]);

#endif
