// Checks of a caller's obligations to the platform layer, kept in every build.
//
// A broken obligation here (a run loop run from a foreign thread, an interface
// object changed off the main thread, a lock released twice) would corrupt
// shared state quietly, so the check stays on where assert() would be compiled
// out: it names the obligation on stderr and aborts.

#ifndef ONDREL_PLATFORM_FOUNDATION_CONTRACT_HPP
#define ONDREL_PLATFORM_FOUNDATION_CONTRACT_HPP

namespace platform {

// Prints "ondrel: broken contract: <obligation>" and aborts.
[[noreturn]] void contractBroken(const char* obligation);

inline void require(bool kept, const char* obligation)
{
    if (!kept)
        contractBroken(obligation);
}

}  // namespace platform

#endif
