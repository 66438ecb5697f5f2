// Bilevel conversion: preparing scanned pages for black-and-white output.
//
// Both functions turn any image deeper than one bit into 8-bit gray in place
// (packed rows, marked modified) and leave 1-bit images untouched.

#ifndef ONDREL_PROCESSING_BILEVEL_HPP
#define ONDREL_PROCESSING_BILEVEL_HPP

#include "image/Image.hpp"

// Stretches the levels between the darkest level held by two or more pixels
// and the paper's brightness (a non-zero `low` or `high` replaces the level
// found), reduces the colours to gray and, for a radius of 1 or more,
// sharpens with a Gaussian unsharp mask of that radius and standard deviation
// `sigma`. It does not threshold. `unused1` and `unused2` have no effect. An
// empty level range (high equal to low) leaves the image unchanged.
void bilevelize(Image& image, int low, int high, int unused1, int unused2, int radius, double sigma);

// Marks pixels black (0) by local contrast: pixels darker than a neighbour by
// more than 32 levels, and pixels at or below a threshold learnt per 32 x 32
// tile from the mid-levels of strong edges (128 where a tile and its
// neighbourhood have none). Everything else becomes white (255).
void bilevelize2(Image& image);

#endif
