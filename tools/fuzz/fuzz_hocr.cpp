// Fuzz harness: a page's hOCR laid out as the PDF text layer and written
// as plain text, HTML and RTF. The first byte picks the resolution.

#include "pdf/PDFCodec.hpp"
#include "pdf/TextLayer.hpp"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned dpi = data[0] < 8 ? data[0] : unsigned(data[0]) * 3;
    const std::string hocr(reinterpret_cast<const char*>(data + 1), size - 1);
    std::ostringstream pdfBytes;
    {
        PDFCodec pdf(&pdfBytes, "fuzz", "", "", 0, 0, 0, 0, false);
        pdf.beginPage(612, 792);
        std::istringstream in(hocr);
        overtext(in, &pdf, dpi, dpi, nullptr, "", 1, "", "");
        pdf.finish();
    }
    for (const char* format : {"txt", "html", "rtf"}) {
        std::istringstream in(hocr);
        std::ostringstream text;
        overtext(in, nullptr, dpi, dpi, &text, format, 2, "head", "foot");
    }
    return 0;
}
