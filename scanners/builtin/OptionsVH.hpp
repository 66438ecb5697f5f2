// The built-in driver's options as the application's option objects. Each
// object stands for the driver option of one name on the process's open
// driver handle (BuiltinDevice.hpp) and caches its value, range and
// activeness; a setting goes to the driver at once and follows the driver's
// hints: a value it adjusted is read back, a setting that changed other
// options has every live option read again.
//
// Every option object but the tables is listed while it lives, so that
// signalReread and signalRewrite reach all of them: after a reopen each takes
// the new device's value and limits (keeping its default from the first
// read) and then writes that value back. Option objects are used on the main
// thread only.

#ifndef ONDREL_SCANNERS_BUILTIN_OPTIONS_VH_HPP
#define ONDREL_SCANNERS_BUILTIN_OPTIONS_VH_HPP

#include "backend/ScannerOption.hpp"

#include <string>
#include <vector>

// What the options of the driver share: the driver option's number, -1 when
// the driver has none of that name.
class ScannerOptionVH
{
public:
    ScannerOptionVH(const ScannerOptionVH&) = delete;
    ScannerOptionVH& operator=(const ScannerOptionVH&) = delete;

    // reRead, then reWrite, to every listed option, newest first.
    static void signalReread();
    static void signalRewrite();

    int driverOption() const { return internalId; }

protected:
    // Looks the option up by name and, when `listed`, lists the object.
    ScannerOptionVH(ScannerOption& self, const char* name, bool listed = true);
    virtual ~ScannerOptionVH();

    virtual void reReadValue() = 0;
    virtual void reWriteValue() = 0;

    // The option exists and a device is open.
    bool present() const;
    // Takes the driver's activeness; true when it changed.
    bool reReadActiveness();
    // Gets or sets the driver option's value; `info` may be null.
    int get(void* value) const;
    int set(void* value, int* info) const;
    // After a setting the driver took with `info` (or refused): reads this
    // option or every option again, then tells the listener.
    void afterSetting(int status, int info, bool rereadAdjusted);

    ScannerOption& self;
    int internalId = -1;

private:
    bool listed;
};

// An option of numbers: IntOptionVH holds the driver's words, FixpointOptionVH
// its fixed-point values as doubles.
template <class Base, class Value>
class NumberOptionVH : public Base, public ScannerOptionVH
{
public:
    explicit NumberOptionVH(const char* name);
    Value GetMin() override { return min; }
    Value GetMax() override { return max; }
    Value GetQuant() override { return quant; }
    Value GetVal() override { return val; }
    Value GetDefault() override { return def; }
    void SetValue(Value value) override;
    void SetValueToDefault() override { SetValue(def); }
    // Sets the driver option without reading anything back.
    void SilenceSetValue(Value value);
    void reRead() override { reReadValue(); }
    void reWrite() override { reWriteValue(); }

private:
    void reReadValue() override;
    void reWriteValue() override { SilenceSetValue(val); }

    Value min{}, max{}, quant{}, val{}, def{};
};

using IntOptionVH = NumberOptionVH<IntOption, int>;
using FixpointOptionVH = NumberOptionVH<FixpointOption, double>;

class MultipleChoiceOptionVH : public MultipleChoiceOption, public ScannerOptionVH
{
public:
    explicit MultipleChoiceOptionVH(const char* name);
    int numberChoices() override { return no_options; }
    const char* titleOfChoice(int index) override;
    int choosen() override { return current; }
    int GetDefault() override { return def; }
    void choose(int index) override;
    // Sets the driver option to `text`; nothing is cached or told.
    void silentChoice(const char* text);
    void reRead() override { reReadValue(); }
    void reWrite() override { reWriteValue(); }

private:
    void reReadValue() override;
    void reWriteValue() override;

    const char* const* options = nullptr;  // the driver's list
    int no_options = 0, current = 0, def = 0;
};

// A gamma table; never listed, so a reopen leaves it as it is.
class TableVH : public TableOption, public ScannerOptionVH
{
public:
    explicit TableVH(const char* name);
    int getLength() override { return int(representation.size()); }
    int getMin() override { return min; }
    int getMax() override { return max; }
    int* getTable() override { return representation.data(); }
    bool write() override;

private:
    void reReadValue() override {}
    void reWriteValue() override {}

    int min = 0, max = 0;
    std::vector<int> representation;
};

#endif
