// The imprinter: the settings copied from the window once per page, the
// imprint drawn into a page before it is encoded, and the preview overlay
// with the consistency of the imprinter's controls.

#include "app/output/Imprinter.hpp"

#include "app/panels/PreviewView.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/Strings.hpp"

#include <cstring>

namespace {

// The preview overlay's resolution when the preview shows no page, or one
// without a resolution.
constexpr int kOverlayResolution = 150;

}  // namespace

Imprinter::Imprinter(SettingsWindow& settings, PreviewView& preview, PageStepReport report)
    : s(settings), preview(preview), report(std::move(report))
{
}

void Imprinter::wireControls()
{
    const std::shared_ptr<platform::Control> controls[] = {
        s.prefImprinter, s.prefImprinterFont, s.prefImprinterSizeField,
        s.prefImprinterSizeStepper, s.prefImprinterSizeUnit, s.prefImprinterGravity, s.prefImprinterPositionXField,
        s.prefImprinterPositionYField, s.prefImprinterRotationField, s.prefImprinterRotationStepper,
        s.prefImprinterStrokeWidth, s.prefImprinterStrokeWidthStepper, s.prefImprinterStrokeWidthUnit,
        s.prefImprinterStyle, s.prefImprinterColor, s.prefImprinterColorFill,
    };
    for (const auto& control : controls)
        control->setAction([this](platform::Control& sender) { updateImprinter(&sender); });
    // The template's controller tells of every change of the template.
    s.tokenControllerImprinter->setTarget([this](FilenameTokenController&) { updateImprinter(nullptr); });
}

ImprintSettings Imprinter::imprintSettings() const
{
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

void Imprinter::imprintText(image_job& job, std::chrono::system_clock::time_point date, bool forPreview)
{
    const ImprintSettings settings = imprintSettings();
    if (!settings.on || !job.image)
        return;
    if (!forPreview)
        report(platform::localizedString("Imprinting text"), job, PageStage::Processing);
    // A keyword token asks the user only for a page being written; what the
    // collector gathers is not shown.
    std::string errors;
    const std::string text = s.tokenControllerImprinter->getFilenameForPage(
        job.page, job.fileSeq, job.sheet, date, &job, forPreview ? nullptr : &errors);
    drawImprint(*job.image, settings, text);
}

void Imprinter::updateImprinter(const platform::Control* sender)
{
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
