// The profile store: every setting of the application lives in one of its
// named profiles.
//
// The store holds an ordered list of profile dictionaries, the index of the
// current profile and a reference to the current profile's dictionary itself,
// through which every per-profile key is read and written. Because that
// reference follows the dictionary and not the index, moving profiles in the
// list keeps the current settings where they are; replacing a profile
// (resetProfile) does not, and is followed by setProfile. The list is kept in
// the user defaults under "profiles" with "currentProfile", written by
// synchronize; new installations and resets are seeded from the factory list
// "Profiles.plist" in the bundle's resources, whose profile names are keys of
// the string table.
//
// Profiles 0 to 8 are the button profiles (the scanner's buttons and the dock
// menu select them); custom profiles follow. The store always holds at least
// the nine button profiles, empty ones when no factory list can be read.
//
// Threads: main thread only, like the settings window that uses it. The
// typed getters never convert: a number read as a string is absent.

#ifndef ONDREL_APP_SETTINGS_PREFERENCES_HPP
#define ONDREL_APP_SETTINGS_PREFERENCES_HPP

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/foundation/UserDefaults.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The user-default keys of the store, and the key of a profile's name.
inline constexpr const char* kProfilesKey = "profiles";
inline constexpr const char* kCurrentProfileKey = "currentProfile";
inline constexpr const char* kProfileNameKey = "profileName";
// The factory lists in the bundle's resources: the base list, and an optional
// overlay whose entries are laid over the base entries of the same index.
inline constexpr const char* kFactoryProfilesFile = "Profiles.plist";
inline constexpr const char* kFactoryOverlayFile = "ProfilesOverlay.plist";

class Preferences
{
public:
    // The scanner's buttons and the dock menu select this many profiles.
    static constexpr int kButtonProfileCount = 9;

    // Loads the stored list, or seeds it from the factory list, and selects
    // the stored current profile. The three arguments must outlive the store.
    explicit Preferences(platform::UserDefaults& defaults = platform::UserDefaults::standard(),
                         const platform::Bundle& bundle = platform::Bundle::main(),
                         const platform::StringTable& strings = platform::StringTable::main());
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    int getProfile() const { return current_profile; }
    int getButtonProfileCount() const { return button_profile_count; }
    int getProfileCount() const { return int(profiles.size()); }
    int getCustomProfileCount() const { return getProfileCount() - button_profile_count; }
    // For keys that belong to no profile.
    platform::UserDefaults& globalDefaults() const { return defaults; }
    // The current profile's dictionary.
    const platform::PlistDictionary& profileDictionary() const { return *profile_dictionary; }

    // The current profile's value under `key` when it is of the kind asked
    // for (numbers: integers, reals and booleans), else nothing.
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<platform::PlistValue> numberForKey(std::string_view key) const;
    std::optional<platform::PlistArray> arrayForKey(std::string_view key) const;
    std::optional<platform::PlistValue> objectForKey(std::string_view key) const;

    // Store a value in the current profile.
    void setObject(platform::PlistValue value, std::string_view key);
    void setArray(platform::PlistArray value, std::string_view key);
    void setString(std::string value, std::string_view key);
    // A real holding the float's value.
    void setFloat(float value, std::string_view key);
    // An integer.
    void setInteger(int value, std::string_view key);

    // Makes the profile current; an index outside the list selects profile 0.
    void setProfile(int index);
    // Names a profile; nothing when the index names none.
    void setName(const std::string& name, int index);
    // The profile's name; an unnamed profile gets its default name ("Profile
    // %d" with index + 1 for a button profile, "Custom" otherwise, both
    // translated), which is stored from then on.
    std::string getNameForProfile(int index);

    // Appends the dictionary, or an empty profile.
    void addProfile(std::optional<platform::PlistDictionary> profile = std::nullopt);
    // Appends a copy of the profile; nothing when the index names none.
    void duplicateProfile(int index);
    // Moves a profile to the gap before row `to` (counted before the move)
    // and answers its new index; an index `from` that names no profile moves
    // nothing and is answered unchanged.
    int moveProfile(int from, int to);
    // Removes the current profile and selects the one now at its index, or
    // the last. The only remaining profile is never removed.
    void removeCurrentProfile();
    // Replaces the profile by its factory state (empty when it has none).
    // The current profile's reference still names the replaced dictionary
    // until setProfile; resetCurrentProfile does that.
    void resetProfile(int index);
    void resetCurrentProfile();
    // Resets every other profile in index order, then the current one.
    void resetAllProfiles();

    // Writes the list and the current index into the user defaults and those
    // to disk; false when the file cannot be written.
    bool synchronize();
    // The first half of synchronize: the list and the current index go into
    // the user defaults, which are not written out.
    void storeInDefaults();

private:
    // A factory list's "profiles" array, empty when the file is missing or
    // of another form.
    platform::PlistArray factoryList(const char* file) const;
    bool hasProfile(int index) const { return index >= 0 && index < getProfileCount(); }

    int current_profile = 0;
    const int button_profile_count = kButtonProfileCount;
    platform::UserDefaults& defaults;
    const platform::Bundle& bundle;
    const platform::StringTable& strings;
    std::vector<std::shared_ptr<platform::PlistDictionary>> profiles;
    std::shared_ptr<platform::PlistDictionary> profile_dictionary;
};

#endif
