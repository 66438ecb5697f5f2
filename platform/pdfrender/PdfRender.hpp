// The system's PDF renderer: one page of a PDF held in a stream, rasterised
// by poppler (pdfinfo for the page count, box and rotation, pdftoppm for the
// pixels), both run as children without a shell with the PDF on their
// standard input.
//
// The page is 8-bit RGB, dpi x box / 72 pixels a side (truncated), turned by
// the page's /Rotate as poppler applies it; a page larger than
// kMaxPagePixels is rendered at a lower resolution instead. Every program run
// has a wall-clock limit. A run that fails, is killed or gives anything but
// the expected picture leaves the image empty: there is never a partial page.
//
// The stream is rewound and read to its end for each run; it stays with the
// caller. Calls share nothing and may run on several threads at once.

#ifndef ONDREL_PLATFORM_PDFRENDER_PDF_RENDER_HPP
#define ONDREL_PLATFORM_PDFRENDER_PDF_RENDER_HPP

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

class Image;

namespace platform {

// The largest page made, in pixels: as 8-bit RGB it takes 192 MiB, and an A1
// sheet at 300 dpi (70 million pixels) comes out at 294 dpi.
constexpr uint64_t kMaxPagePixels = uint64_t(1) << 26;
// The longest one program run may take before it counts as hung.
constexpr std::chrono::seconds kRenderTimeLimit{120};

// A page's size in pixels and the resolution that gives it.
struct PageRaster {
    int dpi;
    int width;
    int height;
};

// The raster of a box of boxWidth x boxHeight points: each side dpi x side /
// 72 truncated, at `dpi` or at the highest lower resolution whose raster has
// at most kMaxPagePixels. None for a box that is empty, negative or not
// finite, or too small or too large for any resolution.
std::optional<PageRaster> pageRaster(double boxWidth, double boxHeight, int dpi);

// The programs and the time limit a rendering uses (tests put stand-ins here).
struct PdfRenderer {
    std::string pdfinfo = "pdfinfo";
    std::string pdftoppm = "pdftoppm";
    std::chrono::milliseconds timeLimit = kRenderTimeLimit;
};

// Renders page `page` (from 1) of the PDF in `input` into `image` at `dpi`
// and returns the document's page count. A page outside the document, or one
// without a usable media box, leaves the image empty and still returns the
// count; data poppler cannot read, and a failed, killed or damaged run, leave
// it empty and return 0.
int renderPdfPage(std::istream* input, Image& image, int page, int dpi, const PdfRenderer& renderer);

// The environment variable that shortens (or lengthens) the time limit, in
// seconds: tests use it to meet a hung renderer without waiting two minutes.
constexpr const char* kRenderTimeLimitVariable = "ONDREL_PDF_RENDER_SECONDS";

// The time limit in force: kRenderTimeLimitVariable when it holds a number of
// seconds above 0, else kRenderTimeLimit.
std::chrono::milliseconds renderTimeLimit();

// renderPdfPage with poppler's programs and the time limit in force.
int pdfPageMacOS(std::istream* input, Image& image, int page, int dpi);

}  // namespace platform

#endif
