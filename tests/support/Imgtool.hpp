// The test tool that drives the codec registry from the command line.
//
//   imgtool [--quality Q] [--options TEXT] [--index N] [--icc PROFILE] IN OUT
//   imgtool --info IN
//
// The first form reads image N (default 0) of IN by probing, or through the
// codec named by a "codec:" prefix, converts it with the ICC profile in the
// file PROFILE when one is given, and writes OUT by its prefix or extension.
// The second prints "w h spp bps xres yres decoderID". The result is the exit
// status: 0 only on success.

#ifndef ONDREL_TESTS_SUPPORT_IMGTOOL_HPP
#define ONDREL_TESTS_SUPPORT_IMGTOOL_HPP

#include <iosfwd>
#include <string>

class Image;

// Converts the image with the profile's bytes; false when it cannot. The
// program passes the colour library's conversion; without one --icc fails.
using ProfileConversion = bool (*)(Image& image, const std::string& profile);

int runImgtool(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
               ProfileConversion convert = nullptr);

#endif
