// Tone and colour adjustments over every pixel format.
//
// Each adjustment works in place, one pass over the pixels, and marks the
// image modified; `histogram` only reads. Samples are handled on their
// format's scale: 0..255 for formats of up to 8 bits (1-, 2- and 4-bit
// samples read as 8-bit values and stored back from their top bits) and
// 0..65535 for 16-bit formats. A layout outside the eight pixel formats is
// left untouched and unmarked.

#ifndef ONDREL_IMAGE_TONE_HPP
#define ONDREL_IMAGE_TONE_HPP

#include "image/Image.hpp"

#include <cstdint>
#include <vector>

// Every sample, alpha included, becomes max - v.
void invert(Image& image);

// Hue rotation in degrees; saturation and lightness are relative changes
// (0 keeps, -1 removes, +1 doubles). The fixed-point round trip moves values
// slightly even for zero arguments (gray 100 becomes 99). Alpha is kept.
void hue_saturation_lightness(Image& image, double hue, double saturation, double lightness);

// Brightness and contrast in -1..1 (0 keeps), gamma > 0 (1 keeps), applied to
// the colour channels through `convert`; results are held inside the
// sample's range.
void brightness_contrast_gamma(Image& image, double brightness, double contrast, double gamma);

// The transfer function of brightness_contrast_gamma for one sample in 0..1.
double convert(double v, double brightness, double contrast, double gamma);

// One vector of `bins` counters per sample of a pixel (bin = (bins - 1) * v /
// max); an empty vector for a layout outside the eight formats.
std::vector<std::vector<unsigned>> histogram(Image& image, int bins = 256);

// Stretches the levels low..high to the full range; a 0 argument is found from
// the histogram (0.5 % of the pixels from the dark end, 1 % from the bright
// end). A range that is empty or reversed leaves the image alone.
void normalize(Image& image, uint8_t low = 0, uint8_t high = 0);

#endif
