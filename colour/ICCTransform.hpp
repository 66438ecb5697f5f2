// Converting an image's pixels from an ICC profile's device space to sRGB.

#ifndef ONDREL_COLOUR_ICC_TRANSFORM_HPP
#define ONDREL_COLOUR_ICC_TRANSFORM_HPP

#include <iosfwd>

class Image;

// Reads the profile at the stream's position 0 and converts every pixel in
// place to sRGB, keeping the pixel format (grey formats store the weighted
// grey of the result; RGBA keeps its alpha). The profile's "A2B0" table is
// used when it has a grid, otherwise its three tone curves and colorants; a
// profile with neither leaves the pixels as they were, with the line "no 3d
// LUT and no TRC!" on standard error, and still gives true. False, with
// nothing read, for a layout outside the eight pixel formats.
bool applyICC(Image& image, std::istream& profile);

#endif
