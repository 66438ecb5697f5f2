// JPEG strips and tiles of TIFF pages, decoded one by one with libjpeg.
//
// A strip's stream is checked against the strip's shape right after its
// header, before libjpeg allocates anything for the pixels, so a hostile
// header cannot claim more memory than the page itself takes. Rows past the
// ones the page needs are never decoded: a padded last strip costs no more
// than its visible rows.

#include "image/TiffJpeg.hpp"

#include "image/JpegGlue.hpp"

#include <algorithm>
#include <iostream>
#include <memory>

namespace {

constexpr int kPhotometricYCbCr = 6;
constexpr int kCmykSamples = 4;
constexpr char kMarker = char(0xFF);
constexpr char kEndOfImage = char(0xD9);
// Four 16-bit quantisation tables and eight Huffman tables take under 3 KiB;
// tables are joined to every strip, so larger ones would cost their size
// once per strip.
constexpr size_t kMaxTableStream = 64 * 1024;

// The colours of a stream that does not mark them itself, as the page's
// PhotometricInterpretation states them.
J_COLOR_SPACE codedSpace(int samples, int photometric)
{
    if (samples == 1)
        return JCS_GRAYSCALE;
    if (samples == kCmykSamples)
        return JCS_CMYK;
    return photometric == kPhotometricYCbCr ? JCS_YCbCr : JCS_RGB;
}

J_COLOR_SPACE deliveredSpace(int samples)
{
    return samples == 1 ? JCS_GRAYSCALE : samples == kCmykSamples ? JCS_CMYK : JCS_RGB;
}

bool startsImage(const std::string& bytes)
{
    return bytes.size() >= 2 && bytes[0] == kMarker && bytes[1] == char(kJpegStartOfImage);
}

}  // namespace

bool isJpegTableStream(const std::string& tables)
{
    return tables.size() >= 4 && tables.size() <= kMaxTableStream && startsImage(tables) &&
           tables[tables.size() - 2] == kMarker && tables.back() == kEndOfImage;
}

bool decodeTiffJpeg(const std::string& tables, const std::string& strip, const TiffJpegStrip& shape,
                    std::string& decoded)
{
    // The tables' end-of-image and the strip's start-of-image meet and are
    // dropped, which leaves one complete stream. A strip that does not start
    // like a JPEG stream is left alone for libjpeg to reject.
    const std::string stream =
        !tables.empty() && startsImage(strip) ? tables.substr(0, tables.size() - 2) + strip.substr(2) : strip;
    decoded.clear();

    auto decoder = std::make_unique<JpegDecompressor>();
    jpeg_decompress_struct& cinfo = decoder->cinfo;
    if (setjmp(decoder->errors.jump)) {
        // The rows finished before the error are kept; libjpeg has printed
        // its message.
        decoded.resize(size_t(cinfo.output_scanline) * cinfo.output_width * unsigned(shape.samples));
        return false;
    }
    decoder->create();
    jpegMemorySource(&cinfo, stream);
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.image_width != shape.columns || cinfo.image_height > shape.maxRows ||
        cinfo.num_components != shape.samples) {
        std::cerr << "tiff: JPEG strip of " << cinfo.image_width << "x" << cinfo.image_height << " pixels with "
                  << cinfo.num_components << " components does not fit a strip of " << shape.columns << "x"
                  << shape.maxRows << " pixels with " << shape.samples << " samples" << std::endl;
        return false;
    }
    if (!cinfo.saw_JFIF_marker && !cinfo.saw_Adobe_marker)
        cinfo.jpeg_color_space = codedSpace(shape.samples, shape.photometric);
    cinfo.out_color_space = deliveredSpace(shape.samples);
    jpeg_start_decompress(&cinfo);

    const size_t rowBytes = size_t(cinfo.output_width) * unsigned(cinfo.output_components);
    const JDIMENSION rows = std::min<JDIMENSION>(shape.rows, cinfo.output_height);
    decoded.resize(rowBytes * rows);
    while (cinfo.output_scanline < rows) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(decoded.data() + rowBytes * cinfo.output_scanline);
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            break;
    }
    decoded.resize(rowBytes * cinfo.output_scanline);
    // Adobe's applications store inks inverted (0 is full ink); TIFF's
    // separated samples count ink up from 0.
    if (shape.samples == kCmykSamples && cinfo.saw_Adobe_marker)
        for (char& ink : decoded)
            ink = char(~ink);
    return true;
}
