/*
 * Writes a whole buffer by calling write() repeatedly, each time dropping the bytes it accepted
 * and going on with the rest.
 */
#include "platform/foundation/FileWrite.hpp"

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace platform {

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

}  // namespace platform
