// The scan-settings model: construction, the mode queries, the handlers that
// keep the panel's controls and the tone curves in step, and the settings'
// save and load in the current profile.

#include "app/scanner/ScannerModel.hpp"

#include "app/scan/ScanSource.hpp"
#include "app/settings/Preferences.hpp"
#include "platform/foundation/Locale.hpp"
#include "platform/foundation/Strings.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

using platform::PlistArray;
using platform::PlistValue;

namespace {

// A numeric setting's profile key (front side; the back side appends "2"),
// range and reset value, in NumericSetting order.
struct NumericRule {
    // The key is also the base for the back side's key, so renaming one loses both saved values.
    const char* key;
    // `reset` applies when the profile has no such key, or when a sender brings no number or a
    // NaN. It must lie between min and max.
    float min, max, reset;
};
constexpr NumericRule kNumericRules[kNumericSettings] = {
    {"brightness", -100, 100, 0}, {"contrast", -100, 100, 10},  {"gamma", 0, 8, 2.2f},
    {"hue", -180, 180, 0},        {"saturation", -100, 100, 0}, {"lightness", -100, 100, 0},
};

// The reset levels of the black and white points.
constexpr int kBlackPointLevel = 25;
// loadColor uses these two levels when the profile has no stored points. changePoint has a reset
// of its own for a sender without a colour: full black and full white.
constexpr int kWhitePointLevel = 216;
// The resolution a profile without one asks for.
constexpr int kDefaultResolution = 300;
// The middle of the sensitivity slider, which runs from 0 to 5.
constexpr float kDefaultEmptyPageSensitivity = 2.5f;

// For "brightness" this gives "brightness" for side 0 and "brightness2" for side 1. Saving and
// loading both build their keys here, so they cannot drift apart.
std::string sideKey(const char* key, int side)
{
    return side == 0 ? std::string(key) : std::string(key) + "2";
}

// The stored number has 64 bits; it is limited to the range of int before narrowing. A value that
// is no integer counts as 0.
int toInt(const PlistValue& number)
{
    return int(std::clamp<std::int64_t>(number.integerValue().value_or(0), INT_MIN, INT_MAX));
}

int selectedIndex(const platform::PopUpButton& popUp)
{
    return popUp.indexOfSelectedItem();
}

// A colour component (0 … 1) as a level, truncated.
std::uint8_t level(double component)
{
    // The clamp has to come before the cast, because a value outside 0 to 255 does not fit the
    // byte. A component of 0.5 gives 127.5 and so level 127.
    return std::uint8_t(std::clamp(component * 255, 0.0, 255.0));
}

}  // namespace

// --- Sender ------------------------------------------------------------

std::optional<float> Sender::floatValue() const
{
    // An explicit number goes before the control. For a sender without a control both casts below
    // yield null, so the result is empty and the caller uses its own default.
    if (number)
        return float(*number);
    if (const auto* range = dynamic_cast<const platform::RangeControl*>(from))
        return range->floatValue();
    if (const auto* field = dynamic_cast<const platform::TextField*>(from))
        return field->floatValue();
    return std::nullopt;
}

std::optional<platform::Color> Sender::colorValue() const
{
    // Works as in floatValue: a colour handed over directly goes before the one shown in a well,
    // and any other sender gives nothing.
    if (colour)
        return colour;
    if (const auto* well = dynamic_cast<const platform::ColorWell*>(from))
        return well->color();
    return std::nullopt;
}

// --- construction ------------------------------------------------------

ScannerModel::ScannerModel(const platform::Bundle& bundle) : bundle(bundle)
{
    wireControls();
}

ScannerModel::~ScannerModel()
{
    // The preview is held by shared pointer and may outlive the model, so it must not keep a
    // delegate that is gone.
    controls.preview->setSelectionDelegate(nullptr);
}

// Every action stored here captures `this`, so the model has to stay at its address, and no
// control may fire once it is destroyed. The handlers receive the control wrapped in a Sender,
// through which several controls can share one handler.
void ScannerModel::wireControls()
{
    ScanSettingsPanel& p = controls;
    using Handler = void (ScannerModel::*)(const Sender&);
    const auto wire = [this](platform::Control& control, Handler handler) {
        control.setAction([this, handler](platform::Control& sender) { (this->*handler)(Sender(sender)); });
    };
    for (int side = 0; side < 2; ++side) {
        SideControls& s = p.sides[std::size_t(side)];
        for (int setting = 0; setting < kNumericSettings; ++setting) {
            const NumericControls& c = s.numeric[std::size_t(setting)];
            // Slider, field and stepper share one action, as changeNumeric brings all three to the
            // same value whichever of them was moved. Side and setting are captured by value
            // because the loop variables are gone when the action runs.
            for (platform::Control* control : {static_cast<platform::Control*>(c.slider.get()),
                                               static_cast<platform::Control*>(c.field.get()),
                                               static_cast<platform::Control*>(c.stepper.get())}) {
                control->setAction([this, side, setting](platform::Control& sender) {
                    changeNumeric(side, NumericSetting(setting), Sender(sender));
                });
            }
        }
        // The flag tells changePoint which end of the tone curve is meant: false for the black
        // point, true for the white one.
        s.blackPointWell->setAction([this, side](platform::Control& sender) { changePoint(side, false, Sender(sender)); });
        s.whitePointWell->setAction([this, side](platform::Control& sender) { changePoint(side, true, Sender(sender)); });
    }
    wire(*p.sides[0].colorDropout, &ScannerModel::changeColorDropout);
    wire(*p.sides[1].colorDropout, &ScannerModel::changeColorDropout2);
    wire(*p.sourceButton, &ScannerModel::changeSource);
    wire(*p.colorButton, &ScannerModel::changeColors);
    // The three resolution controls go to the same handler, which compares sender.control() with
    // each to find where to read the value.
    wire(*p.resolutionButton, &ScannerModel::changeResolution);
    wire(*p.resolutionField, &ScannerModel::changeResolution);
    wire(*p.resolutionStepper, &ScannerModel::changeResolution);
    wire(*p.sizeButton, &ScannerModel::changeSize);
    for (auto* field : {p.xField.get(), p.yField.get(), p.wField.get(), p.hField.get()})
        wire(*field, &ScannerModel::changeSize);
    wire(*p.unitButton, &ScannerModel::changeUnit);
    wire(*p.colorSet2Button, &ScannerModel::changeColorSet2);
    wire(*p.autocropDeskewButton, &ScannerModel::changeDeskew);
    wire(*p.invertButton, &ScannerModel::changeInvert);
    wire(*p.smoothColorsButton, &ScannerModel::changeSmoothColors);
    wire(*p.descreenButton, &ScannerModel::changeDescreenButton);
    wire(*p.sharpenButton, &ScannerModel::changeSharpen);
    wire(*p.bilevelizeButton, &ScannerModel::changeBilevelizeButton);
    wire(*p.emptyPageButton, &ScannerModel::changeEmptyPage);
    wire(*p.toggleSide, &ScannerModel::toggleSide);
}

void ScannerModel::setScanner(ScanController* scanController, ScanUserInterface* userInterface, Progress* progressPanel)
{
    scanner = scanController;
    scanUI = userInterface;
    progress = progressPanel;
}

// --- queries -----------------------------------------------------------

platform::Rect ScannerModel::scanWindow() const
{
    // Takes the lock setArea writes under, so the four edges belong together. The result is in
    // millimetres, as position and size rather than as edges.
    const std::lock_guard<std::mutex> locked(areaLock);
    return {tlxvalue, tlyvalue, brxvalue - tlxvalue, bryvalue - tlyvalue};
}

int ScannerModel::cropDeskew() const
{
    const auto& popUp = *controls.autocropDeskewButton;
    // A disabled pop-up counts as "none" whatever it shows, and an index below 0 counts as 0 as
    // well.
    return popUp.isEnabled() ? std::max(selectedIndex(popUp), 0) : 0;
}

int ScannerModel::emptyPage() const
{
    return std::max(selectedIndex(*controls.emptyPageButton), 0);
}

float ScannerModel::emptyPageSensitivity() const
{
    return controls.prefEmptyPageSensitivity->floatValue();
}

// An automatic source has no duplex property of its own; it takes that of the entry just before
// it. With the duplex feeder at index 1 and the automatic entry at 2, selecting 2 gives true.
bool ScannerModel::modeHasDuplex() const
{
    const int selected = selectedIndex(*controls.sourceButton);
    const int semantic = sourceSemantic(selected);
    return semantic == SourceADFDuplex ||
           (semantic == SourceAutomatic && sourceSemantic(selected - 1) == SourceADFDuplex);
}

// Both tests are needed: changeSource disables the checkbox for a source without a back side but
// leaves its tick, which must not count then.
bool ScannerModel::backSideEnabled() const
{
    const auto& button = *controls.colorSet2Button;
    return button.isEnabled() && button.isOn();
}

// True if there is neither cropping or de-skewing in software nor an individual back side. The
// checkbox test is the opposite of backSideEnabled.
bool ScannerModel::useHWGamma() const
{
    if (cropDeskew() > 0)
        return false;
    const auto& button = *controls.colorSet2Button;
    return !button.isEnabled() || !button.isOn();
}

// The six tables lie in one array, 0 to 2 for the front and 3 to 5 for the back, one per colour
// channel. The pointers lead to the live tables, so a caller must hold tablesLock while it uses
// them.
std::array<GammaTable*, 3> ScannerModel::sideTables(int side)
{
    const std::size_t first = side == 0 ? 0 : 3;
    return {&gamma[first], &gamma[first + 1], &gamma[first + 2]};
}

// Returns copies made under the lock, so a reader on another thread can work with them while the
// user goes on changing the settings.
std::array<GammaTable, 3> ScannerModel::gammaTables(int side) const
{
    const std::size_t first = side == 0 ? 0 : 3;
    std::lock_guard guard(tablesLock);
    return {gamma[first], gamma[first + 1], gamma[first + 2]};
}

// --- settings ----------------------------------------------------------

void ScannerModel::setResolution(int dpi)
{
    // All that follows uses the trimmed value, so the field and the stepper show the resolution in
    // force and not the one asked for.
    resolution_value = resolution.trimInt(dpi);
    controls.resolutionStepper->setDoubleValue(resolution_value);
    controls.resolutionField->setIntValue(resolution_value);

    // The first preset of that resolution, else the last entry, "Custom".
    const int last = presets.getCount() - 1;
    int entry = last;
    // With presets of, say, 150, 300 and 600 before "Custom", 300 selects the second and 240
    // selects "Custom". An empty list gives -1, and the selection is left alone.
    for (int i = 0; i < last; ++i) {
        const PlistValue* preset = presets.getAttribute("resolution", i);
        if (preset && preset->integerValue() == resolution_value) {
            entry = i;
            break;
        }
    }
    if (entry >= 0)
        controls.resolutionButton->selectItemAt(entry);

    // The pixel unit depends on the resolution.
    setSizeX(-1, -1, -1, -1, 0, false);
    // Hands the new resolution to the preview's ruler, which setSizeX does not do.
    changeUnit(Sender::model());
}

// Expects the English name and looks for its translation, because the pop-up's items carry
// translated titles.
bool ScannerModel::setSource(const std::string& name)
{
    return controls.sourceButton->selectItemWithTitle(platform::localizedString(name));
}

bool ScannerModel::setColor(const std::string& name)
{
    return controls.colorButton->selectItemWithTitle(platform::localizedString(name));
}

// Knows two names and ignores others. The entry is found by its semantic rather than its title, so
// the language does not matter; if the scanner has no such source, the selection stays.
void ScannerModel::setSourceOverride(const std::string& name)
{
    const int wanted = name == "ADF Front" ? SourceADFFront : name == "ADF Duplex" ? SourceADFDuplex : -1;
    if (wanted < 0)
        return;
    for (int i = 0; i < source.getCount(); ++i) {
        if (sourceSemantic(i) == wanted) {
            controls.sourceButton->selectItemAt(i);
            return;
        }
    }
}

// An index beyond the end selects the last item: 7 in a list of four selects 3. The parameter is
// unsigned, so a saved -1 turns into a huge number and also ends at the last item.
void ScannerModel::selectButtonItem(platform::PopUpButton& popUp, unsigned index)
{
    const int items = popUp.numberOfItems();
    if (items == 0)
        return;
    popUp.selectItemAt(int(std::min(index, unsigned(items - 1))));
}

// --- handlers ----------------------------------------------------------

void ScannerModel::changeNumeric(int side, NumericSetting setting, const Sender& sender)
{
    const NumericRule& rule = kNumericRules[setting];
    float value = sender.floatValue().value_or(rule.reset);
    // NaN has to go before the clamp, which would let it through as comparisons with it are false;
    // the conversion to int below could then give anything.
    if (std::isnan(value))
        value = rule.reset;
    value = std::clamp(value, rule.min, rule.max);

    // The value is written back to all three controls, including the one it came from, so 150
    // typed for brightness is corrected to 100.
    const NumericControls& c = controls.sides[std::size_t(side)].numeric[std::size_t(setting)];
    c.slider->setDoubleValue(value);
    c.stepper->setDoubleValue(value);
    // The integer fields drop the fraction: at 12.7 the field shows 12, while the slider, which is
    // what saveSide stores, and the tone tables are given 12.7.
    if (setting == Gamma)
        c.field->setDoubleValue(value);  // through its two-digit format
    else
        c.field->setIntValue(int(value));

    if (setting == Brightness || setting == Contrast || setting == Gamma) {
        // Held just for the change and released before renderPreview, since readers of the tables
        // go through gammaTables, which takes the same lock.
        std::lock_guard guard(tablesLock);
        for (GammaTable* table : sideTables(side)) {
            // Brightness and contrast are percentages for the user but -1 to 1 for the tables, so
            // 50 becomes 0.5. Gamma goes in unscaled.
            if (setting == Brightness)
                table->setBrightness(value / 100.0f);
            else if (setting == Contrast)
                table->setContrast(value / 100.0f);
            else
                table->setGamma(value);
        }
    }
    // Values set by loadPreferences come from senders that are not user actions, so loading two
    // sides does not render the preview a dozen times.
    if (sender.isUserAction())
        renderPreview(side);
}

void ScannerModel::changePoint(int side, bool whitePoint, const Sender& sender)
{
    const platform::Color reset = whitePoint ? platform::Color{1, 1, 1, 1} : platform::Color{0, 0, 0, 1};
    // A sender that stands for nobody asks for the reset colour; so does one that carries no
    // colour.
    const platform::Color colour = sender.isNobody() ? reset : sender.colorValue().value_or(reset);
    const SideControls& s = controls.sides[std::size_t(side)];
    const auto& well = whitePoint ? s.whitePointWell : s.blackPointWell;
    // A well that sent the change already shows the colour. For any other sender it has to be set
    // here, or it would differ from the tables.
    if (!dynamic_cast<const platform::ColorWell*>(sender.control()))
        well->setColor(colour);

    const double components[] = {colour.red, colour.green, colour.blue};
    {
        // The block ends the lock before renderPreview is called below.
        std::lock_guard guard(tablesLock);
        const auto tables = sideTables(side);
        for (std::size_t channel = 0; channel < 3; ++channel) {
            if (whitePoint)
                tables[channel]->setWhitePoint(level(components[channel]));
            else
                tables[channel]->setBlackPoint(level(components[channel]));
        }
    }
    if (sender.isUserAction())
        renderPreview(side);
}

void ScannerModel::changeInvert(const Sender& sender)
{
    // The checkbox itself holds the setting, so there is nothing to store. Side -1 is passed when
    // a change does not belong to one side alone.
    if (sender.isUserAction())
        renderPreview(-1);
}

void ScannerModel::changeColorDropout(const Sender& sender)
{
    if (sender.isUserAction())
        renderPreview(0);
}

void ScannerModel::changeColorDropout2(const Sender& sender)
{
    if (sender.isUserAction())
        renderPreview(1);
}

void ScannerModel::changeDeskew(const Sender& sender)
{
    if (sender.isUserAction()) {
        // cropDeskew takes part in deciding whether a feeder's paper is centred or starts at the
        // left edge, so switching it can move the area.
        alignSelection();
        renderPreview(-1);
    }
}

void ScannerModel::changeColors(const Sender& sender)
{
    updateSizeEstimate();
    const int semantic = colorSemantic(selectedIndex(*controls.colorButton));
    // Relies on the colour modes standing next to each other in the enumeration, from ColorColor
    // to Color16bitColor. A new mode put between them counts as colour.
    const bool colourMode = semantic >= ColorColor && semantic <= Color16bitColor;
    controls.sides[0].colorDropout->setEnabled(!colourMode && hasColorDropout);
    // The back side's pop-up needs an individual back side as well, the same condition
    // changeColorSet2 applies.
    controls.sides[1].colorDropout->setEnabled(!colourMode && hasColorDropout && backSideEnabled());
    if (sender.isUserAction())
        renderPreview(-1);
}

void ScannerModel::changeColorSet2(const Sender& sender)
{
    const bool enabled = backSideEnabled();
    SideControls& back = controls.sides[1];
    for (const NumericControls& c : back.numeric) {
        c.slider->setEnabled(enabled);
        c.field->setEnabled(enabled);
        c.stepper->setEnabled(enabled);
    }
    back.blackPointWell->setEnabled(enabled);
    back.whitePointWell->setEnabled(enabled);
    // Follows the front's pop-up, which changeColors enables according to the colour mode. That
    // way the rule about colour modes need not be repeated here.
    back.colorDropout->setEnabled(enabled && controls.sides[0].colorDropout->isEnabled());
    if (sender.isUserAction())
        renderPreview(-1);
}

// The order matters. The checkboxes are enabled before changeColorSet2 and alignSelection read
// them, and the new limits come before the paper list and the area that depend on them. Loading
// calls this as well, with a sender that does not render.
void ScannerModel::changeSource(const Sender& sender)
{
    ScanSettingsPanel& p = controls;
    sourcemode = selectedIndex(*p.sourceButton);
    const bool duplex = modeIsDuplex();

    p.autocropDeskewButton->setEnabled(true);
    // Item 2 stands for cropping with an individual back side and is offered for duplex sources;
    // the item may be absent, hence the test.
    if (const auto individual = p.autocropDeskewButton->itemAt(2))
        individual->setEnabled(duplex);
    const bool feeder = modeIsADF();
    // Two separate conditions: a detector the scanner lacks is hidden, while one it has is merely
    // disabled as long as the source is not a feeder.
    p.ultrasonicButton->setEnabled(feeder && hasUltrasonic);
    p.hwdeskewButton->setEnabled(feeder && hasHWdeskew);
    p.prefOpenSourceOnDocumentPlacement->setEnabled(feeder);
    p.ultrasonicButton->setHidden(!hasUltrasonic);
    p.hwdeskewButton->setHidden(!hasHWdeskew);

    p.colorSet2Button->setEnabled(duplex);
    // Just one of these two is enabled at a time: merging for duplex sources, splitting for the
    // others.
    p.prefMergeSides->setEnabled(duplex);
    p.prefSplitSides->setEnabled(!duplex);
    // Must follow the enabling of colorSet2Button, because backSideEnabled reads that state.
    changeColorSet2(Sender::model());

    restoreEdgeLimits(sourcemode);
    rebuildPaperList();
    setSizeX(-1, -1, -1, -1, 0, false);

    toggleSide(Sender::model());
    // The place of a paper depends on the source: one centred in the feeder has to go to the left
    // edge on a flatbed.
    alignSelection();
    if (scanSource) {
        // The semantics are collected in the pop-up's order, so that `sourcemode` is a valid index
        // into them.
        std::vector<int> semantics;
        for (int index = 0; index < source.getCount(); ++index)
            semantics.push_back(sourceSemantic(index));
        scanSource->setEntries(std::move(semantics), sourcemode);
    }
    if (sender.isUserAction())
        renderPreview(-1);
}

void ScannerModel::restoreEdgeLimits(int index)
{
    const int semantic = sourceSemantic(index);
    if (semantic == SourceADFManualDuplex)
        return;  // no limits of its own: those of the source before stay
    // An automatic source uses the limits of the entry before it. As the first entry it has none
    // before it, and the limits stay as they are.
    const int k = semantic == SourceAutomatic ? index - 1 : index;
    if (k < 0)
        return;
    const char* names[] = {"tlx", "tly", "brx", "bry"};
    for (std::size_t edge = 0; edge < 4; ++edge) {
        // The first source has the plain key "tlx"; the one at index 2 has "tlx-2". An edge
        // without an entry keeps its present limits, while the others are still restored.
        const std::string key = k == 0 ? names[edge] : std::string(names[edge]) + "-" + std::to_string(k);
        const auto cached = getPropertyArrayFromDictionary(description, key);
        if (!cached)
            continue;
        // A damaged entry leaves the limits as they were.
        NumberProperty limits = *edges[edge];
        if (limits.invokeCached(*cached))
            *edges[edge] = limits;
    }
}

void ScannerModel::changeResolution(const Sender& sender)
{
    const platform::Control* from = sender.control();
    // Used when the sender is none of the three resolution controls.
    int dpi = resolution.defaultInt();
    if (from == controls.resolutionButton.get()) {
        const PlistValue* preset = presets.getAttribute("resolution", selectedIndex(*controls.resolutionButton));
        // A missing preset and the "Custom" entry both end below 1 and return, so choosing
        // "Custom" keeps the resolution in use.
        dpi = preset ? toInt(*preset) : -1;
        if (dpi < 1)
            return;  // "Custom"
    } else if (from == controls.resolutionField.get()) {
        // Needs no check here, since setResolution trims whatever was typed and writes the result
        // back to the field.
        dpi = controls.resolutionField->intValue();
    } else if (from == controls.resolutionStepper.get()) {
        dpi = controls.resolutionStepper->intValue();
    }
    setResolution(dpi);
}

// --- save and load -----------------------------------------------------

void ScannerModel::saveSide(int side)
{
    const SideControls& s = controls.sides[std::size_t(side)];
    for (int setting = 0; setting < kNumericSettings; ++setting)
        defaults->setFloat(s.numeric[std::size_t(setting)].slider->floatValue(), sideKey(kNumericRules[setting].key, side));
    // Working on copies keeps tablesLock free while the profile is written. The points are saved
    // as levels from the tables, one per channel, and loadColor expects arrays of that form.
    std::array<GammaTable, 3> tables = gammaTables(side);
    PlistArray black, white;
    for (const GammaTable& table : tables) {
        black.push_back(PlistValue::integer(table.getBlackPoint()));
        white.push_back(PlistValue::integer(table.getWhitePoint()));
    }
    defaults->setArray(std::move(black), sideKey("black-point", side));
    defaults->setArray(std::move(white), sideKey("white-point", side));
    defaults->setInteger(selectedIndex(*s.colorDropout), sideKey("dropout-color", side));
}

void ScannerModel::savePreferences()
{
    // Without a profile there is nowhere to save to.
    if (!defaults)
        return;
    const ScanSettingsPanel& p = controls;
    // Pop-ups are stored by index, not by title. This keeps profiles independent of the language
    // but ties them to the order of the entries. A key changed here must be changed in
    // loadPreferences too.
    defaults->setInteger(resolution_value, "resolution");
    defaults->setInteger(selectedIndex(*p.sourceButton), "source");
    defaults->setInteger(selectedIndex(*p.colorButton), "color");
    defaults->setFloat(float(tlxvalue), "tlx");
    defaults->setFloat(float(tlyvalue), "tly");
    defaults->setFloat(float(brxvalue), "brx");
    defaults->setFloat(float(bryvalue), "bry");
    defaults->setInteger(selectedIndex(*p.unitButton), "unit");
    defaults->setInteger(selectedIndex(*p.autocropDeskewButton), "autocrop-deskew");
    defaults->setInteger(p.ultrasonicButton->state(), "ultrasonic");
    defaults->setInteger(p.hwdeskewButton->state(), "hwdeskew");
    saveSide(0);
    saveSide(1);
    defaults->setInteger(p.smoothColorsButton->state(), "smoothColors");
    defaults->setInteger(p.invertButton->state(), "invert");
    defaults->setInteger(selectedIndex(*p.emptyPageButton), "emptyPage");
    defaults->setFloat(p.prefEmptyPageSensitivity->floatValue(), "emptyPageSensitivity");
    defaults->setInteger(p.bilevelizeButton->state(), "bilevelize");
    defaults->setInteger(p.descreenButton->state(), "descreen");
    defaults->setInteger(p.sharpenButton->state(), "sharpen");
    defaults->setInteger(p.colorSet2Button->state(), "colorset2");
}

void ScannerModel::loadNumber(std::string_view key, int side, NumericSetting setting)
{
    const auto stored = defaults->numberForKey(key);
    // A missing key and a bad value differ: without a key, nobody as sender gives the reset value,
    // such as 10 for contrast or 2.2 for gamma, whereas a stored value that is no number counts as
    // 0.
    changeNumeric(side, setting, stored ? Sender::value(stored->doubleValue().value_or(0)) : Sender::nobody());
}

void ScannerModel::loadColor(std::string_view key, int side, bool whitePoint, int defaultLevel)
{
    const auto stored = defaults->arrayForKey(key);
    double levels[3];
    for (std::size_t i = 0; i < 3; ++i) {
        // A missing array, or a missing or foreign element, counts as the default.
        const auto number = stored && i < stored->size() ? (*stored)[i].doubleValue() : std::nullopt;
        // Each channel falls back on its own, so an array with two elements keeps both and takes
        // the default level for the third.
        levels[i] = number.value_or(defaultLevel);
    }
    // Levels from 0 to 255 become components from 0 to 1, as changePoint expects them: 216 gives
    // about 0.847. It then sets both the well and the tables.
    changePoint(side, whitePoint, Sender::value(platform::Color{levels[0] / 255, levels[1] / 255, levels[2] / 255, 1}));
}

// Goes through the same handlers as the panel's controls, so that controls and tone tables are set
// together and the same limits apply to stored values.
void ScannerModel::loadSide(int side)
{
    for (int setting = 0; setting < kNumericSettings; ++setting)
        loadNumber(sideKey(kNumericRules[setting].key, side), side, NumericSetting(setting));
    loadColor(sideKey("black-point", side), side, false, kBlackPointLevel);
    loadColor(sideKey("white-point", side), side, true, kWhitePointLevel);
    const auto dropout = defaults->numberForKey(sideKey("dropout-color", side));
    // A missing key selects 0, no dropout.
    selectButtonItem(*controls.sides[std::size_t(side)].colorDropout, unsigned(dropout ? toInt(*dropout) : 0));
}

// The order follows the dependencies: the source sets the edge limits and the paper list, then
// comes the area, then the corrections. The handlers are called explicitly with a model sender, so
// each adjusts its controls without rendering.
void ScannerModel::loadPreferences()
{
    if (!defaults)
        return;
    ScanSettingsPanel& p = controls;
    const auto number = [this](std::string_view key) { return defaults->numberForKey(key); };
    const auto intOr = [&](std::string_view key, int fallback) {
        const auto stored = number(key);
        return stored ? toInt(*stored) : fallback;
    };
    const auto setState = [&](platform::Button& button, std::string_view key) {
        button.setState(intOr(key, 0) != 0 ? platform::kStateOn : platform::kStateOff);
    };

    // Off until everything is loaded, so the preview and the delegate are not updated for
    // half-loaded settings.
    rendering = false;
    setResolution(intOr("resolution", kDefaultResolution));
    selectButtonItem(*p.sourceButton, unsigned(intOr("source", source.getDefaultIndex())));
    changeSource(Sender::model());
    selectButtonItem(*p.colorButton, unsigned(intOr("color", previewColors)));
    changeColors(Sender::model());

    const auto [paperWidth, paperHeight] = defaultPaper();
    const auto tlxStored = number("tlx"), tlyStored = number("tly"), brxStored = number("brx"), bryStored = number("bry");
    // One missing edge is enough to have the area aligned at the end, even if the other three were
    // stored.
    bool align = !tlxStored || !tlyStored || !brxStored || !bryStored;
    // Stored as floats: read back in single precision.
    const auto edge = [](const std::optional<PlistValue>& stored, float fallback) {
        return double(stored ? float(stored->doubleValue().value_or(fallback)) : fallback);
    };
    const double left = edge(tlxStored, 0), top = edge(tlyStored, 0);
    const double right = edge(brxStored, paperWidth), bottom = edge(bryStored, paperHeight);
    // An empty or inverted area, such as left 50 and right 50, is replaced by the default paper.
    // This must come after changeSource, whose own alignment would otherwise overwrite the stored
    // area.
    if (right - left > 0 && bottom - top > 0) {
        setArea(left, top, right, bottom);
    } else {
        setArea(0, 0, paperWidth, paperHeight);
        align = true;
    }

    const bool usUnits = platform::measurementSystem() == "U.S.";
    selectButtonItem(*p.unitButton, unsigned(intOr("unit", usUnits ? 0 : 1)));
    // setArea above took the edges untrimmed; the setSizeX call inside changeUnit now fits them to
    // the source's limits and fills the fields.
    changeUnit(Sender::model());

    selectButtonItem(*p.autocropDeskewButton, unsigned(intOr("autocrop-deskew", 0)));
    setState(*p.ultrasonicButton, "ultrasonic");
    setState(*p.hwdeskewButton, "hwdeskew");
    setState(*p.smoothColorsButton, "smoothColors");
    setState(*p.invertButton, "invert");
    const auto sensitivity = number("emptyPageSensitivity");
    p.prefEmptyPageSensitivity->setDoubleValue(
        sensitivity ? float(sensitivity->doubleValue().value_or(0)) : kDefaultEmptyPageSensitivity);

    // Taken only where the control is enabled and the key exists.
    const auto enabledOr0 = [&](const platform::Control& control, std::string_view key) {
        return control.isEnabled() ? intOr(key, 0) : 0;
    };
    selectButtonItem(*p.emptyPageButton, unsigned(enabledOr0(*p.emptyPageButton, "emptyPage")));
    for (auto [button, key] : {std::pair{p.bilevelizeButton.get(), "bilevelize"}, std::pair{p.descreenButton.get(), "descreen"},
                               std::pair{p.sharpenButton.get(), "sharpen"}})
        button->setState(enabledOr0(*button, key) != 0 ? platform::kStateOn : platform::kStateOff);

    // The tick has to be restored before changeColorSet2, which enables or disables the back
    // side's controls by it.
    setState(*p.colorSet2Button, "colorset2");
    changeColorSet2(Sender::model());

    loadSide(0);
    loadSide(1);

    // Done late because the alignment depends on the source and on the crop setting, both of which
    // are restored by now. A complete stored area keeps its position.
    if (align)
        alignSelection();
    // Switched on before the call below, which draws the preview once for all the loaded settings.
    rendering = true;
    renderPreview(-1);
}
