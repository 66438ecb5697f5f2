// The scan-settings panel's controls, with their ranges and fixed entries.

#include "app/scanner/ScanSettingsPanel.hpp"

#include "platform/foundation/StringFormat.hpp"
#include "platform/foundation/Strings.hpp"

#include <initializer_list>

namespace {

using platform::localizedString;

struct Range {
    double min, max;
};

// The ranges of the numeric settings, in NumericSetting order.
constexpr Range kNumericRanges[kNumericSettings] = {
    {-100, 100}, {-100, 100}, {0, 8}, {-180, 180}, {-100, 100}, {-100, 100},
};

// The gamma field shows up to two fraction digits, the others integers.
constexpr platform::NumberFormat kGammaFormat{0, 2};

std::shared_ptr<platform::Button> checkbox()
{
    return std::make_shared<platform::Button>(platform::ButtonType::Checkbox);
}

std::shared_ptr<platform::PopUpButton> popUp(std::initializer_list<const char*> titles)
{
    auto button = std::make_shared<platform::PopUpButton>();
    for (const char* title : titles)
        button->addItem(localizedString(title));
    return button;
}

SideControls makeSide()
{
    SideControls side;
    for (int s = 0; s < kNumericSettings; ++s) {
        const Range range = kNumericRanges[s];
        NumericControls& c = side.numeric[std::size_t(s)];
        c.slider = std::make_shared<platform::Slider>(range.min, range.max);
        c.field = std::make_shared<platform::TextField>();
        c.stepper = std::make_shared<platform::Stepper>(range.min, range.max, 1);
        if (s == Gamma) {
            c.field->setNumberFormat(kGammaFormat);
            c.stepper->setIncrement(0.1);
        }
    }
    side.blackPointWell = std::make_shared<platform::ColorWell>();
    side.whitePointWell = std::make_shared<platform::ColorWell>();
    side.colorDropout = popUp({"None", "Red", "Green", "Blue"});
    return side;
}

}  // namespace

ScanSettingsPanel::ScanSettingsPanel()
    : sourceButton(std::make_shared<platform::PopUpButton>()),
      colorButton(std::make_shared<platform::PopUpButton>()),
      resolutionButton(std::make_shared<platform::PopUpButton>()),
      resolutionField(std::make_shared<platform::TextField>()),
      resolutionStepper(std::make_shared<platform::Stepper>()),
      sizeButton(std::make_shared<platform::PopUpButton>()),
      unitButton(std::make_shared<platform::PopUpButton>()),
      xField(std::make_shared<platform::TextField>()),
      yField(std::make_shared<platform::TextField>()),
      wField(std::make_shared<platform::TextField>()),
      hField(std::make_shared<platform::TextField>()),
      sizeField(std::make_shared<platform::TextField>()),
      sides{makeSide(), makeSide()},
      colorSet2Button(checkbox()),
      autocropDeskewButton(popUp({"None", "Auto crop and de-skew"})),
      ultrasonicButton(checkbox()),
      hwdeskewButton(checkbox()),
      invertButton(checkbox()),
      smoothColorsButton(checkbox()),
      descreenButton(checkbox()),
      sharpenButton(checkbox()),
      bilevelizeButton(checkbox()),
      emptyPageButton(popUp({"Off", "Delete blank page", "Placeholder", "Split document"})),
      prefEmptyPageSensitivity(std::make_shared<platform::Slider>(0, 5)),
      prefMergeSides(checkbox()),
      prefSplitSides(checkbox()),
      prefOpenSourceOnDocumentPlacement(checkbox()),
      preview(std::make_shared<PreviewView>()),
      toggleSide(std::make_shared<platform::Button>(platform::ButtonType::Push))
{
    // The third entry is the second one with individual results for the back.
    autocropDeskewButton->addItem(
        platform::stringWithFormat(localizedString("%@ (individual)"), {localizedString("Auto crop and de-skew")}));
    sizeField->setEditable(false);
}
