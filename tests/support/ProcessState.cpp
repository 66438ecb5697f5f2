// Environment variables and the file-permission override, set for a while.

#include "ProcessState.hpp"

#include <cstdlib>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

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
    const unsigned bit = 1u << CAP_DAC_OVERRIDE;
    had = data[0].effective & bit;
    data[0].effective = on ? data[0].effective | bit : data[0].effective & ~bit;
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

}  // namespace testsupport
