// The SCSI layer on the simulated bus: names, finding devices, commands over
// SG_IO with their sense going to the open's handler; and sg3-utils and
// usbutils reading the simulated scanners as they would real ones.

#include "BusFixture.hpp"

#include "TestSupport.hpp"
#include "scanners/driver/SaneiScsi.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

using scannersim::Bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// The find callback is given a name and no user pointer, so results gather in this shared vector.
// Clear it before each search, or names from the previous one stay in.
std::vector<std::string> found;

SANE_Status recordFound(const char* name)
{
    found.emplace_back(name);
    return SANE_STATUS_GOOD;
}

// A judge from outside runs with umockdev's preload alone: it is not built
// with the sanitizers. Its output and error, merged.
testsupport::CommandResult runJudge(const std::string& command)
{
    std::string preload;
    // getenv gives null when the variable is unset; preload then stays empty and the command runs
    // with an empty LD_PRELOAD.
    if (const char* list = std::getenv("LD_PRELOAD")) {
        std::string all = list;
        // Splits the list at colons. min turns npos into the list's size, so the last entry needs
        // no colon after it: for "a.so:b.so" (9 characters) end is 4, then 9, and start becomes
        // 10, which ends the loop.
        for (std::size_t start = 0; start <= all.size();) {
            const std::size_t end = std::min(all.find(':', start), all.size());
            const std::string entry = all.substr(start, end - start);
            if (entry.find("umockdev") != std::string::npos)
                preload = entry;
            start = end + 1;
        }
    }
    // The assignment prefix holds for this one command, so the test process keeps its own
    // environment.
    return testsupport::run("LD_PRELOAD=" + testsupport::quoted(preload) + " " + command, true);
}

// For commands that must succeed; a test that expects a failing status calls runJudge itself. It
// uses EXPECT because ASSERT cannot be used in a function that returns a value.
std::string judgeOutput(const std::string& command)
{
    const testsupport::CommandResult result = runJudge(command);
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    return result.output;
}

// Opening judges the form of the name, not whether a device is there: a well-formed name without a
// device is refused at its first command, as RefusesSlotsWithoutAnAttachedDevice shows.
TEST(SaneiScsi, OpensOnlyBracketedPairsOfHexDigits)
{
    const struct {
        const char* name;
        SANE_Status status;
    } cases[] = {
        {"<0a0B>", SANE_STATUS_GOOD},  // a 2-byte identity
        {"<00000300>", SANE_STATUS_GOOD},
        {"<abc>", SANE_STATUS_INVALID},  // three digits
        {"abcd", SANE_STATUS_INVALID},
        {"<>", SANE_STATUS_INVALID},
        {"<zz>", SANE_STATUS_INVALID},
        {"<0000", SANE_STATUS_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int slot = -1;
        EXPECT_EQ(sanei_scsi_open(c.name, &slot, nullptr, nullptr), c.status);
        if (c.status == SANE_STATUS_GOOD) {
            EXPECT_GE(slot, 0);
            sanei_scsi_close(slot);
        }
    }
    int slot = -1;
    // The size goes both ways: 1 MiB is asked for, and the open lowers it to the 128 KiB it
    // grants.
    int size = 1 << 20;
    ASSERT_EQ(sanei_scsi_open_extended("<00000300>", &slot, nullptr, nullptr, &size), SANE_STATUS_GOOD);
    EXPECT_EQ(size, 131072);
    sanei_scsi_close(slot);
}

TEST(SaneiScsi, ReusesClosedSlots)
{
    int first = -1, second = -1, third = -1;
    ASSERT_EQ(sanei_scsi_open("<01>", &first, nullptr, nullptr), SANE_STATUS_GOOD);
    ASSERT_EQ(sanei_scsi_open("<02>", &second, nullptr, nullptr), SANE_STATUS_GOOD);
    sanei_scsi_close(first);
    // The second slot is still open here, so the number handed out has to be the freed one and
    // must not collide with a slot in use.
    ASSERT_EQ(sanei_scsi_open("<03>", &third, nullptr, nullptr), SANE_STATUS_GOOD);
    EXPECT_EQ(third, first);
    sanei_scsi_close(second);
    sanei_scsi_close(third);
}

// SCSI scanners stay plugged for the whole run: a SCSI generic node cannot
// come back under its name once it has gone (SimulatedBus.hpp).
class ScsiBus : public BusTest
{
protected:
    void SetUp() override
    {
        // The two rows answer with different vendors, B+H and HP, which lets the find test tell
        // them apart by filter.
        BusTest::SetUp();
        bh = &keptScsi(*scannersim::tellingRow(445));
        hp = &keptScsi(*scannersim::tellingRow(166));
    }

    // Runs even when an ASSERT ends the test early, so slots opened through open() are closed
    // before the base class takes its part down.
    void TearDown() override
    {
        for (int slot : slots)
            sanei_scsi_close(slot);
        BusTest::TearDown();
    }

    // The slot is remembered for TearDown, so a test must not close it itself. Passing a null
    // handler opens the device with no decoding of sense.
    device_link open(const std::string& name, sense_handler_routine handler = sense_handler)
    {
        device_link link;
        int slot = -1;
        EXPECT_EQ(sanei_scsi_open(name.c_str(), &slot, handler, nullptr), SANE_STATUS_GOOD);
        slots.push_back(slot);
        link.scsi_handle = slot;
        return link;
    }

    scannersim::ScsiScanner* bh = nullptr;
    scannersim::ScsiScanner* hp = nullptr;
    std::vector<int> slots;
};

// Null strings and -1 match anything. The first search therefore allows for extra scanners, while
// the filtered ones expect exact lists; the last number is the LUN, where 0 finds the HP scanner
// and 1 finds nothing.
TEST_F(ScsiBus, FindsScannersByVendorModelAndLun)
{
    // Other suites' scanners may be on the bus too: nodes are kept.
    EXPECT_THAT(bh->name(), ::testing::MatchesRegex("<0000[0-9a-f]{2}00>"));
    found.clear();
    sanei_scsi_find_devices(nullptr, nullptr, nullptr, -1, -1, -1, -1, recordFound);
    EXPECT_THAT(found, ::testing::IsSupersetOf({bh->name(), hp->name()}));
    found.clear();
    sanei_scsi_find_devices("B+H", "2000F", nullptr, -1, -1, -1, -1, recordFound);
    EXPECT_THAT(found, ElementsAre(bh->name()));
    found.clear();
    sanei_scsi_find_devices("HP", nullptr, nullptr, -1, -1, -1, 0, recordFound);
    EXPECT_THAT(found, ElementsAre(hp->name()));
    found.clear();
    sanei_scsi_find_devices("HP", nullptr, nullptr, -1, -1, -1, 1, recordFound);
    EXPECT_THAT(found, IsEmpty());
}

TEST_F(ScsiBus, RunsCommandsThroughScsiCmd)
{
    device_link link = open(bh->name());
    const Bytes inquiry = {0x12, 0, 0, 0, 36, 0};
    std::uint8_t data[36] = {};
    // Holds the buffer's capacity going in and the count of bytes received coming out.
    std::size_t length = sizeof data;
    ASSERT_EQ(scsi_cmd(&link, inquiry.data(), inquiry.size(), nullptr, 0, data, &length), SANE_STATUS_GOOD);
    EXPECT_EQ(length, 36u);
    // INQUIRY data has the vendor in 8 bytes from offset 8 and the product from offset 16, both
    // padded with spaces, so these 16 bytes are the whole vendor and the first half of the
    // product.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 16), "B+H     2000F   ");
    EXPECT_EQ(log().front(), "sg 00 120000002400");

    // SEND(10) carries its data out.
    bh->target().answer(0x2A, [](const Bytes&, const Bytes& out) {
        // Any other payload gets a check condition, so a GOOD status below proves that the three
        // bytes arrived unchanged.
        return out == Bytes{1, 2, 3} ? scannersim::good() : scannersim::checkCondition(0x05);
    });
    const Bytes send10 = {0x2A, 0, 0x81, 0, 0, 0, 0, 0, 3, 0};
    const std::uint8_t out[3] = {1, 2, 3};
    EXPECT_EQ(scsi_cmd(&link, send10.data(), send10.size(), out, sizeof out, nullptr, nullptr), SANE_STATUS_GOOD);
}

// The sense of a check condition goes to the handler given at the open.
TEST_F(ScsiBus, DecodesTheSenseThroughTheOpensHandler)
{
    device_link link = open(bh->name());
    const Bytes ready = {0, 0, 0, 0, 0, 0};
    // Sense key 2 with code 3A/00 means medium not present, which the handler turns into NO_DOCS;
    // key 3 below, a medium error, becomes JAMMED.
    bh->target().script(0x00, scannersim::checkCondition(0x02, 0x3A, 0x00));
    EXPECT_EQ(scsi_cmd(&link, ready.data(), ready.size(), nullptr, 0, nullptr, nullptr), SANE_STATUS_NO_DOCS);
    bh->target().script(0x00, scannersim::checkCondition(0x03));
    EXPECT_EQ(scsi_cmd(&link, ready.data(), ready.size(), nullptr, 0, nullptr, nullptr), SANE_STATUS_JAMMED);

    // The data that did arrive before the check condition is reported.
    scannersim::ScsiReply shortRead = scannersim::checkCondition(0x00);
    // 0xF0 is the fixed-format response code 0x70 with the valid bit 0x80 set.
    shortRead.sense[0] = 0xF0;
    shortRead.sense[2] = 0x20;  // incorrect length
    shortRead.data = Bytes(20, 0x7A);
    bh->target().script(0x28, shortRead);
    const Bytes read10 = {0x28, 0, 0, 0, 0, 0, 0, 0, 64, 0};
    std::uint8_t data[64] = {};
    std::size_t length = sizeof data;
    // The status is not GOOD, yet 20 of the 64 bytes are reported, so a caller has to look at the
    // length as well as the status.
    EXPECT_EQ(scsi_cmd(&link, read10.data(), read10.size(), nullptr, 0, data, &length), SANE_STATUS_EOF);
    EXPECT_EQ(length, 20u);

    // An answer longer than asked whose residue counts it all (negative)
    // reports no more than the buffer holds.
    scannersim::ScsiReply overlong = scannersim::good(Bytes(100, 0x5B));
    // 100 bytes for a 64-byte buffer leave a residue of -36; subtracting that from 64 unchecked
    // would report 100 bytes, past the end of data.
    overlong.overlong = true;
    bh->target().script(0x28, overlong);
    // The previous call lowered length to 20, so the full capacity has to be set again.
    length = sizeof data;
    EXPECT_EQ(scsi_cmd(&link, read10.data(), read10.size(), nullptr, 0, data, &length), SANE_STATUS_GOOD);
    EXPECT_EQ(length, sizeof data);

    // The same sense that gave NO_DOCS above comes back as a plain IO_ERROR when the open had no
    // handler.
    device_link bare = open(bh->name(), nullptr);
    bh->target().script(0x00, scannersim::checkCondition(0x02, 0x3A, 0x00));
    EXPECT_EQ(scsi_cmd(&bare, ready.data(), ready.size(), nullptr, 0, nullptr, nullptr), SANE_STATUS_IO_ERROR);
    // Busy is a status without sense data, so the link's handler has nothing to decode.
    bh->target().script(0x00, scannersim::busy());
    EXPECT_EQ(scsi_cmd(&link, ready.data(), ready.size(), nullptr, 0, nullptr, nullptr), SANE_STATUS_IO_ERROR);
}

// A command the device never answers ends when its handle's cancel cuts it
// off, with 2 and within a second; the generic driver keeps the task, and
// the next command is answered as usual.
TEST_F(ScsiBus, ACancelEndsTheWaitForASilentDevice)
{
    using namespace std::chrono_literals;
    device_link link = open(bh->name());
    cancel_signal cancel;
    // The link keeps a pointer to the signal, so the signal must live as long as commands run on
    // this link.
    link.cancel = &cancel;
    const Bytes ready = {0, 0, 0, 0, 0, 0};
    bh->silence(1);
    auto waiting = std::async(std::launch::async, [&] {
        const auto start = std::chrono::steady_clock::now();
        const SANE_Status status = scsi_cmd(&link, ready.data(), ready.size(), nullptr, 0, nullptr, nullptr);
        return std::make_pair(status, std::chrono::steady_clock::now() - start);
    });
    // Gives the other thread time to reach its wait; a future that is still not ready after this
    // shows that the command is blocked.
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "the silent command did not wait";
    // The signal is raised before the abort, so that the wait finds it set when it is cut off.
    cancel.raise();
    abort_commands(&link);
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready) << "the cancel did not end the wait";
    const auto [status, took] = waiting.get();
    EXPECT_EQ(status, SANE_STATUS_CANCELLED);
    // The time is taken from before the command and includes the 200 ms sleep, which leaves the
    // cancel itself about 800 ms.
    EXPECT_LT(took, 1s);
    EXPECT_EQ(scsi_cmd(&link, ready.data(), ready.size(), nullptr, 0, nullptr, nullptr), SANE_STATUS_CANCELLED)
        << "a raised cancel refuses new commands";

    cancel.lower();
    EXPECT_EQ(scsi_cmd(&link, ready.data(), ready.size(), nullptr, 0, nullptr, nullptr), SANE_STATUS_GOOD);
    // Two entries for three commands: the one refused while the signal was raised never reached
    // the device.
    EXPECT_THAT(log(), ElementsAre("sg 00 000000000000 [silent]", "sg 00 000000000000"));
}

TEST_F(ScsiBus, RefusesSlotsWithoutAnAttachedDevice)
{
    const Bytes ready = {0, 0, 0, 0, 0, 0};
    device_link absent = open("<00007f00>");
    EXPECT_EQ(scsi_cmd(&absent, ready.data(), ready.size(), nullptr, 0, nullptr, nullptr), SANE_STATUS_INVALID);
    device_link closed;
    // A slot number that no open handed out; it is not in slots, so TearDown does not try to close
    // it.
    closed.scsi_handle = 999;
    EXPECT_EQ(scsi_cmd(&closed, ready.data(), ready.size(), nullptr, 0, nullptr, nullptr), SANE_STATUS_INVALID);
}

TEST_F(ScsiBus, Sg3UtilsReadTheSimulatedScanner)
{
    const std::string inquiry = judgeOutput("sg_inq " + bh->node());
    EXPECT_THAT(inquiry, HasSubstr("Vendor identification: B+H"));
    EXPECT_THAT(inquiry, HasSubstr("Product identification: 2000F"));
    EXPECT_THAT(inquiry, HasSubstr("Peripheral device type: scanner"));
    EXPECT_THAT(judgeOutput("sg_turs " + hp->node()), IsEmpty());

    bh->target().script(0x00, scannersim::checkCondition(0x02, 0x3A, 0x00));
    // The scripted condition makes sg_turs fail, so judgeOutput, which demands status 0, cannot be
    // used here.
    const testsupport::CommandResult notReady = runJudge("sg_turs -v " + bh->node());
    EXPECT_NE(notReady.status, 0);
    EXPECT_THAT(notReady.output, HasSubstr("Medium not present"));
}

using UsbJudges = BusTest;

TEST_F(UsbJudges, LsusbReadsTheSimulatedScannersDescriptors)
{
    const scannersim::DeviceProfile& row = *scannersim::tellingRow(5);
    plugUsb(1, row);
    // Selecting by vendor and product keeps other devices on the bus out of the listing.
    const std::string listing = judgeOutput("lsusb -v -d 0638:0a33");
    EXPECT_THAT(listing, HasSubstr("idVendor           0x0638"));
    EXPECT_THAT(listing, HasSubstr("idProduct          0x0a33"));
    EXPECT_THAT(listing, HasSubstr("iManufacturer           1 AVISION"));
    EXPECT_THAT(listing, HasSubstr("bNumEndpoints           3"));
    // Bit 0x80 of an endpoint address marks the IN direction, so 0x81 is endpoint 1 IN and 0x02 is
    // endpoint 2 OUT.
    EXPECT_THAT(listing, HasSubstr("bEndpointAddress     0x81  EP 1 IN"));
    EXPECT_THAT(listing, HasSubstr("bEndpointAddress     0x02  EP 2 OUT"));
    EXPECT_THAT(listing, HasSubstr("bEndpointAddress     0x83  EP 3 IN"));
    EXPECT_THAT(listing, HasSubstr("Transfer Type            Interrupt"));
}

}  // namespace
