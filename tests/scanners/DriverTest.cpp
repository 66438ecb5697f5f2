// The built-in driver's entry points, configuration and probing, in this
// process, on the simulated bus: every telling row's scanner attached with
// its family's connection, the configuration file's lines, opening and
// closing, the device memory, and the mended faults (rear file, vendor
// inquiry bounds, INQUIRY length, unclosed quotes, failed opens).

#include "DriverFixture.hpp"

#include "TestSupport.hpp"
#include "scanners/driver/Attach.hpp"
#include "scanners/driver/DeviceServices.hpp"
#include "scanners/driver/DeviceTable.hpp"
#include "scanners/driver/Driver.hpp"
#include "scanners/driver/SaneiScsi.hpp"
#include "scanners/driver/Transport.hpp"
#include "scanners/usb/VeltUsb.hpp"
#include "sim/IdentityPages.hpp"
#include "sim/PacketLog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using scannersim::Bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

std::size_t rowOf(const device_record* dev)
{
    return table_row_number(dev->table_row);
}

// Each telling row's scanner attaches through the connection its family's
// words choose, keeps its row, and is found again rather than attached twice.
TEST_F(DriverTest, AttachesEveryTellingRowWithItsFamilysConnection)
{
    const struct {
        int row;
        int family;
        int type;
        int statusPath;
    } rows[] = {
        {5, FAMILY_PLAIN, CONN_USB_AVISION, STATUS_PATH_UNKNOWN},
        {10, FAMILY_CONTROL_REQUEST, CONN_USB_CONTROL, STATUS_PATH_BULK},
        {57, FAMILY_PLAIN, CONN_USB_AVISION, STATUS_PATH_UNKNOWN},
        {125, FAMILY_PLAIN, CONN_USB_AVISION, STATUS_PATH_UNKNOWN},
        {129, FAMILY_CANON_DR, CONN_USB_CANONDR, STATUS_PATH_UNKNOWN},
        {149, FAMILY_CANON_DR, CONN_USB_CANONDR, STATUS_PATH_UNKNOWN},
        {166, FAMILY_PLAIN, CONN_USB_AVISION, STATUS_PATH_INTERRUPT},
        {180, FAMILY_PLAIN, CONN_USB_AVISION, STATUS_PATH_UNKNOWN},
        {205, FAMILY_FUJITSU, CONN_USB_FUJITSU, STATUS_PATH_UNKNOWN},
        {284, FAMILY_PLAIN, CONN_USB_AVISION, STATUS_PATH_UNKNOWN},
        {341, FAMILY_PLAIN, CONN_USB_AVISION, STATUS_PATH_UNKNOWN},
        {390, FAMILY_PANASONIC, CONN_USB_MFPP, STATUS_PATH_UNKNOWN},
        {396, FAMILY_PANASONIC, CONN_USB_PANASONIC, STATUS_PATH_UNKNOWN},
        {408, FAMILY_PANASONIC, CONN_SCSI, STATUS_PATH_UNKNOWN},
        {445, FAMILY_PLAIN, CONN_SCSI, STATUS_PATH_UNKNOWN},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        const scannersim::DeviceProfile profile = scannersim::profileForRow(row.row);
        scannersim::UsbScanner* usb = profile.usbVendor ? &plugRow(row.row) : nullptr;
        const std::string name = usb ? usb->name() : keptScsi(profile).name();
        device_record* dev = start(name);
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(rowOf(dev), static_cast<std::size_t>(row.row));
        EXPECT_EQ(family_of(dev->table_row), row.family);
        EXPECT_EQ(dev->link_type, row.type);
        EXPECT_EQ(dev->status_path, row.statusPath);
        EXPECT_TRUE(dev->first_open);

        const int known = num_devices;
        device_record* again = nullptr;
        EXPECT_EQ(attach(name.c_str(), dev->link_type, &again), SANE_STATUS_GOOD);
        EXPECT_EQ(again, dev);
        EXPECT_EQ(num_devices, known);
        sane_scsiscan_exit();
        if (usb)
            unplug(*usb);
    }
}

// The first row whose two strings match wins over the row being probed.
TEST_F(DriverTest, MatchesTheFirstRowWhoseStringsMatch)
{
    const std::string name = keptScsi(scannersim::profileForRow(0)).name();
    attaching_hw = &driver_device_table[63];
    device_record* dev = nullptr;
    ASSERT_EQ(attach(name.c_str(), CONN_SCSI, &dev), SANE_STATUS_GOOD);
    EXPECT_EQ(rowOf(dev), 0u);
    EXPECT_EQ(dev->vendor, "Avision");
    EXPECT_EQ(dev->model, "AV100CS");
}

// Row 129's page: a 254 mm wide Canon DR model whose row narrows wide paper.
TEST_F(DriverTest, FillsTheRecordFromTheFamilysPages)
{
    device_record* dev = start(plugRow(129).name());
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(dev->wide_paper_quirk);
    EXPECT_NEAR(dev->area_width[AREA_FEEDER], 254.0 / 3 * 2.75, 0.01);
    EXPECT_TRUE(dev->mirror_front);  // 1083:162C
    EXPECT_FALSE(dev->has_ultrasonic);
    EXPECT_EQ(dev->max_dpi, 1200);  // doubled
    EXPECT_EQ(dev->read_granularity, 32);
    EXPECT_EQ(dev->max_read_size, 1048576);
    EXPECT_EQ(dev->type, "sheetfed scanner");
}

TEST_F(DriverTest, GivesCanonDrX10cBoundariesOfOne)
{
    scannersim::DeviceProfile profile = scannersim::profileForRow(129);
    profile.scsiProduct = "DR-X10C";
    device_record* dev = start(plugUsb(1, profile).name());
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->color_align, 1);
    EXPECT_EQ(dev->gray_align, 1);
    EXPECT_TRUE(dev->scan_mode2);
}

// A plain device reporting no resolution: 600 dpi optical (300 for a
// sheetfed one), and 1200 doubled to 2400 at most.
TEST_F(DriverTest, DefaultsAPlainDevicesMissingResolutions)
{
    for (const bool sheetfed : {false, true}) {
        SCOPED_TRACE(sheetfed);
        scannersim::UsbScanner& scanner = plugRow(125);
        Bytes answer = scannersim::standardInquiry(scanner.profile());
        answer[37] = answer[38] = 0;
        answer[62] = sheetfed ? 0x40 : 0;
        scanner.target().script(0x12, scannersim::good(answer), 2);
        device_record* dev = start(scanner.name());
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->optical_dpi, sheetfed ? 300 : 600);
        EXPECT_EQ(dev->max_dpi, 2400);
        sane_scsiscan_exit();
        unplug(scanner);
    }
}

// A device may report any size: a plain device whose shortest feeder paper
// (bytes 130 to 132, 1/1200 inch) is 0xFFFFFF claims 355 metres, past what a
// millimetre option value can hold (32767 mm): the feeder's area is cut to
// that, so the corner options range over positive lengths.
TEST_F(DriverTest, CutsAnAreaTheDeviceReportsToWhatAnOptionHolds)
{
    scannersim::UsbScanner& scanner = plugRow(125);
    Bytes answer = scannersim::standardInquiry(scanner.profile());
    answer[130] = answer[131] = answer[132] = 0xFF;
    scanner.target().script(0x12, scannersim::good(answer), 2);
    device_record* dev = start(scanner.name());
    ASSERT_NE(dev, nullptr);
    EXPECT_DOUBLE_EQ(dev->area_length[AREA_FEEDER], 32767);
    EXPECT_GT(dev->area_width[AREA_FEEDER], 0);
}

// The overscan too: an extended-protocol device (byte 39 bit 2) of 1 dpi
// (bytes 89 and 90) with an overscan of 0xFFFF pixels (bytes 138 and 139)
// claims 1.66 kilometres of it, cut to 32767 mm so that its option's range
// holds it.
TEST_F(DriverTest, CutsAnOverscanTheDeviceReportsToWhatAnOptionHolds)
{
    scannersim::UsbScanner& scanner = plugRow(125);
    Bytes answer = scannersim::standardInquiry(scanner.profile());
    answer[39] |= 0x04;
    answer[89] = 0;
    answer[90] = 1;
    answer[138] = answer[139] = 0xFF;
    scanner.target().script(0x12, scannersim::good(answer), 2);
    device_record* dev = start(scanner.name());
    ASSERT_NE(dev, nullptr);
    EXPECT_FLOAT_EQ(dev->max_overscan, 32767);
}

// INQUIRY byte 4 counts the bytes after it in one byte: 0xFF + 5 asks for
// the most one INQUIRY can, 255, not a length that wrapped.
TEST_F(DriverTest, AsksForAtMost255InquiryBytes)
{
    scannersim::UsbScanner& scanner = plugRow(125);
    Bytes answer = scannersim::standardInquiry(scanner.profile());
    answer[4] = 0xFF;
    scanner.target().script(0x12, scannersim::good(answer));
    ASSERT_NE(start(scanner.name()), nullptr);
    std::vector<int> lengths;
    for (const Bytes& cdb : scanner.target().commands()) {
        if (cdb[0] == 0x12)
            lengths.push_back(cdb[4]);
    }
    EXPECT_THAT(lengths, ElementsAre(48, 255));
}

// The vendor inquiry's text offsets point near its end: the texts stop at
// byte 511.
TEST_F(DriverTest, KeepsVendorInquiryTextsInsideTheAnswer)
{
    scannersim::UsbScanner& scanner = plugRow(10);
    Bytes header = {0, 0, 2, 0x02, 0x00};
    Bytes answer = scannersim::vendorInquiry(scanner.profile());
    scannersim::putBigEndian(answer, 8, 500, 2);   // vendor: 12 bytes left
    scannersim::putBigEndian(answer, 10, 511, 2);  // product: 1 byte left
    scannersim::putBigEndian(answer, 12, 600, 2);  // firmware: outside
    std::fill(answer.begin() + 500, answer.end(), 'V');
    scanner.target().script(0xE2, scannersim::good(header));
    scanner.target().script(0xE2, scannersim::good(answer));
    device_record* dev = start(scanner.name());
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->vendor, std::string(12, 'V'));
    EXPECT_EQ(dev->model, "V");
}

TEST_F(DriverTest, ReadsTheXOffsetsFromTheDeviceMemory)
{
    for (const int row : {5, 10}) {
        SCOPED_TRACE(row);
        scannersim::UsbScanner& scanner = plugRow(row);
        device_record* dev = start(scanner.name());
        ASSERT_NE(dev, nullptr);
        EXPECT_TRUE(dev->has_nvram);
        EXPECT_EQ(dev->x_offset_front, scanner.profile().traits.xOffsetFront);
        EXPECT_EQ(dev->x_offset_rear, scanner.profile().traits.xOffsetRear);
        sane_scsiscan_exit();
        unplug(scanner);
    }
}

// The control-request family writes its device memory back behind its own
// 12-byte block: AA B6 EA 00 85, 261 bytes from B6 EA 02 01 05 00 12.
TEST_F(DriverTest, WritesAControlRequestDevicesFirstUseDateItsOwnWay)
{
    scannersim::DeviceProfile profile = scannersim::profileForRow(10);
    profile.traits.everUsed = false;
    scannersim::UsbScanner& scanner = plugUsb(1, profile);
    ASSERT_NE(start(scanner.name()), nullptr);
    const std::vector<std::string> writes = logOf("ctrl 00 4004000000000C00AAB6EA0085");
    EXPECT_EQ(writes.size(), 1u);
    const std::vector<std::string> data = logOf("out 02 B6EA0201050012");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].size(), std::string("out 02 ").size() + 261 * 2);
    // The memory from byte 7: made 14 March 2019 (bytes 28 to 33).
    EXPECT_EQ(data[0].substr(7 + (7 + 28) * 2, 12), "0003000E07E3");
}

// A device that answers part of what it was asked is not taken at the
// zeros in place of the bytes that never came: a memory read (data type 69)
// that brings 40 of the 128 bytes with a good status is an error, so the
// first use's date is not written back over bytes 40 to 127; a diagnostic
// whose results come one byte of four is one too, so a Fujitsu probe does not
// take the date of first use for missing and send it again at every probe.
// Here on a family whose framing tells the length that came.
TEST_F(DriverTest, TakesNoShortAnswerForAWholeOne)
{
    driver_handle* handle = openRow(396);
    ASSERT_NE(handle, nullptr);
    std::uint8_t memory[kNvramLength] = {};
    scanner().target().script(0x28, scannersim::good(Bytes(40, 0x11)));
    EXPECT_EQ(get_nvram_data(&handle->connection, handle->dev, memory), SANE_STATUS_IO_ERROR);
    scanner().target().script(0x28, scannersim::good(Bytes(kNvramLength, 0x11)));
    EXPECT_EQ(get_nvram_data(&handle->connection, handle->dev, memory), SANE_STATUS_GOOD);

    scanner().target().script(0x1D, scannersim::good(), 2);
    scanner().target().script(0x1C, scannersim::good(Bytes{0x00}));
    std::uint8_t first[4] = {};
    EXPECT_EQ(get_diagnostic(&handle->connection, "GET FIRST DATE  ", 16, first, sizeof first), SANE_STATUS_IO_ERROR);
    scanner().target().script(0x1C, scannersim::good(Bytes{0x00, 20, 5, 20}));
    EXPECT_EQ(get_diagnostic(&handle->connection, "GET FIRST DATE  ", 16, first, sizeof first), SANE_STATUS_GOOD);
}

// Rows without known words say so once per process.
TEST_F(DriverTest, SaysOnceThatARowsWordsAreDerived)
{
    scannersim::UsbScanner& scanner = plugRow(198);
    ::testing::internal::CaptureStderr();
    start(scanner.name());
    sane_scsiscan_exit();
    start(scanner.name());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("feature words not known for row 198, family defaults used\n"),
              said.rfind("feature words not known for row 198"));
    EXPECT_THAT(said, HasSubstr("row 198"));
}

TEST_F(DriverTest, ReadsTheOptionsOfTheConfiguration)
{
    configure("# static-red-calib\n\noption static-green-calib\noption something-else\n");
    start("");
    EXPECT_THAT(static_calib_list, ElementsAre(0, 1, 0));
}

// "option max-usb-timeout MS" limits every USB transfer's wait; a value that
// is no number of milliseconds above 0 is said and ignored, and a limit the
// configuration no longer sets is gone when the driver starts again.
TEST_F(DriverTest, TakesTheUsbTimeOutLimitOfTheConfiguration)
{
    const struct {
        const char* text;
        int limit;
        const char* said;  // on standard error; null: nothing
    } cases[] = {
        {"option max-usb-timeout 1500\n", 1500, nullptr},
        {"option  max-usb-timeout \"2000\"  # two seconds\n", 2000, nullptr},
        {"", 0, nullptr},
        {"option max-usb-timeout 0\n", 0, "not \"0\"; ignored"},
        {"option max-usb-timeout -20\n", 0, "not \"-20\"; ignored"},
        {"option max-usb-timeout 15s\n", 0, "not \"15s\"; ignored"},
        {"option max-usb-timeout 99999999999\n", 0, "not \"99999999999\"; ignored"},
        {"option max-usb-timeout\n", 0, "not \"\"; ignored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        configure(c.text);
        max_usb_timeout = 4321;
        ::testing::internal::CaptureStderr();
        start("");
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(max_usb_timeout.load(), c.limit);
        if (c.said) {
            EXPECT_THAT(said, HasSubstr(std::string("scsiscan.conf: option max-usb-timeout wants a number of "
                                                    "milliseconds above 0, ") +
                                        c.said));
        } else {
            EXPECT_THAT(said, Not(HasSubstr("max-usb-timeout")));
        }
        sane_scsiscan_exit();
    }
}

// Devices named by the configuration are attached before the table's rows,
// so they come last in the list (newest first); comments, "usb" lines,
// unclosed quotes and the tail of an over-long line name nothing.
TEST_F(DriverTest, AttachesTheScsiDevicesTheConfigurationNames)
{
    const std::string bh = keptScsi(*scannersim::tellingRow(445)).name();
    keptScsi(*scannersim::tellingRow(166));
    start("");
    const std::vector<std::string> plain = listed();
    ASSERT_THAT(plain, ::testing::Contains(bh));
    ASSERT_NE(plain.back(), bh);
    sane_scsiscan_exit();

    // fgets takes 1023 characters: the rest of this line is "scsi B+H".
    const std::string longComment = "#" + std::string(1022, 'x') + "scsi B+H\n";
    const struct {
        const char* why;
        std::string text;
        bool bhFirst;
    } cases[] = {
        {"a scsi line with the vendor", "scsi B+H\n", true},
        {"vendor and model quoted", "  scsi \"B+H\" \"2000F\" * * * * 0\n", true},
        {"a comment", "#scsi B+H\n", false},
        {"a usb line", "usb 0x04c5 0x132b\nusb scsi B+H\n", false},
        {"an unclosed quote as the first word", "\"scsi B+H\n", false},
        {"an unclosed quote in a field", "scsi \"B+H\n", false},
        {"the tail of an over-long line", longComment, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        configure(c.text);
        start("");
        const std::vector<std::string> names = listed();
        EXPECT_EQ(names.size(), plain.size());
        EXPECT_EQ(names.back() == bh, c.bhFirst);
        sane_scsiscan_exit();
    }
}

TEST_F(DriverTest, OpensTheNewestDeviceForAnEmptyName)
{
    plugRow(125, 1);
    plugRow(284, 2);
    start("");
    driver_handle* handle = nullptr;
    ASSERT_EQ(sane_scsiscan_open("", &handle), SANE_STATUS_GOOD);
    EXPECT_EQ(handle->dev, first_dev);
    EXPECT_EQ(first_handle, handle);
    sane_scsiscan_close(handle);
    EXPECT_EQ(first_handle, nullptr);

    EXPECT_EQ(sane_scsiscan_open("1a7f0000", &handle), SANE_STATUS_INVALID);
    sane_scsiscan_exit();
    EXPECT_EQ(sane_scsiscan_open("", &handle), SANE_STATUS_INVALID);
    EXPECT_THAT(listed(), IsEmpty());
}

// The default curve of the four gamma tables.
TEST_F(DriverTest, FillsTheDefaultGammaTables)
{
    driver_handle* handle = nullptr;
    start(plugRow(125).name());
    ASSERT_EQ(sane_scsiscan_open("1a100000", &handle), SANE_STATUS_GOOD);
    const std::pair<int, int> points[] = {{0, 0}, {1, 0}, {64, 138}, {128, 201}, {192, 248}, {254, 255}, {255, 255}};
    for (const auto& [in, out] : points) {
        SCOPED_TRACE(in);
        for (const auto& table : handle->gamma_table)
            EXPECT_EQ(table[in], out);
    }
    sane_scsiscan_close(handle);
}

// Row 125 asks for a USB reset at every open, the probe's included.
TEST_F(DriverTest, ResetsADeviceWhoseRowAsksAtEveryOpen)
{
    scannersim::UsbScanner& scanner = plugRow(125);
    start(scanner.name());
    const int afterProbe = scanner.resets();
    EXPECT_GE(afterProbe, 1);
    for (int open = 1; open <= 2; ++open) {
        driver_handle* handle = nullptr;
        ASSERT_EQ(sane_scsiscan_open(scanner.name().c_str(), &handle), SANE_STATUS_GOOD);
        EXPECT_EQ(scanner.resets(), afterProbe + open);
        sane_scsiscan_close(handle);
    }
}

// The USB layer keeps offering a device unplugged since it saw it: a second
// device moved from port 3 to port 2 is known at both, and the scanner
// opens with the one it has now, not failing on the gone one.
TEST_F(DriverTest, OpensTheSecondDeviceWhereItIsNowNotWhereItWas)
{
    const scannersim::DeviceProfile profile = scannersim::profileForRow(341);
    scannersim::UsbScanner& scanner = plugUsb(1, profile);
    scannersim::UsbScanner& moved = plugUsb(3, scannersim::secondDevice(profile));
    velt_usb_init();
    unplug(moved);
    scannersim::UsbScanner& second = plugUsb(2, scannersim::secondDevice(profile));
    start(scanner.name());
    driver_handle* handle = nullptr;
    ASSERT_EQ(sane_scsiscan_open(scanner.name().c_str(), &handle), SANE_STATUS_GOOD);
    EXPECT_EQ(slave_dev, second.name());
    EXPECT_GE(handle->connection.usb_device2, 0);
    sane_scsiscan_close(handle);
}

// Row 341 (04A7:04AF) opens its scanner's second device 04A7:04B0 too; both
// device numbers are free again after the close.
TEST_F(DriverTest, OpensTheSecondDeviceOfAVisioneerScanner)
{
    const scannersim::DeviceProfile profile = scannersim::profileForRow(341);
    scannersim::UsbScanner& scanner = plugUsb(1, profile);
    scannersim::UsbScanner& second = plugUsb(2, scannersim::secondDevice(profile));
    EXPECT_EQ(second.profile().usbProduct, 0x04B0);
    start(scanner.name());
    for (int open = 0; open < 2; ++open) {
        driver_handle* handle = nullptr;
        ASSERT_EQ(sane_scsiscan_open(scanner.name().c_str(), &handle), SANE_STATUS_GOOD);
        EXPECT_EQ(slave_dev, second.name());
        EXPECT_GE(handle->connection.usb_device2, 0);
        EXPECT_NE(handle->connection.usb_device2, handle->connection.usb_device);
        sane_scsiscan_close(handle);
    }
    int number = -1;
    ASSERT_EQ(velt_usb_open(second.name().c_str(), &number), SANE_STATUS_GOOD);
    EXPECT_EQ(number, 0);
    velt_usb_close(number);
}

std::vector<std::string> rearFiles(const std::string& folder)
{
    std::vector<std::string> found;
    for (const std::string& entry : testsupport::folderEntries(folder)) {
        if (entry.rfind("scsiscan-rear-", 0) == 0)
            found.push_back(folder + "/" + entry);
    }
    return found;
}

// The rear side's file exists, private to the user, from the open to the
// close of a duplex or film device, and never for others.
TEST_F(DriverTest, MakesTheRearFileAtTheOpenOfDuplexAndFilmDevices)
{
    const struct {
        int row;
        bool rear;
    } rows[] = {{5, true}, {180, true}, {125, false}, {390, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        scannersim::UsbScanner& scanner = plugRow(row.row);
        start(scanner.name());
        driver_handle* handle = nullptr;
        ASSERT_EQ(sane_scsiscan_open(scanner.name().c_str(), &handle), SANE_STATUS_GOOD);
        const std::vector<std::string> files = rearFiles(temporary.path());
        if (row.rear) {
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(handle->rear_filename, files[0]);
            struct stat status{};
            ASSERT_EQ(stat(files[0].c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0600u);
        } else {
            EXPECT_THAT(files, IsEmpty());
            EXPECT_EQ(handle->rear_filename, "");
        }
        sane_scsiscan_close(handle);
        EXPECT_THAT(rearFiles(temporary.path()), IsEmpty());
        sane_scsiscan_exit();
        unplug(scanner);
    }
}

// The first open asks a device that detects accessories which are there.
TEST_F(DriverTest, LearnsTheAccessoriesAtTheFirstOpen)
{
    scannersim::UsbScanner& scanner = plugRow(166);
    device_record* dev = start(scanner.name());
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(dev->detects_accessories);
    EXPECT_FALSE(dev->has_transparency);
    for (int open = 0; open < 2; ++open) {
        driver_handle* handle = nullptr;
        ASSERT_EQ(sane_scsiscan_open(scanner.name().c_str(), &handle), SANE_STATUS_GOOD);
        sane_scsiscan_close(handle);
    }
    EXPECT_TRUE(dev->has_transparency);
    EXPECT_FALSE(dev->first_open);
    int accessoryReads = 0;
    for (const Bytes& cdb : scanner.target().commands())
        accessoryReads += cdb[0] == 0x28 && cdb[2] == 0x64;
    EXPECT_EQ(accessoryReads, 1);
}

// A Canon DR row with the long-paper word (feature_word3 bit 12) and a
// feeder shorter than 990 mm is told at its first open to take paper up to a
// metre: the driver reads the device's long-paper page (data type 0x8C,
// qualifier 1) and sends it back with 1000000 in bytes 16 to 19, and the
// feeder's length becomes 1000 mm. A longer feeder, or a row without the
// word, is left as it is; a second open asks nothing more.
TEST_F(DriverTest, TellsAShortCanonDrFeederOfLongPaperAtTheFirstOpen)
{
    const struct {
        const char* why;
        bool word;
        double feeder;  // mm
        bool told;
    } cases[] = {
        {"short feeder", true, 356, true},
        {"feeder long enough", true, 995, false},
        {"no long-paper word", false, 356, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        scannersim::UsbScanner& scanner = plugRow(149);
        device_record* dev = start(scanner.name());
        ASSERT_NE(dev, nullptr);
        device_table_row& own = ownRow(dev);
        own.feature_word3 = c.word ? own.feature_word3 | kWord3LongPaper : own.feature_word3 & ~kWord3LongPaper;
        dev->area_length[AREA_FEEDER] = c.feeder;
        for (int open = 0; open < 2; ++open) {
            driver_handle* handle = nullptr;
            ASSERT_EQ(sane_scsiscan_open(scanner.name().c_str(), &handle), SANE_STATUS_GOOD);
            sane_scsiscan_close(handle);
        }
        EXPECT_DOUBLE_EQ(dev->area_length[AREA_FEEDER], c.told ? 1000 : c.feeder);
        int reads = 0;
        std::vector<Bytes> sent;
        for (const auto& [cdb, data] : scanner.target().transfers()) {
            if (cdb.size() >= 6 && cdb[2] == 0x8C && cdb[5] == 1) {
                reads += cdb[0] == 0x28;
                if (cdb[0] == 0x2A)
                    sent.push_back(data);
            }
        }
        EXPECT_EQ(reads, c.told ? 1 : 0);
        ASSERT_EQ(sent.size(), c.told ? 1u : 0u);
        if (c.told) {
            Bytes page(128, 0);  // the model's page, zeros, with 1000000 set
            page[17] = 0x0F;
            page[18] = 0x42;
            page[19] = 0x40;
            EXPECT_EQ(scannersim::hex(sent[0]), scannersim::hex(page));
        }
        sane_scsiscan_exit();
        unplug(scanner);
    }
}

// A device that fails to identify itself at the open leaves no handle.
TEST_F(DriverTest, FreesTheHandleOfAFailedOpen)
{
    scannersim::UsbScanner& scanner = plugRow(125);
    start(scanner.name());
    scanner.target().script(0x12, scannersim::checkCondition(0x04, 0x44), 2);
    driver_handle* handle = nullptr;
    EXPECT_EQ(sane_scsiscan_open(scanner.name().c_str(), &handle), SANE_STATUS_IO_ERROR);
    EXPECT_EQ(first_handle, nullptr);
    EXPECT_EQ(handle, nullptr);
    // Its connection is closed: the next open gets the first device number.
    ASSERT_EQ(sane_scsiscan_open(scanner.name().c_str(), &handle), SANE_STATUS_GOOD);
    EXPECT_EQ(handle->connection.usb_device, 0);
    sane_scsiscan_close(handle);
}

// A scanner whose INQUIRY answer is empty or short (its 5-byte header
// alone, the 36 bytes of a standard answer) is found and not attached, and
// standard error names it with the reason, once: not again at the next
// detections while it goes on being refused; again once it has attached in
// between and is refused anew.
TEST_F(DriverTest, NamesAFoundDeviceItDoesNotAttachOnce)
{
    for (const int bytes : {0, 5, 36}) {
        SCOPED_TRACE(std::to_string(bytes) + " INQUIRY bytes");
        forget_refused_devices();
        scannersim::UsbScanner& scanner = plugRow(3);
        const auto answer = [&scanner](int length) {
            scanner.target().change([length](scannersim::ScannerSettings& kept) { kept.inquiryBytes = length; });
        };
        const std::string refused = "scsiscan: found the USB device 0638:0A27 at " + scanner.name() +
                                    " and did not attach it: I/O error: command 12 (inquiry): ";
        const auto countIn = [&refused](const std::string& said) {
            int count = 0;
            for (std::size_t at = said.find(refused); at != std::string::npos; at = said.find(refused, at + 1))
                ++count;
            return count;
        };
        answer(bytes);
        ::testing::internal::CaptureStderr();
        for (int detection = 0; detection < 3; ++detection) {
            sane_scsiscan_init(nullptr, nullptr);
            EXPECT_EQ(find(scanner.name()), nullptr);
            sane_scsiscan_exit();
        }
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(countIn(said), 1) << said;

        answer(-1);
        EXPECT_NE(start(scanner.name()), nullptr);
        sane_scsiscan_exit();
        answer(bytes);
        ::testing::internal::CaptureStderr();
        sane_scsiscan_init(nullptr, nullptr);
        said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(find(scanner.name()), nullptr);
        EXPECT_EQ(countIn(said), 1) << said;
        sane_scsiscan_exit();
        unplug(scanner);
    }
}

// The USB layer goes on offering a scanner where it was before it was
// unplugged and plugged into another port: the detections after say
// nothing of the location it left, where no device was found, and attach it
// where it is now; a scanner on the bus whose INQUIRY answer is empty is
// still named once. Unplugged, the refused scanner is forgotten: plugged
// back in and refused again, it is named again, once.
TEST_F(DriverTest, SaysNothingOfADeviceNoLongerOnTheBus)
{
    forget_refused_devices();
    scannersim::UsbScanner& moved = plugRow(3, 1);
    const std::string left = moved.name();
    ASSERT_NE(start(left), nullptr);
    sane_scsiscan_exit();
    unplug(moved);
    const scannersim::UsbScanner& back = plugRow(3, 3);
    const auto plugRefused = [this] {
        scannersim::UsbScanner& refused = plugRow(3, 2);
        refused.target().change([](scannersim::ScannerSettings& kept) { kept.inquiryBytes = 0; });
        return &refused;
    };
    // The detections' standard error, each line naming a device not attached.
    const auto detect = [&](int times) {
        ::testing::internal::CaptureStderr();
        for (int detection = 0; detection < times; ++detection) {
            sane_scsiscan_init(nullptr, nullptr);
            EXPECT_NE(find(back.name()), nullptr);
            EXPECT_EQ(find(left), nullptr);
            sane_scsiscan_exit();
        }
        std::vector<std::string> named;
        std::istringstream said(::testing::internal::GetCapturedStderr());
        for (std::string line; std::getline(said, line);) {
            if (line.find("did not attach") != std::string::npos)
                named.push_back(line);
        }
        return named;
    };
    scannersim::UsbScanner* refused = plugRefused();
    const std::string refusal = "scsiscan: found the USB device 0638:0A27 at " + refused->name() +
                                " and did not attach it: I/O error: command 12 (inquiry): ";
    std::vector<std::string> named = detect(3);
    ASSERT_EQ(named.size(), 1u) << ::testing::PrintToString(named);
    EXPECT_THAT(named[0], ::testing::StartsWith(refusal));

    unplug(*refused);
    EXPECT_THAT(detect(1), IsEmpty());
    refused = plugRefused();
    named = detect(2);
    ASSERT_EQ(named.size(), 1u) << ::testing::PrintToString(named);
    EXPECT_THAT(named[0], ::testing::StartsWith(refusal));
}

// Why a device found is not attached, as standard error names it: a
// control-request scanner (row 10) whose vendor inquiry's header is of no
// layout it knows, and a scanner whose INQUIRY strings no row is for
// (03F0:0701, whose rows 166 and 167 are both for named models). A device
// refused under one row that attaches under a later one with the same
// identifiers (0638:0A18: row 69 is for the AV610's strings, row 70 for any)
// is not named.
TEST_F(DriverTest, NamesWhyAFoundDeviceIsNotAttached)
{
    const auto withStrings = [](int row, const char* vendor, const char* product) {
        scannersim::DeviceProfile profile = scannersim::profileForRow(row);
        profile.scsiVendor = vendor;
        profile.scsiProduct = product;
        return profile;
    };
    const struct {
        const char* why;
        scannersim::DeviceProfile profile;
        std::optional<Bytes> vendorHeader;
        std::string reason;  // empty: attached
    } cases[] = {
        {"a vendor inquiry of another layout", scannersim::profileForRow(10), Bytes{0, 0, 5, 0, 0},
         "unsupported: the vendor inquiry's header is of no known layout (byte 2 is 5, not 2)"},
        {"strings no row is for", withStrings(166, "HP", "ScanJet 9999"), std::nullopt,
         "invalid: no row of the device table is for vendor \"HP\" product \"ScanJet 9999\""},
        {"attached under the later row", withStrings(70, "AVISION", "AV600U Plus"), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        forget_refused_devices();
        scannersim::UsbScanner& scanner = plugUsb(1, c.profile);
        if (c.vendorHeader)
            scanner.target().script(0xE2, scannersim::good(*c.vendorHeader));
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04X:%04X", c.profile.usbVendor, c.profile.usbProduct);
        ::testing::internal::CaptureStderr();
        sane_scsiscan_init(nullptr, nullptr);
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (c.reason.empty()) {
            EXPECT_NE(find(scanner.name()), nullptr);
            EXPECT_THAT(said, Not(HasSubstr("did not attach"))) << said;
        } else {
            EXPECT_EQ(find(scanner.name()), nullptr);
            const std::string refused = std::string("scsiscan: found the USB device ") + ids + " at " +
                                        scanner.name() + " and did not attach it: " + c.reason + "\n";
            EXPECT_THAT(said, HasSubstr(refused));
            EXPECT_EQ(said.find("did not attach"), said.rfind("did not attach")) << said;
        }
        sane_scsiscan_exit();
        unplug(scanner);
    }
}

TEST_F(DriverTest, ReportsItsVersion)
{
    SANE_Int version = 0;
    sane_scsiscan_init(&version, nullptr);
    EXPECT_EQ(version, 0x01010000 + 1547);
}

}  // namespace
