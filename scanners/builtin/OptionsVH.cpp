// The built-in driver's option objects.

#include "scanners/builtin/OptionsVH.hpp"

#include "scanners/builtin/BuiltinDevice.hpp"
#include "scanners/driver/Options.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

// The live listed options, oldest first.
std::vector<ScannerOptionVH*>& listedOptions()
{
    static std::vector<ScannerOptionVH*> listed;
    return listed;
}

// Stores `value` into `field`; true when that changed it.
template <class T>
bool update(T& field, T value)
{
    const bool changed = field != value;
    field = value;
    return changed;
}

int toDriver(int value)
{
    return value;
}
SANE_Word toDriver(double value)
{
    // Cuts toward zero to the next fixed-point step: with a shift of 16, 0.1 gives 6553.6 and is
    // sent as 6553, so a value read back can be slightly smaller than the one set.
    return SANE_Word(std::trunc(value * (1 << kSaneFixedShift)));
}

template <class Value>
Value fromDriver(SANE_Word word);
template <>
int fromDriver<int>(SANE_Word word)
{
    return word;
}
template <>
double fromDriver<double>(SANE_Word word)
{
    return SANE_UNFIX(word);
}

}  // namespace

// ---- what every option shares ----------------------------------------------------

ScannerOptionVH::ScannerOptionVH(ScannerOption& self, const char* name, bool listed) : self(self), listed(listed)
{
    // `self` is the option base of this same object. The derived classes name that base first, so
    // it is already constructed when these fields are written.
    self.callback = nullptr;
    self.listenerCallback = nullptr;
    self.active = false;
    self.first_read = true;
    // Looked up only here; every later driver call reuses the number.
    internalId = builtinOptionNumber(name);
    if (listed)
        listedOptions().push_back(this);
}

ScannerOptionVH::~ScannerOptionVH()
{
    if (!listed)
        return;
    std::vector<ScannerOptionVH*>& all = listedOptions();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void ScannerOptionVH::signalReread()
{
    // Walks a copy, because a re-read can run a callback that creates an option, and growing the
    // real list would invalidate the iterators. An option listed meanwhile is not visited.
    const std::vector<ScannerOptionVH*> all = listedOptions();
    for (auto option = all.rbegin(); option != all.rend(); ++option)
        (*option)->reReadValue();
}

void ScannerOptionVH::signalRewrite()
{
    const std::vector<ScannerOptionVH*> all = listedOptions();
    for (auto option = all.rbegin(); option != all.rend(); ++option)
        (*option)->reWriteValue();
}

bool ScannerOptionVH::present() const
{
    return internalId >= 0 && builtinDevice().device;
}

bool ScannerOptionVH::reReadActiveness()
{
    const SANE_Option_Descriptor* descriptor = builtinOption(internalId);
    if (!descriptor)
        return false;
    // The driver's flag says inactive, so it is inverted here.
    return update(self.active, !(descriptor->cap & SANE_CAP_INACTIVE));
}

int ScannerOptionVH::get(void* value) const
{
    // Holds off a close until the driver has returned; a waiting close then runs as `call` is
    // destroyed, after the status has been taken.
    const BuiltinCall call;
    return sane_scsiscan_control_option(builtinDevice().device, internalId, SANE_ACTION_GET_VALUE, value, nullptr);
}

int ScannerOptionVH::set(void* value, int* info) const
{
    const BuiltinCall call;
    return sane_scsiscan_control_option(builtinDevice().device, internalId, SANE_ACTION_SET_VALUE, value, info);
}

void ScannerOptionVH::afterSetting(int status, int info, bool rereadAdjusted)
{
    // A refused setting is read back because the caller has already cached the wanted value. A
    // reload reaches this option too, as it is listed, so the inexact hint matters only without
    // one. The listener is told in all cases.
    if (status != SANE_STATUS_GOOD)
        reReadValue();
    else if (info & SANE_INFO_RELOAD_OPTIONS)
        signalReread();
    else if (rereadAdjusted && (info & SANE_INFO_INEXACT))
        reReadValue();
    self.listenerCallBack();
}

// ---- numbers --------------------------------------------------------------------

template <class Base, class Value>
NumberOptionVH<Base, Value>::NumberOptionVH(const char* name) : ScannerOptionVH(*this, name)
{
    if (internalId >= 0)
        reReadValue();
}

template <class Base, class Value>
void NumberOptionVH<Base, Value>::SetValue(Value value)
{
    // Cached even with no device open, so GetVal returns it either way.
    val = value;
    if (!present())
        return;
    SANE_Word word = toDriver(value);
    int info = 0;
    const int status = set(&word, &info);
    // If 301 is asked for and the driver settles on 300 and reports it inexact, the re-read brings
    // `val` to 300.
    afterSetting(status, info, true);
}

template <class Base, class Value>
void NumberOptionVH<Base, Value>::SilenceSetValue(Value value)
{
    if (!present())
        return;
    // `val` is left alone, so GetVal can differ from what was sent until the next read.
    SANE_Word word = toDriver(value);
    set(&word, nullptr);
    // The whole numbers tell their listener; the lengths do not.
    if constexpr (std::is_same_v<Value, int>)
        this->listenerCallBack();
}

template <class Base, class Value>
void NumberOptionVH<Base, Value>::reReadValue()
{
    bool changed = reReadActiveness();
    SANE_Word word = 0;
    if (present() && get(&word) == SANE_STATUS_GOOD) {
        // `|=` runs update every time; a short-circuiting `||` would leave later fields stale once
        // one had changed.
        changed |= update(val, fromDriver<Value>(word));
        const SANE_Option_Descriptor* descriptor = builtinOption(internalId);
        // The constraint is a union, so its range is valid only for this type. Without one the
        // limits keep their earlier values.
        if (descriptor->constraint_type == SANE_CONSTRAINT_RANGE && descriptor->constraint.range) {
            const SANE_Range& range = *descriptor->constraint.range;
            changed |= update(min, fromDriver<Value>(range.min));
            changed |= update(max, fromDriver<Value>(range.max));
            changed |= update(quant, fromDriver<Value>(range.quant));
        }
        // The first successful read sets the default. A failed read leaves `first_read` set, so a
        // later one can still supply it.
        if (this->first_read)
            def = val;
        this->first_read = false;
    }
    // Called once, after all fields are updated, so the callback never sees a new value beside old
    // limits.
    if (changed)
        this->callBack();
}

// The member bodies are in this file, so other files can link only to these two instances.
template class NumberOptionVH<IntOption, int>;
template class NumberOptionVH<FixpointOption, double>;

// ---- choices --------------------------------------------------------------------

MultipleChoiceOptionVH::MultipleChoiceOptionVH(const char* name) : ScannerOptionVH(*this, name)
{
    if (internalId >= 0)
        reReadValue();
}

const char* MultipleChoiceOptionVH::titleOfChoice(int index)
{
    return index >= 0 && index < no_options ? options[index] : nullptr;
}

void MultipleChoiceOptionVH::choose(int index)
{
    // An index beyond the list would name no text to send.
    if (index < 0 || index >= no_options)
        return;
    current = index;
    if (!present())
        return;
    // The driver takes a writable buffer, so it gets a copy of the text with its terminating zero.
    std::vector<char> text(options[current], options[current] + std::strlen(options[current]) + 1);
    int info = 0;
    const int status = set(text.data(), &info);
    // An inexact hint is not followed here; a refusal or a reload still causes a re-read.
    afterSetting(status, info, false);
}

void MultipleChoiceOptionVH::silentChoice(const char* text)
{
    if (!present())
        return;
    std::vector<char> value(text, text + std::strlen(text) + 1);
    set(value.data(), nullptr);
}

void MultipleChoiceOptionVH::reWriteValue()
{
    // With an empty list `current` is 0 and so is the count, so nothing is sent.
    if (present() && current < no_options)
        silentChoice(options[current]);
}

void MultipleChoiceOptionVH::reReadValue()
{
    bool changed = reReadActiveness();
    const SANE_Option_Descriptor* descriptor = present() ? builtinOption(internalId) : nullptr;
    if (descriptor) {
        // The extra zero byte ends the text even when the driver fills the whole size; a negative
        // size counts as 0.
        std::vector<char> text(std::size_t(std::max(descriptor->size, 0)) + 1, '\0');
        if (get(text.data()) == SANE_STATUS_GOOD) {
            const char* const* list =
                descriptor->constraint_type == SANE_CONSTRAINT_STRING_LIST ? descriptor->constraint.string_list : nullptr;
            int count = 0;
            // A text not in the list selects choice 0, and of equal entries the last wins. For the
            // list "A", "B" and the text "B", count ends at 2 and found at 1.
            int found = 0;
            for (; list && list[count]; ++count) {
                if (std::strcmp(list[count], text.data()) == 0)
                    found = count;
            }
            options = list;
            changed |= update(no_options, count);
            changed |= update(current, found);
            if (first_read)
                def = current;
            first_read = false;
        }
    }
    if (changed)
        callBack();
}

// ---- tables ---------------------------------------------------------------------

TableVH::TableVH(const char* name) : ScannerOptionVH(*this, name, false)
{
    const SANE_Option_Descriptor* descriptor = builtinOption(internalId);
    if (!descriptor)
        return;
    if (descriptor->constraint_type == SANE_CONSTRAINT_RANGE && descriptor->constraint.range) {
        min = descriptor->constraint.range->min;
        max = descriptor->constraint.range->max;
    }
    // The driver gives the size in bytes: 1024 bytes make 256 entries of four-byte words. They
    // start at zero, as the driver's table is not read.
    representation.assign(std::size_t(std::max(descriptor->size, 0)) / sizeof(SANE_Word), 0);
}

bool TableVH::write()
{
    if (!present() || representation.empty())
        return false;
    // The driver works on a copy, so nothing it writes there reaches the table that getTable hands
    // out.
    std::vector<SANE_Word> words(representation.begin(), representation.end());
    return set(words.data(), nullptr) == SANE_STATUS_GOOD;
}
