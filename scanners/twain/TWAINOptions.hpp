// The scan options of the TWAIN back-end: each maps a setting onto
// capabilities of the open source, reading the source's container when it is
// made and sending MSG_SET when a value is written.
//
// Every TWAIN call goes through gTWAINHandler (Capabilities.hpp). No option
// reports an error: a refused MSG_SET is ignored, a failed query leaves values
// at 0 or titles out of the list. TWAIN options are never active (isActive
// answers false) and never change on their own, so reRead and reWrite do
// nothing. Main thread only.

#ifndef ONDREL_SCANNERS_TWAIN_TWAIN_OPTIONS_HPP
#define ONDREL_SCANNERS_TWAIN_TWAIN_OPTIONS_HPP

#include "backend/ScannerOption.hpp"
#include "scanners/twain/TWAINHandler.hpp"

#include <memory>
#include <string>
#include <vector>

// What every TWAIN option shares, over the option protocol it serves.
template <class Protocol>
class ScannerOptionTWAIN : public Protocol
{
public:
    ScannerOptionTWAIN() { this->active = false; }
};

// Numeric options without a capability: every getter answers 0 and setting
// a value only tells the listener.
template <class Protocol, class Value>
class NumericOptionTWAIN : public ScannerOptionTWAIN<Protocol>
{
public:
    Value GetMin() override { return 0; }
    Value GetMax() override { return 0; }
    Value GetQuant() override { return 0; }
    Value GetVal() override { return 0; }
    Value GetDefault() override { return 0; }
    void SetValue(Value) override { this->listenerCallBack(); }
    void SetValueToDefault() override { SetValue(def); }

protected:
    Value min = 0, max = 0, quant = 0, val = 0, def = 0;
};

using IntOptionTWAIN = NumericOptionTWAIN<IntOption, int>;
using FixpointOptionTWAIN = NumericOptionTWAIN<FixpointOption, double>;

// A numeric capability, read when made: the resolution (integer values,
// truncated toward zero), brightness and contrast (real values).
// ICAP_XRESOLUTION is written to ICAP_YRESOLUTION as well, so scans are square.
template <class Protocol, class Value>
class NumericOptionCapability : public NumericOptionTWAIN<Protocol, Value>
{
public:
    explicit NumericOptionCapability(TW_UINT16 capability);
    Value GetMin() override { return this->min; }
    Value GetMax() override { return this->max; }
    Value GetQuant() override { return this->quant; }
    Value GetVal() override { return this->val; }
    Value GetDefault() override { return this->def; }
    void SetValue(Value value) override;
    void SetValueToDefault() override { SetValue(this->def); }

private:
    TW_CAPABILITY internalCap;
};

using IntOptionCapability = NumericOptionCapability<IntOption, int>;
using FixpointOptionCapability = NumericOptionCapability<FixpointOption, double>;

// The scan area in inches, as the source's image layout. Every edge written
// sends the whole frame, so it is complete once all four have been written.
class FixpointOptionLayoutBase
{
public:
    // Part 0 left, 1 top, 2 right, 3 bottom; any other part answers 0.
    double GetMin(int part);
    double GetMax(int part);
    double GetQuant(int part);
    double GetVal(int part);
    double GetDefault(int part);
    void SetValue(int part, double inches);
    void SetValueToDefault(int part);

private:
    double frameValue(TW_UINT16 message, int part);

    double tlx = 0, tly = 0, brx = 0, bry = 0;
    TW_IMAGELAYOUT layout{};
};

// One edge of the scan area, in millimetres.
class FixpointOptionLayout : public FixpointOptionTWAIN
{
public:
    FixpointOptionLayout(std::shared_ptr<FixpointOptionLayoutBase> base, int part);
    double GetMin() override;
    double GetMax() override;
    double GetQuant() override;
    double GetVal() override;
    double GetDefault() override;
    void SetValue(double millimetres) override;
    void SetValueToDefault() override;

private:
    std::shared_ptr<FixpointOptionLayoutBase> layout;
    int layoutPart;
};

class MultipleChoiceOptionTWAIN : public ScannerOptionTWAIN<MultipleChoiceOption>
{
public:
    int numberChoices() override { return no_options; }
    // The empty text beyond the list.
    const char* titleOfChoice(int index) override;
    int choosen() override { return current; }
    int GetDefault() override { return 0; }
    void choose(int) override {}

protected:
    std::vector<std::string> options;
    int no_options = 0;
    int current = 0;
    int def = 0;
};

// What the two choice options below share: as many choices as titles, the
// last title the default.
class MultipleChoiceOptionList : public MultipleChoiceOptionTWAIN
{
public:
    int numberChoices() override { return int(options.size()); }
    int GetDefault() override { return int(options.size()) - 1; }
};

// The colour modes the source offers: "Lineart", "Gray", "Color" and, when
// the source scans 16-bit colour, "16bit Color".
class MultipleChoiceOptionColors : public MultipleChoiceOptionList
{
public:
    MultipleChoiceOptionColors();
    // An index beyond the titles sets nothing.
    void choose(int index) override;
    // Sets the pixel type and answers whether it has a bit depth above 15;
    // the source is left at that pixel type.
    bool has16BitMode(TW_UINT16 pixelType);
};

// The paper sources: "Normal" (flatbed, feeder off), "ADF Front", "ADF Duplex".
class MultipleChoiceOptionSource : public MultipleChoiceOptionList
{
public:
    MultipleChoiceOptionSource(bool feeder, bool duplex, bool lengthDetection);
    // An index beyond the titles sets nothing.
    void choose(int index) override;

private:
    bool cap_feederenabled;
    bool cap_duplexenabled;
    bool cap_lengthdetection;
};

#endif
