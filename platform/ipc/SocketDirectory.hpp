// Where a registered name's socket lives: a per-user directory that only its
// owner can enter, and a file named by the name's hash (PROTOCOL.md).
//
// The directory is $XDG_RUNTIME_DIR/ondrel, or /tmp/ondrel-<uid> without a
// usable XDG_RUNTIME_DIR. It is trusted only when it is a real directory owned
// by the calling user with mode 0700; anything else (another user's directory
// put there first, a symbolic link, looser permissions) is refused, since a
// socket in it could be another user's impostor.

#ifndef ONDREL_PLATFORM_IPC_SOCKET_DIRECTORY_HPP
#define ONDREL_PLATFORM_IPC_SOCKET_DIRECTORY_HPP

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The 64-bit FNV-1a hash of the name's bytes.
std::uint64_t ipcNameHash(std::string_view registrationName);

// The per-user socket directory for the calling user and environment.
std::string ipcSocketDirectory();

struct IpcSocketPath {
    std::string path;   // the socket's path; empty on failure
    std::string error;  // why there is none, lowercase, for a diagnostic
};

// The socket path for `registrationName`. With `create`, a missing directory
// is made (mode 0700); without, a missing one is a failure. Fails when the
// directory is refused (above) or the path is too long for a socket address.
IpcSocketPath ipcSocketPath(std::string_view registrationName, bool create);

}  // namespace platform

#endif
