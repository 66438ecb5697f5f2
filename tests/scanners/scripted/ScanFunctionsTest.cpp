// The driver script's scan functions, driven by small scripts through the
// scripted back-end: page events and results, the chain's line length,
// calibration pairs in the user defaults, shading and gamma tables, and the
// arguments a script must get right.

#include "ScriptedTestSupport.hpp"

#include "platform/foundation/UserDefaults.hpp"
#include "scanners/scripted/ScannerManagerVH2.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using scriptedtest::PageRecorder;
using scriptedtest::ScriptBundle;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// A back-end over a script whose readData() runs `page` and answers 0;
// scans one page and answers the recorder.
struct OnePage {
    explicit OnePage(const std::string& page)
        : bundle("function startScan() return 0 end\nfunction readData()\n" + page + "\nreturn 0 end\n"),
          backend(bundle.path())
    {
        backend.initScanner();
        EXPECT_EQ(backend.startScan(&recorder, 1, false), ScanResultOK);
        result = recorder.waitForScanDone();
    }

    // The rows of the one page, as text.
    std::string rows()
    {
        std::vector<PageRecorder::Page> pages = recorder.takePages();
        if (pages.size() != 1 || !pages[0].image)
            return "(no page)";
        const Image& image = *pages[0].image;
        return std::string(reinterpret_cast<const char*>(image.getRawData()), size_t(image.stride()) * image.h);
    }

    ScriptBundle bundle;
    PageRecorder recorder;
    ScannerManagerVH2 backend;
    std::optional<int> result;
};

// A script's answer through getInfo(), after `calls` ran in calibrate().
std::string infoAfter(const std::string& calls)
{
    ScriptBundle bundle("local info = ''\nfunction getInfo() return info end\nfunction calibrate()\n" + calls +
                        "\nreturn 0 end\n");
    ScannerManagerVH2 backend(bundle.path());
    backend.initScanner();
    EXPECT_EQ(backend.calibrate(), ScanResultOK);
    const char* info = backend.getInfo();
    return info ? info : "(none)";
}

TEST(ScanFunctions, SendTheEventsOfAPageAndItsBack)
{
    OnePage scan("scanPushRawDataPrepare(100, 8, 4, 2, true)\n"
                 "scanAddHalfLineDuplexFilter(8)\n"
                 "scanPushRawData('abcdABCD')\n"
                 "scanPushRawData('efghEFGH')\n"
                 "scanPushRawDataFinalize(0)");
    EXPECT_EQ(scan.result, ScanResultOK);
    EXPECT_THAT(scan.recorder.events(), ElementsAre("started", "data", "data", "done 0", "started", "data",
                                                    "done 0", "scan 0"));
    std::vector<PageRecorder::Page> pages = scan.recorder.takePages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pages[0].image->getRawData()), 8), "abcdefgh");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pages[1].image->getRawData()), 8), "ABCDEFGH");
    EXPECT_EQ(pages[1].valid, 8u);
}

// The status of scanPushRawDataFinalize, the rows that arrived and the
// lines argument decide the page's result and size.
TEST(ScanFunctions, EndPagesWithTheResultOfTheirStatus)
{
    const struct {
        const char* why;
        const char* pushes;
        const char* finalize;
        const char* done;
        int rows;
    } cases[] = {
        {"good", "scanPushRawData('abcdefgh')", "0", "done 0", 2},
        {"end of file counts as good", "scanPushRawData('abcdefgh')", "5", "done 0", 2},
        {"unsided pushes without a whole row", "scanPushRawData('abc')", "0", "done 7", 0},
        {"no push at all", "", "0", "done 0", 0},
        {"cancelled", "scanPushRawData('abcd')", "2", "done 6", 1},
        {"jammed", "scanPushRawData('abcd')", "6", "done 4", 1},
        {"cover open", "scanPushRawData('abcd')", "8", "done 3", 1},
        {"an input/output error", "scanPushRawData('abcd')", "9", "done 7", 1},
        {"cut to one line", "scanPushRawData('abcdefgh')", "0, 1", "done 0", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        OnePage scan(std::string("scanPushRawDataPrepare(100, 8, 4, 2, false)\n") + c.pushes +
                     "\nscanPushRawDataFinalize(" + c.finalize + ")");
        EXPECT_EQ(scan.result, ScanResultOK);
        const std::vector<std::string> events = scan.recorder.events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2], c.done);
        EXPECT_EQ(scan.rows().size(), size_t(4 * c.rows));
    }
}

// Data pushed to a side reach a line filter as whole lines, a short one
// completed with zeros; the crop's lines reach as far as it reads.
TEST(ScanFunctions, CutSidedPushesIntoTheLinesTheHeadExpects)
{
    OnePage mirrored("scanPushRawDataPrepare(100, 24, 4, 1, false)\n"
                     "scanAddMirrorFilter(12, 1)\n"
                     "scanPushRawData('abcde', false)\n"
                     "scanPushRawDataFinalize(0)");
    EXPECT_EQ(mirrored.rows(), std::string(7, '\0') + "edcba");

    OnePage cropped("scanPushRawDataPrepare(100, 8, 4, 1, false)\n"
                    "scanAddLineCropFilter(2, 4)\n"
                    "scanPushRawData('abcdef', false)\n"
                    "scanPushRawDataFinalize(0)");
    EXPECT_EQ(cropped.rows(), "cdef");
}

// The CCIS filter reads whole sensor lines: the three segments' samples of
// each sensor pixel side by side, 936 pixels at 300 dpi (2808 bytes grey). A
// filter the script adds after it sits between the pushes and it, so it,
// the chunker of unsided pushes and the completion of sided ones work on
// that sensor line, not on the 2554-byte line the CCIS filter hands on. Each
// raw line here holds 1, 2 and 3 (plus its number) for the three segments;
// an output line keeps segment 1's pixels 11 to 935, segment 2's 0 to 701
// and segment 3's 0 to 926. The last line is dropped.
TEST(ScanFunctions, ACcisPageWithAFilterAfterItCutsSensorLines)
{
    const std::string lines = "local function line(n)\n"
                              "  return string.rep(string.char(1 + n, 2 + n, 3 + n), 936)\n"
                              "end\n";
    const auto expected = [](int n) {
        return std::string(925, char(1 + n)) + std::string(702, char(2 + n)) + std::string(927, char(3 + n));
    };
    const struct {
        const char* why;
        const char* pushes;
    } cases[] = {
        // Pieces that fit no line: the chunker cuts them into sensor lines.
        {"unsided, in pieces", "local all = line(0) .. line(10) .. line(20)\n"
                               "for at = 1, #all, 1000 do scanPushRawData(all:sub(at, at + 999)) end\n"},
        // A short sided push is completed to a whole sensor line.
        {"sided, one line each", "scanPushRawData(line(0), false)\n"
                                 "scanPushRawData(line(10), false)\n"
                                 "scanPushRawData(line(20):sub(1, 2000), false)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        OnePage scan(lines + "scanPushRawDataPrepare(300, 8, 2554, 2, false)\n"
                             "scanAddCCisPackFilter(2554, false, 300, false, false, false)\n"
                             "scanAddDropBottomFilter(1)\n" +
                     c.pushes + "scanPushRawDataFinalize(0)");
        EXPECT_EQ(scan.result, ScanResultOK);
        const std::string rows = scan.rows();
        ASSERT_EQ(rows.size(), 2u * 2554u);
        EXPECT_EQ(rows.substr(0, 2554), expected(0));
        EXPECT_EQ(rows.substr(2554), expected(10));
    }
}

// A gamma filter sets the chain's line length only when it is added: the
// 4-byte rows still make whole lines after identity tables.
TEST(ScanFunctions, AddNoGammaFilterForIdentityTables)
{
    const std::string identity = "local t = {} for i = 1, 256 do t[i] = i - 1 end\n";
    OnePage plain(identity + "scanPushRawDataPrepare(100, 8, 4, 1, false)\n"
                             "scanAddGammaFilter(8, 8, t)\n"
                             "scanPushRawData('\\10\\20\\30\\40')\n"
                             "scanPushRawDataFinalize(0)");
    EXPECT_EQ(plain.rows(), "\x0A\x14\x1E\x28");

    OnePage inverted("local t = {} for i = 1, 256 do t[i] = 256 - i end\n"
                     "scanPushRawDataPrepare(100, 8, 4, 1, false)\n"
                     "scanAddGammaFilter(4, 8, t)\n"
                     "scanPushRawData('\\10\\20\\30\\40')\n"
                     "scanPushRawDataFinalize(0)");
    EXPECT_EQ(inverted.rows(), "\xF5\xEB\xE1\xD7");
}

TEST(ScanFunctions, DropShadingTablesShorterThanTheLine)
{
    // Black 257 × 10 per sample takes 10 off each 8-bit sample.
    const std::string page = "scanPushRawDataPrepare(100, 8, 4, 1, false)\n"
                             "scanAddShadingFilter(4, 16384, 1, 8, t)\n"
                             "scanPushRawData('\\50\\60\\70\\80')\n"
                             "scanPushRawDataFinalize(0)";
    OnePage shaded("local t = {} for i = 1, 4 do t[2 * i - 1] = 2570 t[2 * i] = 16384 end\n" + page);
    EXPECT_EQ(shaded.rows(), "\x28\x32\x3C\x46");
    OnePage unshaded("local t = {} for i = 1, 3 do t[2 * i - 1] = 2570 t[2 * i] = 16384 end\n" + page);
    EXPECT_EQ(unshaded.rows(), "\x32\x3C\x46\x50");
}

// Shading works on whole bytes or 16-bit samples: any other depth is an
// argument error, which ends the scan as an error of the script.
TEST(ScanFunctions, RefuseShadingDepthsOtherThan8And16)
{
    for (const char* depth : {"4", "12", "0"}) {
        SCOPED_TRACE(depth);
        testing::internal::CaptureStderr();
        OnePage scan(std::string("scanPushRawDataPrepare(100, 8, 4, 1, false)\n"
                                 "scanAddShadingFilter(4, 16384, 1, ") +
                     depth + ")");
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(scan.result, ScanResultError);
        EXPECT_THAT(errors, HasSubstr("the depth must be 8 or 16"));
        EXPECT_THAT(scan.recorder.events(), ElementsAre("started", "done 7", "scan 7"));
    }
}

// One sample position over 10 lines of 1 to 10: the trimmed means of the 8
// smallest (3 to 6) and the 8 largest (8 down to 5); then with outliers.
TEST(ScanFunctions, StoreCalibrationPairsAndReadThemBack)
{
    platform::UserDefaults::standard().removeObjectForKey("calibration test");
    // Ten lines of one 16-bit sample, from `first` up, ended with `status`.
    const auto calibration = [](int first, int status) {
        return "scanPushRawDataPrepare(100, 16, 1, 10, false, true)\n"
               "scanAddCalibrationFilter(2, 'calibration test')\n"
               "for v = " + std::to_string(first) + ", " + std::to_string(first + 9) +
               " do scanPushRawData(string.char(v, 0)) end\n"
               "scanPushRawDataFinalize(" + std::to_string(status) + ")\n";
    };
    const std::string readBack = "local found, t = loadCalibrationData('calibration test')\n"
                                 "info = tostring(found) .. (found and (' ' .. table.concat(t, ' ')) or '')\n";
    EXPECT_EQ(infoAfter(calibration(1, 0) + readBack), "true 4 6");
    // A failed calibration keeps what is stored.
    EXPECT_EQ(infoAfter(calibration(101, 9) + readBack), "true 4 6");
    EXPECT_EQ(infoAfter(calibration(101, 0) + readBack), "true 104 106");

    // A dark and a bright outlier among 1000 to 1007: each list leaves its
    // two extremes out. The 8 smallest, 0 and 1000 to 1006, keep 1001 to
    // 1004 (mean 1002.5); the 8 largest, 60000 and 1007 down to 1001, keep
    // 1006 down to 1003 (1004.5). All eight would give 877 and 8378.
    const std::string outliers = "scanPushRawDataPrepare(100, 16, 1, 10, false, true)\n"
                                 "scanAddCalibrationFilter(2, 'calibration test')\n"
                                 "for _, v in ipairs({1003, 0, 1000, 1006, 60000, 1001, 1007, 1004, 1002, 1005}) do\n"
                                 "  scanPushRawData(string.char(v % 256, math.floor(v / 256)))\n"
                                 "end\n"
                                 "scanPushRawDataFinalize(0)\n";
    EXPECT_EQ(infoAfter(outliers + readBack), "true 1002 1004");
    platform::UserDefaults::standard().removeObjectForKey("calibration test");
    EXPECT_EQ(infoAfter(readBack), "false");
}

TEST(ScanFunctions, RefusePagesAndFiltersOutOfOrder)
{
    const struct {
        const char* calls;
        const char* error;
    } cases[] = {
        {"scanPushRawData('abc')", "no page is prepared"},
        {"scanAddMirrorFilter(3, 0)", "no page is prepared"},
        {"scanPushRawDataPrepare(100, 12, 4, 1, false)", "bits per pixel must be"},
        {"scanPushRawDataPrepare(100, 8, 0, 1, false)", "the width must be positive"},
        {"scanPushRawDataPrepare(100, 8, 100000, 100000, false)", "exceeds the limit"},
        {"scanPushRawDataPrepare(100, 8, 4, 1, false) scanPushRawData('abcd', true)", "the page has no back side"},
        {"scanPushRawDataPrepare(100, 8, 4, 1, 'yes')", "cannot convert argument #5 from string to bool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.calls);
        EXPECT_THAT(infoAfter(std::string("local ok, message = pcall(function() ") + c.calls +
                              " end)\ninfo = message or 'no error'\nscanPushRawDataFinalize(0)"),
                    HasSubstr(c.error));
    }
}

}  // namespace
