// Writing a whole buffer to a file descriptor.

#ifndef ONDREL_PLATFORM_FOUNDATION_FILE_WRITE_HPP
#define ONDREL_PLATFORM_FOUNDATION_FILE_WRITE_HPP

#include <string_view>

namespace platform {

// Writes every byte, retrying short writes and interrupted calls; false on
// the first real failure (errno tells why).
bool writeAll(int fd, std::string_view bytes);

}  // namespace platform

#endif
