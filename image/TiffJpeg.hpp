// JPEG-compressed strips and tiles of TIFF pages (Compression 7): each strip
// or tile is a JPEG stream of its own, completed by the page's JPEGTables
// when those hold the quantisation and Huffman tables the strips share.
// Internal to this library; the TIFF reader is its caller.
//
// Decoding goes through libjpeg with the returning error handler of the
// JPEG codec: damaged data ends with libjpeg's message and a false result,
// never with the end of the process. The stream's colours are taken from
// the page's PhotometricInterpretation unless the stream marks its own
// (JFIF or Adobe marker): YCbCr is converted to RGB, RGB, gray and CMYK are
// delivered as coded.

#ifndef ONDREL_IMAGE_TIFF_JPEG_HPP
#define ONDREL_IMAGE_TIFF_JPEG_HPP

#include <cstdint>
#include <string>

// The shape one strip or tile must have to be decoded.
struct TiffJpegStrip {
    uint32_t columns = 0;  // pixels across the strip or tile
    uint32_t rows = 0;     // rows the page takes from it
    uint32_t maxRows = 0;  // the most rows one strip or tile of the page codes
    int samples = 0;       // 1 (gray, or one plane of separate planes), 3 or 4
    int photometric = 0;   // the page's PhotometricInterpretation
};

// Whether `tables` is an abbreviated JPEG stream that can complete strips:
// a start-of-image marker, then anything, then an end-of-image marker, and
// no larger than the tables a JPEG stream can define.
bool isJpegTableStream(const std::string& tables);

// Decodes `strip` (joined to `tables` when these are not empty) into
// `decoded`: up to shape.rows rows of columns x samples bytes each. False,
// with a diagnostic on standard error, when the strip is no JPEG stream of
// the shape asked for or libjpeg fails; `decoded` then holds the rows that
// were decoded before the failure (none for a wrong shape). A stream of
// fewer rows than asked for gives fewer rows and true.
bool decodeTiffJpeg(const std::string& tables, const std::string& strip, const TiffJpegStrip& shape,
                    std::string& decoded);

#endif
