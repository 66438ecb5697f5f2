// Property lists: the value tree of settings, profiles and feeds, and its XML
// file form.
//
// A value is a string, an integer, a real, a boolean, bytes, a date, an array
// or a dictionary. Integers, reals and booleans are kinds of their own: each
// is written and read back as what it was, never as one of the others. Values
// are plain C++ values: copying copies the whole tree, and nothing is shared,
// so a value belongs to whoever holds it and threads that hold separate values
// need no lock.
//
// Files are XML property lists, read with libxml2 without network access,
// without loading any DTD and without entities: a document that declares or
// uses an entity is refused. Binary property lists are refused too. Readers
// take at most kMaxPlistBytes, kMaxPlistDepth levels and kMaxPlistValues
// values, so a hostile file costs bounded time and memory. Any number of
// threads may read and write lists at once.
//
// Failure: every reader and writer reports one line on standard error
// ("<file>: <what went wrong>") and answers "no value" or false. A file is
// either read whole or not at all: no partial tree is ever returned.

#ifndef ONDREL_PLATFORM_FOUNDATION_PROPERTY_LIST_HPP
#define ONDREL_PLATFORM_FOUNDATION_PROPERTY_LIST_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class PlistValue;

using PlistArray = std::vector<PlistValue>;
// Keys in byte order, which is also the order they are written in; lookups
// take any string type (std::less<> is transparent).
using PlistDictionary = std::map<std::string, PlistValue, std::less<>>;
using PlistData = std::vector<std::uint8_t>;
// Whole seconds: the XML form keeps no fractions.
using PlistDate = std::chrono::sys_seconds;

// A file larger than any settings file, profile or update feed we know of.
inline constexpr std::size_t kMaxPlistBytes = 16 << 20;
// Nesting deeper than any list we write (settings are about six levels deep)
// is refused; it also bounds the recursion of copying and writing a value.
inline constexpr int kMaxPlistDepth = 128;
// About 100 MB of values at most, far beyond any real list.
inline constexpr std::size_t kMaxPlistValues = 1 << 20;

class PlistValue
{
public:
    enum class Type { String, Integer, Real, Boolean, Data, Date, Array, Dictionary };

    // An empty dictionary.
    PlistValue() : value(PlistDictionary{}) {}
    PlistValue(std::string s) : value(std::move(s)) {}
    PlistValue(const char* s) : value(std::string(s)) {}
    PlistValue(PlistData bytes) : value(std::move(bytes)) {}
    PlistValue(PlistDate date) : value(date) {}
    PlistValue(PlistArray array) : value(std::move(array)) {}
    PlistValue(PlistDictionary dictionary) : value(std::move(dictionary)) {}
    // Numbers say which kind they are, so 1, 1.0 and true never mix up.
    template <class T>
        requires std::is_arithmetic_v<T>
    PlistValue(T) = delete;
    static PlistValue integer(std::int64_t v) { return PlistValue(std::in_place_type<std::int64_t>, v); }
    static PlistValue real(double v) { return PlistValue(std::in_place_type<double>, v); }
    static PlistValue boolean(bool v) { return PlistValue(std::in_place_type<bool>, v); }

    Type type() const { return Type(value.index()); }

    // Strict access: the value when it is of that kind, else null / nothing.
    const std::string* asString() const { return std::get_if<std::string>(&value); }
    std::optional<std::int64_t> asInteger() const { return strict<std::int64_t>(); }
    std::optional<double> asReal() const { return strict<double>(); }
    std::optional<bool> asBoolean() const { return strict<bool>(); }
    const PlistData* asData() const { return std::get_if<PlistData>(&value); }
    std::optional<PlistDate> asDate() const { return strict<PlistDate>(); }
    const PlistArray* asArray() const { return std::get_if<PlistArray>(&value); }
    PlistArray* asArray() { return std::get_if<PlistArray>(&value); }
    const PlistDictionary* asDictionary() const { return std::get_if<PlistDictionary>(&value); }
    PlistDictionary* asDictionary() { return std::get_if<PlistDictionary>(&value); }

    // Numbers as the platform's number objects answer them: an integer, a real
    // or a boolean, converted to the kind asked for (a real truncates towards
    // zero and saturates; a boolean is 0 or 1; any non-zero number is true).
    // Nothing for every other kind: strings are not numbers here.
    bool isNumber() const;
    std::optional<std::int64_t> integerValue() const;
    std::optional<double> doubleValue() const;
    std::optional<bool> boolValue() const;

    bool operator==(const PlistValue&) const = default;

private:
    template <class T, class... Args>
    explicit PlistValue(std::in_place_type_t<T> kind, Args&&... args) : value(kind, std::forward<Args>(args)...)
    {
    }
    template <class T>
    std::optional<T> strict() const
    {
        const T* v = std::get_if<T>(&value);
        return v ? std::optional<T>(*v) : std::nullopt;
    }

    // ORDER TYPE: the alternatives follow the order of Type.
    std::variant<std::string, std::int64_t, double, bool, PlistData, PlistDate, PlistArray, PlistDictionary> value;
};

// Parses an XML property list held in memory; `name` names it in the message.
std::optional<PlistValue> parsePlist(std::string_view bytes, std::string_view name);
// Reads an XML property-list file.
std::optional<PlistValue> readPlistFile(const std::string& path);

// The XML form of a value. Fails for a string or key that XML cannot carry
// (invalid UTF-8, control characters other than tab, line feed and carriage
// return), for nesting deeper than kMaxPlistDepth, and for a form larger
// than kMaxPlistBytes, which no reader would take back.
std::optional<std::string> plistXml(const PlistValue& value);
// What writePlistFile does with a string or key XML cannot carry: fail the
// whole file, or leave out the entry of the innermost dictionary or array
// that holds it (a line each on standard error) and write the rest, so one
// value that cannot be stored never costs the others.
enum class Unstorable { Fail, LeaveOut };
// Writes the XML form to a file through a temporary file beside it that is
// renamed over it, so a failed write leaves the old file as it was. The file
// gets owner-only permissions.
bool writePlistFile(const std::string& path, const PlistValue& value, Unstorable unstorable = Unstorable::Fail);

}  // namespace platform

#endif
