// The driver script's lock, and waiting for it on the main thread.

#include "scanners/scripted/ScriptState.hpp"

#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Thread.hpp"

#include <chrono>

namespace {

// How long one turn of the main loop waits before the lock is tried again:
// short, since a release of the lock does not wake the loop.
constexpr auto kLockPollInterval = std::chrono::milliseconds(2);

// Waits for the lock on the main thread, serving the main loop's posted calls.
void lockServingMainLoop(std::recursive_mutex& mutex)
{
    platform::RunLoop& loop = platform::RunLoop::main();
    static std::once_flag commonMode;
    std::call_once(commonMode, [&loop] { loop.addCommonMode(kScriptLockWaitMode); });
    while (!mutex.try_lock())
        loop.runMode(kScriptLockWaitMode, kLockPollInterval, true);
}

}  // namespace

std::recursive_mutex& scriptMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

DriverScriptState& driverScript()
{
    static DriverScriptState state;
    return state;
}

ScriptLock::ScriptLock()
{
    std::recursive_mutex& mutex = scriptMutex();
    if (mutex.try_lock())
        return;
    if (platform::isMainThread())
        lockServingMainLoop(mutex);
    else
        mutex.lock();
}

ScriptLock::~ScriptLock()
{
    scriptMutex().unlock();
}
