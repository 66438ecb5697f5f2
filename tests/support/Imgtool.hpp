// The test tool that drives the codec registry from the command line.
//
//   imgtool [--quality Q] [--options TEXT] [--index N] IN OUT
//   imgtool --info IN
//
// The first form reads image N (default 0) of IN by probing, or through the
// codec named by a "codec:" prefix, and writes OUT by its prefix or
// extension. The second prints "w h spp bps xres yres decoderID". The result
// is the exit status: 0 only on success.

#ifndef ONDREL_TESTS_SUPPORT_IMGTOOL_HPP
#define ONDREL_TESTS_SUPPORT_IMGTOOL_HPP

#include <iosfwd>

int runImgtool(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

#endif
