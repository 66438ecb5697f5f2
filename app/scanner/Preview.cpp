// The preview of the scan-settings panel: the preview scan, its pages, and
// the page shown with the corrections of its side.
//
// The preview keeps two raw pages (front, back) and the same two de-skewed
// and cropped, plus the rendered page the view shows. Page events come on the
// thread that delivers the pages; each is handed to the main thread, which
// alone touches these slots, so the view never draws an image that another
// thread is replacing. Pages beyond the two slots are dropped.

#include "app/scanner/ScannerModel.hpp"

#include "app/panels/Progress.hpp"
#include "app/scan/ScanController.hpp"
#include "app/scan/ScanUserInterface.hpp"
#include "deskew/Deskew.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/ui/Application.hpp"
#include "processing/Crop.hpp"

#include <algorithm>
#include <functional>
#include <memory>

// Passes the scan interface's events for a preview to the model on the main
// thread, in the order they came. Calls still queued when the model goes find
// no delegate any more and do nothing.
class ScannerModel::PreviewScan : public ScanUserInterfaceDelegate, public std::enable_shared_from_this<PreviewScan>
{
public:
    explicit PreviewScan(ScannerModel& model) : model(model) {}

    // The page is the delegate's only once it is complete.
    void startScanPage(Image*) override {}
    void moreScannedData(Image*, int, int) override {}
    void finishScannedPage(std::unique_ptr<Image> image, int page, int topLines, int bottomLines) override
    {
        // Queued calls are copied: the page travels in a shared box.
        auto box = std::make_shared<std::unique_ptr<Image>>(std::move(image));
        onMainThread([box, page, topLines, bottomLines](ScannerModel& m) {
            m.previewPageArrived(std::move(*box), page, topLines, bottomLines);
        });
    }
    void abortScannedPage(std::unique_ptr<Image>) override
    {
        onMainThread([](ScannerModel& m) { m.previewPageAborted(); });
    }
    void finishScan(bool failed, bool endOfPaper) override
    {
        onMainThread([failed, endOfPaper](ScannerModel& m) { m.previewFinished(failed, endOfPaper); });
    }
    bool scanIsDuplex() override { return model.scanIsDuplex(); }

private:
    void onMainThread(std::function<void(ScannerModel&)> call)
    {
        platform::performOnMainThread(
            [self = weak_from_this(), call] {
                if (const auto alive = self.lock())
                    call(alive->model);
            },
            false);
    }

    ScannerModel& model;
};

ScanUserInterfaceDelegate& ScannerModel::previewScanDelegate()
{
    if (!previewScan)
        previewScan = std::make_shared<PreviewScan>(*this);
    return *previewScan;
}

bool ScannerModel::aquirePreview()
{
    if (!scanUI)
        return false;
    previewIndex = 0;
    if (!setScanOptions())
        return false;
    return scanUI->runScanWithDelegate(&previewScanDelegate(), scanIsDuplex() ? 2 : 1, true, false, true);
}

void ScannerModel::previewPageArrived(std::unique_ptr<Image> image, int page, int topLines, int bottomLines)
{
    if (previewIndex < 0 || previewIndex >= kPreviewSlots)
        return;  // a third page of a sheet has no slot: dropped
    const std::size_t slot = std::size_t(previewIndex);
    previewImageDeskewed[slot].reset();
    previewImage[slot] = std::move(image);
    topLinesPreview = topLines;
    bottomLinesPreview = bottomLines;
    previewIndex = page;
}

void ScannerModel::previewPageAborted()
{
    if (previewIndex < 0 || previewIndex >= kPreviewSlots)
        return;
    previewImage[std::size_t(previewIndex)].reset();
    previewImageDeskewed[std::size_t(previewIndex)].reset();
}

void ScannerModel::previewFinished(bool failed, bool endOfPaper)
{
    if (progress)
        progress->setInfo2(platform::localizedString("Clearing document feeder"));
    if (!endOfPaper && scanner)
        scanner->flushMedia();
    if (!failed)
        deskewPreview();
    renderPreview(-1);
    controls.preview->zoomAll();
    if (progress)
        progress->hide();
}

void ScannerModel::deskewPreview()
{
    Image* front = previewImage[0].get();
    if (!front)
        return;
    if (!modeIsADF()) {
        previewImageDeskewed[0].reset(deskewApply(*front, deskewFlatbed(*front), false));
        return;
    }
    // The back page is cut with the front page's measure: the sheet is one.
    const deskew_rect rect = deskewParameters(*front, topLinesPreview, bottomLinesPreview);
    previewImageDeskewed[0].reset(deskewApply(*front, rect, false));
    if (Image* back = previewImage[1].get())
        previewImageDeskewed[1].reset(deskewApply(*back, rect, true));

    // The raw pages lose the feeder's background and the lines around the paper.
    const int above = backgroundLinesPreview + overscanTopPreview;
    for (int slot = 0; slot < std::min(previewIndex, kPreviewSlots); ++slot) {
        Image* page = previewImage[std::size_t(slot)].get();
        const int rows = page ? page->h - above - overscanBottomPreview : 0;
        if (rows > 0)
            crop(*page, 0, above, unsigned(page->w), unsigned(rows));
    }
}

void ScannerModel::renderPreview(int side)
{
    // A headless run never shows the preview: its pages are kept, but the
    // tone curves and filters are not run over them for nobody.
    if (!rendering || platform::Application::shared().isHeadless())
        return;
    int shown = modeIsADF() ? previewSide : 0;
    const int settings = backSideEnabled() ? shown : 0;
    if ((side == 0 || side == 1) && side != settings)
        return;  // the page shown does not use the settings that changed

    if (!previewImage[std::size_t(shown)])
        shown = 0;
    Image* source = previewImage[std::size_t(shown)].get();
    if (cropDeskew() > 0 && previewImageDeskewed[std::size_t(shown)])
        source = previewImageDeskewed[std::size_t(shown)].get();
    if (!source)
        return;

    if (!previewImageRendered)
        previewImageRendered = std::make_unique<Image>();
    // The tone curves leave pages under 8 bits alone, without copying them.
    if (source->spp == 1 && source->bps < 8)
        *previewImageRendered = *source;
    applyGammaOnImage(*previewImageRendered, shown, source);
    applyEnhancementsOnImage(*previewImageRendered, std::nullopt, true, shown);
    controls.preview->setImage(previewImageRendered.get());
}
