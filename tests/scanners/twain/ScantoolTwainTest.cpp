// scantool driving the TWAIN back-end on TestSource.

#include "TwainTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;
using twaintest::TestSourceSetup;

// Runs the scantool program on a two-page feeder batch, one colour page and one grey, then
// compares its printed report and the page files it writes with the pages TestSource was given.
TEST(ScantoolTwain, ScansThroughTheBackEnd)
{
    TestSourceSetup setup({{"P6", 30, 20}, {"P5", 12, 9}}, "bitdepth=range");
    const testsupport::CommandResult result =
        testsupport::run(testsupport::quoted(testsupport::fromEnvironment("ONDREL_SCANTOOL")) +
                         " backend twain --resolution 150 --mode Color --feeder --out " +
                         testsupport::quoted(setup.scratch()));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, testing::HasSubstr("Model: TestSource\n"));
    EXPECT_THAT(result.output, testing::HasSubstr("page 1 0 30 20 150 150\npage 2 0 12 9 150 150\ndone 0\n"));
    // ElementsAre wants exactly one matching log line, so setting this capability twice fails as
    // surely as a value other than 150.
    EXPECT_THAT(setup.logLines("set 0x1118"), ElementsAre("set 0x1118 150"));
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(twaintest::differingPixels(setup.page(n), setup.scratch() + "/page-" + std::to_string(n) + ".pnm"), 0);
    }
}

}  // namespace
