// The clean-ups the OCR program can run on a page before recognition, on the
// uncompressed BMP pages the application hands over.
//
// A page is read into a bilevel raster (a palette or grey level below 128
// is ink), filtered, and written as a binary PBM for tesseract, which then
// needs the resolution given separately.

#ifndef ONDREL_PLATFORM_OCR_PRE_FILTER_HPP
#define ONDREL_PLATFORM_OCR_PRE_FILTER_HPP

#include "platform/ocr/GlyphmereOptions.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One byte per pixel, rows top to bottom: 1 ink, 0 paper.
struct InkRaster {
    int width = 0;
    int height = 0;
    int dpi = 0;  // 0 when the file gives none
    std::vector<uint8_t> ink;

    uint8_t at(int x, int y) const { return ink[size_t(y) * size_t(width) + size_t(x)]; }
};

// Largest side accepted, far beyond any scanned page; keeps a hostile header
// from asking for gigabytes.
constexpr int kMaxSide = 60000;

// The bytes of a BMP file's headers, which give its resolution.
constexpr size_t kBmpHeaderBytes = 54;

// The resolution in dots per inch that a BMP file's headers (its first
// kBmpHeaderBytes bytes or more) give; 0 when they give none or are no BMP.
int bmpResolution(const std::string& bytes);

// Reads an uncompressed BMP of 1, 4, 8, 24 or 32 bits per pixel; false with
// the reason in `error` for anything else.
bool readBmp(const std::string& bytes, InkRaster& raster, std::string& error);

// Applies the filter in place.
void applyPreFilter(InkRaster& raster, PreFilter filter);

// The raster as a binary PBM ("P4"; a set bit is ink).
std::string toPbm(const InkRaster& raster);

}  // namespace platform

#endif
