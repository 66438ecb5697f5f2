// Option classes for back-ends whose options are never active (isActive
// answers false) and never change on their own, so reRead and reWrite stay
// no-ops: the TWAIN and Image Capture back-ends build theirs on these.
//
// A back-end derives its own classes, which talk to its device; what is
// here only holds values and tells the listener. Main thread only, as every
// option.

#ifndef ONDREL_BACKEND_INACTIVE_OPTIONS_HPP
#define ONDREL_BACKEND_INACTIVE_OPTIONS_HPP

#include "backend/ScannerOption.hpp"

#include <string>
#include <utility>
#include <vector>

// What every such option shares, over the option protocol it serves.
template <class Protocol>
class InactiveOption : public Protocol
{
public:
    InactiveOption() { this->active = false; }
};

// A numeric option without a device behind it: every getter answers 0 and
// setting a value only tells the listener.
template <class Protocol, class Value>
class UnboundNumericOption : public InactiveOption<Protocol>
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

// A numeric option that answers the bounds and the value it holds; setting
// a value keeps it and tells the listener. A back-end that sends the value
// to its device overrides SetValue.
template <class Protocol, class Value>
class HeldNumericOption : public UnboundNumericOption<Protocol, Value>
{
public:
    Value GetMin() override { return this->min; }
    Value GetMax() override { return this->max; }
    Value GetQuant() override { return this->quant; }
    Value GetVal() override { return this->val; }
    Value GetDefault() override { return this->def; }
    void SetValue(Value value) override
    {
        this->val = value;
        this->listenerCallBack();
    }
};

// One edge of the scan area, in millimetres, over a layout that keeps the
// four edges in inches (part 0 left, 1 top, 2 right, 3 bottom). `Layout` is
// a pointer to it, plain or shared, which the option does not outlive.
template <class Layout>
class LayoutEdgeOption : public UnboundNumericOption<FixpointOption, double>
{
public:
    LayoutEdgeOption(Layout layout, int part) : layout(std::move(layout)), layoutPart(part) {}
    double GetMin() override { return layout->GetMin(layoutPart) * kMillimetresPerInch; }
    double GetMax() override { return layout->GetMax(layoutPart) * kMillimetresPerInch; }
    double GetQuant() override { return layout->GetQuant(layoutPart) * kMillimetresPerInch; }
    double GetVal() override { return layout->GetVal(layoutPart) * kMillimetresPerInch; }
    double GetDefault() override { return layout->GetDefault(layoutPart) * kMillimetresPerInch; }
    void SetValue(double millimetres) override
    {
        layout->SetValue(layoutPart, millimetres / kMillimetresPerInch);
        listenerCallBack();
    }
    void SetValueToDefault() override { layout->SetValueToDefault(layoutPart); }

private:
    static constexpr double kMillimetresPerInch = 25.4;

    Layout layout;
    int layoutPart;
};

// A choice among titles held here; choosing does nothing. How many choices
// there are and which is the default, each back-end says.
class TitledChoiceOption : public InactiveOption<MultipleChoiceOption>
{
public:
    // The empty text beyond the list.
    const char* titleOfChoice(int index) override;
    int choosen() override { return current; }
    void choose(int) override {}

protected:
    std::vector<std::string> options;
    int current = 0;
};

#endif
