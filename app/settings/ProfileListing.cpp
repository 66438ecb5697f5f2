// Naming a profile on the command line, and listing the profiles.

#include "app/settings/ProfileListing.hpp"

#include "app/interface/PopUpEntries.hpp"
#include "app/page/SaveType.hpp"
#include "app/settings/ProfileDefaults.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/Strings.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace {

// The values a profile leaves out, as loading it sets them (the folder:
// platform::documentsFolder()).
constexpr int kDefaultFormat = SaveCompressedPDF;

// Takes the entry table by reference to array, so its length N comes from the type and the loop
// cannot run past the end. The first entry with the tag wins.
template <std::size_t N>
std::string entryTitle(const PopUpEntry (&entries)[N], std::int64_t tag)
{
    // Separators are ruled out before the tags are compared, so a separator's tag can never pass
    // for a choice.
    for (const PopUpEntry& entry : entries)
        if (!entry.isSeparator() && entry.tag == tag)
            return platform::localizedString(entry.key);
    // A stored tag that has no entry still gives the row a cell, so one odd profile does not stop
    // the listing.
    return "?";
}

// The fallback covers two cases: the key is absent, or its number gives no integer.
std::int64_t integerOr(const Preferences& store, const char* key, std::int64_t fallback)
{
    const auto value = store.numberForKey(key);
    return value ? value->integerValue().value_or(fallback) : fallback;
}

// Characters, not bytes, for the columns' widths.
std::size_t displayWidth(const std::string& text)
{
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é" is the two bytes C3 A9
    // and counts as 1.
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

std::optional<int> profileNamed(Preferences& store, const std::string& numberOrName)
{
    int number = 0;
    const char* end = numberOrName.data() + numberOrName.size();
    const auto [stop, fault] = std::from_chars(numberOrName.data(), end, number);
    // The text is a number only when the parse consumes it whole: "2" gives index 1, while "2nd"
    // stops at the "n" and is looked up as a name.
    if (fault == std::errc() && stop == end)
        return number >= 1 && number <= store.getProfileCount() ? std::optional<int>(number - 1) : std::nullopt;
    for (int index = 0; index < store.getProfileCount(); ++index)
        if (store.getNameForProfile(index) == numberOrName)
            return index;
    return std::nullopt;
}

std::string profileListing(Preferences& store)
{
    using Row = std::array<std::string, 5>;
    std::vector<Row> rows{{"No", "Name", "Format", "Folder", "OCR"}};
    // Worked out once, as it is the same for all rows; it serves the profiles that store no
    // "ocrLanguage".
    const int userLanguage = defaultOcrLanguage(
        store.globalDefaults().stringArrayForKey("AppleLanguages").value_or(std::vector<std::string>()));
    for (int index = 0; index < store.getProfileCount(); ++index) {
        // Must precede the reads below, which take their values from the selected profile.
        store.setProfile(index);
        const std::int64_t format = integerOr(store, "format", kDefaultFormat);
        // The text formats always recognise their pages.
        const bool recognises =
            integerOr(store, "ocr", 0) != 0 || format == SaveRTF || format == SaveHTML || format == SavePlainText;
        // The documents folder replaces only an absent key; a stored empty string stays empty and
        // is shown as "~".
        const std::string folder = store.stringForKey("dirname").value_or(platform::documentsFolder());
        rows.push_back({std::to_string(index + 1), store.getNameForProfile(index), entryTitle(kFormatEntries, format),
                        folder.empty() ? "~" : folder,
                        recognises ? entryTitle(kOcrLanguageEntries, integerOr(store, "ocrLanguage", userLanguage))
                                   : "-"});
    }
    // The widths need a full pass of their own, headings included, before the first line can be
    // padded.
    std::array<std::size_t, 5> widths{};
    for (const Row& row : rows)
        for (std::size_t column = 0; column < widths.size(); ++column)
            widths[column] = std::max(widths[column], displayWidth(row[column]));
    std::string listing;
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t column = 0; column < widths.size(); ++column) {
            line += row[column];
            // The last column gets no padding, so lines do not end in blanks. In a column 8 wide,
            // "Scan" is followed by 8 - 4 + 2 = 6 blanks; the difference cannot go below zero
            // because the width is the column's maximum.
            if (column + 1 < widths.size())
                line += std::string(widths[column] - displayWidth(row[column]) + 2, ' ');
        }
        listing += line + "\n";
    }
    return listing;
}
