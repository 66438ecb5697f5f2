// The writers the page post-processing hands pages to, and the one document
// that is open at a time.
//
// DocumentWriters is what a writer of documents offers: a page of a PDF or
// text format (0, 1, 8, 9, 10, 11), a page of a bitmap format (2 to 7), a
// page of any other format tag (the platform image writer), and the end of
// a document of each kind. The application controller implements it; tests
// put a recording writer in its place.
//
// DocumentOutput keeps which document is open: its path (`last_filename`)
// and its format, so that the document is always finished by the writer
// that opened it, whatever format the page at hand asks for.
//
// Threads: only the worker whose turn it is to write (the ordering lock of
// the job queue) calls these, and the naming it waits for.

#ifndef ONDREL_APP_OUTPUT_DOCUMENT_WRITERS_HPP
#define ONDREL_APP_OUTPUT_DOCUMENT_WRITERS_HPP

#include "app/page/ImageJob.hpp"
#include "app/panels/BatchMeter.hpp"

#include <functional>
#include <optional>
#include <string>

// Shows a step for the page on the progress panel's second line (any
// thread): how the writers and the imprinter say what they do.
using PageStepReport = std::function<void(const std::string& step, const image_job& job, PageStage stage)>;

class DocumentWriters
{
public:
    virtual ~DocumentWriters() = default;

    // One page into the document at `filename`, opening it with the first
    // page; a page of a one-page format finishes its file at once. `empty`:
    // the page is a blank placeholder.
    virtual void exportLQPDF(image_job& job, const std::string& filename, bool empty) = 0;
    virtual void exportLQBitmap(image_job& job, const std::string& filename, bool empty) = 0;
    virtual void exportCGBitmap(image_job& job, const std::string& filename, bool empty) = 0;
    // Finishes the open document of that writer and completes its file;
    // nothing when the writer has none open.
    virtual void finishLQPDF(image_job& job, const std::string& filename) = 0;
    virtual void finishLQBitmap(image_job& job, const std::string& filename) = 0;
};

class DocumentOutput
{
public:
    explicit DocumentOutput(DocumentWriters& writers) : writers(&writers) {}

    // The writers pages go to from now on (tests record them).
    void setWriters(DocumentWriters& replacement) { writers = &replacement; }

    // The file open for the pages of a multi-page document, or of the last
    // one-page file; none between documents.
    const std::optional<std::string>& lastFilename() const { return last_filename; }
    // The file pages of `job`'s format go to from now on; none closes nothing.
    void setLastFilename(const std::optional<std::string>& filename, const image_job& job);

    // Whether a page of `job`'s format cannot join the open document: one is
    // open and was opened for another format.
    bool formatDiffers(const image_job& job) const;

    // endJob: finishes the open document with the writer of the format it
    // was opened for (a multi-page PDF, text or TIFF document), then forgets
    // it. Nothing when no file is open.
    void endJob(image_job& job);

    // Writes the page into the open file with the writer of its format;
    // nothing when no file is open. `empty`: a blank placeholder page.
    void write(image_job& job, bool empty);

private:
    DocumentWriters* writers;
    std::optional<std::string> last_filename;
    int openFormat = 0;
};

#endif
