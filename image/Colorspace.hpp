// Colour-space conversion: bringing an Image into another pixel format.
//
// Every converter works in place on the image's buffer and ends with spp, bps
// and the row stride describing the new layout and the image marked modified.
// Steps that shrink the pixels pack forward; steps that grow them first grow
// the buffer and then expand backwards from the end, so each step needs at
// most one reallocation. Unless a step says otherwise the result has packed
// rows (rowstride 0) and the source rows are read with the old stride().
//
// The front doors are colorspace_by_name and colorspace_convert; they chain
// the single steps below and reach every one of the eight pixel formats from
// every other. Codecs call the single steps directly for palettes, CMYK,
// floating-point samples and planar rows.
//
// A single step called on a layout it does not handle leaves the image alone.
// A failed allocation throws std::bad_alloc and leaves the image as it was.

#ifndef ONDREL_IMAGE_COLORSPACE_HPP
#define ONDREL_IMAGE_COLORSPACE_HPP

#include "image/Image.hpp"

#include <cstdint>
#include <string>

// The format's name by spp * bps ("gray1" ... "rgb16"), "" for any other.
const char* colorspace_name(Image& image);

// Converts to the format named (case-insensitively) "bw", "bilevel", "gray1",
// "gray2", "gray4", "gray", "gray8", "gray16", "rgb", "rgb8", "rgba", "rgba8"
// or "rgb16". The threshold is used only for a result of 1 bit (a sample above
// it gives a set, white bit). Any other name: a diagnostic, false, image
// unchanged.
bool colorspace_by_name(Image& image, const std::string& target, uint8_t threshold = 127);

// Converts to `spp` samples of `bps` bits. An image without pixels only takes
// the new layout. An unattainable layout writes a diagnostic, relabels the
// image with an unconverted buffer of the requested size and returns false.
bool colorspace_convert(Image& image, int spp, int bps, uint8_t threshold = 127);

// 1-, 2- or 4-bit gray to 8 bits, spreading the levels over 0..255.
void colorspace_grayX_to_gray8(Image& image);
// 1-bit gray to 2 or 4 bits: a set bit becomes the top level.
void colorspace_gray1_to_gray2(Image& image);
void colorspace_gray1_to_gray4(Image& image);
// 8-bit gray to 1 bit: set (white) where the sample is above the threshold.
void colorspace_gray8_to_gray1(Image& image, uint8_t threshold = 127);
// 8-bit gray to 2 or 4 bits: the top bits of each sample.
void colorspace_gray8_to_gray2(Image& image);
void colorspace_gray8_to_gray4(Image& image);
// Stays 8-bit: 255 where the sample is above the threshold, else 0.
void colorspace_gray8_threshold(Image& image, uint8_t threshold = 127);
void colorspace_gray8_to_rgb8(Image& image);
// 8-bit samples to 16 (v * 257); the row stride becomes twice the old one.
void colorspace_8_to_16(Image& image);
// 16-bit samples to their most significant byte.
void colorspace_16_to_8(Image& image);
// gray = (wR R + wG G + wB B) / (wR + wG + wB) over pixels of `bytes` (3 or 4,
// the image's samples per pixel) bytes; a fourth byte is dropped.
void colorspace_rgb8_to_gray8(Image& image, int bytes = 3, int wR = 30, int wG = 59, int wB = 11);
void colorspace_rgb16_to_gray16(Image& image, int wR = 30, int wG = 59, int wB = 11);
void colorspace_rgba8_to_rgb8(Image& image);
void colorspace_rgb8_to_rgba8(Image& image, uint8_t alpha = 0xff);
// Drops the leading alpha byte of 8-bit ARGB pixels.
void colorspace_argb8_to_rgb8(Image& image);
// 8- or 16-bit CMYK (4 samples) to RGB: channel = max - min(max, C/M/Y + K).
void colorspace_cmyk_to_rgb(Image& image);
// 8-bit gray only: a pixel whose 4 (with `eight`, 8) neighbours are all black
// or all white takes that value (with eight neighbours, one deviating
// neighbour is tolerated).
void colorspace_gray8_denoise_neighbours(Image& image, bool eight = false);
// Palette indexes (bps 1, 2, 4, 8 or 16, one sample) to colours, taking the
// high byte of each 16-bit table entry: 8-bit gray for a gray palette, RGBA8
// with an alpha table, else RGB8. A black-and-white palette keeps or makes the
// image 1-bit; an identity ramp leaves it as it is. An index beyond the
// `entries` entries gives black.
void colorspace_de_palette(Image& image, int entries, const uint16_t* rmap, const uint16_t* gmap,
                           const uint16_t* bmap, const uint16_t* amap = nullptr);
// 32-bit float or 64-bit double samples to 8 bits, clamped to 0..255.
void colorspace_de_ieee(Image& image);
// The same for samples of the range minimum..maximum, which is scaled to
// 0..255 and rounded to the nearest byte (the range 0..255 is truncated as
// above). A range that is empty or reversed is taken as 0..255.
void colorspace_de_ieee(Image& image, double minimum, double maximum);
// Interleaves row `src`, stored plane by plane, into row `dst`.
void colorspace_pack_line(Image& image, int dst, int src);

#endif
