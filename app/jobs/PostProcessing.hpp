// What becomes of a page after its image steps: whether a blank or
// separator sheet ends the document, whether the sides of a sheet are merged
// or a page split in two, whether the page is recognised and its JPEG data
// made in advance, which file it goes to and which writer writes it.
//
// The worker that took the jobs runs postProcessPages after the image steps.
// The page steps (recognition, the JPEG preparation) run in parallel with
// other workers; every step that ends a document, names a file or writes
// waits for the jobs' turn (the ordering lock of the job queue), so
// documents are cut, named and filled strictly in scan order. The settings
// are a snapshot taken when the worker starts the jobs.

#ifndef ONDREL_APP_JOBS_POST_PROCESSING_HPP
#define ONDREL_APP_JOBS_POST_PROCESSING_HPP

#include "app/jobs/JobQueue.hpp"
#include "app/output/DocumentWriters.hpp"

#include <functional>
#include <string>

// The blank-page modes.
enum BlankPageMode : int {
    BlankPagesKept = 0,
    BlankPagesDeleted = 1,      // "Delete blank page"
    BlankPagesPlaceholder = 2,  // "Placeholder": kept in an open PDF or text document
    BlankPagesSplit = 3,        // "Split document": a blank sheet ends the document
};

struct PostProcessing {
    int emptyPage = BlankPagesKept;
    // The source scans both sides (the sides of a sheet may come together).
    bool duplex = false;
    // Each checkbox counts only while it is enabled and on.
    bool mergeSides = false;
    bool splitSides = false;
    // A new document every `separationPages` pages (below 1: never).
    bool separateByCount = false;
    int separationPages = 0;
    // A new document at a page carrying a barcode of `barcodeTypes` that
    // `barcodeMatch` accepts; with `splitDiscard` that sheet is dropped.
    bool barcodeSplit = false;
    int barcodeTypes = 0;
    std::string barcodeMatch;
    bool splitDiscard = false;
    // PDF pages are recognised (text formats always are).
    bool ocr = false;
    // The imprinter draws onto pages as they are written.
    bool imprinter = false;

    // exportLQOCR: fills the page's text; calls `pageRead` once it no
    // longer reads the page's pixels.
    std::function<void(image_job& page, const std::function<void()>& pageRead)> recognize;
    // Shows a step's name on the progress panel's second line.
    std::function<void(const std::string& step, const image_job& page)> showStep;
    // saveAsDialog: sets the page's file name on the main thread (nothing
    // when the user cancels); the worker waits for it.
    std::function<void(image_job& page)> nameFile;
    // The sheet is written or dropped; called before the next job's turn, so
    // whoever ends the batch sees it counted.
    std::function<void(const TakenJobs& jobs)> sheetDone;
    // `count` blank pages were left out, within their turn (so counted in
    // page order, before the batch's end marker has its turn).
    std::function<void(int count)> blankLeftOut;
};

// Post-processes the taken pages (not a marker) and ends with the queue's
// release step.
void postProcessPages(TakenJobs& jobs, JobQueue& queue, DocumentOutput& documents, const PostProcessing& steps);

#endif
