// The scripted driver's options: objects whose values live in global tables
// of the driver script. Each operation takes L_mutex, looks up the global
// table named `optid` and calls a method of it with the table as self
// (table:getValue() and so on); when the global is not a table, or the
// method is missing or answers another type, the default (0, no text) comes
// back and nothing happens. A Lua error in a method is reported on standard
// error and also gives the default, so no script failure reaches the
// application as an exception.

#ifndef ONDREL_SCANNERS_SCRIPTED_SCRIPT_OPTIONS_HPP
#define ONDREL_SCANNERS_SCRIPTED_SCRIPT_OPTIONS_HPP

#include "backend/ScannerOption.hpp"

#include <string>
#include <vector>

// What every option of the script shares: the name of its table.
class ScannerOptionVH2
{
public:
    explicit ScannerOptionVH2(std::string optid) : optid(std::move(optid)) {}

    const std::string& tableName() const { return optid; }

protected:
    // table:method(argument...) as R; the default when anything is missing.
    template <class R, class... A>
    R callScript(const char* method, const A&... arguments) const;

private:
    std::string optid;
};

// An option of numbers: IntOptionVH2 with ints, FixpointOptionVH2 with
// doubles.
template <class Base, class Value>
class NumberOptionVH2 : public Base, public ScannerOptionVH2
{
public:
    using ScannerOptionVH2::ScannerOptionVH2;
    Value GetMin() override;
    Value GetMax() override;
    Value GetQuant() override;
    Value GetVal() override;
    Value GetDefault() override;
    // Then the listener callback.
    void SetValue(Value value) override;
    void SetValueToDefault() override;
};

using IntOptionVH2 = NumberOptionVH2<IntOption, int>;
using FixpointOptionVH2 = NumberOptionVH2<FixpointOption, double>;

class MultipleChoiceOptionVH2 : public MultipleChoiceOption, public ScannerOptionVH2
{
public:
    using ScannerOptionVH2::ScannerOptionVH2;
    int numberChoices() override;
    // Valid until the next call of this option's titleOfChoice.
    const char* titleOfChoice(int index) override;
    int choosen() override;
    int GetDefault() override;
    // No listener callback.
    void choose(int index) override;

private:
    std::string title;
};

class TableVH2 : public TableOption, public ScannerOptionVH2
{
public:
    using ScannerOptionVH2::ScannerOptionVH2;
    int getLength() override;
    int getMin() override;
    int getMax() override;
    // Sized to getLength() values, for the caller to fill.
    int* getTable() override;
    // Sets entries 1 .. getLength() of the table the script's getTable()
    // answers to the values of the representation.
    bool write() override;

private:
    std::vector<int> representation;
};

#endif
