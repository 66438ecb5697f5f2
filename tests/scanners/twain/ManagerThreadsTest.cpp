// A source's messages reach its application from the source's own thread,
// through the manager, while the application goes on calling the manager.

#include "platform/foundation/RunLoop.hpp"
#include "scanners/twain/TWAINHandler.hpp"

#include "TwainTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Received {
    std::mutex lock;
    std::vector<TW_UINT16> messages;
    std::vector<bool> fromMain;
    std::vector<TW_UINTPTR> refCons;
};

Received* received = nullptr;
std::thread::id mainThread;

TW_UINT16 record(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32, TW_UINT16, TW_UINT16 MSG, TW_MEMREF data)
{
    EXPECT_NE(origin, nullptr);
    EXPECT_NE(destination, nullptr);
    const bool onMain = std::this_thread::get_id() == mainThread;
    // The application's side of the hand-off: the message moves to the main thread.
    platform::performOnMainThread(
        [MSG, onMain, refCon = reinterpret_cast<TW_UINTPTR>(data)] {
            std::lock_guard hold(received->lock);
            received->messages.push_back(MSG);
            received->fromMain.push_back(onMain);
            received->refCons.push_back(refCon);
        },
        false);
    return TWRC_SUCCESS;
}

TEST(TwainManagerThreads, DeliversTheSourcesMessagesFromItsThread)
{
    mainThread = std::this_thread::get_id();
    Received messages;
    received = &messages;
    twaintest::TestSourceSetup setup({{"P5", 16, 6}}, "close-request");
    twaintest::TestHandler handler("Threads");
    ASSERT_EQ(handler.selectDS(MSG_GETFIRST), TWRC_SUCCESS);
    ASSERT_EQ(handler.openDS(), TWRC_SUCCESS);
    ASSERT_EQ(handler.registerCallback(record, 4711), TWRC_SUCCESS);
    TW_USERINTERFACE ui{1, 0, nullptr};
    ASSERT_EQ(handler.enableDS(&ui), TWRC_SUCCESS);

    auto count = [&messages] {
        std::lock_guard hold(messages.lock);
        return messages.messages.size();
    };
    // The manager keeps serving the main thread meanwhile.
    std::atomic<int> statusCalls{0};
    ASSERT_TRUE(twaintest::runMainLoopUntil([&] {
        TW_STATUS status{};
        handler.messageDS(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        ++statusCalls;
        return count() >= 1;
    }));

    // The page, then the end of the batch, after which the source asks to close.
    TW_IMAGEINFO info{};
    ASSERT_EQ(handler.messageDS(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    std::vector<TW_UINT8> page(16 * 6);
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, TW_UINT32(page.size()), page.data()};
    EXPECT_EQ(handler.messageDS(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_XFERDONE);
    TW_PENDINGXFERS pending{};
    ASSERT_EQ(handler.messageDS(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0);
    ASSERT_TRUE(twaintest::runMainLoopUntil([&] { return count() >= 2; }));

    std::lock_guard hold(messages.lock);
    EXPECT_EQ(messages.messages, (std::vector<TW_UINT16>{MSG_XFERREADY, MSG_CLOSEDSREQ}));
    EXPECT_EQ(messages.fromMain, (std::vector<bool>{false, false}));
    EXPECT_EQ(messages.refCons, (std::vector<TW_UINTPTR>{4711, 4711}));
    EXPECT_GT(statusCalls.load(), 0);
    received = nullptr;
}

}  // namespace
