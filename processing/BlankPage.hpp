// Blank-page detection.

#ifndef ONDREL_PROCESSING_BLANK_PAGE_HPP
#define ONDREL_PROCESSING_BLANK_PAGE_HPP

#include "image/Image.hpp"

// True when the black pixels inside the margins, reduced to black and white,
// make up less than `percent` per cent (1.0 = 1 %) of the whole page area.
// The horizontal margin counts in whole bytes of the 1-bit page (mx / 8); a
// negative margin counts as 0. When `blackCount` is not null it receives the
// number of black pixels counted. The image itself is never changed; an
// image without pixels is never blank.
bool detect_empty_page(Image& image, double percent, int mx, int my, int* blackCount = nullptr);

#endif
