// The USB access layer on the simulated bus: names, the open table,
// transfers and their faults, and interrupt reads on the run loop.

#include "BusFixture.hpp"
#include "MainLoop.hpp"

#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Timer.hpp"
#include "scanners/usb/VeltUsb.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using scannersim::Bytes;
using scannersim::Fault;
using scannersim::kBulkIn;
using scannersim::kBulkOut;
using scannersim::kInterruptIn;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

TEST(VeltUsb, TurnsUserClientResultsIntoStatuses)
{
    const struct {
        std::uint32_t result;
        SANE_Status status;
    } cases[] = {
        {0, SANE_STATUS_GOOD},
        {0xE00002C5, SANE_STATUS_ACCESS_DENIED},  // exclusive access
        {0xE000404F, SANE_STATUS_IO_ERROR},       // pipe stalled
        {0xE000405F, SANE_STATUS_IO_ERROR},
        {0xE0004051, SANE_STATUS_EOF},            // transaction timed out
        {0xE00002E8, SANE_STATUS_INVALID},        // overrun: any other code
        {0xE00002BC, SANE_STATUS_INVALID},
        {1, SANE_STATUS_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(darwin_to_errno(static_cast<std::int32_t>(c.result)), c.status);
    }
}

using VeltUsbBus = BusTest;

TEST_F(VeltUsbBus, OpensOnlyTheExactNameOfAnAttachedDevice)
{
    scannersim::UsbScanner& scanner = plugUsb(1);
    ASSERT_EQ(scanner.name(), "1a100000");
    velt_usb_init();
    int number = -1;
    EXPECT_EQ(velt_usb_open("1A100000", &number), SANE_STATUS_INVALID);
    EXPECT_EQ(velt_usb_open("1a900000", &number), SANE_STATUS_INVALID);  // no device there
    scanner.setClaimedElsewhere(true);
    EXPECT_EQ(velt_usb_open("1a100000", &number), SANE_STATUS_DEVICE_BUSY);
    scanner.setClaimedElsewhere(false);
    ASSERT_EQ(velt_usb_open("1a100000", &number), SANE_STATUS_GOOD);
    int vendor = 0, product = 0;
    EXPECT_EQ(velt_usb_get_vendor_product(number, &vendor, &product), SANE_STATUS_GOOD);
    EXPECT_EQ(vendor, scanner.profile().usbVendor);
    EXPECT_EQ(product, scanner.profile().usbProduct);
    velt_usb_close(number);
}

// Each number is the table's length at the open; a slot closed out of turn
// stays, so the numbers after it keep their devices.
TEST_F(VeltUsbBus, HandsOutTableSlotsAndKeepsThemValid)
{
    scannersim::UsbScanner& first = plugUsb(1);
    scannersim::UsbScanner& second = plugUsb(2);
    scannersim::UsbScanner& third = plugUsb(3);
    const int a = openUsb(first);
    const int b = openUsb(second);
    const int c = openUsb(third);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);

    velt_usb_close(c);
    int again = -1;
    ASSERT_EQ(velt_usb_open(third.name().c_str(), &again), SANE_STATUS_GOOD);
    EXPECT_EQ(again, c);

    testing::internal::CaptureStderr();
    velt_usb_close(b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "TODO: not last open usb device\n");
    // The closed slot answers like a bad number; the one after it still works.
    std::uint8_t byte = 0;
    std::size_t count = 1;
    EXPECT_EQ(velt_usb_read_bulk(b, &byte, &count), SANE_STATUS_INVALID);
    third.send(kBulkIn, {0x42});
    count = 1;
    EXPECT_EQ(velt_usb_read_bulk(c, &byte, &count), SANE_STATUS_GOOD);
    EXPECT_EQ(byte, 0x42);
    int later = -1;
    ASSERT_EQ(velt_usb_open(second.name().c_str(), &later), SANE_STATUS_GOOD);
    EXPECT_EQ(later, c + 1);
    velt_usb_close(later);
    velt_usb_close(c);
}

TEST_F(VeltUsbBus, RefusesBadDeviceNumbers)
{
    for (int number : {-1, 1000}) {
        SCOPED_TRACE(number);
        std::uint8_t byte = 0;
        std::size_t count = 1;
        int vendor = 0, product = 0;
        EXPECT_EQ(velt_usb_read_bulk(number, &byte, &count), SANE_STATUS_INVALID);
        EXPECT_EQ(velt_usb_read_int(number, &byte, &count), SANE_STATUS_INVALID);
        EXPECT_EQ(velt_usb_write_bulk(number, &byte, &count), SANE_STATUS_INVALID);
        EXPECT_EQ(velt_usb_control_msg(number, 0x80, 0, 0, 0, 1, &byte), SANE_STATUS_INVALID);
        EXPECT_EQ(velt_usb_reset(number), SANE_STATUS_INVALID);
        EXPECT_EQ(velt_usb_clear_halt(number), SANE_STATUS_INVALID);
        EXPECT_EQ(velt_usb_get_vendor_product(number, &vendor, &product), SANE_STATUS_INVALID);
        velt_usb_close(number);
    }
}

std::vector<std::string> attached;
SANE_Status attachStatus = SANE_STATUS_GOOD;

SANE_Status recordAttach(const char* name)
{
    attached.emplace_back(name);
    return attachStatus;
}

TEST_F(VeltUsbBus, FindsKnownDevicesInLocationOrderEvenOnceUnplugged)
{
    scannersim::DeviceProfile profile = scannersim::familyProfile(scannersim::Framing::Avision);
    profile.usbProduct = 0x7E57;
    plugUsb(5, profile);
    scannersim::UsbScanner& lower = plugUsb(4, profile);
    velt_usb_init();

    attached.clear();
    attachStatus = SANE_STATUS_GOOD;
    EXPECT_EQ(velt_usb_find_devices(profile.usbVendor, 0x7E58, recordAttach), SANE_STATUS_GOOD);
    EXPECT_TRUE(attached.empty());

    attachStatus = SANE_STATUS_IO_ERROR;
    EXPECT_EQ(velt_usb_find_devices(profile.usbVendor, 0x7E57, recordAttach), SANE_STATUS_IO_ERROR);
    EXPECT_THAT(attached, ElementsAre("1a400000", "1a500000"));

    unplug(lower);
    velt_usb_init();
    attached.clear();
    attachStatus = SANE_STATUS_GOOD;
    velt_usb_find_devices(profile.usbVendor, 0x7E57, recordAttach);
    EXPECT_THAT(attached, ElementsAre("1a400000", "1a500000"));
    int number = -1;
    EXPECT_EQ(velt_usb_open("1a400000", &number), SANE_STATUS_INVALID);
}

TEST_F(VeltUsbBus, WritesAndReadsTheBulkPipes)
{
    scannersim::UsbScanner& scanner = plugUsb(1);
    const int number = openUsb(scanner);
    const std::uint8_t command[10] = {0x00};
    std::size_t count = sizeof command;
    EXPECT_EQ(velt_usb_write_bulk(number, command, &count), SANE_STATUS_GOOD);
    EXPECT_EQ(count, 10u);
    std::uint8_t status[4] = {0xFF};
    count = sizeof status;
    EXPECT_EQ(velt_usb_read_bulk(number, status, &count), SANE_STATUS_GOOD);
    EXPECT_EQ(count, 1u);  // the model's status byte
    EXPECT_EQ(status[0], 0);
    EXPECT_THAT(log(), ElementsAre("out 02 00000000000000000000", "in 81 00"));
}

TEST_F(VeltUsbBus, ReportsAnOverrunWithItsCount)
{
    scannersim::UsbScanner& scanner = plugUsb(1);
    const int number = openUsb(scanner);
    scanner.send(kBulkIn, Bytes(40, 0x5A));
    scanner.inject(kBulkIn, {Fault::Overrun});
    std::uint8_t buffer[16] = {};
    std::size_t count = sizeof buffer;
    EXPECT_EQ(velt_usb_read_bulk(number, buffer, &count), SANE_STATUS_INVALID);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(buffer[15], 0x5A);
}

// A device that overruns reads of image data (more than the 64 KiB asked,
// which the bus carries in several request blocks): three overruns after 40
// good reads each end with an overrun and the bytes that came, and the
// reads after them work.
TEST_F(VeltUsbBus, SurvivesOverrunsOfLongReads)
{
    scannersim::UsbScanner& scanner = plugUsb(1);
    const int number = openUsb(scanner);
    constexpr std::size_t kRead = 65536;
    std::vector<std::uint8_t> buffer(kRead);
    for (int read = 0; read < 46; ++read) {
        SCOPED_TRACE(read);
        const bool overrun = read >= 40 && read < 43;
        scanner.send(kBulkIn, Bytes(kRead + (overrun ? 512 : 0), static_cast<std::uint8_t>(read)));
        if (overrun)
            scanner.inject(kBulkIn, {Fault::Overrun});
        std::size_t count = kRead;
        EXPECT_EQ(velt_usb_read_bulk(number, buffer.data(), &count), overrun ? SANE_STATUS_INVALID : SANE_STATUS_GOOD);
        EXPECT_EQ(count, kRead);
        EXPECT_EQ(buffer[kRead - 1], static_cast<std::uint8_t>(read));
    }
}

// A read that asks for more than the device has (the last block of a
// compressed page, whose length only its header tells) ends with the data:
// the request blocks after the short one are cancelled, as usbfs cancels
// them, so that the command's status the device sends next is left for the
// read that asks for it instead of being swallowed by this one. The second
// read gives up after a second where the status never comes.
TEST_F(VeltUsbBus, AShortReadLeavesWhatTheDeviceSendsNextForTheNextRead)
{
    scannersim::UsbScanner& scanner = plugUsb(1);
    const int number = openUsb(scanner);
    velt_usb_set_timeout(1000);
    const struct {
        std::size_t data;  // what the device has for the long read
        std::size_t asked;
    } cases[] = {
        {16384 + 1000, 40000},  // the second of three request blocks ends short
        {100, 40000},           // the first of three
        {16384 + 1000, 32768},  // the last block ends short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        scanner.send(kBulkIn, Bytes(c.data, 0x11));
        scanner.send(kBulkIn, {0x00, 0x00, 0x02});
        std::vector<std::uint8_t> buffer(c.asked, 0xEE);
        std::size_t count = buffer.size();
        EXPECT_EQ(velt_usb_read_bulk(number, buffer.data(), &count), SANE_STATUS_GOOD);
        EXPECT_EQ(count, c.data);
        EXPECT_EQ(buffer[c.data - 1], 0x11);
        EXPECT_EQ(buffer[c.data], 0xEE);
        std::uint8_t status[64] = {};
        count = sizeof status;
        EXPECT_EQ(velt_usb_read_bulk(number, status, &count), SANE_STATUS_GOOD);
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(status[2], 0x02);
    }
}

// A read the time-out ends in the middle (its second request block gets no
// answer) reports the bytes that came before: the rest of the device's data
// is what the next read gets, none of them lost or taken twice. The block
// behind the silent one waits its turn rather than taking data past it.
TEST_F(VeltUsbBus, AReadTheTimeOutEndsReportsWhatCame)
{
    scannersim::UsbScanner& scanner = plugUsb(1);
    const int number = openUsb(scanner);
    velt_usb_set_timeout(300);
    Bytes data(40000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 / 1000);
    scanner.send(kBulkIn, data);
    scanner.inject(kBulkIn, {Fault::Pass, Fault::Silence});
    std::vector<std::uint8_t> buffer(data.size());
    std::size_t count = buffer.size();
    EXPECT_EQ(velt_usb_read_bulk(number, buffer.data(), &count), SANE_STATUS_EOF);
    ASSERT_EQ(count, 16384u);  // the first request block's
    std::size_t more = buffer.size() - count;
    EXPECT_EQ(velt_usb_read_bulk(number, buffer.data() + count, &more), SANE_STATUS_GOOD);
    EXPECT_EQ(count + more, data.size());
    EXPECT_TRUE(Bytes(buffer.begin(), buffer.end()) == data);
}

TEST_F(VeltUsbBus, ClearsAStalledPipeSoTheNextReadWorks)
{
    scannersim::UsbScanner& scanner = plugUsb(1);
    const int number = openUsb(scanner);
    scanner.inject(kBulkIn, {Fault::Stall});
    std::uint8_t buffer[8] = {};
    std::size_t count = sizeof buffer;
    EXPECT_EQ(velt_usb_read_bulk(number, buffer, &count), SANE_STATUS_IO_ERROR);
    EXPECT_EQ(count, 0u);
    scanner.send(kBulkIn, {1, 2, 3});
    count = sizeof buffer;
    EXPECT_EQ(velt_usb_read_bulk(number, buffer, &count), SANE_STATUS_GOOD);
    EXPECT_EQ(count, 3u);
    EXPECT_THAT(log(), ElementsAre("in 81 - [stall]", "ctrl 00 0201000081000000", "in 81 010203"));
}

TEST_F(VeltUsbBus, AWriteThatTimesOutKeepsItsCount)
{
    scannersim::UsbScanner& scanner = plugUsb(1);
    const int number = openUsb(scanner);
    scanner.inject(kBulkOut, {Fault::Silence});
    velt_usb_set_timeout(200);
    const std::uint8_t data[10] = {};
    std::size_t count = sizeof data;
    EXPECT_EQ(velt_usb_write_bulk(number, data, &count), SANE_STATUS_EOF);
    EXPECT_EQ(count, 10u);

    // A stalled write is cleared and counts nothing.
    scanner.inject(kBulkOut, {Fault::Stall});
    count = sizeof data;
    EXPECT_EQ(velt_usb_write_bulk(number, data, &count), SANE_STATUS_IO_ERROR);
    EXPECT_EQ(count, 0u);
    count = sizeof data;
    EXPECT_EQ(velt_usb_write_bulk(number, data, &count), SANE_STATUS_GOOD);
}

TEST_F(VeltUsbBus, ClearsBothBulkPipesAndResets)
{
    scannersim::UsbScanner& scanner = plugUsb(1);
    const int number = openUsb(scanner);
    EXPECT_EQ(velt_usb_clear_halt(number), SANE_STATUS_GOOD);
    EXPECT_THAT(log(), ElementsAre("ctrl 00 0201000081000000", "ctrl 00 0201000002000000"));
    EXPECT_EQ(velt_usb_reset(number), SANE_STATUS_GOOD);
    EXPECT_EQ(scanner.resets(), 1);
    scanner.send(kBulkIn, {7});
    std::uint8_t byte = 0;
    std::size_t count = 1;
    EXPECT_EQ(velt_usb_read_bulk(number, &byte, &count), SANE_STATUS_GOOD);
    EXPECT_EQ(byte, 7);
}

TEST_F(VeltUsbBus, SendsControlRequests)
{
    scannersim::UsbScanner& scanner = plugUsb(1);
    const int number = openUsb(scanner);
    std::uint8_t status[2] = {};
    EXPECT_EQ(velt_usb_control_msg(number, 0x80, 0x00, 0, 0, 2, status), SANE_STATUS_GOOD);  // GET_STATUS
    EXPECT_EQ(status[0], 0x01);
    EXPECT_EQ(velt_usb_control_msg(number, 0x40, 0x77, 0, 0, 0, nullptr), SANE_STATUS_IO_ERROR);  // stalled
    EXPECT_THAT(log(), ElementsAre("ctrl 00 80000000000002000100", "ctrl 00 4077000000000000 [stall]"));
}

// The interrupt read waits on this thread's run loop, but in a mode of its
// own: data sent from another thread ends it, and a timer of the thread's
// default mode (on the main thread a Quit, say, that closes the device the
// read uses) does not fire inside it; it fires once the read has returned.
TEST_F(VeltUsbBus, InterruptReadsServeOnlyTheirOwnTransfer)
{
    scannersim::UsbScanner& scanner = plugUsb(1);
    const int number = openUsb(scanner);
    velt_usb_set_timeout(5000);
    int fired = 0;
    auto timer = platform::Timer::schedule(std::chrono::milliseconds(20), false, [&](platform::Timer&) { ++fired; });
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        scanner.send(kInterruptIn, {0x08});
    });
    std::uint8_t buffer[8] = {};
    std::size_t count = sizeof buffer;
    EXPECT_EQ(velt_usb_read_int(number, buffer, &count), SANE_STATUS_GOOD);
    device.join();
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(buffer[0], 0x08);
    EXPECT_TRUE(testsupport::serveMainUntil([&] { return fired == 1; }, platform::kDefaultRunLoopMode,
                                            std::chrono::seconds(5)));
}

TEST_F(VeltUsbBus, ASilentInterruptReadEndsAfterTheTimeOut)
{
    scannersim::UsbScanner& scanner = plugUsb(1);
    const int number = openUsb(scanner);
    velt_usb_set_timeout(300);
    int fired = 0;
    auto timer = platform::Timer::schedule(std::chrono::milliseconds(40), true, [&](platform::Timer&) { ++fired; });
    std::uint8_t buffer[8] = {};
    std::size_t count = sizeof buffer;
    const auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    const SANE_Status status = velt_usb_read_int(number, buffer, &count);
    const std::string said = testing::internal::GetCapturedStderr();
    const auto took = std::chrono::steady_clock::now() - start;
    timer->invalidate();
    EXPECT_EQ(status, SANE_STATUS_GOOD);
    EXPECT_EQ(count, 0u);
    EXPECT_THAT(said, HasSubstr("usb_bulk_read: input timed out / not completed"));
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(fired, 0);
    EXPECT_THAT(log(), ElementsAre("in 83 - [discarded]"));
}

// What a bulk read on a thread of its own ended with.
struct ReadEnd {
    SANE_Status status = SANE_STATUS_GOOD;
    std::size_t count = 0;
    std::chrono::steady_clock::duration took{};
};

// A bulk read of device `number` that `scanner` never answers, on a thread
// of its own, with a time-out of `timeoutMs`.
std::future<ReadEnd> silentRead(scannersim::UsbScanner& scanner, int number, int timeoutMs)
{
    scanner.inject(kBulkIn, {Fault::Silence});
    velt_usb_set_timeout(timeoutMs);
    return std::async(std::launch::async, [number] {
        std::uint8_t buffer[64] = {};
        ReadEnd end;
        end.count = sizeof buffer;
        const auto start = std::chrono::steady_clock::now();
        end.status = velt_usb_read_bulk(number, buffer, &end.count);
        end.took = std::chrono::steady_clock::now() - start;
        return end;
    });
}

// Ends `reading`, a silent read, with `end` once it is seen waiting: how it
// ended, or nothing (the test failing) when it did not wait or `end` did not
// end it within 2 s.
std::optional<ReadEnd> endTheWaitingRead(std::future<ReadEnd>& reading, const std::function<void()>& end)
{
    using namespace std::chrono_literals;
    std::this_thread::sleep_for(200ms);
    if (reading.wait_for(0s) != std::future_status::timeout) {
        ADD_FAILURE() << "the silent read did not wait";
        return std::nullopt;
    }
    end();
    if (reading.wait_for(2s) != std::future_status::ready) {
        ADD_FAILURE() << "the read did not end";
        return std::nullopt;
    }
    return reading.get();
}

// An abort from another thread ends a bulk read the device never answers,
// and a write and a control request of that device fail at once, without
// reaching it, until the device is resumed; then it is used as before.
TEST_F(VeltUsbBus, AnAbortEndsASilentReadAndRefusesTransfersUntilResumed)
{
    using namespace std::chrono_literals;
    scannersim::UsbScanner& scanner = plugUsb(1);
    const int number = openUsb(scanner);
    auto reading = silentRead(scanner, number, 30000);
    const std::optional<ReadEnd> aborted = endTheWaitingRead(reading, [number] { velt_usb_abort(number); });
    ASSERT_TRUE(aborted);
    EXPECT_NE(aborted->status, SANE_STATUS_GOOD);
    EXPECT_LT(aborted->took, 1s);

    const std::uint8_t data[4] = {1, 2, 3, 4};
    std::size_t count = sizeof data;
    const auto refused = std::chrono::steady_clock::now();
    EXPECT_NE(velt_usb_write_bulk(number, data, &count), SANE_STATUS_GOOD);
    std::uint8_t status2[2] = {};
    EXPECT_NE(velt_usb_control_msg(number, 0x80, 0x00, 0, 0, sizeof status2, status2), SANE_STATUS_GOOD);
    EXPECT_LT(std::chrono::steady_clock::now() - refused, 100ms);

    velt_usb_resume(number);
    EXPECT_EQ(velt_usb_control_msg(number, 0x80, 0x00, 0, 0, sizeof status2, status2), SANE_STATUS_GOOD);
    scanner.send(kBulkIn, {9});
    std::uint8_t byte = 0;
    count = 1;
    EXPECT_EQ(velt_usb_read_bulk(number, &byte, &count), SANE_STATUS_GOOD);
    EXPECT_EQ(byte, 9);
    // Nothing refused reached the device.
    EXPECT_THAT(log(), ElementsAre("in 81 - [discarded]", "ctrl 00 80000000000002000100", "in 81 09"));
}

// A device that does not answer is not gone: its read ends with the
// time-out. Pulled out while a read of it waits, it ends that read at once,
// and the layer knows it gone; its transfers fail at once from then on.
// Plugged back in, it opens under a number of its own and is not gone.
TEST_F(VeltUsbBus, ADevicePulledOutEndsAWaitingReadAndIsGone)
{
    using namespace std::chrono_literals;
    scannersim::UsbScanner& scanner = plugUsb(1);
    const int number = openUsb(scanner);
    auto timedOut = silentRead(scanner, number, 300);
    ASSERT_EQ(timedOut.wait_for(5s), std::future_status::ready) << "the time-out did not end the read";
    EXPECT_EQ(timedOut.get().status, SANE_STATUS_EOF);
    EXPECT_FALSE(velt_usb_gone(number));

    auto waiting = silentRead(scanner, number, 30000);
    const std::optional<ReadEnd> pulledOut = endTheWaitingRead(waiting, [this, &scanner] { unplug(scanner); });
    ASSERT_TRUE(pulledOut);
    EXPECT_NE(pulledOut->status, SANE_STATUS_GOOD);
    EXPECT_EQ(pulledOut->count, 0u);
    EXPECT_TRUE(velt_usb_gone(number));
    const std::uint8_t data[4] = {1, 2, 3, 4};
    std::size_t written = sizeof data;
    const auto refused = std::chrono::steady_clock::now();
    EXPECT_NE(velt_usb_write_bulk(number, data, &written), SANE_STATUS_GOOD);
    EXPECT_LT(std::chrono::steady_clock::now() - refused, 1s);
    EXPECT_TRUE(velt_usb_gone(number));

    scannersim::UsbScanner& back = plugUsb(1);
    const int again = openUsb(back);
    EXPECT_NE(again, number);
    EXPECT_FALSE(velt_usb_gone(again));
    back.send(kBulkIn, {9});
    std::uint8_t byte = 0;
    std::size_t one = 1;
    EXPECT_EQ(velt_usb_read_bulk(again, &byte, &one), SANE_STATUS_GOOD);
    EXPECT_EQ(byte, 9);
}

}  // namespace
