// scantool driving the scripted back-end with the test driver script on
// scanner-sim's script test device, in processes of their own.

#include "ScriptedTestSupport.hpp"

#include "tests/scanners/FilterTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
