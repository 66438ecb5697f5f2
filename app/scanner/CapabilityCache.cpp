// Capability lists and ranges: copied from a scanner's options, cached in
// the user defaults, and checked when read back.

#include "app/scanner/CapabilityCache.hpp"

#include "backend/ScannerOption.hpp"
#include "platform/foundation/Paths.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

// Converts between a scanner's options and the arrays kept in the user defaults, and answers
// queries from the copies. ChoiceProperty holds its choices and the default index in one array,
// with count marking where the choices end; NumberProperty holds four separate numbers and
// assembles the array on demand. The createCache methods take over values as given, while the
// invokeCached methods check the form of what they are handed. Accessors answer empty text or 0
// where a value is missing, and 64-bit integers are clamped before they are narrowed to int.
std::string deviceText(const char* text)
{
    return platform::printablePath(text ? text : "");
}

// --- ChoiceProperty ------------------------------------------------------

const PlistValue* ChoiceProperty::getAttribute(std::string_view key, int index) const
{
    // Tested against count, not the array's size, because the last element is the default index
    // and not a choice.
    if (index < 0 || index >= count)
        return nullptr;
    // createCacheForCustomChoice does not check its elements, so one that is no dictionary can
    // turn up here.
    const PlistDictionary* choice = contens[std::size_t(index)].asDictionary();
    if (!choice)
        return nullptr;
    const auto found = choice->find(key);
    return found == choice->end() ? nullptr : &found->second;
}

std::string ChoiceProperty::label(int index) const
{
    const PlistValue* value = getAttribute(kChoiceLabel, index);
    return value && value->asString() ? *value->asString() : std::string();
}

int ChoiceProperty::semantic(int index) const
{
    const PlistValue* value = getAttribute(kChoiceSemantic, index);
    const auto number = value ? value->integerValue() : std::nullopt;
    // Clamped first because a stored number may not fit: 3000000000 becomes 2147483647.
    return number ? int(std::clamp<std::int64_t>(*number, INT_MIN, INT_MAX)) : 0;
}

void ChoiceProperty::add(const std::string& label, int semantic)
{
    PlistValue choice(PlistDictionary{{kChoiceLabel, PlistValue(label)}, {kChoiceSemantic, PlistValue::integer(semantic)}});
    // The first choice brings the trailing default with it. Later ones are inserted at position
    // count, just before that number: after two calls the array is choice, choice, default, and
    // count is 2.
    if (contens.empty())
        contens.push_back(PlistValue::integer(defIndex));
    contens.insert(contens.begin() + count, std::move(choice));
    ++count;
}

bool ChoiceProperty::verifyAttribute(std::string_view key, AttributeKind kind) const
{
    for (int i = 0; i < count; ++i) {
        const PlistValue* value = getAttribute(key, i);
        const bool fits = value && (kind == AttributeKind::Text ? value->asString() != nullptr : value->isNumber());
        if (!fits)
            return false;
    }
    return true;
}

const PlistArray& ChoiceProperty::createCacheForCustomChoice(PlistArray list)
{
    contens = std::move(list);
    // The last element is taken as the default whatever its type: four elements give three
    // choices, and a last one that is no number gives default 0.
    count = contens.empty() ? 0 : int(contens.size()) - 1;
    const auto last = contens.empty() ? std::nullopt : contens.back().integerValue();
    defIndex = last ? int(std::clamp<std::int64_t>(*last, INT_MIN, INT_MAX)) : 0;
    return contens;
}

const PlistArray& ChoiceProperty::createCacheForMultipleChoiceOption(MultipleChoiceOption& option,
                                                                     std::span<const char* const> semantics)
{
    // A negative count is treated as none; converted to std::size_t it would ask reserve for an
    // enormous size.
    const int choices = std::max(option.numberChoices(), 0);
    PlistArray list;
    list.reserve(std::size_t(choices) + 1);
    for (int i = 0; i < choices; ++i) {
        const std::string label = deviceText(option.titleOfChoice(i));
        int semantic = 0;
        for (std::size_t row = 0; row < semantics.size(); ++row) {
            // The search does not stop at a match, so the last equal row wins. The label compared
            // is the escaped text, not the device's raw bytes.
            if (label == semantics[row])
                semantic = int(row);
        }
        // Filled in place: g++ 12 warns (wrongly) of uninitialised values when
        // the entries are copied out of an initializer list.
        PlistDictionary choice;
        choice.emplace(kChoiceLabel, PlistValue(label));
        choice.emplace(kChoiceSemantic, PlistValue::integer(semantic));
        list.emplace_back(std::move(choice));
    }
    list.push_back(PlistValue::integer(option.GetDefault()));
    contens = std::move(list);
    count = choices;
    defIndex = option.GetDefault();
    return contens;
}

bool ChoiceProperty::invokeCached(const PlistArray& list)
{
    // At least one choice and the default. This also keeps count - 1 from going below 0, which the
    // clamp further down needs as a valid upper bound.
    if (list.size() < 2 || !list.back().isNumber())
        return false;
    if (!std::all_of(list.begin(), list.end() - 1, [](const PlistValue& v) { return v.asDictionary() != nullptr; }))
        return false;
    // Nothing is assigned before both checks have passed, so a refused list leaves the old one
    // whole.
    contens = list;
    count = int(list.size()) - 1;
    // With three choices a stored 9 becomes 2 and a stored -1 becomes 0. Only defIndex is
    // corrected; the array keeps the number it came with.
    defIndex = int(std::clamp<std::int64_t>(*list.back().integerValue(), 0, count - 1));
    return true;
}

// --- NumberProperty ------------------------------------------------------

int NumberProperty::asInt(const std::optional<PlistValue>& number)
{
    const auto value = number ? number->integerValue() : std::nullopt;
    return value ? int(std::clamp<std::int64_t>(*value, INT_MIN, INT_MAX)) : 0;
}

float NumberProperty::asFloat(const std::optional<PlistValue>& number)
{
    const auto value = number ? number->doubleValue() : std::nullopt;
    return value ? float(*value) : 0.0f;
}

int NumberProperty::trimInt(int value) const
{
    const int lowest = minInt(), highest = maxInt(), step = stepInt();
    // The maximum is answered even when it lies on no step. With minimum 50, maximum 600 and step
    // 100, 349 gives 349 - 299 % 100 = 250, while 600 stays 600. While no numbers are set both
    // limits are 0, and so is every result.
    if (value >= highest)
        return highest;
    if (value <= lowest)
        return lowest;
    // Widened: the distance from the minimum may not fit an int.
    if (step != 0)
        return int(value - (std::int64_t{value} - lowest) % step);
    return value;
}

float NumberProperty::trimFloat(float value) const
{
    const float lowest = minFloat(), highest = maxFloat(), step = stepFloat();
    if (value >= highest)
        return highest;
    if (value <= lowest)
        return lowest;
    // A step of 0 means none and must not reach fmod, which would give NaN. With minimum 0 and
    // step 0.5, 1.3 comes down to about 1.0.
    if (step != 0)
        return value - std::fmod(value - lowest, step);
    return value;
}

PlistArray NumberProperty::cacheOf() const
{
    // All four numbers must be set, as they are dereferenced unchecked; both callers fill them
    // just before.
    return {*min, *max, *quant, *def};
}

PlistArray NumberProperty::createCacheForIntOption(IntOption& option)
{
    min = PlistValue::integer(option.GetMin());
    max = PlistValue::integer(option.GetMax());
    quant = PlistValue::integer(option.GetQuant());
    def = PlistValue::integer(option.GetDefault());
    return cacheOf();
}

PlistArray NumberProperty::createCacheForFloatOption(FixpointOption& option)
{
    // Cached as the platform's float numbers: single precision.
    min = PlistValue::real(float(option.GetMin()));
    max = PlistValue::real(float(option.GetMax()));
    quant = PlistValue::real(float(option.GetQuant()));
    def = PlistValue::real(float(option.GetDefault()));
    return cacheOf();
}

bool NumberProperty::invokeCached(const PlistArray& values)
{
    // The same order as in cacheOf, since the elements are told apart by position alone.
    std::optional<PlistValue>* fields[] = {&min, &max, &quant, &def};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        // Three numbers set the minimum, maximum and step, clear the default and answer false;
        // elements after the fourth are ignored.
        if (i >= values.size() || !values[i].isNumber()) {
            fields[i]->reset();
            return false;
        }
        *fields[i] = values[i];
    }
    return true;
}
