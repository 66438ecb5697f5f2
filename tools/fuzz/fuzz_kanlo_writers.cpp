// Fuzz harness: the script module's document writers, driven as a script
// drives them. The input is a program: its first byte picks the writer (the
// document writer "PDFCodec" in PDF, RTF, HTML, text or an unknown format,
// or the multi-page image writer "Codec" in TIFF), the rest a run of calls
// with their arguments (page sizes and positions, images of any pixel format
// and compression words, hOCR, fonts and text). A written PDF must be
// whole: its startxref names its cross-reference table and every entry
// names the start of its object; a written TIFF must read back with one
// page for each page accepted. Anything else aborts.

#include "image/ImageCodec.hpp"
#include "image/XImage.hpp"
#include "kanlo/XCodec.hpp"
#include "kanlo/XPDFCodec.hpp"

#include "tools/fuzz/FuzzInput.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

struct Format {
    uint8_t spp;
    uint8_t bps;
};
constexpr Format kFormats[] = {{1, 1}, {1, 2}, {1, 4}, {1, 8}, {1, 16}, {3, 8}, {3, 16}, {4, 8}};
constexpr const char* kDocumentFormats[] = {"pdf", "rtf", "html", "txt", "hocr", "??"};
constexpr const char* kCompressWords[] = {"", "jpeg", "jp2", "fax", "g4", "lzw", "deflate", "none", "flate,g4",
                                          "jpeg;gray", "cache", "bigendian"};
constexpr const char* kFonts[] = {"Helvetica", "Times-Roman", "Courier-Bold", "Symbol", "ZapfDingbats", "NoSuchFont",
                                  ""};

// One of the entries of `table`.
template <class T, size_t N>
const T& pick(FuzzInput& in, const T (&table)[N])
{
    return table[in.integerIn<size_t>(0, N - 1)];
}

const std::string& scratch(const char* extension)
{
    static const std::string base = "/tmp/fuzz_kanlo_writers." + std::to_string(getpid()) + ".";
    static std::string path;
    path = base + extension;
    return path;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A number a script may pass: ordinary sizes mostly, now and then one at the
// ends of the doubles.
double scriptNumber(FuzzInput& in)
{
    switch (in.integerIn(0, 7)) {
    case 0:
        return std::numeric_limits<double>::quiet_NaN();
    case 1:
        return in.flag() ? INFINITY : -INFINITY;
    case 2:
        return in.real();
    default:
        return in.realIn(-2000.0, 2000.0);
    }
}

void makeImage(FuzzInput& in, XImage& image)
{
    const Format format = pick(in, kFormats);
    image.spp = format.spp;
    image.bps = format.bps;
    image.resize(in.integerIn(1, 48), in.integerIn(1, 48));
    image.setResolution(in.integerIn(-1, 1200), in.integerIn(-1, 1200));
    uint8_t* pixels = image.getRawData();
    const std::string bytes = in.bytes(size_t(image.stride()) * size_t(image.h));
    for (size_t i = 0; i < size_t(image.stride()) * size_t(image.h); ++i)
        pixels[i] = bytes.empty() ? 0 : uint8_t(bytes[i % bytes.size()]);
}

// The file's cross-reference table and entries point where they say.
void checkPdf(const std::string& file)
{
    auto broken = [](const char* why) {
        std::cerr << "written PDF: " << why << std::endl;
        std::abort();
    };
    const size_t start = file.rfind("startxref\n");
    if (file.compare(0, 5, "%PDF-") != 0 || start == std::string::npos || file.size() < 6 ||
        file.compare(file.size() - 6, 6, "%%EOF\n") != 0)
        broken("no header or no trailer");
    const size_t xref = std::strtoull(file.c_str() + start + 10, nullptr, 10);
    std::istringstream table(file.substr(std::min(xref, file.size())));
    std::string keyword;
    size_t first = 0, count = 0;
    if (!(table >> keyword >> first >> count) || keyword != "xref")
        broken("startxref names no cross-reference table");
    table.get();
    for (size_t i = 0; i < count; ++i) {
        char entry[21] = {};
        if (!table.read(entry, 20))
            broken("the cross-reference table is cut short");
        if (entry[17] != 'n')
            continue;
        const size_t offset = std::strtoull(entry, nullptr, 10);
        const std::string object = std::to_string(first + i) + " 0 obj";
        if (file.compare(std::min(offset, file.size()), object.size(), object) != 0)
            broken("a cross-reference entry names no object's start");
    }
}

void writeDocument(FuzzInput& in)
{
    const std::string format = pick(in, kDocumentFormats);
    const std::string& path = scratch(format.c_str());
    {
        XPDFCodec document(path, format, "fuzz", in.text(40), std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, std::nullopt);
        while (in.left() > 0) {
            switch (in.integerIn(0, 6)) {
            case 0: {
                const double width = scriptNumber(in);
                document.beginPage(width, scriptNumber(in));
                break;
            }
            case 1: {
                XImage image;
                makeImage(in, image);
                const double x = scriptNumber(in), y = scriptNumber(in), w = scriptNumber(in);
                const double h = scriptNumber(in);
                const int quality = in.integerIn(-10, 110);
                const std::string compress = in.flag() ? std::string(pick(in, kCompressWords))
                                                              : in.text(12);
                document.showImage(image, x, y, w, h, quality, compress);
                break;
            }
            case 2: {
                const int xres = in.integer<int>(), yres = in.integer<int>();
                const std::optional<int> page =
                    in.flag() ? std::optional<int>(in.integer<int>()) : std::nullopt;
                document.overtext(in.text(600), xres, yres, page);
                break;
            }
            case 3:
                document.beginText();
                break;
            case 4: {
                const int x = in.integer<int>();
                document.textTo(x, in.integer<int>());
                break;
            }
            case 5: {
                const std::string font =
                    in.flag() ? std::string(pick(in, kFonts)) : in.text(20);
                const int size = in.integer<int>();
                document.showText(font, in.text(80), size);
                break;
            }
            default:
                document.endText();
                break;
            }
        }
    }
    const std::string written = readAll(path);
    unlink(path.c_str());
    if (format == "pdf" && !written.empty())
        checkPdf(written);
}

void writePages(FuzzInput& in)
{
    const std::string& path = scratch("tif");
    int accepted = 0;
    {
        XCodec codec(path);
        for (int page = 0; in.left() > 0 && page < 6; ++page) {
            XImage image;
            makeImage(in, image);
            const int quality = in.integerIn(-10, 110);
            const std::string compress = pick(in, kCompressWords);
            accepted += codec.writeImage(image, quality, compress, accepted) ? 1 : 0;
        }
    }
    Image back;
    const int pages = accepted ? ImageCodec::Read(path, back, "", 0) : 0;
    unlink(path.c_str());
    if (pages != accepted) {
        std::cerr << "the TIFF file holds " << pages << " pages, " << accepted << " were accepted" << std::endl;
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    registerStandardCodecs();
    FuzzInput in(data, size);
    if (in.integerIn(0, 3) == 0)
        writePages(in);
    else
        writeDocument(in);
    return 0;
}
