// scantool backend builtin under scanner-sim: the built-in back-end driven
// through its option objects from the command line, its pages written as
// files that ImageMagick judges against the model's sheets.

#include "../FilterTestSupport.hpp"
#include "../ToolPaths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::HasSubstr;

testsupport::CommandResult scanUnderModel(const std::string& model, const std::string& arguments)
{
    return testsupport::run(simulator() + " --row 3 " + model + " -- " + scantool() + " backend builtin " + arguments);
}

// A line-art feeder of three: every page is reported with 0 and written, the
// model's sheet in black and white.
TEST(ScantoolBuiltin, ScansAFeederThroughTheOptionObjects)
{
    testsupport::TempDir folder;
    const std::string model = folder.file("model"), pages = folder.file("pages");
    testsupport::run("mkdir " + testsupport::quoted(model) + " " + testsupport::quoted(pages));
    const testsupport::CommandResult scan = scanUnderModel(
        "--adf 3 --pages-out " + testsupport::quoted(model),
        "--opt source='ADF Front' --opt colors=Lineart --opt resolution=75 --opt brx=60 --opt bry=40 --feeder --out " +
            testsupport::quoted(pages));
    ASSERT_EQ(scan.status, 0) << scan.output;
    // 60 x 40 mm at 75 dpi: 177 pixels, 192 in the scanner's line-art
    // steps of 32, by 118 lines.
    EXPECT_EQ(scan.output.substr(0, 8), "found 0\n");
    EXPECT_THAT(scan.output, HasSubstr("page 1 0 192 118 75 75\npage 2 0 192 118 75 75\npage 3 0 192 118 75 75\n"
                                       "done 0\n"));
    for (int sheet = 1; sheet <= 3; ++sheet) {
        SCOPED_TRACE(sheet);
        const std::string side = model + "/sheet-" + std::to_string(sheet) + "-front.pnm";
        const filtertest::Judged compared = filtertest::judge("compare -metric AE " + pages + "/page-" +
                                                              std::to_string(sheet) + ".pnm " + side + " null:");
        EXPECT_EQ(compared.output, "0");
    }
}

// Without --feeder one page is scanned; options the back-end cannot take
// fail the run before a scan, words --opt does not know are usage errors.
TEST(ScantoolBuiltin, TakesOnePageAndRefusesWhatItCannotSet)
{
    testsupport::TempDir folder;
    const struct {
        std::string arguments;
        int status;
        std::string output;
    } cases[] = {
        {"--opt colors=Gray --opt resolution=75 --opt brx=20 --opt bry=10", 0, "page 1 0 64 30 75 75\ndone 0\n"},
        {"--opt colors=Sepia", 1, "found 0\n"},
        {"--opt colour=Gray", 2, ""},
        {"--opt resolution=high", 2, ""},
        {"--opt resolution", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const testsupport::CommandResult scan =
            scanUnderModel("", c.arguments + " --out " + testsupport::quoted(folder.path()));
        EXPECT_EQ(scan.status, c.status) << scan.output;
        if (c.output.empty())
            EXPECT_EQ(scan.output, "");
        else
            EXPECT_THAT(scan.output, HasSubstr(c.output));
    }
    EXPECT_EQ(testsupport::folderEntries(folder.path()), std::vector<std::string>{"page-1.pnm"});
}

// A sheet fed with no data sent for it, on the Fujitsu and Panasonic rows:
// the feeder scan ends with an error after the first page, which is not
// delivered as a page, instead of asking for empty pages without end.
TEST(ScantoolBuiltin, AFeederPageWithoutDataEndsTheScanWithAnError)
{
    testsupport::TempDir folder;
    for (const int row : {205, 396}) {
        SCOPED_TRACE(row);
        const testsupport::CommandResult scan = testsupport::run(
            "timeout 60 " + simulator() + " --row " + std::to_string(row) + " --adf 3 --fault no-data@1 -- " + scantool() +
                " backend builtin --opt source='ADF Front' --opt colors=Gray --opt resolution=75 --opt brx=60"
                " --opt bry=40 --feeder --out " + testsupport::quoted(folder.path()),
            true);
        EXPECT_EQ(scan.status, 1) << scan.output;  // not 124: it ended by itself
        EXPECT_THAT(scan.output, testing::ContainsRegex("page 1 7 [0-9]+ 0 "));
        EXPECT_EQ(scan.output.find("page 2"), std::string::npos) << scan.output;
        EXPECT_THAT(scan.output, HasSubstr("done 7\n"));
        EXPECT_EQ(testsupport::folderEntries(folder.path()), std::vector<std::string>{});
    }
}

}  // namespace
