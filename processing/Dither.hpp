// Error-diffusion dithering.

#ifndef ONDREL_PROCESSING_DITHER_HPP
#define ONDREL_PROCESSING_DITHER_HPP

#include "image/Image.hpp"

// Reduces every colour channel to `shades` evenly spaced levels by
// Floyd–Steinberg error diffusion along serpentine rows, in place and in the
// image's own format. The alpha channel of RGBA8 is kept as it is. Fewer
// than 2 shades leave the image unchanged.
void FloydSteinberg(Image& image, int shades);

#endif
