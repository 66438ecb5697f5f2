// The scan options of the Image Capture back-end. Brightness and contrast
// are kept but never reach the device; the resolution, the colour mode and
// the scan area are read by the back-end when a scan starts; the paper
// source selects the device's functional unit at once.
//
// No ICA option is active (isActive answers false) and none changes on its
// own, so reRead and reWrite do nothing. Main thread only.

#ifndef ONDREL_SCANNERS_IMAGECAPTURE_ICA_OPTIONS_HPP
#define ONDREL_SCANNERS_IMAGECAPTURE_ICA_OPTIONS_HPP

#include "backend/InactiveOptions.hpp"

#include <string>
#include <vector>

class ScannerManagerICA;

template <class Protocol>
using ScannerOptionICA = InactiveOption<Protocol>;

// An integer option without a device behind it: the bounds and the value
// it holds, a step of 0; setting a value only tells the listener.
class IntOptionICA : public ScannerOptionICA<IntOption>
{
public:
    int GetMin() override { return min; }
    int GetMax() override { return max; }
    int GetQuant() override { return 0; }
    int GetVal() override { return val; }
    int GetDefault() override { return def; }
    void SetValue(int) override { listenerCallBack(); }
    void SetValueToDefault() override { SetValue(0); }

protected:
    int min = 0, max = 0, quant = 0, val = 0, def = 0;
};

// The resolution in dots per inch: 50 up to the device's largest, 300 to
// start with.
class IntOptionCapabilityICA : public IntOptionICA
{
public:
    explicit IntOptionCapabilityICA(int maximum);
    int GetQuant() override { return quant; }
    void SetValue(int value) override;
    void SetValueToDefault() override { SetValue(def); }
};

// A real-valued option without a device behind it: every getter answers 0
// and setting a value only tells the listener.
using FixpointOptionICA = UnboundNumericOption<FixpointOption, double>;

// Brightness ("ICAP_BRIGHTNESS") and contrast ("ICAP_CONTRAST"): values kept
// here; nothing reaches the device.
class FixpointOptionCapabilityICA : public HeldNumericOption<FixpointOption, double>
{
public:
    explicit FixpointOptionCapabilityICA(std::string capability);

    const std::string& capability() const { return internalCap; }

private:
    std::string internalCap;
};

// The scan area in inches: the four edges the back-end reads at a scan's
// start; the largest edge is the selected unit's physical size.
class FixpointOptionLayoutBaseICA
{
public:
    explicit FixpointOptionLayoutBaseICA(ScannerManagerICA& manager) : manager(manager) {}
    // Part 0 left, 1 top, 2 right, 3 (or any other) bottom.
    double GetVal(int part) const;
    void SetValue(int part, double inches);
    double GetMin(int) const { return 0; }
    double GetQuant(int) const { return 0; }
    double GetDefault(int) const { return 0; }
    void SetValueToDefault(int) {}
    // The selected unit's physical width (parts 0 and 2) or height, in
    // inches, which it is switched to.
    double GetMax(int part);

private:
    double tlx = 0, tly = 0, brx = 0, bry = 0;
    ScannerManagerICA& manager;
};

// One edge of the scan area, in millimetres.
class FixpointOptionLayoutICA : public LayoutEdgeOption<FixpointOptionLayoutBaseICA*>
{
public:
    FixpointOptionLayoutICA(FixpointOptionLayoutBaseICA& layout, int part) : LayoutEdgeOption(&layout, part) {}
};

// A choice among titles: as many choices as titles, the last one the default.
class MultipleChoiceOptionICA : public TitledChoiceOption
{
public:
    int numberChoices() override { return int(options.size()); }
    int GetDefault() override { return int(options.size()) - 1; }
};

// "Lineart", "Gray", "Color".
class MultipleChoiceOptionColorsICA : public MultipleChoiceOptionICA
{
public:
    MultipleChoiceOptionColorsICA();
    void choose(int index) override;
};

// The paper sources of the device's functional units: "Normal" for the
// flatbed, "ADF Front" for the feeder and "ADF Duplex" when it scans both
// sides; the last one is chosen to start with.
class MultipleChoiceOptionSourceICA : public MultipleChoiceOptionICA
{
public:
    // Probes the feeder (selecting it) when the device has one; `probed`
    // turns false when the device did not answer.
    MultipleChoiceOptionSourceICA(ScannerManagerICA& manager, bool& probed);
    void choose(int index) override;

private:
    ScannerManagerICA& manager;
};

#endif
