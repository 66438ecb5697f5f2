// Sleep and wake notifications from logind's signal on a private bus.

#include "platform/workspace/Workspace.hpp"

#include "FoundationTestSupport.hpp"
#include "MainLoop.hpp"
#include "PrivateBus.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Verbosity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

using namespace std::chrono_literals;
using platform::Workspace;
using testing::ElementsAre;

namespace {

// Sends logind's sleep signal over a private bus to the shared Workspace and checks which
// notifications come out. The bus address is read from the environment, so it has to be set before
// the watch starts. Signals arrive through the main run loop, which runUntil serves until its
// condition holds, failing the test if it never does. The workspace is shared by both tests, so
// the first stops its watch before the second expects none.
void runUntil(const std::function<bool()>& done)
{
    EXPECT_TRUE(testsupport::serveMainUntil(done, platform::kDefaultRunLoopMode));
}

}  // namespace

TEST(Workspace, LogindsPrepareForSleepBecomesSleepAndWakeNotifications)
{
    testsupport::PrivateBus bus;
    foundationtest::ScopedEnvironment environment({{"DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str()}});
    Workspace& workspace = Workspace::shared();
    std::vector<std::string> heard;
    auto sleepToken = workspace.notificationCenter().addObserver(
        platform::kWorkspaceWillSleepNotification, nullptr, [&](const platform::Notification& n) { heard.push_back(n.name); });
    auto wakeToken = workspace.notificationCenter().addObserver(
        platform::kWorkspaceDidWakeNotification, nullptr, [&](const platform::Notification& n) { heard.push_back(n.name); });
    ASSERT_TRUE(workspace.startWatchingSleep());
    EXPECT_TRUE(workspace.startWatchingSleep());  // already listening

    // The same signal from a client that is not logind is not heard.
    sd_bus* other = nullptr;
    ASSERT_GE(sd_bus_new(&other), 0);
    sd_bus_set_address(other, bus.address().c_str());
    sd_bus_set_bus_client(other, 1);
    ASSERT_GE(sd_bus_start(other), 0);
    sd_bus_emit_signal(other, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", 1);
    sd_bus_flush(other);
    sd_bus_flush_close_unref(other);

    testsupport::LogindStandIn logind(bus.address());
    logind.prepareForSleep(true);
    // Waiting for the first notification before the wake signal goes out keeps the two steps
    // apart.
    runUntil([&] { return !heard.empty(); });
    logind.prepareForSleep(false);
    runUntil([&] { return heard.size() >= 2; });
    EXPECT_THAT(heard, ElementsAre("workspace-will-sleep", "workspace-did-wake"));

    workspace.stopWatchingSleep();
    EXPECT_FALSE(workspace.isWatchingSleep());
    logind.prepareForSleep(true);
    // The loop is served for 50 ms so that a notification still getting through would have time to
    // show up in the list.
    platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, 50ms, false);
    EXPECT_EQ(heard.size(), 2u);
}

TEST(Workspace, NoBusMeansNoWatch)
{
    foundationtest::ScopedEnvironment environment({{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    // A developer's note, in a verbose run only.
    EXPECT_TRUE(foundationtest::stderrLines([] { EXPECT_FALSE(Workspace::shared().startWatchingSleep()); }).empty());
    platform::setVerbosity(platform::Verbosity::Verbose);
    const auto lines = foundationtest::stderrLines([] { EXPECT_FALSE(Workspace::shared().startWatchingSleep()); });
    // The verbosity outlasts this test, so it is put back before the assertion that can leave the
    // function early.
    platform::setVerbosity(platform::Verbosity::Normal);
    // This has to be fatal, since the next check reads the first line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], testing::HasSubstr("cannot watch for sleep"));
    EXPECT_FALSE(Workspace::shared().isWatchingSleep());
}
