// The scanner tools the scanners suite runs: scanner-sim and scantool, as
// ctest names them.

#ifndef ONDREL_TESTS_SCANNERS_TOOL_PATHS_HPP
#define ONDREL_TESTS_SCANNERS_TOOL_PATHS_HPP

#include "TestSupport.hpp"

#include <string>

inline std::string simulator()
{
    return testsupport::fromEnvironment("ONDREL_SCANNER_SIM");
}

inline std::string scantool()
{
    return testsupport::fromEnvironment("ONDREL_SCANTOOL");
}

#endif
