// The test process's own state, changed or watched for a while: environment
// variables, the capability that lets root write where file permissions
// forbid it, and the memory allocated.

#ifndef ONDREL_TESTS_SUPPORT_PROCESS_STATE_HPP
#define ONDREL_TESTS_SUPPORT_PROCESS_STATE_HPP

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Sets (or, for nullptr, unsets) environment variables until destroyed, then
// restores them. Tests that use it run no threads meanwhile.
class ScopedEnvironment
{
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> variables);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// While it lives, the calling thread obeys file permissions as any user does:
// it drops the capabilities that let root write and read everywhere, and
// raises them again when destroyed. Nothing happens for a process without
// them.
class PermissionsEnforced
{
public:
    PermissionsEnforced();
    ~PermissionsEnforced();
    PermissionsEnforced(const PermissionsEnforced&) = delete;
    PermissionsEnforced& operator=(const PermissionsEnforced&) = delete;

private:
    bool dropped = false;
};

// Counts what is allocated, on any thread, while it lives: the sanitizers the
// tests run under call it for every allocation (malloc, new, and OpenJPEG's or
// any other library's alike). One watch at a time. Without a sanitizer
// runtime (a plain build) nothing is counted: counts() says so, and a test
// whose point is the count skips with a message there.
class AllocationWatch
{
public:
    // Whether allocations can be counted in this process.
    static bool counts();

    AllocationWatch();
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    // The bytes of all allocations so far, and of the largest one.
    std::size_t total() const;
    std::size_t largest() const;
};

}  // namespace testsupport

#endif
