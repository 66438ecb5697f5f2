// Background colour of the turning and cut-out operations.
//
// The caller hands a background as an Image::iterator whose value it has
// loaded or set; the operations read it through the iterator's own pixel type
// and store it in the format of the image they write. Internal to this
// library.

#ifndef ONDREL_PROCESSING_BACKGROUND_HPP
#define ONDREL_PROCESSING_BACKGROUND_HPP

#include "image/ImageIterator.hpp"

// The background in the value scale of the typed cursor of `targetType`
// (a PixelType code): the luminance for gray (0..255 for 1, 2, 4 and 8 bits,
// so a sub-byte cursor stores luminance / 128, / 64, / 16), getRGB() x 255 or
// x 65535 for colour, and for RGBA8 the background's alpha when it is RGBA8
// itself, else 255. Values beyond the target's range are clamped; an iterator
// on an unhandled layout yields 0 in every channel (after its diagnostic).
pixel_value<4> backgroundValue(const Image::iterator& background, int targetType);

#endif
