// Path strings: home folders, tilde expansion, components and extensions.

#include "platform/foundation/Paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Large enough for any password-database entry we meet; getpw*_r reports
// ERANGE rather than overflow when one is larger.
constexpr std::size_t kPasswdBuffer = 16384;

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

}  // namespace platform
