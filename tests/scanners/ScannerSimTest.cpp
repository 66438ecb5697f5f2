// scanner-sim hosting programs on a simulated bus, and scantool cmd driving
// each telling row's scanner through the transport in a process of its own.

#include "FilterTestSupport.hpp"
#include "TestSupport.hpp"
#include "ToolPaths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

testsupport::CommandResult simulate(const std::string& options, const std::string& command)
{
    return testsupport::run(simulator() + " " + options + " -- " + command);
}

// Each row's family answers TEST UNIT READY through the connection type its
// feature words choose.
TEST(ScannerSim, EveryTellingRowAnswersInItsFamilysFraming)
{
    const struct {
        int row;
        int type;
    } rows[] = {
        {5, 1},   {10, 2},  {57, 1},  {125, 1}, {129, 4}, {149, 4},   {166, 1},  {180, 1},
        {205, 3}, {284, 1}, {341, 1}, {390, 8}, {396, 7}, {408, 0}, {445, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        const testsupport::CommandResult result =
            simulate("--row " + std::to_string(row.row), scantool() + " cmd --type " + std::to_string(row.type) + " 000000000000");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, "0 -\n");
    }
}

// The 32-byte calibration format, field by field: the plain family's from
// byte 0 (pixels, bytes per sample, lines, the calibrate flag, abilities,
// three unused bytes, white targets, dark targets); the control-request
// family's the same fields from byte 4, asked for with its own 12-byte
// read. A plain scanner's flag is set (its INQUIRY says whether it must be
// calibrated); a control-request scanner's only while its sensor is uneven.
TEST(ScannerSim, AnswersTheCalibrationFormatInItsFamilysLayout)
{
    const std::string targets = "FFF0FFF0FFF0" "000000000000";
    const std::string plain = "27D8" "02" "0C" "01" "0D" "000000" + targets + std::string(2 * 11, '0');
    const auto control = [&targets](const char* flag) {
        return "00000000" "13EC" "02" "0C" + std::string(flag) + "0D" "000000" + targets + std::string(2 * 7, '0');
    };
    const struct {
        const char* options;
        const char* command;
        std::string answer;
    } cases[] = {
        {"--row 125", "--type 1 --in 32 28006000000000002000", plain},
        {"--row 125 --shading", "--type 1 --in 32 28006000000000002000", plain},
        {"--row 10", "--type 2 --in 32 A8B6EA006000000000002000", control("00")},
        {"--row 10 --shading", "--type 2 --in 32 A8B6EA006000000000002000", control("01")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const testsupport::CommandResult result = simulate(c.options, scantool() + " cmd " + c.command);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, "0 " + c.answer + "\n");
    }
}

// A fresh process numbers its MFPP packets from 0.
TEST(ScannerSim, LogsEveryTransfer)
{
    testsupport::TempDir folder;
    const std::string log = folder.file("packets.log");
    const testsupport::CommandResult result =
        simulate("--row 390 --log " + log, scantool() + " cmd --type 8 000000000000 000000000000");
    EXPECT_EQ(result.status, 0);
    const std::string packets = testsupport::readFile(log);
    const std::string body = "3201002000000000000000000000000000180001900000000000000000000000000000000000";
    EXPECT_THAT(packets, HasSubstr("out 02 4D4650503033303048533031" "0000" + body + "\n"));
    EXPECT_THAT(packets, HasSubstr("out 02 4D4650503033303048533031" "0001" + body + "\n"));
}

TEST(ScannerSim, NamesTheScannerForTheProgram)
{
    EXPECT_EQ(simulate("--row 205", "sh -c 'printf %s \"$SCANNER_SIM_DEVICE\"'").output, "1a100000");
    EXPECT_EQ(simulate("--row 408", "sh -c 'printf %s \"$SCANNER_SIM_DEVICE\"'").output, "<00000300>");
    EXPECT_EQ(simulate("--row 166 --scsi", "sh -c 'printf %s \"$SCANNER_SIM_DEVICE\"'").output, "<00000300>");
}

TEST(ScannerSim, RunsSg3UtilsOnTheScsiScanner)
{
    const testsupport::CommandResult inquiry = simulate("--row 445", "sg_inq /dev/sg0");
    EXPECT_EQ(inquiry.status, 0);
    EXPECT_THAT(inquiry.output, HasSubstr("Vendor identification: B+H"));
    const testsupport::CommandResult read = simulate("--row 445", scantool() + " cmd --type 0 --in 36 120000002400");
    EXPECT_EQ(read.status, 0);
    EXPECT_THAT(read.output, StartsWith("0 06"));
    EXPECT_THAT(read.output, HasSubstr("422B4820202020203230303046"));  // "B+H     2000F"
}

TEST(ScannerSim, PassesOnTheProgramsStatus)
{
    EXPECT_EQ(simulate("--row 5", "sh -c 'exit 3'").status, 3);
    EXPECT_EQ(simulate("--row 448", "true").status, 2);   // past the table
    EXPECT_EQ(simulate("--row 5 --scsi", "true").status, 2);  // a USB-only row
    EXPECT_EQ(testsupport::run(simulator()).status, 2);
}

// scantool scans a batch from the feeder into page files, each the side
// scanner-sim wrote for its sheet, and the batch ends with no documents.
TEST(ScannerSim, ScansAFeederBatchIntoPageFiles)
{
    testsupport::TempDir folder;
    const std::string model = folder.file("model"), pages = folder.file("pages");
    testsupport::run("mkdir " + testsupport::quoted(model) + " " + testsupport::quoted(pages));
    const testsupport::CommandResult scan =
        simulate("--row 3 --adf 3 --pages-out " + testsupport::quoted(model),
                 scantool() + " --set source='ADF Front' --set mode=Gray --set resolution=75 --set br-x=60 --set br-y=40 scan --out " +
                     testsupport::quoted(pages));
    EXPECT_EQ(scan.status, 0) << scan.output;
    EXPECT_EQ(scan.output, "start 0\nstart 0\npage 1 5\nstart 0\npage 2 5\nstart 0\npage 3 5\nstart 7\n");
    for (int sheet = 1; sheet <= 3; ++sheet) {
        SCOPED_TRACE(sheet);
        const filtertest::Judged compared =
            filtertest::judge("compare -metric AE " + pages + "/page-" + std::to_string(sheet) + ".pnm " + model +
                              "/sheet-" + std::to_string(sheet) + "-front.pnm null: 2>&1");
        EXPECT_EQ(compared.output, "0");
    }
}

// A side the scanner sends as JPEG has the JPEG streams it sent written
// beside it, in order: one for a Fujitsu side, one for every 16 lines for
// the control-request family. djpeg reads them, and what it makes of them,
// stacked, is the page scantool got through the driver, within 45 dB.
TEST(ScannerSim, WritesTheJpegStreamsItSentBesideTheSides)
{
    const struct {
        int row;
        int blocks;  // 0: more than one
    } rows[] = {{205, 1}, {10, 0}};
    for (const auto& c : rows) {
        SCOPED_TRACE(c.row);
        testsupport::TempDir folder;
        const std::string model = folder.file("model"), pages = folder.file("pages");
        testsupport::run("mkdir " + testsupport::quoted(model) + " " + testsupport::quoted(pages));
        const testsupport::CommandResult scan =
            simulate("--row " + std::to_string(c.row) + " --adf 1 --pages-out " + testsupport::quoted(model),
                     "timeout 60 " + scantool() +
                         " --set source='ADF Front' --set mode=Color --set resolution=300 --set br-x=30 --set br-y=20"
                         " scan --out " + testsupport::quoted(pages));
        EXPECT_EQ(scan.status, 0) << scan.output;
        std::string blocks;
        int count = 0;
        while (std::filesystem::exists(model + "/sheet-1-front-" + std::to_string(count + 1) + ".jpg")) {
            ++count;
            blocks += " <(djpeg " + model + "/sheet-1-front-" + std::to_string(count) + ".jpg)";
        }
        if (c.blocks)
            EXPECT_EQ(count, c.blocks);
        else
            EXPECT_GT(count, 1);
        ASSERT_GT(count, 0);
        const filtertest::Judged joined =
            filtertest::judge("bash -c 'pnmcat -tb" + blocks + " > " + folder.file("joined.ppm") + "'");
        ASSERT_EQ(joined.status, 0) << joined.output;
        const std::string verdict = filtertest::judge("compare -metric PSNR " + pages + "/page-1.pnm " +
                                                      folder.file("joined.ppm") + " null: 2>&1")
                                        .output;
        if (verdict != "inf") {
            EXPECT_GE(std::atof(verdict.c_str()), 45.0) << verdict;
        }
    }
}

// A sheet fed with no data sent for it, on the Fujitsu and Panasonic rows:
// scantool's feeder scan reports the first page failed (9) and stops there,
// writing no page, instead of writing empty pages without end.
TEST(ScannerSim, AFeederPageWithoutDataStopsTheFeederScan)
{
    for (const int row : {205, 396}) {
        SCOPED_TRACE(row);
        testsupport::TempDir folder;
        const testsupport::CommandResult scan =
            simulate("--row " + std::to_string(row) + " --adf 3 --fault no-data@1",
                     "timeout 60 " + scantool() +
                         " --set source='ADF Front' --set mode=Gray --set resolution=75 --set br-x=60 --set br-y=40"
                         " scan --out " + testsupport::quoted(folder.path()) + " 2>&1");
        EXPECT_EQ(scan.status, 0) << scan.output;
        EXPECT_THAT(scan.output, HasSubstr("page 1 9\n"));
        EXPECT_EQ(scan.output.find("page 2"), std::string::npos) << scan.output;
        // The page's end says why: no data, or none that could be decoded.
        EXPECT_THAT(scan.output, testing::AnyOf(HasSubstr("brought no image data"),
                                                HasSubstr("image data cannot be decoded")));
        EXPECT_EQ(testsupport::folderEntries(folder.path()), std::vector<std::string>{});
    }
}

}  // namespace
