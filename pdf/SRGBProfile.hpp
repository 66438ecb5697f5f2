// The sRGB colour profiles that calibrated image colour spaces refer to.

#ifndef ONDREL_PDF_SRGB_PROFILE_HPP
#define ONDREL_PDF_SRGB_PROFILE_HPP

#include <cstddef>
#include <string>

// An ICC version 2 display profile for sRGB (IEC 61966-2-1: its primaries
// adapted to D50, its tone curve sampled at 1024 points, black at zero),
// stored deflated in the zlib format so it is written as it is under
// /FlateDecode.
extern const unsigned char srgb[];
extern const size_t srgb_size;

// Its gray counterpart: an ICC version 2 display profile for gray with the
// same D50 white and tone curve, so that a gray sample v shows as the sRGB
// colour (v, v, v). Deflated in the zlib format; built on first use.
const std::string& srgbGrayProfile();

#endif
