// Helpers for the foundation suites.

#include "FoundationTestSupport.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace foundationtest {

std::vector<std::string> stderrLines(const std::function<void()>& call)
{
    // GoogleTest allows one capture of standard error at a time, so `call` must not start another.
    testing::internal::CaptureStderr();
    call();
    std::istringstream text(testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    // A last line without a newline still counts, and no output gives an empty vector.
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

std::optional<platform::PlistValue> plistutilReading(const std::string& file, std::string* xml)
{
    using testsupport::quoted;
    testsupport::TempDir scratch;
    const std::string binary = scratch.file("judged.bplist"), back = scratch.file("judged.plist");
    const auto toBinary = testsupport::run("plistutil -i " + quoted(file) + " -o " + quoted(binary), true);
    const auto toXml = testsupport::run("plistutil -i " + quoted(binary) + " -o " + quoted(back), true);
    // Both commands have run by now; a failure of either counts as a refusal.
    if (toBinary.status != 0 || toXml.status != 0)
        return std::nullopt;
    // Filled only on success; after a refusal the caller's string is unchanged.
    if (xml)
        *xml = testsupport::readFile(back);
    return platform::readPlistFile(back);
}

}  // namespace foundationtest
