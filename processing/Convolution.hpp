// Convolution filters: a general integer kernel and a separable symmetric one.
//
// Both filter every channel of every pixel format on its own, alpha included,
// and work in place. Samples are seen in the cursors' value scale (1-, 2- and
// 4-bit samples as 0..255) and stored back clamped to the format's range.

#ifndef ONDREL_PROCESSING_CONVOLUTION_HPP
#define ONDREL_PROCESSING_CONVOLUTION_HPP

#include "image/Image.hpp"

// Correlates the image with a kw x kh kernel (row-major, centre at kw / 2,
// kh / 2), reading mirrored samples beyond the borders, then divides by the
// divisor. Kernel values and the divisor are truncated to integers first. A
// divisor whose integer part is 0 leaves the image unchanged; a kernel of
// width or height 0 makes every sample 0; a missing kernel changes nothing.
// The result has packed rows.
// Throws std::bad_alloc before any pixel changes when the new buffer cannot
// be had.
void convolution_matrix(Image& image, const double* kernel, int kw, int kh, double divisor);

// Applies the separable kernel (cH[rx] .. cH[0] .. cH[rx]) x (cV[ry] .. cV[0]
// .. cV[ry]) in double precision, dropping taps outside the image, and adds
// ws times the unfiltered sample. cH holds rx + 1 weights, cV ry + 1. The
// row stride is kept. A negative radius or a missing weight list leaves the
// image unchanged.
void decomposable_sym_convolution_matrix(Image& image, const double* cH, const double* cV, int rx, int ry,
                                         double ws);

#endif
