// The test tool that drives the codec registry from the command line.
//
//   imgtool [--quality Q] [--options TEXT] [--index N] [--icc PROFILE] IN OUT
//   imgtool --pages [--quality Q] [--options TEXT] IN... OUT
//   imgtool --info IN
//
// The first form reads image N (default 0) of IN by probing, or through the
// codec named by a "codec:" prefix, converts it with the ICC profile in the
// file PROFILE when one is given, and writes OUT by its prefix or extension.
// The second reads every page of every IN, in order, and writes them all into
// OUT: as one document when the program has a document writer for OUT's
// format (the PDF writer, a page per image as the application's export lays
// it out), as a multi-page file when OUT's codec writes several images
// (TIFF), else one image after the other into the same file. The third
// prints "w h spp bps xres yres decoderID". The result is the exit status: 0
// only on success.

#ifndef ONDREL_TESTS_SUPPORT_IMGTOOL_HPP
#define ONDREL_TESTS_SUPPORT_IMGTOOL_HPP

#include <iosfwd>
#include <memory>
#include <string>

class Image;

// Converts the image with the profile's bytes; false when it cannot. The
// program passes the colour library's conversion; without one --icc fails.
using ProfileConversion = bool (*)(Image& image, const std::string& profile);

// A document written page by page; finish() ends it and says whether every
// byte reached the stream.
class DocumentWriter
{
public:
    virtual ~DocumentWriter() = default;
    virtual void addPage(Image& image) = 0;
    virtual bool finish() = 0;
};

// A document writer for the format named `format` (a codec name or file
// extension, lower case) on `out`, or null when the program has none.
using DocumentOpener = std::unique_ptr<DocumentWriter> (*)(const std::string& format, std::ostream& out, int quality,
                                                          const std::string& options);

// What the program offers beyond the image library.
struct ImgtoolServices {
    ProfileConversion convert = nullptr;
    DocumentOpener openDocument = nullptr;
};

int runImgtool(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
               const ImgtoolServices& services = {});

#endif
