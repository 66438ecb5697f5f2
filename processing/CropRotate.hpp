// Rotated and sheared cut-outs: the straightening step of deskew.
//
// Both return a new heap image of exactly w x h pixels that the caller owns
// and deletes: the source's format and resolution, packed rows, no codec. The
// source is only read (a lazily loaded one is decoded), so several copies may
// be taken from one source while nothing modifies it. Pixels whose source
// lies outside the image take the background, read as the in-place turn reads
// it (Rotate.hpp). Angles are in degrees; a positive angle turns the content
// clockwise. A layout outside the eight pixel formats yields null.

#ifndef ONDREL_PROCESSING_CROP_ROTATE_HPP
#define ONDREL_PROCESSING_CROP_ROTATE_HPP

#include "image/ImageIterator.hpp"

// Result pixel (i, j) is the source at (x, y) + (i, j) turned by `angle`,
// interpolated bilinearly: a sheet lying turned counter-clockwise by `angle`
// with its top-left corner at (x, y) comes out upright.
Image* copy_crop_rotate(Image& image, int x, int y, unsigned w, unsigned h, double angle,
                        const Image::iterator& background);

// Result row j is source row y + j, shifted sideways by tan(xangle) per row
// (pivoting on the bottom of the source for a positive tangent, on its top
// for a negative one). `yangle` only takes part in the range check: an angle
// beyond +-90 prints "shaer: angle too high" and both count as 0.
Image* copy_crop_shear(Image& image, int x, int y, unsigned w, unsigned h, double xangle, double yangle,
                       const Image::iterator& background);

#endif
