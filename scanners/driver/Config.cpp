// Reading "scsiscan.conf": the search path, lines, words and the lines that
// name SCSI devices.

#include "scanners/driver/Config.hpp"

#include "scanners/driver/SaneiScsi.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kScsiFields = 7;  // vendor, model, type, bus, channel, id, lun

bool is_space(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A decimal field of a "scsi" line; "*", nothing or anything else matches any.
int number_or_any(const std::string& word)
{
    if (word.empty() || word == "*")
        return -1;
    char* end = nullptr;
    const long value = std::strtol(word.c_str(), &end, 10);
    return *end == '\0' && value >= 0 && value <= 0xFFFF ? static_cast<int>(value) : -1;
}

}  // namespace

std::string sanei_config_dir_list()
{
    std::string config;
    if (const char* home = std::getenv("XDG_CONFIG_HOME"); home && *home)
        config = home;
    else if (const char* user = std::getenv("HOME"); user && *user)
        config = std::string(user) + "/.config";
    return config.empty() ? "." : config + "/ondrel:.";
}

std::FILE* sanei_config_open(const char* file_name)
{
    const std::string dirs = sanei_config_dir_list();
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string path = dirs.substr(start, end - start) + "/" + file_name;
        if (std::FILE* file = std::fopen(path.c_str(), "r"))
            return file;
        start = end + 1;
    }
    return nullptr;
}

char* sanei_config_read(char* buffer, std::size_t size, std::FILE* file)
{
    if (size == 0 || !std::fgets(buffer, static_cast<int>(size), file))
        return nullptr;
    std::size_t length = std::strlen(buffer);
    // The rest of a line longer than the buffer would otherwise come back as
    // a line of its own: a long comment could end in a device line.
    if (length > 0 && buffer[length - 1] != '\n' && !std::feof(file)) {
        int c;
        while ((c = std::fgetc(file)) != EOF && c != '\n') {
        }
    }
    while (length > 0 && is_space(buffer[length - 1]))
        buffer[--length] = '\0';
    const char* start = sanei_config_skip_whitespace(buffer);
    std::memmove(buffer, start, std::strlen(start) + 1);
    return buffer;
}

const char* sanei_config_skip_whitespace(const char* text)
{
    while (*text && is_space(*text))
        ++text;
    return text;
}

const char* sanei_config_get_string(const char* text, std::string& word)
{
    text = sanei_config_skip_whitespace(text);
    word.clear();
    if (*text == '"') {
        const char* close = std::strchr(text + 1, '"');
        if (!close)
            return nullptr;
        word.assign(text + 1, close);
        return close + 1;
    }
    const char* end = text;
    while (*end && !is_space(*end))
        ++end;
    word.assign(text, end);
    return end;
}

void sanei_config_attach_matching_devices(const char* line, sanei_config_attach_routine attach)
{
    const char* rest = sanei_config_skip_whitespace(line);
    if (std::strncmp(rest, "scsi", 4) != 0 || (rest[4] && !is_space(rest[4]))) {
        attach(line);
        return;
    }
    rest += 4;
    std::string fields[kScsiFields];
    for (std::string& field : fields) {
        rest = sanei_config_get_string(rest, field);
        if (!rest)
            return;  // an unclosed quote: the line names nothing usable
    }
    auto text_or_any = [](const std::string& word) { return word.empty() || word == "*" ? nullptr : word.c_str(); };
    sanei_scsi_find_devices(text_or_any(fields[0]), text_or_any(fields[1]), text_or_any(fields[2]),
                            number_or_any(fields[3]), number_or_any(fields[4]), number_or_any(fields[5]),
                            number_or_any(fields[6]), attach);
}
