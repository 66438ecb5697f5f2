// The scan-settings panel's texts and the fits of its buttons.

#include "app/scanner/PanelLabels.hpp"

#include "app/settings/InterfaceCategories.hpp"
#include "app/settings/Localisation.hpp"

#include <utility>

namespace {

using platform::Button;
using platform::TextField;

// The keys of a side's labels, in SideLabel order (ORDER SIDE LABELS).
constexpr const char* kSideLabelKeys[kSideLabels] = {
    "Brightness:", "Contrast:",  "Gamma:",     "Black point:",  "White point:",
    "Hue:",        "Saturation:", "Lightness:", "Color dropout:",
};

// The printing row: "Print with:" and its "Choose" fitted, the printer's
// label filling the room between them.
void localisePrinting(SettingsWindow& s, const InterfaceTexts& texts)
{
    // The check box and the button are both fitted before any frame is read, because the printer's
    // label is laid out from their final edges. A translated title fitted later would leave the
    // label with a stale position or width.
    s.prefNotifyPrinter->setTitle(texts("Print with:"));
    s.prefNotifyPrinter->sizeToFit();
    s.choosePrinterButton->setTitle(texts("Choose"));
    sizeToFitRightAligned(*s.choosePrinterButton);
    s.prefPrinterName->setStringValue(texts("no printer selected"));
    s.prefKeepPrintedFile->setTitle(texts("Keep printed file"));

    const platform::Rect printWith = s.prefNotifyPrinter->frame();
    platform::Rect label = s.prefPrinterName->frame();
    // With the check box at x 20 and 90 wide, the button at x 300 and a gap of g, the label starts
    // at 110 + g and is 190 - 2g wide. The start must be set first, since the width is measured
    // from it.
    label.x = printWith.x + printWith.width + kLocalisedGap;
    label.width = s.choosePrinterButton->frame().x - kLocalisedGap - label.x;
    s.prefPrinterName->setFrame(label);
}

// The side toggle fits whichever of its two titles is wider.
void fitSideToggle(Button& toggle, const Button& newProfile, const InterfaceTexts& texts)
{
    toggle.setTitle(texts("Back"));
    sizeToFitLeftOf(toggle, newProfile, 8);
    // A copy of the frame, kept because the second fit changes the button's own.
    const platform::Rect back = toggle.frame();
    toggle.setTitle(texts("Front"));
    sizeToFitLeftOf(toggle, newProfile, 8);
    // If "Back" needs 70 and "Front" 64, the 70-wide frame returns while the title stays "Front".
    // ScannerModel::toggleSide later swaps the titles without fitting again, so the frame has to
    // hold either.
    if (back.width > toggle.frame().width)
        toggle.setFrame(back);
}

}  // namespace

// Sets the plain captions first, then the pop-ups with fixed entries, then the controls whose
// frames depend on each other. The source, colour and resolution pop-ups are left to
// ScannerModel::setupUI, which builds them from the scanner's capabilities.
void localiseScanSettings(ScanSettingsPanel& p, SettingsWindow& s, const InterfaceTexts& texts)
{
    texts.setTexts<TextField>({{p.sourceLabel, "Source:"},
                               {p.colorLabel, "Colors:"},
                               {p.resolutionLabel, "Resolution:"},
                               {p.sizeLabel, "Size:"},
                               {p.xLabel, "X:"},
                               {p.yLabel, "Y:"},
                               {p.wLabel, "W:"},
                               {p.hLabel, "H:"},
                               {s.rotateLabel, "Rotate:"},
                               {p.mediaDetectionLabel, "Media detection:"},
                               {p.emptyPageLabel, "Blank page detection:"},
                               {p.sensitivityLabel, "Sensitivity:"},
                               {p.sensitivityHighLabel, "high"},
                               {p.sensitivityLowLabel, "low"}});
    texts.setTexts<Button>({{s.prefRotate2, "Rotate every second page by 180°"},
                            {s.prefDeskew2, "De-skew based on page content"},
                            {p.ultrasonicButton, "Ultrasonic multi-feed detection"},
                            {p.hwdeskewButton, "Mechanical de-skew assist"},
                            {p.colorSet2Button, "Use individual color settings for the back side"},
                            {p.descreenButton, "De-screen (reduce print moiré patterns)"},
                            {p.sharpenButton, "Sharpen"},
                            {p.bilevelizeButton, "Automatically optimize to b/w"},
                            {p.smoothColorsButton, "Smooth uniform colors"},
                            {p.invertButton, "Invert image"}});
    texts.fill(*p.autocropDeskewButton, kCropDeskewEntries);
    texts.fill(*s.prefRotate, kRotationEntries);
    texts.fill(*p.emptyPageButton, kBlankPageEntries);
    for (SideControls& side : p.sides) {
        // One index picks both the label and its key, so a reordered key table would put captions
        // beside the wrong controls.
        for (int l = 0; l < kSideLabels; ++l)
            side.labels[std::size_t(l)]->setStringValue(texts(kSideLabelKeys[l]));
        // programScanner hands the first side's selected index straight to the back-end's
        // setColorDropout, so the order of these entries carries meaning beyond the display.
        texts.fill(*side.colorDropout, kDropoutEntries);
    }
    localisePrinting(s, texts);
    s.newProfileButton->setTitle(texts("New"));
    sizeToFitRightAligned(*s.newProfileButton);
    p.frontTab->label = texts("Primary");
    p.backTab->label = texts("Secondary");
    // Runs after "New" has been fitted, because the toggle is placed against that button's frame.
    fitSideToggle(*p.toggleSide, *s.newProfileButton, texts);
}
