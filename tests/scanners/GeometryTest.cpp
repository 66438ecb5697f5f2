// The scan geometry and the image parameters, judged by worked examples:
// resolutions the device scans at, alignment, line-art widths, overscan per
// family, the rear sensor's shift, and the refused inverted window.

#include "DriverFixture.hpp"

#include "ToolPaths.hpp"
#include "scanners/driver/Geometry.hpp"
#include "scanners/driver/Scan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using ::testing::HasSubstr;

namespace {

class GeometryTest : public DriverTest
{
protected:
    // Sets the window's corners (mm) and the resolution, then computes.
    static SANE_Status compute(driver_handle* handle, int dpi, double tlx, double tly, double brx, double bry)
    {
        setWord(handle, OPT_RESOLUTION, dpi);
        setWord(handle, OPT_TL_X, SANE_FIX(tlx));
        setWord(handle, OPT_TL_Y, SANE_FIX(tly));
        setWord(handle, OPT_BR_X, SANE_FIX(brx));
        setWord(handle, OPT_BR_Y, SANE_FIX(bry));
        return compute_parameters(handle);
    }
};

// Row 5 scans only at listed resolutions (150, 200, 300, ...): 250 dpi is
// scanned at 300 and scaled down. Two inches are 600 device pixels and 500
// output pixels; 25.5 mm from the left edge is device pixel 301, and the
// 299 pixels from there round up to 304 (8-pixel alignment), or 253 output
// pixels.
TEST_F(GeometryTest, ScansBetweenListedResolutionsAtTheNextOne)
{
    driver_handle* handle = openRow(5);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(setText(handle, OPT_MODE, "Color"), SANE_STATUS_GOOD);
    ASSERT_EQ(compute(handle, 250, 0, 0, 50.8, 50.8), SANE_STATUS_GOOD);
    const scan_geometry& g = handle->geometry;
    EXPECT_EQ(g.dev_xres, 300);
    EXPECT_EQ(g.dev_yres, 300);
    EXPECT_EQ(g.out_xres, 250);
    EXPECT_EQ(g.dev_pixels_per_line, 600);
    EXPECT_EQ(g.dev_bytes_per_line, 1800);
    EXPECT_EQ(g.dev_lines, 600);
    SANE_Parameters p;
    ASSERT_EQ(sane_scsiscan_get_parameters(handle, &p), SANE_STATUS_GOOD);
    EXPECT_EQ(p.pixels_per_line, 500);
    EXPECT_EQ(p.lines, 500);
    EXPECT_EQ(p.bytes_per_line, 1500);
    EXPECT_EQ(p.depth, 8);
    EXPECT_EQ(p.format, SANE_FRAME_RGB);
    EXPECT_EQ(p.last_frame, 1);

    ASSERT_EQ(compute(handle, 250, 25.5, 0, 50.8, 50.8), SANE_STATUS_GOOD);
    EXPECT_EQ(g.win_tlx, 301);
    EXPECT_EQ(g.dev_pixels_per_line, 304);
    EXPECT_EQ(handle->params.pixels_per_line, 253);
    EXPECT_EQ(g.win_brx, 301 + 253);  // the left edge plus the output pixels
}

// Row 129 scans at the limited list (300 dpi and up); its feeder scans take
// the y resolutions from 200 dpi when the device says it has limited
// resolutions.
TEST_F(GeometryTest, TakesTheLimitedYResolutionsOfFeederScans)
{
    for (const bool limited : {false, true}) {
        SCOPED_TRACE(limited);
        driver_handle* handle =
            openScanner(scannersim::profileForRow(129), [limited](device_record* dev) { dev->limited_resolutions = limited; });
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(compute(handle, 200, 0, 0, 25.4, 25.4), SANE_STATUS_GOOD);
        EXPECT_EQ(handle->geometry.dev_xres, 300);
        EXPECT_EQ(handle->geometry.dev_yres, limited ? 200 : 300);
        sane_scsiscan_exit();
        unplug(scanner());
    }
}

// Row 125 has a 1200 dpi sensor: line art at 2400 dpi is scanned grey at
// 1200 and thresholded afterwards. An inch is 1200 pixels, 1216 with the
// 32-pixel line-art alignment, 2432 at the output.
TEST_F(GeometryTest, ScansLineArtAboveTheSensorGreyAtTheSensors)
{
    driver_handle* handle = openRow(125);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(setText(handle, OPT_MODE, "Lineart"), SANE_STATUS_GOOD);
    ASSERT_EQ(compute(handle, 2400, 0, 0, 25.4, 25.4), SANE_STATUS_GOOD);
    const scan_geometry& g = handle->geometry;
    EXPECT_EQ(g.dev_mode, MODE_GRAY);
    EXPECT_EQ(g.dev_xres, 1200);
    EXPECT_EQ(g.dev_pixels_per_line, 1216);
    EXPECT_EQ(g.dev_bytes_per_line, 1216);
    EXPECT_EQ(handle->params.pixels_per_line, 2432);
    EXPECT_EQ(handle->params.bytes_per_line, 304);
    EXPECT_EQ(handle->params.depth, 1);

    ASSERT_EQ(compute(handle, 600, 0, 0, 25.4, 25.4), SANE_STATUS_GOOD);
    EXPECT_EQ(g.dev_mode, MODE_LINEART);
    EXPECT_EQ(g.dev_bytes_per_line, 608 / 8);
}

// Row 129 (Canon DR) scans at 300 dpi at least and delivers line art as
// grey: at 100 dpi one device pixel rounds up to 8 (line-art alignment),
// which are 2 output pixels, and line art keeps whole bytes: 0. An inch is
// 304 device pixels in line art, 101 output pixels, 96 in whole bytes; grey
// aligns to 2 pixels: 300, and 100 output pixels.
TEST_F(GeometryTest, KeepsLineArtLinesInWholeBytes)
{
    driver_handle* handle = openRow(129);
    ASSERT_NE(handle, nullptr);
    const struct {
        const char* mode;
        double width;
        int pixels;
    } cases[] = {
        {"Lineart", 25.4 / 300, 0},
        {"Lineart", 25.4, 96},
        {"Dithered", 25.4, 96},
        {"Gray", 25.4, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.width));
        ASSERT_EQ(setText(handle, OPT_MODE, c.mode), SANE_STATUS_GOOD);
        ASSERT_EQ(compute(handle, 100, 0, 0, c.width, 25.4), SANE_STATUS_GOOD);
        EXPECT_EQ(handle->geometry.dev_xres, 300);
        EXPECT_EQ(handle->geometry.dev_mode, MODE_GRAY);
        EXPECT_EQ(handle->params.pixels_per_line, c.pixels);
    }
}

// Overscan of 2 + 3 mm at 300 dpi is 60 lines: the plain family adds them,
// the Canon DR family starts 30 lines higher (the device adds the rest),
// and the Fujitsu family adds twice its largest overscan (4 mm: 2 lines at
// 300 dpi) and stays inside the page. 10 mm is line 118, 100 mm line 1181.
TEST_F(GeometryTest, AddsOverscanAsEachFamilyWants)
{
    const struct {
        int row;
        int tly, bry;
    } cases[] = {{5, 118, 1181 + 60}, {129, 118 - 30, 1181}, {205, 118, 1181 + 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        driver_handle* handle = openScanner(scannersim::profileForRow(c.row), [](device_record* dev) {
            dev->has_overscan = true;
            dev->max_overscan = 4;
        });
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(setText(handle, OPT_MODE, "Gray"), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(handle, OPT_OVERSCAN_TOP, SANE_FIX(2)), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(handle, OPT_OVERSCAN_BOTTOM, SANE_FIX(3)), SANE_STATUS_GOOD);
        ASSERT_EQ(compute(handle, 300, 0, 10, 25.4, 100), SANE_STATUS_GOOD);
        EXPECT_EQ(handle->geometry.win_tly, c.tly);
        EXPECT_EQ(handle->geometry.win_bry, c.bry);
        EXPECT_EQ(handle->geometry.dev_lines, c.bry - c.tly);
        if (c.row == 205) {
            // The whole 355.6 mm page is 4200 lines: the overscan stays inside.
            ASSERT_EQ(compute(handle, 300, 0, 10, 25.4, 355.6), SANE_STATUS_GOOD);
            EXPECT_EQ(handle->geometry.win_bry, 4200);
        }
        sane_scsiscan_exit();
        unplug(scanner());
    }
}

// Row 5's rear sensor sits 11.8 mm behind the front one (0x0076 tenths in
// feature_word3's high half): 140 lines at 300 dpi, rounded up, in an
// interlaced duplex scan; its 1181 lines are cut to whole reads of 32.
TEST_F(GeometryTest, ShiftsTheRearSideByTheSensorDistance)
{
    driver_handle* handle = openRow(5);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(setText(handle, OPT_MODE, "Gray"), SANE_STATUS_GOOD);
    ASSERT_EQ(compute(handle, 300, 0, 0, 25.4, 100), SANE_STATUS_GOOD);
    EXPECT_EQ(handle->geometry.rear_shift, 0);
    EXPECT_EQ(handle->geometry.dev_lines, 1181);
    ASSERT_EQ(setText(handle, OPT_SOURCE, "ADF Duplex"), SANE_STATUS_GOOD);
    ASSERT_EQ(compute(handle, 300, 0, 0, 25.4, 100), SANE_STATUS_GOOD);
    EXPECT_TRUE(handle->geometry.interlaced);
    EXPECT_EQ(handle->geometry.rear_shift, 140);
    EXPECT_EQ(handle->geometry.dev_lines, 1152);
}

// A sensor whose colour lines lie 4 lines apart at 600 dpi scans 2 more
// lines on each side at 300 dpi (the window grows by 4, the image does
// not); the duplex sensor of 0638:0A94 has its own 12 lines, negative for
// the rear side.
TEST_F(GeometryTest, ScansTheColourLineDistanceOnTop)
{
    driver_handle* handle = openScanner(scannersim::profileForRow(5), [this](device_record* dev) {
        dev->pack_colors = true;
        dev->channel_line_gap = 4;
        ownRow(dev);
    });
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(setText(handle, OPT_MODE, "Color"), SANE_STATUS_GOOD);
    ASSERT_EQ(compute(handle, 300, 0, 0, 25.4, 100), SANE_STATUS_GOOD);
    EXPECT_EQ(handle->geometry.line_shift, 2);
    EXPECT_EQ(handle->geometry.win_bry, 1181 + 4);
    EXPECT_EQ(handle->geometry.dev_lines, 1181);
    ASSERT_EQ(setText(handle, OPT_MODE, "Gray"), SANE_STATUS_GOOD);
    ASSERT_EQ(compute(handle, 300, 0, 0, 25.4, 100), SANE_STATUS_GOOD);
    EXPECT_EQ(handle->geometry.line_shift, 0);

    row.usb_product_id = 0x0A94;
    ASSERT_EQ(setText(handle, OPT_MODE, "Color"), SANE_STATUS_GOOD);
    ASSERT_EQ(setText(handle, OPT_SOURCE, "ADF Duplex"), SANE_STATUS_GOOD);
    ASSERT_EQ(compute(handle, 300, 0, 0, 25.4, 100), SANE_STATUS_GOOD);
    EXPECT_EQ(handle->geometry.line_shift, 6);
    handle->rear_pending = true;
    ASSERT_EQ(compute(handle, 300, 0, 0, 25.4, 100), SANE_STATUS_GOOD);
    EXPECT_EQ(handle->geometry.line_shift, -6);
    EXPECT_EQ(handle->geometry.win_bry, 1181 + 12);
}

// A top-left corner beyond the bottom-right one would make a negative width
// and a line of several gigabytes: the computation refuses it, naming both
// edges in device pixels (100 mm at 300 dpi is pixel 1181, 50 mm rounds to
// 591).
TEST_F(GeometryTest, RefusesATopLeftBeyondTheBottomRight)
{
    driver_handle* handle = openRow(125);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(compute(handle, 300, 100, 0, 50, 50), SANE_STATUS_INVALID);
    EXPECT_EQ(handle->fault, "the window's right edge (pixel 591) lies left of its left edge (1181)");
    EXPECT_EQ(compute(handle, 300, 0, 100, 50, 50), SANE_STATUS_INVALID);
    EXPECT_EQ(handle->fault, "the window's bottom edge (line 591) lies above its top edge (1181)");
    EXPECT_EQ(handle->params.bytes_per_line, 0);
    EXPECT_EQ(compute(handle, 300, 50, 50, 50, 50), SANE_STATUS_GOOD);  // empty, not inverted
}

// A device that reports a vast area and resolution (here 32767 mm and
// 60000 dpi) makes a page of 77402362 lines (32767 mm at 60000 dpi, rounded),
// whose scaling to the output resolution passes through 4.6 × 10^12: it is
// counted, not wrapped in an int, and refused, since no scanner sends it.
TEST_F(GeometryTest, CountsTheLinesOfAVastPage)
{
    driver_handle* handle = openScanner(scannersim::profileForRow(125), [](device_record* dev) {
        dev->area_length[AREA_FLATBED] = 32767;
        dev->max_dpi = dev->optical_dpi = 60000;
    });
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(compute(handle, 60000, 0, 0, 50.8, 32767), SANE_STATUS_INVALID);
    EXPECT_EQ(handle->params.lines, 77402362);
    EXPECT_EQ(handle->fault, "a device line of 120000 pixels is more than a scanner sends (at most 67200)");
}

// What a device's answers make of a scan is bounded by what a scanner of
// the table sends (its widest bed and longest page at 4800 dpi, a resolution
// scaled up at most 16 times): past that the computation refuses it and
// names the value, and a start of it ends before the device is programmed,
// saying so on standard error. A letter page at the table's highest
// resolution, and a long-paper feeder's page at 600 dpi, are scans.
TEST_F(GeometryTest, RefusesAScanPastWhatAScannerSends)
{
    const struct {
        const char* why;
        int dpi;             // asked for; the device's optical and highest resolution
        int optical;
        double width, length;  // mm, of the area and the window
        const char* fault;   // empty: a scan
    } cases[] = {
        {"letter at 4800 dpi", 4800, 4800, 215.9, 279.4, ""},
        {"a long-paper page at 600 dpi", 600, 600, 215.9, 2709.3, ""},
        {"a bed of 32767 mm", 4800, 4800, 32767, 100,
         "a device line of 6192184 pixels is more than a scanner sends (at most 67200)"},
        {"a page of 4 m at 4800 dpi", 4800, 4800, 100, 4000,
         "a page of 755906 device lines is more than a scanner sends (at most 576000)"},
        {"30000 dpi from a sensor of 100", 30000, 100, 20, 20,
         "a resolution scaled up 300 times the device's is more than a scanner sends (at most 16)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        driver_handle* handle = openScanner(scannersim::profileForRow(125), [&c](device_record* dev) {
            dev->area_width[AREA_FLATBED] = c.width;
            dev->area_length[AREA_FLATBED] = c.length;
            dev->optical_dpi = c.optical;
            dev->max_dpi = std::max(c.dpi, c.optical);
        });
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(setText(handle, OPT_MODE, "16bit Color"), SANE_STATUS_GOOD);
        const bool refused = *c.fault != '\0';
        EXPECT_EQ(compute(handle, c.dpi, 0, 0, c.width, c.length), refused ? SANE_STATUS_INVALID : SANE_STATUS_GOOD);
        EXPECT_EQ(handle->fault, c.fault);
        if (refused) {
            const std::size_t commands = scanner().target().commands().size();
            testing::internal::CaptureStderr();
            EXPECT_EQ(sane_scsiscan_start(handle), SANE_STATUS_INVALID);
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_THAT(said, HasSubstr(std::string("scsiscan: page 1 did not start: invalid: ") + c.fault + "\n"));
            EXPECT_EQ(handle->reader_thread, nullptr);
            EXPECT_EQ(scanner().target().commands().size(), commands) << "the device was programmed for it";
            sane_scsiscan_cancel(handle);
        }
        sane_scsiscan_close(handle);
        sane_scsiscan_exit();
        unplug(scanner());
    }
}

// A resolution of 0, which a device's range may start at, scans nothing: the
// computation refuses it rather than divide by it, and says so.
TEST_F(GeometryTest, RefusesAResolutionOfNothing)
{
    driver_handle* handle = openRow(125);
    ASSERT_NE(handle, nullptr);
    handle->val[OPT_RESOLUTION].w = 0;
    EXPECT_EQ(compute_parameters(handle), SANE_STATUS_INVALID);
    EXPECT_EQ(handle->fault, "a resolution of 0 dpi scans nothing (at least 1)");
    EXPECT_EQ(compute(handle, 300, 0, 0, 50.8, 50.8), SANE_STATUS_GOOD);
}

// A device reporting no pixel multiple (0) has its lines taken as they are,
// rather than divided by zero.
TEST_F(GeometryTest, TakesAnAlignmentOfZeroAsNone)
{
    driver_handle* handle = openScanner(scannersim::profileForRow(10), [](device_record* dev) { dev->gray_align = 0; });
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(setText(handle, OPT_MODE, "Gray"), SANE_STATUS_GOOD);
    ASSERT_EQ(compute(handle, 300, 0, 0, 25.5, 25.4), SANE_STATUS_GOOD);
    EXPECT_EQ(handle->geometry.dev_pixels_per_line, 301);
}

// The parameters a running scan reports are those of its start, with the
// background lines counted in.
TEST_F(GeometryTest, ReportsTheStartsParametersWhileScanning)
{
    driver_handle* handle = openScanner(scannersim::profileForRow(5), [](device_record* dev) { dev->has_background_raster = true; });
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(setWord(handle, OPT_BACKGROUND, 7), SANE_STATUS_GOOD);
    ASSERT_EQ(compute(handle, 300, 0, 0, 25.4, 25.4), SANE_STATUS_GOOD);
    handle->scanning = true;
    handle->val[OPT_RESOLUTION].w = 600;
    SANE_Parameters p;
    ASSERT_EQ(sane_scsiscan_get_parameters(handle, &p), SANE_STATUS_GOOD);
    EXPECT_EQ(p.lines, 300 + 7);
    handle->scanning = false;
    ASSERT_EQ(sane_scsiscan_get_parameters(handle, &p), SANE_STATUS_GOOD);
    EXPECT_EQ(p.lines, 600 + 7);
}

// scantool params prints the parameters and the geometry by name.
TEST(Geometry, ScantoolPrintsTheParametersAndTheGeometry)
{
    const testsupport::CommandResult result = testsupport::run(
        simulator() + " --row 5 -- " + scantool() +
        " --set mode=Color --set resolution=250 --set br-x=50.8 --set br-y=50.8 params");
    ASSERT_EQ(result.status, 0);
    EXPECT_THAT(result.output, HasSubstr("status 0\nformat 1\nlast_frame 1\nbytes_per_line 1500\n"
                                         "pixels_per_line 500\nlines 500\ndepth 8\nout_xres 250\n"));
    EXPECT_THAT(result.output, HasSubstr("\ndev_xres 300\ndev_yres 300\ndev_mode 5\ndev_pixels_per_line 600\n"));
}

}  // namespace
