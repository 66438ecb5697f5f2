// The driver script's lock: a main-thread request that waits for it while
// the page thread holds it in a page event keeps serving the main run loop's
// posted calls, so an event that waits for the main thread goes on.

#include "ScriptedTestSupport.hpp"

#include "platform/foundation/RunLoop.hpp"
#include "scanners/scripted/ScannerManagerVH2.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Waits (at most `limit`) until `flag` is set.
bool waitFor(const std::atomic<bool>& flag, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!flag && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return flag;
}

TEST(ScriptLock, AMainThreadRequestServesPostedCallsWhileItWaits)
{
    scriptedtest::ScriptBundle bundle(R"(
resolution = {}
function resolution:getValue() return 300 end
function startScan() return 0 end
function readData()
  scanPushRawDataPrepare(100, 8, 4, 1, false)
  scanPushRawData('abcd')
  scanPushRawDataFinalize(0)
  return 0
end
)");
    ScannerManagerVH2 backend(bundle.path());
    backend.initScanner();
    platform::RunLoop::main();

    std::atomic<bool> inEvent{false}, asking{false}, served{false};
    scriptedtest::PageRecorder recorder;
    recorder.onNewData = [&] {
        inEvent = true;
        if (!waitFor(asking, 10000ms))
            return;
        std::this_thread::sleep_for(20ms);  // the main thread is waiting for the lock by now
        platform::performOnMainThread([&served] { served = true; }, false);
        waitFor(served, 5000ms);
    };
    ASSERT_EQ(backend.startScan(&recorder, 1, false), ScanResultOK);
    ASSERT_TRUE(waitFor(inEvent, 10000ms));
    asking = true;
    EXPECT_EQ(backend.getResolution()->GetVal(), 300);  // waits for the page thread's lock
    EXPECT_TRUE(served) << "the page event's call to the main thread was not served while it waited";
    EXPECT_EQ(recorder.waitForScanDone(), ScanResultOK);
}

}  // namespace
