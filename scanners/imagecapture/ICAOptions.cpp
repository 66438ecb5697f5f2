// The Image Capture back-end's options.

#include "scanners/imagecapture/ICAOptions.hpp"

#include "scanners/imagecapture/ScannerManagerICA.hpp"

using platform::ICScannerFunctionalUnitType;

// Holds the scan settings and notifies the listener when the resolution, colour mode or source is
// set. Most of them are plain stored values; only the largest scan edge and the paper source reach
// the device, through the manager. The device can be absent, so each use tests it first.
IntOptionCapabilityICA::IntOptionCapabilityICA(int maximum)
{
    min = 50;
    max = maximum;
    val = def = 300;
}

void IntOptionCapabilityICA::SetValue(int value)
{
    // Stored before the call, so a listener that reads the option back sees the new value.
    val = value;
    listenerCallBack();
}

FixpointOptionCapabilityICA::FixpointOptionCapabilityICA(std::string capability) : internalCap(std::move(capability))
{
    registerCallbackSelector({});
    registerListenerCallbackSelector({});
    active = false;
    first_read = true;
}

double FixpointOptionLayoutBaseICA::GetVal(int part) const
{
    switch (part) {
    case 0:
        return tlx;
    case 1:
        return tly;
    case 2:
        return brx;
    default:
        return bry;
    }
}

// Unlike GetVal, where any other part means the bottom edge, parts outside 0 to 3 are ignored
// here. No listener is told.
void FixpointOptionLayoutBaseICA::SetValue(int part, double inches)
{
    double* const edges[] = {&tlx, &tly, &brx, &bry};
    if (part >= 0 && part < 4)
        *edges[part] = inches;
}

// Asks the device on every call, because choosing another source changes the selected unit and
// with it the size.
double FixpointOptionLayoutBaseICA::GetMax(int part)
{
    platform::ICScannerDevice* device = manager.device();
    if (!device)
        return 0;
    platform::ICScannerFunctionalUnit& unit = device->selectedFunctionalUnit();
    // Has to come before the size is read, as the size is given in the unit's current measurement
    // unit.
    unit.setMeasurementUnit(platform::ICScannerMeasurementUnitInches);
    const platform::ICSize size = unit.physicalSize();
    return part == 0 || part == 2 ? size.width : size.height;
}

MultipleChoiceOptionColorsICA::MultipleChoiceOptionColorsICA()
{
    options = {"Lineart", "Gray", "Color"};
}

void MultipleChoiceOptionColorsICA::choose(int index)
{
    current = index;
    listenerCallBack();
}

MultipleChoiceOptionSourceICA::MultipleChoiceOptionSourceICA(ScannerManagerICA& manager, bool& probed)
    : manager(manager)
{
    probed = true;
    platform::ICScannerDevice* device = manager.device();
    if (!device)
        return;
    for (ICScannerFunctionalUnitType type : device->availableFunctionalUnitTypes()) {
        if (type == platform::ICScannerFunctionalUnitTypeFlatbed) {
            options.push_back("Normal");
        } else if (type == platform::ICScannerFunctionalUnitTypeDocumentFeeder) {
            options.push_back("ADF Front");
            // The select stands first so that it runs even after an earlier failure, while
            // `probed` stays false once it has turned false.
            probed = manager.selectFunctionalUnit(type) && probed;
            if (manager.device() && manager.device()->selectedFunctionalUnit().supportsDuplexScanning())
                options.push_back("ADF Duplex");
        }
    }
    // A flatbed followed by a duplex feeder gives three titles and index 2, "ADF Duplex"; no units
    // at all give -1.
    current = int(options.size()) - 1;
}

void MultipleChoiceOptionSourceICA::choose(int index)
{
    current = index;
    const std::string title = titleOfChoice(index);
    if (title.rfind("ADF", 0) == 0) {
        // Selects the feeder only when another unit is selected, so switching between the two ADF
        // titles changes just the duplex setting.
        if (manager.device() &&
            manager.device()->selectedFunctionalUnit().type() != platform::ICScannerFunctionalUnitTypeDocumentFeeder)
            manager.selectFunctionalUnit(platform::ICScannerFunctionalUnitTypeDocumentFeeder);
        if (manager.device()) {
            platform::ICScannerFunctionalUnit& unit = manager.device()->selectedFunctionalUnit();
            // Tested again because the select may not have taken effect, and duplex is set only on
            // a feeder. "ADF Front" switches it off explicitly.
            if (unit.type() == platform::ICScannerFunctionalUnitTypeDocumentFeeder)
                unit.setDuplexScanningEnabled(title == "ADF Duplex");
        }
    } else if (title == "Normal") {
        if (manager.device() &&
            manager.device()->selectedFunctionalUnit().type() != platform::ICScannerFunctionalUnitTypeFlatbed)
            manager.selectFunctionalUnit(platform::ICScannerFunctionalUnitTypeFlatbed);
    }
    // Done after the selection, so that it applies to the unit now in use.
    if (manager.device())
        manager.device()->selectedFunctionalUnit().setMeasurementUnit(platform::ICScannerMeasurementUnitInches);
    listenerCallBack();
}
