// One token of a file-name or imprinter template, and what the token texts
// stand for.
//
// A template is a sequence of plain text pieces and tokens; a token is named
// by its text ("Seq# (001)", "Date (YYYY-MM-DD)", "QR Code", ...), which is
// also the title of its item in the token menu. A token whose text is none of
// the known ones expands to its text.
//
// The numeric tokens are generated from one table: a value (the sequence,
// page or sheet number), what is printed of it (n, 2n - 1 or 2n) and a
// minimum width of 1 to 6 digits. Dates are formatted by strftime in the
// local time zone with the C locale's month and weekday names, whatever
// locale the process runs in. Pure functions: any thread.

#ifndef ONDREL_APP_INTERFACE_FILENAME_TOKEN_HPP
#define ONDREL_APP_INTERFACE_FILENAME_TOKEN_HPP

#include "platform/foundation/PropertyList.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The key a token's text is archived under.
inline constexpr const char* kFilenameTokenArchiveKey = "VeltFilenameToken";
// The keyword token: a word typed by the user for each file.
inline constexpr const char* kKeywordToken = "[*]";
// The file-name tokens' stand-in for an imported file, used by the example.
inline constexpr const char* kExampleSourceFilename = "/Path/Filename.pdf";

class FilenameToken
{
public:
    explicit FilenameToken(std::string text = {}) : name(std::move(text)) {}

    const std::string& text() const { return name; }
    void setText(std::string text) { name = std::move(text); }

    // The keyed archive: a dictionary holding the text under
    // kFilenameTokenArchiveKey. Unarchiving answers nothing for any other value.
    platform::PlistValue archived() const;
    static std::optional<FilenameToken> unarchived(const platform::PlistValue& archive);

private:
    std::string name;
};

// Every token text, in the token menu's order.
const std::vector<std::string>& filenameTokenTexts();

// The values of one page that the tokens stand for.
struct TokenValues {
    int page = 1;
    int seq = 1;
    int sheet = 1;
    std::chrono::system_clock::time_point time;
    // The page image's horizontal resolution; 0 without a page.
    int resolution = 0;
    // The imported file's path; empty for scanned pages.
    std::string sourceFilename;
};

// The expansion of a number, date, time, resolution or file-name token;
// nothing for barcode tokens, the keyword token and texts that are no token.
std::optional<std::string> expandValueToken(const std::string& text, const TokenValues& values);

// The bartype bits a barcode token stands for; 0 for any other text.
int barcodeStringToType(const std::string& text);

// `time` formatted by strftime's `format` in the local time zone, with the C
// locale's names.
std::string formatLocalTime(const char* format, std::chrono::system_clock::time_point time);

#endif
