// User defaults: the program's settings, a dictionary of property-list values
// by key, kept in "$XDG_CONFIG_HOME/ondrel/<bundle identifier>.plist".
//
// The getters answer as the platform's user defaults do: objectForKey gives
// any value; arrayForKey, dictionaryForKey and dataForKey give a value of
// their kind only (a value of another kind is absent); stringForKey gives a
// string, or the text of a number ("12" for the integer 12); the number
// getters take a number of any kind or a string that starts with one, and
// answer 0 (false) otherwise. "AppleLanguages", unless stored, answers the
// user's preferred languages (Locale.hpp).
//
// Changes live in memory until synchronize writes the whole dictionary to the
// file. The write goes to a temporary file that replaces the old one only
// when complete, so a failed write leaves the old file as it was.
//
// Thread safety: every call may come from any thread at any time; one lock
// guards the values, and getters hand out copies.
// Failure: a missing file is an empty store. A file that is there but cannot
// be read (damaged, cut short, past the reader's cap, not readable, a folder)
// is the user's settings all the same, and is never simply replaced: the
// store starts empty, a copy of the file is kept beside it as
// "<file>.bad-<date>" when its bytes can be read (once for the same bytes:
// a copy that holds them already serves; only the newest three copies
// stay), and one line says so. From
// then on synchronize writes only the values changed since settle() (the
// user's changes, not what the program seeded), and writes over the file
// only when the copy exists; with nothing changed the file stays as it was.

#ifndef ONDREL_PLATFORM_FOUNDATION_USER_DEFAULTS_HPP
#define ONDREL_PLATFORM_FOUNDATION_USER_DEFAULTS_HPP

#include "platform/foundation/PropertyList.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class UserDefaults
{
public:
    // The program's defaults, in userDefaultsPath() of the main bundle's
    // identifier (the program's name when the bundle has none). Loaded on
    // first use; never destroyed, so threads may use it until the process ends.
    static UserDefaults& standard();

    // Defaults kept in the file at `path`, loaded now.
    explicit UserDefaults(std::string path);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& path() const { return file; }

    std::optional<PlistValue> objectForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<PlistArray> arrayForKey(std::string_view key) const;
    std::optional<PlistDictionary> dictionaryForKey(std::string_view key) const;
    std::optional<PlistData> dataForKey(std::string_view key) const;
    // An array whose elements are all strings.
    std::optional<std::vector<std::string>> stringArrayForKey(std::string_view key) const;
    // A real truncates towards zero; a string gives its leading integer
    // ("12px" is 12), saturating at the limits.
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    float floatForKey(std::string_view key) const;
    // A string is true when it starts (after blanks, a sign and zeros) with
    // Y, y, T, t or a digit 1 to 9: "YES", "true" and "1" are.
    bool boolForKey(std::string_view key) const;
    // A copy of everything stored.
    PlistDictionary dictionaryRepresentation() const;

    void setObject(std::string_view key, PlistValue value);
    void setInteger(std::string_view key, std::int64_t value);
    // Stored as a real holding the float's exact value.
    void setFloat(std::string_view key, float value);
    void setDouble(std::string_view key, double value);
    void setBool(std::string_view key, bool value);
    void removeObjectForKey(std::string_view key);

    // Writes every value to the file, creating its folder (owner-only) when
    // missing. A value the file cannot carry (text that is not XML's) is
    // left out with a line naming it, and the others are written. False,
    // with one line on standard error, when the file cannot be written; the
    // old file is then kept and the values stay in memory.
    // After a failed load, see above.
    bool synchronize();

    // The file was there but could not be read.
    bool loadFailed() const { return unreadable; }
    // The copy kept of a file that could not be read; empty when none.
    const std::string& keptCopy() const { return copy; }
    // The values as they stand now are the program's own (seeded at start),
    // not the user's: after a failed load, synchronize writes only what
    // changes from here on.
    void settle();

private:
    // Keeps the unreadable file's bytes beside it and says what happens.
    void keepUnreadableFile(const std::string& why);
    // The values to write: all of them, or after a failed load those that
    // changed since settle(); nothing when none did.
    std::optional<PlistDictionary> valuesToWrite() const;

    const std::string file;
    bool unreadable = false;
    std::string copy;
    mutable std::mutex valuesLock;
    PlistDictionary values;
    PlistDictionary settled;  // guarded by valuesLock
    // Serialises writers, so the file always ends up with the latest values.
    std::mutex fileLock;
};

// "$XDG_CONFIG_HOME/ondrel/<identifier>.plist"; when XDG_CONFIG_HOME is unset
// or not absolute, "$HOME/.config" stands for it.
std::string userDefaultsPath(std::string_view identifier);

}  // namespace platform

#endif
