// String tables over gettext catalogues, with a bounded ".mo" reader.
//
// A ".mo" file is a 28-byte header (magic, revision, string count, the
// offsets of the original and of the translated string tables, and a hash
// table we do not use) and two tables of (length, offset) pairs, each string
// followed by a NUL. Its byte order is the writer's, told by the magic. Every
// count, offset and length is checked against the file size before a byte is
// read, so a damaged file can only be refused, never read past its end.

#include "platform/foundation/Paths.hpp"
#include "platform/foundation/Strings.hpp"

#include "platform/foundation/Locale.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <strings.h>

namespace platform {

namespace {

constexpr std::uint32_t kMoMagic = 0x950412de;
constexpr std::size_t kMoHeaderBytes = 28;
// Revisions 0 and 1 share the layout we read (1 only adds strings that
// depend on the system, which we ignore).
constexpr std::uint32_t kMoNewestMajorRevision = 1;

using Translations = std::map<std::string, std::string, std::less<>>;

class MoFile
{
public:
    explicit MoFile(std::string bytes) : bytes(std::move(bytes)) {}

    // The translations, or nothing with `problem` set.
    std::optional<Translations> read(std::string& problem)
    {
        if (bytes.size() < kMoHeaderBytes)
            return refuse(problem, "shorter than a catalogue's header");
        if (word(0, false) == kMoMagic)
            bigEndian = false;
        else if (word(0, true) == kMoMagic)
            bigEndian = true;
        else
            return refuse(problem, "not a gettext catalogue");
        if (word(4) >> 16 > kMoNewestMajorRevision)
            return refuse(problem, "unknown catalogue revision " + std::to_string(word(4) >> 16));
        const std::uint64_t count = word(8), originals = word(12), translated = word(16);
        // Widened: count * 8 + offset cannot wrap in 64 bits.
        if (originals + count * 8 > bytes.size() || translated + count * 8 > bytes.size())
            return refuse(problem, "its string tables lie outside the file");

        Translations table;
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto key = stringAt(originals + i * 8);
            const auto text = stringAt(translated + i * 8);
            if (!key || !text)
                return refuse(problem, "string " + std::to_string(i) + " lies outside the file or is not ended");
            // Up to the first NUL: the singular of a plural entry.
            const std::string_view singularKey(key->data());
            const std::string_view singularText(text->data());
            if (singularKey.empty()) {
                if (!isUtf8(charsetOf(singularText)))
                    return refuse(problem, "its texts are in " + charsetOf(singularText) + ", not UTF-8");
            } else if (!singularText.empty()) {
                table.emplace(singularKey, singularText);
            }
        }
        return table;
    }

private:
    std::string bytes;
    bool bigEndian = false;

    static std::optional<Translations> refuse(std::string& problem, const std::string& what)
    {
        problem = what;
        return std::nullopt;
    }

    std::uint32_t word(std::uint64_t at) const { return word(at, bigEndian); }
    std::uint32_t word(std::uint64_t at, bool big) const
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t b = std::uint8_t(bytes[at + std::uint64_t(big ? i : 3 - i)]);
            v = (v << 8) | b;
        }
        return v;
    }

    // The string a (length, offset) pair at `entry` describes, checked to end
    // with a NUL inside the file. Callers checked that the pair is inside.
    std::optional<std::string_view> stringAt(std::uint64_t entry) const
    {
        const std::uint64_t length = word(entry), offset = word(entry + 4);
        if (offset + length >= bytes.size() || bytes[offset + length] != '\0')
            return std::nullopt;
        return std::string_view(bytes).substr(offset, length + 1);
    }

    // The charset the header entry names, or "UTF-8" when it names none.
    static std::string charsetOf(std::string_view header)
    {
        const auto at = header.find("charset=");
        if (at == std::string_view::npos)
            return "UTF-8";
        const auto value = header.substr(at + 8);
        return std::string(value.substr(0, value.find_first_of(" \t\n;")));
    }

    static bool isUtf8(const std::string& charset)
    {
        for (const char* name : {"UTF-8", "UTF8", "ASCII", "US-ASCII"})
            if (strcasecmp(charset.c_str(), name) == 0)
                return true;
        return false;
    }
};

// The catalogue folders one language entry stands for, most specific first:
// "de_CH.UTF-8@euro" gives itself, "de_CH@euro", "de_CH", "de@euro", "de".
std::vector<std::string> catalogueNames(const std::string& entry)
{
    const std::size_t at = entry.find('@');
    const std::string modifier = at == std::string::npos ? "" : entry.substr(at);
    const std::string base = entry.substr(0, std::min(entry.find('.'), at));
    const std::string language = base.substr(0, base.find('_'));
    std::vector<std::string> names;
    for (const std::string& name : {entry, base + modifier, base, language + modifier, language})
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    return names;
}

// The catalogue's translations; nothing when there is no such file, and
// nothing with one message when it is damaged.
std::optional<Translations> readCatalogue(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    std::string problem;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        problem = "cannot read (" + error.message() + ")";
    } else if (size > kMaxCatalogueBytes) {
        problem = "larger than " + std::to_string(kMaxCatalogueBytes) + " bytes";
    } else {
        std::string bytes(size, '\0');
        std::ifstream in(path, std::ios::binary);
        if (!in.read(bytes.data(), std::streamsize(size)))
            problem = std::string("cannot read (") + std::strerror(errno) + ")";
        else if (auto table = MoFile(std::move(bytes)).read(problem))
            return table;
    }
    std::cerr << printablePath(path) << ": " << problem << "; catalogue ignored\n";
    return std::nullopt;
}

}  // namespace

StringTable StringTable::load(const Bundle& bundle, const std::vector<std::string>& languages,
                              std::string_view table)
{
    StringTable strings;
    const auto tryCatalogue = [&](const std::string& name) {
        const std::string path =
            bundle.resourcePath() + "/locale/" + name + "/LC_MESSAGES/" + std::string(table) + ".mo";
        auto translations = readCatalogue(path);
        if (translations) {
            strings.translations = std::move(*translations);
            strings.catalogueLanguage = name;
        }
        return translations.has_value();
    };
    for (const std::string& entry : languages) {
        const std::vector<std::string> names = catalogueNames(entry);
        for (const std::string& name : names)
            if (tryCatalogue(name))
                return strings;
        // An English entry ends the search (its catalogue was just tried):
        // the languages after it are not wanted.
        if (names.back() == kEnglishCatalogue)
            return strings;
    }
    // No chosen language has a catalogue (or none was chosen, as in the C
    // locale): the texts are English, whose catalogue mends the keys that
    // are not good English. Without one the keys themselves are shown.
    tryCatalogue(kEnglishCatalogue);
    return strings;
}

const StringTable& StringTable::main()
{
    // Never destroyed: worker threads may still use it while the process exits.
    static const StringTable* table = new StringTable(load(Bundle::main(), messageLanguages()));
    return *table;
}

std::string StringTable::lookup(std::string_view key) const
{
    const auto found = translations.find(key);
    return found == translations.end() ? std::string(key) : found->second;
}

std::string localizedString(std::string_view key)
{
    return StringTable::main().lookup(key);
}

}  // namespace platform
