// Environment variables and the file-permission override, set for a while;
// allocations counted through the sanitizers' hooks.

#include "ProcessState.hpp"

#include <atomic>
#include <cstdlib>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// The sanitizers' runtimes (AddressSanitizer's and ThreadSanitizer's alike)
// call these for every allocation and release; g++ 12's headers do not
// declare the installer. Weak: a build without a sanitizer has no runtime to
// define it, and there nothing counts allocations.
extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*onAllocation)(const volatile void*, std::size_t), void (*onRelease)(const volatile void*));

namespace testsupport {

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> allocatedBytes{0};
std::atomic<std::size_t> largestAllocation{0};

void countAllocation(const volatile void*, std::size_t size)
{
    if (!watching.load(std::memory_order_relaxed))
        return;
    allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    std::size_t largest = largestAllocation.load(std::memory_order_relaxed);
    while (size > largest && !largestAllocation.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
    }
}

void ignoreRelease(const volatile void*) {}

}  // namespace

ScopedEnvironment::ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> variables)
{
    for (const auto& [name, value] : variables) {
        const char* old = std::getenv(name);
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
}

ScopedEnvironment::~ScopedEnvironment()
{
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

namespace {

// The raw system calls act on the calling thread only, which is what we want.
bool setOverride(bool on, bool& had)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // Writing and reading past permissions (root reads any file without the override).
    const unsigned bits = 1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH;
    had = data[0].effective & (1u << CAP_DAC_OVERRIDE);
    data[0].effective = on ? data[0].effective | bits : data[0].effective & ~bits;
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

PermissionsEnforced::PermissionsEnforced()
{
    bool had = false;
    dropped = setOverride(false, had) && had;
}

PermissionsEnforced::~PermissionsEnforced()
{
    bool had = false;
    if (dropped)
        setOverride(true, had);
}

bool AllocationWatch::counts()
{
    // Hooks cannot be removed, and only a few installed: one pair serves all watches.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks &&
                                  __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreRelease) != 0;
    return installed;
}

AllocationWatch::AllocationWatch()
{
    counts();
    allocatedBytes = 0;
    largestAllocation = 0;
    watching = true;
}

AllocationWatch::~AllocationWatch()
{
    watching = false;
}

std::size_t AllocationWatch::total() const
{
    return allocatedBytes;
}

std::size_t AllocationWatch::largest() const
{
    return largestAllocation;
}

}  // namespace testsupport
