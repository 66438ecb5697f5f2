// The per-user socket directory and the socket names in it.

#include "platform/ipc/SocketDirectory.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// Creation and the check in refusal share this value, and refusal demands exactly it, so a
// directory made with another mode would be turned away.
constexpr mode_t kDirectoryMode = 0700;

std::string systemError(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

// Empty when the directory at `path` may hold our sockets, else why not.
std::string refusal(const std::string& path)
{
    struct stat info;
    // lstat does not follow a symbolic link, so a link at this path is refused as no directory,
    // even when it points to one.
    if (lstat(path.c_str(), &info) != 0)
        return systemError(path, errno);
    if (!S_ISDIR(info.st_mode))
        return path + " is not a directory";
    if (info.st_uid != geteuid())
        return path + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    if ((info.st_mode & 07777) != kDirectoryMode) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
        return path + " has mode " + mode + ", not 0700";
    }
    return {};
}

}  // namespace

std::uint64_t ipcNameHash(std::string_view registrationName)
{
    // 64-bit FNV-1a, wrapping on overflow. Client and server each derive the socket's file name
    // from it, so both must compute it alike.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : registrationName) {
        // Where char is signed, a byte such as 0xE9 would otherwise sign-extend and flip the
        // hash's upper bits too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    return hash;
}

std::string ipcSocketDirectory()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset, empty or relative value falls through to the per-user directory in /tmp.
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/ondrel";
    return "/tmp/ondrel-" + std::to_string(geteuid());
}

IpcSocketPath ipcSocketPath(std::string_view registrationName, bool create)
{
    const std::string directory = ipcSocketDirectory();
    if (create) {
        if (mkdir(directory.c_str(), kDirectoryMode) == 0) {
            // The umask may have taken bits away; the directory is ours, just made.
            if (chmod(directory.c_str(), kDirectoryMode) != 0)
                return {{}, systemError(directory, errno)};
        } else if (errno != EEXIST) {
            return {{}, systemError(directory, errno)};
        }
    }
    // An existing directory is checked as strictly as a new one; without `create`, a missing one
    // fails here with lstat's error.
    if (std::string why = refusal(directory); !why.empty())
        return {{}, why};

    // 16 hex digits, 5 characters of suffix and the null make 22 bytes.
    char name[24];
    std::snprintf(name, sizeof name, "%016llx.sock", static_cast<unsigned long long>(ipcNameHash(registrationName)));
    std::string path = directory + "/" + name;
    // Equality is refused too, because callers copy size() + 1 bytes into sun_path, the null
    // included.
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return {{}, path + " is too long for a socket address"};
    return {path, {}};
}

}  // namespace platform
