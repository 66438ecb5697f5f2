// The controls of the scan-settings panel: what the interface description
// would create and wire to the scan-settings model, built in code.
//
// The controls hold the settings at run time: the scan flow and the page
// steps read them, from any thread, as thread-safe control values. The
// pop-ups whose entries are fixed (dropout, blank pages, crop and de-skew)
// come with their English entries, which the localisation pass
// (PanelLabels.hpp) fills again translated; those that follow the scanner
// are filled by the model (setupUI). Structure is made on the main thread.

#ifndef ONDREL_APP_SCANNER_SCAN_SETTINGS_PANEL_HPP
#define ONDREL_APP_SCANNER_SCAN_SETTINGS_PANEL_HPP

#include "app/panels/PreviewView.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/TextViews.hpp"
#include "platform/ui/ValueControls.hpp"

#include <array>
#include <memory>
#include <vector>

// The labels of a side's corrections, top down (ORDER SIDE LABELS).
enum SideLabel {
    LabelBrightness, LabelContrast, LabelGamma, LabelBlackPoint, LabelWhitePoint, LabelHue, LabelSaturation,
    LabelLightness, LabelColorDropout, kSideLabels
};

// One numeric setting's controls: a slider, a field and a stepper that
// always show the same value.
struct NumericControls {
    std::shared_ptr<platform::Slider> slider;
    std::shared_ptr<platform::TextField> field;
    std::shared_ptr<platform::Stepper> stepper;
};

// The six numeric settings of a side, in this order everywhere.
enum NumericSetting { Brightness, Contrast, Gamma, ColorHue, ColorSaturation, ColorLightness, kNumericSettings };

// The corrections of one side of a sheet: front (0) or back (1).
struct SideControls {
    std::array<NumericControls, kNumericSettings> numeric;
    std::shared_ptr<platform::ColorWell> blackPointWell;
    std::shared_ptr<platform::ColorWell> whitePointWell;
    std::shared_ptr<platform::PopUpButton> colorDropout;  // 0 none, 1 red, 2 green, 3 blue
    std::array<std::shared_ptr<platform::TextField>, kSideLabels> labels;
};

struct ScanSettingsPanel {
    ScanSettingsPanel();

    // Lays the source, colours, resolution and scan area controls out in
    // `page` (the settings window's scanner tab), with the preview at its
    // right, fitted to the room it has there.
    void placeIn(platform::View& page);
    // Takes out of their page what placeIn put there.
    void takeOut();

    std::shared_ptr<platform::PopUpButton> sourceButton, colorButton;
    std::shared_ptr<platform::PopUpButton> resolutionButton;
    std::shared_ptr<platform::TextField> resolutionField;
    std::shared_ptr<platform::Stepper> resolutionStepper;

    // The scan area: paper size, unit, position and size, size estimate.
    std::shared_ptr<platform::PopUpButton> sizeButton, unitButton;
    std::shared_ptr<platform::TextField> xField, yField, wField, hField, sizeField;

    std::array<SideControls, 2> sides;
    std::shared_ptr<platform::Button> colorSet2Button;  // individual back-side settings

    std::shared_ptr<platform::PopUpButton> autocropDeskewButton;  // 0 none, 1 on, 2 on with individual back side
    std::shared_ptr<platform::Button> ultrasonicButton, hwdeskewButton;
    std::shared_ptr<platform::Button> invertButton, smoothColorsButton, descreenButton, sharpenButton, bilevelizeButton;
    std::shared_ptr<platform::PopUpButton> emptyPageButton;  // 0 off, 1 delete, 2 placeholder, 3 split
    std::shared_ptr<platform::Slider> prefEmptyPageSensitivity;

    // Profile settings of the application controller that the model only
    // enables and disables.
    std::shared_ptr<platform::Button> prefMergeSides, prefSplitSides, prefOpenSourceOnDocumentPlacement;

    std::shared_ptr<PreviewView> preview;
    std::shared_ptr<platform::Button> toggleSide;

    // The fixed labels: source, colours, resolution, size, X, Y, W, H;
    // media detection; blank pages with its sensitivity and the slider's
    // two ends. The front and back tabs of the corrections.
    std::shared_ptr<platform::TextField> sourceLabel, colorLabel, resolutionLabel, sizeLabel, xLabel, yLabel, wLabel,
        hLabel;
    std::shared_ptr<platform::TextField> mediaDetectionLabel;
    std::shared_ptr<platform::TextField> emptyPageLabel, sensitivityLabel, sensitivityHighLabel, sensitivityLowLabel;
    std::shared_ptr<platform::TabViewItem> frontTab, backTab;

private:
    std::vector<std::shared_ptr<platform::View>> placed;
};

#endif
