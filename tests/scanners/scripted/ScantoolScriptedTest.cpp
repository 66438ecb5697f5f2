// scantool driving the scripted back-end with the test driver script on
// scanner-sim's script test device, in processes of their own.

#include "ScriptedTestSupport.hpp"

#include "tests/scanners/FilterTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ScantoolScripted, ScansTheSimulatedDeviceThroughTheBackEnd)
{
    testsupport::TempDir folder;
    const testsupport::CommandResult result = testsupport::run(
        testsupport::quoted(testsupport::fromEnvironment("ONDREL_SCANNER_SIM")) + " --model script --sheets 2 -- env " +
            testsupport::quoted("ONDREL_BUNDLE=" + scriptedtest::testDriverBundle()) + " " +
            testsupport::quoted(testsupport::fromEnvironment("ONDREL_SCANTOOL")) +
            " backend scripted --resolution 100 --mode Color --feeder --out " + testsupport::quoted(folder.path()),
        true);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, testing::HasSubstr("sensor: plain\n"));
    EXPECT_THAT(result.output,
                testing::HasSubstr("page 1 0 850 1100 100 100\npage 2 0 850 1100 100 100\ndone 0\n"));
    for (int sheet = 0; sheet < 2; ++sheet) {
        SCOPED_TRACE(sheet);
        const Image page = filtertest::readPage(folder.file("page-" + std::to_string(sheet + 1) + ".pnm"));
        EXPECT_EQ(scriptedtest::differingPixels(page, scriptedtest::sheetPage(sheet, 0, 850, 1100, 3)), 0);
    }
}

// scanner-sim's faults of the script device, as a program meets them: the
// JPEG of the second of three sheets is noise (that page is lost, the others
// come), or the second sheet fails half-way (the scan ends there).
TEST(ScantoolScripted, TheScriptDevicesFaultsReachTheBackEnd)
{
    // The lines scantool prints (standard error, the JPEG decoder's words
    // among them, comes in between).
    const struct {
        const char* fault;
        const char* sensor;
        std::vector<std::string> said;
    } cases[] = {
        {"noise@2", "jpeg",
         {"page 1 0 200 120 100 100\n", "page 2 7 200 0 100 100\n", "page 3 0 200 120 100 100\n", "done 0\n"}},
        {"error@2", "plain", {"page 1 0 200 120 100 100\n", "page 2 7 200 60 100 100\n", "done 7\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        testsupport::TempDir folder;
        const testsupport::CommandResult result = testsupport::run(
            testsupport::quoted(testsupport::fromEnvironment("ONDREL_SCANNER_SIM")) + " --model script --sensor " +
                c.sensor + " --sheets 3 --fault " + c.fault + " -- env " +
                testsupport::quoted("ONDREL_BUNDLE=" + scriptedtest::testDriverBundle()) + " " +
                testsupport::quoted(testsupport::fromEnvironment("ONDREL_SCANTOOL")) +
                " backend scripted --resolution 100 --mode Gray --area 0,0,50.8,30.48 --feeder --out " +
                testsupport::quoted(folder.path()),
            true);
        for (const std::string& line : c.said)
            EXPECT_THAT(result.output, testing::HasSubstr(line)) << result.output;
        const auto pageLines = [](const std::string& text) {
            std::size_t count = 0;
            for (std::size_t at = 0; (at = text.find("page ", at)) != std::string::npos; ++at)
                count += at == 0 || text[at - 1] == '\n';
            return count;
        };
        std::string expected;
        for (const std::string& line : c.said)
            expected += line;
        EXPECT_EQ(pageLines(result.output), pageLines(expected)) << result.output;
    }
    // The built-in scanner's faults the device does not have are refused.
    const testsupport::CommandResult refused = testsupport::run(
        testsupport::quoted(testsupport::fromEnvironment("ONDREL_SCANNER_SIM")) +
            " --model script --fault jam@1 -- true",
        true);
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.output, testing::HasSubstr("the script model's faults are error@SHEET and noise@SHEET"));
}

}  // namespace
