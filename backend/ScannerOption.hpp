// Scanner options: the objects through which the scan-settings model reads
// and programs a device's settings, and the four kinds they come in.
//
// Every option object of every back-end is a ScannerOption and conforms to
// exactly one of IntOption, FixpointOption, MultipleChoiceOption and
// TableOption. Setting a value (SetValue, choose, write) sends it to the
// device at once and then tells the listener (listenerCallBack); a back-end
// whose device can refuse a value reads it back (reRead) after a refusal.
// GetMin, GetMax, GetQuant and GetDefault answer 0 where the back-end knows
// no constraint.
//
// The callbacks do not keep their receiver alive: whoever registers one
// removes it (registers an empty one) before it goes away. Options belong to
// their back-end and live as long as it does. They are used on the main
// thread.

#ifndef ONDREL_BACKEND_SCANNER_OPTION_HPP
#define ONDREL_BACKEND_SCANNER_OPTION_HPP

#include <functional>

class ScannerOption
{
public:
    // A message to an object that is not retained: the receiver and the
    // method it stands for, bound together.
    using Callback = std::function<void(ScannerOption& option)>;

    virtual ~ScannerOption() = default;

    // The value has not been read from the device yet; the first value read
    // becomes the default.
    bool first_read = true;
    // The option is active on the device (an inactive option is shown disabled).
    bool active = true;
    // Sent when the device changed the option's value or activeness.
    Callback callback;
    // Sent after the value was set or changed.
    Callback listenerCallback;

    void registerCallbackSelector(Callback message) { callback = std::move(message); }
    void registerListenerCallbackSelector(Callback message) { listenerCallback = std::move(message); }
    bool isActive() const { return active; }
    // Sends `callback`, then performs listenerCallBack.
    void callBack();
    // Sends `listenerCallback`.
    void listenerCallBack();

    // Reads value and activeness from the device again, performing callBack
    // when they changed; sends the current value to the device again. A
    // family whose device never changes its options on its own keeps these
    // no-ops, as it keeps its class-wide signalReread and signalRewrite.
    virtual void reRead() {}
    virtual void reWrite() {}
};

class IntOption : public ScannerOption
{
public:
    virtual int GetMin() = 0;
    virtual int GetMax() = 0;
    virtual int GetQuant() = 0;  // the step
    virtual int GetVal() = 0;
    virtual int GetDefault() = 0;
    virtual void SetValue(int value) = 0;
    virtual void SetValueToDefault() = 0;
};

// Real values; the scan-area edges are lengths in millimetres.
class FixpointOption : public ScannerOption
{
public:
    virtual double GetMin() = 0;
    virtual double GetMax() = 0;
    virtual double GetQuant() = 0;
    virtual double GetVal() = 0;
    virtual double GetDefault() = 0;
    virtual void SetValue(double value) = 0;
    virtual void SetValueToDefault() = 0;
};

class MultipleChoiceOption : public ScannerOption
{
public:
    virtual int numberChoices() = 0;
    // UTF-8, owned by the option.
    virtual const char* titleOfChoice(int index) = 0;
    // The index of the current choice.
    virtual int choosen() = 0;
    virtual int GetDefault() = 0;
    virtual void choose(int index) = 0;
};

class TableOption : public ScannerOption
{
public:
    virtual int getLength() = 0;
    virtual int getMin() = 0;
    virtual int getMax() = 0;
    // The option's own array of getLength() values, which the caller fills.
    virtual int* getTable() = 0;
    // Sends the table to the scanner; false when the device refused it.
    virtual bool write() = 0;
};

#endif
