// String tables: user-visible texts looked up by their English text.
//
// A table is a gettext catalogue (".mo", compiled by msgfmt from a ".po"
// file) in the bundle's resources, at
// "Contents/Resources/locale/<language>/LC_MESSAGES/<table>.mo". The language
// is the first of the user's languages (messageLanguages(), gettext's order)
// that has a catalogue; each is tried from most to least specific
// ("de_CH@euro", "de_CH", "de@euro", "de"). An English entry ends the
// search. When no chosen language has a catalogue, or none is chosen (the C
// locale), the English catalogue serves: the keys are English, and it mends
// those that are not good English. A key without a translation looks up as
// itself, so a bundle without catalogues shows its keys.
//
// Catalogues are read by our own reader, which checks every count and offset
// against the file before using it. A damaged catalogue is reported once on
// standard error and passed by as if it were missing. Only UTF-8 catalogues
// are taken; lookups return the translation's bytes unchanged.
//
// A StringTable is immutable once loaded: lookups are safe from any thread.

#ifndef ONDREL_PLATFORM_FOUNDATION_STRINGS_HPP
#define ONDREL_PLATFORM_FOUNDATION_STRINGS_HPP

#include "platform/foundation/Bundle.hpp"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The bundle's default string table.
inline constexpr std::string_view kDefaultStringTable = "ondrel";
// The catalogue of the keys' own language, the last one looked for.
inline constexpr const char* kEnglishCatalogue = "en";
// A catalogue larger than this is refused as damaged: the program's texts
// fit in a small fraction of it.
inline constexpr std::size_t kMaxCatalogueBytes = 16 << 20;

class StringTable
{
public:
    // A table without translations: every key looks up as itself.
    StringTable() = default;

    // The table of the first of `languages` that the bundle has a catalogue for.
    static StringTable load(const Bundle& bundle, const std::vector<std::string>& languages,
                            std::string_view table = kDefaultStringTable);
    // The main bundle's default table in the user's languages, loaded on
    // first use and kept until the process ends.
    static const StringTable& main();

    // The translation of `key`, or the key itself when there is none.
    std::string lookup(std::string_view key) const;
    // The folder name of the catalogue in use ("de"); empty when none is.
    const std::string& language() const { return catalogueLanguage; }

private:
    std::map<std::string, std::string, std::less<>> translations;
    std::string catalogueLanguage;
};

// StringTable::main().lookup(key).
std::string localizedString(std::string_view key);

}  // namespace platform

#endif
