// The PDF and text writer: formats 0, 1 and 11 (PDF with the page image,
// its barcode and OCR text layers and the imprint) and 8, 9 and 10 (the
// recognised text as RTF, HTML or plain text).
//
// One document is open at a time, from its first page to finishLQPDF. A
// page that fails to write fails the whole document: later pages are
// skipped, and the finish discards it instead of completing it.

#include "app/output/DocumentExport.hpp"

#include "app/output/Completion.hpp"
#include "app/output/DocumentFile.hpp"
#include "app/output/FileNaming.hpp"
#include "app/output/Imprinter.hpp"
#include "app/page/SaveType.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"
#include "pdf/TextLayer.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/Strings.hpp"

#include <cmath>
#include <iostream>
#include <sstream>

namespace {

// The one-dimensional symbologies of the barcode text layer: EAN-8, EAN-13,
// UPC-A, UPC-E, both Code 128 kinds, Code 39 and interleaved 2 of 5.
constexpr int kTextLayerBarcodes = 639;
constexpr double kBarcodeTextSize = 12;

bool isPdfFormat(int format)
{
    return format == SavePDF || format == SaveCompressedPDF || format == SaveHighlyCompressedPDF;
}

// The name the hOCR converter knows the text format by; empty for PDF.
const char* textFormatName(int format)
{
    switch (format) {
    case SaveRTF: return "rtf";
    case SaveHTML: return "html";
    case SavePlainText: return "txt";
    default: return "";
    }
}

// What opens and closes a text document.
const char* documentHead(int format)
{
    switch (format) {
    case SaveRTF: return "{\\rtf1\\ansi\n";
    case SaveHTML:
        return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\n"
               "\"http://www.w3.org/TR/html4/loose.dtd\">\n"
               "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
               "</head><body>\n";
    default: return "";
    }
}

const char* documentTail(int format)
{
    switch (format) {
    case SaveRTF: return "}\n";
    case SaveHTML: return "\n</body></html>\n";
    default: return "";
    }
}

// The page image's encoding: by format and bits per sample.
const char* imageEncoding(int format, int bitsPerSample)
{
    if (format == SavePDF)
        return "none";
    if (bitsPerSample == 1)
        return "ccitt";
    if (bitsPerSample < 8)
        return "none";
    return format == SaveHighlyCompressedPDF ? "jpeg2000" : "jpeg";
}

}  // namespace

std::string appVersion;

DocumentExport::DocumentExport(Links links) : links(std::move(links)) {}

// Out of line: the writers' types are complete here.
DocumentExport::~DocumentExport() = default;

void DocumentExport::exportLQPDF(image_job& job, const std::string& filename, bool)
{
    if (!job.image)
        return;  // a marker, not a page
    const bool pdf = isPdfFormat(job.format);
    if (!pdfContextStream) {
        // A manual duplex scan delivers the fronts, then the backs from the
        // last: the writer puts each back after its front.
        const bool interleave = links.interleavesBacks && links.interleavesBacks();
        pdfContextFormat = job.format;
        if (job.appendXref != 0)
            pdfContextStream = DocumentFile::appendTo(filename);
        else
            pdfContextStream = DocumentFile::create(filename, links.naming.prepareNewFile(filename));
        if (pdf && !pdfContextStream->failed())
            pdfContext = std::make_unique<PDFCodec>(&pdfContextStream->stream(), appVersion.c_str(), "", "",
                                                    job.appendXref, job.appendObjBase, job.appendPages,
                                                    job.appendPageCount, interleave);
        else
            pdfContextStream->stream() << documentHead(job.format);
    }

    Image& image = *job.image;
    if (!pdfContextStream->failed()) {
        if (image.xres <= 0 || image.yres <= 0)
            image.setResolution(72, 72);
        const auto xres = unsigned(image.xres), yres = unsigned(image.yres);
        std::istringstream hocr(job.text);
        if (pdfContext) {
            const double width = std::ceil(image.w * 72.0 / image.xres);
            const double height = std::ceil(image.h * 72.0 / image.yres);
            pdfContext->beginPage(width, height);
            pdfContext->setFillColor(0, 0, 0);
            // The text layers go first: the image covers them, and they stay
            // searchable and selectable.
            if (links.settings.prefBarcode->isOn())
                exportLQBarcode(job);
            if (links.settings.prefOCR->isOn())
                overtext(hocr, pdfContext.get(), xres, yres, nullptr, "", job.page, "", "");
            const char* encoding = imageEncoding(job.format, image.bps);
            links.imprinter.imprintText(job, links.naming.scanDate(), false);
            links.report(platform::localizedString("Save"), job, PageStage::Writing);
            pdfContext->showImage(image, 0, 0, width, height, int(100 * job.quality), encoding);
        } else {
            overtext(hocr, nullptr, xres, yres, &pdfContextStream->stream(), textFormatName(job.format), job.page,
                     "", "");
        }
    }
    if (!job.multifile)
        finishLQPDF(job, job.filename.value_or(filename));
}

void DocumentExport::finishLQPDF(image_job& job, const std::string& filename)
{
    if (!pdfContextStream)
        return;
    if (pdfContext) {
        // Completes the PDF: the last page, fonts, page tree, catalog,
        // cross-reference section and trailer, or the appended update.
        if (!pdfContext->finish() && !pdfContextStream->failed()) {
            std::cerr << platform::printablePath(filename)
                      << ": the PDF writer could not complete the document; document discarded" << std::endl;
            pdfContextStream->fail();
        }
        pdfContext.reset();
    } else {
        pdfContextStream->stream() << documentTail(pdfContextFormat);
    }
    const std::unique_ptr<DocumentFile> document = std::move(pdfContextStream);
    if (!document->close()) {
        links.completion.notifyFileFailed(job, *document);
        return;
    }
    links.completion.notifyFileDone(job, filename, document->writtenPath());
}

void DocumentExport::exportLQBarcode(image_job& job)
{
    const Image& image = *job.image;
    job.scanForBarcodes(kTextLayerBarcodes, false);
    // The map holds each code once, however often it was seen.
    for (const auto& [barcode, sightings] : job.barcodes) {
        links.report(platform::localizedString("Barcode"), job, PageStage::Processing);
        pdfContext->beginText(0);
        pdfContext->textTo(barcode.x * 72.0 / image.xres, barcode.y * 72.0 / image.yres);
        pdfContext->showText("Helvetica", barcode.code, kBarcodeTextSize);
        pdfContext->endText();
    }
}
