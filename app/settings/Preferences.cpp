// The profile store: load or seed the list, select, name, move, reset and
// write profiles.
//
// Each profile is held by a shared pointer so that `profile_dictionary` keeps
// naming the same dictionary when the list is reordered.

#include "app/settings/Preferences.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// Fills the translated format's "%d" with `number`.
std::string withNumber(std::string format, int number)
{
    // Only the first "%d" is replaced, as plain text and not through a format function, so other
    // percent signs in a translation do no harm. "Profile %d" with 3 gives "Profile 3"; a
    // translation without the placeholder comes back unchanged.
    const auto at = format.find("%d");
    if (at != std::string::npos)
        format.replace(at, 2, std::to_string(number));
    return format;
}

}  // namespace

Preferences::Preferences(platform::UserDefaults& defaults, const platform::Bundle& bundle,
                         const platform::StringTable& strings)
    : defaults(defaults), bundle(bundle), strings(strings)
{
    // The defaults' string lookup answers for numbers and texts alike, so a
    // stored "3" selects profile 3 as the integer 3 does.
    if (defaults.stringForKey(kCurrentProfileKey))
        current_profile = int(std::clamp<std::int64_t>(defaults.integerForKey(kCurrentProfileKey), INT_MIN, INT_MAX));

    // Two stored profiles give those two and seven empty ones; twelve stored give twelve. An entry
    // that is not a dictionary becomes an empty profile and is not skipped, so the profiles after
    // it keep their indexes.
    if (const auto stored = defaults.arrayForKey(kProfilesKey)) {
        // A stored list shorter than the button profiles is padded with empty ones.
        for (std::size_t i = 0; i < stored->size() || i < std::size_t(button_profile_count); ++i) {
            auto profile = std::make_shared<PlistDictionary>();
            if (i < stored->size()) {
                if (const PlistDictionary* entries = (*stored)[i].asDictionary())
                    *profile = *entries;
            }
            profiles.push_back(std::move(profile));
        }
    } else {
        // First start: the factory states. Without a readable factory list
        // the button profiles start empty, so that a current profile exists.
        for (int i = 0; i < button_profile_count; ++i) {
            // The slot is added first because resetProfile ignores an index outside the list.
            profiles.push_back(std::make_shared<PlistDictionary>());
            resetProfile(i);
        }
    }

    // An index past the end selects the last profile: 12 with ten profiles becomes 9. A negative
    // one passes this test and is turned into 0 by setProfile, which also gives profile_dictionary
    // its first value; no getter or setter may run before that.
    if (current_profile >= getProfileCount())
        current_profile = getProfileCount() - 1;
    setProfile(current_profile);
}

// --- the current profile's values ----------------------------------------

std::optional<std::string> Preferences::stringForKey(std::string_view key) const
{
    const auto found = profile_dictionary->find(key);
    if (found == profile_dictionary->end() || !found->second.asString())
        return std::nullopt;
    // The caller gets a copy, which stays valid when the key is overwritten later.
    return *found->second.asString();
}

std::optional<PlistValue> Preferences::numberForKey(std::string_view key) const
{
    const auto found = profile_dictionary->find(key);
    if (found == profile_dictionary->end() || !found->second.isNumber())
        return std::nullopt;
    // The value is returned as stored, so the caller can still tell an integer from a real or a
    // boolean.
    return found->second;
}

std::optional<PlistArray> Preferences::arrayForKey(std::string_view key) const
{
    const auto found = profile_dictionary->find(key);
    if (found == profile_dictionary->end() || !found->second.asArray())
        return std::nullopt;
    return *found->second.asArray();
}

std::optional<PlistValue> Preferences::objectForKey(std::string_view key) const
{
    // No test of the kind is made here, so this getter can tell a missing key from one that holds
    // another kind of value.
    const auto found = profile_dictionary->find(key);
    if (found == profile_dictionary->end())
        return std::nullopt;
    return found->second;
}

void Preferences::setObject(PlistValue value, std::string_view key)
{
    // The dictionary is shared with the list, so the change shows in `profiles` at once. It
    // reaches the user defaults only with storeInDefaults.
    profile_dictionary->insert_or_assign(std::string(key), std::move(value));
}

void Preferences::setArray(PlistArray value, std::string_view key)
{
    setObject(PlistValue(std::move(value)), key);
}

void Preferences::setString(std::string value, std::string_view key)
{
    setObject(PlistValue(std::move(value)), key);
}

void Preferences::setFloat(float value, std::string_view key)
{
    setObject(PlistValue::real(value), key);
}

void Preferences::setInteger(int value, std::string_view key)
{
    setObject(PlistValue::integer(value), key);
}

// --- selecting and naming --------------------------------------------------

void Preferences::setProfile(int index)
{
    if (!hasProfile(index))
        index = 0;
    // The index and the dictionary reference are set together, here and nowhere else after
    // loading. Falling back to 0 works because the list is never left empty.
    current_profile = index;
    profile_dictionary = profiles[std::size_t(index)];
}

void Preferences::setName(const std::string& name, int index)
{
    if (hasProfile(index))
        profiles[std::size_t(index)]->insert_or_assign(kProfileNameKey, PlistValue(name));
}

std::string Preferences::getNameForProfile(int index)
{
    if (hasProfile(index)) {
        const PlistDictionary& profile = *profiles[std::size_t(index)];
        const auto found = profile.find(kProfileNameKey);
        if (found != profile.end() && found->second.asString())
            return *found->second.asString();
    }
    // Index 2 gives "Profile 3" and index 9 gives "Custom". A stored empty name counts as a name
    // and is returned above, so it gets no default. For an index outside the list a default is
    // still answered, but setName stores nothing.
    const std::string name = index < button_profile_count ? withNumber(strings.lookup("Profile %d"), index + 1)
                                                          : strings.lookup("Custom");
    setName(name, index);
    return name;
}

// --- the list --------------------------------------------------------------

void Preferences::addProfile(std::optional<PlistDictionary> profile)
{
    profiles.push_back(std::make_shared<PlistDictionary>(std::move(profile).value_or(PlistDictionary{})));
}

void Preferences::duplicateProfile(int index)
{
    // The new dictionary starts with the entries of the original, its name included. Growing the
    // list moves only the pointers, so profile_dictionary stays valid.
    if (hasProfile(index))
        profiles.push_back(std::make_shared<PlistDictionary>(*profiles[std::size_t(index)]));
}

int Preferences::moveProfile(int from, int to)
{
    if (!hasProfile(from))
        return from;
    // Only the list changes here; current_profile keeps its number and may afterwards name a
    // different profile than profile_dictionary does. The caller has to bring the two together
    // with setProfile.
    auto moved = std::move(profiles[std::size_t(from)]);
    profiles.erase(profiles.begin() + from);
    // `to` names the gap before a row counted with the profile still in place.
    int at = from < to ? to - 1 : to;
    // The profile is already taken out, so the count is one smaller and equals the append
    // position. With ten profiles, moving 1 to gap 4 gives 3, and moving 2 to gap 50 gives 49,
    // limited to 9.
    at = std::clamp(at, 0, getProfileCount());
    profiles.insert(profiles.begin() + at, std::move(moved));
    return at;
}

void Preferences::removeCurrentProfile()
{
    if (getProfileCount() <= 1)
        return;
    profiles.erase(profiles.begin() + current_profile);
    // The call is needed even when the index stays the same, because profile_dictionary still
    // holds the removed dictionary. Removing the last of twelve gives min(11, 10) = 10.
    setProfile(std::min(current_profile, getProfileCount() - 1));
}

// --- factory states --------------------------------------------------------

PlistArray Preferences::factoryList(const char* file) const
{
    // Nothing is cached: each call reads the file again, and every failure on the way ends in the
    // same empty array.
    const auto path = bundle.pathForResource(file, "");
    if (!path)
        return {};
    const auto list = platform::readPlistFile(*path);
    if (!list || !list->asDictionary())
        return {};
    const auto found = list->asDictionary()->find(kProfilesKey);
    if (found == list->asDictionary()->end() || !found->second.asArray())
        return {};
    return *found->second.asArray();
}

void Preferences::resetProfile(int index)
{
    if (!hasProfile(index))
        return;
    auto profile = std::make_shared<PlistDictionary>();
    const PlistArray base = factoryList(kFactoryProfilesFile);
    // An index past the base list leaves the profile empty and unnamed, and the overlay is not
    // consulted for it. getNameForProfile later gives such a profile its default name.
    if (std::size_t(index) < base.size()) {
        if (const PlistDictionary* entries = base[std::size_t(index)].asDictionary())
            *profile = *entries;
        const PlistArray overlay = factoryList(kFactoryOverlayFile);
        if (std::size_t(index) < overlay.size()) {
            if (const PlistDictionary* entries = overlay[std::size_t(index)].asDictionary()) {
                // The overlay wins key by key: base {a: 1, b: 2} with overlay {b: 3} gives {a: 1,
                // b: 3}. A nested value is replaced as a whole, not merged.
                for (const auto& [key, value] : *entries)
                    profile->insert_or_assign(key, value);
            }
        }
        // The factory name is a key of the string table; an entry without
        // one is named with the empty string.
        const auto name = profile->find(kProfileNameKey);
        const std::string* key = name != profile->end() ? name->second.asString() : nullptr;
        // The translation comes after the overlay, which may have replaced the name's key. The new
        // value is complete before the assignment overwrites the string that `key` points to.
        profile->insert_or_assign(kProfileNameKey, PlistValue(key && !key->empty() ? strings.lookup(*key) : ""));
    }
    // If this was the current profile, the setters go on writing to the old dictionary, which is
    // no longer in the list and so is not saved.
    profiles[std::size_t(index)] = std::move(profile);
}

void Preferences::resetCurrentProfile()
{
    resetProfile(current_profile);
    setProfile(current_profile);
}

void Preferences::resetAllProfiles()
{
    // Custom profiles stay in the list; those beyond the factory list only become empty.
    for (int i = 0; i < getProfileCount(); ++i) {
        if (i != current_profile)
            resetProfile(i);
    }
    resetCurrentProfile();
}

void Preferences::storeInDefaults()
{
    defaults.setInteger(kCurrentProfileKey, current_profile);
    PlistValue list{PlistArray{}};
    // The dictionaries are taken from the list in its present order, so the stored index must fit
    // that order when this runs.
    for (const auto& profile : profiles)
        list.asArray()->emplace_back(*profile);
    defaults.setObject(kProfilesKey, std::move(list));
}

bool Preferences::synchronize()
{
    storeInDefaults();
    // The result tells only of the write to disk. After a failure the defaults already hold the
    // new state, and a later call stores and writes again.
    return defaults.synchronize();
}
