// What the tests of a cancel look at: the threads and descriptors of the
// process, the files a scan left in its temporary folder, and a call that
// must return in time even when it is stuck for good.

#ifndef ONDREL_TESTS_SCANNERS_CANCEL_CHECKS_HPP
#define ONDREL_TESTS_SCANNERS_CANCEL_CHECKS_HPP

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace cancelcheck {

// How long a call that missed its deadline is given before it counts as
// stuck for good.
constexpr auto kStuck = std::chrono::seconds(10);

inline std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    return names;
}

inline int threads()
{
    return static_cast<int>(entries("/proc/self/task").size());
}

// The process's threads once those that are ending have gone: a thread that
// has handed over its result (a future made ready) still takes a moment to
// leave the list; one still there after `settle` has not ended.
inline int threadsAfterSettling(int expected, std::chrono::milliseconds settle = std::chrono::milliseconds(500))
{
    const auto deadline = std::chrono::steady_clock::now() + settle;
    while (threads() > expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return threads();
}

// The process's open descriptors, each with what it is open on. One closed
// while they are listed (the listing's own among them) is not counted.
inline std::set<std::string> openDescriptors()
{
    std::set<std::string> open;
    for (const std::string& fd : entries("/proc/self/fd")) {
        char target[512] = {};
        const ssize_t length = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
        if (length > 0)
            open.insert(fd + " -> " + std::string(target, static_cast<std::size_t>(length)));
    }
    return open;
}

// The descriptors open now that were not in `before` (the bus's own may
// have gone meanwhile: only new ones count as left behind). The simulated
// bus serves its device nodes' connections on a thread of its own, which
// accepts and closes its side of them a little after the client: what is
// still new after `settle` is left behind.
inline std::vector<std::string> descriptorsLeft(const std::set<std::string>& before,
                                                std::chrono::milliseconds settle = std::chrono::milliseconds(500))
{
    const auto deadline = std::chrono::steady_clock::now() + settle;
    for (;;) {
        std::vector<std::string> left;
        for (const std::string& open : openDescriptors()) {
            if (!before.count(open))
                left.push_back(open);
        }
        if (left.empty() || std::chrono::steady_clock::now() >= deadline)
            return left;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Waits until the reader has filled the pipe whose read end is `fd` and
// waits for room: what it holds no longer grows and is at least half of it.
// A loaded machine may leave the reader without a turn for a while, so a
// pipe that holds little is never taken as full. Answers what it holds,
// less than half of it when `deadline` came first.
inline int waitForAFullPipe(int fd, std::chrono::steady_clock::time_point deadline)
{
    const int capacity = fcntl(fd, F_GETPIPE_SZ);
    int held = -1, before = -2;
    while ((held != before || held < capacity / 2) && std::chrono::steady_clock::now() < deadline) {
        before = held;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (ioctl(fd, FIONREAD, &held) != 0)
            return -1;
    }
    return held;
}

// The files of `folder` that hold data.
inline std::vector<std::string> filesWithData(const std::string& folder)
{
    std::vector<std::string> full;
    for (const std::string& name : entries(folder)) {
        struct stat about {};
        if (stat((folder + "/" + name).c_str(), &about) == 0 && about.st_size > 0)
            full.push_back(name);
    }
    return full;
}

// Runs `call` on a thread of its own and answers what it returned and how
// long it took; the test fails when that is longer than `limit`. A call
// that has not returned after kStuck more is stuck for good (a deadlock
// holds the threads it waits on), so the run ends there with the failure
// instead of hanging.
template <class Call>
auto returnsWithin(std::chrono::milliseconds limit, const char* what, Call call)
{
    const auto start = std::chrono::steady_clock::now();
    auto future = std::async(std::launch::async, std::move(call));
    if (future.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return within " << limit.count() << " ms";
        if (future.wait_for(kStuck) != std::future_status::ready) {
            std::fprintf(stderr, "%s is stuck for good: the run ends here\n", what);
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
    auto answer = future.get();
    return std::make_pair(answer, std::chrono::steady_clock::now() - start);
}

}  // namespace cancelcheck

#endif
