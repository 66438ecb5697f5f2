// A TWAIN application acquires pages through the running program: twainapp
// loads the bridge through our manager from a data-source folder whose
// "Ondrel Bridge.ds/Contents" links into the build's bundle, and the
// application controller, scanning with the fake back-end, serves it.

#include "app/jobs/PagePipeline.hpp"
#include "app/services/ServerController.hpp"
#include "ChildProcess.hpp"
#include "FakeScannerAppTest.hpp"
#include "platform/foundation/Bundle.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace {

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes in every
// run. Random samples make a lost, repeated or swapped row show up in the comparison.
std::string randomSamples(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string samples(count, '\0');
    for (char& sample : samples)
        sample = char(generator() & 0xFF);
    return samples;
}

class BridgeAcquisitionTest : public FakeScannerAppTest
{
protected:
    BridgeAcquisitionTest()
    {
        controller->stopTimer();
        // The samples are compared byte by byte, so the pages must go through unturned.
        ui.settings.prefRotate->selectItemAt(RotateNone);
    }
};

TEST_F(BridgeAcquisitionTest, ATwainApplicationAcquiresTheScannersPagesThroughTheProgram)
{
    // The application in the other process reaches the program through this server, so without it
    // the rest could only fail.
    ASSERT_TRUE(controller->bridgeServer()->isRegistered());
    chooseSource("ADF Front");
    // Rows of 300 bytes through buffers of 1000: chunks of three rows.
    const std::string first = randomSamples(300 * 7, 1), second = randomSamples(300 * 5, 2);
    testsupport::writeFile(dir.file("page1.pgm"), "P5 300 7 255\n" + first);
    testsupport::writeFile(dir.file("page2.pgm"), "P5 300 5 255\n" + second);
    // The pages must be waiting before the application starts and asks for them.
    fake->addPages({dir.file("page1.pgm"), dir.file("page2.pgm")});

    const std::string sources = dir.file("TWAIN Data Sources");
    std::filesystem::create_directories(sources + "/Ondrel Bridge.ds");
    // Only Contents is a link; the folder around it is real, as in an installed bridge.
    std::filesystem::create_directory_symlink(
        platform::Bundle::main().path() + "/Contents/Resources/Ondrel Bridge.ds/Contents",
        sources + "/Ondrel Bridge.ds/Contents");
    const std::string out = dir.file("acquired");
    std::filesystem::create_directory(out);
    // env sets the variable for the child alone, so this process keeps its own data-source folder.
    testsupport::ChildProcess twainapp({"env", "ONDREL_TWAIN_SOURCES=" + sources,
                                        testsupport::fromEnvironment("ONDREL_TWAINAPP"), "--source", "Ondrel Bridge",
                                        "--buffer", "1000", "--out", out});
    ASSERT_EQ(twainapp.finish(), 0) << twainapp.output();
    const std::string& log = twainapp.output();
    // A buffer of 1000 holds three whole rows of 300, so seven rows arrive as 3, 3 and 1. The
    // first chunks return 0, and the last returns 6, TWAIN's code for a finished transfer.
    EXPECT_NE(log.find("rows 3 bytes 900\nDG_IMAGE/DAT_IMAGEMEMXFER/MSG_GET 0 0\nrows 3 bytes 900\n"
                       "DG_IMAGE/DAT_IMAGEMEMXFER/MSG_GET 6 0\nrows 1 bytes 300\n"),
              std::string::npos)
        << log;

    // ImageMagick reads back what twainapp wrote; cmp compares the samples.
    testsupport::writeFile(dir.file("expected.raw"), first + second);
    // The pages are stacked into one image of 12 rows and written without a header: 3600 bytes,
    // laid out like the expected file.
    const auto samples = testsupport::run("convert " + testsupport::quoted(out + "/page-1.pnm") + " " +
                                              testsupport::quoted(out + "/page-2.pnm") + " -append -depth 8 gray:" +
                                              testsupport::quoted(dir.file("acquired.raw")),
                                          true);
    ASSERT_EQ(samples.status, 0) << samples.output;
    const auto compared = testsupport::run(
        "cmp " + testsupport::quoted(dir.file("expected.raw")) + " " + testsupport::quoted(dir.file("acquired.raw")),
        true);
    // cmp answers 0 only when both files are identical to the last byte.
    EXPECT_EQ(compared.status, 0) << compared.output;
    // The acquisition must run without asking the user anything.
    EXPECT_TRUE(responder.records().empty());
}

}  // namespace
