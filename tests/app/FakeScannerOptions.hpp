// Option objects of the fake back-end: values kept in memory, limits chosen
// by the test, every change written to the back-end's call log.

#ifndef ONDREL_TESTS_APP_FAKE_SCANNER_OPTIONS_HPP
#define ONDREL_TESTS_APP_FAKE_SCANNER_OPTIONS_HPP

#include "backend/ScannerOption.hpp"

#include <functional>
#include <string>
#include <vector>

namespace fakescanner {

// Where an option reports what was done to it ("SetValue resolution 300").
using CallLog = std::function<void(const std::string& entry)>;

class FakeIntOption : public IntOption
{
public:
    FakeIntOption(std::string name, int min, int max, int quant, int defaultValue, CallLog log);

    int GetMin() override { return min; }
    int GetMax() override { return max; }
    int GetQuant() override { return quant; }
    int GetVal() override { return value; }
    int GetDefault() override { return defaultValue; }
    void SetValue(int value) override;
    void SetValueToDefault() override { SetValue(defaultValue); }

    std::string name;
    int min, max, quant, defaultValue, value;

private:
    CallLog log;
};

class FakeFixpointOption : public FixpointOption
{
public:
    FakeFixpointOption(std::string name, double min, double max, double quant, double defaultValue, CallLog log);

    double GetMin() override { return min; }
    double GetMax() override { return max; }
    double GetQuant() override { return quant; }
    double GetVal() override { return value; }
    double GetDefault() override { return defaultValue; }
    void SetValue(double value) override;
    void SetValueToDefault() override { SetValue(defaultValue); }

    std::string name;
    double min, max, quant, defaultValue, value;

private:
    CallLog log;
};

class FakeChoiceOption : public MultipleChoiceOption
{
public:
    FakeChoiceOption(std::string name, std::vector<std::string> titles, int defaultIndex, CallLog log);

    int numberChoices() override { return int(titles.size()); }
    // "" for an index outside the choices.
    const char* titleOfChoice(int index) override;
    int choosen() override { return current; }
    int GetDefault() override { return defaultIndex; }
    // An index outside the choices is logged and changes nothing.
    void choose(int index) override;

    std::string name;
    std::vector<std::string> titles;
    int defaultIndex, current;
    // Runs after every choice the device took, as a device whose other
    // options change with this one (the scan area with the source).
    std::function<void(int index)> onChoose;

private:
    CallLog log;
};

class FakeTableOption : public TableOption
{
public:
    FakeTableOption(std::string name, int length, int min, int max, CallLog log);

    int getLength() override { return int(table.size()); }
    int getMin() override { return min; }
    int getMax() override { return max; }
    int* getTable() override { return table.data(); }
    // Logs the table's name and writes; `refuse` makes the device refuse it.
    bool write() override;

    std::string name;
    int min, max;
    std::vector<int> table;
    int writes = 0;
    bool refuse = false;

private:
    CallLog log;
};

}  // namespace fakescanner

#endif
