// The PNM codec (portable bitmap, graymap and pixmap), registered as "pnm"
// with the extensions "ppm", "pgm" and "pbm".
//
// Reads P1 to P6 into one of the eight pixel formats: bitmaps as 1-bit gray;
// graymaps with a maximum value of 1, 3, 15, 255 or 65535 as gray of 1, 2, 4,
// 8 or 16 bits, other maximum values rescaled to 8 bits (up to 255) or 16;
// pixmaps as 8-bit RGB (maximum value up to 255, rescaled) or 16-bit RGB.
// Raw graymaps and pixmaps hold one byte per sample up to a maximum value of
// 255 and two (high byte first) above, whatever the image's depth.
//
// The format written follows the image, not the extension: 1-bit gray gives
// a bitmap, other gray a graymap, RGB a pixmap; the write option "plain" (or
// "ascii") selects the text forms P1 to P3. Reads return 1 or 0 (not PNM, or
// damaged, with a line on standard error); writes return false for RGBA or a
// failed stream.
//
// A raw file (P4 to P6) read from a regular file (a FileInput) is kept: the
// codec binds itself to the image with a descriptor of its own on the file
// and reads the rows when the pixels are first needed, or hands them to a
// writer band by band, so converting a page never holds it whole. The file
// is let go once the page is decoded. A file replaced by name after the
// read still gives the page; one changed where it lies (cut, rewritten)
// gives white rows from where that was noticed, with a line on standard
// error. Past the bound on kept files (KeptFile) the rows are read at once.

#ifndef ONDREL_IMAGE_PNM_CODEC_HPP
#define ONDREL_IMAGE_PNM_CODEC_HPP

#include "image/ImageCodec.hpp"

#include <cstdint>
#include <memory>

class KeptFile;

class PNMCodec : public ImageCodec
{
public:
    PNMCodec();
    ~PNMCodec() override;

    std::string getID() override { return "PNM"; }
    int readImage(std::istream* stream, Image& image, const std::string& decompress) override;
    bool writeImage(std::ostream* stream, Image& image, int quality, const std::string& compress) override;

    // Reads the kept file's rows into the image (the bound form only).
    void decodeNow(Image* image) override;
    bool decodesInOrder(const Image& image) override;
    std::unique_ptr<RowDecoder> decodeInOrder(Image& image) override;

private:
    // Bound to `image`, whose rows start at `offset` in `file`.
    PNMCodec(Image* image, std::unique_ptr<KeptFile> file, int kind, int maxval, int64_t offset);

    std::unique_ptr<KeptFile> _file;
    int _kind = 0;  // the type digit, 4..6
    int _maxval = 0;
    int64_t _offset = 0;
};

// The registry's prototype.
ImageCodec& pnm_loader();

// The next number of a PNM header, skipping white space and '#' comments
// (which run to the end of their line); -1 when no number in 0..INT_MAX follows.
int getNextHeaderNumber(std::istream* stream);

#endif
