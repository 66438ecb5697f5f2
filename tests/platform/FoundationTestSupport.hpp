// Helpers for the foundation suites: what a call wrote to standard error,
// environment variables set for one test, a thread that cannot write where
// the file permissions forbid it (even as root), and plistutil as a judge.

#ifndef ONDREL_TESTS_PLATFORM_FOUNDATION_TEST_SUPPORT_HPP
#define ONDREL_TESTS_PLATFORM_FOUNDATION_TEST_SUPPORT_HPP

#include "platform/foundation/PropertyList.hpp"

#include "ProcessState.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace foundationtest {

// The lines `call` wrote to standard error.
std::vector<std::string> stderrLines(const std::function<void()>& call);

using testsupport::PermissionsEnforced;
using testsupport::ScopedEnvironment;

// plistutil's reading of a property-list file: it converts the file to its
// binary form and back to XML, which our reader then reads. `xml` receives
// plistutil's XML. Nothing when plistutil refuses the file.
std::optional<platform::PlistValue> plistutilReading(const std::string& file, std::string* xml = nullptr);

}  // namespace foundationtest

#endif
