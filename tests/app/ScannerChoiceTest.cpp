// The program with an Image Capture scanner (a virtual one) or the TWAIN test
// source, as a user or a script meets it, each run in a home of its own on a
// session bus of its own (dbus-run-session):
// - with a screen (Qt's offscreen platform) the chooser waits for the person,
//   and SIGTERM while it is up ends the program as SIGTERM always does,
//   leaving the settings file as it was;
// - headless, a Scan asked for at once, while the scanner is still searched
//   for, scans once the search is over and writes the pages the device
//   served (ImageMagick finds no pixel apart); a device that fails makes
//   Scan answer an error that says why, which standard error says too (a
//   Cancel in the source's own dialog reads as a cancel); a Mode or Source
//   the scanner does
//   not offer is refused with InvalidArgs, which names the ones it takes;
// - a page the device cannot read, or an area outside every sheet, is said
//   with its cause; a page lost in the middle of a batch makes Scan answer
//   ScanIncomplete naming it, never a plain success.

#include "AppTestSupport.hpp"
#include "ProgramHome.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

using apptest::Home;
using apptest::printedPaths;
using testing::HasSubstr;

namespace {

// Pages a scanner serves, two unless asked for more: bilevel, so that the
// PDF keeps them losslessly (fax coding) and every pixel can be compared.
// Each row differs from the one below it at the page's foot, so a feeder's
// trimming of equal bottom rows leaves them whole. ImageMagick draws them
// grey and netpbm makes them bilevel: ImageMagick's own bilevel output
// quantizes, which fills a 128 MB table for every page.
void makePages(const Home& home, int count = 2)
{
    std::string command = "mkdir -p pages";
    for (int n = 1; n <= count; ++n)
        command += " && convert -size 600x800 xc:white -fill black -draw 'rectangle " + std::to_string(50 * n) +
                   ",50 300,120' -draw 'circle 300,400 350," + std::to_string(450 + 20 * n) +
                   "' -draw 'line 0,799 599,799' -fill white -draw 'point 10,799' -colorspace gray pgm:- | "
                   "pgmtopbm -threshold > pages/p" + std::to_string(n) + ".pbm";
    ASSERT_EQ(home.shell(command).status, 0) << home.errors();
}

// The shell lines that make the program see only the scanner of `kind`:
// "ica" a virtual Image Capture scanner (with `device` added to its line),
// "twain" the TWAIN test source (with `device` as its quirks).
std::string scannerOf(const std::string& kind, const std::string& device = "")
{
    if (kind == "ica")
        return "printf 'name=Virtual units=flatbed,feeder resolutions=150,300 size=8.5x11.7 pages=%s/pages " + device +
               "\\n' \"$PWD\" > devices\n"
               "export ONDREL_IMAGECAPTURE_DEVICES=$PWD/devices ONDREL_IMAGECAPTURE_FRAMEWORK=" +
               Home::quoted(testsupport::fromEnvironment("ONDREL_TEST_IMAGECAPTURE_FRAMEWORK")) + "\n";
    return "export ONDREL_IMAGECAPTURE_FRAMEWORK=$PWD/no-framework.so ONDREL_TWAIN_SOURCES=" +
           Home::quoted(testsupport::fromEnvironment("ONDREL_TEST_TWAIN_SOURCES")) +
           " ONDREL_TEST_SOURCE_PAGES=$PWD/pages ONDREL_TEST_SOURCE_QUIRKS=" + Home::quoted(device) + "\n";
}

// Lines that wait (up to a minute) until the program serves on the bus: the
// bus says when it takes its name.
const std::string kUntilServing = "gdbus wait --session --timeout 60 org.ondrel.Ondrel\n";

// The calls a script makes, with what they answer or print on error.
const std::string kCall = "gdbus call --session --timeout 20 --dest org.ondrel.Ondrel --object-path "
                          "/org/ondrel/Ondrel --method org.ondrel.Ondrel.";
const std::string kScan = "gdbus call --session --timeout 120 --dest org.ondrel.Ondrel --object-path "
                          "/org/ondrel/Ondrel --method org.ondrel.Ondrel.Scan 2>&1";
const std::string kSet = "busctl --user set-property org.ondrel.Ondrel /org/ondrel/Ondrel org.ondrel.Ondrel";

// Runs `script` in the home under dbus-run-session; its lines say what the
// test reads. `stop PID` in it sends SIGTERM and waits for the process, up
// to a minute, then kills it (a program that does not end is a failure, not
// a hang): its status is the process's.
testsupport::CommandResult session(const Home& home, const std::string& script)
{
    testsupport::writeFile(home.file("session.sh"),
                           "set -u\nmkdir -p -m 700 runtime\nexport XDG_RUNTIME_DIR=$PWD/runtime\n"
                           "stop() {\n"
                           "  kill -TERM $1\n"
                           "  for i in $(seq 600); do kill -0 $1 2>/dev/null || break; sleep 0.1; done\n"
                           "  kill -KILL $1 2>/dev/null\n"
                           "  wait $1\n"
                           "}\n" + script);
    return home.shell("dbus-run-session -- sh session.sh");
}

// How many pixels of the first image of page `page` of the PDF differ from
// the image file `expected`, as ImageMagick counts them.
std::string pixelsApart(const Home& home, const std::string& pdf, const std::string& expected, int page = 1)
{
    const std::string number = std::to_string(page);
    const auto taken = testsupport::run("rm -f " + Home::quoted(home.file("taken")) + "-*.png && pdfimages -png -f " +
                                            number + " -l " + number + " " + Home::quoted(pdf) + " " +
                                            Home::quoted(home.file("taken")),
                                        true);
    EXPECT_EQ(taken.status, 0) << taken.output;
    return testsupport::run("compare -metric AE " + Home::quoted(home.file("taken-000.png")) + " " +
                                Home::quoted(expected) + " null: 2>&1",
                            true)
        .output;
}

struct Scanner {
    const char* kind;
    const char* chooser;  // its chooser's title
};
const Scanner kScanners[] = {{"ica", "Select Scanner"}, {"twain", "Select Source"}};

}  // namespace

// A Scan asked for while the chooser waits waits for the scanner search;
// the program's end (SIGTERM, or Quit over the bus) answers it before the
// program leaves the bus: no scan was started.
TEST(ScannerChoice, SigtermOrQuitWhileTheChooserWaitsEndsTheProgramAnswersTheScanAndKeepsTheSettings)
{
    for (const Scanner& scanner : kScanners) {
        SCOPED_TRACE(scanner.kind);
        const Home home;
        makePages(home);
        const bool quitOverTheBus = std::string(scanner.kind) == "ica";
        // The settings a first run leaves, without a scanner; then a run whose
        // chooser is up (its Asking signal says so) when the Scan, then
        // SIGTERM or Quit, come. The Quit follows the Scan once the bus has
        // passed the Scan on, so the program reads them in that order.
        const std::string quit =
            quitOverTheBus ? kCall + "Quit >/dev/null 2>&1\n"
                             "for i in $(seq 600); do kill -0 $program 2>/dev/null || break; sleep 0.1; done\n"
                             "kill -KILL $program 2>/dev/null; wait $program; echo \"second: exit $?\"\n"
                           : "stop $program; echo \"second: exit $?\"\n";
        const std::string script =
            "export QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=suppressions=" +
            Home::quoted(testsupport::fromEnvironment("ONDREL_SOURCE_DIR") + "/tests/qt/lsan-suppressions.txt") +
            "\nexport ONDREL_IMAGECAPTURE_FRAMEWORK=$PWD/no-framework.so ONDREL_TWAIN_SOURCES=$PWD/no-sources\n" +
            home.program() + " 2>first.err & program=$!\n" + kUntilServing +
            "stop $program; echo \"first: exit $?\"\n"
            "cp config/ondrel/org.ondrel.Ondrel.plist before.plist\n" +
            scannerOf(scanner.kind) +
            "gdbus monitor --session --dest org.ondrel.Ondrel > monitor 2>&1 & monitor=$!\n" + home.program() +
            " 2>second.err & program=$!\n"
            // The program serves at once, before its launch waits at the
            // chooser, and the chooser asks within a second or so on an idle
            // machine; a loaded one under the sanitizers takes far longer:
            // 45 s each, and no wait for a program that is gone.
            "served=0; for i in $(seq 450); do busctl --user status org.ondrel.Ondrel >/dev/null 2>&1 && served=1"
            " && echo 'bus: served' && break; kill -0 $program 2>/dev/null || break; sleep 0.1; done\n"
            "for i in $(seq 450); do [ $served = 1 ] || break; grep -q \"Asking ('" + scanner.chooser +
            "',)\" monitor && echo 'chooser: up' && break; kill -0 $program 2>/dev/null || break; sleep 0.1; done\n"
            "dbus-monitor --session \"type='method_call',member='Scan'\" > calls 2>&1 & calls=$!\n"
            "sleep 0.5\n"
            "{ timeout 60 " + kScan + "; echo \"exit $?\"; } > scan.out & client=$!\n"
            "for i in $(seq 300); do grep -q 'member=Scan' calls && break; sleep 0.1; done\n" + quit +
            "wait $client; echo \"scan: $(cat scan.out)\"\n"
            "kill $monitor $calls\n"
            "cmp before.plist config/ondrel/org.ondrel.Ondrel.plist && echo 'settings: unchanged'\n";
        const auto run = session(home, script);
        const std::string errors = testsupport::readFile(home.file("second.err"));
        EXPECT_THAT(run.output, HasSubstr("first: exit 0\n")) << testsupport::readFile(home.file("first.err"));
        EXPECT_THAT(run.output, HasSubstr("bus: served\n")) << "no bus while the chooser waits\n" << run.output << errors;
        EXPECT_THAT(run.output, HasSubstr("chooser: up\n")) << run.output << errors;
        EXPECT_THAT(run.output, HasSubstr("second: exit 0\n")) << errors;
        EXPECT_THAT(run.output, HasSubstr("scan: Error: GDBus.Error:org.ondrel.Error.ScanNotStarted: the program quit "
                                          "before the scan could start: no scan was started\nexit 1\n"))
            << run.output << errors;
        // The first run kept the window shown at start: a save while the
        // chooser waits, before the settings reach the window's controls,
        // would store that checkbox's unset state.
        EXPECT_EQ(apptest::plistlib(home.file("before.plist"), "p['prefOnStartup']"), "1");
        EXPECT_THAT(run.output, HasSubstr("settings: unchanged\n")) << run.output << home.errors();
    }
}

TEST(ScannerChoice, AHeadlessScanAskedForAtOnceWritesTheServedPages)
{
    for (const Scanner& scanner : kScanners) {
        SCOPED_TRACE(scanner.kind);
        const Home home;
        makePages(home);
        // A device that answers a second late: the first Scan comes while
        // the scanner is searched for. The profile without recognition or
        // bilevel conversion; then one page from the flatbed in line art.
        const std::string script = scannerOf(scanner.kind, std::string(scanner.kind) == "ica" ? "delay=1" : "") +
                                   home.program() + " --headless 2>program.err & program=$!\n" + kUntilServing +
                                   kSet + " Profile v s 'Barcode Separation'\n"
                                   "echo \"first: $(" + kScan + ")\"\n" + kSet + " Mode s Lineart\n" + kSet +
                                   " Source s Normal\n"
                                   "echo \"flatbed: $(" + kScan + ")\"\n"
                                   "stop $program; echo \"program: exit $?\"\n";
        const auto run = session(home, script);
        const std::string errors = testsupport::readFile(home.file("program.err"));
        EXPECT_THAT(run.output, HasSubstr("program: exit 0\n")) << errors;
        const std::size_t first = run.output.find("first: "), flatbed = run.output.find("flatbed: ");
        ASSERT_NE(first, std::string::npos) << run.output;
        ASSERT_NE(flatbed, std::string::npos) << run.output;
        const std::vector<std::string> scanned = printedPaths(run.output.substr(first, flatbed - first));
        ASSERT_EQ(scanned.size(), 1u) << run.output << errors;
        EXPECT_THAT(testsupport::run("pdfinfo " + Home::quoted(scanned[0]), true).output,
                    testing::ContainsRegex("Pages: +[12]\n"));
        const std::vector<std::string> page = printedPaths(run.output.substr(flatbed));
        ASSERT_EQ(page.size(), 1u) << run.output << errors;
        EXPECT_EQ(pixelsApart(home, page[0], home.file("pages/p1.pbm")), "0") << page[0];
    }
}

TEST(ScannerChoice, AFailingDeviceOrAnUnofferedSettingIsAnError)
{
    struct Case {
        const char* why;
        const char* kind;
        const char* device;
        const char* answer;   // what Scan answers
        const char* sources;  // the sources the scanner offers, as a refusal names them
        const char* said;     // what the program says on standard error (empty: nothing)
    } const cases[] = {
        {"a paper jam in the feeder", "ica", "error=jam@1", "org.ondrel.Error.NothingScanned",
         "\"Normal\", \"ADF Front\", \"ADF Manual Duplex\", \"Automatic\"", ""},
        // The 600 x 800 page does not fit a bed of half an inch square (and
        // the inch of overscan around it) at 150 or 300 dpi.
        {"a page larger than the bed", "ica", "size=0.5x0.5",
         "org.ondrel.Error.NothingScanned: the scan wrote no file: Unexpected scanner error: An unexpected error "
         "condition occurred. (the scanned page cannot be taken: a page of 600 x 800 pixels is larger than the "
         "unit's bed at ",
         "\"Normal\", \"ADF Front\", \"ADF Manual Duplex\", \"Automatic\"",
         "ondrel: the scan wrote no file: Unexpected scanner error: An unexpected error condition occurred. (the "
         "scanned page cannot be taken: a page of 600 x 800 pixels is larger than the unit's bed at "},
        // A device whose session never opens leaves no scanner connected,
        // whose settings offer the flatbed alone.
        {"a session that does not open", "ica", "error=session", "no scanner is connected", "\"Normal\"", ""},
        // The test source without a feeder has its flatbed alone.
        {"the transfer of the one page fails", "twain", "failure@1",
         "org.ondrel.Error.NothingScanned: the scan wrote no file: Unexpected scanner error: An unexpected error "
         "condition occurred. (the source failed the transfer (condition code 10))",
         "\"Normal\"",
         "ondrel: the scan wrote no file: Unexpected scanner error: An unexpected error condition occurred. (the "
         "source failed the transfer (condition code 10))\n"},
        // A Cancel in the source's own dialog in the middle of the page is a
        // stop, not a failure of the scanner.
        {"the source's Cancel in the middle of the page", "twain", "cancel@1",
         "org.ondrel.Error.NothingScanned: the scan wrote no file: The scan was cancelled (the source cancelled "
         "the transfer)",
         "\"Normal\"", "ondrel: the scan wrote no file: The scan was cancelled (the source cancelled the transfer)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Values the scanner does not offer, each refused with InvalidArgs
        // naming it and every value the scanner takes; then one it takes.
        struct Setting {
            const char* property;
            const char* refused;
            std::string taken;
            const char* offered;
        } const settings[] = {
            {"Mode", "Purple", "\"Lineart\", \"Gray\", \"Color\", \"Automatic\"", "Gray"},
            {"Source", "ADF Duplex", c.sources, "Normal"},
        };
        const Home home;
        makePages(home);
        ASSERT_EQ(home.shell("rm pages/p2.pbm").status, 0);  // one page, the one that fails
        std::string script = scannerOf(c.kind, c.device) + home.program() +
                             " --headless 2>program.err & program=$!\n" + kUntilServing + kSet +
                             " Profile v s 'Barcode Separation'\n"
                             "echo \"scan: $(timeout 60 " + kScan + "; echo exit $?)\"\n";
        // gdbus names the bus's error; busctl says the message alone.
        for (const Setting& s : settings)
            script += "gdbus call --session --dest org.ondrel.Ondrel --object-path /org/ondrel/Ondrel --method "
                      "org.freedesktop.DBus.Properties.Set org.ondrel.Ondrel " + std::string(s.property) + " \"<'" +
                      s.refused + "'>\" 2>&1 | sed 's/^/refused " + s.property + ": /'\n" + kSet + " " +
                      s.property + " s '" + s.offered + "' 2>&1 | sed 's/^/taken " + s.property + ": /'\n";
        script += "stop $program; echo \"program: exit $?\"\n";
        const auto run = session(home, script);
        const std::string errors = testsupport::readFile(home.file("program.err"));
        EXPECT_THAT(run.output, HasSubstr(c.answer)) << run.output << errors;
        EXPECT_THAT(errors, HasSubstr(c.said)) << errors;
        EXPECT_THAT(run.output, testing::Not(HasSubstr("(@as [],)"))) << "an empty list is no answer";
        EXPECT_THAT(run.output, testing::ContainsRegex("scan: .*exit [1-9]")) << run.output;
        EXPECT_THAT(run.output, HasSubstr("program: exit 0\n")) << errors;
        for (const Setting& s : settings) {
            SCOPED_TRACE(s.property);
            EXPECT_THAT(run.output, HasSubstr(std::string("refused ") + s.property +
                                              ": Error: GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs: " +
                                              s.property + ": \"" + s.refused +
                                              "\" is not offered by the scanner, which takes " + s.taken +
                                              "; nothing was changed\n"))
                << run.output;
            EXPECT_THAT(run.output, testing::Not(HasSubstr(std::string("taken ") + s.property + ": ")))
                << run.output;
        }
    }
}

// A device's fault through the program over D-Bus, as a script meets it,
// each case in a home and on a session bus of its own, side by side:
// - pages the Image Capture device cannot read (a PNM header claiming 60000
//   x 60000 pixels over 1000 bytes, a decompression bomb, a named pipe) and a
//   feeder a million inches wide, whose centred scan area lies outside any
//   sheet it scans: Scan answers NothingScanned with the cause, which
//   standard error says too;
// - a page lost in the middle of a batch (one the Image Capture back-end
//   finds no image in, a TWAIN page the source fails or cancels after 7
//   rows, one announcing 100000 x 100000 pixels, one ended without a row)
//   and a batch a fault ends before its last sheet (the TWAIN source failing
//   or cancelling the last page, its MSG_ENDXFER after page 2 failing, an
//   Image Capture device failing where its second page would start): Scan
//   answers ScanIncomplete, no plain success, naming the page, its cause and
//   the document, which holds the pages that came (ImageMagick finds no
//   pixel apart from the TWAIN source's); standard error names the page too
//   and does not say the scan ended before its last page;
// - a feeder that runs empty answers the document alone, nothing said.
TEST(ScannerChoice, AFaultSaysItsCauseAndALostPageIsNoPlainSuccess)
{
    struct Case {
        const char* why;
        const char* kind;
        std::string device;   // as scannerOf takes it
        std::string pages;    // shell lines that change the pages p1.pbm, p2.pbm and p3.pbm
        std::string pngBomb;  // a page made a decompression bomb (empty: none)
        const char* profile;
        std::string answer;   // in Scan's answer; HOME stands for the home
        std::string said;     // on standard error
        std::vector<int> kept;  // the document's pages, by the page file each came from; none: no document
        bool judged = false;    // each kept page is the one the file holds, pixel for pixel
        int sheets = 3;         // the page files p1.pbm ... the device serves
        bool whole = false;     // a plain success: the document, nothing said
    };
    const std::string truncatedPnm = "printf 'P5\\n60000 60000\\n255\\n' > pages/p2.pgm && head -c 1000 /dev/zero >> "
                                     "pages/p2.pgm";
    const std::string noFile = "the scan wrote no file: Unexpected scanner error: An unexpected error condition "
                               "occurred. (";
    const std::string truncated = "PNM: truncated pixel data: 1000 bytes for 3600000000";
    const std::vector<Case> cases = {
        {"a page the device finds no image in", "ica", "", truncatedPnm + " && rm pages/p*.pbm", "", "Barcode Separation",
         "org.ondrel.Error.NothingScanned: " + noFile + "The device reported an error: HOME/pages/p2.pgm is no image: " +
             truncated + ")",
         "ondrel: " + noFile + "The device reported an error: HOME/pages/p2.pgm is no image: " + truncated + ")\n",
         {}},
        {"a decompression bomb", "ica", "", "rm pages/p*.pbm", "pages/p1.png", "Barcode Separation",
         "org.ondrel.Error.NothingScanned: " + noFile +
             "The device reported an error: HOME/pages/p1.png is no image: PNG: image of 60000 x 60000 pixels "
             "exceeds the limit of 536870912 pixels)",
         "ondrel: " + noFile + "The device reported an error: HOME/pages/p1.png is no image: PNG: ", {}},
        {"a named pipe the device cannot read", "ica", "", "rm pages/p*.pbm && mkfifo pages/p1.pgm", "",
         "Barcode Separation",
         "org.ondrel.Error.NothingScanned: " + noFile +
             "The device reported an error: HOME/pages/p1.pgm cannot be read: not a regular file)",
         "ondrel: " + noFile + "The device reported an error: HOME/pages/p1.pgm cannot be read: not a regular file)\n",
         {}},
        // The page itself fits: only the area, centred on the feeder, misses it.
        {"a feeder a million inches wide", "ica", "size=1000000x1000000", "rm pages/p2.pbm pages/p3.pbm", "",
         "Black and White PDF",
         "org.ondrel.Error.NothingScanned: " + noFile + "the scanned page cannot be taken: the scan area from ",
         "lies outside the sheet of 600 x 800 pixels scanned at 300 dpi)\n", {}},
        {"an Image Capture page lost in the middle", "ica", "verbatim", truncatedPnm + " && rm pages/p2.pbm", "",
         "Barcode Separation",
         "org.ondrel.Error.ScanIncomplete: part of the scan was lost: page 2 of the scan was lost: the scanned page "
         "cannot be taken: no image: " + truncated + "; files written:\nHOME/Documents/",
         "ondrel: page 2 of the scan was lost: the scanned page cannot be taken: no image: " + truncated + "\n",
         {1, 3}},
        {"a TWAIN page the source fails in the middle", "twain", "failure@2", "", "", "Barcode Separation",
         "org.ondrel.Error.ScanIncomplete: part of the scan was lost: page 2 of the scan was lost: the source failed "
         "the transfer (condition code 10); files written:\nHOME/Documents/",
         "ondrel: page 2 of the scan was lost: the source failed the transfer (condition code 10)\n", {1, 3}, true},
        {"a TWAIN page the source cancels, pages after it", "twain", "cancel@1", "", "", "Barcode Separation",
         "org.ondrel.Error.ScanIncomplete: part of the scan was lost: page 1 of the scan was lost: the source "
         "cancelled the transfer; files written:\nHOME/Documents/",
         "ondrel: page 1 of the scan was lost: the source cancelled the transfer\n", {2, 3}, true},
        {"a TWAIN page that cannot be held, pages after it", "twain", "huge@2", "", "", "Barcode Separation",
         "org.ondrel.Error.ScanIncomplete: part of the scan was lost: page 2 of the scan was lost: a page of 100000 x "
         "100000 pixels cannot be held; files written:\nHOME/Documents/",
         "ondrel: page 2 of the scan was lost: a page of 100000 x 100000 pixels cannot be held\n", {1, 3, 4, 5}, true,
         5},
        {"a TWAIN page the source ends without a row", "twain", "norows@3", "", "", "Barcode Separation",
         "org.ondrel.Error.ScanIncomplete: part of the scan was lost: page 3 of the scan was lost: the source ended "
         "the page without sending any rows; files written:\nHOME/Documents/",
         "ondrel: page 3 of the scan was lost: the source ended the page without sending any rows\n", {1, 2, 4, 5},
         true, 5},
        {"the last TWAIN page failing", "twain", "failure@5", "", "", "Barcode Separation",
         "org.ondrel.Error.ScanIncomplete: part of the scan was lost: page 5 of the scan was lost and the scan ended "
         "there: the source failed the transfer (condition code 10); files written:\nHOME/Documents/",
         "ondrel: page 5 of the scan was lost and the scan ended there: the source failed the transfer (condition "
         "code 10)\n",
         {1, 2, 3, 4}, true, 5},
        {"the last TWAIN page cancelled in the source", "twain", "cancel@5", "", "", "Barcode Separation",
         "org.ondrel.Error.ScanIncomplete: part of the scan was lost: page 5 of the scan was lost and the scan ended "
         "there: the source cancelled the transfer; files written:\nHOME/Documents/",
         "ondrel: page 5 of the scan was lost and the scan ended there: the source cancelled the transfer\n",
         {1, 2, 3, 4}, true, 5},
        {"TWAIN's MSG_ENDXFER after page 2 failing", "twain", "endxfer-failure@2", "", "", "Barcode Separation",
         "org.ondrel.Error.ScanIncomplete: part of the scan was lost: the scan ended after page 2: the source did not "
         "end the transfer of page 2: MSG_ENDXFER failed (condition code 11); files written:\nHOME/Documents/",
         "ondrel: the scan ended after page 2: the source did not end the transfer of page 2: MSG_ENDXFER failed "
         "(condition code 11)\n",
         {1, 2}, true, 5},
        {"an Image Capture device failing where its second page would start", "ica", "error=fail@2", "", "",
         "Barcode Separation",
         "org.ondrel.Error.ScanIncomplete: part of the scan was lost: the scan ended after page 1: The device reported "
         "an error: the scan failed at page 2; files written:\nHOME/Documents/",
         "ondrel: the scan ended after page 1: The device reported an error: the scan failed at page 2\n", {1}},
        {"a TWAIN feeder that runs empty", "twain", "", "", "", "Barcode Separation", "(['HOME/Documents/", "",
         {1, 2, 3}, true, 3, true},
    };
    struct Run {
        testsupport::CommandResult session;
        std::string errors;
    };
    std::vector<std::unique_ptr<Home>> homes;
    std::vector<std::future<Run>> runs;
    for (const Case& c : cases) {
        homes.push_back(std::make_unique<Home>());
        const Home& home = *homes.back();
        makePages(home, c.sheets);
        if (!c.pngBomb.empty())
            testsupport::writeFile(home.file(c.pngBomb), testsupport::pngBomb(60000));
        if (!c.pages.empty()) {
            const auto laid = home.shell(c.pages);
            EXPECT_EQ(laid.status, 0) << c.why << ": " << laid.output << home.errors();
        }
        const std::string script = scannerOf(c.kind, c.device) + home.program() +
                                   " --headless 2>program.err & program=$!\n" + kUntilServing + kSet +
                                   " Profile v s '" + c.profile + "'\n"
                                   "echo \"scan: $(timeout 60 " + kScan + "; echo exit $?)\"\n"
                                   "stop $program; echo \"program: exit $?\"\n";
        runs.push_back(std::async(std::launch::async, [&home, script] {
            Run run{session(home, script), {}};
            run.errors = testsupport::readFile(home.file("program.err"));
            return run;
        }));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Home& home = *homes[i];
        SCOPED_TRACE(c.why);
        const Run run = runs[i].get();
        const auto inHome = [&home](std::string text) {
            for (std::size_t at = 0; (at = text.find("HOME", at)) != std::string::npos; at += home.path().size())
                text.replace(at, 4, home.path());
            return text;
        };
        const std::string all = run.session.output + "\n--- program:\n" + run.errors;
        EXPECT_THAT(run.session.output, HasSubstr(inHome(c.answer))) << all;
        EXPECT_THAT(run.session.output, testing::ContainsRegex(c.whole ? "scan: .*exit 0" : "scan: .*exit [1-9]"))
            << all;
        if (c.whole) {
            EXPECT_THAT(run.errors, testing::Not(HasSubstr("ondrel: "))) << all;
        }
        EXPECT_THAT(run.session.output, HasSubstr("program: exit 0\n")) << all;
        EXPECT_THAT(run.errors, HasSubstr(inHome(c.said))) << all;
        EXPECT_THAT(run.errors, testing::Not(HasSubstr("ended before its last page"))) << all;
        EXPECT_THAT(run.errors, testing::Not(HasSubstr("Sanitizer"))) << all;
        const std::string documents = home.file("Documents");
        const std::vector<std::string> written =
            std::filesystem::exists(documents) ? testsupport::folderEntries(documents) : std::vector<std::string>();
        if (c.kept.empty()) {
            EXPECT_TRUE(written.empty()) << all;
            continue;
        }
        ASSERT_EQ(written.size(), 1u) << all;
        const std::string pdf = documents + "/" + written[0];
        EXPECT_THAT(run.session.output, HasSubstr(pdf)) << all;
        EXPECT_THAT(testsupport::run("pdfinfo " + Home::quoted(pdf), true).output,
                    testing::ContainsRegex("Pages: +" + std::to_string(c.kept.size()) + "\n"));
        for (std::size_t page = 0; c.judged && page < c.kept.size(); ++page)
            EXPECT_EQ(pixelsApart(home, pdf, home.file("pages/p" + std::to_string(c.kept[page]) + ".pbm"),
                                  int(page) + 1),
                      "0")
                << "page " << page + 1;
    }
}

// An Image Capture device that never answers is no scanner connected, and
// Scan, asked for while the scanner is searched for, says why once the search
// gave up on it (after the 2 s this run gives a device to answer), as
// standard error does.
TEST(ScannerChoice, ADeviceThatNeverAnswersIsNamedInTheAnswer)
{
    const Home home;
    makePages(home);
    const std::string script = scannerOf("ica", "delay=40") + "export ONDREL_IMAGECAPTURE_ANSWER_SECONDS=2\n" +
                               home.program() + " --headless 2>program.err & program=$!\n" + kUntilServing +
                               "echo \"scan: $(timeout 60 " + kScan + "; echo exit $?)\"\n"
                               "stop $program; echo \"program: exit $?\"\n";
    const auto run = session(home, script);
    const std::string errors = testsupport::readFile(home.file("program.err"));
    EXPECT_THAT(run.output, HasSubstr("org.ondrel.Error.ScanNotStarted: no scanner is connected: no scan was started "
                                      "(the device did not answer within 2 s)"))
        << run.output << errors;
    EXPECT_THAT(run.output, testing::ContainsRegex("scan: .*exit [1-9]")) << run.output;
    EXPECT_THAT(errors, HasSubstr("Image Capture: the device did not answer within 2 s\n")) << errors;
    EXPECT_THAT(run.output, HasSubstr("program: exit 0\n")) << errors;
}
