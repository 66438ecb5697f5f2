// The open document and the writer each page and each end goes to.

#include "app/output/DocumentWriters.hpp"

#include "app/page/SaveType.hpp"

void DocumentOutput::setLastFilename(const std::optional<std::string>& filename, const image_job& job)
{
    last_filename = filename;
    openFormat = job.format;
}

bool DocumentOutput::formatDiffers(const image_job& job) const
{
    return last_filename && job.format != openFormat;
}

void DocumentOutput::endJob(image_job& job)
{
    if (!last_filename)
        return;
    // The open document's own writer: after a profile switch the page at
    // hand may ask for another format than the one the document was opened in.
    if (formatHasMultifile(openFormat)) {
        if (formatUsesPdfWriter(openFormat))
            writers->finishLQPDF(job, *last_filename);
        else
            writers->finishLQBitmap(job, *last_filename);
    }
    last_filename.reset();
}

void DocumentOutput::write(image_job& job, bool empty)
{
    if (!last_filename)
        return;
    if (formatUsesPdfWriter(job.format))
        writers->exportLQPDF(job, *last_filename, empty);
    else if (formatUsesBitmapWriter(job.format))
        writers->exportLQBitmap(job, *last_filename, empty);
    else
        writers->exportCGBitmap(job, *last_filename, empty);
}
