// Helpers for the PDF writer tests: reading objects back from written bytes,
// inflating streams, running the judges.

#ifndef ONDREL_TESTS_PDF_PDF_FIXTURES_HPP
#define ONDREL_TESTS_PDF_PDF_FIXTURES_HPP

#include "image/Image.hpp"
#include "pdf/PDFCodec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pdftest {

// The text between "N 0 obj\n" and "\nendobj" of the last definition of
// object N; empty when there is none.
std::string objectBody(const std::string& pdf, unsigned number);
// The raw data of stream object N (between "stream\n" and "\nendstream").
std::string streamData(const std::string& pdf, unsigned number);
// The number N of every "KEY N 0 R" in `text`, in order.
std::vector<std::string> referencesAfter(const std::string& text, const std::string& key);
// zlib inflation; throws on damaged data.
std::string inflate(const std::string& data);

// `qpdf --check` on the file: its exit status 0 and output without warnings.
::testing::AssertionResult qpdfAccepts(const std::string& path);

// What an append to a PDF file needs, as qpdf and the file's last startxref
// give it: that offset, the highest object number (/Size - 1), the page
// tree's object number and the page count. `error` tells what was missing.
struct AppendPoint {
    std::string startxref, highest, pageTree, pages, error;
};
AppendPoint qpdfAppendPoint(const std::string& path);

// Pages `first` to first + count - 1 of 200 x 100 points, each showing its
// number in Helvetica.
void writePages(PDFCodec& pdf, int first, int count);

// A 3-page Letter document made by img2pdf from three pictures and given
// object streams by qpdf, written to `path`; false when a tool failed.
bool makeThreePagePdf(const std::string& path);
// The renderers that judge how our pages look.
extern const char* const kRenderers[3];  // "pdftoppm", "gs", "mutool"

// Page 1 of a PDF file whose page is w x h points, as the renderer shows it:
// 8-bit RGB rows of w x h pixels, one per point. The page is rendered at four
// device pixels per point and each pixel taken from the middle of its block,
// so no renderer's image smoothing reaches it (poppler's splash renderer
// blends neighbouring pixels of images drawn at less than four times their
// size). Empty when the renderer failed.
std::string renderedPixels(const std::string& renderer, const std::string& pdfPath, int w, int h);

// The image's pixels as 8-bit RGB rows (1-bit: set bits white).
std::string rgbPixels(Image& image);

// The largest difference of two equally long sample strings; 256 when their
// lengths differ.
int largestDifference(const std::string& a, const std::string& b);

// An image of the given layout filled with a pattern that differs per pixel
// and per sample.
Image patternImage(int w, int h, int spp, int bps, int xres = 72, int yres = 72);

}  // namespace pdftest

#endif
