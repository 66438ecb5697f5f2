// The command transport over USB: each family's framing as bytes in the
// model's log, attempts, status and sense phases, count queries and split
// reads. The golden packets are written from the families' wire layouts.

#include "BusFixture.hpp"

#include "scanners/driver/Transport.hpp"
#include "scanners/usb/VeltUsb.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using scannersim::Bytes;
using scannersim::Fault;
using scannersim::Framing;
using scannersim::hex;
using scannersim::kBulkIn;
using scannersim::kBulkOut;
using scannersim::unhex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

using namespace std::chrono_literals;

const Bytes kTestUnitReady = {0x00, 0, 0, 0, 0, 0};

Bytes read10(std::uint32_t length, std::uint8_t dataType = 0)
{
    return {0x28, 0, dataType, 0, 0, 0, static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length), 0};
}

Bytes filled(std::size_t count, std::uint8_t value)
{
    return Bytes(count, value);
}

struct Sent {
    SANE_Status status;
    Bytes data;
};

class TransportTest : public BusTest
{
protected:
    // A connection of `type` to a scanner of that family on port 1.
    device_link& connect(Framing framing, int statusPath = STATUS_PATH_UNKNOWN)
    {
        scanner = &plugUsb(1, scannersim::familyProfile(framing));
        link.type = static_cast<int>(framing);
        link.usb_device = openUsb(*scanner);
        link.status_path = statusPath;
        return link;
    }

    // Closes the connection and takes the scanner off the bus.
    void disconnect()
    {
        closeAll();
        unplug(*scanner);
        link = device_link{};
    }

    Sent send(const Bytes& cdb, const Bytes& out = {}, std::size_t in = 0)
    {
        Bytes data(in, 0xEE);
        std::size_t length = in;
        const SANE_Status status = scsi_cmd(&link, cdb.data(), cdb.size(), out.empty() ? nullptr : out.data(),
                                            out.size(), in ? data.data() : nullptr, in ? &length : nullptr);
        data.resize(std::min(length, data.size()));
        return {status, data};
    }

    // The packets the host wrote, as the log shows them.
    std::vector<std::string> written() const { return logOf("out 02 "); }

    scannersim::UsbScanner* scanner = nullptr;
    device_link link;
};

// A 6-byte TEST UNIT READY in each family's command packet.
TEST_F(TransportTest, FramesACommandBlockTheFamilysWay)
{
    const struct {
        Framing framing;
        const char* packet;  // as logged
    } cases[] = {
        {Framing::Avision, "out 02 00000000000000000000"},
        {Framing::Control, "ctrl 00 4004000000000600000000000000"},
        {Framing::Fujitsu, "out 02 43000000000000000000000000000000000000000000000000000000000000"},
        {Framing::CanonDr, "out 02 000000140001900000000000000000000000000000000000"},
        {Framing::CanonDrSized, "out 02 000000140001900000000000000000000000000000000000"},
        {Framing::CanonDrCounted, "out 02 000000140001900000000000000000000000000000000000"},
        {Framing::Panasonic, "out 02 000000180001900000000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.framing));
        connect(c.framing);
        EXPECT_EQ(send(kTestUnitReady).status, SANE_STATUS_GOOD);
        const std::vector<std::string> lines = log();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), c.packet);
        disconnect();
    }
}

// Behind "MFPP0300", "HS01", the sequence number, 0x32 0x01 0x00 0x20 and ten
// zeros: the Panasonic packet. The number rises by one per command.
TEST_F(TransportTest, NumbersMfppPacketsInSequence)
{
    connect(Framing::Mfpp);
    ASSERT_EQ(send(kTestUnitReady).status, SANE_STATUS_GOOD);
    ASSERT_EQ(send(kTestUnitReady).status, SANE_STATUS_GOOD);
    const std::vector<std::string> packets = written();
    ASSERT_EQ(packets.size(), 2u);
    const std::string body = "3201002000000000000000000000" "000000180001900000000000000000000000000000000000";
    const std::string magic = hex({'M', 'F', 'P', 'P', '0', '3', '0', '0', 'H', 'S', '0', '1'});
    ASSERT_EQ(packets[0].size(), std::string("out 02 ").size() + 2 * 52);
    const std::string first = packets[0].substr(7);
    const std::string second = packets[1].substr(7);
    EXPECT_EQ(first.substr(0, 24), magic);
    EXPECT_EQ(first.substr(28), body);
    EXPECT_EQ(second.substr(0, 24), magic);
    EXPECT_EQ(second.substr(28), body);
    const int firstNumber = std::stoi(first.substr(24, 4), nullptr, 16);
    const int secondNumber = std::stoi(second.substr(24, 4), nullptr, 16);
    EXPECT_EQ(secondNumber, (firstNumber + 1) % 65536);
    // The status block is 44 bytes, the status last.
    EXPECT_THAT(logOf("in 81 "), ElementsAre("in 81 " + std::string(88, '0'), "in 81 " + std::string(88, '0')));
}

// The 32-byte start packet: header, operation 0x11, 0x00 0x0C, two zeros, the
// application identifier and four zero bytes; the scanner answers 28 bytes.
TEST_F(TransportTest, BuildsTheMfppControlPacket)
{
    connect(Framing::Mfpp);
    std::uint8_t packet[kMfppControlLength];
    mfpp_control_packet(kMfppStart, packet);
    const std::string text = hex(Bytes(packet, packet + sizeof packet));
    EXPECT_EQ(text.substr(0, 24), hex({'M', 'F', 'P', 'P', '0', '3', '0', '0', 'H', 'S', '0', '1'}));
    EXPECT_EQ(text.substr(28), "3211000C0000" + hex({'O', 'n', 'd', 'r', 'e', 'l', 'A', 'p'}) + "00000000");
    std::size_t count = sizeof packet;
    ASSERT_EQ(velt_usb_write_bulk(link.usb_device, packet, &count), SANE_STATUS_GOOD);
    std::uint8_t answer[kMfppAnswerLength] = {};
    count = sizeof answer;
    EXPECT_EQ(velt_usb_read_bulk(link.usb_device, answer, &count), SANE_STATUS_GOOD);
    EXPECT_EQ(count, kMfppAnswerLength);

    std::uint8_t cancel[kMfppControlLength];
    mfpp_control_packet(kMfppCancel, cancel);
    EXPECT_EQ(cancel[15], 0x21);
    EXPECT_EQ((cancel[12] << 8 | cancel[13]), ((packet[12] << 8 | packet[13]) + 1) % 65536);
}

TEST_F(TransportTest, TriesAnInquiryTwiceAndOtherCommandsThreeTimes)
{
    connect(Framing::Avision, STATUS_PATH_BULK);
    scanner->inject(kBulkIn, {Fault::Stall, Fault::Stall});
    EXPECT_EQ(send({0x12, 0, 0, 0, 36, 0}, {}, 36).status, SANE_STATUS_IO_ERROR);
    EXPECT_EQ(written().size(), 2u);

    bus.log().clear();
    scanner->inject(kBulkIn, {Fault::Stall, Fault::Stall, Fault::Stall});
    EXPECT_EQ(send(kTestUnitReady).status, SANE_STATUS_IO_ERROR);
    EXPECT_EQ(written().size(), 3u);
}

// Each command waits for its status as long as its kind takes: an INQUIRY
// one second a try (where the others wait ten or more), so a Fujitsu
// scanner that never answers it is given up after its two tries.
TEST_F(TransportTest, WaitsForAnInquirysStatusOneSecondATry)
{
    connect(Framing::Fujitsu);
    // Each try: the data comes, the status never does.
    scanner->inject(kBulkIn, {Fault::Pass, Fault::Silence, Fault::Pass, Fault::Silence});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_NE(send({0x12, 0, 0, 0, 36, 0}, {}, 36).status, SANE_STATUS_GOOD);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(written().size(), 2u);
    EXPECT_GE(waited, 1800ms);
    EXPECT_LT(waited, 5s);
}

// A command packet the scanner does not take: the transport asks for the
// scanner's status (half a second) and sends the command again when it
// answers; when it does not, the command ends with an I/O error.
TEST_F(TransportTest, ResendsACommandTheScannerRefusedOnlyWhenItAnswersItsStatus)
{
    connect(Framing::Avision, STATUS_PATH_BULK);
    scanner->inject(kBulkOut, {Fault::Stall});
    scanner->send(kBulkIn, {0x00});  // the status the check reads
    EXPECT_EQ(send(kTestUnitReady).status, SANE_STATUS_GOOD);
    EXPECT_EQ(scanner->target().commands().size(), 1u);

    scanner->inject(kBulkOut, {Fault::Stall});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(send(kTestUnitReady).status, SANE_STATUS_IO_ERROR);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 450ms);
    EXPECT_EQ(scanner->target().commands().size(), 1u);  // the second never reached it
}

// A plain Avision scanner that answers a READ with its status byte alone
// gets the command again.
TEST_F(TransportTest, ResendsAReadAnsweredWithOneByte)
{
    connect(Framing::Avision);
    scanner->target().script(0x28, scannersim::good());
    scanner->target().script(0x28, scannersim::good(filled(16, 0x5A)));
    const Sent read = send(read10(16), {}, 16);
    EXPECT_EQ(read.status, SANE_STATUS_GOOD);
    EXPECT_EQ(read.data, filled(16, 0x5A));
    EXPECT_EQ(written().size(), 2u);
}

// A plain Avision scanner's status byte is looked for on the bulk pipe, then
// on the interrupt pipe; where it came from is kept for the connection.
TEST_F(TransportTest, LearnsWhereTheStatusByteComes)
{
    for (const bool onInterrupt : {false, true}) {
        SCOPED_TRACE(onInterrupt);
        scannersim::DeviceProfile profile = scannersim::familyProfile(Framing::Avision);
        profile.statusOnInterrupt = onInterrupt;
        scanner = &plugUsb(1, profile);
        link.type = CONN_USB_AVISION;
        link.usb_device = openUsb(*scanner);
        EXPECT_EQ(send(kTestUnitReady).status, SANE_STATUS_GOOD);
        EXPECT_EQ(link.status_path, onInterrupt ? STATUS_PATH_INTERRUPT : STATUS_PATH_BULK);
        bus.log().clear();
        EXPECT_EQ(send(kTestUnitReady).status, SANE_STATUS_GOOD);
        EXPECT_EQ(logOf("in 81 ").empty(), onInterrupt);  // the learned path alone
        disconnect();
    }
}

TEST_F(TransportTest, ReportsABusyStatusAtOnce)
{
    for (Framing framing : {Framing::Avision, Framing::Fujitsu}) {
        SCOPED_TRACE(static_cast<int>(framing));
        connect(framing);
        scanner->target().script(0x00, scannersim::busy());
        EXPECT_EQ(send(kTestUnitReady).status, SANE_STATUS_DEVICE_BUSY);
        EXPECT_EQ(written().size(), 1u);
        disconnect();
    }
}

// A status block cut short before its status byte is no status: a device
// whose check condition comes in a block of too few bytes is not taken at a
// good status (the missing bytes would read as zero). The control family's
// 3-byte block with one or two bytes is an error; the counted Canon DR's 8
// bytes and Fujitsu's 13 cut to 3 (before their status bytes, 3 and 9) lead
// to the sense or the command again, which tell the jam.
TEST_F(TransportTest, AStatusBlockCutShortIsNoGoodStatus)
{
    for (const Bytes& part : {Bytes{0x00}, Bytes{0x00, 0x00}}) {
        SCOPED_TRACE(part.size());
        connect(Framing::Control, STATUS_PATH_BULK);
        scanner->send(kBulkIn, part);
        EXPECT_EQ(scanner_usb_status(&link, 1, 200), SANE_STATUS_IO_ERROR);
        scanner->send(kBulkIn, {0x00, 0x00, 0x00});
        EXPECT_EQ(scanner_usb_status(&link, 1, 200), SANE_STATUS_GOOD);
        disconnect();
    }
    for (Framing framing : {Framing::CanonDrCounted, Framing::Fujitsu}) {
        SCOPED_TRACE(static_cast<int>(framing));
        connect(framing);
        scanner->target().script(0x00, scannersim::checkCondition(0x03), 3);
        scanner->inject(kBulkIn, {Fault::Short});
        EXPECT_EQ(send(kTestUnitReady).status, SANE_STATUS_JAMMED);
        disconnect();
    }
}

// After a check condition the transport asks for the sense in the family's
// way and decodes it: MEDIUM NOT PRESENT (3A 00) is "no documents".
TEST_F(TransportTest, AsksForTheSenseInTheFamilysWay)
{
    const struct {
        Framing framing;
        const char* request;  // the sense request as logged
    } cases[] = {
        {Framing::Avision, "out 02 03000000200000000000"},
        {Framing::Fujitsu, "out 02 43000000000000000000000000000000000000030000002000000000000000"},
        {Framing::CanonDr, "out 02 000000140001900000000000030000000E00000000000000"},
        {Framing::Panasonic, "out 02 000000180001900000000000030000000E00000000000000"},
        {Framing::Control, "ctrl 00 4004000000000C00E3B6EA000000000000002C00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.framing));
        connect(c.framing);
        scanner->target().script(0x00, scannersim::checkCondition(0x02, 0x3A, 0x00));
        EXPECT_EQ(send(kTestUnitReady).status, SANE_STATUS_NO_DOCS);
        const std::vector<std::string> lines = log();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.request), 1);
        disconnect();
    }
}

// The control-request family's sense answer keeps key, ASC and ASCQ in its
// own places; rearranged, key 3 alone is a jam.
TEST_F(TransportTest, RearrangesTheControlFamilysSense)
{
    connect(Framing::Control);
    scanner->target().script(0x00, scannersim::checkCondition(0x03));
    EXPECT_EQ(send(kTestUnitReady).status, SANE_STATUS_JAMMED);
    scanner->target().script(0x00, scannersim::checkConditionWithSense(unhex("70 00 03 00000000 0A 00000000 3A00")));
    EXPECT_EQ(send(kTestUnitReady).status, SANE_STATUS_IO_ERROR);  // no valid bit
}

// Types 4 and 7 with a data-in command that fails: an empty data phase and a
// status marker both lead to the sense request.
TEST_F(TransportTest, ReadsTheSenseAfterAFailedDataPhase)
{
    for (Framing framing : {Framing::CanonDr, Framing::CanonDrSized, Framing::Panasonic, Framing::Mfpp,
                            Framing::CanonDrCounted}) {
        SCOPED_TRACE(static_cast<int>(framing));
        connect(framing);
        scanner->target().script(0x28, scannersim::checkCondition(0x03, 0x80, 0x01));
        EXPECT_EQ(send(read10(64), {}, 64).status, SANE_STATUS_JAMMED);
        EXPECT_THAT(written().back(), HasSubstr("030000000E00"));
        disconnect();
    }
}

TEST_F(TransportTest, UnpacksTheLengthHeaders)
{
    for (Framing framing : {Framing::CanonDrSized, Framing::Panasonic, Framing::Mfpp}) {
        SCOPED_TRACE(static_cast<int>(framing));
        connect(framing);
        // A shorter answer than asked: the header's length is the length.
        scanner->target().script(0x28, scannersim::good(filled(40, 0x33)));
        const Sent read = send(read10(100), {}, 100);
        EXPECT_EQ(read.status, SANE_STATUS_GOOD);
        EXPECT_EQ(read.data, filled(40, 0x33));
        disconnect();
    }
}

// A Canon DR read takes one transfer and keeps the asked length.
TEST_F(TransportTest, ReadsCanonDrDataInOneTransfer)
{
    connect(Framing::CanonDr);
    scanner->target().script(0x28, scannersim::good(filled(100, 0x44)));
    const Sent read = send(read10(100), {}, 100);
    EXPECT_EQ(read.status, SANE_STATUS_GOOD);
    EXPECT_EQ(read.data, filled(100, 0x44));
    EXPECT_EQ(logOf("in 81 ").size(), 2u);  // data, status
}

TEST_F(TransportTest, WrapsDataOutBehindAHeader)
{
    const struct {
        Framing framing;
        const char* header;  // 12 bytes: length at 2, 0x02 0xB0 at 5
    } cases[] = {
        {Framing::CanonDr, "00000014000" "2B00000000000"},
        {Framing::Panasonic, "00000018000" "2B00000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.framing));
        connect(c.framing);
        scanner->target().answer(0x2A, [](const Bytes&, const Bytes&) { return scannersim::good(); });
        Bytes send10 = {0x2A, 0, 0x81, 0, 0, 0, 0, 0, 12, 0};
        ASSERT_EQ(send(send10, filled(12, 0x77)).status, SANE_STATUS_GOOD);
        const std::vector<std::string> out = written();
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[1], "out 02 " + std::string(c.header) + hex(filled(12, 0x77)));
        ASSERT_EQ(scanner->target().commands().size(), 1u);
        disconnect();
    }
}

// The data-out header counts in 16 bits: a longer transfer is refused before
// anything is sent, rather than framed with a length that wrapped.
TEST_F(TransportTest, RefusesDataOutTooLongForTheHeader)
{
    connect(Framing::CanonDr);
    const std::uint32_t length = 0x10000;
    const Bytes send10 = {0x2A, 0, 0x81, 0, 0, 0, 0x01, 0x00, 0x00, 0};
    EXPECT_EQ(send(send10, filled(length, 0x01)).status, SANE_STATUS_INVALID);
    EXPECT_TRUE(written().empty());
}

// Type 6 asks how much the scanner has (or can take) before each data phase.
TEST_F(TransportTest, QueriesTheCountBeforeData)
{
    connect(Framing::CanonDrCounted);
    scanner->target().script(0x28, scannersim::good(filled(100, 0x21)));
    const Sent read = send(read10(100), {}, 100);
    EXPECT_EQ(read.status, SANE_STATUS_GOOD);
    EXPECT_EQ(read.data, filled(100, 0x21));
    EXPECT_THAT(logOf("in 81 "),
                ElementsAre("in 81 0000000000000064", "in 81 " + hex(filled(100, 0x21)), "in 81 0000000000000000"));

    bus.log().clear();
    scanner->target().answer(0x2A, [](const Bytes&, const Bytes&) { return scannersim::good(); });
    ASSERT_EQ(send({0x2A, 0, 0x81, 0, 0, 0, 0, 0, 20, 0}, filled(20, 0x12)).status, SANE_STATUS_GOOD);
    const std::vector<std::string> lines = log();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "in 81 0000000000000014");  // room for the 20 bytes
    EXPECT_EQ(lines[2].substr(0, 31), "out 02 0000001C0002B00000000000");  // 32 bytes less 4

    // A count of 2 or less is asked again; a count above 2 but short of the
    // request becomes the length.
    bus.log().clear();
    scanner->target().script(0x28, scannersim::good(filled(50, 0x22)));
    const Sent shorter = send(read10(100), {}, 100);
    EXPECT_EQ(shorter.status, SANE_STATUS_GOOD);
    EXPECT_EQ(shorter.data, filled(50, 0x22));
}

// read_source 2: the READ goes out with half the length; half comes from each
// device, the second's behind the first's. An odd length leaves its last
// byte unasked, and the length says what arrived.
TEST_F(TransportTest, SplitsAReadBetweenTwoDevices)
{
    for (std::uint32_t length : {1000u, 1001u}) {
        SCOPED_TRACE(length);
        for (Framing framing : {Framing::Avision, Framing::Control}) {
            SCOPED_TRACE(static_cast<int>(framing));
            connect(framing);
            scannersim::UsbScanner& second = plugUsb(2, scannersim::familyProfile(framing));
            link.usb_device2 = openUsb(second);
            link.read_source = 2;
            scanner->target().script(0x28, scannersim::good(filled(500, 0xAA)));
            second.send(kBulkIn, filled(500, 0xBB));
            const Sent read = send(read10(length), {}, length);
            EXPECT_EQ(read.status, SANE_STATUS_GOOD);
            Bytes expected = filled(500, 0xAA);
            expected.resize(1000, 0xBB);
            EXPECT_EQ(read.data, expected);
            const std::vector<Bytes> commands = scanner->target().commands();
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_EQ(commands[0], read10(500));
            disconnect();
            unplug(second);
        }
    }
}

TEST_F(TransportTest, ReadsFromTheSecondDeviceAlone)
{
    connect(Framing::Avision);
    scannersim::UsbScanner& second = plugUsb(2);
    link.usb_device2 = openUsb(second);
    link.read_source = 1;
    scanner->target().script(0x28, scannersim::good());  // the main device sends its status only
    second.send(kBulkIn, filled(64, 0xCC));
    const Sent read = send(read10(64), {}, 64);
    EXPECT_EQ(read.status, SANE_STATUS_GOOD);
    EXPECT_EQ(read.data, filled(64, 0xCC));
    EXPECT_EQ(scanner->target().commands()[0], read10(64));
}

// The framings that start their packet with a header never split.
TEST_F(TransportTest, ReadsCanonDrImageDataFromTheMainDevice)
{
    for (int source : {1, 2}) {
        SCOPED_TRACE(source);
        connect(Framing::CanonDr);
        link.read_source = source;
        link.usb_device2 = -1;
        scanner->target().script(0x28, scannersim::good(filled(1000, 0x11)));
        const Sent read = send(read10(1000), {}, 1000);
        EXPECT_EQ(read.status, SANE_STATUS_GOOD);
        EXPECT_EQ(read.data, filled(1000, 0x11));
        const Bytes sent = scanner->target().commands()[0];
        EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 10), read10(1000));
        disconnect();
    }
}

// A read of types 2, 3 and 6 that ends early goes on to the status; the
// length then says what arrived, not what was asked. The device's short
// packet ends the data phase of types 2 and 3: the status comes next. (Not
// so for image data, below.)
TEST_F(TransportTest, ReportsWhatArrivedWhenADataReadEndsEarly)
{
    const std::uint8_t kNotImageData = 0x80;
    for (Framing framing : {Framing::Control, Framing::Fujitsu}) {
        SCOPED_TRACE(static_cast<int>(framing));
        connect(framing);
        scanner->target().script(0x28, scannersim::good(filled(40, 0x66)));
        const Sent read = send(read10(100, kNotImageData), {}, 100);
        EXPECT_EQ(read.status, SANE_STATUS_GOOD);
        EXPECT_EQ(read.data, filled(40, 0x66));
        EXPECT_EQ(scanner->target().commands().size(), 1u);
        disconnect();
    }
    connect(Framing::CanonDrCounted);
    scanner->target().script(0x28, scannersim::good(filled(100, 0x77)));
    scanner->inject(kBulkIn, {Fault::Pass, Fault::Short});  // the count, then a data read cut short
    const Sent read = send(read10(100, kNotImageData), {}, 100);
    EXPECT_EQ(read.status, SANE_STATUS_GOOD);
    EXPECT_EQ(read.data, filled(scannersim::kShortTransfer, 0x77));
}

// A READ of image data whose transfer ends after a few bytes, the rest never
// coming while the scanner goes on to a good status, in each framing: the
// scanner counts those bytes sent, so the READ is never sent again (its
// answer would be the data after them) and never counts as answered in
// full; it ends with an I/O error that says what the scanner sent. The
// length-header framings' header is what came short.
TEST_F(TransportTest, AnImageReadCutShortEndsWithWhatTheScannerSent)
{
    const std::string threeOfAHundred = "the scanner sent 3 of 100 bytes";
    const std::string headerCut = "the scanner sent 3 bytes of its 12-byte length header and none of the 100 bytes asked";
    const struct {
        Framing framing;
        std::string said;
    } cases[] = {
        {Framing::Avision, threeOfAHundred},     {Framing::Control, threeOfAHundred},
        {Framing::Fujitsu, threeOfAHundred},     {Framing::CanonDr, threeOfAHundred},
        {Framing::CanonDrCounted, threeOfAHundred}, {Framing::CanonDrSized, headerCut},
        {Framing::Panasonic, headerCut},         {Framing::Mfpp, headerCut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.framing));
        connect(c.framing, STATUS_PATH_BULK);
        scannersim::ScsiReply cut = scannersim::good(filled(100, 0x5A));
        cut.delivery = scannersim::Delivery::Cut;
        scanner->target().script(0x28, cut);
        scanner->target().script(0x28, scannersim::good(filled(100, 0x6B)));  // the next data
        EXPECT_EQ(send(read10(100), {}, 100).status, SANE_STATUS_IO_ERROR);
        EXPECT_THAT(link.fault, HasSubstr(c.said));
        int reads = 0;
        for (const Bytes& command : scanner->target().commands())
            reads += command[0] == 0x28;
        EXPECT_EQ(reads, 1) << "the READ was sent again";
        disconnect();
    }
}

// The bad answers to a READ of image data, each named by what the scanner
// sent against what was asked: a third of the data (never asked for again:
// the device counts it sent), its status alone on every attempt, twice the
// data (the bytes past the asked ones come where the status is due), and
// one byte more, which the status read takes for a status.
TEST_F(TransportTest, NamesWhatTheScannerSentForAnImageRead)
{
    scannersim::ScsiReply twice = scannersim::good(filled(200, 0x21));
    twice.overlong = true;
    scannersim::ScsiReply byteMore = scannersim::good(filled(100, 0x21));
    byteMore.data.push_back(0x7C);
    byteMore.overlong = true;
    const struct {
        const char* why;
        Framing framing;
        std::vector<scannersim::ScsiReply> replies;
        std::string said;
        std::size_t reads;
    } cases[] = {
        {"a third", Framing::Avision, {scannersim::good(filled(33, 0x21))}, "the scanner sent 33 of 100 bytes", 1},
        {"the status alone", Framing::Avision,
         {scannersim::good(), scannersim::good(), scannersim::good()},
         "the scanner sent its status and none of the 100 bytes asked (3 attempts)", 3},
        {"twice the data", Framing::Avision, {twice}, "the scanner sent more than the 100 bytes asked", 1},
        {"twice the data, control request", Framing::Control, {twice}, "the scanner sent more than the 100 bytes asked",
         1},
        {"twice the data, Fujitsu", Framing::Fujitsu, {twice}, "the scanner sent more than the 100 bytes asked", 1},
        {"twice the data, Canon DR", Framing::CanonDr, {twice}, "the scanner sent more than the 100 bytes asked", 1},
        {"one byte more", Framing::Avision, {byteMore},
         "the scanner sent more than the 100 bytes asked (a byte 7C came where its status was due)", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        connect(c.framing, STATUS_PATH_BULK);
        for (const scannersim::ScsiReply& reply : c.replies)
            scanner->target().script(0x28, reply);
        EXPECT_EQ(send(read10(100), {}, 100).status, SANE_STATUS_IO_ERROR);
        EXPECT_EQ(link.fault, "command 28 (read): " + c.said);
        int reads = 0;
        for (const Bytes& command : scanner->target().commands())
            reads += command[0] == 0x28;
        EXPECT_EQ(static_cast<std::size_t>(reads), c.reads);
        disconnect();
    }
}

// A scanner late with its answer to a READ of image data, so that the
// host's time-out ends the transfer first (limited to 1.5 s here, as the
// configuration can, where the transport waits 30 s for the data and 10 s
// for the status): the answer still comes, to the next transfer, and a READ
// sent again would be answered with the data after it. The transport reads
// on instead, and the READ gets its own data, sent once.
TEST_F(TransportTest, ReadsOnAtAnImageReadsLateAnswer)
{
    max_usb_timeout = 1500;
    connect(Framing::Avision, STATUS_PATH_BULK);
    scannersim::ScsiReply late = scannersim::good(filled(100, 0x5A));
    late.delivery = scannersim::Delivery::Late;
    scanner->target().script(0x28, late);
    scanner->target().script(0x28, scannersim::good(filled(100, 0x6B)));
    Sent read = send(read10(100), {}, 100);
    EXPECT_EQ(read.status, SANE_STATUS_GOOD);
    EXPECT_EQ(read.data, filled(100, 0x5A));
    EXPECT_EQ(written().size(), 1u);
    EXPECT_THAT(logOf("in 81 - "), ElementsAre("in 81 - [discarded]"));
    disconnect();

    // The data come; the status is late.
    connect(Framing::Fujitsu);
    scanner->target().script(0x28, scannersim::good(filled(100, 0x5A)));
    scanner->target().script(0x28, scannersim::good(filled(100, 0x6B)));
    scanner->inject(kBulkIn, {Fault::Pass, Fault::Silence});
    read = send(read10(100), {}, 100);
    EXPECT_EQ(read.status, SANE_STATUS_GOOD);
    EXPECT_EQ(read.data, filled(100, 0x5A));
    EXPECT_EQ(written().size(), 1u);
}

// A scanner that never answers a READ of image data: each of the host's
// three waits (limited to 1.5 s here, as the configuration can) reads on at
// the same answer, the READ is never sent again, and the read ends naming
// what it waited for, the device having left it unanswered.
TEST_F(TransportTest, AnImageReadNeverAnsweredEndsAfterItsAttemptsNamingTheWait)
{
    max_usb_timeout = 1500;
    connect(Framing::Avision, STATUS_PATH_BULK);
    scanner->target().script(0x28, scannersim::good(filled(100, 0x5A)));
    scanner->inject(kBulkIn, {Fault::Silence, Fault::Silence, Fault::Silence});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(send(read10(100), {}, 100).status, SANE_STATUS_IO_ERROR);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3 * 1500ms);
    EXPECT_EQ(link.fault, "command 28 (read): nothing of the 100 bytes asked came within 1.5 s (3 attempts)");
    EXPECT_EQ(written().size(), 1u) << "the READ was sent again";
    EXPECT_THAT(logOf("in 81 - "), ElementsAre("in 81 - [discarded]", "in 81 - [discarded]", "in 81 - [discarded]"));
    EXPECT_TRUE(link.unanswered);
    // A command the device answers, though with a failure, was answered.
    scanner->inject(kBulkIn, {Fault::Stall, Fault::Stall, Fault::Stall});
    EXPECT_EQ(send(kTestUnitReady).status, SANE_STATUS_IO_ERROR);
    EXPECT_FALSE(link.unanswered);
}

// How long the host waits for each transfer of a command, as the device sees
// the transfers come: the command packet 30 s, then the data and the status
// as long as the command's kind takes (the transport's table: TEST UNIT READY
// 15 s for its status; INQUIRY 4 s for its data and 1 s for its status;
// RELEASE UNIT 120 s and SCAN 30 s for their status; any other 30 s for its
// data and 10 s for its status). With the configuration's limit, a longer
// wait is cut to the limit and a shorter one stays.
TEST_F(TransportTest, WaitsForEachTransferAsLongAsItsCommandsKindTakes)
{
    struct Waits {
        std::uint8_t opcode;
        std::size_t in;  // bytes of data asked for
        int packet, data, status;
    };
    const Waits table[] = {
        {0x00, 0, 30000, 0, 15000}, {0x12, 36, 30000, 4000, 1000}, {0x17, 0, 30000, 0, 120000},
        {0x1B, 0, 30000, 0, 30000}, {0x28, 64, 30000, 30000, 10000},
    };
    connect(Framing::Avision, STATUS_PATH_BULK);
    std::mutex lock;
    std::vector<std::pair<std::uint8_t, int>> seen;  // endpoint, the host's time-out
    scanner->onSubmit([&](std::uint8_t endpoint) {
        std::lock_guard guard(lock);
        seen.emplace_back(endpoint, velt_usb_get_timeout());
    });
    for (const int limit : {0, 2000}) {
        max_usb_timeout = limit;
        const auto limited = [limit](int ms) { return limit > 0 ? std::min(ms, limit) : ms; };
        for (const Waits& w : table) {
            SCOPED_TRACE(hex({w.opcode}) + (limit ? " limited" : ""));
            {
                std::lock_guard guard(lock);
                seen.clear();
            }
            scanner->target().script(w.opcode, scannersim::good(filled(w.in, 0x21)));
            Bytes cdb(w.opcode == 0x28 ? 10 : 6, 0);
            cdb[0] = w.opcode;
            if (w.opcode == 0x28)
                cdb = read10(static_cast<std::uint32_t>(w.in), 0x80);
            else if (w.in)
                cdb[4] = static_cast<std::uint8_t>(w.in);
            ASSERT_EQ(send(cdb, {}, w.in).status, SANE_STATUS_GOOD);
            std::vector<std::pair<std::uint8_t, int>> expected = {{kBulkOut, limited(w.packet)}};
            if (w.in)
                expected.emplace_back(kBulkIn, limited(w.data));
            expected.emplace_back(kBulkIn, limited(w.status));
            std::lock_guard guard(lock);
            EXPECT_EQ(seen, expected);
        }
    }
    scanner->onSubmit({});
}

// A first chunk too short to hold the length header is a failed read: the
// stalls are cleared and the sense is asked for.
TEST_F(TransportTest, TakesAChunkShorterThanTheHeaderForAFailedRead)
{
    for (Framing framing : {Framing::CanonDrSized, Framing::Panasonic, Framing::Mfpp}) {
        SCOPED_TRACE(static_cast<int>(framing));
        connect(framing);
        scanner->target().script(0x28, scannersim::good(filled(100, 0x55)));
        scanner->inject(kBulkIn, {Fault::Short});
        const Sent read = send(read10(100), {}, 100);
        EXPECT_EQ(read.status, SANE_STATUS_IO_ERROR);  // the sense says nothing valid
        EXPECT_TRUE(read.data.empty());
        EXPECT_THAT(written().back(), HasSubstr("030000000E00"));
        disconnect();
    }
}

// A header that announces more than the caller asked for is cut to the ask:
// here the command block asks the scanner for 4096 bytes, the caller's buffer
// holds 16.
TEST_F(TransportTest, NeverReadsPastTheCallersBuffer)
{
    connect(Framing::Panasonic);
    Bytes answer(4096, 0x00);
    std::fill(answer.begin(), answer.begin() + 16, 0x99);
    scanner->target().script(0x28, scannersim::good(answer));
    const Bytes cdb = read10(4096);
    std::uint8_t data[16] = {};
    std::size_t length = sizeof data;
    // The bytes past those the caller asked for come where the status is
    // due: the read says so.
    EXPECT_EQ(scsi_cmd(&link, cdb.data(), cdb.size(), nullptr, 0, data, &length), SANE_STATUS_IO_ERROR);
    EXPECT_THAT(link.fault, HasSubstr("the scanner sent more than the 16 bytes asked"));
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(Bytes(data, data + 16), filled(16, 0x99));
}

}  // namespace
