// Named threads, the main-thread test, escaped exceptions, sleeping on the
// fake clock, activity tokens.

#include "platform/foundation/Thread.hpp"

#include "platform/foundation/Activity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// Answers for the calling thread, so the cases call it inside the started thread. Linux names take
// at most 16 bytes with the closing null, so 32 leaves room, and the zeroed buffer gives an empty
// string if the call fails.
std::string kernelThreadName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

}  // namespace

TEST(Thread, NamesAreCutToTheKernelLimitOnACharacterBoundary)
{
    // The limit is 15 bytes, not characters: "backgroundThread 12" has 19 bytes and loses its last
    // four, while "Scan für Seiten" has 16, since "ü" takes two, and loses only the "n".
    struct Case {
        const char* name;
        const char* kernel;
    } const cases[] = {
        {"openFileThread", "openFileThread"},
        {"backgroundThread 12", "backgroundThrea"},
        {"exactly15bytes!", "exactly15bytes!"},
        {"Scan f\xC3\xBCr Seiten", "Scan f\xC3\xBCr Seite"},
        // The 15th and 16th bytes hold one "ü": the kernel copy stops before it.
        {"abcdefghijklmn\xC3\xBC", "abcdefghijklmn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string kernel, whole;
        // Starts true so that an entry that never ran fails the check below. The join comes before
        // the reads, so the three captured locals are not raced.
        bool main = true;
        platform::startThread(c.name, [&] {
            kernel = kernelThreadName();
            whole = platform::currentThreadName();
            main = platform::isMainThread();
        }).join();
        EXPECT_EQ(kernel, c.kernel);
        EXPECT_EQ(whole, c.name);
        EXPECT_FALSE(main);
    }
    EXPECT_TRUE(platform::isMainThread());
}

TEST(Thread, AnExceptionEscapingTheEntryIsReportedWithTheThreadsName)
{
    testing::internal::CaptureStderr();
    // Each thread is joined before the capture ends, so its report is already written.
    platform::startThread("backgroundThread 3", [] { throw std::runtime_error("bad page"); }).join();
    // An int is no std::exception and has no what() text to report.
    platform::startThread("importer", [] { throw 7; }).join();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_THAT(errors, testing::HasSubstr("ondrel: thread \"backgroundThread 3\": bad page"));
    EXPECT_THAT(errors, testing::HasSubstr("ondrel: thread \"importer\": unknown exception"));
}

TEST(Thread, SleepingOnTheFakeClockTakesNoTime)
{
    platform::FakeClock clock;
    // Two clocks are compared: the platform's must move by the full 10 s while the real one barely
    // moves.
    const auto before = platform::Clock::now();
    const auto started = std::chrono::steady_clock::now();
    platform::sleepFor(10s);
    EXPECT_EQ(platform::Clock::now() - before, 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(Thread, ActivityTokensPairBeginAndEnd)
{
    platform::ActivityToken none;
    EXPECT_FALSE(none.active());
    auto monitor = platform::ActivityToken::begin("monitor scanner");
    EXPECT_TRUE(monitor.active());
    EXPECT_EQ(monitor.reason(), "monitor scanner");
    // The move hands the activity over, so only the new holder has something to end.
    platform::ActivityToken kept = std::move(monitor);
    EXPECT_FALSE(monitor.active());
    kept.end();
    EXPECT_FALSE(kept.active());
}
