// One run loop per thread per process, also for a module loaded with dlopen.

#include "platform/foundation/RunLoop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>

using namespace std::chrono_literals;

TEST(LoopModule, AModuleSchedulesOnTheHostsMainLoop)
{
    const char* path = std::getenv("ONDREL_TEST_LOOP_MODULE");
    ASSERT_NE(path, nullptr);
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Schedule = const void* (*)(int*, long);
    auto schedule = reinterpret_cast<Schedule>(dlsym(module, "ondrelTestScheduleTimer"));
    ASSERT_NE(schedule, nullptr) << dlerror();

    // The module shares the host's clock too: its 10 s timer is reached on
    // the host's fake clock without waiting.
    platform::FakeClock clock;
    int fired = 0;
    EXPECT_EQ(schedule(&fired, 10000), &platform::RunLoop::main());
    platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, 9s, false);
    EXPECT_EQ(fired, 0);
    platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, 1s, false);
    EXPECT_EQ(fired, 1);
    dlclose(module);
}
