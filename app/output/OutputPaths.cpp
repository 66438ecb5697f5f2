// Output paths: names cut to the file system's limit, the output folder's
// bounds, and temporary files that earlier runs left behind.

#include "app/output/OutputPaths.hpp"

#include "platform/foundation/Paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

bool isCounterByte(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ' ';
}

// The bytes of the counter that ends `name` ("-001", " 3", "-001-2"): its
// digits and the separators among and before them; 0 when it ends in no digit.
std::size_t counterLength(const std::string& name)
{
    std::size_t length = 0;
    bool digit = false;
    while (length < name.size() && length < kMaxKeptCounterBytes && isCounterByte(name[name.size() - 1 - length])) {
        digit = digit || (name[name.size() - 1 - length] >= '0' && name[name.size() - 1 - length] <= '9');
        ++length;
    }
    return digit ? length : 0;
}

// One component cut to `limit` bytes, its counter kept. The counter is
// ASCII, so the cut before it splits no character.
std::string cutKeepingCounter(const std::string& component, std::size_t limit)
{
    if (component.size() <= limit)
        return component;
    const std::size_t counter = std::min(counterLength(component), limit);
    const std::string head = component.substr(0, component.size() - counter);
    return platform::utf8Prefix(head, limit - counter) + component.substr(component.size() - counter);
}

bool isOlderThan(const struct stat& info, std::chrono::seconds age)
{
    return std::time(nullptr) - info.st_mtim.tv_sec >= age.count();
}

bool markedUnfinished(int fd)
{
    return fgetxattr(fd, kUnfinishedAttribute, nullptr, 0) >= 0;
}

}  // namespace

std::string fitName(const std::string& name, const std::string& extension, const std::string& temporarySuffix)
{
    // The file's own name leaves room for ".<extension>.<suffix>".
    const std::size_t taken = 1 + extension.size() + 1 + temporarySuffix.size();
    const std::size_t lastLimit = kMaxNameBytes > taken ? kMaxNameBytes - taken : 1;
    std::string fitted;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find('/', start);
        if (slash == std::string::npos) {
            fitted += cutKeepingCounter(name.substr(start), lastLimit);
            return fitted;
        }
        fitted += cutKeepingCounter(name.substr(start, slash - start), kMaxNameBytes) + "/";
        start = slash + 1;
    }
}

void makeFoldersFor(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        struct stat info {};
        if (lstat(folder.c_str(), &info) != 0)
            mkdir(folder.c_str(), 0777);
    }
}

std::optional<std::string> resolvedFolder(const std::string& path)
{
    std::string existing = path;
    std::vector<std::string> missing;  // innermost first
    for (;;) {
        if (char* real = realpath(existing.c_str(), nullptr)) {
            std::string resolved = real;
            std::free(real);
            for (auto part = missing.rbegin(); part != missing.rend(); ++part)
                resolved += (resolved == "/" ? "" : "/") + *part;
            return resolved;
        }
        struct stat info {};
        // Only a part that is not there at all is taken as written: a link
        // that leads nowhere could still lead anywhere once its target exists.
        if (errno != ENOENT || lstat(existing.c_str(), &info) == 0)
            return std::nullopt;
        const std::size_t slash = existing.find_last_of('/');
        if (slash == std::string::npos)
            return std::nullopt;
        const std::string part = existing.substr(slash + 1);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            missing.push_back(part);
        existing = slash == 0 ? "/" : existing.substr(0, slash);
    }
}

bool staysInside(const std::string& base, const std::string& folder)
{
    const auto resolvedBase = resolvedFolder(base);
    const auto resolved = resolvedFolder(folder);
    if (!resolvedBase || !resolved)
        return false;
    if (*resolved == *resolvedBase || *resolvedBase == "/")
        return true;
    return resolved->size() > resolvedBase->size() && resolved->compare(0, resolvedBase->size(), *resolvedBase) == 0 &&
           (*resolved)[resolvedBase->size()] == '/';
}

void removeStaleParts(const std::string& folder, const std::set<std::string>& extensions,
                      const std::string& temporarySuffix)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    const std::string ending = "." + temporarySuffix;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0 &&
            extensions.count(platform::pathExtension(name.substr(0, name.size() - ending.size()))))
            names.push_back(name);
    }
    const int at = dirfd(dir);
    for (const std::string& name : names) {
        const int fd = openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        // A writer holds its file locked while it writes; an old unlocked one
        // is nobody's, and a document only when it was completed.
        const bool stale = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && isOlderThan(info, kStalePartAge) &&
                           flock(fd, LOCK_EX | LOCK_NB) == 0 && (info.st_size == 0 || markedUnfinished(fd));
        if (stale && unlinkat(at, name.c_str(), 0) == 0) {
            std::cerr << "ondrel: " << platform::printablePath(folder + "/" + name)
                      << ": left unfinished by an earlier run; removed" << std::endl;
            // An empty file under its final name (earlier versions reserved
            // the name so) goes with it; a document of that name is kept.
            const std::string final = name.substr(0, name.size() - ending.size());
            struct stat reserved {};
            if (fstatat(at, final.c_str(), &reserved, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(reserved.st_mode) &&
                reserved.st_size == 0)
                unlinkat(at, final.c_str(), 0);
        }
        close(fd);
    }
    closedir(dir);
}

void markUnfinished(int fd)
{
    fsetxattr(fd, kUnfinishedAttribute, "1", 1, 0);
}

void markComplete(int fd)
{
    fremovexattr(fd, kUnfinishedAttribute);
}

OutputNaming::OutputNaming(std::set<std::string> extensions, std::string temporarySuffix)
    : extensions(std::move(extensions)), temporarySuffix(std::move(temporarySuffix))
{
}

void OutputNaming::clearStalePartsOnce(const std::string& folder)
{
    if (cleared.insert(folder).second)
        removeStaleParts(folder, extensions, temporarySuffix);
}
