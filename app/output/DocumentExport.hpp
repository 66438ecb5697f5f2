// The document writers: PDF and text documents (PdfExport.cpp) and bitmap
// files (BitmapExport.cpp), the DocumentWriters the page post-processing
// hands pages to.
//
// Worker threads, one at a time under the output turn. A document opens
// with its first page and is finished by the finish message of its writer,
// which completes the file (Completion::notifyFileDone). A document whose
// open, write, flush or close fails is discarded at its finish: its written
// file and our reservation go, an append is cut back to its old length, no
// hand-over follows, and a waiting client hears that a document failed
// (Completion::notifyFileFailed).

#ifndef ONDREL_APP_OUTPUT_DOCUMENT_EXPORT_HPP
#define ONDREL_APP_OUTPUT_DOCUMENT_EXPORT_HPP

#include "app/interface/MainInterface.hpp"
#include "app/output/DocumentWriters.hpp"

#include <functional>
#include <memory>
#include <string>

class Completion;
class DocumentFile;
class FileNaming;
class ImageCodec;
class Imprinter;
class PDFCodec;

// The bundle's name, a blank and its version: the creator of written documents.
extern std::string appVersion;

class DocumentExport : public DocumentWriters
{
public:
    // What a writer reaches beyond its own documents. Every reference
    // outlives the writers.
    struct Links {
        const SettingsWindow& settings;
        FileNaming& naming;
        Imprinter& imprinter;
        Completion& completion;
        PageStepReport report;
        // A manual duplex scan delivers the fronts, then the backs from the
        // last: the PDF writer puts each back after its front.
        std::function<bool()> interleavesBacks;
    };
    explicit DocumentExport(Links links);
    ~DocumentExport() override;
    DocumentExport(const DocumentExport&) = delete;
    DocumentExport& operator=(const DocumentExport&) = delete;

    // One page of formats 0, 1, 11 (PDF) and 8, 9, 10 (text); `empty` is
    // not used. A job without `multifile` is finished at once.
    void exportLQPDF(image_job& job, const std::string& filename, bool empty) override;
    // Finishes the open PDF or text document; nothing when none is open.
    void finishLQPDF(image_job& job, const std::string& filename) override;
    // The page's one-dimensional barcodes as visible text, each code once.
    void exportLQBarcode(image_job& job);
    // One page of formats 2 to 7 through the codec registry; nothing for a
    // blank page. TIFF collects the pages of a document in one file.
    void exportLQBitmap(image_job& job, const std::string& filename, bool empty) override;
    void finishLQBitmap(image_job& job, const std::string& filename) override;
    // The writer for format tags outside the menu: the image written by the
    // format's extension (PNG for unknown tags) and completed at once unless
    // the job is `multifile`; nothing for a blank page.
    void exportCGBitmap(image_job& job, const std::string& filename, bool empty) override;

private:
    Links links;
    // The open PDF or text document, and the open PDF document's writer,
    // which writes into it: declared after it, so it goes first.
    std::unique_ptr<DocumentFile> pdfContextStream;
    std::unique_ptr<PDFCodec> pdfContext;
    int pdfContextFormat = 0;  // the open document's format
    // The open bitmap file, its multi-page writer and the next page's index.
    std::unique_ptr<DocumentFile> lqcontextStream;
    std::unique_ptr<ImageCodec> lqcontext;
    int lqcontextPage = 0;
};

#endif
