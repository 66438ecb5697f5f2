// The Posix module's environment shared by Lua states on two threads.
//
// Each thread adds variables of its own, so setenv keeps growing and moving
// the environment while the other thread reads it, and each reads the
// other's newest variable, whose text the other thread's setenv allocated.
// Only the module's lock orders that allocation before the read: without it
// ThreadSanitizer (this file runs in its build) reports the race.

#include "ModuleState.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

constexpr int kVariables = 400;

std::string prefix(int thread)
{
    return "ONDREL_POSIX_THREAD" + std::to_string(thread) + "_";
}

}  // namespace

TEST(PosixModule, EnvironmentIsSharedSafelyByStatesOnTwoThreads)
{
    // The states are made first: opening Lua's package library reads the
    // environment with a plain getenv, which no lock of the module's covers.
    ModuleState states[2];
    auto work = [&states](int thread, std::string& failure) {
        const std::string own = prefix(thread), other = prefix(1 - thread);
        failure = states[thread].run("for i = 1, " + std::to_string(kVariables) + " do\n"
                                     "  local name = '" + own + "' .. i\n"
                                     "  Posix.setenv(name, 'value' .. i)\n"
                                     "  assert(Posix.getenv(name) == 'value' .. i, name)\n"
                                     "  assert(Posix.getenv('" + own + "1') == 'value1')\n"
                                     "  local theirs = Posix.getenv('" + other + "' .. i)\n"
                                     "  assert(theirs == nil or theirs == 'value' .. i, theirs)\n"
                                     "end");
    };
    std::string failures[2];
    std::thread first(work, 0, std::ref(failures[0])), second(work, 1, std::ref(failures[1]));
    first.join();
    second.join();
    EXPECT_EQ(failures[0], "");
    EXPECT_EQ(failures[1], "");
    for (int thread = 0; thread < 2; ++thread)
        for (int i = 1; i <= kVariables; ++i)
            unsetenv((prefix(thread) + std::to_string(i)).c_str());
}
