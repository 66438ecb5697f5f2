// What a scanner can do, copied once from its options: lists of choices
// (ChoiceProperty) and numeric ranges (NumberProperty), in the form they are
// cached in the user defaults under "scanner".
//
// A cached list is an array of one dictionary per choice ("label" and, by
// list, "semantic", "resolution" or "width" and "height") followed by one
// number, the default index. A cached range is an array of four numbers:
// minimum, maximum, step (0 for none) and default. Values read back from the
// user defaults are checked before they are taken: a damaged or foreign list
// is refused, not half used. Plain values; main thread.

#ifndef ONDREL_APP_SCANNER_CAPABILITY_CACHE_HPP
#define ONDREL_APP_SCANNER_CAPABILITY_CACHE_HPP

#include "platform/foundation/PropertyList.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class FixpointOption;
class IntOption;
class MultipleChoiceOption;

// What a device says of itself (its model's name, the titles of its
// choices) in the form it is stored and shown: control characters and bytes
// that are not UTF-8 escaped ("\x01"), so the settings file can carry it and
// a window or message shows every byte. Null is empty.
std::string deviceText(const char* text);

// The keys of a choice.
inline constexpr const char* kChoiceLabel = "label";
inline constexpr const char* kChoiceSemantic = "semantic";

// The kinds of value a choice's attribute is checked for.
enum class AttributeKind { Text, Number };

class ChoiceProperty
{
public:
    int getCount() const { return count; }
    int getDefaultIndex() const { return defIndex; }
    // The value of `key` in the choice at `index`; null when the index names
    // no choice or the choice has no such key.
    const platform::PlistValue* getAttribute(std::string_view key, int index) const;
    // A choice's "label", empty when it has none; its "semantic", 0 when none.
    std::string label(int index) const;
    int semantic(int index) const;
    // The cached form: the choices, then the default index.
    const platform::PlistArray& contents() const { return contens; }

    // Appends the choice {"label", "semantic"}.
    void add(const std::string& label, int semantic);
    // True when there are no choices or every choice holds a value of that
    // kind under `key`.
    bool verifyAttribute(std::string_view key, AttributeKind kind) const;

    // Adopts a list made by the caller (choices, then the default number).
    const platform::PlistArray& createCacheForCustomChoice(platform::PlistArray list);
    // Copies the option's choices: each title becomes "label", and its
    // "semantic" the row of the last entry of `semantics` equal to it byte for
    // byte (0 when none is); answers the cached form.
    const platform::PlistArray& createCacheForMultipleChoiceOption(MultipleChoiceOption& option,
                                                                   std::span<const char* const> semantics);
    // Adopts a cached list when it has at least one choice, every choice is a
    // dictionary and the last element a number; that default is clamped into
    // the choices. False, and nothing changed, otherwise.
    bool invokeCached(const platform::PlistArray& list);

private:
    platform::PlistArray contens;
    int defIndex = 0;
    int count = 0;
};

class NumberProperty
{
public:
    // The four numbers as ints or floats; 0 for a number not set.
    int minInt() const { return asInt(min); }
    int maxInt() const { return asInt(max); }
    int stepInt() const { return asInt(quant); }
    int defaultInt() const { return asInt(def); }
    float minFloat() const { return asFloat(min); }
    float maxFloat() const { return asFloat(max); }
    float stepFloat() const { return asFloat(quant); }
    float defaultFloat() const { return asFloat(def); }

    // The value held within the limits and on a step from the minimum: at or
    // above the maximum the maximum, at or below the minimum the minimum,
    // else the largest step point not above it.
    int trimInt(int value) const;
    float trimFloat(float value) const;

    // Copies the option's limits, step and default (as integers, or as
    // single-precision reals) and answers the cached form.
    platform::PlistArray createCacheForIntOption(IntOption& option);
    platform::PlistArray createCacheForFloatOption(FixpointOption& option);
    // Takes the first four elements as minimum, maximum, step and default;
    // false when there are fewer or one is not a number, in which case the
    // numbers before it are taken, that one is cleared and the rest kept.
    bool invokeCached(const platform::PlistArray& values);

private:
    static int asInt(const std::optional<platform::PlistValue>& number);
    static float asFloat(const std::optional<platform::PlistValue>& number);
    platform::PlistArray cacheOf() const;

    std::optional<platform::PlistValue> min, max, quant, def;
};

#endif
