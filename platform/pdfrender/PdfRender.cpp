// The system PDF renderer over poppler's command-line programs.
//
// pdfinfo -box prints the page count and, for the asked page, its media box
// and rotation; a page outside the document makes it fail, and the count is
// then asked for alone. pdftoppm renders the page at the exact pixel size as
// a PPM on its standard output, which our PNM codec reads straight from the
// pipe. Poppler turns the page by its /Rotate itself (a value that is not a
// multiple of 90 counts as 0), so the sizes it is given are those of the
// unturned page.
//
// pdfinfo's text is taken line by line, and for every key the last line
// wins: document metadata comes first in its output and may itself hold line
// breaks, but it cannot follow the lines we read.

#include "platform/pdfrender/PdfRender.hpp"

#include "platform/pdfrender/ChildProcess.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/Verbosity.hpp"

#include "image/Image.hpp"
#include "image/PNMCodec.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <iostream>
#include <sstream>
#include <vector>

namespace platform {

namespace {

constexpr double kPointsPerInch = 72;
// pdfinfo's report of one page is a few hundred bytes; more is not pdfinfo.
constexpr size_t kMaxInfoBytes = 1 << 20;
// Room for the PPM header ahead of the pixels.
constexpr size_t kMaxPpmHeader = 64;

struct PageInfo {
    int pages = 0;
    bool boxFound = false;
    double box[4] = {0, 0, 0, 0};
    int rotation = 0;
};

void emptyImage(Image& image)
{
    image.setRawData(nullptr);
    image.w = image.h = 0;
    image.rowstride = 0;
}

void rewind(std::istream& input)
{
    input.clear();
    input.seekg(0);
}

// The number words after `prefix` at the start of `line`, if it starts so.
bool numbersAfter(const std::string& line, const std::string& prefix, double* values, int count)
{
    if (line.compare(0, prefix.size(), prefix) != 0)
        return false;
    const char* p = line.data() + prefix.size();
    const char* end = line.data() + line.size();
    for (int i = 0; i < count; ++i) {
        while (p < end && *p == ' ')
            ++p;
        const auto [next, error] = std::from_chars(p, end, values[i]);
        if (error != std::errc())
            return false;
        p = next;
    }
    return true;
}

// pdfinfo's text, or none when the run failed; `hung` is set when it was
// stopped at the time limit.
std::optional<std::string> runPdfinfo(std::istream& input, const std::vector<std::string>& argv,
                                      const PdfRenderer& renderer, bool& hung)
{
    rewind(input);
    ChildProcess child(argv, input, ChildProcess::Clock::now() + renderer.timeLimit, kMaxInfoBytes);
    if (!child.started()) {
        std::cerr << "pdf renderer: cannot run " << argv[0] << std::endl;
        return std::nullopt;
    }
    std::istream output(child.output());
    std::string text{std::istreambuf_iterator<char>(output), std::istreambuf_iterator<char>()};
    if (!child.finish()) {
        hung = child.timedOut();
        return std::nullopt;
    }
    return text;
}

std::optional<PageInfo> pageInfo(std::istream& input, int page, const PdfRenderer& renderer)
{
    const std::string number = std::to_string(page);
    std::optional<std::string> text;
    bool hung = false;
    if (page >= 1)
        text = runPdfinfo(input, {renderer.pdfinfo, "-box", "-f", number, "-l", number, "-"}, renderer, hung);
    // A page outside the document makes pdfinfo fail: the count alone then.
    // Not after a run that hung: poppler hangs on such a file whatever it is
    // asked, and a second wait would double the time the file costs.
    if (!text && !hung)
        text = runPdfinfo(input, {renderer.pdfinfo, "-"}, renderer, hung);
    if (!text)
        return std::nullopt;

    PageInfo info;
    const std::string pagePrefix = "Page " + std::string(number.size() < 4 ? 4 - number.size() : 0, ' ') + number;
    std::istringstream lines(*text);
    bool counted = false;
    for (std::string line; std::getline(lines, line);) {
        double value[4];
        if (numbersAfter(line, "Pages:", value, 1)) {
            info.pages = value[0] >= 0 && value[0] <= 1e9 ? int(value[0]) : 0;
            counted = true;
        } else if (numbersAfter(line, pagePrefix + " rot:", value, 1)) {
            info.rotation = std::isfinite(value[0]) ? int(std::fmod(value[0], 360)) : 0;
        } else if (numbersAfter(line, pagePrefix + " MediaBox:", value, 4)) {
            std::copy(value, value + 4, info.box);
            info.boxFound = true;
        }
    }
    if (!counted)
        return std::nullopt;
    if (page < 1 || page > info.pages)
        info.boxFound = false;
    return info;
}

// True for the quarter turns that exchange width and height.
bool turnsSideways(int rotation)
{
    const int r = (rotation % 360 + 360) % 360;
    return r == 90 || r == 270;
}

// Renders the page into `out`; false unless pdftoppm succeeded and gave a
// picture of exactly the size asked for.
bool renderPage(std::istream& input, int page, const PageRaster& raster, int rotation,
                const PdfRenderer& renderer, Image& out)
{
    const std::string number = std::to_string(page);
    const bool sideways = turnsSideways(rotation);
    const int width = sideways ? raster.height : raster.width;
    const int height = sideways ? raster.width : raster.height;
    const size_t expected = kMaxPpmHeader + size_t(raster.width) * size_t(raster.height) * 3;

    rewind(input);
    ChildProcess child({renderer.pdftoppm, "-q", "-f", number, "-l", number, "-scale-to-x",
                        std::to_string(raster.width), "-scale-to-y", std::to_string(raster.height), "-"},
                       input, ChildProcess::Clock::now() + renderer.timeLimit, expected);
    if (!child.started()) {
        std::cerr << "pdf renderer: cannot run " << renderer.pdftoppm << std::endl;
        return false;
    }
    std::istream ppm(child.output());
    const bool read = pnm_loader().readImage(&ppm, out, "") == 1;
    const bool finished = child.finish();
    if (!read || !finished) {
        std::cerr << "pdf renderer: " << printablePath(renderer.pdftoppm);
        if (child.timedOut())
            std::cerr << " took more than " << renderer.timeLimit.count() << " ms on page " << page << "; stopped";
        else
            std::cerr << " failed on page " << page;
        std::cerr << std::endl;
        return false;
    }
    if (out.w != width || out.h != height || out.spp != 3 || out.bps != 8) {
        std::cerr << "pdf renderer: page " << page << " came out " << out.w << " x " << out.h << ", not " << width
                  << " x " << height << std::endl;
        return false;
    }
    return true;
}

}  // namespace

std::optional<PageRaster> pageRaster(double boxWidth, double boxHeight, int dpi)
{
    if (!std::isfinite(boxWidth) || !std::isfinite(boxHeight) || boxWidth <= 0 || boxHeight <= 0 || dpi < 1)
        return std::nullopt;
    auto rasterAt = [&](int d) {
        return PageRaster{d, int(std::min(double(d) * boxWidth / kPointsPerInch, 2e9)),
                          int(std::min(double(d) * boxHeight / kPointsPerInch, 2e9))};
    };
    auto fits = [](const PageRaster& r) { return uint64_t(r.width) * uint64_t(r.height) <= kMaxPagePixels; };
    PageRaster raster = rasterAt(dpi);
    if (!fits(raster)) {
        // The area grows with the square of the resolution: start from the
        // estimate and step down past any rounding.
        const double area = double(dpi) * boxWidth / kPointsPerInch * double(dpi) * boxHeight / kPointsPerInch;
        int lower = int(std::min(double(dpi) * std::sqrt(double(kMaxPagePixels) / area), double(dpi - 1)));
        while (lower >= 1 && !fits(rasterAt(lower)))
            --lower;
        if (lower < 1)
            return std::nullopt;
        raster = rasterAt(lower);
        std::ostringstream note;
        note << "pdf renderer: a page of " << boxWidth << " x " << boxHeight << " pt is rendered at " << lower
             << " dpi to stay within " << kMaxPagePixels << " pixels";
        platform::developerNote(note.str());
    }
    if (raster.width < 1 || raster.height < 1)
        return std::nullopt;
    return raster;
}

int renderPdfPage(std::istream* input, Image& image, int page, int dpi, const PdfRenderer& renderer)
{
    platform::developerNote("PDF page " + std::to_string(page) + " is rendered by the system renderer (pdftoppm)");
    const std::optional<PageInfo> info = pageInfo(*input, page, renderer);
    if (!info) {
        emptyImage(image);
        return 0;
    }
    const double boxWidth = info->box[2] - info->box[0], boxHeight = info->box[3] - info->box[1];
    const std::optional<PageRaster> raster =
        info->boxFound ? pageRaster(boxWidth, boxHeight, dpi) : std::nullopt;
    if (!raster) {
        if (info->boxFound)
            std::cerr << "pdf renderer: page " << page << " has no usable media box" << std::endl;
        emptyImage(image);
        return info->pages;
    }
    Image rendered;
    if (!renderPage(*input, page, *raster, info->rotation, renderer, rendered)) {
        emptyImage(image);
        return 0;
    }
    image.copyTransferOwnership(rendered);
    image.setResolution(raster->dpi, raster->dpi);
    return info->pages;
}

std::chrono::milliseconds renderTimeLimit()
{
    const char* text = std::getenv(kRenderTimeLimitVariable);
    if (!text || !*text)
        return kRenderTimeLimit;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // A day is far past any page; beyond it the value is a mistake.
    if (*end != '\0' || !(seconds > 0) || seconds > 86400) {
        std::cerr << "pdf renderer: " << kRenderTimeLimitVariable << "=" << printablePath(text)
                  << " is no number of seconds; " << kRenderTimeLimit.count() << " s are used" << std::endl;
        return kRenderTimeLimit;
    }
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

int pdfPageMacOS(std::istream* input, Image& image, int page, int dpi)
{
    PdfRenderer renderer;
    renderer.timeLimit = renderTimeLimit();
    return renderPdfPage(input, image, page, dpi, renderer);
}

}  // namespace platform
