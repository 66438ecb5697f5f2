// The script class "Codec": several images written into one multi-page file,
// and the class functions "readImage" and "writeImage" that read and write
// one image through the codec registry.
//
// The file exists, empty, from construction on, also when no codec offers a
// multi-page writer for it (in this system only TIFF does); without a writer
// every page is refused. The file is complete once the object is deleted:
// the writer goes first, then the file is flushed and closed, and a failed
// write (a full disk) is reported on standard error then.

#ifndef ONDREL_KANLO_XCODEC_HPP
#define ONDREL_KANLO_XCODEC_HPP

#include <fstream>
#include <memory>
#include <string>

class ImageCodec;
class XImage;

class XCodec
{
public:
    // `file` may start with a codec name and a colon ("tiff:pages.dat"), which
    // chooses the codec instead of the file's extension; "-" is an ordinary
    // name here.
    explicit XCodec(std::string file);
    ~XCodec();
    XCodec(const XCodec&) = delete;
    XCodec& operator=(const XCodec&) = delete;

    // Adds the image as page `page` (from 0); false without a writer or when
    // the writer fails.
    bool writeImage(XImage& image, int quality, const std::string& compress, int page);

    std::string path;
    std::unique_ptr<std::fstream> stream;
    std::unique_ptr<ImageCodec> writer;
};

#endif
