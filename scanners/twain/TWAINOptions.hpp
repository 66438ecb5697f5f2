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

#include "app/backend/ScannerOption.hpp"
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

// Integer options without a capability: every getter answers 0.
class IntOptionTWAIN : public ScannerOptionTWAIN<IntOption>
{
public:
    int GetMin() override { return 0; }
    int GetMax() override { return 0; }
    int GetQuant() override { return 0; }
    int GetVal() override { return 0; }
    int GetDefault() override { return 0; }
    void SetValue(int) override { listenerCallBack(); }
    void SetValueToDefault() override { SetValue(0); }

protected:
    int min = 0, max = 0, quant = 0, val = 0, def = 0;
};

// An integer capability (the resolution): values truncated toward zero.
// ICAP_XRESOLUTION is written to ICAP_YRESOLUTION as well, so scans are square.
class IntOptionCapability : public IntOptionTWAIN
{
public:
    explicit IntOptionCapability(TW_UINT16 capability);
    int GetMin() override { return min; }
    int GetMax() override { return max; }
    int GetQuant() override { return quant; }
    int GetVal() override { return val; }
    int GetDefault() override { return def; }
    void SetValue(int value) override;
    void SetValueToDefault() override { SetValue(def); }

private:
    TW_CAPABILITY internalCap;
};

class FixpointOptionTWAIN : public ScannerOptionTWAIN<FixpointOption>
{
public:
    double GetMin() override { return 0; }
    double GetMax() override { return 0; }
    double GetQuant() override { return 0; }
    double GetVal() override { return 0; }
    double GetDefault() override { return 0; }
    void SetValue(double) override { listenerCallBack(); }
    void SetValueToDefault() override { SetValue(def); }

protected:
    double min = 0, max = 0, quant = 0, val = 0, def = 0;
};

// A real capability (brightness, contrast).
class FixpointOptionCapability : public FixpointOptionTWAIN
{
public:
    explicit FixpointOptionCapability(TW_UINT16 capability);
    double GetMin() override { return min; }
    double GetMax() override { return max; }
    double GetQuant() override { return quant; }
    double GetVal() override { return val; }
    double GetDefault() override { return def; }
    void SetValue(double value) override;

private:
    TW_CAPABILITY internalCap;
};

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
