// Programming the device: every family's window as the scanner model
// receives it, the Canon DR mode pages and the gamma tables, judged by
// bytes worked out by hand from the window's layout (two inches at 300 dpi
// are 600 pixels, 2400 units of 1/1200 inch).

#include "DriverFixture.hpp"

#include "ToolPaths.hpp"
#include "scanners/driver/Gamma.hpp"
#include "scanners/driver/Geometry.hpp"
#include "scanners/driver/Window.hpp"
#include "sim/IdentityPages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

using scannersim::Bytes;
using ::testing::ElementsAre;

namespace {

// `length` zero bytes with the given hex runs at their offsets.
Bytes bytesWith(std::size_t length, std::initializer_list<std::pair<std::size_t, const char*>> runs)
{
    Bytes bytes(length, 0);
    for (const auto& [at, text] : runs) {
        const Bytes run = scannersim::unhex(text);
        std::copy(run.begin(), run.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return bytes;
}

class WindowTest : public DriverTest
{
protected:
    // Two inches square at 300 dpi in `mode` from `source`.
    driver_handle* openTwoInches(const scannersim::DeviceProfile& profile, const char* mode,
                                 const char* source = nullptr)
    {
        driver_handle* handle = openScanner(profile);
        if (!handle)
            return nullptr;
        EXPECT_EQ(setText(handle, OPT_MODE, mode), SANE_STATUS_GOOD);
        if (source) {
            EXPECT_EQ(setText(handle, OPT_SOURCE, source), SANE_STATUS_GOOD);
        }
        setWord(handle, OPT_RESOLUTION, 300);
        setWord(handle, OPT_BR_X, SANE_FIX(50.8));
        setWord(handle, OPT_BR_Y, SANE_FIX(50.8));
        EXPECT_EQ(compute_parameters(handle), SANE_STATUS_GOOD);
        return handle;
    }

    // The SET WINDOW command blocks the scanner received (the USB framings
    // pad them: the block's own length is kept).
    std::vector<std::string> windowCommands()
    {
        std::vector<std::string> blocks;
        for (const auto& [cdb, data] : scanner().target().transfers()) {
            if (cdb[0] == 0x24 || cdb[0] == 0xE4)
                blocks.push_back(block(cdb));
        }
        return blocks;
    }
    static std::string block(const Bytes& cdb)
    {
        const bool control = cdb.size() > 2 && cdb[1] == 0xB6 && cdb[2] == 0xEA;  // the 12-byte family
        const std::size_t length = cdb[0] == 0xD6 ? 6 : control ? 12 : 10;
        return scannersim::hex(Bytes(cdb.begin(), cdb.begin() + static_cast<std::ptrdiff_t>(std::min(length, cdb.size()))));
    }
};

// Row 5: plain, 51-byte descriptor (the bytes past it are not sent), feeder
// front (0x80 in byte 42), quality scan on.
TEST_F(WindowTest, SendsThePlainFamilysWindow)
{
    driver_handle* handle = openTwoInches(scannersim::profileForRow(5), "Gray");
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(set_window(handle), SANE_STATUS_GOOD);
    EXPECT_THAT(windowCommands(), ElementsAre("24000000000000003B00"));
    EXPECT_EQ(scanner().target().settings().windows[0],
              bytesWith(51, {{2, "012C012C"}, {14, "00000960" "00000960" "808080" "0208"}, {29, "03"},
                             {40, "FF09C0FF00" "0258" "0258" "10"}}));
}

// ScanPartner rows: a 64-byte descriptor whose vendor part stops after the
// line lengths (vendor length 23, so byte 41 is 22); feature_word1 bit 15
// adds 9A B0 in bytes 34-35.
TEST_F(WindowTest, SendsTheScanPartnersShorterVendorPart)
{
    driver_handle* handle = openScanner(scannersim::profileForRow(5), [this](device_record* dev) {
        ownRow(dev);
        row.feature_word1 |= 1u << 1 | 1u << 15;
    });
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(setText(handle, OPT_MODE, "Gray"), SANE_STATUS_GOOD);
    setWord(handle, OPT_RESOLUTION, 300);
    setWord(handle, OPT_BR_X, SANE_FIX(50.8));
    setWord(handle, OPT_BR_Y, SANE_FIX(50.8));
    ASSERT_EQ(compute_parameters(handle), SANE_STATUS_GOOD);
    ASSERT_EQ(set_window(handle), SANE_STATUS_GOOD);
    EXPECT_THAT(windowCommands(), ElementsAre("24000000000000004800"));
    EXPECT_EQ(scanner().target().settings().windows[0],
              bytesWith(64, {{2, "012C012C"}, {14, "00000960" "00000960" "808080" "0208"}, {29, "03"},
                             {34, "9AB0"}, {40, "FF16C0FF00" "0258" "0258"}}));
}

// Row 5 speaking the extended protocol, interlaced duplex: 576 lines (whole
// reads of 32) and the rear sensor's 140 are 716 lines, doubled in the
// vendor part; ADF code 3, batch, background lines, ultrasonic,
// mechanical de-skew, the blue dropout colour, quality calibration off.
TEST_F(WindowTest, SendsThePlainFamilysExtendedFeederWindow)
{
    driver_handle* handle = openScanner(scannersim::profileForRow(5), [](device_record* dev) {
        dev->extended_protocol = true;
        dev->batch_flag = true;
        dev->has_background_raster = true;
        dev->has_ultrasonic = true;
        dev->has_mech_deskew = true;
    });
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(setText(handle, OPT_MODE, "Gray"), SANE_STATUS_GOOD);
    ASSERT_EQ(setText(handle, OPT_SOURCE, "ADF Duplex"), SANE_STATUS_GOOD);
    ASSERT_EQ(setText(handle, OPT_DROPOUT, "Blue"), SANE_STATUS_GOOD);
    ASSERT_EQ(setWord(handle, OPT_BACKGROUND, 5), SANE_STATUS_GOOD);
    ASSERT_EQ(setWord(handle, OPT_ULTRASONIC, 1), SANE_STATUS_GOOD);
    ASSERT_EQ(setWord(handle, OPT_QCALIB, 0), SANE_STATUS_GOOD);
    setWord(handle, OPT_RESOLUTION, 300);
    setWord(handle, OPT_BR_X, SANE_FIX(50.8));
    setWord(handle, OPT_BR_Y, SANE_FIX(50.8));
    ASSERT_EQ(compute_parameters(handle), SANE_STATUS_GOOD);
    ASSERT_EQ(set_window(handle), SANE_STATUS_GOOD);
    EXPECT_THAT(windowCommands(), ElementsAre("24000000000000004F00"));
    EXPECT_EQ(scannersim::hex(scanner().target().settings().windows[0]),
              scannersim::hex(bytesWith(71, {{2, "012C012C"}, {14, "00000960" "00000B30" "808080" "0208"}, {29, "03"},
                             {39, "08FF1DD8FF00" "0258" "0598" "18" "00" "006400640064" "90" "00" "00" "00" "05" "00" "10"}})));
}

// Row 180: the film scanner's 71-byte descriptor with the extended part,
// exposure 100 for the three colours. Half an inch is 150 pixels, 152 with
// the 8-pixel alignment.
TEST_F(WindowTest, SendsTheExtendedWindowOfAFilmScanner)
{
    driver_handle* handle = openScanner(scannersim::profileForRow(180));
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(setText(handle, OPT_MODE, "Gray"), SANE_STATUS_GOOD);
    setWord(handle, OPT_RESOLUTION, 300);
    setWord(handle, OPT_BR_X, SANE_FIX(12.7));
    setWord(handle, OPT_BR_Y, SANE_FIX(12.7));
    ASSERT_EQ(compute_parameters(handle), SANE_STATUS_GOOD);
    ASSERT_EQ(set_window(handle), SANE_STATUS_GOOD);
    // The first window is the open's, for its calibration.
    EXPECT_THAT(windowCommands(), ElementsAre("24000000000000004F00", "24000000000000004F00"));
    EXPECT_EQ(scanner().target().settings().windows[0],
              bytesWith(71, {{2, "012C012C"}, {14, "00000260" "00000258" "808080" "0208"}, {29, "03"},
                             {40, "FF1D40FF00" "0098" "0096" "10" "64" "006400640064"}}));
}

// Row 205 (Fujitsu) in colour with JPEG transfer (quality 50: 7 × 50 / 100
// + 1 = 4): the paper width of its 5100-pixel line at 600 dpi is 10200
// units; duplex sends front and rear (0x80) in one command.
TEST_F(WindowTest, SendsTheFujitsuWindowAndBothSidesAtOnce)
{
    const Bytes front = bytesWith(64, {{2, "012C012C"}, {14, "00000960" "00000960" "008000" "0508"},
                                       {32, "8104"}, {40, "C1800105"}, {53, "C0" "000027D8" "00000960"}});
    driver_handle* handle = openTwoInches(scannersim::profileForRow(205), "Color");
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(handle->jpeg_transfer);
    ASSERT_EQ(set_window(handle), SANE_STATUS_GOOD);
    EXPECT_EQ(scanner().target().settings().windows[0], front);

    ASSERT_EQ(setText(handle, OPT_SOURCE, "ADF Duplex"), SANE_STATUS_GOOD);
    ASSERT_EQ(compute_parameters(handle), SANE_STATUS_GOOD);
    ASSERT_EQ(set_window(handle), SANE_STATUS_GOOD);
    const scannersim::ScannerSettings kept = scanner().target().settings();
    EXPECT_EQ(kept.windowParameterLength, 136u);
    EXPECT_EQ(kept.windowsInLastCommand, 2);
    EXPECT_THAT(windowCommands(), ElementsAre("24000000000000004800", "24000000000000008800"));
    // Interlaced, the 600 lines are cut to whole reads of 32: 576, 2304 units.
    Bytes duplexFront = front;
    scannersim::putBigEndian(duplexFront, 18, 2304, 4);
    scannersim::putBigEndian(duplexFront, 58, 2304, 4);
    Bytes rear = duplexFront;
    rear[0] = 0x80;
    EXPECT_EQ(kept.windows.at(0), duplexFront);
    EXPECT_EQ(kept.windows.at(0x80), rear);

    ASSERT_EQ(setText(handle, OPT_SOURCE, "ADF Back"), SANE_STATUS_GOOD);
    scanner().target().change([](scannersim::ScannerSettings& settings) { settings.windows.clear(); });
    ASSERT_EQ(set_window(handle), SANE_STATUS_GOOD);
    EXPECT_EQ(scanner().target().settings().windows.count(0x80), 1u);
    EXPECT_EQ(scanner().target().settings().windows.count(0), 0u);
}

// Row 129 (Canon DR): 44-byte descriptor, bit 4 of byte 29; duplex repeats
// the command for the rear with window id 1. Interlaced, its 600 lines are
// cut to whole reads of 32 (576) and its rear sensor 8 mm away adds 95:
// 671 lines, 2684 units.
TEST_F(WindowTest, SendsTheCanonDrWindowAndRepeatsItForTheRear)
{
    const Bytes front =
        bytesWith(44, {{2, "012C012C"}, {14, "00000960" "00000A7C" "808080" "0208"}, {29, "10"}});
    driver_handle* handle = openTwoInches(scannersim::profileForRow(129), "Gray", "ADF Duplex");
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(set_window(handle), SANE_STATUS_GOOD);
    EXPECT_THAT(windowCommands(), ElementsAre("24000000000000003400", "24000000000000003400"));
    Bytes rear = front;
    rear[0] = 1;
    const scannersim::ScannerSettings kept = scanner().target().settings();
    EXPECT_EQ(kept.windows.at(0), front);
    EXPECT_EQ(kept.windows.at(1), rear);
}

// Row 396 (Panasonic): grey is scanned as colour (24 bits), JPEG quality
// 90, no brightness bytes (feature_word3 bit 13), the 215 mm feeder is
// 10157 units wide; duplex repeats the window for the rear as 0x80.
TEST_F(WindowTest, SendsThePanasonicWindowAndRepeatsItForTheRear)
{
    const Bytes front = bytesWith(84, {{2, "012C012C"}, {14, "00000960" "00000960" "000000" "0518"},
                                       {32, "815A"}, {47, "40" "000027AD" "00000960"}, {63, "01"}});
    driver_handle* handle = openTwoInches(scannersim::profileForRow(396), "Gray", "ADF Duplex");
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(set_window(handle), SANE_STATUS_GOOD);
    EXPECT_THAT(windowCommands(), ElementsAre("24000000000000005C00", "24000000000000005C00"));
    Bytes rear = front;
    rear[0] = 0x80;
    const scannersim::ScannerSettings kept = scanner().target().settings();
    EXPECT_EQ(kept.windows.at(0), front);
    EXPECT_EQ(kept.windows.at(0x80), rear);
}

// The Panasonic vendor switches: ultrasonic detection (bytes 56 and 41),
// feature_word3 bit 6 (byte 41 bit 5), top overscan on the feeder (byte
// 62), mechanical de-skew off (byte 69 with feature_word3 bit 5).
TEST_F(WindowTest, SetsThePanasonicSwitches)
{
    driver_handle* handle = openScanner(scannersim::profileForRow(396), [this](device_record* dev) {
        ownRow(dev);
        row.feature_word3 |= 1u << 5 | 1u << 6;
        dev->has_mech_deskew = true;
    });
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(setText(handle, OPT_MODE, "Color"), SANE_STATUS_GOOD);
    ASSERT_EQ(setWord(handle, OPT_ULTRASONIC, 1), SANE_STATUS_GOOD);
    ASSERT_EQ(setWord(handle, OPT_OVERSCAN_TOP, SANE_FIX(1)), SANE_STATUS_GOOD);
    ASSERT_EQ(setWord(handle, OPT_MECH_DESKEW, 0), SANE_STATUS_GOOD);
    setWord(handle, OPT_RESOLUTION, 300);
    ASSERT_EQ(compute_parameters(handle), SANE_STATUS_GOOD);
    ASSERT_EQ(set_window(handle), SANE_STATUS_GOOD);
    const Bytes window = scanner().target().settings().windows.at(0);
    EXPECT_EQ(window[41], 0x21);
    EXPECT_EQ(window[56], 0x10);
    EXPECT_EQ(window[62], 0x20);
    EXPECT_EQ(window[69], 1);
    ASSERT_EQ(setWord(handle, OPT_MECH_DESKEW, 1), SANE_STATUS_GOOD);
    ASSERT_EQ(set_window(handle), SANE_STATUS_GOOD);
    EXPECT_EQ(scanner().target().settings().windows.at(0)[69], 0);
}

// Row 10: the control-request family's 96-byte request, grey with JPEG
// transfer (3, 4, quality 80) from the feeder's front.
TEST_F(WindowTest, SendsTheControlRequestBlock)
{
    driver_handle* handle = openTwoInches(scannersim::profileForRow(10), "Gray");
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(set_window(handle), SANE_STATUS_GOOD);
    EXPECT_THAT(windowCommands(), ElementsAre("E4B6EA000000000000006000"));
    EXPECT_EQ(scanner().target().settings().controlWindow,
              bytesWith(96, {{0, "B6EA020060012C"}, {15, "00000258" "00000258" "012C012C" "00000258" "00000258"
                                                     "00000258" "00000010" "0001" "030450"},
                             {50, "808000FF002080"}}));
    handle->geometry.dev_mode = MODE_GRAY12;
    EXPECT_EQ(set_window(handle), SANE_STATUS_INVALID);
}

// Models that always scan their whole sensor get a window of its full
// width from the left edge; the window's part is cut from each line later.
// Two inches from 25.5 mm (pixel 301) at 300 dpi in grey: 299 pixels,
// aligned to 304.
TEST_F(WindowTest, SendsFullWidthWindowsForModelsThatScanTheirWholeSensor)
{
    const struct {
        const char* why;
        std::uint16_t vendor, product;
        int dpi;
        int fullWidth;
    } models[] = {
        {"group A at 300 dpi", 0x0638, 0x2A7F, 300, 2580},
        {"group B above 300 dpi", 0x04A7, 0x04C3, 600, 7680},
        {"group D: the sensor's 5100 pixels at 600 dpi", 0x04A9, 0x1601, 300, 2550},
        {"0638:2AA9: the feeder's 215.9 mm", 0x0638, 0x2AA9, 300, 2550},
        {"group A above 300 dpi: no full width", 0x0638, 0x2A7F, 600, 0},
    };
    for (const auto& m : models) {
        SCOPED_TRACE(m.why);
        driver_handle* handle = openScanner(scannersim::profileForRow(5), [this, &m](device_record* dev) {
            ownRow(dev);
            row.usb_vendor_id = m.vendor;
            row.usb_product_id = m.product;
        });
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(setText(handle, OPT_MODE, "Gray"), SANE_STATUS_GOOD);
        setWord(handle, OPT_RESOLUTION, m.dpi);
        setWord(handle, OPT_TL_X, SANE_FIX(25.5 * 300 / m.dpi));
        setWord(handle, OPT_BR_X, SANE_FIX(50.8 * 300 / m.dpi));
        ASSERT_EQ(compute_parameters(handle), SANE_STATUS_GOOD);
        ASSERT_EQ(handle->geometry.dev_pixels_per_line, 304);
        ASSERT_EQ(set_window(handle), SANE_STATUS_GOOD);
        const Bytes window = scanner().target().settings().windows.at(0);
        const int full = m.fullWidth;
        EXPECT_EQ(window[6] << 24 | window[7] << 16 | window[8] << 8 | window[9], full ? 0 : 301 * 1200 / m.dpi);
        const int units = (full ? full : 304) * 1200 / m.dpi;
        EXPECT_EQ(window[14] << 24 | window[15] << 16 | window[16] << 8 | window[17], units);
        EXPECT_EQ(handle->geometry.read_line_bytes, full ? full : 304);
        EXPECT_EQ(handle->geometry.read_crop_offset, full ? 301 : 0);
        EXPECT_EQ(window[45] << 8 | window[46], full ? full : 304);
        sane_scsiscan_exit();
        unplug(scanner());
    }
}

// A window of no width has no line to cut a full-width line to (the cut
// divides by its width): nothing is sent.
TEST_F(WindowTest, SendsNoWindowWithoutWidth)
{
    driver_handle* handle = openScanner(scannersim::profileForRow(5), [this](device_record* dev) {
        ownRow(dev);
        row.usb_product_id = 0x2A7F;  // group A
    });
    ASSERT_NE(handle, nullptr);
    setWord(handle, OPT_RESOLUTION, 300);
    setWord(handle, OPT_TL_X, SANE_FIX(25.5));
    setWord(handle, OPT_BR_X, SANE_FIX(25.5));
    ASSERT_EQ(compute_parameters(handle), SANE_STATUS_GOOD);
    ASSERT_EQ(handle->geometry.dev_pixels_per_line, 0);
    EXPECT_EQ(set_window(handle), SANE_STATUS_INVALID);
    EXPECT_THAT(windowCommands(), ::testing::IsEmpty());
}

// The small commands around a scan, as the model receives them.
TEST_F(WindowTest, SendsTheCommandsAroundAScan)
{
    driver_handle* handle = openRow(205);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(object_position(handle, 2), SANE_STATUS_GOOD);
    EXPECT_EQ(scanner_control(handle, 16, 0x80, 0x012345), SANE_STATUS_GOOD);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(get_picture_element(handle, 0x80), SANE_STATUS_GOOD);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "picture element 0080: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17\n");
    std::vector<std::string> blocks;
    for (const Bytes& cdb : scanner().target().commands())
        blocks.push_back(block(cdb));
    EXPECT_THAT(std::vector<std::string>(blocks.end() - 3, blocks.end()),
                ElementsAre("31020000000000000000", "F1108000000001234500", "28008000008000001800"));
}

// scantool window sends the window the --set options describe.
TEST(Window, ScantoolSendsTheWindow)
{
    testsupport::TempDir folder;
    const std::string log = folder.file("log");
    const testsupport::CommandResult result = testsupport::run(
        simulator() + " --row 205 --log " + log + " -- " + scantool() +
        " --set mode=Color --set resolution=300 --set br-x=50.8 --set br-y=50.8 '--set=source=ADF Duplex' window");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "status 0\n");
    // The Fujitsu framing carries the block in a 31-byte packet.
    EXPECT_NE(testsupport::readFile(log).find("24000000000000008800"), std::string::npos);
}

// D6 pages of row 129: feeder mode (duplex, both flags, the paper flag),
// ultrasonic detection, and the dropout colour.
TEST_F(WindowTest, SendsTheCanonDrFeederPages)
{
    driver_handle* handle = openScanner(scannersim::profileForRow(129), [](device_record* dev) { dev->has_ultrasonic = true; });
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(setText(handle, OPT_MODE, "Gray"), SANE_STATUS_GOOD);
    ASSERT_EQ(setText(handle, OPT_SOURCE, "ADF Duplex"), SANE_STATUS_GOOD);
    ASSERT_EQ(setText(handle, OPT_DROPOUT, "Red"), SANE_STATUS_GOOD);
    ASSERT_EQ(setWord(handle, OPT_ULTRASONIC, 1), SANE_STATUS_GOOD);
    handle->media_flag = true;
    ASSERT_EQ(set_scan_mode(handle, true, true), SANE_STATUS_GOOD);
    std::vector<std::string> pages;
    for (const Bytes& page : scanner().target().settings().modePages)
        pages.push_back(scannersim::hex(page));
    EXPECT_THAT(pages, ElementsAre("320E0200000068000000000000000000", "300E0004000000000000000000000000",
                                   "360E0003000500010100000000000000"));
    EXPECT_EQ(block(scanner().target().transfers().back().first), "D60000001400");
}

// E5 pages of a Canon DR row with feature_word3 bit 6 (as 1083:163E): page
// 0, 2 and 3, and page 6 for both sides.
TEST_F(WindowTest, SendsTheSecondFormOfTheFeederPages)
{
    driver_handle* handle = openScanner(scannersim::profileForRow(129), [this](device_record* dev) {
        ownRow(dev);
        row.usb_product_id = 0x163E;
        row.feature_word3 |= 1u << 6;
        dev->has_mech_deskew = true;
        dev->scan_mode2 = true;
    });
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(setWord(handle, OPT_MECH_DESKEW, 1), SANE_STATUS_GOOD);
    ASSERT_EQ(set_scan_mode2(handle, true, false), SANE_STATUS_GOOD);
    const scannersim::ScannerSettings kept = scanner().target().settings();
    EXPECT_THAT(kept.modePages2, ElementsAre(std::pair(0, 0), std::pair(2, 0), std::pair(3, 0), std::pair(6, 0),
                                             std::pair(6, 1)));
    EXPECT_EQ(scannersim::hex(kept.modePage2Data.at({0, 0})), "00000018000000000000000000000000");
    EXPECT_EQ(scannersim::hex(kept.modePage2Data.at({2, 0})), "00000000000040000000000000000000");
    EXPECT_EQ(scannersim::hex(kept.modePage2Data.at({3, 0})), "00000000000000000000000000000000");
    EXPECT_EQ(scannersim::hex(kept.modePage2Data.at({6, 1})), "00000000000000000000000808000000");
    bool sawSecondSide = false;
    for (const auto& [cdb, data] : scanner().target().transfers())
        sawSecondSide |= block(cdb) == "E5000600000100001000";
    EXPECT_TRUE(sawSecondSide);
}

// The gamma tables of a 3i/4 curve with brightness −20 % and contrast
// −50 %, worked out from the curve's formula: at step 8 (asic_code 1) the
// entries for input 10 are 26, 26, 27, 27, 27, 27, 28, 28; the last one
// computed, 140, fills the table's second half. Grey sends the intensity
// table for all three channels.
TEST_F(WindowTest, SendsGammaTablesInEachFamilysForm)
{
    SANE_Word curve[kGammaEntries];
    for (int i = 0; i < kGammaEntries; ++i)
        curve[i] = 3 * i / 4;
    const auto shape = [&curve](driver_handle* handle, const char* mode) {
        ASSERT_EQ(setText(handle, OPT_MODE, mode), SANE_STATUS_GOOD);
        for (int option = OPT_GAMMA_VECTOR; option <= OPT_GAMMA_VECTOR_B; ++option) {
            if (!(handle->opt[option].cap & SANE_CAP_INACTIVE)) {
                ASSERT_EQ(sane_scsiscan_control_option(handle, option, SANE_ACTION_SET_VALUE, curve, nullptr),
                          SANE_STATUS_GOOD);
            }
        }
        ASSERT_EQ(setWord(handle, OPT_BRIGHTNESS, SANE_FIX(-20)), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(handle, OPT_CONTRAST, SANE_FIX(-50)), SANE_STATUS_GOOD);
        ASSERT_EQ(compute_parameters(handle), SANE_STATUS_GOOD);
        ASSERT_EQ(send_gamma(handle), SANE_STATUS_GOOD);
    };

    driver_handle* plain = openScanner(scannersim::profileForRow(125), [](device_record* dev) { dev->asic_code = 1; });
    ASSERT_NE(plain, nullptr);
    shape(plain, "Gray");
    scannersim::ScannerSettings kept = scanner().target().settings();
    EXPECT_THAT(kept.gammaOrder, ElementsAre(std::pair(0x81, 0), std::pair(0x81, 1), std::pair(0x81, 2)));
    const Bytes& table = kept.gamma.at({0x81, 0});
    ASSERT_EQ(table.size(), 4096u);
    EXPECT_EQ(scannersim::hex(Bytes(table.begin() + 80, table.begin() + 88)), "1A1A1B1B1B1B1C1C");
    EXPECT_EQ(table[2047], 140);
    EXPECT_EQ(std::count(table.begin() + 2048, table.end(), 140), 2048);
    EXPECT_EQ(kept.gamma.at({0x81, 1}), table);
    EXPECT_EQ(kept.gamma.at({0x81, 2}), table);
    sane_scsiscan_exit();
    unplug(scanner());

    // Panasonic: colour channels 1 to 3, inverted: entry i lands at 255 − i,
    // complemented (input 10: ~26 = 229; input 100: ~87 = 168).
    driver_handle* panasonic = openScanner(scannersim::profileForRow(396));
    ASSERT_NE(panasonic, nullptr);
    shape(panasonic, "Color");
    kept = scanner().target().settings();
    EXPECT_THAT(kept.gammaOrder, ElementsAre(std::pair(3, 1), std::pair(3, 2), std::pair(3, 3)));
    const Bytes& inverted = kept.gamma.at({3, 2});
    ASSERT_EQ(inverted.size(), 256u);
    EXPECT_EQ(inverted[245], 229);
    EXPECT_EQ(inverted[155], 168);
    EXPECT_EQ(inverted[255], 255);
    sane_scsiscan_exit();
    unplug(scanner());

    // Fujitsu: one table behind its 10-byte header.
    driver_handle* fujitsu = openScanner(scannersim::profileForRow(205));
    ASSERT_NE(fujitsu, nullptr);
    shape(fujitsu, "Gray");
    const std::vector<std::pair<Bytes, Bytes>> sent = scanner().target().transfers();
    EXPECT_EQ(block(sent.back().first), "2A008300000000010A00");
    EXPECT_EQ(scannersim::hex(Bytes(sent.back().second.begin(), sent.back().second.begin() + 10)),
              "00001000010001000000");
    kept = scanner().target().settings();
    const Bytes& single = kept.gamma.at({0x83, 0});
    EXPECT_EQ(single[10], 26);
    EXPECT_EQ(single[100], 87);
}

}  // namespace
