// Path strings: home folders, tilde expansion, components and extensions.

#include "platform/foundation/Paths.hpp"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Large enough for any password-database entry we meet; getpw*_r reports
// ERANGE rather than overflow when one is larger.
constexpr std::size_t kPasswdBuffer = 16384;
// Of user-dirs.dirs, a file of a dozen lines, no more is read.
constexpr std::size_t kUserDirsBytes = 65536;

// Where the extension's dot of the last component is, or npos.
std::size_t extensionDot(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= start || dot + 1 == path.size())
        return std::string::npos;
    return dot;
}

// The length of the well-formed UTF-8 sequence at the start of `text` (no
// overlong form, no surrogate, nothing above U+10FFFF); 0 when there is none.
std::size_t utf8SequenceLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(0);
    std::size_t length;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

void appendHexEscape(std::string& out, unsigned char byte)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

}  // namespace

std::string homeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    passwd entry, *found = nullptr;
    std::vector<char> buffer(kPasswdBuffer);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::string documentsFolder()
{
    constexpr const char* kFallback = "~/Documents";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string folder = config && config[0] == '/' ? config : homeDirectory() + "/.config";
    std::ifstream file(folder + "/user-dirs.dirs", std::ios::binary);
    std::string text(kUserDirsBytes, '\0');
    file.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(file.gcount()));
    std::istringstream lines(text);
    std::string line, value;
    // A line XDG_DOCUMENTS_DIR="$HOME/..." or ="/...": the last one counts.
    while (std::getline(lines, line)) {
        const std::string_view key = "XDG_DOCUMENTS_DIR=\"";
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
            continue;
        std::string quoted;
        bool closed = false;
        for (std::size_t at = start + key.size(); at < line.size() && !closed; ++at) {
            if (line[at] == '\\' && at + 1 < line.size())
                quoted += line[++at];
            else if (line[at] == '"')
                closed = true;
            else
                quoted += line[at];
        }
        if (closed)
            value = quoted;
    }
    // The file names "$HOME/..." or an absolute path; the home folder
    // itself stands for a folder the user does without.
    std::string named;
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
        named = std::string("~").append(value, 5);
    else if (!value.empty() && value[0] == '/')
        named = value;
    if (named.empty() || named.find_first_not_of('/', 1) == std::string::npos)
        return kFallback;
    return named;
}

std::string expandTildeInPath(const std::string& path)
{
    if (path.empty() || path[0] != '~')
        return path;
    const std::size_t slash = path.find('/');
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    if (user.empty())
        return homeDirectory() + rest;
    passwd entry, *found = nullptr;
    std::vector<char> buffer(kPasswdBuffer);
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir + rest;
    return path;
}

std::string lastPathComponent(const std::string& path)
{
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return path.empty() ? path : "/";
    const std::size_t slash = path.find_last_of('/', end);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(begin, end + 1 - begin);
}

std::string pathExtension(const std::string& path)
{
    const std::size_t dot = extensionDot(path);
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string deletingPathExtension(const std::string& path)
{
    const std::size_t dot = extensionDot(path);
    return dot == std::string::npos ? path : path.substr(0, dot);
}


std::string printablePath(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    while (!path.empty()) {
        const auto lead = static_cast<unsigned char>(path[0]);
        const std::size_t length = utf8SequenceLength(path);
        if (length == 0) {
            appendHexEscape(out, lead);  // not UTF-8: this byte alone
            path.remove_prefix(1);
            continue;
        }
        if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(path[1]) < 0xA0) {
            appendHexEscape(out, lead);  // a C1 control, U+0080 to U+009F
            appendHexEscape(out, static_cast<unsigned char>(path[1]));
        } else if (lead == '\\') {
            out += "\\\\";
        } else if (lead >= '\a' && lead <= '\r') {
            out += '\\';
            out += "abtnvfr"[lead - '\a'];
        } else if (lead < 0x20 || lead == 0x7F) {
            appendHexEscape(out, lead);
        } else {
            out.append(path.substr(0, length));
        }
        path.remove_prefix(length);
    }
    return out;
}

std::string utf8Prefix(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t cut = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the
    // sequence that the cut would split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

}  // namespace platform
