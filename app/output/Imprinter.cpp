// The imprinter: the settings copied from the window once per page, the
// imprint drawn into a page before it is encoded, and the preview overlay
// with the consistency of the imprinter's controls.

#include "app/AppController.hpp"

#include "app/panels/PreviewView.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/Strings.hpp"

#include <cstring>

namespace {

// The preview overlay's resolution when the preview shows no page, or one
// without a resolution.
constexpr int kOverlayResolution = 150;

}  // namespace

ImprintSettings AppController::imprintSettings() const
{
    const SettingsWindow& s = ui.settings;
    ImprintSettings settings;
    settings.on = s.prefImprinter->state() != 0;
    settings.font = s.prefImprinterFont->stringValue();
    settings.size = s.prefImprinterSizeField->intValue();
    settings.sizeUnit = s.prefImprinterSizeUnit->indexOfSelectedItem();
    settings.style = s.prefImprinterStyle->indexOfSelectedItem();
    settings.strokeWidth = s.prefImprinterStrokeWidth->intValue();
    settings.strokeWidthUnit = s.prefImprinterStrokeWidthUnit->indexOfSelectedItem();
    settings.rotation = s.prefImprinterRotationField->doubleValue();
    settings.gravity = s.prefImprinterGravity->selectedTag();
    settings.offsetX = s.prefImprinterPositionXField->doubleValue();
    settings.offsetY = s.prefImprinterPositionYField->doubleValue();
    settings.color = s.prefImprinterColor->color();
    settings.boxColor = s.prefImprinterColorFill->color();
    return settings;
}

void AppController::imprintText(image_job& job, std::chrono::system_clock::time_point date, bool forPreview)
{
    const ImprintSettings settings = imprintSettings();
    if (!settings.on || !job.image)
        return;
    if (!forPreview)
        updateInfo2(platform::localizedString("Imprinting text"), job);
    // A keyword token asks the user only for a page being written; what the
    // collector gathers is not shown.
    std::string errors;
    const std::string text = ui.settings.tokenControllerImprinter->getFilenameForPage(
        job.page, job.fileSeq, job.sheet, date, &job, forPreview ? nullptr : &errors);
    drawImprint(*job.image, settings, text);
}

void AppController::updateImprinter(ScannerModel&)
{
    updateImprinter(nullptr);
}

void AppController::updateImprinter(const platform::Control* sender)
{
    SettingsWindow& s = ui.settings;
    // Each field and its stepper follow one another.
    const std::pair<platform::TextField*, platform::Stepper*> pairs[] = {
        {s.prefImprinterSizeField.get(), s.prefImprinterSizeStepper.get()},
        {s.prefImprinterRotationField.get(), s.prefImprinterRotationStepper.get()},
        {s.prefImprinterStrokeWidth.get(), s.prefImprinterStrokeWidthStepper.get()},
    };
    for (const auto& [field, stepper] : pairs) {
        if (sender == stepper)
            field->setIntValue(stepper->intValue());
        else if (sender == field)
            stepper->setDoubleValue(field->doubleValue());
    }
    if (!sender || sender == s.prefImprinterStyle.get()) {
        const bool outline = s.prefImprinterStyle->indexOfSelectedItem() == ImprintOutline;
        s.prefImprinterStrokeWidth->setEnabled(outline);
        s.prefImprinterStrokeWidthStepper->setEnabled(outline);
        s.prefImprinterStrokeWidthUnit->setEnabled(outline);
    }

    // The overlay covers the scan area on the preview, in its page's pixels.
    PreviewView& preview = *scannerModel.panel().preview;
    if (!imprintSettings().on) {
        preview.setOverlay(nullptr);
        return;
    }
    const Image* page = preview.getImage();
    const bool resolved = page && page->xres > 0 && page->yres > 0;
    const int xres = resolved ? page->xres : kOverlayResolution;
    const int yres = resolved ? page->yres : kOverlayResolution;
    if (!overlayImage) {
        overlayImage = std::make_unique<Image>();
        overlayImage->bps = 8;
        overlayImage->spp = 4;
    }
    Image& overlay = *overlayImage;
    const platform::Rect& selection = preview.selection();
    overlay.setResolution(xres, yres);
    overlay.resize(std::max(1, int(selection.width / 72 * xres)), std::max(1, int(selection.height / 72 * yres)));
    std::memset(overlay.getRawData(), 0, size_t(overlay.stride()) * size_t(overlay.h));  // transparent
    overlay.setRawData();
    image_job sample;
    sample.page = sample.fileSeq = sample.sheet = 1;
    sample.image = std::move(overlayImage);
    imprintText(sample, platform::Clock::wallNow(), true);
    overlayImage = std::move(sample.image);
    preview.setOverlay(overlayImage.get());
}
