// User defaults: typed reads as the platform answers them, and atomic saves.

#include "platform/foundation/UserDefaults.hpp"

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Locale.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/PlistText.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

namespace {

// Copies of unreadable settings files made in the same second are numbered up to this.
constexpr int kMaxCopyAttempts = 100;
// Copies of unreadable settings files kept beside it, the newest ones: each
// may be as large as the reader's cap, and a file that stays unreadable
// over many starts is the same file, copied once.
constexpr std::size_t kMaxKeptCopies = 3;

// Answered from outside the program's own values unless the program stores it.
constexpr std::string_view kLanguagesKey = "AppleLanguages";

bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view afterBlanks(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    return text;
}

// The integer a text starts with, as the platform's strings read one:
// blanks, a sign, digits; 0 without digits; saturated at the limits.
std::int64_t leadingInteger(std::string_view text)
{
    using Limits = std::numeric_limits<std::int64_t>;
    text = afterBlanks(text);
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        const int digit = c - '0';
        if (negative ? v < (Limits::min() + digit) / 10 : v > (Limits::max() - digit) / 10)
            return negative ? Limits::min() : Limits::max();
        v = v * 10 + (negative ? -digit : digit);
    }
    return v;
}

// The real a text starts with; 0 when it starts with none or one out of range.
double leadingReal(std::string_view text)
{
    text = afterBlanks(text);
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    double v = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), v).ec != std::errc())
        return 0;
    return v;
}

bool leadingTruth(std::string_view text)
{
    text = afterBlanks(text);
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    while (!text.empty() && text.front() == '0')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    const char c = text.front();
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Creates the folders leading to a file, owner-only as the base-directory
// convention asks; failures show when the file is written.
void createFoldersFor(const std::string& file)
{
    const std::string folder = fs::path(file).parent_path().string();
    for (std::size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        ::mkdir(folder.substr(0, slash).c_str(), 0700);
        if (slash == std::string::npos)
            break;
    }
}

// Whether the two files hold the same bytes.
bool sameBytes(const std::string& a, const std::string& b)
{
    std::error_code error;
    const auto size = fs::file_size(a, error);
    if (error || fs::file_size(b, error) != size || error)
        return false;
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    std::vector<char> one(1 << 16), other(1 << 16);
    while (first && second) {
        first.read(one.data(), std::streamsize(one.size()));
        second.read(other.data(), std::streamsize(other.size()));
        if (first.gcount() != second.gcount() ||
            !std::equal(one.begin(), one.begin() + first.gcount(), other.begin()))
            return false;
    }
    return first.eof() && second.eof();
}

// The copies kept of `file` ("<file>.bad-<date>"), newest first.
std::vector<std::string> keptCopiesOf(const std::string& file)
{
    const fs::path path(file);
    const std::string prefix = path.filename().string() + ".bad-";
    std::vector<std::pair<fs::file_time_type, std::string>> copies;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(path.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        std::error_code kind;
        if (name.starts_with(prefix) && entry.is_regular_file(kind))
            copies.emplace_back(entry.last_write_time(kind), entry.path().string());
    }
    std::sort(copies.begin(), copies.end(), std::greater<>());
    std::vector<std::string> names;
    for (auto& copy : copies)
        names.push_back(std::move(copy.second));
    return names;
}

std::string programIdentifier()
{
    const std::string identifier = Bundle::main().identifier();
    return identifier.empty() ? program_invocation_short_name : identifier;
}

}  // namespace

std::string userDefaultsPath(std::string_view identifier)
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string base = config && config[0] == '/' ? config : homeDirectory() + "/.config";
    return base + "/ondrel/" + std::string(identifier) + ".plist";
}

UserDefaults& UserDefaults::standard()
{
    // Never destroyed: worker threads may still use it while the process exits.
    static UserDefaults* defaults = new UserDefaults(userDefaultsPath(programIdentifier()));
    return *defaults;
}

UserDefaults::UserDefaults(std::string path) : file(std::move(path))
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        // Missing: a first start. Anything else hides a file we must not replace.
        if (errno != ENOENT)
            keepUnreadableFile(std::string("cannot be looked at (") + std::strerror(errno) + ")");
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        keepUnreadableFile("is a folder");
        return;
    }
    // The reader names its reason itself.
    auto plist = readPlistFile(file);
    if (!plist) {
        keepUnreadableFile("cannot be read");
        return;
    }
    if (PlistDictionary* dictionary = plist->asDictionary())
        values = std::move(*dictionary);
    else
        keepUnreadableFile("holds no dictionary");
}

void UserDefaults::keepUnreadableFile(const std::string& why)
{
    unreadable = true;
    struct stat info {};
    bool keptBefore = false;
    if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        // The same bytes seen at an earlier start are kept already.
        const std::vector<std::string> copies = keptCopiesOf(file);
        for (const std::string& earlier : copies)
            if (sameBytes(file, earlier)) {
                copy = earlier;
                keptBefore = true;
                break;
            }
        char stamp[32];
        const std::time_t now = std::time(nullptr);
        std::tm local {};
        localtime_r(&now, &local);
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        // Never over an earlier copy: a second bad start the same second gets a number.
        for (int attempt = 1; attempt <= kMaxCopyAttempts && copy.empty(); ++attempt) {
            std::string name = file + ".bad-" + stamp;
            if (attempt > 1)
                name.append("-").append(std::to_string(attempt));
            std::error_code error;
            if (fs::copy_file(file, name, fs::copy_options::none, error))
                copy = name;
            else if (error != std::errc::file_exists)
                break;
        }
        // Only the newest few copies stay, the one of these bytes among them.
        std::size_t kept = copy.empty() ? 0 : 1;
        for (const std::string& earlier : copies) {
            if (earlier == copy)
                continue;
            std::error_code error;
            if (kept < kMaxKeptCopies)
                ++kept;
            else
                fs::remove(earlier, error);
        }
    }
    std::cerr << printablePath(file) << ": the settings file " << why
              << "; the program starts from its factory settings";
    if (!copy.empty())
        std::cerr << (keptBefore ? ", has a copy of these bytes kept as " : ", keeps a copy of the file as ")
                  << printablePath(copy) << " and saves over it only settings changed now" << std::endl;
    else
        std::cerr << " and does not write over the file" << std::endl;
}

void UserDefaults::settle()
{
    std::lock_guard guard(valuesLock);
    settled = values;
}

std::optional<PlistDictionary> UserDefaults::valuesToWrite() const
{
    std::lock_guard guard(valuesLock);
    if (!unreadable)
        return values;
    PlistDictionary changed;
    for (const auto& [key, value] : values) {
        const auto before = settled.find(key);
        if (before == settled.end() || !(before->second == value))
            changed.emplace(key, value);
    }
    if (changed.empty())
        return std::nullopt;
    return changed;
}

std::optional<PlistValue> UserDefaults::objectForKey(std::string_view key) const
{
    {
        std::lock_guard guard(valuesLock);
        if (const auto found = values.find(key); found != values.end())
            return found->second;
    }
    if (key == kLanguagesKey) {
        PlistArray languages;
        for (std::string& language : preferredLanguages())
            languages.push_back(std::move(language));
        return languages;
    }
    return std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const
{
    const auto v = objectForKey(key);
    if (!v)
        return std::nullopt;
    if (const std::string* s = v->asString())
        return *s;
    if (const auto i = v->asInteger())
        return formatPlistInteger(*i);
    if (const auto r = v->asReal())
        return formatPlistReal(*r);
    if (const auto b = v->asBoolean())
        return *b ? "1" : "0";
    return std::nullopt;
}

std::optional<PlistArray> UserDefaults::arrayForKey(std::string_view key) const
{
    const auto v = objectForKey(key);
    return v && v->asArray() ? std::optional(*v->asArray()) : std::nullopt;
}

std::optional<PlistDictionary> UserDefaults::dictionaryForKey(std::string_view key) const
{
    const auto v = objectForKey(key);
    return v && v->asDictionary() ? std::optional(*v->asDictionary()) : std::nullopt;
}

std::optional<PlistData> UserDefaults::dataForKey(std::string_view key) const
{
    const auto v = objectForKey(key);
    return v && v->asData() ? std::optional(*v->asData()) : std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(std::string_view key) const
{
    const auto array = arrayForKey(key);
    if (!array)
        return std::nullopt;
    std::vector<std::string> strings;
    for (const PlistValue& element : *array) {
        if (!element.asString())
            return std::nullopt;
        strings.push_back(*element.asString());
    }
    return strings;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const
{
    const auto v = objectForKey(key);
    if (!v)
        return 0;
    if (const std::string* s = v->asString())
        return leadingInteger(*s);
    return v->integerValue().value_or(0);
}

double UserDefaults::doubleForKey(std::string_view key) const
{
    const auto v = objectForKey(key);
    if (!v)
        return 0;
    if (const std::string* s = v->asString())
        return leadingReal(*s);
    return v->doubleValue().value_or(0);
}

float UserDefaults::floatForKey(std::string_view key) const
{
    return float(doubleForKey(key));
}

bool UserDefaults::boolForKey(std::string_view key) const
{
    const auto v = objectForKey(key);
    if (!v)
        return false;
    if (const std::string* s = v->asString())
        return leadingTruth(*s);
    return v->boolValue().value_or(false);
}

PlistDictionary UserDefaults::dictionaryRepresentation() const
{
    std::lock_guard guard(valuesLock);
    return values;
}

void UserDefaults::setObject(std::string_view key, PlistValue value)
{
    std::lock_guard guard(valuesLock);
    values.insert_or_assign(std::string(key), std::move(value));
}

void UserDefaults::setInteger(std::string_view key, std::int64_t value)
{
    setObject(key, PlistValue::integer(value));
}

void UserDefaults::setFloat(std::string_view key, float value)
{
    setObject(key, PlistValue::real(value));
}

void UserDefaults::setDouble(std::string_view key, double value)
{
    setObject(key, PlistValue::real(value));
}

void UserDefaults::setBool(std::string_view key, bool value)
{
    setObject(key, PlistValue::boolean(value));
}

void UserDefaults::removeObjectForKey(std::string_view key)
{
    std::lock_guard guard(valuesLock);
    if (const auto found = values.find(key); found != values.end())
        values.erase(found);
}

bool UserDefaults::synchronize()
{
    std::lock_guard guard(fileLock);
    const std::optional<PlistDictionary> snapshot = valuesToWrite();
    if (!snapshot)
        return true;  // the unreadable file stays as it was: nothing of the user's to save
    if (unreadable && copy.empty()) {
        std::cerr << printablePath(file)
                  << ": not written over, since it could not be read and no copy of it was kept; "
                  << "the settings changed now are not saved" << std::endl;
        return false;
    }
    createFoldersFor(file);
    // A value the file cannot carry (a device's name with control bytes)
    // is left out; it never costs the other settings.
    return writePlistFile(file, *snapshot, Unstorable::LeaveOut);
}

}  // namespace platform
