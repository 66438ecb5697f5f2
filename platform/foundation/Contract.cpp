// The always-on contract check.

#include "platform/foundation/Contract.hpp"

#include <cstdio>
#include <cstdlib>

namespace platform {

void contractBroken(const char* obligation)
{
    std::fprintf(stderr, "ondrel: broken contract: %s\n", obligation);
    std::abort();
}

}  // namespace platform
