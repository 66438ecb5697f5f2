// The panel rebuilt for the loaded capabilities: the model's own source and
// colour entries, the pop-ups, the resolution presets, reset settings and the
// neutral placeholder page shown before the first preview.

#include "app/scanner/ScannerModel.hpp"

#include "platform/foundation/StringFormat.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/ui/Application.hpp"

#include <algorithm>
#include <cstring>

using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// The standard resolutions; the leading 0 stands for the scanner's minimum.
constexpr int kResolutionList[] = {0, 50, 75, 100, 150, 200, 300, 400, 600, 1200, 2400, 4800, 9600, 19200};

// One entry of the resolution menu. Filled in place: g++ 12 warns (wrongly)
// of uninitialised values when the entries are copied out of an
// initializer list.
platform::PlistValue resolutionChoice(const std::string& label, int resolution)
{
    platform::PlistDictionary choice;
    choice.emplace(kChoiceLabel, platform::PlistValue(label));
    choice.emplace("resolution", platform::PlistValue::integer(resolution));
    return platform::PlistValue(std::move(choice));
}

// The placeholder page: light grey at 100 dpi, at most this many pixels a side.
constexpr int kPlaceholderResolution = 100;
constexpr int kPlaceholderMaxSide = 8192;
constexpr std::uint8_t kPlaceholderGrey = 180;

int placeholderSide(float millimetres)
{
    const int pixels = int(millimetres / 25.4 * kPlaceholderResolution);
    return std::max(std::clamp(pixels, 0, kPlaceholderMaxSide), 1);
}

}  // namespace

void ScannerModel::setupPopupButton(platform::PopUpButton& popUp, const ChoiceProperty& list)
{
    const std::string remembered = popUp.numberOfItems() > 0 ? popUp.titleOfSelectedItem() : std::string();
    popUp.removeAllItems();
    for (int i = 0; i < list.getCount(); ++i)
        popUp.addItem(platform::localizedString(list.label(i)));
    if (remembered.empty())
        return;
    for (int i = popUp.numberOfItems() - 1; i >= 0; --i) {
        if (popUp.itemAt(i)->title() == remembered) {
            popUp.selectItemAt(i);
            return;
        }
    }
}

void ScannerModel::setupUI()
{
    ScanSettingsPanel& p = controls;
    p.resolutionStepper->setLimits(resolution.minInt(), resolution.maxInt());
    p.resolutionStepper->setIncrement(resolution.stepInt());
    p.resolutionStepper->setValueWraps(false);

    // The model's own entries: manual duplex for a feeder without duplex,
    // "Automatic" where a flatbed has a feeder, and automatic colour.
    const int sources = source.getCount();
    if (sources > 0 && sourceSemantic(sources - 1) == SourceADFFront)
        source.add("ADF Manual Duplex", SourceADFManualDuplex);
    if (sources >= 2 && sourceSemantic(0) == SourceNormal)
        source.add("Automatic", SourceAutomatic);
    colors.add("Automatic", ColorAutomatic);
    setupPopupButton(*p.sourceButton, source);
    setupPopupButton(*p.colorButton, colors);

    // Presets from the standard resolutions within the scanner's range: the
    // first at or below the minimum becomes the minimum, the first at or
    // above the maximum the maximum, and the others beyond are dropped.
    const int lowest = resolution.minInt(), highest = resolution.maxInt();
    bool minimumTaken = false, maximumTaken = false;
    PlistArray list;
    for (int value : kResolutionList) {
        if (value <= lowest) {
            if (minimumTaken)
                continue;
            value = lowest;
            minimumTaken = true;
        }
        if (value >= highest) {
            if (maximumTaken)
                continue;
            value = highest;
            maximumTaken = true;
        }
        if (value > 0)
            list.push_back(resolutionChoice(
                platform::stringWithFormat("%d %@", {value, platform::localizedString("dpi")}), value));
    }
    list.push_back(resolutionChoice("Custom", -1));
    list.push_back(PlistValue::integer(1));
    presets.createCacheForCustomChoice(std::move(list));
    setupPopupButton(*p.resolutionButton, presets);

    fillUnitButton();

    setResolution(resolution.defaultInt());
    setArea(0, 0, brx.maxFloat(), bry.maxFloat());

    changeUnit(Sender::model());
    for (int setting = 0; setting < kNumericSettings; ++setting)
        changeNumeric(0, NumericSetting(setting), Sender::nobody());
    changeInvert(Sender::nobody());
    changeEmptyPage(Sender::nobody());
    changeBilevelizeButton(Sender::nobody());
    changeDescreenButton(Sender::nobody());
    changeSharpen(Sender::nobody());

    p.preview->setSelectionDelegate(this);

    // The grey page the preview shows until a preview is scanned; a
    // headless run shows no preview and makes none.
    previewImage[0].reset();
    if (!platform::Application::shared().isHeadless()) {
        auto placeholder = std::make_unique<Image>();
        placeholder->bps = 8;
        placeholder->spp = 3;
        placeholder->resize(placeholderSide(brx.maxFloat()), placeholderSide(bry.maxFloat()));
        placeholder->setResolution(kPlaceholderResolution, kPlaceholderResolution);
        std::memset(placeholder->getRawData(), kPlaceholderGrey, std::size_t(placeholder->stride()) * placeholder->h);
        previewImage[0] = std::move(placeholder);
    }

    // Previews scan in colour when the scanner has it, else in the first grey.
    previewColors = 0;
    deskewGray = 0;
    for (int i = 0; i < colors.getCount(); ++i) {
        if (colorSemantic(i) == ColorColor)
            previewColors = i;
        if (colorSemantic(i) == ColorGray) {
            deskewGray = i;
            if (previewColors == 0)
                previewColors = i;
        }
    }

    toggleSide(Sender::model());
    changeUnit(Sender::model());
    renderPreview(-1);
    doZoomFit();
}

void ScannerModel::toggleSide(const Sender& sender)
{
    const bool byButton = sender.control() == controls.toggleSide.get();
    if (byButton) {
        previewSide = modeHasDuplex() ? 1 - previewSide : 0;
    } else {
        const int semantic = sourceSemantic(controls.sourceButton->indexOfSelectedItem());
        if (semantic == SourceADFBack)
            previewSide = 1;
        else if (semantic == SourceADFFront || semantic == SourceADFManualDuplex)
            previewSide = 0;
    }
    controls.toggleSide->setHidden(!modeHasDuplex());
    controls.toggleSide->setTitle(platform::localizedString(previewSide == 1 ? "Front" : "Back"));
    if (byButton)
        renderPreview(-1);
}
