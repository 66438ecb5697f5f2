// Opening the bridge with no program serving: it starts the program of the
// bundle its link names and looks for it ten times, a second apart.

#include "BridgeTestSupport.hpp"

#include "ProcessState.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace {

using namespace bridgetest;
using namespace std::chrono_literals;

class BridgeLaunch : public ::testing::Test
{
protected:
    // The launched program's log, its options given through the environment
    // it inherits from this process.
    std::string launchedLog() const { return dir.file("launched.log"); }
    std::unique_ptr<testsupport::ScopedEnvironment> configureLaunch(const std::string& options)
    {
        configured = options + " --log " + launchedLog();
        return std::make_unique<testsupport::ScopedEnvironment>(
            std::initializer_list<std::pair<const char*, const char*>>{{"ONDREL_BRIDGESERVE", configured.c_str()}});
    }
    // Ends the program the bridge started (not our child), by the id it logged.
    void endLaunched()
    {
        std::ifstream in(launchedLog());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("pid ", 0) == 0)
                kill(pid_t(std::stol(line.substr(4))), SIGTERM);
        }
    }

    testsupport::TempDir dir;
    std::string configured;
};

TEST_F(BridgeLaunch, AProgramThatRegistersLateIsStartedAndReached)
{
    const std::string bundle = makeFakeProgramBundle(dir.path());
    linkBridgeInto(bundle);
    const auto environment = configureLaunch("--register-after 2000 --lifetime 60 --page gray8:10x2");
    {
        Host host;
        testing::internal::CaptureStderr();
        const int opened = host.open();
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(opened, TWRC_SUCCESS) << log;
        EXPECT_NE(log.find("could not conenct to driver."), std::string::npos) << log;
        EXPECT_NE(log.find("waiting for connection"), std::string::npos) << log;
        EXPECT_EQ(log.find("2nd connection failed"), std::string::npos) << log;

        ASSERT_EQ(host.setOneValue(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
        ASSERT_EQ(host.enable(), TWRC_SUCCESS);
        ASSERT_EQ(host.waitForMessage(5s), MSG_XFERREADY);
        TW_IMAGEINFO info{};
        ASSERT_EQ(host.ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
        std::string bytes;
        EXPECT_EQ(transferPage(host, 1000, bytes).back().result, TWRC_XFERDONE);
        EXPECT_EQ(bytes.size(), 20u);
    }
    // The program ran as the bundle's executable, under the bundle's name.
    const std::string log = testsupport::readFile(launchedLog());
    EXPECT_NE(log.find("registered "), std::string::npos) << log;
    endLaunched();
}

TEST_F(BridgeLaunch, AProgramThatNeverRegistersFailsTheOpening)
{
    const std::string bundle = makeFakeProgramBundle(dir.path());
    linkBridgeInto(bundle);
    const auto environment = configureLaunch("--register-after 30000 --lifetime 1");
    Host host;
    testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    const int opened = host.open();
    const auto waited = std::chrono::steady_clock::now() - started;
    const std::string log = testing::internal::GetCapturedStderr();
    endLaunched();
    EXPECT_EQ(opened, TWRC_FAILURE) << log;
    EXPECT_EQ(bridgeCondition(), TWCC_BUMMER);
    EXPECT_GE(waited, 9s);
    EXPECT_NE(log.find("2nd connection failed"), std::string::npos) << log;
}

// Nothing to start: the opening fails at once, and the source stays closed
// (a second attempt meets the same failure, not a source already open).
TEST_F(BridgeLaunch, NoProgramToStartFailsTheOpening)
{
    linkBridgeInto(makeFakeProgramBundle(dir.path(), false));
    Host host;
    for (int attempt = 0; attempt < 2; ++attempt) {
        testing::internal::CaptureStderr();
        const int opened = host.open();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(opened, TWRC_FAILURE) << log;
        EXPECT_EQ(bridgeCondition(), TWCC_BUMMER);
        EXPECT_NE(log.find("failed to launch."), std::string::npos) << log;
        host.handler().closeDSM();
    }
}

}  // namespace
