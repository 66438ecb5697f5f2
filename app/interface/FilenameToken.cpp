// Token texts and their expansion: the numeric table, the date and time
// formats, the barcode kinds and the file tokens.

#include "app/interface/FilenameToken.hpp"

#include "barcode/ScannerResult.hpp"
#include "platform/foundation/Paths.hpp"

#include <clocale>
#include <cstdio>
#include <ctime>
#include <locale.h>
#include <map>

namespace {

// ORDER TOKENS: the menu lists the tokens in the order of these tables.

// What a numeric token prints of its value v.
enum class Printed { Value, Odd, Even };  // v, 2v - 1, 2v

// One row stands for six tokens, one per minimum width. numberTokenText joins prefix, zeros,
// pattern and a closing bracket into the token's text.
struct NumberFamily {
    const char* prefix;  // the text before the digits' pattern
    char value;          // 'n' sequence, 'p' page, 's' sheet
    Printed printed;
    const char* pattern;  // the last digit's pattern in the text
};

// The texts made from this table are both the menu's entries and the lookup keys, and archived()
// stores a token by its text. Changing a prefix or pattern means that tokens archived before no
// longer match.
constexpr NumberFamily kNumberFamilies[] = {
    {"Seq# (", 'n', Printed::Value, "1"},      {"Seq# (", 'n', Printed::Odd, "[13579]"},
    {"Seq# (", 'n', Printed::Even, "[24680]"}, {"Page# (", 'p', Printed::Value, "1"},
    {"Page# (", 'p', Printed::Odd, "[13579]"}, {"Page# (", 'p', Printed::Even, "[24680]"},
    {"Sheet# (", 's', Printed::Value, "1"},
};
// Each family comes in minimum widths 1 to 6: "(1)", "(01)", ... "(000001)".
constexpr int kMaxDigits = 6;

struct DateToken {
    const char* text;
    const char* format;  // strftime's
};

// The text must match exactly to be expanded. "Date (Mon)" is the short month name ("Mar") and
// "Date (Day)" the short weekday ("Tue"), not numbers.
constexpr DateToken kDateTokens[] = {
    {"Date (DD.MM.YYYY)", "%d.%m.%Y"}, {"Date (DD-MM-YYYY)", "%d-%m-%Y"}, {"Date (YYYY.MM.DD)", "%Y.%m.%d"},
    {"Date (YYYY-MM-DD)", "%Y-%m-%d"}, {"Date (DDMMYYYY)", "%d%m%Y"},     {"Date (YYYYMMDD)", "%Y%m%d"},
    {"Date (YYYY)", "%Y"},             {"Date (YY)", "%y"},               {"Date (Month)", "%B"},
    {"Date (Mon)", "%b"},              {"Date (MM)", "%m"},               {"Date (Weekday)", "%A"},
    {"Date (Day)", "%a"},              {"Date (DD)", "%d"},               {"Hour", "%H"},
    {"Minute", "%M"},                  {"Second", "%S"},
};

struct BarcodeToken {
    const char* text;
    // One text may cover several symbologies, joined with OR: "UPC" stands for both UPC-A and
    // UPC-E.
    int types;  // bartype bits
};

constexpr BarcodeToken kBarcodeTokens[] = {
    {"UPC", Zebrin::bartype_upca | Zebrin::bartype_upce},
    {"EAN", Zebrin::bartype_ean8 | Zebrin::bartype_ean13},
    {"CODE25", Zebrin::bartype_code25i},
    {"CODE39", Zebrin::bartype_code39 | Zebrin::bartype_code39_2 | Zebrin::bartype_code39_3},
    {"CODE128", Zebrin::bartype_code128 | Zebrin::bartype_gs1_128},
    {"Data Matrix", Zebrin::bartype_datamatrix},
    {"PDF417", Zebrin::bartype_pdf417},
    {"QR Code", Zebrin::bartype_qrcode},
    {"Micro QR Code", Zebrin::bartype_microqrcode},
};

constexpr const char* kResolutionToken = "Resolution";
constexpr const char* kFilenameToken = "Filename";
constexpr const char* kFilenameOnlyToken = "Filename only";

struct NumberToken {
    char value;
    Printed printed;
    int digits;
};

// digits must be at least 1, since digits - 1 is the count of zeros. With width 3 the odd page
// family gives "Page# (00[13579])".
std::string numberTokenText(const NumberFamily& family, int digits)
{
    return family.prefix + std::string(digits - 1, '0') + family.pattern + ")";
}

// The numeric tokens by text, built from the table on first use.
const std::map<std::string, NumberToken, std::less<>>& numberTokens()
{
    // A local static is initialised once, even when several threads make the first call together;
    // afterwards the map is only read.
    static const auto tokens = [] {
        std::map<std::string, NumberToken, std::less<>> byText;
        for (const NumberFamily& family : kNumberFamilies)
            for (int digits = 1; digits <= kMaxDigits; ++digits)
                byText.emplace(numberTokenText(family, digits), NumberToken{family.value, family.printed, digits});
        return byText;
    }();
    return tokens;
}

std::string expandNumber(const NumberToken& token, const TokenValues& values)
{
    const int v = token.value == 'n' ? values.seq : token.value == 'p' ? values.page : values.sheet;
    // For v = 3 this gives 3, 5 or 6. Multiplying by 2LL widens the value first, so doubling a
    // large counter cannot overflow an int.
    const long long printed = token.printed == Printed::Value ? v : token.printed == Printed::Odd ? 2LL * v - 1 : 2LL * v;
    char digits[32];
    // The width is a minimum: 12 becomes "012" at width 3 and stays "12" at width 1. The longest
    // long long has 20 characters, so the buffer always suffices.
    std::snprintf(digits, sizeof digits, "%0*lld", token.digits, printed);
    return digits;
}

// The C locale, whose month and weekday names the date tokens use.
locale_t cLocale()
{
    // Created once and kept for the life of the process, as every date expansion uses it.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

}  // namespace

platform::PlistValue FilenameToken::archived() const
{
    return platform::PlistValue(platform::PlistDictionary{{kFilenameTokenArchiveKey, platform::PlistValue(name)}});
}

std::optional<FilenameToken> FilenameToken::unarchived(const platform::PlistValue& archive)
{
    // Gives nullopt if the archive is no dictionary, lacks the key or holds something other than a
    // string there. The text itself is not compared with the known tokens.
    const platform::PlistDictionary* fields = archive.asDictionary();
    if (!fields)
        return std::nullopt;
    const auto text = fields->find(kFilenameTokenArchiveKey);
    if (text == fields->end() || !text->second.asString())
        return std::nullopt;
    return FilenameToken(*text->second.asString());
}

const std::vector<std::string>& filenameTokenTexts()
{
    static const auto texts = [] {
        std::vector<std::string> all;
        // Runs the same loops over the same table as numberTokens(), so every number text listed
        // here can also be expanded.
        for (const NumberFamily& family : kNumberFamilies)
            for (int digits = 1; digits <= kMaxDigits; ++digits)
                all.push_back(numberTokenText(family, digits));
        for (const DateToken& date : kDateTokens)
            all.push_back(date.text);
        for (const BarcodeToken& barcode : kBarcodeTokens)
            all.push_back(barcode.text);
        for (const char* text : {kResolutionToken, kFilenameToken, kFilenameOnlyToken, kKeywordToken})
            all.push_back(text);
        return all;
    }();
    return texts;
}

std::string formatLocalTime(const char* format, std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    // On failure the result is an empty string, the same as for a format that yields no text.
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return {};
    char text[128];
    const std::size_t length = strftime_l(text, sizeof text, format, &local, cLocale());
    // strftime_l returns 0 if the text does not fit, and leaves the buffer undefined. Building the
    // string from the length gives an empty one then.
    return std::string(text, length);
}

// nullopt means the text is not a value token, which differs from a token that expands to an empty
// string. Barcode kinds and kKeywordToken, though listed in filenameTokenTexts(), end there and
// are left to the caller.
std::optional<std::string> expandValueToken(const std::string& text, const TokenValues& values)
{
    const auto& numbers = numberTokens();
    if (const auto number = numbers.find(text); number != numbers.end())
        return expandNumber(number->second, values);
    for (const DateToken& date : kDateTokens)
        if (text == date.text)
            return formatLocalTime(date.format, values.time);
    if (text == kResolutionToken)
        return std::to_string(values.resolution);
    // Keeps any folders in the source name, while kFilenameOnlyToken takes the last component
    // first: "in/a.tif" gives "in/a" here and "a" there.
    if (text == kFilenameToken)
        return platform::deletingPathExtension(values.sourceFilename);
    if (text == kFilenameOnlyToken)
        return platform::deletingPathExtension(platform::lastPathComponent(values.sourceFilename));
    return std::nullopt;
}

// Returns the whole mask, so "EAN" gives the bits of EAN-8 and EAN-13 together. 0 means the text
// names no barcode kind; the comparison is exact, including case.
int barcodeStringToType(const std::string& text)
{
    for (const BarcodeToken& barcode : kBarcodeTokens)
        if (text == barcode.text)
            return barcode.types;
    return 0;
}
