// The built-in driver's options: the list scantool shows for the simulated
// Fujitsu row, the mode lists and defaults, the constraint of every kind of
// value, and what settings do to ranges, activity and the device.

#include "DriverFixture.hpp"

#include "ToolPaths.hpp"
#include "scanners/driver/Options.hpp"
#include "sim/IdentityPages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// In numbers 1 + 4 = 5: the option can be set and read by software. The raw values in the table
// below use the same bits, for example 68 = 64 + 4 is an advanced option that can be read but not
// set.
constexpr int kSoft = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
// Adds 32 to the capabilities, so an option that can be set but is switched off shows 37.
constexpr int kOff = SANE_CAP_INACTIVE;

// Empty fields between two separators are kept, which the listing needs for options without a name
// or description. A separator at the very end adds no empty part, so the final newline does not
// count as another line.
std::vector<std::string> splitListing(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    return parts;
}

// Row 205 is a Fujitsu duplex sheet-feeder of 8-bit colour without
// overscan, background raster, exposure, film holder, power-save timer,
// operator-panel profiles or mechanical de-skew; it has ultrasonic
// multi-feed detection. Its modes' longest name is "Dithered", its
// sources' "ADF Duplex".
TEST(Options, ScantoolListsTheFujitsuRowsOptionsAsTheDriverDescribesThem)
{
    const struct {
        const char* name;
        const char* title;
        const char* desc;
        // Type and unit are the numbers of SANE's enumerations, such as 3 for a string or for
        // millimetres. Sizes are in bytes: a string needs its longest entry plus the terminating
        // zero, so "Dithered" gives 9 and "ADF Duplex" 11, while a gamma table of 256 words of 4
        // bytes gives 1024.
        int type, unit, size, cap;
    } expected[] = {
        {"", "Number of options", "", 1, 0, 4, 4},
        {"-", "Scan mode", "", 5, 0, 0, 0},
        {"mode", "Scan mode", "Selects the scan mode (e.g., lineart, monochrome, or color).", 3, 0, 9, kSoft},
        {"resolution", "Scan resolution", "Sets the resolution of the scanned image.", 1, 4, 4, kSoft},
        {"speed", "Scan speed", "Determines the speed at which the scan proceeds.", 1, 0, 4, kSoft | kOff},
        {"preview", "Preview", "Request a preview-quality scan.", 0, 0, 4, kSoft},
        {"source", "Scan source", "Selects the scan source (such as a document-feeder).", 3, 0, 11, kSoft},
        {"-", "Geometry", "", 5, 0, 4, 64},
        {"tl-x", "Top-left x", "Top-left x position of scan area.", 2, 3, 4, kSoft},
        {"tl-y", "Top-left y", "Top-left y position of scan area.", 2, 3, 4, kSoft},
        {"br-x", "Bottom-right x", "Bottom-right x position of scan area.", 2, 3, 4, kSoft},
        {"br-y", "Bottom-right y", "Bottom-right y position of scan area.", 2, 3, 4, kSoft},
        {"overscan-top", "Overscan top",
         "The top overscan controls the additional area to scan before the paper is detected.", 2, 3, 4, kSoft | kOff},
        {"overscan-bottom", "Overscan bottom",
         "The bottom overscan controls the additional area to scan after the paper end was detected.", 2, 3, 4,
         kSoft | kOff},
        {"background-lines", "Background raster lines",
         "The background raster controls the additional background lines to scan before the paper is feed thru the "
         "scanner.",
         1, 1, 4, kSoft | kOff},
        {"-", "Enhancement", "", 5, 0, 4, 0},
        {"brightness", "Brightness", "Controls the brightness of the acquired image.", 2, 5, 4, kSoft},
        {"contrast", "Contrast", "Controls the contrast of the acquired image.", 2, 5, 4, kSoft},
        {"quality-scan", "Quality scan", "Turn on quality scanning (slower but better).", 0, 0, 4, kSoft},
        {"quality-cal", "Quality calibration", "Do a quality white-calibration", 0, 0, 4, kSoft},
        {"dropout-color", "Color dropout filter", "Choose color to filter for non-color scans.", 3, 0, 6, kSoft},
        {"gamma-table", "Image intensity",
         "Gamma-correction table.  In color mode this option equally affects the red, green, and blue channels "
         "simultaneously (i.e., it is an intensity gamma table).",
         1, 0, 1024, kSoft | kOff},
        {"red-gamma-table", "Red intensity", "Gamma-correction table for the red band.", 1, 0, 1024, kSoft | kOff},
        {"green-gamma-table", "Green intensity", "Gamma-correction table for the green band.", 1, 0, 1024,
         kSoft | kOff},
        {"blue-gamma-table", "Blue intensity", "Gamma-correction table for the blue band.", 1, 0, 1024, kSoft | kOff},
        {"exposure", "Exposure", "Manual exposure adjustment.", 1, 5, 4, kSoft | kOff},
        {"infra-red", "Infra-red", "Enable infra-red scan mode.", 0, 0, 4, kSoft | kOff},
        {"frame", "Number of the frame to scan", "Selects the number of the frame to scan", 1, 0, 4, kSoft | kOff},
        {"power-save-time", "Power save timer control",
         "Allows control of the scanner's power save timer, dimming or turning off the light.", 1, 0, 4, kSoft | kOff},
        {"message", "message text from the scanner",
         "This text contains device specific options controlled by the user on the scanner hardware.", 3, 0, 129, 68},
        {"profiles", "profile list for the scanner",
         "This text for the device specific profile list to show on the scanner.", 3, 0, 4096, 65 | kOff},
        {"info", "device info", "Retrieve device info, such as NVRAM values.", 3, 0, 1024, 69},
        {"autocrop", "Automatic cropping", "Enable hardware based auto-crop.", 0, 0, 4, kSoft | kOff},
        {"deskew", "De-skew", "Enable hardware based de-skew.", 0, 0, 4, kSoft | kOff},
        {"ultrasonic", "Ultrasonic", "Enable ultrasonic multi-feed detection.", 0, 0, 4, kSoft},
        {"mech-deskew", "Mechanical de-skew", "Enable mechnical hardware de-skew support.", 0, 0, 4, kSoft | kOff},
    };
    const testsupport::CommandResult result =
        testsupport::run(simulator() + " --row 205 -- " + scantool() + " options");
    ASSERT_EQ(result.status, 0) << result.output;
    const std::vector<std::string> lines = splitListing(result.output, '\n');
    // Must hold before the loop, which uses the line number as an index into the table. A new
    // option therefore needs an entry here at its own position.
    ASSERT_EQ(lines.size(), std::size(expected));
    for (std::size_t n = 0; n < lines.size(); ++n) {
        SCOPED_TRACE(lines[n]);
        const auto& e = expected[n];
        // The first column is the option's number, and it is compared with the position, so the
        // table's order is the option numbering that frontends see.
        EXPECT_THAT(splitListing(lines[n], '\t'),
                    ElementsAre(std::to_string(n), e.name, e.title, e.desc, std::to_string(e.type),
                                std::to_string(e.unit), std::to_string(e.size), std::to_string(e.cap)));
    }
}

// scantool set prints the stored value and the info bits; --set options run
// first, in order.
TEST(Options, ScantoolSetsInOrderAndShowsWhatWasStored)
{
    const struct {
        std::string words;
        // The stored value, a tab and the sum of the info bits: 1 for a changed value, 2 for
        // options and 4 for parameters to be read again. "col" gives 7 because completing it to
        // "Color" already counts as a change.
        std::string printed;
    } cases[] = {
        {"set mode col", "Color\t7\n"},
        {"set brightness 150", "100\t1\n"},
        {"--set mode=Lineart set mode gr", "Gray\t7\n"},
        {"--set resolution=333 set tl-x 2.5", "2.5\t4\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        // Each case starts a simulator of its own, so nothing set in one case is left for the
        // next. Only the --set words in front share a session with the command.
        const testsupport::CommandResult result =
            testsupport::run(simulator() + " --row 205 -- " + scantool() + " " + c.words);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, c.printed);
    }
    // An 8-bit device has no mode starting with "12bit", so the prefix matches nothing. The 4
    // printed is SANE_STATUS_INVALID.
    const testsupport::CommandResult refused =
        testsupport::run(simulator() + " --row 205 -- " + scantool() + " set mode 12bit", true);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, "mode: status 4\n");
}

using OptionsTest = DriverTest;

// Row 125 reports 16-bit colour; the same scanner without colour reports
// 8-bit grey.
TEST_F(OptionsTest, ListsTheModesOfTheDeviceAndDefaultsToItsCommonOne)
{
    driver_handle* colour = openRow(125);
    ASSERT_NE(colour, nullptr);
    EXPECT_THAT(listOf(colour->dev->mode_names),
                ElementsAre("Lineart", "Dithered", "Gray", "16bit Gray", "Color", "16bit Color"));
    // "Color" is the entry before the last: the deeper mode is offered but not chosen by default.
    EXPECT_EQ(getText(colour, OPT_MODE), "Color");
    EXPECT_THAT(listOf(colour->dev->source_names), ElementsAre("Normal"));
    // The driver is shut down before its device is unplugged and another one opened, so the second
    // list cannot come from the first device's record. The handle `colour` must not be used after
    // this.
    sane_scsiscan_exit();
    unplug(scanner());

    scannersim::DeviceProfile grey = scannersim::profileForRow(125);
    // The changed trait is in a local copy of the profile, so everything else about the device
    // stays as in row 125.
    grey.traits.colour = false;
    driver_handle* handle = openScanner(grey);
    ASSERT_NE(handle, nullptr);
    EXPECT_THAT(listOf(handle->dev->mode_names), ElementsAre("Lineart", "Dithered", "Gray"));
    // Without colour the default is the last entry, as no deeper mode follows it.
    EXPECT_EQ(getText(handle, OPT_MODE), "Gray");
}

// Right after the open all four gamma tables are inactive and the dropout
// colour active; a mode puts them right, and a device without dropout keeps
// the dropout colour off in grey.
TEST_F(OptionsTest, SwitchesTheTablesAndTheDropoutColourWithTheMode)
{
    driver_handle* handle = openScanner(scannersim::profileForRow(125), [](device_record* dev) { dev->no_dropout = true; });
    ASSERT_NE(handle, nullptr);
    // Relies on the four table options having consecutive numbers, from the common table to the
    // blue one.
    for (int table = OPT_GAMMA_VECTOR; table <= OPT_GAMMA_VECTOR_B; ++table)
        EXPECT_FALSE(active(handle, table));
    // Still active although this device has no dropout: the activity is worked out only when a
    // mode is set, not by the open.
    EXPECT_TRUE(active(handle, OPT_DROPOUT));
    SANE_Int info = 0;
    ASSERT_EQ(setText(handle, OPT_MODE, "Color", &info), SANE_STATUS_GOOD);
    // The inexact bit is missing because the name was given in full. Both reload bits are there,
    // since the mode changes which options are active as well as the image parameters.
    EXPECT_EQ(info, SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS);
    // Colour uses one table for each channel, so the common one is off; the gray mode further down
    // reverses this.
    EXPECT_FALSE(active(handle, OPT_GAMMA_VECTOR));
    EXPECT_TRUE(active(handle, OPT_GAMMA_VECTOR_G));
    EXPECT_FALSE(active(handle, OPT_DROPOUT));
    ASSERT_EQ(setText(handle, OPT_MODE, "Gray"), SANE_STATUS_GOOD);
    EXPECT_TRUE(active(handle, OPT_GAMMA_VECTOR));
    EXPECT_FALSE(active(handle, OPT_GAMMA_VECTOR_B));
    // On a device with dropout the gray mode would switch this option on; here no_dropout keeps it
    // off.
    EXPECT_FALSE(active(handle, OPT_DROPOUT));
    // The numeric mode in the handle has to follow the text of the option.
    EXPECT_EQ(handle->color_mode, MODE_GRAY);
}

TEST_F(OptionsTest, ConstrainsEachSettingToItsOption)
{
    // A 12-bit device lists both 12-bit modes.
    driver_handle* handle = openScanner(scannersim::profileForRow(125), [](device_record* dev) {
        // The record is changed through the callback of openScanner, so that the mode list is
        // built from the depth of 12 and not from the profile's own.
        dev->max_bit_depth = 12;
        dev->max_dpi = 2400;
        dev->asic_code = 6;
    });
    ASSERT_NE(handle, nullptr);
    EXPECT_THAT(listOf(handle->dev->mode_names),
                ElementsAre("Lineart", "Dithered", "Gray", "12bit Gray", "Color", "12bit Color"));
    EXPECT_EQ(getText(handle, OPT_MODE), "Color");  // the one before the last, for depths above 8

    const struct {
        const char* why;
        int option;
        const char* text;
        SANE_Status status;
        // What the option reads as afterwards; for a refused text that is the value from before,
        // not the rejected one.
        const char* stored;
        // 7 is an inexact match with both reload bits, 6 the same without the inexact one. The
        // cases share one handle and build on each other: "gray" must come before the dropout
        // case, because that option is inactive in colour.
        SANE_Int info;
    } texts[] = {
        {"a unique prefix", OPT_MODE, "col", SANE_STATUS_GOOD, "Color", 7},
        {"two longer entries", OPT_MODE, "12bit", SANE_STATUS_INVALID, "Color", 0},
        {"no entry", OPT_SOURCE, "ADF", SANE_STATUS_INVALID, "Normal", 0},
        {"the letter case of the entry", OPT_MODE, "gray", SANE_STATUS_GOOD, "Gray", 7},
        {"a dropout colour (grey modes)", OPT_DROPOUT, "g", SANE_STATUS_GOOD, "Green", 1},
        {"an exact entry beside longer ones", OPT_MODE, "Color", SANE_STATUS_GOOD, "Color", 6},
    };
    for (const auto& c : texts) {
        SCOPED_TRACE(c.why);
        // The preset -1 proves that the driver writes the info word even when it refuses the
        // value; it must then be 0.
        SANE_Int info = -1;
        EXPECT_EQ(setText(handle, c.option, c.text, &info), c.status);
        EXPECT_EQ(info, c.info);
        EXPECT_EQ(getText(handle, c.option), c.stored);
    }

    const struct {
        const char* why;
        int option;
        SANE_Word value;
        SANE_Word stored;
        // 5 is an inexact value together with a reload of the parameters. Brightness and contrast
        // do not alter the image's size, so they report at most 1.
        SANE_Int info;
    } words[] = {
        {"a resolution inside its range", OPT_RESOLUTION, 333, 333, SANE_INFO_RELOAD_PARAMS},
        {"a resolution below its range", OPT_RESOLUTION, 10, 50, 5},
        {"brightness above 100 %", OPT_BRIGHTNESS, SANE_FIX(150), SANE_FIX(100), 1},
        {"brightness below -100 %", OPT_BRIGHTNESS, SANE_FIX(-150), SANE_FIX(-100), 1},
        {"brightness to the nearest per cent", OPT_BRIGHTNESS, SANE_FIX(33.4), SANE_FIX(33), 1},
        {"a half per cent goes up", OPT_CONTRAST, SANE_FIX(-20.5), SANE_FIX(-20), 1},
        {"a speed above 4", OPT_SPEED, 9, 4, 1},
        {"a gamma table's first word", OPT_GAMMA_VECTOR, 300, 255, 1},
    };
    for (const auto& c : words) {
        SCOPED_TRACE(c.why);
        // The last text case left the mode at "Color", where the common gamma table is inactive
        // and could not be set.
        if (c.option == OPT_GAMMA_VECTOR)
            setText(handle, OPT_MODE, "Gray");
        SANE_Int info = -1;
        // A gamma option reads a whole table from this pointer, so the buffer has kGammaEntries
        // words although the other options use the first only. The second word, 400, is above the
        // limit of 255 on purpose.
        SANE_Word table[kGammaEntries] = {c.value, 400};
        EXPECT_EQ(sane_scsiscan_control_option(handle, c.option, SANE_ACTION_SET_VALUE, table, &info),
                  SANE_STATUS_GOOD);
        EXPECT_EQ(info, c.info);
        // The corrected value is also written back into the caller's own buffer, which is how a
        // frontend learns what was taken.
        EXPECT_EQ(table[0], c.stored);
        // Tables are looked up in the handle, as getWord reads a single word only.
        if (c.option == OPT_GAMMA_VECTOR)
            EXPECT_EQ(handle->gamma_table[0][1], 400);  // only the first word is checked
        else
            EXPECT_EQ(getWord(handle, c.option), c.stored);
    }
    // A boolean takes 0 or 1 and is not rounded, so 2 is refused and not changed to 1. This call
    // also shows that the info pointer may be null.
    SANE_Word flag = 2;
    EXPECT_EQ(sane_scsiscan_control_option(handle, OPT_PREVIEW, SANE_ACTION_SET_VALUE, &flag, nullptr),
              SANE_STATUS_INVALID);
}

TEST_F(OptionsTest, RefusesWhatCannotBeGotOrSet)
{
    // With has_profiles the profile option is meant to be in use, so its refusal below is about
    // reading it and not about a feature the device lacks.
    driver_handle* handle = openScanner(scannersim::profileForRow(125), [](device_record* dev) { dev->has_profiles = true; });
    ASSERT_NE(handle, nullptr);
    // The count includes option 0 itself, so the valid numbers are 0 to 35 and NUM_OPTIONS is the
    // first one outside.
    EXPECT_EQ(getWord(handle, OPT_NUM_OPTS), 36);
    SANE_Word value = 0;
    // As large as the biggest string option, the 4096 bytes of the profile list, so any text
    // option could be served from it.
    char text[4096] = "A\0B\0";
    const struct {
        const char* why;
        int option;
        SANE_Action action;
        void* value;
        SANE_Status status;
    } cases[] = {
        {"getting the profiles", OPT_PROFILES, SANE_ACTION_GET_VALUE, text, SANE_STATUS_INVALID},
        {"getting a group", OPT_GEOMETRY_GROUP, SANE_ACTION_GET_VALUE, &value, SANE_STATUS_INVALID},
        {"setting the number of options", OPT_NUM_OPTS, SANE_ACTION_SET_VALUE, &value, SANE_STATUS_INVALID},
        {"setting the message", OPT_MESSAGE, SANE_ACTION_SET_VALUE, text, SANE_STATUS_INVALID},
        {"setting the info", OPT_NVRAM, SANE_ACTION_SET_VALUE, text, SANE_STATUS_INVALID},
        {"an inactive option", OPT_OVERSCAN_TOP, SANE_ACTION_GET_VALUE, &value, SANE_STATUS_INVALID},
        {"option 36", NUM_OPTIONS, SANE_ACTION_GET_VALUE, &value, SANE_STATUS_INVALID},
        {"the automatic action", OPT_RESOLUTION, SANE_ACTION_SET_AUTO, &value, SANE_STATUS_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The info pointer is null in all these calls, so refusing must not depend on having
        // somewhere to put the bits.
        EXPECT_EQ(sane_scsiscan_control_option(handle, c.option, c.action, c.value, nullptr), c.status);
    }
    EXPECT_EQ(sane_scsiscan_get_option_descriptor(handle, NUM_OPTIONS), nullptr);

    // Set by hand instead of starting a scan, since the driver's answer depends on this flag.
    handle->scanning = true;
    for (const int option : {OPT_RESOLUTION, OPT_MODE, OPT_BRIGHTNESS}) {
        // One buffer for two kinds of option: word options take the 100, the mode takes the same
        // bytes as text. The answer has to be busy in both cases, whatever the value.
        SANE_Word any[64] = {100};
        EXPECT_EQ(sane_scsiscan_control_option(handle, option, SANE_ACTION_SET_VALUE, any, nullptr),
                  SANE_STATUS_DEVICE_BUSY);
    }
    // 150 is also the proof that the refused attempt to set 100 left nothing behind.
    EXPECT_EQ(getWord(handle, OPT_RESOLUTION), 150);  // reading goes on
    handle->scanning = false;
}

// A source sets the corners' ranges to its area; feeders of rows with
// feature_word2 bit 14 take nothing under 3.5 inches (88.9 mm).
TEST_F(OptionsTest, GivesTheCornersTheAreaOfTheSource)
{
    scannersim::DeviceProfile profile = scannersim::profileForRow(166);
    profile.traits.transparency = false;
    // ownRow has to come first in this callback, because the bit is then set in the fixture's
    // `row`.
    driver_handle* handle = openScanner(profile, [this](device_record* dev) {
        ownRow(dev);
        row.feature_word2 |= 1u << 14;
        dev->has_adf = true;
    });
    ASSERT_NE(handle, nullptr);
    device_record* dev = handle->dev;
    EXPECT_EQ(getText(handle, OPT_SOURCE), "ADF Front");  // "Normal", "ADF Front" lists start at the feeder
    // Remembered from before the source is set, to show below that new ranges do not move the
    // corner.
    const SANE_Word brx = getWord(handle, OPT_BR_X);
    SANE_Int info = 0;
    ASSERT_EQ(setText(handle, OPT_SOURCE, "ADF Front", &info), SANE_STATUS_GOOD);
    EXPECT_EQ(info, SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS);
    // SANE's fixed-point numbers have 16 fractional bits: 88.9 * 65536 = 5826150.4, of which the
    // fraction is dropped.
    EXPECT_EQ(dev->brx_range.min, 5826150);
    EXPECT_EQ(dev->bry_range.min, 5826150);
    // The minimum applies to the bottom-right corner alone, so a scan can still begin at the left
    // edge of the sheet.
    EXPECT_EQ(dev->tlx_range.min, 0);
    EXPECT_EQ(dev->brx_range.max, SANE_FIX(dev->area_width[AREA_FEEDER]));
    EXPECT_EQ(dev->bry_range.max, SANE_FIX(dev->area_length[AREA_FEEDER]));
    EXPECT_EQ(getWord(handle, OPT_BR_X), brx);  // the values stay
    SANE_Word stored = 0;
    // 10 mm is below the new minimum and is raised to it instead of being refused, so the call
    // succeeds.
    EXPECT_EQ(setWord(handle, OPT_BR_X, SANE_FIX(10), &info, &stored), SANE_STATUS_GOOD);
    EXPECT_EQ(stored, 5826150);

    ASSERT_EQ(setText(handle, OPT_SOURCE, "Normal"), SANE_STATUS_GOOD);
    EXPECT_EQ(handle->source_dim, AREA_FLATBED);
    // The minimum has to go away again with the feeder; otherwise small areas on the flatbed would
    // be impossible.
    EXPECT_EQ(dev->brx_range.min, 0);
    EXPECT_EQ(dev->brx_range.max, SANE_FIX(dev->area_width[AREA_FLATBED]));
}

// Row 180's film holder takes six frames: a setting beyond them is first
// clamped, then sent; with no holder there is nothing to set.
TEST_F(OptionsTest, SetsTheFilmFrameThroughTheHolder)
{
    driver_handle* handle = openRow(180);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->dev->film_frame_range.max, 6);
    EXPECT_EQ(getWord(handle, OPT_FRAME), 1);
    SANE_Int info = 0;
    SANE_Word stored = 0;
    ASSERT_EQ(setWord(handle, OPT_FRAME, 9, &info, &stored), SANE_STATUS_GOOD);
    EXPECT_EQ(stored, 6);
    // Only this bit is picked out, so the check does not depend on which reload bits come with it.
    EXPECT_EQ(info & SANE_INFO_INEXACT, SANE_INFO_INEXACT);
    // The scanner must have received 6 and not the 9 asked for, so the value was limited before it
    // was sent.
    EXPECT_EQ(scanner().target().settings().frame, 6);
    EXPECT_EQ(handle->dev->film_frame, 6);
    const std::vector<std::pair<scannersim::Bytes, scannersim::Bytes>> sent = scanner().target().transfers();
    // The last transfer is the one caused by the setting. The command announces 8 bytes of data
    // (000008 near its end), and the second of these carries the frame number 6.
    EXPECT_EQ(scannersim::hex(sent.back().first), "2A0087000A0D00000800");
    EXPECT_EQ(scannersim::hex(sent.back().second), "0106000000000000");

    // From here the simulated scanner reports no holder. The new setting has to fail and the frame
    // kept in the device must remain 6.
    scanner().target().change([](scannersim::ScannerSettings& kept) { kept.holder = 255; });
    EXPECT_EQ(setWord(handle, OPT_FRAME, 2), SANE_STATUS_INVALID);
    EXPECT_EQ(scanner().target().settings().frame, 6);
}

// The power-save time goes to the device as two big-endian bytes, and comes
// back from byte 70 of its memory: first the time the scanner had, then the
// one sent.
TEST_F(OptionsTest, SendsThePowerSaveTime)
{
    driver_handle* handle = openScanner(scannersim::profileForRow(5), [](device_record* dev) { dev->has_power_save = true; });
    ASSERT_NE(handle, nullptr);
    // Nothing has been set yet, so this value can only come from the scanner's memory.
    EXPECT_EQ(getWord(handle, OPT_POWER_SAVE_TIME), SANE_Word(scannersim::kFactoryPowerSaveTime));
    // 900 is 0x0384, so both bytes differ from zero and from each other, and a swapped order would
    // give another time.
    ASSERT_EQ(setWord(handle, OPT_POWER_SAVE_TIME, 900), SANE_STATUS_GOOD);
    EXPECT_EQ(scanner().target().settings().powerSaveTime, 900);
    EXPECT_EQ(getWord(handle, OPT_POWER_SAVE_TIME), 900);
}

TEST(Constraint, TakesTheNearestWordOfAList)
{
    // The first word of a SANE word list is the number of values after it, not a value itself. So
    // -5 must become 100 and not 4.
    const SANE_Word list[] = {4, 100, 200, 300, 400};
    SANE_Option_Descriptor d{};
    d.type = SANE_TYPE_INT;
    d.constraint_type = SANE_CONSTRAINT_WORD_LIST;
    d.constraint.word_list = list;
    const struct {
        SANE_Word value, stored;
        // 149 is 49 away from 100 and 51 from 200, so it goes down. 150 is equally far from both
        // and stays with the earlier entry, and 151 goes up.
        SANE_Int info;
    } cases[] = {{100, 100, 0}, {149, 100, 1}, {150, 100, 1}, {151, 200, 1}, {9999, 400, 1}, {-5, 100, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The value is changed in place, so each case works on a copy.
        SANE_Word value = c.value;
        // Starts at 0 because an exact value has to leave the inexact bit unset.
        SANE_Int info = 0;
        EXPECT_EQ(sanei_constrain_value(&d, &value, &info), SANE_STATUS_GOOD);
        EXPECT_EQ(value, c.stored);
        EXPECT_EQ(info, c.info);
    }
    // A string list ends with a null pointer, so this one has no entries and no text can match it.
    const char* const empty[] = {nullptr};
    // The descriptor is used again, so its type and its constraint both have to change before the
    // string is checked.
    d.type = SANE_TYPE_STRING;
    d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
    d.constraint.string_list = empty;
    char text[8] = "x";
    EXPECT_EQ(sanei_constrain_value(&d, text, nullptr), SANE_STATUS_INVALID);
}

}  // namespace
