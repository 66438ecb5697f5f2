// Mirroring and turning an image in place.
//
// Angles are in degrees and a positive angle turns the picture clockwise on
// screen. Right angles never resample: 180 is two mirrors, 90 and 270 move
// bytes (or bits) into one new buffer; any other angle is resampled
// bilinearly into the same width and height, with `background` (an iterator
// whose value the caller has loaded or set) where the source lies outside.
//
// While the image is not modified and carries a codec, flipX, flipY and
// rotate first offer the work to the codec (a JPEG image turns losslessly).
// Every change marks the image modified; the turns leave packed rows. A
// failed allocation throws std::bad_alloc with the image unchanged.

#ifndef ONDREL_PROCESSING_ROTATE_HPP
#define ONDREL_PROCESSING_ROTATE_HPP

#include "image/ImageIterator.hpp"

// Left-right mirror. Layouts of other than 1, 2, 4, 8, 16, 24, 32 or 48 bits
// per pixel print "flipX: unsupported depth." and stay as they are.
void flipX(Image& image);
// Top-bottom mirror; rows are exchanged as bytes, whatever the format.
void flipY(Image& image);
// A quarter turn: clockwise for 90, counter-clockwise for any other value.
// Width and height and the two resolutions are exchanged.
void rot90(Image& image, int angle);
// Turns by any angle; 0 (and every multiple of 360) changes nothing.
void rotate(Image& image, double angle, const Image::iterator& background);
// Brings an image stored in Exif orientation 1..8 into display orientation.
// Builds the background iterator itself, which decodes a lazily loaded image.
void exif_rotate(Image& image, unsigned orientation);

#endif
