// imgtool: the registry's codecs on the command line, for shell tests, judges
// and the benchmarks.

#include "Imgtool.hpp"

#include "colour/ICCTransform.hpp"
#include "image/Image.hpp"
#include "kanlo/Kanlo.hpp"
#include "pdf/PDFCodec.hpp"

#include <cmath>
#include <iostream>
#include <sstream>

namespace {

bool convertWithProfile(Image& image, const std::string& profile)
{
    std::istringstream stream(profile);
    return applyICC(image, stream);
}

// A PDF document of one page per image, as the application's export lays it
// out: the page is the image at its resolution (72 dpi when it has none),
// rounded up to whole points, and the image fills it.
class PdfDocument : public DocumentWriter
{
public:
    PdfDocument(std::ostream& out, int quality, std::string options)
        : out(out), pdf(&out, "imgtool", "", "", 0, 0, 0, 0, false), quality(quality), options(std::move(options))
    {
    }

    void addPage(Image& image) override
    {
        if (dynamic_cast<PDFCodec*>(image.getCodec()))
            image.getRawData();  // a PDF page has its size only once rendered
        const double width = std::ceil(points(image.w, image.xres));
        const double height = std::ceil(points(image.h, image.yres));
        pdf.beginPage(width, height);
        pdf.setFillColor(0, 0, 0);
        pdf.showImage(image, 0, 0, width, height, quality, options);
    }

    bool finish() override { return pdf.finish() && out.flush(); }

private:
    static double points(int pixels, int resolution) { return pixels * 72.0 / (resolution < 1 ? 72 : resolution); }

    std::ostream& out;
    PDFCodec pdf;
    int quality;
    std::string options;
};

std::unique_ptr<DocumentWriter> openDocument(const std::string& format, std::ostream& out, int quality,
                                             const std::string& options)
{
    if (format != "pdf")
        return nullptr;
    return std::make_unique<PdfDocument>(out, quality, options);
}

}  // namespace

int main(int argc, char** argv)
{
    registerAllCodecs();
    registerKanloModule();  // the PDF page script requires it
    ImgtoolServices services;
    services.convert = convertWithProfile;
    services.openDocument = openDocument;
    return runImgtool(argc, argv, std::cout, std::cerr, services);
}
