// The PNG codec, registered as "png".
//
// Reads every colour type, bit depth and interlace method of the PNG standard
// into one of the eight pixel formats: palettes are expanded, gray with alpha
// becomes gray (when every pixel is opaque) or 8-bit RGBA, and 16-bit RGBA
// becomes 8-bit RGBA. The resolution comes from a pHYs chunk in pixels per
// metre, rounded to whole dots per inch. A grey or RGB image (whose pixel
// format the header settles) is read lazily: the codec keeps its compressed
// data, attached to the image, and inflates it on the first getRawData(), so
// an importer that hands pages to workers only reads the files and the
// workers decode them side by side. Other images are decoded when read.
// Pages beyond kMaxImagePixels are refused.
//
// Writes gray of 1 to 16 bits, RGB of 8 or 16 bits and 8-bit RGBA, in one
// pass of PNG filters (Sub for the first row, Up for the others) and zlib at a
// level from the quality (0 best compression ... 100 stored). Failures return
// 0 or false with a line on standard error.

#ifndef ONDREL_IMAGE_PNG_CODEC_HPP
#define ONDREL_IMAGE_PNG_CODEC_HPP

#include "image/ImageCodec.hpp"

#include <memory>
#include <optional>
#include <string>

class PNG2Codec : public ImageCodec
{
public:
    // The chunks gathered from a file, kept by a lazily read image's codec.
    struct Chunks;

    PNG2Codec();
    ~PNG2Codec() override;

    std::string getID() override { return "PNG"; }
    int readImage(std::istream* stream, Image& image, const std::string& decompress) override;
    bool writeImage(std::ostream* stream, Image& image, int quality, const std::string& compress) override;
    // Damaged data leaves the image without pixels (reported once).
    void decodeNow(Image* image) override;

    // The kept zlib stream of `image`'s rows, each behind its PNG filter
    // byte, while the image is unchanged since it was read: the data a PDF
    // writer may take as it is under PNG predictors. Null for every other
    // codec and image, and for data any reader might decode otherwise than
    // ours (a damaged or short stream, more rows than the image has, a
    // filter type PNG does not define). The first call inflates the stream,
    // without keeping the rows, to find out.
    const std::string* keptFlate(const Image& image) const;

private:
    PNG2Codec(Image* image, std::unique_ptr<Chunks> chunks);

    std::unique_ptr<Chunks> kept;
    mutable std::optional<bool> keptFlateClean;
};

// The registry's prototype.
ImageCodec& png2_loader();

#endif
