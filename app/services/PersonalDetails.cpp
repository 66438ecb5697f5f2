// Removing personal details from report texts.

#include "app/services/PersonalDetails.hpp"

#include "platform/foundation/Paths.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

bool isNameCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

// Replaces every occurrence of `word` that is not part of a longer name
// (a home "/home/al" leaves "/home/alice" alone).
void replaceWord(std::string& text, const std::string& word, const std::string& by, bool checkBefore)
{
    if (word.empty())
        return;
    for (std::size_t at = text.find(word); at != std::string::npos;) {
        const std::size_t end = at + word.size();
        const bool startsName = !checkBefore || at == 0 || !isNameCharacter(text[at - 1]);
        const bool endsName = end == text.size() || !isNameCharacter(text[end]);
        if (startsName && endsName) {
            text.replace(at, word.size(), by);
            at = text.find(word, at + by.size());
        } else {
            at = text.find(word, at + 1);
        }
    }
}

// Whether the line's key (the text before its first ":" or "=", or the
// whole line when it has neither) names an identifier; a value such as
// lscpu's "serialize" flag is not a name.
bool namesIdentifier(const std::string& line)
{
    std::string lower(line.substr(0, line.find_first_of(":=")));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* key : {"serial", "uuid", "machine-id", "machine id", "machine_id"})
        if (lower.find(key) != std::string::npos)
            return true;
    return false;
}

std::string trimmed(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

}  // namespace

PersonalDetails currentPersonalDetails()
{
    PersonalDetails details;
    details.home = platform::homeDirectory();
    char host[256] = {0};
    if (gethostname(host, sizeof host - 1) == 0)
        details.hostName = host;
    std::ifstream id("/etc/machine-id");
    std::getline(id, details.machineId);
    details.machineId = trimmed(details.machineId);
    return details;
}

std::string withoutPersonalDetails(const std::string& text, const PersonalDetails& details)
{
    std::string out;
    std::istringstream lines(text);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        if (!first)
            out += '\n';
        first = false;
        if (namesIdentifier(line)) {
            const std::size_t separator = line.find_first_of(":=");
            line = separator == std::string::npos ? kRemovedDetail
                                                  : line.substr(0, separator + 1) + " " + kRemovedDetail;
        }
        out += line;
    }
    if (!text.empty() && text.back() == '\n')
        out += '\n';
    // A home of "/" is every path's start, not a user's folder.
    if (details.home.size() > 1)
        replaceWord(out, details.home, "~", false);
    if (details.hostName != "localhost")
        replaceWord(out, details.hostName, kRemovedDetail, true);
    replaceWord(out, details.machineId, kRemovedDetail, true);
    return out;
}
