// Composing 8-bit RGBA images: colour from one image, alpha from another or
// from a 1-bit mask.

#ifndef ONDREL_COLOUR_RGBA_COMPOSITION_HPP
#define ONDREL_COLOUR_RGBA_COMPOSITION_HPP

#include <cstdint>

class Image;

// Turns `image` into 8-bit RGBA with packed rows: its colour converted to
// 8-bit RGB, its alpha the luminance of `alpha` (255 minus it with `invert`;
// a 16-bit source gives its high byte). Sizes are matched first: a smaller
// image is scaled up to the alpha source's size, a larger one gets a scaled
// copy of the alpha source (which is never changed). Where the alpha source
// still has no pixel the alpha is 255. A layout outside the eight pixel
// formats (either image) writes a diagnostic and changes nothing; a failed
// allocation throws std::bad_alloc and leaves the image as it was.
void rgbaFromImage(Image& image, Image& alpha, bool invert);

// Turns a 1-bit mask into 8-bit RGBA of the colour r, g, b, opaque where the
// mask bit is set (white) and transparent where it is clear. Any other format
// writes "no 1 bit mask" and is left alone; a failed allocation throws
// std::bad_alloc with the mask unchanged.
void mask2rgba(Image& image, uint8_t r, uint8_t g, uint8_t b);

#endif
