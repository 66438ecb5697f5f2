// Calibration on the scanner model's uneven sensor: the shading gains of
// worked examples (white 0, the targets raised to full white, static
// channels, dark bits, overflow), the uploads' forms, the gains of the
// whole sensor against the model's own column gains, the film scanner's
// open, and the background lines with their reordering.

#include "DriverFixture.hpp"

#include "scanners/driver/Calibration.hpp"
#include "scanners/driver/Geometry.hpp"
#include "scanners/driver/Scan.hpp"
#include "scanners/driver/Window.hpp"
#include "sim/ScanEngine.hpp"
#include "sim/Sensor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using scannersim::Bytes;

namespace {

class CalibrationTest : public DriverTest
{
protected:
    // The Canon DR row's scanner with feature_word3 set to `word3`.
    driver_handle* openCanonDr(std::uint32_t word3)
    {
        return openScanner(scannersim::profileForRow(149), [this, word3](device_record* dev) {
            ownRow(dev);
            row.feature_word3 = word3;
        });
    }
};

// A calibration format page: P, b, N, the flag, abilities, the targets.
Bytes formatPage(int pixels, int bytes, int lines, std::uint8_t abilities, std::uint16_t white0,
                 std::uint16_t white1 = 0xFFF0, std::uint16_t white2 = 0xFFF0)
{
    Bytes page(32, 0);
    page[0] = static_cast<std::uint8_t>(pixels >> 8);
    page[1] = static_cast<std::uint8_t>(pixels);
    page[2] = static_cast<std::uint8_t>(bytes);
    page[3] = static_cast<std::uint8_t>(lines);
    page[4] = 1;
    page[5] = abilities;
    const std::uint16_t whites[3] = {white0, white1, white2};
    for (int c = 0; c < 3; ++c) {
        page[9 + 2 * c] = static_cast<std::uint8_t>(whites[c] >> 8);
        page[10 + 2 * c] = static_cast<std::uint8_t>(whites[c]);
    }
    return page;
}

// 16-bit samples, little-endian, line after line.
Bytes samples(std::initializer_list<int> values)
{
    Bytes data;
    for (const int v : values) {
        data.push_back(static_cast<std::uint8_t>(v));
        data.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return data;
}

std::vector<int> words(const Bytes& data)
{
    std::vector<int> values;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        values.push_back(data[i] | data[i + 1] << 8);
    return values;
}

// The Part's gain cases, each a grey calibration of two columns and three
// lines whose darkest sample is left out of the average.
TEST_F(CalibrationTest, ComputesTheShadingGains)
{
    const struct {
        const char* why;
        std::uint16_t target;
        std::uint8_t abilities;
        Bytes dark;  // empty: no dark calibration
        Bytes white;
        bool staticRed;
        std::vector<int> gains;
    } cases[] = {
        {"white 0 divides by 65520.5; the darkest line left out", 0xFFF0, 0, {},
         samples({0, 0x7000, 0, 0xC000, 0, 0xC000}), false, {16383, 21839}},
        {"a target of 0x7FF7 is raised to full white", 0x7FF7, 0, {},
         samples({0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000}), false, {32759, 32759}},
        {"a target of 0x7FF8 stays", 0x7FF8, 0, {},
         samples({0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000}), false, {16379, 16379}},
        {"a small target comes byte-swapped, then is raised", 0x0100, 0, {},
         samples({0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000}), false, {32759, 32759}},
        {"a gain beyond 16 bits becomes 0x4000", 0xFFF0, 0, {}, samples({1, 0x8000, 1, 0x8000, 1, 0x8000}), false,
         {0x4000, 32759}},
        {"a static red channel", 0xFFF0, 0, {}, samples({0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000}), true,
         {0xA000, 0xA000}},
        {"dark levels are taken off and kept in the low six bits", 0xFFF0, 0x04,
         samples({0x0800, 0x1000, 0x0800, 0x1000, 0x0800, 0x1000}),
         samples({0x8800, 0x9000, 0x8800, 0x9000, 0x8800, 0x9000}), false, {0x7FC0 | 2, 0x7FC0 | 4}},
    };
    driver_handle* handle = openRow(125);
    ASSERT_NE(handle, nullptr);
    handle->geometry.dev_mode = MODE_GRAY;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        static_calib_list[0] = c.staticRed;
        scanner().target().script(0x28, scannersim::good(formatPage(2, 2, 3, c.abilities, c.target)));
        if (!c.dark.empty())
            scanner().target().script(0x28, scannersim::good(c.dark));
        scanner().target().script(0x28, scannersim::good(c.white));
        EXPECT_EQ(normal_calibration(handle), SANE_STATUS_GOOD);
        const auto shading = scanner().target().settings().shading;
        ASSERT_EQ(shading.count(0x11), 1u);
        EXPECT_EQ(words(shading.at(0x11)), c.gains);
        EXPECT_TRUE(handle->dark_data.empty());
        EXPECT_TRUE(handle->white_data.empty());
    }
}

// Three channels go one per command with the per-channel ability (unless
// feature_word3 bit 5), else all at once with qualifier 0x12; a grey
// calibration with feature_word3 bit 4 uses 0x02.
TEST_F(CalibrationTest, UploadsTheGainsInTheDevicesForm)
{
    const struct {
        const char* why;
        std::uint32_t word3;
        std::uint8_t abilities;
        int mode;
        std::vector<int> qualifiers;
        std::size_t bytesEach;
    } cases[] = {
        {"per channel", 0, 0x09, MODE_COLOR, {0, 1, 2}, 2 * 4},
        {"per channel refused by bit 5", 1u << 5, 0x09, MODE_COLOR, {0x12}, 2 * 12},
        {"all channels at once", 0, 0x08, MODE_COLOR, {0x12}, 2 * 12},
        {"grey with bit 4", 1u << 4, 0x00, MODE_GRAY, {0x02}, 2 * 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        driver_handle* handle = openScanner(scannersim::profileForRow(125), [&](device_record* dev) {
            ownRow(dev);
            row.feature_word3 = c.word3;
        });
        ASSERT_NE(handle, nullptr);
        handle->geometry.dev_mode = c.mode;
        scanner().target().change([&](scannersim::ScannerSettings& kept) {
            kept.calibration.pixels = 4;
            kept.calibration.abilities = c.abilities;
        });
        EXPECT_EQ(normal_calibration(handle), SANE_STATUS_GOOD);
        const auto shading = scanner().target().settings().shading;
        ASSERT_EQ(shading.size(), c.qualifiers.size());
        for (const int q : c.qualifiers) {
            ASSERT_EQ(shading.count(q), 1u) << q;
            EXPECT_EQ(shading.at(q).size(), c.bytesEach);
        }
        sane_scsiscan_exit();
        unplug(scanner());
    }
}

// The uploaded gains even out the model's columns: gain × (white − dark) is
// the same full white in every column, within the rounding of the noise.
// Each family reads the format in its own layout: the plain family's from
// byte 0 (row 125), the control-request family's from byte 4 (row 10).
TEST_F(CalibrationTest, EvensOutTheUnevenSensor)
{
    for (const int family : {125, 10}) {
        SCOPED_TRACE(family);
        driver_handle* handle = openRow(family);
        ASSERT_NE(handle, nullptr);
        handle->geometry.dev_mode = MODE_COLOR;
        scanner().target().change([](scannersim::ScannerSettings& kept) {
            kept.unevenSensor = true;
            kept.calibration.pixels = 64;
            kept.calibration.abilities = 0x0C;  // dark calibration, three channels at once
        });
        ASSERT_EQ(normal_calibration(handle), SANE_STATUS_GOOD);
        const auto shading = scanner().target().settings().shading;
        ASSERT_EQ(shading.count(0x12), 1u);
        const std::vector<int> gains = words(shading.at(0x12));
        ASSERT_EQ(gains.size(), 64u * 3);
        for (int x = 0; x < 64; ++x) {
            for (int c = 0; c < 3; ++c) {
                SCOPED_TRACE(std::to_string(x) + "/" + std::to_string(c));
                const int gain = gains[static_cast<std::size_t>(c + 3 * x)];
                const int dark = gain & 0x3F;
                EXPECT_NEAR(dark, scannersim::sensorDark(x, c) >> 10, 1);
                const int white = scannersim::sensorRaw(x, c, 0xFFFF) - scannersim::sensorDark(x, c);
                EXPECT_NEAR((gain & 0xFFC0) * static_cast<double>(white) / 16384, 0xFFF0, 0xFFF0 * 0.01);
            }
        }
        sane_scsiscan_exit();
        unplug(scanner());
    }
}

TEST_F(CalibrationTest, ReadsCalibrationDataInPieces)
{
    driver_handle* handle = openScanner(scannersim::profileForRow(125), [this](device_record* dev) {
        ownRow(dev);
        row.feature_word1 |= 1u << 11;
    });
    ASSERT_NE(handle, nullptr);
    // 256 bytes: a multiple of 64 is halved, and its half, again a
    // multiple of 64, grows by 2: 130 asked, then the 126 left.
    std::vector<std::uint8_t> buffer(256);
    ASSERT_EQ(get_calib_data(handle, 0x66, buffer.data(), buffer.size()), SANE_STATUS_GOOD);
    std::vector<int> asked;
    for (const Bytes& cdb : scanner().target().commands()) {
        if (cdb[0] == 0x28 && cdb[2] == 0x66)
            asked.push_back(cdb[6] << 16 | cdb[7] << 8 | cdb[8]);
    }
    EXPECT_EQ(asked, (std::vector<int>{130, 126}));
    EXPECT_EQ(get_calib_data(handle, 0x66, buffer.data(), 0), SANE_STATUS_GOOD);
}

// The film row is opened at its optical resolution: frame information,
// window, calibration, holder into place, as the model's log shows.
TEST_F(CalibrationTest, CalibratesTheFilmScannerWhenItOpens)
{
    driver_handle* handle = openRow(180);
    ASSERT_NE(handle, nullptr);
    std::vector<std::string> steps;
    for (const Bytes& cdb : scanner().target().commands()) {
        if (cdb[0] == 0x28 && (cdb[2] == 0x87 || cdb[2] == 0x60 || cdb[2] == 0x66 || cdb[2] == 0x62))
            steps.push_back("read " + scannersim::hex({cdb[2]}));
        else if (cdb[0] == 0x24)
            steps.push_back("window");
        else if (cdb[0] == 0x2A && cdb[2] == 0x82)
            steps.push_back("gains");
        else if (cdb[0] == 0x31)
            steps.push_back("position " + std::to_string(cdb[1]));
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"read 87", "window", "read 60", "read 66", "read 62", "gains",
                                               "position 2"}));
    // The window went at the optical resolution; the option's value is back.
    const Bytes window = scanner().target().settings().windows.at(0);
    EXPECT_EQ(window[2] << 8 | window[3], 5400);
    EXPECT_NE(handle->val[OPT_RESOLUTION].w, 5400);
}

// Background lines: read as the row asks (all at once with feature_word1
// bit 18), front and rear lines of an interlaced duplex put apart, each
// side cropped to the window.
TEST_F(CalibrationTest, ReadsAndOrdersTheBackgroundLines)
{
    const struct {
        const char* why;
        std::uint32_t word1;
        int xres;
        std::vector<int> reads;      // lines per command
        std::vector<int> firstLines; // the stream's line numbers (from 1) of raster lines 0, 1, 2 and of the rear's first
    } cases[] = {
        {"by the option's count", 0, 300, {4, 4}, {1, 2, 3, 5}},
        {"all at once, alternating", 1u << 18, 300, {8}, {1, 3, 5, 2}},
        {"a line a command, odd lines behind", (1u << 18) | (1u << 23), 300, {1, 1, 1, 1, 1, 1, 1, 1}, {2, 4, 6, 1}},
        {"a line a command below 150 dpi", (1u << 18) | (1u << 23), 100, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 3, 5, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        driver_handle* handle = openScanner(scannersim::profileForRow(5), [&](device_record* dev) {
            ownRow(dev);
            row.feature_word1 = c.word1;
            row.feature_word2 &= ~(1u << 11);
            dev->line_width = 6;  // lines of 6 pixels at any resolution
            dev->optical_dpi = c.xres;
        });
        ASSERT_NE(handle, nullptr);
        handle->val[OPT_BACKGROUND].w = 4;
        scan_geometry& g = handle->geometry;
        g.interlaced = true;
        g.dev_mode = MODE_GRAY;
        g.dev_xres = g.out_xres = c.xres;
        g.dev_pixels_per_line = g.dev_bytes_per_line = 5;
        g.win_tlx = 1;
        handle->params.bytes_per_line = 5;
        // Line n of the stream holds n in every byte but its first, which
        // the window crops off.
        int line = 0;
        for (const int lines : c.reads) {
            Bytes answer;
            for (int i = 0; i < lines; ++i) {
                ++line;
                answer.push_back(0xEE);
                answer.insert(answer.end(), 5, static_cast<std::uint8_t>(line));
            }
            scanner().target().script(0x28, scannersim::good(answer));
        }
        ASSERT_EQ(get_background_raster(handle), SANE_STATUS_GOOD);
        const std::vector<std::uint8_t>& raster = handle->background_raster;
        ASSERT_EQ(raster.size(), 8u * 5);
        EXPECT_EQ(Bytes(raster.begin(), raster.begin() + 5), Bytes(5, static_cast<std::uint8_t>(c.firstLines[0])));
        EXPECT_EQ(raster[5], c.firstLines[1]);
        EXPECT_EQ(raster[10], c.firstLines[2]);
        EXPECT_EQ(raster[20], c.firstLines[3]);
        int asked = 0;
        for (const Bytes& cdb : scanner().target().commands())
            asked += cdb[0] == 0x28 && cdb[2] == 0x9B;
        EXPECT_EQ(asked, static_cast<int>(c.reads.size()));
        sane_scsiscan_exit();
        unplug(scanner());
    }
}

// Forty background lines of a duplex feeder whose front and rear lines
// alternate (feature_word1 bit 18), as the model sends them: the raster
// holds the front's forty, then the rear's.
TEST_F(CalibrationTest, PutsAlternatingBackgroundLinesApart)
{
    scannersim::DeviceProfile profile = scannersim::profileForRow(3);
    profile.traits.kind = scannersim::ScannerTraits::Kind::Sheetfed;
    profile.traits.adf = profile.traits.duplex = profile.traits.extendedProtocol = true;
    profile.word1 |= 1u << 18;
    driver_handle* handle = openScanner(profile, [this](device_record* dev) {
        ownRow(dev).feature_word1 |= 1u << 18;
        row.feature_word2 |= 1u << 11;
        dev->has_background_raster = true;
    });
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(setText(handle, OPT_SOURCE, "ADF Duplex"), SANE_STATUS_GOOD);
    ASSERT_EQ(setText(handle, OPT_MODE, "Gray"), SANE_STATUS_GOOD);
    ASSERT_EQ(setWord(handle, OPT_BACKGROUND, 40), SANE_STATUS_GOOD);
    ASSERT_EQ(compute_parameters(handle), SANE_STATUS_GOOD);
    ASSERT_TRUE(handle->geometry.interlaced);
    ASSERT_EQ(set_window(handle), SANE_STATUS_GOOD);
    ASSERT_EQ(get_background_raster(handle), SANE_STATUS_GOOD);
    const std::size_t side = 40 * static_cast<std::size_t>(handle->params.bytes_per_line);
    const std::vector<std::uint8_t>& raster = handle->background_raster;
    ASSERT_EQ(raster.size(), 2 * side);
    EXPECT_EQ(std::vector<std::uint8_t>(raster.begin(), raster.begin() + static_cast<std::ptrdiff_t>(side)),
              std::vector<std::uint8_t>(side, scannersim::kFrontBackground));
    EXPECT_EQ(std::vector<std::uint8_t>(raster.begin() + static_cast<std::ptrdiff_t>(side), raster.end()),
              std::vector<std::uint8_t>(side, scannersim::kRearBackground));
}

// The E1 blocks of set_calibration in the layout feature_word3 bits 4 and 6
// choose.
TEST_F(CalibrationTest, SetsCanonDrGainsInThreeLayouts)
{
    const struct {
        const char* why;
        std::uint32_t word3;
        Bytes cdb;
        Bytes data;
    } cases[] = {
        {"32-byte block", 0, {0xE1, 0, 0, 0, 0, 0, 0, 0, 32, 0},
         {1, 1, 2, 1, 0, 3, 0, 4, 0, 5, 0, 3, 0, 4, 0, 5, 6, 0, 7, 0, 0, 8, 0, 9, 0, 10, 0, 8, 0, 9, 0, 10}},
        {"bit 4", 1u << 4, {0xE1, 0, 0, 0, 0, 3, 0, 0, 40, 0},
         {2, 2, 2, 0, 1, 1, 1, 0, 0, 3, 0, 4, 0, 5, 0, 0, 0, 0, 0, 0,
          7, 7, 7, 0, 6, 6, 6, 0, 0, 8, 0, 9, 0, 10, 0, 0, 0, 0, 0, 0}},
        {"bit 6", 1u << 6, {0xE1, 0, 0, 0, 0, 3, 0, 0, 40, 0},
         {0, 0, 0, 0, 1, 1, 1, 1, 0, 3, 0, 4, 0, 5, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 6, 6, 6, 6, 0, 8, 0, 9, 0, 10, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        driver_handle* handle = openCanonDr(c.word3);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(set_calibration(handle, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10), SANE_STATUS_GOOD);
        const auto sent = scanner().target().transfers().back();
        EXPECT_EQ(Bytes(sent.first.begin(), sent.first.begin() + 10), c.cdb);
        EXPECT_EQ(sent.second, c.data);
        sane_scsiscan_exit();
        unplug(scanner());
    }
}

// What the Canon DR calibration sends, step by step, as the model logs it.
std::vector<std::string> canonDrSteps(const std::vector<std::pair<Bytes, Bytes>>& transfers)
{
    std::vector<std::string> steps;
    for (const auto& [cdb, data] : transfers) {
        switch (cdb[0]) {
        case 0x31: steps.push_back("unload"); break;
        case 0x00: steps.push_back("ready"); break;
        // The mode pages and windows of one step, however many, count once.
        case 0x24:
            if (steps.empty() || steps.back() != "window")
                steps.push_back("window");
            break;
        case 0xD6:
        case 0xE5:
            if (steps.empty() || steps.back() != "mode")
                steps.push_back("mode");
            break;
        case 0x1B: steps.push_back("scan " + std::to_string(data.empty() ? -1 : data[0])); break;
        case 0xE1: steps.push_back("gains " + std::to_string(data[0]) + "/" + std::to_string(data[2]) + "/" +
                                   std::to_string(data[4] << 8 | data[5]));
            break;
        case 0x28: steps.push_back("read " + scannersim::hex({cdb[2], cdb[4], cdb[5]})); break;
        case 0x2A: steps.push_back("send " + scannersim::hex({cdb[2], data.empty() ? std::uint8_t{0} : data[0]})); break;
        default: break;
        }
    }
    return steps;
}

// A Canon DR feeder's first page calibrates before its window: with the
// device's own lines (feature_word3 bit 3), or by the gain search and
// software shading (bit 2); then the page's window, mode pages, loading and
// SCAN follow, as the model logs them.
TEST_F(CalibrationTest, CalibratesACanonDrFeedersFirstPage)
{
    const struct {
        const char* why;
        std::uint32_t word3;
        std::vector<std::string> calibration;
    } cases[] = {
        // Dark line and grey white line at R = 150 dpi / 10.
        {"the device's own lines", 1u << 3, {"unload", "ready", "mode", "window", "read 90000F", "read 91070F"}},
        // Offset 3 × 12, gains 23040 / 90, final gain (128 − 100) × 4 / 5;
        // then the lines of the software shading.
        {"the gain search", 1u << 2,
         {"unload", "ready", "mode", "window", "gains 1/1/0", "scan 255", "read 000000", "unload",
          "gains 1/36/320", "scan 254", "read 000000", "unload", "gains 1/36/256", "scan 254", "read 000000",
          "unload", "gains 22/36/256", "scan 255", "read 000000", "unload", "scan 254", "read 000000", "unload"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        driver_handle* handle = openCanonDr(c.word3);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(setText(handle, OPT_SOURCE, "ADF Front"), SANE_STATUS_GOOD);
        ASSERT_EQ(setText(handle, OPT_MODE, "Gray"), SANE_STATUS_GOOD);
        if (!(c.word3 & (1u << 3))) {
            // The search's five calibration scans, of flat dark and white lines.
            ASSERT_EQ(compute_parameters(handle), SANE_STATUS_GOOD);
            ASSERT_EQ(set_window(handle), SANE_STATUS_GOOD);
            const std::size_t z = 8 * static_cast<std::size_t>(handle->geometry.read_line_bytes);
            scanner().target().script(0x1B, scannersim::good(), 5);
            for (const int level : {12, 90, 100, 12, 100})
                scanner().target().script(0x28, scannersim::good(Bytes(z, static_cast<std::uint8_t>(level))));
        }
        const std::size_t before = scanner().target().transfers().size();
        ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
        ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
        const auto all = scanner().target().transfers();
        std::vector<std::string> steps = canonDrSteps(
            std::vector<std::pair<Bytes, Bytes>>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()));
        // The paper check of each start, the calibration, then the page's
        // window, mode pages, loading, SCAN and picture element; the reader
        // may have begun reading since.
        std::vector<std::string> expected = {"unload", "unload"};
        expected.insert(expected.end(), c.calibration.begin(), c.calibration.end());
        expected.insert(expected.end(), {"window", "mode", "unload", "ready", "scan 0", "read 800000"});
        steps.resize(std::min(steps.size(), expected.size()));
        EXPECT_EQ(steps, expected);
        EXPECT_EQ(sane_scsiscan_cancel(handle), SANE_STATUS_CANCELLED);
        EXPECT_FALSE(handle->white_data.empty());
        sane_scsiscan_close(handle);
        sane_scsiscan_exit();
        unplug(scanner());
    }
}

TEST_F(CalibrationTest, CalibratesCanonDrWithItsOwnLines)
{
    driver_handle* handle = openScanner(scannersim::profileForRow(149), [this](device_record* dev) {
        ownRow(dev);
        row.feature_word3 |= 1u << 3;
    });
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(setText(handle, OPT_MODE, "Gray"), SANE_STATUS_GOOD);
    ASSERT_EQ(compute_parameters(handle), SANE_STATUS_GOOD);
    const std::size_t before = scanner().target().transfers().size();
    const scan_geometry kept = handle->geometry;
    const int source = handle->source_mode;
    // The model's dark and white lines, front and rear bytes alternating,
    // of which a calibration for one side takes every second.
    ASSERT_EQ(canondr_calibration(handle), SANE_STATUS_GOOD);
    const auto all = scanner().target().transfers();
    const std::vector<std::string> steps =
        canonDrSteps(std::vector<std::pair<Bytes, Bytes>>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()));
    const std::string resolution = scannersim::hex({static_cast<std::uint8_t>(kept.dev_xres / 10)});
    EXPECT_EQ(steps, (std::vector<std::string>{"unload", "ready", "mode", "window", "read 9000" + resolution,
                                               "read 9107" + resolution}));
    ASSERT_GE(handle->white_data.size(), 8u);
    for (int x = 0; x < 4; ++x) {
        SCOPED_TRACE(x);
        const int white = scannersim::sensorRaw(x, 1, 0xFFFF) >> 8;
        EXPECT_EQ(handle->white_data[static_cast<std::size_t>(x)], 0x370000 / ((3 * white) >> 2));
        EXPECT_EQ(handle->dark_data[static_cast<std::size_t>(x)], scannersim::sensorDark(x, 1) >> 8);
    }
    // The caller's geometry is back.
    EXPECT_EQ(handle->geometry.dev_lines, kept.dev_lines);
    EXPECT_EQ(handle->source_mode, source);
}

TEST_F(CalibrationTest, SearchesCanonDrGainsAndShades)
{
    const struct {
        const char* why;
        std::uint32_t word3;
        std::vector<std::string> tail;  // after the gain search
    } cases[] = {
        {"software shading", 0, {}},
        {"the device shades", 1u << 6, {"scan 243", "read 000000", "unload"}},
        {"shading tables uploaded, then the device shades", 1u << 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        driver_handle* handle = openCanonDr(c.word3);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(setText(handle, OPT_MODE, "Gray"), SANE_STATUS_GOOD);
        ASSERT_EQ(compute_parameters(handle), SANE_STATUS_GOOD);
        ASSERT_EQ(set_window(handle), SANE_STATUS_GOOD);  // for the line's length
        const std::size_t z = 8 * static_cast<std::size_t>(handle->geometry.read_line_bytes);
        ASSERT_GT(z, 8u);
        // Dark lines of 10 and more; white lines up to 100, then 120.
        Bytes dark(z, 12), white(z, 90), brighter(z, 100);
        dark[3] = 10;
        white[5] = 100;
        brighter[7] = 120;
        Bytes lastWhite = brighter;
        lastWhite[0] = 0;  // a white byte of 0 in the shading table
        const std::size_t line = z / 8;
        for (std::size_t at = 2; at < z; at += line)
            lastWhite[at] = 12;  // column 2's white no brighter than its dark
        scanner().target().script(0x1B, scannersim::good(), 6);
        for (const Bytes& lines : {dark, white, brighter, dark, lastWhite})
            scanner().target().script(0x28, scannersim::good(lines));
        if (c.word3)
            scanner().target().script(0x28, scannersim::good(brighter));
        const std::size_t before = scanner().target().transfers().size();
        ASSERT_EQ(canondr_calibration(handle), SANE_STATUS_GOOD);
        const auto all = scanner().target().transfers();
        const std::vector<std::string> steps = canonDrSteps(
            std::vector<std::pair<Bytes, Bytes>>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()));
        // o = 3 × 10; grey gains 23040 / 100; final gain (128 − 120) × 4 / 5.
        const int duplexGain = handle->source_mode == SOURCE_ADF_DUPLEX ? 238 : 163;
        const int gain = c.word3 ? duplexGain : 6;
        const int offset = c.word3 ? 0 : 30;
        const int a = c.word3 ? 611 : 230;
        std::vector<std::string> expected = {
            "unload", "ready", "mode", "window",
            "gains 1/1/0", "scan 255", "read 000000", "unload",
            "gains 1/30/320", "scan 254", "read 000000", "unload",
            "gains 1/30/230", "scan 254", "read 000000", "unload",
            "gains " + std::to_string(gain) + "/" + std::to_string(offset) + "/" + std::to_string(a),
            "scan 255", "read 000000", "unload", "scan 254", "read 000000", "unload"};
        const int sides = handle->source_mode == SOURCE_ADF_DUPLEX ? 2 : 1;
        if (c.word3 & (1u << 4)) {
            // Bit 4's 40-byte block: the offset in bytes 0 to 2, the gain in
            // 4 to 6; fixed final values (gain 131, grey offset 47, gain 419).
            expected[4] = "gains 1/1/257";
            expected[8] = expected[12] = "gains 30/30/257";
            expected[16] = "gains 47/47/" + std::to_string(131 << 8 | 131);
            for (int side = 0; side < sides; ++side) {
                for (int j = 0; j < 3; ++j) {
                    for (int t = 0; t < 2; ++t)
                        expected.push_back("send 90" + scannersim::hex({static_cast<std::uint8_t>(side + 4 * j + 64 * t)}));
                }
            }
            expected.insert(expected.end(), {"scan 243", "read 000000", "unload"});
        }
        if (c.word3 & (1u << 6)) {
            // Bit 6's 40-byte block: the gain in bytes 4 to 7, no offset.
            expected[4] = "gains 0/0/257";
            expected[8] = "gains 0/0/257";
            expected[12] = "gains 0/0/257";
            expected[16] = "gains 0/0/" + std::to_string(duplexGain << 8 | duplexGain);
        }
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(steps, expected);
        if (c.word3 & (1u << 4)) {
            // White 25600 / byte, a byte of 0 taken as 1; dark the byte.
            const auto sent = scanner().target().transfers();
            const auto table = std::find_if(sent.begin(), sent.end(), [](const auto& t) {
                return t.first[0] == 0x2A && t.first[2] == 0x90;
            });
            ASSERT_NE(table, sent.end());
            EXPECT_EQ(table->second.size(), 2u * static_cast<std::size_t>(handle->geometry.dev_pixels_per_line) + 4);
            EXPECT_EQ(Bytes(table->second.begin() + 4, table->second.begin() + 8), (Bytes{0x64, 0x00, 0x01, 0x00}));
        }
        if (!c.word3) {
            ASSERT_EQ(handle->white_data.size(), z / 8);
            // white − dark: 100 − 12 (the brighter lines' average past the
            // darkest third), scaled by 0x37000000.
            EXPECT_EQ(handle->white_data[1], std::min<std::uint32_t>(0xFFFF, 0x37000000u / ((100 - 12) * 257)));
            EXPECT_EQ(handle->white_data[2], 0xFFFF) << "a difference of 0";
        }
        sane_scsiscan_exit();
        unplug(scanner());
    }
}

}  // namespace
