// The JPEG codec over the system libjpeg: lazy decoding, pass-through
// writing, lossless transforms on the kept data, and Exif orientation.
//
// Reading keeps the complete file in the codec, which attaches itself to the
// image; no pixel is decoded until the first getRawData(). While the image
// stays unmodified the codec is its authority: a JPEG write passes the kept
// file through byte for byte (or re-entropy-codes the same coefficients when
// only the resolution changed), and flips, quarter turns, crops, gray
// conversion and reductions run on the DCT coefficients without loss.
//
// libjpeg's fatal errors never end the process: every call that drives the
// library returns to its caller with a failure (0, false, or a decode that
// stops where the error struck), leaving the image and the kept data as they
// were. Messages go to standard error, one per line.
//
// Decoded images are 8-bit gray or 8-bit RGB; CMYK and YCCK files are
// converted to RGB. Written files are gray or YCbCr; an image with an alpha
// sample is written without it.

#ifndef ONDREL_IMAGE_JPEG_CODEC_HPP
#define ONDREL_IMAGE_JPEG_CODEC_HPP

#include "image/ImageCodec.hpp"

#include <string>

class JPEGCodec : public ImageCodec
{
public:
    // The pixel operations that finish some kept-data paths belong to the
    // processing library above this one, which hands them in once at
    // start-up, before any image is read. Without them an Exif orientation
    // is not applied and a reduction that whole DCT scales cannot finish is
    // declined.
    struct PixelSteps {
        void (*exifRotate)(Image& image, unsigned orientation) = nullptr;
        void (*boxScale)(Image& image, double sx, double sy, bool fixed) = nullptr;
    };
    static void setPixelSteps(const PixelSteps& steps);

    JPEGCodec();
    explicit JPEGCodec(Image* image);
    ~JPEGCodec() override;

    std::string getID() override;
    // 1 with geometry, resolution and this codec's kept copy attached (no
    // pixels), 0 when the stream is no readable JPEG. Read options: "rgb" and
    // "ycck" force the colour space of the data, "height=N" repairs a frame
    // header whose height is wrong or missing.
    int readImage(std::istream* stream, Image& image, const std::string& decompress) override;
    // Write options: "recompress" (never pass through), "cache" (keep the
    // encoded file in a new codec attached to the image; the stream may then
    // be null), "4:4:4", "4:2:2", "4:1:1" (chroma sampling), "debug".
    bool writeImage(std::ostream* stream, Image& image, int quality, const std::string& compress) override;
    void decodeNow(Image* image) override;
    // The kept file decodes in order while this codec is bound to the image.
    bool decodesInOrder(const Image& image) override;
    std::unique_ptr<RowDecoder> decodeInOrder(Image& image) override;

    // Lossless only: declined (false) when an edge is not made of whole
    // blocks, so the pixel path runs instead and no edge pixel is lost.
    bool flipX(Image& image) override;
    bool flipY(Image& image) override;
    // 90, 180 and 270 (angle x 10 truncated); any other angle is declined.
    bool rotate(Image& image, double angle) override;
    // Crops the enclosing whole blocks losslessly and the rest in pixels.
    bool crop(Image& image, unsigned x, unsigned y, unsigned w, unsigned h) override;
    // Keeps the luminance of YCbCr data; declined for other colour spaces.
    bool toGray(Image& image) override;
    // Reductions decode at 1/2, 1/4 or 1/8 in the DCT domain and box-filter
    // the remaining factor; enlargements and fixed sizes are declined.
    bool scale(Image& image, double sx, double sy, bool fixed) override;

    // Whether other readers of the kept file get what this codec decodes:
    // `samples` components in the colour space the file announces. False for
    // CMYK and YCCK files (decoded to RGB) and for files read with a forced
    // colour space, whose data must be encoded afresh to be read right.
    bool keptDataReadsAs(int samples);

    // Decodes the kept file at 1/1, 1/2, 1/4 or 1/8 of its size (the
    // largest of these not below 1/denominator). A libjpeg error keeps the
    // rows decoded so far.
    void decodeNow(Image* image, int denominator);

private:
    bool readMeta(const std::string& file, Image& image);
    // Applies the resolution and orientation of the Exif block.
    void parseExif(Image& image);
    // Re-entropy-codes the kept coefficients, transformed by the libjpeg
    // transform code (0 none, 1 and 2 flips, 5, 6, 7 turns), to `output`, or
    // in place (output null) replacing the kept file and resetting the image
    // to lazily loaded. False, with nothing changed, when libjpeg refuses or
    // the transform would lose edge pixels.
    bool doTransform(int transform, Image& image, std::ostream* output, bool gray, bool crop, unsigned x,
                     unsigned y, unsigned w, unsigned h);
    bool repairHeight(std::string& file, unsigned height);

    static PixelSteps pixelSteps;

    int forced_colorspace;
    std::string private_copy;
};

// The prototype registered as "jpeg" and "jpg".
JPEGCodec& jpeg_loader();

#endif
