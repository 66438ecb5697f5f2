// Helpers for the foundation suites: what a call wrote to standard error,
// environment variables set for one test, a thread that cannot write where
// the file permissions forbid it (even as root), and plistutil as a judge.

#ifndef ONDREL_TESTS_PLATFORM_FOUNDATION_TEST_SUPPORT_HPP
#define ONDREL_TESTS_PLATFORM_FOUNDATION_TEST_SUPPORT_HPP

#include "platform/foundation/PropertyList.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace foundationtest {

// The lines `call` wrote to standard error.
std::vector<std::string> stderrLines(const std::function<void()>& call);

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
// it drops the capability that lets root write everywhere, and raises it
// again when destroyed. Nothing happens for a process without it.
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

// plistutil's reading of a property-list file: it converts the file to its
// binary form and back to XML, which our reader then reads. `xml` receives
// plistutil's XML. Nothing when plistutil refuses the file.
std::optional<platform::PlistValue> plistutilReading(const std::string& file, std::string* xml = nullptr);

}  // namespace foundationtest

#endif
