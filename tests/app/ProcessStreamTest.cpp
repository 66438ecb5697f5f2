// The process stream: a child's output read through an input stream, its
// input written through the buffer.

#include "app/output/ProcessStream.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string readAll(std::istream& in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> openDescriptors()
{
    std::vector<std::string> fds;
    DIR* dir = opendir("/proc/self/fd");
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
            fds.emplace_back(entry->d_name);
    closedir(dir);
    return fds;
}

}  // namespace

TEST(ProcessStream, EveryByteValueGoesThroughCat)
{
    std::string bytes;
    for (int round = 0; round < 8; ++round)
        for (int b = 0; b < 256; ++b)
            bytes += char(b);
    Utility::pistream cat("cat", "cat", nullptr);
    ASSERT_EQ(cat.rdbuf()->xsputn(bytes.data(), std::streamsize(bytes.size())), std::streamsize(bytes.size()));
    // Writing the end-of-file value closes cat's input, so cat ends its output.
    EXPECT_EQ(cat.rdbuf()->overflow(std::char_traits<char>::eof()), std::char_traits<char>::eof());
    EXPECT_EQ(readAll(cat), bytes);
}

TEST(ProcessStream, ByteBeforeTheCurrentOneCanBePutBack)
{
    Utility::pistream echo("/bin/echo", "echo", "-n", "a\xff" "b", nullptr);
    EXPECT_EQ(echo.get(), 'a');
    EXPECT_EQ(echo.get(), 0xff);  // a byte, not the end of the stream
    EXPECT_TRUE(echo.unget());
    EXPECT_EQ(echo.get(), 0xff);
    EXPECT_EQ(echo.get(), 'b');
    EXPECT_EQ(echo.get(), std::char_traits<char>::eof());
}

TEST(ProcessStream, ArgumentsReachTheProgram)
{
    Utility::pistream sh("sh", "sh", "-c", "printf '%s|' \"$0\" \"$@\"", "zero", "one two", "", nullptr);
    EXPECT_EQ(readAll(sh), "zero|one two||");
}

TEST(ProcessStream, MissingProgramGivesEndOfFileAndOneMessage)
{
    testing::internal::CaptureStderr();
    {
        Utility::pistream missing("ondrel-no-such-program", "missing", nullptr);
        EXPECT_EQ(readAll(missing), "");
    }
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, "ondrel-no-such-program: No such file or directory\n");
}

TEST(ProcessStream, WritingToAnEndedChildFailsQuietly)
{
    Utility::pistream done("true", "true", nullptr);
    EXPECT_EQ(readAll(done), "");  // true has ended: its output is closed
    // The kernel may release the child's input a moment after its output, so
    // a first block can still land in the pipe; more than the pipe holds
    // cannot, and the writes fail rather than wait.
    const std::string block(1 << 16, 'x');
    int written = 0;
    while (written < 64 && done.rdbuf()->xsputn(block.data(), std::streamsize(block.size())) != 0)
        ++written;
    EXPECT_LT(written, 64);
    EXPECT_EQ(done.rdbuf()->overflow('x'), std::char_traits<char>::eof());
}

// The child gets the default SIGPIPE back: closing our end stops a writer
// that never ends, quietly, and the destructor's wait returns.
TEST(ProcessStream, EndlessWriterStopsWhenTheStreamCloses)
{
    testing::internal::CaptureStderr();
    {
        Utility::pistream yes("yes", "yes", nullptr);
        std::string line;
        std::getline(yes, line);
        EXPECT_EQ(line, "y");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ProcessStream, DestructionWaitsForTheChild)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string mark = std::string(tmp && *tmp ? tmp : "/tmp") + "/pistream-XXXXXX";
    close(mkstemp(mark.data()));
    {
        Utility::pistream slow("sh", "sh", "-c", "sleep 0.2; rm \"$0\"", mark.c_str(), nullptr);
    }
    EXPECT_NE(access(mark.c_str(), F_OK), 0);  // the child got to its last step
}

namespace {
void onAlarm(int) {}
}  // namespace

// Signals arriving while the stream waits for data interrupt the read; the
// stream goes on reading instead of taking that for the end.
TEST(ProcessStream, InterruptedReadsAreRetried)
{
    struct sigaction alarm {}, previous{};
    alarm.sa_handler = onAlarm;  // no SA_RESTART: reads return EINTR
    sigaction(SIGALRM, &alarm, &previous);
    itimerval every20ms{{0, 20000}, {0, 20000}}, off{};
    setitimer(ITIMER_REAL, &every20ms, nullptr);
    std::string line;
    {
        Utility::pistream late("sh", "sh", "-c", "sleep 0.3; echo late", nullptr);
        std::getline(late, line);
    }
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(line, "late");
}

// Many threads starting children at once: each child sees only its own
// pipes (the same descriptors as a child started alone), and no descriptor
// outlives its stream.
TEST(ProcessStream, ThreadsStartingChildrenLeakNoDescriptors)
{
    const auto listing = [] {
        Utility::pistream ls("ls", "ls", "/proc/self/fd", nullptr);
        return readAll(ls);
    };
    // What a child started alone sees: its standard three, the listing's own
    // descriptor and whatever the test process inherited itself.
    const std::string alone = listing();
    const std::vector<std::string> before = openDescriptors();

    constexpr int kThreads = 8, kChildren = 50;
    std::vector<std::string> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int c = 0; c < kChildren; ++c) {
                const std::string fds = listing();
                if (fds != alone && seen[t].empty())
                    seen[t] = fds;
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(seen[t], "") << "thread " << t << " child saw descriptors " << seen[t];
    EXPECT_EQ(openDescriptors(), before);
}
