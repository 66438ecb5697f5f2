// The driver's device services: the paper check of every family (short
// answers count as paper), the feeder flush and its bound, the text of
// option "info" per family from the scanner model's answers, and network
// lines cut to the buffer.

#include "DriverFixture.hpp"

#include "scanners/driver/DeviceServices.hpp"
#include "scanners/driver/Transport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

using scannersim::Bytes;
using ::testing::HasSubstr;

namespace {

using ServicesTest = DriverTest;

void setSheets(scannersim::UsbScanner& scanner, int sheets)
{
    scanner.target().change([sheets](scannersim::ScannerSettings& kept) { kept.sheets = sheets; });
}

TEST_F(ServicesTest, ChecksThePaperTheWayOfEachFamily)
{
    // A short answer counts as paper. Most USB framings deliver whole
    // answers or fail; short answers come through the Panasonic framing
    // (data behind a header) and the SCSI bus.
    const struct {
        const char* family;
        int row;
        std::uint8_t opcode;  // of the sensor's answer
        Bytes shortAnswer;
        bool framingCarriesShortAnswers;
    } families[] = {
        {"Fujitsu hardware status", 205, 0xC2, {}, false},
        {"Canon DR paper sensor (feature_word3 bit 7)", 129, 0x28, {}, false},
        {"Panasonic", 396, 0x28, {0x00, 0x00, 0x00}, true},
        {"control request", 10, 0xE8, {}, false},
        {"plain", 5, 0x08, {}, false},
    };
    for (const auto& f : families) {
        SCOPED_TRACE(f.family);
        driver_handle* handle = openRow(f.row);
        ASSERT_NE(handle, nullptr);
        setSheets(scanner(), 1);
        EXPECT_EQ(media_check(handle), SANE_STATUS_GOOD);
        setSheets(scanner(), 0);
        EXPECT_EQ(media_check(handle), SANE_STATUS_NO_DOCS);
        if (f.framingCarriesShortAnswers) {
            scanner().target().script(f.opcode, scannersim::good(f.shortAnswer));
            EXPECT_EQ(media_check(handle), SANE_STATUS_GOOD);
        }
        scanner().target().script(f.opcode, scannersim::checkCondition(0x04, 0x44), 3);
        EXPECT_EQ(media_check(handle), SANE_STATUS_IO_ERROR);
        sane_scsiscan_exit();
        unplug(scanner());
    }

    // The plain family's one-byte answer, short over SCSI.
    scannersim::ScsiScanner& scsi = keptScsi(*scannersim::tellingRow(166));
    start(scsi.name());
    driver_handle* plain = nullptr;
    ASSERT_EQ(sane_scsiscan_open(scsi.name().c_str(), &plain), SANE_STATUS_GOOD);
    scsi.target().change([](scannersim::ScannerSettings& kept) { kept.sheets = 0; });
    EXPECT_EQ(media_check(plain), SANE_STATUS_NO_DOCS);
    scsi.target().script(0x08, scannersim::good({}));
    EXPECT_EQ(media_check(plain), SANE_STATUS_GOOD);
    sane_scsiscan_exit();

    // A Canon DR row without the paper sensor loads a sheet to see.
    driver_handle* handle = openRow(149);
    ASSERT_NE(handle, nullptr);
    setSheets(scanner(), 0);
    EXPECT_EQ(media_check(handle), SANE_STATUS_NO_DOCS);
    int loads = 0;
    for (const Bytes& cdb : scanner().target().commands())
        loads += cdb[0] == 0x31 && cdb[1] == 1;
    EXPECT_EQ(loads, 1);
    setSheets(scanner(), 1);
    EXPECT_EQ(sane_scsiscan_media_check(handle), SANE_STATUS_GOOD);
}

// The Canon DR sensor's bit 3 is kept; rows with feature_word3 bit 9 have
// no check at all; rows with feature_word2 bit 12 ask twice.
TEST_F(ServicesTest, KeepsTheFamilysPaperQuirks)
{
    driver_handle* handle = openScanner(scannersim::profileForRow(129), [this](device_record* dev) {
        ownRow(dev);
    });
    ASSERT_NE(handle, nullptr);
    scanner().target().script(0x28, scannersim::good({0x09}));
    EXPECT_EQ(media_check(handle), SANE_STATUS_GOOD);
    EXPECT_TRUE(handle->media_flag);
    row.feature_word3 |= 1u << 9;
    const int before = scanner().target().settings().mediaChecks;
    EXPECT_EQ(sane_scsiscan_media_check(handle), SANE_STATUS_UNSUPPORTED);
    EXPECT_EQ(scanner().target().settings().mediaChecks, before);
    sane_scsiscan_exit();
    unplug(scanner());

    handle = openScanner(scannersim::profileForRow(5), [this](device_record* dev) {
        ownRow(dev);
        row.feature_word2 |= 1u << 12;
    });
    ASSERT_NE(handle, nullptr);
    scanner().target().script(0x08, scannersim::good({0x00}));  // the first answer is stale
    EXPECT_EQ(media_check(handle), SANE_STATUS_GOOD);
    EXPECT_EQ(scanner().target().settings().mediaChecks, 1);
}

// Rows with feature_word2 bit 5 or 7 push the sheets left in the feeder out,
// one RESERVE and RELEASE UNIT each; a sensor that never clears is given up
// after 100 sheets.
TEST_F(ServicesTest, FlushesTheFeederWithinABound)
{
    driver_handle* handle = openScanner(scannersim::profileForRow(5), [this](device_record* dev) {
        ownRow(dev);
        row.feature_word2 |= 1u << 7;
    });
    ASSERT_NE(handle, nullptr);
    const auto releases = [this] {
        int count = 0;
        for (const Bytes& cdb : scanner().target().commands())
            count += cdb[0] == 0x17 && cdb[5] == 1;
        return count;
    };
    setSheets(scanner(), 3);
    EXPECT_EQ(sane_scsiscan_flush_media(handle), SANE_STATUS_GOOD);
    EXPECT_EQ(releases(), 3);
    EXPECT_EQ(scanner().target().settings().sheets, 0);

    setSheets(scanner(), -1);
    ::testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(flush_media(handle), SANE_STATUS_GOOD);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(kFlushTimeLimitSeconds + 5));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("after 100 sheets"));
    EXPECT_EQ(releases(), 3 + kFlushSheetLimit);

    row.feature_word2 &= ~(1u << 7);
    const int before = scanner().target().settings().mediaChecks;
    EXPECT_EQ(flush_media(handle), SANE_STATUS_GOOD);
    EXPECT_EQ(scanner().target().settings().mediaChecks, before);  // rows without the bits are left alone
}

// A scanner that left its last command unanswered is not asked to push its
// sheets out: the flush says so and returns at once, where asking would wait
// out the host's time-outs again (here limited to 300 ms a transfer, over
// three attempts a command).
TEST_F(ServicesTest, LeavesTheFeederOfAScannerThatLeftItsLastCommandUnanswered)
{
    driver_handle* handle = openScanner(scannersim::profileForRow(5), [this](device_record* dev) {
        ownRow(dev);
        row.feature_word2 |= 1u << 7;
    });
    ASSERT_NE(handle, nullptr);
    setSheets(scanner(), 3);
    max_usb_timeout = 300;
    scanner().inject(scannersim::kBulkIn, {scannersim::Fault::Silence, scannersim::Fault::Silence,
                                           scannersim::Fault::Silence});
    EXPECT_EQ(media_check(handle), SANE_STATUS_IO_ERROR);
    ASSERT_TRUE(handle->connection.unanswered);
    const std::size_t sent = logOf("out 02 ").size();
    ::testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(sane_scsiscan_flush_media(handle), SANE_STATUS_GOOD);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("flush_media: the scanner left its last command unanswered; the feeder is not cleared\n"));
    EXPECT_EQ(logOf("out 02 ").size(), sent) << "the scanner was asked";
    EXPECT_EQ(scanner().target().settings().sheets, 3);
}

TEST_F(ServicesTest, TellsEachFamilysDeviceInformation)
{
    const struct {
        const char* family;
        int row;
        bool network;
        std::string text;
    } families[] = {
        // READ COUNT 3 0 1 0 2 4 0 1 0 0: flatbed (1 × 256 + 0) × 500 + 4 × 10,
        // ADF (2 × 256) × 500 + 3 × 10, roller 256 × 500 + 30, pad 30.
        {"Fujitsu", 205, false,
         "Vendor: FUJITSU \nModel: fi-132B         \nFirmware: 1.00\nFirst scan date: 2020-05-20\n"
         "Serial number: 123456\nRegion code: 2\nFlatbed scans: 128040\nADF scans: 256030\n"
         "Roller scans: 128030\nPad scans: 30"},
        // No roller count: the ADF scans since the last change, 5000 − 1200.
        {"Canon DR", 129, false,
         "Vendor: CANON   \nModel: DR-162C         \nFirmware: 1.00\nSerial number: DRSIM042\nADF scans: 5000\n"
         "Roller scans: 3800"},
        {"Panasonic", 396, false,
         "Vendor: MATSHITA\nModel: KV-0E6A         \nFirmware: 1.00\nSerial number: KVSIM0000001\n"
         "ADF scans: 7300\nRoller scans: 2100"},
        {"plain, with device memory and network", 5, true,
         "Vendor: AVISION \nModel: AV122           \nFirmware: 1.00\nASIC: 6\nSerial number: SIM-AV122\n"
         "Manufacturing date: 2019-03-14\nFirst scan date: 2020-05-20\nADF simplex scans: 1500\n"
         "MAC: 001b2c3d4e5f\nDHCP: 1\nIP Address: 192.168.1.40\nSubnet Mask: 255.255.255.0\n"
         "Gateway: 192.168.1.1\nDevice name: SIMSCAN-0001"},
    };
    for (const auto& f : families) {
        SCOPED_TRACE(f.family);
        scannersim::DeviceProfile profile = scannersim::profileForRow(f.row);
        profile.traits.everUsed = true;
        profile.traits.network = f.network;
        driver_handle* handle = openScanner(profile);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(getText(handle, OPT_NVRAM), f.text);
        // A failing INQUIRY leaves the last text.
        scanner().target().script(0x12, scannersim::checkCondition(0x04, 0x44), 2);
        EXPECT_EQ(getText(handle, OPT_NVRAM), f.text);
        sane_scsiscan_exit();
        unplug(scanner());
    }
}

// Network lines that do not fit are cut at the buffer's end; an item the
// device answers short ends the lines with 0.
TEST_F(ServicesTest, CutsNetworkLinesToTheBuffer)
{
    driver_handle* handle = openRow(396);  // a framing that carries short answers
    ASSERT_NE(handle, nullptr);
    char small[24] = "x";
    EXPECT_EQ(get_network_info(handle, small, sizeof small), SANE_STATUS_GOOD);
    EXPECT_STREQ(small, "x\nMAC: 001b2c3d4e5f\nDHC");
    char text[256] = "";
    scanner().target().script(0x28, scannersim::good({0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}));
    scanner().target().script(0x28, scannersim::good({}));
    EXPECT_EQ(get_network_info(handle, text, sizeof text), SANE_STATUS_GOOD);
    EXPECT_STREQ(text, "\nMAC: 001b2c3d4e5f");
}

}  // namespace
