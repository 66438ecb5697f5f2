// The JPEG 2000 codec "jp2" over OpenJPEG: JP2 files written and read, lazy
// decoding and pass-through of the kept file.
//
// Written files are JP2 (the file format, not a bare codestream), one tile,
// one quality layer, with the page's resolution in a capture resolution box.
// The quality 0-100 is mapped to a compression ratio: 100 is lossless (the
// reversible 5/3 wavelet), anything below is the irreversible 9/7 wavelet at
// a ratio of 101 - quality to the raw samples, so each step down in quality
// buys one step more compression. Pages of fewer than 8 bits per sample are
// always written losslessly: a lossy bilevel page would come back grey.
//
// Reading keeps the whole file in the codec attached to the image and
// decodes the pixels only when they are first needed; an unmodified image is
// written back from the kept file. With the write option "cache" the encoded
// file is attached to the image the same way (the stream may then be null),
// so a later "jp2" write of the unchanged image passes it through.
//
// OpenJPEG's errors end the call that met them with a failure (0 or false)
// and one line on standard error; nothing is attached then.

#ifndef ONDREL_IMAGE_JP2_CODEC_HPP
#define ONDREL_IMAGE_JP2_CODEC_HPP

#include "image/ImageCodec.hpp"

#include <string>

class JP2Codec : public ImageCodec
{
public:
    // The registry's prototype.
    JP2Codec();
    // A codec attached to `image`, keeping the encoded file `kept`.
    JP2Codec(Image* image, std::string kept);

    std::string getID() override;
    // 1 with geometry and resolution set and this codec attached (no pixels
    // yet); 0 when the stream holds no readable JPEG 2000 file or codestream.
    int readImage(std::istream* stream, Image& image, const std::string& decompress) override;
    // Options: "cache" (see above). Any pixel format of the system; an alpha
    // sample is kept as such.
    bool writeImage(std::ostream* stream, Image& image, int quality, const std::string& compress) override;
    void decodeNow(Image* image) override;

private:
    std::string kept;
};

// The prototype registered as "jp2".
JP2Codec& jp2_loader();

#endif
