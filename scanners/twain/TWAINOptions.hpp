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

#include "backend/InactiveOptions.hpp"
#include "scanners/twain/TWAINHandler.hpp"

#include <memory>
#include <string>
#include <vector>

// What every TWAIN option shares, over the option protocol it serves.
template <class Protocol>
using ScannerOptionTWAIN = InactiveOption<Protocol>;

// Numeric options without a capability: every getter answers 0 and setting
// a value only tells the listener.
template <class Protocol, class Value>
using NumericOptionTWAIN = UnboundNumericOption<Protocol, Value>;

using IntOptionTWAIN = NumericOptionTWAIN<IntOption, int>;
using FixpointOptionTWAIN = NumericOptionTWAIN<FixpointOption, double>;

// A numeric capability, read when made: the resolution (integer values,
// truncated toward zero), brightness and contrast (real values).
// ICAP_XRESOLUTION is written to ICAP_YRESOLUTION as well, so scans are square.
template <class Protocol, class Value>
class NumericOptionCapability : public HeldNumericOption<Protocol, Value>
{
public:
    explicit NumericOptionCapability(TW_UINT16 capability);
    void SetValue(Value value) override;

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

// One edge of the scan area, in millimetres; the edges share one layout.
class FixpointOptionLayout : public LayoutEdgeOption<std::shared_ptr<FixpointOptionLayoutBase>>
{
public:
    using LayoutEdgeOption::LayoutEdgeOption;
};

class MultipleChoiceOptionTWAIN : public TitledChoiceOption
{
public:
    int numberChoices() override { return no_options; }
    int GetDefault() override { return 0; }

protected:
    int no_options = 0;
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
