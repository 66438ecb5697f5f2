// Page post-processing in the worker: blank and separator sheets, merged and
// split sides, recognition, JPEG preparation, naming and writing.
//
// A page "starts a document" when the open document must end before it: at
// a page-count or barcode separator, and when its format is not the format
// the open document was opened in (the profile changed during the batch), so
// that every document is finished by its own writer.

#include "app/jobs/PostProcessing.hpp"

#include "app/jobs/BarcodeSeparation.hpp"
#include "app/jobs/StoredPages.hpp"
#include "app/page/SaveType.hpp"
#include "image/ImageCodec.hpp"
#include "image/JPEGCodec.hpp"
#include "platform/foundation/Strings.hpp"
#include "processing/Composition.hpp"

namespace {

// The release step of a sheet that is done, written or not.
void releaseSheet(TakenJobs& jobs, JobQueue& queue, const PostProcessing& steps)
{
    if (steps.sheetDone)
        steps.sheetDone(jobs);
    queue.release(jobs);
}

// Ends the current document and drops the sheet unwritten; `blankPages` of
// its pages are left out for being blank.
void dropSheet(TakenJobs& jobs, JobQueue& queue, DocumentOutput& documents, const PostProcessing& steps,
               int blankPages = 0)
{
    queue.waitForTurn(jobs);
    documents.endJob(*jobs.front);
    if (blankPages > 0 && steps.blankLeftOut)
        steps.blankLeftOut(blankPages);
    releaseSheet(jobs, queue, steps);
}

bool isBlankSheet(const TakenJobs& jobs, const PostProcessing& steps)
{
    // A front side without its back is never dropped: its back may be printed.
    return steps.emptyPage == BlankPagesSplit && jobs.front->empty &&
           (!steps.duplex || (jobs.back && jobs.back->empty));
}

// The back side placed right of the front; the back's job goes.
void mergeSides(TakenJobs& jobs, JobQueue& queue)
{
    aside(*jobs.front->image, *jobs.back->image);
    const std::uint64_t bytes = jobs.back->bytes;
    jobs.back.reset();
    queue.subtractBytes(bytes);
}

// The page cut into its left half (the front job) and its right half (a
// copy of the job that counts no bytes of its own), which becomes the second page.
void splitSides(TakenJobs& jobs)
{
    auto right = copyWithoutImage(*jobs.front);
    right->bytes = 0;
    right->image.reset(splitBook(*jobs.front->image));
    jobs.back = std::move(right);
}

bool recognises(const image_job& page, const PostProcessing& steps)
{
    const bool textFormat = page.format == SaveRTF || page.format == SaveHTML || page.format == SavePlainText;
    return textFormat || (formatIsPdf(page.format) && steps.ocr);
}

// The JPEG (or JPEG 2000) data the writer passes through, made now while
// other pages are processed. Not with the imprinter: it draws into the
// pixels when the page is written. Not for a page of a depth JPEG cannot
// hold either: the writer codes an 8-bit copy of it. Nor for a PNG page the
// writer takes as its file held it. True when the writer passes data kept
// with the page through.
bool prepareCompression(image_job& page, const PostProcessing& steps)
{
    const int format = page.format;
    const bool compresses = format == SaveCompressedPDF || format == SaveJPEG || format == SaveJPEG2000 ||
                            format == SaveHighlyCompressedPDF;
    const bool jpeg2000 = format == SaveJPEG2000 || format == SaveHighlyCompressedPDF;
    if (!compresses || page.image->bps <= 1 || (!jpeg2000 && page.image->bps != 8) || steps.imprinter)
        return false;
    if (pngWrittenAsStored(*page.image, format))
        return true;
    if (steps.showStep)
        steps.showStep(platform::localizedString("Compression"), page);
    ImageCodec::Write(nullptr, *page.image, jpeg2000 ? "jp2" : "jpeg", formatExtension(format),
                      int(page.quality * 100), "cache");
    return !jpeg2000 && !page.image->modified && dynamic_cast<JPEGCodec*>(page.image->getCodec());
}

// Frees the pixels of a page whose kept data the writer passes through:
// the data decodes to them again should anything read them. A page waiting
// for the OCR program or for its turn to write then holds its compressed
// data alone.
void releasePixels(Image& image)
{
    if (image.isDecoded()) {
        image.setRawData(nullptr);
        image.modified = false;
    }
}

enum class PageOutcome { Written, Cancelled, Discarded };

PageOutcome processPage(image_job& page, TakenJobs& jobs, JobQueue& queue, DocumentOutput& documents,
                        const PostProcessing& steps)
{
    bool startsDocument =
        steps.separateByCount && steps.separationPages >= 1 && (page.page - 1) % steps.separationPages == 0;
    if (steps.barcodeSplit && findSeparator(page, steps.barcodeTypes, steps.barcodeMatch)) {
        if (steps.splitDiscard)
            return PageOutcome::Discarded;
        startsDocument = true;
    }
    // The compressed data comes first: once the recognition has its copy,
    // the page need not hold its pixels while the OCR program runs.
    const bool passedThrough = prepareCompression(page, steps);
    const auto pageRead = [&] {
        if (passedThrough)
            releasePixels(*page.image);
    };
    if (recognises(page, steps) && steps.recognize)
        steps.recognize(page, pageRead);
    pageRead();

    queue.waitForTurn(jobs);
    if (startsDocument || documents.formatDiffers(page))
        documents.endJob(page);
    queue.endTurnStep(jobs);

    // Blank pages matter only where they are deleted or kept as
    // placeholders: under "Split document" a blank side of a printed sheet
    // is written like any page, and may open the document.
    const bool blank =
        page.empty && (steps.emptyPage == BlankPagesDeleted || steps.emptyPage == BlankPagesPlaceholder);
    queue.waitForTurn(jobs);
    if (!blank && (!documents.lastFilename() || !page.multifile)) {
        steps.nameFile(page);
        if (!page.filename) {
            queue.endTurnStep(jobs);
            return PageOutcome::Cancelled;
        }
        documents.setLastFilename(page.filename, page);
    } else if (page.filename || !page.multifile) {
        documents.setLastFilename(page.filename, page);
    }
    queue.endTurnStep(jobs);

    queue.waitForTurn(jobs);
    if (!blank)
        documents.write(page, false);
    else if (steps.emptyPage == BlankPagesPlaceholder && page.multifile && formatUsesPdfWriter(page.format) &&
             documents.lastFilename())
        documents.write(page, true);
    else if (steps.blankLeftOut)
        steps.blankLeftOut(1);
    queue.endTurnStep(jobs);
    return PageOutcome::Written;
}

}  // namespace

void postProcessPages(TakenJobs& jobs, JobQueue& queue, DocumentOutput& documents, const PostProcessing& steps)
{
    if (isBlankSheet(jobs, steps)) {
        dropSheet(jobs, queue, documents, steps, jobs.back ? 2 : 1);
        return;
    }
    if (steps.duplex && steps.mergeSides && jobs.back)
        mergeSides(jobs, queue);
    // The split is offered only for sources that deliver no back side.
    if (steps.splitSides && !jobs.back)
        splitSides(jobs);

    for (image_job* page : {jobs.front.get(), jobs.back.get()}) {
        if (!page)
            break;
        const PageOutcome outcome = processPage(*page, jobs, queue, documents, steps);
        if (outcome == PageOutcome::Discarded) {
            dropSheet(jobs, queue, documents, steps);
            return;
        }
        if (outcome == PageOutcome::Cancelled)
            break;
    }
    releaseSheet(jobs, queue, steps);
}
