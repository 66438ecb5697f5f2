// The PNG codec, registered as "png".
//
// Reads every colour type, bit depth and interlace method of the PNG standard
// into one of the eight pixel formats: palettes are expanded, gray with alpha
// becomes gray (when every pixel is opaque) or 8-bit RGBA, and 16-bit RGBA
// becomes 8-bit RGBA. The resolution comes from a pHYs chunk in pixels per
// metre, rounded to whole dots per inch. A read image is fully decoded; no
// codec stays attached. Pages beyond kMaxImagePixels are refused.
//
// Writes gray of 1 to 16 bits, RGB of 8 or 16 bits and 8-bit RGBA, in one
// pass of PNG filters (Sub for the first row, Up for the others) and zlib at a
// level from the quality (0 best compression ... 100 stored). Failures return
// 0 or false with a line on standard error.

#ifndef ONDREL_IMAGE_PNG_CODEC_HPP
#define ONDREL_IMAGE_PNG_CODEC_HPP

#include "image/ImageCodec.hpp"

class PNG2Codec : public ImageCodec
{
public:
    std::string getID() override { return "PNG"; }
    int readImage(std::istream* stream, Image& image, const std::string& decompress) override;
    bool writeImage(std::ostream* stream, Image& image, int quality, const std::string& compress) override;
};

// The registry's prototype.
ImageCodec& png2_loader();

#endif
