// Option objects of the fake back-end.

#include "FakeScannerOptions.hpp"

namespace fakescanner {

// Starts at the default without logging or calling listeners.
FakeIntOption::FakeIntOption(std::string name, int min, int max, int quant, int defaultValue, CallLog log)
    : name(std::move(name)), min(min), max(max), quant(quant), defaultValue(defaultValue), value(defaultValue),
      log(std::move(log))
{
}

void FakeIntOption::SetValue(int newValue)
{
    // Logged first, stored next, announced last, so a listener reads the new value. Nothing is
    // clamped: 1000 stays 1000 even if max is 600.
    log("SetValue " + name + " " + std::to_string(newValue));
    value = newValue;
    listenerCallBack();
}

FakeFixpointOption::FakeFixpointOption(std::string name, double min, double max, double quant, double defaultValue,
                                       CallLog log)
    : name(std::move(name)), min(min), max(max), quant(quant), defaultValue(defaultValue), value(defaultValue),
      log(std::move(log))
{
}

void FakeFixpointOption::SetValue(double newValue)
{
    // std::to_string writes six decimals, so 215.9 is logged as "SetValue brx 215.900000".
    log("SetValue " + name + " " + std::to_string(newValue));
    value = newValue;
    listenerCallBack();
}

FakeChoiceOption::FakeChoiceOption(std::string name, std::vector<std::string> titles, int defaultIndex, CallLog log)
    : name(std::move(name)), titles(std::move(titles)), defaultIndex(defaultIndex), current(defaultIndex),
      log(std::move(log))
{
}

const char* FakeChoiceOption::titleOfChoice(int index)
{
    if (index < 0 || index >= numberChoices())
        return "";
    // The pointer refers into `titles` and holds only while that entry is unchanged.
    return titles[std::size_t(index)].c_str();
}

void FakeChoiceOption::choose(int index)
{
    log("choose " + name + " " + std::to_string(index));
    if (index < 0 || index >= numberChoices())
        return;
    current = index;
    // Runs before the listeners, so they already see the options this choice changed.
    if (onChoose)
        onChoose(index);
    listenerCallBack();
}

// The table starts with zeros, whatever `min` is.
FakeTableOption::FakeTableOption(std::string name, int length, int min, int max, CallLog log)
    : name(std::move(name)), min(min), max(max), table(std::size_t(length), 0), log(std::move(log))
{
}

bool FakeTableOption::write()
{
    log("write " + name);
    // Refused writes count too. A refusal skips the listeners but leaves the table as the caller
    // filled it through getTable().
    ++writes;
    if (refuse)
        return false;
    listenerCallBack();
    return true;
}

}  // namespace fakescanner
