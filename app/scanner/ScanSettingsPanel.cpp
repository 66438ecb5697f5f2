// The scan-settings panel's controls, with their ranges and fixed entries.

#include "app/scanner/ScanSettingsPanel.hpp"

#include "app/interface/InterfaceTexts.hpp"
#include "app/interface/PopUpEntries.hpp"

#include <span>

namespace {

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

// The model reads and saves these choices by index, so the order of the entries carries their
// meaning and has to match the numbers noted at the pop-ups' declarations.
std::shared_ptr<platform::PopUpButton> popUp(std::span<const PopUpEntry> entries)
{
    auto button = std::make_shared<platform::PopUpButton>();
    InterfaceTexts::english().fill(*button, entries);
    return button;
}

// A text field made read-only. The empty default serves the labels of a side's corrections, which
// get no text in makeSide.
std::shared_ptr<platform::TextField> label(const char* text = "")
{
    auto field = std::make_shared<platform::TextField>(text);
    field->setEditable(false);
    return field;
}

// Builds a complete, separate set of controls for each call. The constructor calls it twice, so
// front and back share no control and can hold different values.
SideControls makeSide()
{
    SideControls side;
    for (int s = 0; s < kNumericSettings; ++s) {
        const Range range = kNumericRanges[s];
        NumericControls& c = side.numeric[std::size_t(s)];
        c.slider = std::make_shared<platform::Slider>(range.min, range.max);
        c.field = std::make_shared<platform::TextField>();
        c.stepper = std::make_shared<platform::Stepper>(range.min, range.max, 1);
        // Gamma covers just 0 to 8, so the stepper's usual increment of 1 would be too coarse;
        // with 0.1 it goes from 2.2 to 2.3.
        if (s == Gamma) {
            c.field->setNumberFormat(kGammaFormat);
            c.stepper->setIncrement(0.1);
        }
    }
    side.blackPointWell = std::make_shared<platform::ColorWell>();
    side.whitePointWell = std::make_shared<platform::ColorWell>();
    side.colorDropout = popUp(kDropoutEntries);
    // The loop variable must be a reference: a copy would leave the pointers in the array null.
    for (auto& field : side.labels)
        field = label();
    return side;
}

}  // namespace

// Every control is created here, since ScannerModel::wireControls dereferences them without a
// check. The source, colour, resolution, size and unit pop-ups start empty and are filled by the
// model.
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
      autocropDeskewButton(popUp(kCropDeskewEntries)),
      ultrasonicButton(checkbox()),
      hwdeskewButton(checkbox()),
      invertButton(checkbox()),
      smoothColorsButton(checkbox()),
      descreenButton(checkbox()),
      sharpenButton(checkbox()),
      bilevelizeButton(checkbox()),
      emptyPageButton(popUp(kBlankPageEntries)),
      prefEmptyPageSensitivity(std::make_shared<platform::Slider>(0, 5)),
      prefMergeSides(checkbox()),
      prefSplitSides(checkbox()),
      prefOpenSourceOnDocumentPlacement(checkbox()),
      preview(std::make_shared<PreviewView>()),
      toggleSide(std::make_shared<platform::Button>(platform::ButtonType::Push, "Back")),
      sourceLabel(label("Source:")),
      colorLabel(label("Colors:")),
      resolutionLabel(label("Resolution:")),
      sizeLabel(label("Size:")),
      xLabel(label("X:")),
      yLabel(label("Y:")),
      wLabel(label("W:")),
      hLabel(label("H:")),
      mediaDetectionLabel(label("Media detection:")),
      emptyPageLabel(label("Blank page detection:")),
      sensitivityLabel(label("Sensitivity:")),
      sensitivityHighLabel(label("high")),
      sensitivityLowLabel(label("low")),
      frontTab(std::make_shared<platform::TabViewItem>(platform::TabViewItem{"front", "Primary", nullptr})),
      backTab(std::make_shared<platform::TabViewItem>(platform::TabViewItem{"back", "Secondary", nullptr}))
{
    // The size is a result written by updateSizeEstimate, not an input.
    sizeField->setEditable(false);
}

// Heights count from the bottom of the page, so rows go down as `top` falls. In a page 400 high
// `top` starts at 390, the first row lies at 362 and the second at 334. Each view added to the
// page is recorded for takeOut, which should run before the controls are placed again.
void ScanSettingsPanel::placeIn(platform::View& page)
{
    // Rows of a label and its control from the top; the preview fills the
    // right-hand column.
    constexpr double kRow = 28, kLabelWidth = 86, kControlX = 110, kControlWidth = 160, kPreviewX = 290;
    const platform::Rect room = page.frame();
    double top = room.height - 10;
    const auto place = [&](std::shared_ptr<platform::View> view) {
        page.addSubview(view);
        placed.push_back(std::move(view));
    };
    // A null label leaves the left column empty, yet the controls keep their column and the row
    // takes its full height. In the resolution row the pop-up starts at 110, the field at 110 + 96
    // + 4 = 210 and the stepper at 210 + 40 + 4 = 254, ending before the preview's column at 290.
    const auto row = [&](const std::shared_ptr<platform::View>& labelView,
                         std::initializer_list<std::pair<std::shared_ptr<platform::View>, double>> controls) {
        top -= kRow;
        if (labelView) {
            labelView->setFrame({20, top, kLabelWidth, 22});
            place(labelView);
        }
        double x = kControlX;
        for (const auto& [control, width] : controls) {
            control->setFrame({x, top, width, 22});
            place(control);
            x += width + 4;
        }
    };
    row(sourceLabel, {{sourceButton, kControlWidth}});
    row(colorLabel, {{colorButton, kControlWidth}});
    row(resolutionLabel, {{resolutionButton, 96}, {resolutionField, 40}, {resolutionStepper, 19}});
    row(sizeLabel, {{sizeButton, kControlWidth}});
    row(nullptr, {{unitButton, 96}});
    row(xLabel, {{xField, 70}});
    row(yLabel, {{yField, 70}});
    row(wLabel, {{wField, 70}});
    row(hLabel, {{hField, 70}});
    row(nullptr, {{sizeField, kControlWidth}});

    // The preview sits in a view of its own, which is the area it is seen
    // through: the page fits into it.
    auto scroller = std::make_shared<platform::View>(platform::Rect{kPreviewX, 10, room.width - kPreviewX - 10, room.height - 20});
    // Recording the scroller is enough: the preview is its subview and leaves the page with it.
    place(scroller);
    scroller->addSubview(preview);
    // The clip size is set before zoomAll, which needs to know the room the page has to fit into.
    preview->setClipSize(scroller->frame().size());
    preview->zoomAll();
}

// Clearing the list makes a second call do nothing. The controls survive, because the panel holds
// its own pointers to them, and can be placed in a page again.
void ScanSettingsPanel::takeOut()
{
    for (const auto& view : placed)
        view->removeFromSuperview();
    placed.clear();
}
