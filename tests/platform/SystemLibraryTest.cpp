#include "platform/foundation/SystemLibrary.hpp"

#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

using platform::SystemLibrary;
using testing::HasSubstr;
using testing::Not;

TEST(SystemLibrary, ResolvesFunctionsOfAnInstalledLibrary)
{
    SystemLibrary libc("libc.so.6");
    pid_t (*processId)() = nullptr;
    ASSERT_TRUE(libc.resolve("getpid", processId));
    EXPECT_EQ(processId(), ::getpid());
}

TEST(SystemLibrary, SaysWhatIsMissing)
{
    testing::internal::CaptureStderr();
    SystemLibrary missing("libondrel-no-such-library.so.9");
    int (*function)() = nullptr;
    EXPECT_FALSE(missing.resolve("first", function));
    EXPECT_EQ(function, nullptr);
    EXPECT_FALSE(missing.resolve("second", function));
    SystemLibrary libc("libc.so.6");
    EXPECT_FALSE(libc.resolve("ondrel_no_such_function", function));
    const std::string said = testing::internal::GetCapturedStderr();

    // The missing library is said once, however often it is asked for.
    EXPECT_THAT(said, testing::StartsWith("libondrel-no-such-library.so.9: "));
    EXPECT_EQ(said.substr(said.find('\n') + 1), "libc.so.6: no function ondrel_no_such_function\n");
}

// The libraries behind property lists and fonts are opened when first used:
// a program that starts, reads no list and draws no text never maps them.
TEST(SystemLibrary, ProgramsStartWithoutTheLibrariesOfUnusedFeatures)
{
    const auto loaded =
        testsupport::run("LD_DEBUG=libs " + testsupport::quoted(testsupport::fromEnvironment("ONDREL_IMGTOOL")) +
                         " 2>&1 >/dev/null");
    ASSERT_THAT(loaded.output, HasSubstr("libstdc++"));  // the loader did report what it loaded
    for (const char* library : {"libxml2", "libicuuc", "libfontconfig", "libfreetype"}) {
        SCOPED_TRACE(library);
        EXPECT_THAT(loaded.output, Not(HasSubstr(library)));
    }
}
