// Resizing an image in place.
//
// With `fixed` false, sx and sy are factors (new width = trunc(old width x
// sx)); with `fixed` true they are the new width and height in pixels. All
// three do nothing for factors 1 and 1 with `fixed` false. The resolution
// follows the size (300 dpi at 1000 pixels scaled to 500 pixels: 150 dpi).
// Rows come out packed and the image is marked modified. A size that is
// negative, not a number or beyond the int range prints a diagnostic and
// leaves the image unchanged; a failed allocation throws std::bad_alloc with
// the image unchanged.

#ifndef ONDREL_PROCESSING_SCALE_HPP
#define ONDREL_PROCESSING_SCALE_HPP

class Image;

// The general entry: offers the work to the codec of an unmodified image
// first, then averages areas (box_scale) for strong reductions, sx <= 0.5
// with sy <= 1, and resamples bilinearly otherwise.
void scale(Image& image, double sx, double sy, bool fixed);
// Area averaging. A growing dimension repeats the nearest source pixel.
void box_scale(Image& image, double sx, double sy, bool fixed);
// Bilinear resampling, corners aligned; a new size of 1 samples the centre.
void bilinear_scale(Image& image, double sx, double sy, bool fixed);

#endif
