// The batch's side of a page's post-processing: the settings it reads from
// the settings window, recognition, naming on the main thread and the
// end of the open document.

#include "app/jobs/BatchJobs.hpp"

#include "app/interface/MainInterface.hpp"
#include "app/jobs/BarcodeSeparation.hpp"
#include "app/output/TextRecognition.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/foundation/Verbosity.hpp"

#include <iostream>

// Finishes the pages a worker has taken, using settings read afresh from the controls on each
// call, so a change applies from the next taken jobs on. The settings travel with callbacks into
// this object: recognition returns to exportLQOCR, naming goes to the main thread, and finished
// sheets and blank pages are counted for the batch. The callbacks hold `this`, so they must not
// outlive the batch object.
void BatchJobs::postProcessJobs(TakenJobs& jobs)
{
    postProcessPages(jobs, jobQueue, documents, postProcessing());
}

PostProcessing BatchJobs::postProcessing()
{
    const SettingsWindow& s = settings;
    PostProcessing steps;
    steps.emptyPage = pageSettings.emptyPage();
    steps.duplex = hooks.sourceIsDuplex();
    // A disabled control counts as off even while its box is still ticked.
    steps.mergeSides = s.prefMergeSides->isEnabled() && s.prefMergeSides->isOn();
    steps.splitSides = s.prefSplitSides->isEnabled() && s.prefSplitSides->isOn();
    steps.separateByCount = s.prefDocumentSeparation->isOn();
    steps.separationPages = s.prefSeparationField->intValue();
    steps.barcodeSplit = s.prefBarcodeSplit->isOn();
    steps.barcodeTypes = barcodeIndexToType(s.prefBarcodeSplitType->indexOfSelectedItem());
    steps.barcodeMatch = s.prefBarcodeMatch->stringValue();
    steps.splitDiscard = s.prefSplitDiscard->isOn();
    steps.ocr = s.prefOCR->isEnabled() && s.prefOCR->isOn();
    steps.imprinter = s.prefImprinter->isEnabled() && s.prefImprinter->isOn();
    steps.recognize = [this](image_job& page, const std::function<void()>& pageRead) {
        exportLQOCR(page, pageRead);
    };
    // The page is captured by reference, which holds because the worker waits in `perform` until
    // the naming is over.
    steps.nameFile = [this](image_job& page) { workerMainCalls.perform([&] { hooks.saveAsDialog(page); }); };
    // Reads the front job, so it has to run before the release step frees it; a sheet with a back
    // side counts as two pages.
    steps.sheetDone = [this](const TakenJobs& sheet) { meter.pagesDone(sheet.front->meterBatch, sheet.back ? 2 : 1); };
    steps.blankLeftOut = [this](int count) { blankPagesLeftOut += count; };
    return steps;
}

void BatchJobs::exportLQOCR(image_job& job, const std::function<void()>& pageRead)
{
    updateInfo2(platform::localizedString("OCR"), job, PageStage::Recognising);
    const SettingsWindow& s = settings;
    // This local hides the member of the same name, which is why the controls are read through
    // `s`.
    OcrSettings settings;
    settings.languageTag = s.prefOCRLanguage->selectedTag();
    settings.mode = s.prefOCRMode->indexOfSelectedItem();
    settings.dictSpelling = s.prefOCRDictSpelling->isOn();
    // Once it is known that nothing can be recognised, no page tries again.
    Recognition result;
    if (!recognitionUnavailable)
        result = recognizePage(*job.image, job.page, settings, OcrEnvironment::standard(platform::isVerbose()),
                               pageRead);
    // An empty but present text still counts as recognised, and the client hears nothing.
    if (result.text) {
        job.text = std::move(*result.text);
        return;
    }
    // `exchange` answers the old value, so when two workers fail at the same moment only one
    // prints the line.
    if (result.unavailable && !recognitionUnavailable.exchange(true))
        std::cerr << "ondrel: text recognition is unavailable (" << result.reason
                  << "); documents get no text and are not searchable" << std::endl;
    // The document is still written, without its text: its batch is incomplete.
    if (recognitionUnavailable)
        hooks.tellScanClient(std::nullopt, job.batchClient, {});
}

// Takes no lock of its own: the caller must hold the turn of its jobs, which keeps other workers
// off the open document.
void BatchJobs::endJob(image_job& job)
{
    documents.endJob(job);
}
