// The program's built-in driver back-end. Without a scanner the back-end
// finds nothing. Under scanner-sim the launched application finds the
// simulated scanner through its own driver first, and a scan through its
// scan controller writes the page exactly as the scanner scanned it:
// ImageMagick finds no pixel apart between the image poppler's pdfimages
// takes out of the PDF the program wrote and the side the scanner model
// wrote. Only a
// process started under scanner-sim sees that bus, so that part runs in
// this suite's own program again, as a child. The program itself, started
// under scanner-sim and driven over the session bus, quits in the middle of
// a feeder scan within a second, ends within 2 s of a Quit or SIGTERM
// whatever its scanner does, and writes the pages of a scanner of each of
// the driver's families as the scanner sent them.

#include "app/AppController.hpp"
#include "app/scan/ScanController.hpp"
#include "app/selection/ScannerBackEnds.hpp"
#include "scanners/driver/DeviceTable.hpp"

#include "MainLoop.hpp"
#include "TestSupport.hpp"
#include "platform/ui/Application.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <memory>
#include <regex>
#include <sstream>
#include <unistd.h>
#include <vector>

using testsupport::quoted;

namespace {

constexpr int kPlainFlatbedRow = 3;  // a flatbed of the driver's plain family

struct ScanDoneCounter : ScanDoneDelegate {
    int told = 0;
    void scanDone() override { ++told; }
};

// The file pdfimages wrote for the document's image `index` under `prefix`:
// without a format asked for it writes Netpbm (PBM, PGM or PPM by the
// image's kind), which spends no time compressing a page only to be
// compared. "" when there is none.
std::string extractedImage(const std::string& prefix, std::size_t index)
{
    char number[16];
    std::snprintf(number, sizeof number, "-%03zu.", index);
    for (const char* kind : {"pbm", "pgm", "ppm"}) {
        const std::string file = prefix + number + kind;
        if (std::filesystem::exists(file))
            return file;
    }
    return "";
}

TEST(BuiltinDriverInTheApp, WithoutAScannerNothingIsFound)
{
    const std::unique_ptr<ScannerManager> backEnd = makeScannerManager(BackEnd::VH);
    backEnd->initScanner();
    EXPECT_EQ(backEnd->scanForScanner(), ScanResultError);
    EXPECT_EQ(backEnd->getResolution(), nullptr);
    backEnd->closeScanner();
}

TEST(BuiltinDriverInTheApp, TheApplicationScansThroughItsOwnDriver)
{
    testsupport::TempDir dir;
    const std::string sides = dir.file("sides");
    std::filesystem::create_directories(sides);
    const testsupport::CommandResult child = testsupport::run(
        quoted(testsupport::fromEnvironment("ONDREL_SCANNER_SIM")) + " --row " + std::to_string(kPlainFlatbedRow) +
            " --pages-out " + quoted(sides) + " -- env " + quoted("XDG_CONFIG_HOME=" + dir.file("config")) + " " +
            quoted("HOME=" + dir.path()) + " " + quoted("XDG_DATA_HOME=" + dir.file("data")) + " /proc/" +
            std::to_string(getpid()) + "/exe" +
            " --gtest_also_run_disabled_tests --gtest_filter=BuiltinDriverInTheApp.DISABLED_ScansOnTheSimulatedBus",
        true);
    ASSERT_EQ(child.status, 0) << child.output;
    ASSERT_THAT(child.output, testing::HasSubstr("[  PASSED  ] 1 test."));
    // The page of the document the program wrote against the side the
    // scanner scanned.
    const std::vector<std::string> written = testsupport::folderEntries(dir.file("documents"));
    ASSERT_EQ(written.size(), 1u) << child.output;
    EXPECT_TRUE(written[0].ends_with(".pdf")) << written[0];
    const std::string scanned = sides + "/sheet-1-front.pnm";
    ASSERT_TRUE(std::filesystem::exists(scanned)) << child.output;
    const testsupport::CommandResult extracted = testsupport::run(
        "pdfimages " + quoted(dir.file("documents/" + written[0])) + " " + quoted(dir.file("page")), true);
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    const testsupport::CommandResult compared = testsupport::run(
        "compare -metric AE " + quoted(extractedImage(dir.file("page"), 0)) + " " + quoted(scanned) + " null: 2>&1",
        true);
    EXPECT_EQ(compared.output, "0") << "ImageMagick: " << compared.output;
    EXPECT_EQ(compared.status, 0) << compared.output;
}

// The number after `what` in `output`, the milliseconds a script timed; -1
// when `what` is not there.
int millisecondsAfter(const std::string& output, const std::string& what)
{
    const std::size_t at = output.find(what);
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + what.size());
}

// The script lines that start the program under scanner-sim (with
// `simOptions`, the scanner of device-table row `row`) in `dir`, its error
// output in program.err and its process in $program, wait for it on the
// session bus and set up a feeder scan with `profile` at `resolution` dpi
// (by default black and white at 75 dpi); `now` prints the milliseconds.
// $call is the method call's start.
std::string feederScanScript(const testsupport::TempDir& dir, const std::string& simOptions,
                             int row = kPlainFlatbedRow, const std::string& profile = "Black and White PDF",
                             int resolution = 75)
{
    std::filesystem::create_directories(dir.file("runtime"));
    std::filesystem::permissions(dir.file("runtime"), std::filesystem::perms::owner_all);
    const std::string set = "busctl --user set-property org.ondrel.Ondrel /org/ondrel/Ondrel org.ondrel.Ondrel ";
    return "now() { date +%s%3N; }\n"
           "call='gdbus call --session --dest org.ondrel.Ondrel --object-path /org/ondrel/Ondrel --method "
           "org.ondrel.Ondrel.'\n"
           "env -u ONDREL_BUNDLE HOME=" + quoted(dir.path()) + " XDG_CONFIG_HOME=" + quoted(dir.file("config")) +
           " XDG_DATA_HOME=" + quoted(dir.file("data")) + " XDG_RUNTIME_DIR=" + quoted(dir.file("runtime")) +
           " DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + quoted(dir.file("no-bus")) + " " +
           quoted(testsupport::fromEnvironment("ONDREL_SCANNER_SIM")) + " --row " + std::to_string(row) + " " +
           simOptions + " -- " +
           quoted(testsupport::fromEnvironment("ONDREL_PROGRAM")) + " --headless 2>program.err & program=$!\n"
           // The bus says when the program takes its name: a loop of busctl
           // calls would take the program's processor time while it starts.
           "gdbus wait --session --timeout 60 org.ondrel.Ondrel\n" +
           set + "Profile v s " + quoted(profile) + "\n" + set + "Source s 'ADF Front'\n" + set + "Resolution i " +
           std::to_string(resolution) + "\n";
}

// The driver's configuration that limits every USB transfer's wait to
// `milliseconds`, in the configuration folder of the program run in `dir`.
void limitUsbWaits(const testsupport::TempDir& dir, int milliseconds)
{
    std::filesystem::create_directories(dir.file("config/ondrel"));
    testsupport::writeFile(dir.file("config/ondrel/scsiscan.conf"),
                           "option max-usb-timeout " + std::to_string(milliseconds) + "\n");
}

// The program under scanner-sim, driven over the session bus as a script
// would: a scan of a feeder of five sheets, whose third the scanner never
// answers, is stopped by Quit once two pages have come. The program ends
// within a second of the Quit, the scan's client gets the document, which
// holds the two pages and is complete (qpdf checks it), the program says the
// scan was cancelled (not that the scanner failed), and nothing is left
// waiting: scanner-sim and the client return. The scan's end is timed by
// the client's answer; the program's exit, which under the sanitizers also
// scans its memory for leaks, gets three seconds.
TEST(BuiltinDriverInTheApp, QuitEndsAFeederScanStartedOverTheBusWithinASecond)
{
    testsupport::TempDir dir;
    const std::string model = dir.file("model");
    std::filesystem::create_directories(model);
    const std::string script =
        feederScanScript(dir, "--adf 5 --fault silent@3 --pages-out " + quoted(model)) +
        "timeout 120 ${call}Scan >scan.out 2>&1 & client=$!\n"
        // The third sheet is fed once the second page has ended.
        "for i in $(seq 3000); do [ -e " + quoted(model + "/sheet-3-front.pnm") + " ] && break; sleep 0.02; done\n"
        "sleep 0.3\n"
        "quit=$(now); ${call}Quit >/dev/null\n"
        "wait $client; echo \"client: exit $? after $(( $(now) - quit )) ms\"\n"
        "wait $program; echo \"program: exit $? after $(( $(now) - quit )) ms\"\n";
    testsupport::writeFile(dir.file("quit.sh"), script);
    const testsupport::CommandResult run =
        testsupport::run("cd " + quoted(dir.path()) + " && timeout 300 dbus-run-session -- sh quit.sh", true);
    const std::string errors = testsupport::readFile(dir.file("program.err"));
    ASSERT_THAT(run.output, testing::ContainsRegex("program: exit 0 after [0-9]+ ms")) << run.output << errors;
    ASSERT_THAT(run.output, testing::ContainsRegex("client: exit 0 after [0-9]+ ms")) << run.output << errors;
    EXPECT_LT(millisecondsAfter(run.output, "client: exit 0 after "), 1000) << run.output << errors;
    EXPECT_LT(millisecondsAfter(run.output, "program: exit 0 after "), 3000) << run.output << errors;
    EXPECT_THAT(errors, testing::HasSubstr("quitting: no more pages are taken"));
    // The Quit stopped the scan: that is no scanner error.
    EXPECT_THAT(errors, testing::HasSubstr("ondrel: the scan ended before its last page: The scan was cancelled\n"));

    const std::vector<std::string> written = testsupport::folderEntries(dir.file("Documents"));
    ASSERT_EQ(written.size(), 1u) << run.output << errors;
    const std::string document = dir.file("Documents/" + written[0]);
    EXPECT_THAT(testsupport::readFile(dir.file("scan.out")), testing::HasSubstr(document));
    const testsupport::CommandResult checked = testsupport::run("qpdf --check " + quoted(document), true);
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_THAT(testsupport::run("pdfinfo " + quoted(document)).output, testing::ContainsRegex("Pages: +2\n"));
}

// Where a stop meets a feeder scan that waits on the scanner, and how the
// program is asked to stop there.
struct StopMoment {
    const char* where;
    std::string simOptions;
    int usbWaitMs;            // the configuration's limit on a transfer's wait; 0: the program's own
    std::string waitForIt;    // script lines that return at the moment
    int pages;                // pages of the document the scan finished before (0: none is written)
    // What the program says of the scan's end (endOfScanSaid) holds this.
    std::string said;
};

// The line the program says on standard error when a scan ends short: where
// it ended (a page and the cause) or the alert that said so, and what it
// said of the end. Empty when it said none.
struct EndSaid {
    bool atPage = false;  // the line names the page where a fault ended the batch, then its cause
    std::string said;
};
EndSaid endOfScanSaid(const std::string& errors);

// What one stop saw: the script's lines, the program's standard error and
// the pages of the document it wrote ("" when it wrote none).
struct StopRun {
    std::string name;
    std::string output;  // with "stopped in N ms", from the stop
    std::string errors;
    std::string pages;
    std::string checked;  // qpdf --check of that document
};

StopRun stopScan(const StopMoment& moment, bool signal)
{
    StopRun run;
    run.name = std::string(moment.where) + (signal ? ", SIGTERM" : ", Quit");
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.file("sides"));
    if (moment.usbWaitMs > 0)
        limitUsbWaits(dir, moment.usbWaitMs);
    const std::string script =
        feederScanScript(dir, "--log bus.log --pages-out sides " + moment.simOptions, 5) +
        "${call}Scan --timeout 120 >scan.out 2>&1 & client=$!\n" + moment.waitForIt + "quit=$(now); " +
        (signal ? std::string("kill -TERM $(pgrep -P $program)") : std::string("${call}Quit >/dev/null")) + "\n"
        "wait $program; status=$?; echo \"program: exit $status, stopped in $(( $(now) - quit )) ms\"\n"
        "wait $client\n";
    testsupport::writeFile(dir.file("stop.sh"), script);
    run.output = testsupport::run("cd " + quoted(dir.path()) + " && timeout 300 dbus-run-session -- sh stop.sh",
                                  true).output;
    run.errors = testsupport::readFile(dir.file("program.err"));
    const std::vector<std::string> written =
        std::filesystem::exists(dir.file("Documents")) ? testsupport::folderEntries(dir.file("Documents"))
                                                       : std::vector<std::string>();
    if (written.size() == 1) {
        const std::string document = quoted(dir.file("Documents/" + written[0]));
        run.pages = testsupport::run("pdfinfo " + document + " | sed -n 's/^Pages: *//p'", true).output;
        run.checked = testsupport::run("qpdf --check " + document + " >/dev/null 2>&1 && echo whole", true).output;
    }
    return run;
}

// The program stopped at `moment` ended within 2 s (3 s under the
// sanitizers), sound, saying how the scan ended, the document of the sheets
// it finished whole.
void expectStoppedInTime(const StopMoment& moment, const StopRun& run)
{
    SCOPED_TRACE(run.name);
    const std::string all = run.output + "\n--- program:\n" + run.errors;
    EXPECT_THAT(run.errors, testing::Not(testing::HasSubstr("Sanitizer"))) << all;
    EXPECT_THAT(run.errors, testing::Not(testing::HasSubstr("runtime error"))) << all;
    ASSERT_THAT(run.output, testing::ContainsRegex("program: exit 0, stopped in [0-9]+ ms")) << all;
    EXPECT_LT(millisecondsAfter(run.output, "stopped in "), 3000) << all;
    EXPECT_THAT(endOfScanSaid(run.errors).said, testing::HasSubstr(moment.said)) << all;
    // The driver names no fault of a stop.
    if (moment.said == "The scan was cancelled") {
        EXPECT_THAT(run.errors, testing::Not(testing::HasSubstr("scsiscan: "))) << all;
    }
    // A quitting program searches for no scanner again.
    EXPECT_THAT(run.errors, testing::Not(testing::HasSubstr("did not attach"))) << all;
    if (moment.pages > 0) {
        EXPECT_EQ(run.pages, std::to_string(moment.pages) + "\n") << all;
        EXPECT_EQ(run.checked, "whole\n") << all;
    } else {
        EXPECT_EQ(run.pages, "") << all;
    }
    if (moment.simOptions.find("hang") != std::string::npos) {
        EXPECT_THAT(run.errors, testing::HasSubstr("flush_media: the scanner left its last command unanswered; "
                                                   "the feeder is not cleared"))
            << all;
    }
}

// A Quit or a SIGTERM at the moments a feeder scan of the scanner of the
// report (row 5, whose feeder the program clears after a failed batch)
// waits on the scanner: while the scanner hangs at its second sheet, taking
// its READ and every command after it and answering none (the program's
// own 30 s waits); as the scan ends by itself after those reads (each
// limited to 2 s by the driver's configuration), where the scan's end would
// clear the feeder; and before the scanner has answered SCAN, which it does
// once it has prepared the sheet, 5 s later. Each ends the program within
// 2 s (3 s under the sanitizers, whose leak check at the exit takes its
// share), and the document of the sheet scanned before is whole; a scan the
// stop ended reads as cancelled. A scanner that left its last command
// unanswered is not asked to clear its feeder. The main thread waits for
// the answer to SCAN (the start of a scan is the main thread's), and a
// Quit, which its loop would read off the bus after that wait, ends the
// wait as a SIGTERM does.
TEST(BuiltinDriverInTheApp, QuitAndSigtermEndTheProgramWithinTwoSecondsWhateverTheScannerDoes)
{
    constexpr int kHangUsbWaitMs = 2000;
    constexpr int kPrepareMs = 5000;
    const std::string kUntil = "for i in $(seq 3000); do ";
    const StopMoment moments[] = {
        {"the scanner hangs at the second sheet's READ", "--adf 3 --fault hang@2", 0,
         kUntil + "[ -e sides/sheet-2-front.pnm ] && break; sleep 0.02; done\nsleep 0.3\n", 1,
         "The scan was cancelled"},
        {"the scan ends by itself at the hanging scanner, and its feeder would be cleared",
         "--adf 3 --fault hang@2", kHangUsbWaitMs,
         kUntil + "grep -q 'within 2 s (3 attempts)' program.err && break; sleep 0.02; done\n", 1,
         "asked came within 2 s (3 attempts)"},
        {"the scanner prepares the sheet before it answers SCAN", "--adf 2 --prepare " + std::to_string(kPrepareMs), 0,
         kUntil + "grep -q '^out 02 1B' bus.log && break; sleep 0.01; done\n", 0,
         "The scan was cancelled"},
    };
    // A moment's two runs side by side: more programs at once would time the
    // machine's load rather than the stop.
    for (const StopMoment& moment : moments) {
        std::future<StopRun> quit = std::async(std::launch::async, [&moment] { return stopScan(moment, false); });
        std::future<StopRun> terminated = std::async(std::launch::async, [&moment] { return stopScan(moment, true); });
        for (const StopRun& run : {quit.get(), terminated.get()})
            expectStoppedInTime(moment, run);
    }
}

// The "As Scanned" settings of the family tables over a taller area, so
// that a page takes many reads.
std::string tallAsScannedSettings();

// A hostile scanner: scanner-sim's options for it (a feeder of three sheets
// whose second meets the fault), its row and the profile and resolution of
// the scan, and whether the page before the fault is kept.
// The line a batch of three sheets ends with when its second sheet's page
// is lost to a fault of the scanner: the cause follows.
const std::string kSecondPageEnded = "ondrel: page 2 of the scan was lost and the scan ended there: ";

struct HostileCase {
    std::string options;
    int row = kPlainFlatbedRow;
    std::string profile = "Black and White PDF";
    int resolution = 75;
    bool firstPageKept = true;
    // What the program says of the fault on standard error after a scan
    // that kept pages: where the batch ended and the fault's name (empty:
    // nothing). Scan's answer says the same: the batch is incomplete.
    std::string said = kSecondPageEnded;
    // The cause the program names for the fault, on standard error and, when
    // the scan wrote nothing, in Scan's answer (empty: no fault to name).
    std::string cause{};
    // The pages of the document, those the scanner completed; 0 when the
    // count is the scanner's to choose.
    int pages = 0;
    std::string source = "ADF Front";
    // A pattern (ECMAScript) the cause matches as well: the numbers a fault's
    // words carry.
    std::string causePattern{};
    // Scanned with tallAsScannedSettings() (the profile "As Scanned") in
    // this colour mode, and each page of the document judged against the
    // side the model scanned for its sheet: no pixel apart. Empty: the
    // profile's own settings, the pages not judged.
    std::string judgedMode{};
    bool alsoQuitMidway = true;
};

// What a hostile-device run saw: the client's answer to Scan, how long it
// took, how long the program took to end after Quit, and its error output.
struct HostileRun {
    std::string name;
    HostileCase hostile;
    bool quitMidway = false;
    std::string output;  // the script's own lines
    std::string answer;  // what the Scan call printed
    std::string errors;  // the program's standard error
    std::vector<std::string> documents;
    std::string pages;   // pdfinfo's count of the document's pages
    std::string judged;  // one line for each page of a judged case: the verdict
};

// A hostile scanner whose pages are judged: grey at 150 dpi with
// tallAsScannedSettings(). Without a cause its three pages all come whole,
// nothing said of them, and a Quit in the middle of the fault is tried as
// well; with one, the page of the second sheet ends with that cause after
// the first came whole.
HostileCase judged(const std::string& options, int row, const std::string& cause = {},
                   const std::string& causePattern = {})
{
    HostileCase c;
    c.options = options;
    c.row = row;
    c.profile = "As Scanned";
    c.resolution = 150;
    c.judgedMode = "Gray";
    c.cause = cause;
    c.causePattern = causePattern;
    c.pages = cause.empty() ? 3 : 1;
    if (cause.empty())
        c.said.clear();
    c.alsoQuitMidway = cause.empty();
    return c;
}

// A scanner that leaves a transfer silent is waited for this long (the
// program's own wait is 30 s), which its configuration sets.
constexpr int kHostileUsbWaitMs = 2000;

// The program under scanner-sim with the hostile scanner, driven over its
// own session bus: a Scan, then a Quit once the Scan has answered (or after
// 50 s), or, `quitMidway`, as soon as the scanner has fed the second sheet
// (or after 3 s when it feeds none), in the middle of the fault.
HostileRun runHostile(const HostileCase& hostile, bool quitMidway)
{
    HostileRun run;
    run.name = hostile.options + " row " + std::to_string(hostile.row) + ", " + hostile.source +
               (quitMidway ? ", Quit midway" : "");
    run.hostile = hostile;
    run.quitMidway = quitMidway;
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.file("sides"));
    const bool judged = !hostile.judgedMode.empty();
    if (judged) {
        std::filesystem::create_directories(dir.file("config/ondrel"));
        testsupport::writeFile(dir.file("config/ondrel/org.ondrel.Ondrel.plist"), tallAsScannedSettings());
    }
    if (hostile.options.find("silent-") != std::string::npos)
        limitUsbWaits(dir, kHostileUsbWaitMs);
    const std::string waitForScan = quitMidway
        ? "for i in $(seq 150); do [ -e sides/sheet-2-front.pnm ] && break; sleep 0.02; done\n"
        : "for i in $(seq 500); do kill -0 $client 2>/dev/null || break; sleep 0.1; done\n"
          "echo \"scan: answered after $(( $(now) - start )) ms\"\n";
    const std::string set = "busctl --user set-property org.ondrel.Ondrel /org/ondrel/Ondrel org.ondrel.Ondrel ";
    const std::string script =
        feederScanScript(dir, "--adf 3 --pages-out sides " + hostile.options, hostile.row, hostile.profile,
                         hostile.resolution) +
        set + "Source s " + quoted(hostile.source) + "\n" +
        (judged ? set + "Mode s " + quoted(hostile.judgedMode) + "\n" : std::string()) +
        "start=$(now); ${call}Scan --timeout 60 >scan.out 2>&1 & client=$!\n" + waitForScan +
        "quit=$(now); ${call}Quit >/dev/null 2>&1\n"
        "wait $program; echo \"program: exit $? after $(( $(now) - quit )) ms\"\n"
        "wait $client\n";
    testsupport::writeFile(dir.file("hostile.sh"), script);
    run.output = testsupport::run("cd " + quoted(dir.path()) + " && timeout 150 dbus-run-session -- sh hostile.sh",
                                  true).output;
    run.answer = testsupport::readFile(dir.file("scan.out"));
    run.errors = testsupport::readFile(dir.file("program.err"));
    if (std::filesystem::exists(dir.file("Documents")))
        run.documents = testsupport::folderEntries(dir.file("Documents"));
    if (run.documents.size() == 1)
        run.pages = testsupport::run("pdfinfo " + quoted(dir.file("Documents/" + run.documents[0])) +
                                         " | sed -n 's/^Pages: *//p'",
                                     true)
                        .output;
    if (judged && run.documents.size() == 1) {
        testsupport::run("pdfimages " + quoted(dir.file("Documents/" + run.documents[0])) + " " +
                             quoted(dir.file("page")),
                         true);
        // In duplex a sheet's front and then its back.
        const bool duplex = hostile.source == "ADF Duplex";
        for (std::size_t page = 0;; ++page) {
            const std::string ours = extractedImage(dir.file("page"), page);
            if (ours.empty())
                break;
            const std::size_t sheet = duplex ? page / 2 + 1 : page + 1;
            const std::string side = "sides/sheet-" + std::to_string(sheet) +
                                     (duplex && page % 2 == 1 ? "-back.pnm" : "-front.pnm");
            run.judged += std::filesystem::path(ours).filename().string() + " against " + side + ": " +
                          testsupport::run("compare -metric AE " + quoted(ours) + " " + quoted(dir.file(side)) +
                                               " null: 2>&1",
                                           true)
                              .output +
                          "\n";
        }
    }
    return run;
}

EndSaid endOfScanSaid(const std::string& errors)
{
    static const std::regex line("ondrel: (the scan ended before its last page|the scan wrote no file|(page [0-9]+ "
                                 "of the scan was lost and the scan ended there|the scan ended after page [0-9]+)): "
                                 "([^\n]*)");
    std::smatch found;
    if (!std::regex_search(errors, found, line))
        return {};
    return {found[2].matched, found[3].str()};
}

// A table of hostile scanners, each run through the program over the
// session bus (the runs side by side, a few at a time): INQUIRY answered
// with random bytes of odd lengths, and the second of three sheets read
// with a third of its data, none, twice what was asked, one byte more than
// asked, a check condition of random sense (once, and on every read of the
// sheet), an overrun the bus reports, random bytes in place of a JPEG
// transfer's data (row 205), a jam, and the scanner unplugged in the middle
// of the sheet's data; the USB transfer of a read's data cut short after a
// few bytes, the rest never coming, and one the scanner leaves silent until
// the host's time-out ends it (limited to 2 s by the driver's configuration,
// where the program waits 30 s), sending the data late, each in the
// middle of the sheet and at its last read, in the plain family that was
// reported (row 5) and in the Fujitsu, Canon DR, Panasonic and
// control-request framings, and silent on the second USB device that
// brings a duplex sheet's rear (row 57, its pages a sheet's front and
// back in turn); and the flatbed whose every read is answered
// with random sense. In each the program stays sound (no sanitizer report,
// no crash), Scan answers within its time-out, with the document when it
// wrote one, which keeps the pages the scanner completed and no page the
// scanner broke off: where the pages are judged, each is the side the model
// scanned, pixel for pixel, so a read the scanner answered short or late
// either ends the page with its cause or was read again whole. The program
// says on standard error that the scan ended early and why, naming the
// cause the driver found (a jam by its name, a bad answer by what the
// scanner sent against what was asked), and a scan that wrote nothing
// answers that cause; Quit ends the program within the shutdown grace. A
// Quit sent in the middle of each fault ends it within the grace too, and
// reads as a cancel, unless the fault came first, when that is named: never
// as an unexpected error without its cause.
TEST(BuiltinDriverInTheApp, AHostileScannerNeverCrashesOrHangsTheProgram)
{
    const std::string kRead = "I/O error: command 28 (read): ";
    // Random sense may name any status: an aborted command's too.
    const std::string kSenseOfARead = ": command 28 (read): sense";
    const std::string kEndedEarly = kSecondPageEnded;
    // What a read answered short says, and what one answered long says: the
    // cause ends the line, or the alert's text in brackets around it.
    const std::string kSentOf = "the scanner sent [0-9,]+ of [0-9,]+ bytes(\\)|$)";
    const std::string kMoreThan = kRead + "the scanner sent more than the ";
    constexpr int kReportedRow = 5;  // the plain feeder of the report
    constexpr int kFujitsuRow = 197, kCanonDrRow = 149, kPanasonicRow = 388, kControlRow = 10;
    const std::string kCutShort = kRead + "the scanner sent 3 of ";
    // The first sheet's read cut short: nothing is written, and Scan says why.
    HostileCase firstSheetCut = judged("--fault cut-read@1", kReportedRow, kCutShort, kSentOf);
    firstSheetCut.firstPageKept = false;
    firstSheetCut.said = "ondrel: the scan wrote no file: ";
    firstSheetCut.pages = 0;
    // A duplex scanner sending the rear through its second USB device (row
    // 57): the transfer of the rear's bytes there left silent, the data late.
    HostileCase rearSilent = judged("--duplex --extended-protocol --fault silent-rear-read@2", 57);
    rearSilent.source = "ADF Duplex";
    rearSilent.pages = 6;
    const std::vector<HostileCase> cases = {
        {"--garbled-inquiry", kPlainFlatbedRow, "Black and White PDF", 75, false, ""},
        // The scanner counts a third sent: asked again, the READ would bring
        // the data after it, so the page ends there.
        {"--fault third-read@2", kPlainFlatbedRow, "Black and White PDF", 75, true, kEndedEarly,
         kRead + "the scanner sent ", 1, "ADF Front", kSentOf},
        // The scanner sends its status alone and counts nothing sent: the
        // READ asked again brings the same data, and all three pages come.
        judged("--fault empty-read@2", kReportedRow),
        {"--fault long-read@2", kPlainFlatbedRow, "Black and White PDF", 75, true, kEndedEarly, kMoreThan, 1},
        // The byte past the read comes where its status is due: no status
        // the scanner sends, and the sense then tells no error.
        {"--fault byte-over-read@2", kPlainFlatbedRow, "Black and White PDF", 75, true, kEndedEarly,
         kMoreThan, 1, "ADF Front", "asked \\(a byte [0-9A-F]{2} came where its status was due\\)(\\)|$)"},
        {"--fault garbage-sense@2"},
        {"--fault sense-every-read@2", kPlainFlatbedRow, "Black and White PDF", 75, true,
         kEndedEarly, kSenseOfARead, 1},
        {"--fault overrun@2", kPlainFlatbedRow, "Black and White PDF", 75, true,
         kEndedEarly, kRead + "the scanner sent more than the ", 1},
        {"--fault jam@2", kPlainFlatbedRow, "Black and White PDF", 75, true, kEndedEarly,
         "paper jam: command 28 (read): ", 1},
        // The jam as the second sheet is fed, before any of its data: the
        // batch ends after the first page.
        {"--fault jam-before@2", kPlainFlatbedRow, "Black and White PDF", 75, true,
         "ondrel: the scan ended after page 1: ", "paper jam", 1},
        {"--fault noise@2", 205, "Archive TIFF", 150},
        // The scanner leaves the bus in the middle of the second sheet's
        // data; its node stays, failing every transfer.
        {"--fault unplug@2", kPlainFlatbedRow, "Black and White PDF", 75, true,
         kEndedEarly, kRead, 1},
        // The flatbed's one page is answered with random sense from its
        // first read: nothing is written, and Scan says why.
        {"--fault sense-every-read@1", kPlainFlatbedRow, "Black and White PDF", 75, false,
         "ondrel: the scan wrote no file: ", kSenseOfARead, 0, "Normal"},
        // A read's transfer cut short: the rest never comes, and the scanner
        // counts it sent, so the page ends with what it sent.
        judged("--fault cut-read@2", kReportedRow, kCutShort, kSentOf),
        judged("--fault cut-last-read@2", kReportedRow, kCutShort, kSentOf),
        firstSheetCut,
        judged("--fault cut-read@2", kFujitsuRow, kCutShort, kSentOf),
        judged("--fault cut-last-read@2", kCanonDrRow, kCutShort, kSentOf),
        judged("--fault cut-read@2", kPanasonicRow,
               kRead + "the scanner sent 3 bytes of its 12-byte length header and none of the "),
        {.options = "--fault cut-read@2", .row = kControlRow, .said = kEndedEarly,
         .cause = "I/O error: command A8: the scanner sent 3 of ", .pages = 1, .causePattern = kSentOf,
         .alsoQuitMidway = false},
        // The batch's very last transfer cut short: its last page is lost.
        [&] {
            HostileCase lastCut = judged("--fault cut-last-read@3", kReportedRow, kCutShort, kSentOf);
            lastCut.said = "ondrel: page 3 of the scan was lost and the scan ended there: ";
            lastCut.pages = 2;
            return lastCut;
        }(),
        // A read's transfer the scanner leaves silent until the host's
        // time-out, sending the data late: read on, the page comes whole.
        judged("--fault silent-read@2", kReportedRow),
        judged("--fault silent-last-read@2", kReportedRow),
        judged("--fault silent-read@2", kFujitsuRow),
        judged("--fault silent-read@2", kCanonDrRow),
        judged("--fault silent-last-read@2", kPanasonicRow),
        rearSilent,
    };
    // The runs that wait out a silent transfer's time-out go together, so
    // that their waits overlap.
    std::vector<std::function<HostileRun()>> slow, work;
    for (const bool quitMidway : {false, true}) {
        for (const HostileCase& hostile : cases) {
            if (quitMidway && !hostile.alsoQuitMidway)
                continue;
            const bool waits = !quitMidway && hostile.options.find("silent-") != std::string::npos;
            (waits ? slow : work).push_back([hostile, quitMidway] { return runHostile(hostile, quitMidway); });
        }
    }
    work.insert(work.begin(), slow.begin(), slow.end());
    // At most six programs at once: two cores take them in about a minute.
    constexpr std::size_t kAtOnce = 6;
    std::vector<HostileRun> runs;
    for (std::size_t first = 0; first < work.size(); first += kAtOnce) {
        std::vector<std::future<HostileRun>> batch;
        for (std::size_t i = first; i < std::min(first + kAtOnce, work.size()); ++i)
            batch.push_back(std::async(std::launch::async, work[i]));
        for (auto& pending : batch)
            runs.push_back(pending.get());
    }
    for (const HostileRun& run : runs) {
        SCOPED_TRACE(run.name);
        const HostileCase& c = run.hostile;
        const std::string all = run.output + "\n--- Scan: " + run.answer + "\n--- pages:\n" + run.judged +
                                "--- program:\n" + run.errors;
        EXPECT_THAT(run.errors, testing::Not(testing::HasSubstr("Sanitizer"))) << all;
        EXPECT_THAT(run.errors, testing::Not(testing::HasSubstr("runtime error"))) << all;
        EXPECT_THAT(run.output, testing::ContainsRegex("program: exit 0 after [0-9]+ ms")) << all;
        // Well within the 15 s shutdown grace, which a page left waiting
        // for the scanner would use up.
        EXPECT_LT(millisecondsAfter(run.output, "program: exit 0 after "), 10000) << all;
        // An end the program names is never an unexpected error without its
        // cause, in its answer or on standard error.
        const EndSaid end = endOfScanSaid(run.errors);
        const std::string& ended = end.said;
        EXPECT_THAT(ended, testing::Not(testing::EndsWith("An unexpected error condition occurred."))) << all;
        EXPECT_THAT(run.answer, testing::Not(testing::HasSubstr("An unexpected error condition occurred.\n"))) << all;
        if (run.quitMidway) {
            EXPECT_LE(run.documents.size(), 1u) << all;
            // The Quit reads as a cancel, unless the fault came before it,
            // which is named with its cause: after the page where it ended
            // the batch, or in brackets after the alert's words.
            if (!ended.empty() && ended != "The scan was cancelled" && !end.atPage) {
                EXPECT_THAT(ended, testing::EndsWith(")")) << all;
            }
            continue;
        }
        const int answered = millisecondsAfter(run.output, "scan: answered after ");
        EXPECT_GE(answered, 0) << all;
        // A silent transfer is waited for the configuration's 2 s.
        EXPECT_LT(answered, 50000) << all;
        if (c.pages > 0) {
            EXPECT_EQ(run.pages, std::to_string(c.pages) + "\n") << all;
        }
        if (c.firstPageKept) {
            EXPECT_EQ(run.documents.size(), 1u) << all;
            // Scan answers the file it wrote; a fault that ended the batch
            // is no plain success: it is said where and why, as on standard
            // error, before the files written.
            ASSERT_EQ(run.documents.size(), 1u);
            EXPECT_THAT(run.answer, testing::HasSubstr(run.documents[0])) << all;
            if (!c.said.empty()) {
                EXPECT_THAT(run.answer, testing::HasSubstr("org.ondrel.Error.ScanIncomplete: part of the scan was "
                                                           "lost: " + c.said.substr(std::string("ondrel: ").size())))
                    << all;
                EXPECT_THAT(run.answer, testing::HasSubstr(ended + "; files written:\n")) << all;
            }
        } else if (!c.cause.empty()) {
            EXPECT_THAT(run.answer, testing::HasSubstr("org.ondrel.Error.NothingScanned: the scan wrote no file: "))
                << all;
            EXPECT_THAT(run.answer, testing::HasSubstr(c.cause)) << all;
            if (!c.causePattern.empty()) {
                EXPECT_THAT(run.answer, testing::ContainsRegex(c.causePattern)) << all;
            }
        }
        if (!c.said.empty()) {
            EXPECT_THAT(run.errors, testing::HasSubstr(c.said)) << all;
        } else if (!c.judgedMode.empty()) {
            EXPECT_EQ(ended, "") << all;
        }
        if (!c.cause.empty()) {
            EXPECT_THAT(ended, testing::HasSubstr(c.cause)) << all;
        }
        if (!c.causePattern.empty()) {
            EXPECT_THAT(ended, testing::ContainsRegex(c.causePattern)) << all;
        }
        if (!c.judgedMode.empty()) {
            // Every page of the document, and no other, is its sheet's side.
            std::istringstream lines(run.judged);
            int judgedPages = 0;
            for (std::string line; std::getline(lines, line); ++judgedPages)
                EXPECT_THAT(line, testing::EndsWith(": 0")) << all;
            EXPECT_EQ(judgedPages, c.firstPageKept ? c.pages : 0) << all;
        }
    }
}

// A scanner the driver refuses, or whose scan it refuses, through the
// program: scanner-sim's options for it, its row, the resolution of the
// scan, what the first Scan answers, and what standard error says (once,
// with `once`, over two Scans and the detections they bring); the scan's
// profile, and its colour mode when not the profile's own.
struct RefusedCase {
    const char* why;
    std::string simOptions;
    int row;
    int resolution;
    std::string answer;
    std::string said;
    bool once;
    std::string profile = "Black and White PDF";
    std::string mode{};
};

// What a run of a refused case saw: the script's lines, the two Scan
// answers, the program's standard error, and how many times the driver
// asked the scanner who it is (the runs of INQUIRY in the bus log, one for
// each time it probed it).
struct RefusedRun {
    std::string output;
    std::string answers[2];
    std::string errors;
    int probes = 0;
};

RefusedRun runRefused(const RefusedCase& refused)
{
    testsupport::TempDir dir;
    const std::string set = "busctl --user set-property org.ondrel.Ondrel /org/ondrel/Ondrel org.ondrel.Ondrel ";
    const std::string script = feederScanScript(dir, "--log bus.log " + refused.simOptions, refused.row,
                                                refused.profile, refused.resolution) +
                               (refused.mode.empty() ? std::string() : set + "Mode s " + quoted(refused.mode) + "\n") +
                               "${call}Scan --timeout 60 >scan1.out 2>&1\n"
                               "${call}Scan --timeout 60 >scan2.out 2>&1\n"
                               "${call}Quit >/dev/null 2>&1\n"
                               "wait $program; echo \"program: exit $?\"\n";
    testsupport::writeFile(dir.file("refused.sh"), script);
    RefusedRun run;
    run.output = testsupport::run("cd " + quoted(dir.path()) + " && timeout 150 dbus-run-session -- sh refused.sh",
                                  true).output;
    run.answers[0] = testsupport::readFile(dir.file("scan1.out"));
    run.answers[1] = testsupport::readFile(dir.file("scan2.out"));
    run.errors = testsupport::readFile(dir.file("program.err"));
    std::istringstream log(testsupport::readFile(dir.file("bus.log")));
    bool inInquiry = false;
    for (std::string line; std::getline(log, line);) {
        if (line.starts_with("in "))
            continue;  // the answers of the command before
        const bool inquiry = line.starts_with("out 02 12");
        if (inquiry && !inInquiry)
            ++run.probes;
        inInquiry = inquiry;
    }
    return run;
}

// Through the program under scanner-sim, driven over the session bus: a
// scanner announcing 9600 dpi in its INQUIRY answer (row 5, which scans at
// listed resolutions up to 4800), asked for 9600 dpi, answers Scan with the
// driver's refusal naming the value and the limit, which standard error
// says too, in the driver's line and the program's own, and so does a
// Fujitsu scanner (row 205) announcing a sensor line of 2,000,000,000
// pixels at 300 dpi, which its window would carry as 8,000,000,000 1/1200
// inch, past its 32 bits, and a Canon contact sensor (row 144) announcing a
// line of 5101 pixels at 600 dpi, which splits into whole groups of its
// segments' pixels at no resolution, asked for grey at 150 dpi;
// a scanner whose INQUIRY answers are empty or short (36 bytes of the
// 48 asked for) is not attached, both Scans answer that no scanner is
// connected, and standard error names the device found and why it was not
// attached once, though the program probed it more than once.
TEST(BuiltinDriverInTheApp, ARefusedScannerOrScanSaysWhy)
{
    const std::string refusedDevice = "scsiscan: found the USB device 0638:0A27 at 1a100000 and did "
                                      "not attach it: I/O error: command 12 (inquiry): ";
    const std::string noScanner = "org.ondrel.Error.ScanNotStarted: no scanner is connected: no scan was started";
    const std::string contactSensorRefusal = "a contact sensor line of 5101 pixels at 600 dpi splits into whole "
                                             "groups of its segments' pixels at no resolution from 150 to 600 dpi";
    const std::vector<RefusedCase> cases = {
        {"9600 dpi of a scanner listing up to 4800", "--dpi 9600 --adf 2", 5, 9600,
         "(invalid: a resolution of 9600 dpi is more than the scanner scans at (at most 4800))",
         "scsiscan: page 1 did not start: invalid: a resolution of 9600 dpi is more than the scanner scans at (at "
         "most 4800)\n",
         false},
        {"a Fujitsu sensor line of 2,000,000,000 pixels at 300 dpi", "--dpi 300 --line-width 2000000000 --adf 2", 205,
         300, "(invalid: a sensor line of 8000000000 pixels at 1200 dpi is more than a scanner sends (at most 67200))",
         "scsiscan: page 1 did not start: invalid: a sensor line of 8000000000 pixels at 1200 dpi is more than a "
         "scanner sends (at most 67200)\n",
         false},
        {"a contact sensor line of no whole segment groups", "--line-width 5101 --adf 2", 144, 150,
         "(invalid: " + contactSensorRefusal + ")",
         "scsiscan: page 1 did not start: invalid: " + contactSensorRefusal + "\n", false, "Compressed PDF", "Gray"},
        {"an empty INQUIRY", "--inquiry-bytes 0", kPlainFlatbedRow, 75, noScanner, refusedDevice, true},
        {"a short INQUIRY", "--inquiry-bytes 36", kPlainFlatbedRow, 75, noScanner, refusedDevice, true},
    };
    std::vector<std::future<RefusedRun>> pending;
    for (const RefusedCase& refused : cases)
        pending.push_back(std::async(std::launch::async, [refused] { return runRefused(refused); }));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const RefusedCase& c = cases[i];
        SCOPED_TRACE(c.why);
        const RefusedRun run = pending[i].get();
        const std::string all = run.output + "\n--- Scan: " + run.answers[0] + "--- Scan: " + run.answers[1] +
                                "--- program:\n" + run.errors;
        EXPECT_THAT(run.output, testing::HasSubstr("program: exit 0")) << all;
        EXPECT_THAT(run.errors, testing::Not(testing::HasSubstr("Sanitizer"))) << all;
        EXPECT_THAT(run.answers[0], testing::HasSubstr(c.answer)) << all;
        EXPECT_THAT(run.errors, testing::HasSubstr(c.said)) << all;
        if (!c.once) {
            // The program's own account of the scan's end carries the cause.
            EXPECT_THAT(endOfScanSaid(run.errors).said, testing::HasSubstr(c.answer)) << all;
        } else {
            EXPECT_THAT(run.answers[1], testing::HasSubstr(c.answer)) << all;
            EXPECT_EQ(run.errors.find(c.said), run.errors.rfind(c.said)) << all;
            EXPECT_GE(run.probes, 2) << all;
        }
    }
}

// Through the program under scanner-sim: a scan the driver refuses at its
// start (row 5 announcing 9600 dpi, asked for 9600) on a feeder of two
// sheets, whose row clears its feeder after a cancelled scan, feeds and ejects
// nothing: the scanner is sent no SCAN and no RELEASE UNIT before the next
// Scan, which, at 150 dpi, writes a document of both sheets, the two the
// scanner model scanned, and no other.
TEST(BuiltinDriverInTheApp, ARefusedScanLeavesTheSheetsForTheNextScan)
{
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.file("sides"));
    const std::string set = "busctl --user set-property org.ondrel.Ondrel /org/ondrel/Ondrel org.ondrel.Ondrel ";
    const std::string script =
        feederScanScript(dir, "--dpi 9600 --adf 2 --log bus.log --pages-out sides", 5, "Black and White PDF", 9600) +
        "${call}Scan --timeout 60 >refused.out 2>&1\n"
        "wc -l <bus.log >refused.lines\n" +
        set + "Resolution i 150\n"
        "${call}Scan --timeout 60 >scan.out 2>&1\n"
        "${call}Quit >/dev/null 2>&1\n"
        "wait $program; echo \"program: exit $?\"\n";
    testsupport::writeFile(dir.file("refused.sh"), script);
    const std::string output =
        testsupport::run("cd " + quoted(dir.path()) + " && timeout 150 dbus-run-session -- sh refused.sh", true).output;
    const std::string errors = testsupport::readFile(dir.file("program.err"));
    const std::string all = output + "\n--- program:\n" + errors;
    EXPECT_THAT(output, testing::HasSubstr("program: exit 0")) << all;
    EXPECT_THAT(testsupport::readFile(dir.file("refused.out")),
                testing::HasSubstr("a resolution of 9600 dpi is more than the scanner scans at (at most 4800)"))
        << all;

    // The commands the scanner was sent up to the refused Scan's answer.
    std::istringstream log(testsupport::readFile(dir.file("bus.log")));
    const int refusedLines = std::atoi(testsupport::readFile(dir.file("refused.lines")).c_str());
    ASSERT_GT(refusedLines, 0) << all;
    std::string line;
    for (int at = 0; at < refusedLines && std::getline(log, line); ++at) {
        EXPECT_FALSE(line.starts_with("out 02 1B")) << "a SCAN fed a sheet: " << line;
        EXPECT_FALSE(line.starts_with("out 02 17")) << "a RELEASE UNIT ejected a sheet: " << line;
    }

    const std::vector<std::string> written = testsupport::folderEntries(dir.file("Documents"));
    ASSERT_EQ(written.size(), 1u) << all;
    EXPECT_THAT(testsupport::readFile(dir.file("scan.out")), testing::HasSubstr(written[0])) << all;
    EXPECT_THAT(testsupport::run("pdfinfo " + quoted(dir.file("Documents/" + written[0]))).output,
                testing::ContainsRegex("Pages: +2\n"));
    EXPECT_THAT(testsupport::folderEntries(dir.file("sides")),
                testing::UnorderedElementsAre("sheet-1-front.pnm", "sheet-2-front.pnm"));
}

// How a page the program wrote is judged against the side the scanner
// model scanned: the same pixels; the same within a level (a page the
// driver shades in software); for a side sent as JPEG, within 45 dB of
// djpeg's reading of the JPEG streams the model sent (a grey page: of the
// mean of their channels); the same pixels as the window cut out of a side
// the model read across its whole sensor (pamcut at the profile's left
// edge); or a mean within a level of the side's (a page a calibration
// evened out, whose pixels the sensor's noise may move by more). A page the
// driver both shades and scales in software is judged against the side
// scaled by pamscale -linear to the page's resolution, no pixel more than
// five levels (2 %) apart: the shading and the scale each round down,
// together about a level and a half, and the scale samples the side from
// its corners where pamscale samples pixel centres. A page a calibration
// evened out from noiseless calibration lines is judged on both: its mean
// within a level and within 45 dB of the side, as only the device's and the
// shading's rounding move its pixels; the mean alone misses shading of the
// wrong columns or channels, whose gains average out over the page. A
// page across the scanner's whole width (FullWidth: the profile's area
// spans it, a strip 8 mm long) is judged against all the model saw of the
// side: a page of the side's lines was scanned at its own resolution and
// is the side cut to its width, pixel for pixel; a page of other lines,
// scaled in software, is within 45 dB of the side, or of all but its last
// column (which the device's pixel multiple may leave out of the window),
// scaled to its size (pamscale).
enum class SideJudge { Same, WithinALevel, Jpeg, Cut, MeanWithinALevel, ScaledWithinLevels, EvenedOut, FullWidth };

// A row through the program: the scanner of device-table row `row` with a
// feeder of two sheets, scanned from `source` ("ADF Front", "ADF Back" or
// "ADF Duplex"; scanner-sim's --duplex gives the scanner a back for the
// latter two) in colour mode `mode` at `resolution` dpi; `simOptions` are
// further options of scanner-sim for the scanner, and `logged` patterns
// (ECMAScript) that lines of its bus log must match, one line each.
struct FamilyCase {
    const char* name;
    int row;
    const char* source;
    const char* mode;
    int resolution;
    SideJudge judge;
    const char* simOptions = "";
    std::vector<const char*> logged = {};
    // The resolution the scanner scans a page of SideJudge::ScaledWithinLevels at.
    int scannedAt = 0;

    bool duplex() const { return std::string(source) == "ADF Duplex"; }
    bool backs() const { return std::string(source) != "ADF Front"; }
};

// The settings of a user who wants the pages as the scanner sent them: one
// profile, "As Scanned", writing lossless PDF, with every page step off
// (crop and de-skew, rotation, blank pages, adaptive bilevel) and tone
// settings that leave every level as it is, over a small area so the runs
// stay short.
const char* const kAsScannedSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>currentProfile</key><integer>0</integer>
<key>prefOnStartup</key><integer>0</integer>
<key>profiles</key><array><dict>
<key>profileName</key><string>As Scanned</string>
<key>format</key><integer>0</integer>
<key>editfilename</key><integer>0</integer>
<key>showprogress</key><integer>0</integer>
<key>rotate</key><integer>1</integer>
<key>rotate2</key><integer>0</integer>
<key>deskew2</key><integer>0</integer>
<key>edgeFill</key><integer>0</integer>
<key>autocrop-deskew</key><integer>0</integer>
<key>emptyPage</key><integer>0</integer>
<key>bilevelize</key><integer>0</integer>
<key>brightness</key><real>0</real>
<key>contrast</key><real>0</real>
<key>gamma</key><real>1</real>
<key>black-point</key><array><integer>0</integer><integer>0</integer><integer>0</integer></array>
<key>white-point</key><array><integer>255</integer><integer>255</integer><integer>255</integer></array>
<key>tlx</key><real>10</real>
<key>tly</key><real>12</real>
<key>brx</key><real>60</real>
<key>bry</key><real>52</real>
</dict></array>
</dict></plist>
)";

// The "As Scanned" settings over another area (millimetres).
std::string asScannedOver(double left, double top, double right, double bottom)
{
    std::string settings = kAsScannedSettings;
    const std::pair<const char*, double> edges[] = {{"tlx", left}, {"tly", top}, {"brx", right}, {"bry", bottom}};
    for (const auto& [key, value] : edges) {
        const std::string edge = std::string("<key>") + key + "</key><real>";
        const std::size_t at = settings.find(edge) + edge.size();
        settings.replace(at, settings.find('<', at) - at, std::to_string(value));
    }
    return settings;
}

// What a run of one family's row saw: the script's lines, the program's
// standard error, the folder of the model's sides and the documents.
struct FamilyRun {
    FamilyCase family;
    std::string output;
    std::string errors;
    std::string answer;
    std::vector<std::string> documents;
    std::string judged;  // one line for each page: its file and the verdict
};

std::string tallAsScannedSettings()
{
    std::string settings = kAsScannedSettings;
    const std::string bottom = "<key>bry</key><real>52</real>";
    settings.replace(settings.find(bottom), bottom.size(), "<key>bry</key><real>152</real>");
    return settings;
}

// The profile's left edge in millimetres (kAsScannedSettings).
constexpr double kAsScannedLeftMm = 10;

// The reference the page `ours` is judged against, made in `folder` from
// the model's side `side` (such as "sheet-1-front"); empty when it cannot
// be made.
std::string referenceFor(const std::string& folder, const std::string& side, const FamilyCase& family,
                         const std::string& ours)
{
    if (family.judge == SideJudge::Cut) {
        const std::string width = testsupport::run("identify -format %w " + quoted(ours) + " 2>&1", true).output;
        const std::string reference = folder + "/" + side + "-cut.pnm";
        // Lineart lines are cut by whole bytes, at the byte that holds the edge.
        int left = static_cast<int>(kAsScannedLeftMm * family.resolution / 25.4);
        if (std::string(family.mode) == "Lineart")
            left = left / 8 * 8;
        const std::string command = "pamcut -left " + std::to_string(left) + " -width " + width + " " +
                                    quoted(folder + "/" + side + ".pnm") + " > " + quoted(reference);
        return testsupport::run(command + " 2>&1", true).status == 0 ? reference : std::string();
    }
    if (family.judge == SideJudge::ScaledWithinLevels) {
        // The page holds the side's whole lines and pixels at its resolution.
        const std::string model = folder + "/" + side + ".pnm";
        std::istringstream size(testsupport::run("identify -format '%w %h' " + quoted(model) + " 2>&1", true).output);
        long width = 0, height = 0;
        if (!(size >> width >> height) || family.scannedAt <= 0)
            return {};
        const std::string reference = folder + "/" + side + "-scaled.pnm";
        const std::string command = "pamscale -linear -width " +
                                    std::to_string(width * family.resolution / family.scannedAt) + " -height " +
                                    std::to_string(height * family.resolution / family.scannedAt) + " " +
                                    quoted(model) + " > " + quoted(reference);
        return testsupport::run(command + " 2>&1", true).status == 0 ? reference : std::string();
    }
    if (family.judge != SideJudge::Jpeg)
        return folder + "/" + side + ".pnm";
    std::string blocks;
    for (int block = 1; std::filesystem::exists(folder + "/" + side + "-" + std::to_string(block) + ".jpg"); ++block)
        blocks += " <(djpeg " + quoted(folder + "/" + side + "-" + std::to_string(block) + ".jpg") + ")";
    if (blocks.empty())
        return {};
    const std::string joined = folder + "/" + side + "-joined.pnm";
    const std::string reference = folder + "/" + side + "-reference.pnm";
    std::string command = "pnmcat -tb" + blocks + " > " + quoted(joined) + " && convert " + quoted(joined);
    if (std::string(family.mode) == "Gray")
        command += " -grayscale Average pgm:" + quoted(reference);
    else
        command += " " + quoted(reference);
    if (testsupport::run("bash -c " + testsupport::quoted(command) + " 2>&1", true).status != 0)
        return {};
    return reference;
}

// What a FullWidth verdict of a scaled page ends with.
constexpr std::string_view kScaled = " dB, scaled";

// The verdict on a FullWidth page against the model's side `side`. A page
// of the side's lines, scanned at its own resolution: the pixels apart
// from the side cut to its width. Another, scaled in software: the PSNR
// (and kScaled) against the side scaled to its size, the side taken whole
// or but its last column (the device's pixel multiple may have left it
// out of the window), whichever is nearer. What went wrong when no
// reference was made.
std::string fullWidthVerdict(const std::string& ours, const std::string& side)
{
    const auto size = [](const std::string& image) {
        std::istringstream told(testsupport::run("identify -format '%w %h' " + quoted(image) + " 2>&1", true).output);
        std::pair<int, int> pixels{0, 0};
        told >> pixels.first >> pixels.second;
        return pixels;
    };
    const auto [width, height] = size(ours);
    const auto [sideWidth, sideHeight] = size(side);
    const auto judged = [&](int cut, const std::string& scaling, const char* metric) {
        const std::string reference = side + "-" + std::to_string(cut) + ".pnm";
        const std::string made = "pamcut -left 0 -width " + std::to_string(cut) + " " + quoted(side) + scaling;
        const testsupport::CommandResult reduced =
            testsupport::run("bash -c " + quoted(made + " > " + quoted(reference)) + " 2>&1", true);
        if (reduced.status != 0)
            return "no reference (" + made + "): " + reduced.output;
        return testsupport::run(std::string("compare -metric ") + metric + " " + quoted(ours) + " " +
                                    quoted(reference) + " null: 2>&1",
                                true)
            .output;
    };
    if (height == sideHeight)
        return judged(width, "", "AE");
    const std::string scaling =
        " | pamscale -linear -width " + std::to_string(width) + " -height " + std::to_string(height);
    const std::string whole = judged(sideWidth, scaling, "PSNR");
    const std::string cut = judged(sideWidth - 1, scaling, "PSNR");
    return (std::atof(cut.c_str()) > std::atof(whole.c_str()) ? cut : whole) + std::string(kScaled);
}

// How far apart the means of two images are, as "N levels" (of 255).
std::string levelsApart(const std::string& ours, const std::string& reference)
{
    const auto mean = [](const std::string& file) {
        return std::atof(testsupport::run("identify -format '%[fx:255*mean]' " + quoted(file) + " 2>&1", true)
                             .output.c_str());
    };
    char apart[32];
    std::snprintf(apart, sizeof apart, "%.2f levels", std::fabs(mean(ours) - mean(reference)));
    return apart;
}

// The program under scanner-sim, driven over its own session bus as a
// script would: the "As Scanned" profile, the row's mode, resolution and
// feeder source, one Scan and then Quit. Each page of the document is then
// judged against the side the model scanned for it, and the bus log is
// searched for the lines the row expects.
FamilyRun runFamily(const FamilyCase& family)
{
    FamilyRun run;
    run.family = family;
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.file("sides"));
    std::filesystem::create_directories(dir.file("config/ondrel"));
    // The whole width: a right edge past the scanner's, which the driver
    // takes as its widest.
    testsupport::writeFile(dir.file("config/ondrel/org.ondrel.Ondrel.plist"),
                           family.judge == SideJudge::FullWidth ? asScannedOver(0, 12, 1000, 20) : kAsScannedSettings);
    const std::string set = "busctl --user set-property org.ondrel.Ondrel /org/ondrel/Ondrel org.ondrel.Ondrel ";
    const std::string script =
        feederScanScript(dir,
                         std::string("--adf 2 --pages-out sides --log bus.log") +
                             (family.backs() ? " --duplex " : " ") + family.simOptions,
                         family.row, "As Scanned", family.resolution) +
        set + "Mode s " + quoted(family.mode) + "\n" + set + "Source s " + quoted(family.source) + "\n" +
        "${call}Scan --timeout 120 >scan.out 2>&1; echo \"scan: exit $?\"\n"
        "${call}Quit >/dev/null 2>&1\n"
        "wait $program; echo \"program: exit $?\"\n";
    testsupport::writeFile(dir.file("family.sh"), script);
    run.output = testsupport::run("cd " + quoted(dir.path()) + " && timeout 200 dbus-run-session -- sh family.sh",
                                  true).output;
    run.answer = testsupport::readFile(dir.file("scan.out"));
    run.errors = testsupport::readFile(dir.file("program.err"));
    if (std::filesystem::exists(dir.file("Documents")))
        run.documents = testsupport::folderEntries(dir.file("Documents"));
    if (run.documents.size() != 1)
        return run;
    const testsupport::CommandResult extracted = testsupport::run(
        "pdfimages " + quoted(dir.file("Documents/" + run.documents[0])) + " " + quoted(dir.file("page")), true);
    if (extracted.status != 0) {
        run.judged = "pdfimages: " + extracted.output + "\n";
        return run;
    }
    std::vector<std::string> sides;
    for (const int sheet : {1, 2}) {
        if (!family.backs() || family.duplex())
            sides.push_back("sheet-" + std::to_string(sheet) + "-front");
        if (family.backs())
            sides.push_back("sheet-" + std::to_string(sheet) + "-back");
    }
    for (std::size_t page = 0; page < sides.size(); ++page) {
        const std::string ours = extractedImage(dir.file("page"), page);
        char number[32];
        std::snprintf(number, sizeof number, "page-%03zu", page);
        const std::string name = ours.empty() ? number : std::filesystem::path(ours).filename().string();
        const std::string reference = ours.empty() ? "" : referenceFor(dir.file("sides"), sides[page], family, ours);
        std::string verdict;
        if (ours.empty()) {
            verdict = "no page";
        } else if (reference.empty() || !std::filesystem::exists(reference)) {
            verdict = "no reference";
        } else if (family.judge == SideJudge::MeanWithinALevel) {
            verdict = levelsApart(ours, reference);
        } else if (family.judge == SideJudge::EvenedOut) {
            verdict = levelsApart(ours, reference) + ", PSNR " +
                      testsupport::run("compare -metric PSNR " + quoted(ours) + " " + quoted(reference) + " null: 2>&1",
                                       true)
                          .output;
        } else if (family.judge == SideJudge::FullWidth) {
            verdict = fullWidthVerdict(ours, reference);
        } else {
            const std::string metric = family.judge == SideJudge::Jpeg                 ? "PSNR"
                                       : family.judge == SideJudge::WithinALevel       ? "AE -fuzz 0.4%"
                                       : family.judge == SideJudge::ScaledWithinLevels ? "AE -fuzz 2%"
                                                                                       : "AE";
            verdict = testsupport::run("compare -metric " + metric + " " + quoted(ours) + " " + quoted(reference) +
                                           " null: 2>&1",
                                       true)
                          .output;
        }
        run.judged += name + " against " + sides[page] + ": " + verdict + "\n";
    }
    const std::string log = testsupport::readFile(dir.file("bus.log"));
    for (const char* pattern : family.logged) {
        if (!std::regex_search(log, std::regex(pattern, std::regex::multiline)))
            run.judged += std::string("bus log: no line matches ") + pattern + "\n";
    }
    // No page more than the sides.
    if (const std::string extra = extractedImage(dir.file("page"), sides.size()); !extra.empty())
        run.judged += std::filesystem::path(extra).filename().string() + ": a page more than the model scanned\n";
    return run;
}

// Whether a verdict is good for `judge`: no pixel apart, a PSNR of at
// least 45 dB (inf when the two are the same; for a scaled full-width
// page), means a level apart at most, or both of the latter.
bool goodVerdict(const std::string& verdict, SideJudge judge)
{
    const auto closeInDecibels = [](const std::string& psnr) {
        return psnr == "inf" || (!psnr.empty() && std::isdigit(static_cast<unsigned char>(psnr[0])) &&
                                 std::atof(psnr.c_str()) >= 45.0);
    };
    const auto meansALevelApart = [](const std::string& levels) {
        return levels.ends_with(" levels") && std::atof(levels.c_str()) <= 1.0;
    };
    if (judge == SideJudge::EvenedOut) {
        const std::size_t psnr = verdict.find(", PSNR ");
        return psnr != std::string::npos && meansALevelApart(verdict.substr(0, psnr)) &&
               closeInDecibels(verdict.substr(psnr + 7));
    }
    if (judge == SideJudge::MeanWithinALevel)
        return meansALevelApart(verdict);
    if (judge == SideJudge::FullWidth && verdict.ends_with(kScaled))
        return goodVerdict(verdict.substr(0, verdict.size() - kScaled.size()), SideJudge::Jpeg);
    if (judge != SideJudge::Jpeg)
        return verdict == "0";
    return closeInDecibels(verdict);
}

// Runs every case through the program, the runs side by side, a few at a
// time.
std::vector<FamilyRun> runFamilies(const std::vector<FamilyCase>& cases)
{
    // At most six programs at once: two cores take them in about a minute.
    constexpr std::size_t kAtOnce = 6;
    std::vector<FamilyRun> runs;
    for (std::size_t first = 0; first < cases.size(); first += kAtOnce) {
        std::vector<std::future<FamilyRun>> batch;
        for (std::size_t i = first; i < std::min(first + kAtOnce, cases.size()); ++i)
            batch.push_back(std::async(std::launch::async, [family = cases[i]] { return runFamily(family); }));
        for (auto& pending : batch)
            runs.push_back(pending.get());
    }
    return runs;
}

// The program stayed sound: no sanitizer report, no runtime error, and it
// ended well.
void expectASoundProgram(const FamilyRun& run, const std::string& all)
{
    EXPECT_THAT(run.output, testing::HasSubstr("program: exit 0")) << all;
    EXPECT_THAT(run.errors, testing::Not(testing::HasSubstr("Sanitizer"))) << all;
    EXPECT_THAT(run.errors, testing::Not(testing::HasSubstr("runtime error"))) << all;
}

// What a run shows when it fails: the script's lines, Scan's answer, the
// verdicts on the pages and the program's standard error.
std::string everythingOf(const FamilyRun& run)
{
    return run.output + "\n--- Scan: " + run.answer + "\n--- pages:\n" + run.judged + "--- program:\n" + run.errors;
}

// Expects of a run: Scan and the program end well, the program says nothing
// of a sanitizer, one document holds a page for every side the model
// scanned (two sheets: both sides in ADF Duplex), each page is good for the
// case's judge, and the bus log has the lines the case expects.
void expectThePagesAreTheModelsSides(const FamilyRun& run)
{
    SCOPED_TRACE(run.family.name);
    const std::string all = everythingOf(run);
    EXPECT_THAT(run.output, testing::HasSubstr("scan: exit 0\n")) << all;
    expectASoundProgram(run, all);
    EXPECT_EQ(run.documents.size(), 1u) << all;
    if (run.documents.size() != 1)
        return;
    const std::size_t pages = run.family.duplex() ? 4 : 2;
    std::istringstream lines(run.judged);
    std::size_t judged = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.rfind(": ");
        const bool good = colon != std::string::npos && line.find("page-") == 0 && judged < pages &&
                          goodVerdict(line.substr(colon + 2), run.family.judge);
        EXPECT_TRUE(good) << line << "\n" << all;
        ++judged;
    }
    EXPECT_EQ(judged, pages) << all;
}

// Runs every case through the program and expects of each that its pages
// are the model's sides.
void expectEveryPageIsTheModelsSide(const std::vector<FamilyCase>& cases)
{
    for (const FamilyRun& run : runFamilies(cases))
        expectThePagesAreTheModelsSides(run);
}

// At least one row of each family the built-in driver speaks, scanned by
// the program as a user scans through a script: started under scanner-sim
// with a feeder of two sheets (both sides where the row scans duplex), a
// Scan over the session bus with a profile that writes lossless PDF and
// leaves the pages as they came. Every page pdfimages takes out of the
// document is the model's side, as ImageMagick finds: the same pixels, or
// for a side sent as JPEG within 45 dB of what djpeg makes of the JPEG the
// model sent, or, for a Canon DR contact sensor scanning its whole width
// (in lineart, 1275 and 2550 pixels: no multiple of 8), the window cut out
// of the model's side; the document holds those pages and no other. The
// runs go side by side, a few at a time.
TEST(BuiltinDriverInTheApp, EveryFamilyScansThroughTheProgramAsTheModelsSides)
{
    const std::vector<FamilyCase> cases = {
        {"plain grey", 5, "ADF Front", "Gray", 150, SideJudge::Same},
        {"plain half-line duplex grey", 5, "ADF Duplex", "Gray", 150, SideJudge::Same, "--extended-protocol"},
        {"plain half-line duplex colour", 284, "ADF Duplex", "Color", 150, SideJudge::Same, "--extended-protocol"},
        {"plain colour", kPlainFlatbedRow, "ADF Front", "Color", 100, SideJudge::Same},
        {"plain lineart", kPlainFlatbedRow, "ADF Front", "Lineart", 150, SideJudge::Same},
        // The Canon DR contact sensor of row 144 is letter-wide, 1275 and
        // 2550 pixels at 150 and 300 dpi: its lineart lines end inside a byte.
        {"Canon DR full-width lineart, 150 dpi", 144, "ADF Front", "Lineart", 150, SideJudge::Cut},
        {"Canon DR full-width lineart, 300 dpi", 144, "ADF Front", "Lineart", 300, SideJudge::Cut},
        {"Canon DR colour", 149, "ADF Front", "Color", 150, SideJudge::Same},
        {"Canon DR byte duplex, shaded", 129, "ADF Duplex", "Gray", 300, SideJudge::WithinALevel},
        {"Fujitsu JPEG duplex colour", 205, "ADF Duplex", "Color", 150, SideJudge::Jpeg},
        {"Fujitsu BGR duplex", 197, "ADF Duplex", "Color", 150, SideJudge::Same},
        {"Panasonic JPEG colour", 390, "ADF Front", "Color", 150, SideJudge::Jpeg},
        {"Panasonic JPEG duplex", 396, "ADF Duplex", "Color", 150, SideJudge::Jpeg},
        {"Panasonic JPEG duplex, the sides read in turn, each ending with the end of the medium", 390, "ADF Duplex",
         "Color", 150, SideJudge::Jpeg},
        {"Panasonic raw duplex", 388, "ADF Duplex", "Gray", 150, SideJudge::Same},
        {"control-request JPEG blocks", 10, "ADF Front", "Color", 300, SideJudge::Jpeg},
        {"control-request JPEG blocks duplex, a block of each side in turn", 10, "ADF Duplex", "Color", 300,
         SideJudge::Jpeg},
    };
    expectEveryPageIsTheModelsSide(cases);
}

// Every road a user of scanner-sim can pick beside the families' own, each
// through the program as in the table above: a scanner's rear side through
// its second USB device, of a duplex sheet and alone (rows 57 and 341);
// duplex in two passes through a duplex accessory, the back mirrored (row
// 166); the back alone on a Fujitsu, a Canon DR and the control-request
// scanner (a Panasonic scanner offers no "ADF Back"); a colour duplex sheet
// of the sensor whose colour rows lie apart (row 33); a Canon contact
// sensor of segment layout I at the model's own width (row 148); one-pass
// duplex with and without the extended protocol (row 125); a Panasonic
// scanner's grey page, scanned in colour (row 396); and an uneven sensor
// evened out by the calibration the scanner asks for (row 57: the plain
// family's calibration format, white lines and gains on the bus) and by the
// Canon DR gain search and shading (row 129: its gains and offsets set, its
// dark lines scanned).
TEST(BuiltinDriverInTheApp, EveryRoadAUserCanPickScansAsTheModelsSides)
{
    const char* const extendedProtocol = "--extended-protocol";
    const std::vector<FamilyCase> cases = {
        {"rear through the second USB device", 57, "ADF Duplex", "Gray", 150, SideJudge::Same, extendedProtocol},
        {"rear alone through the second USB device", 57, "ADF Back", "Color", 150, SideJudge::Same,
         extendedProtocol},
        {"Visioneer rear through the second USB device", 341, "ADF Duplex", "Gray", 150, SideJudge::Same,
         extendedProtocol},
        {"Visioneer rear alone through the second USB device", 341, "ADF Back", "Gray", 150, SideJudge::Same,
         extendedProtocol},
        {"two-pass duplex through a duplex accessory", 166, "ADF Duplex", "Gray", 150, SideJudge::Same,
         extendedProtocol},
        {"Fujitsu JPEG back alone", 205, "ADF Back", "Color", 150, SideJudge::Jpeg},
        {"Canon DR back alone", 151, "ADF Back", "Gray", 150, SideJudge::Same},
        {"control-request JPEG blocks, the back alone", 10, "ADF Back", "Color", 300, SideJudge::Jpeg},
        {"colour rows twelve lines apart, colour duplex", 33, "ADF Duplex", "Color", 150, SideJudge::Same,
         extendedProtocol},
        {"Canon contact sensor I at the model's own width", 148, "ADF Front", "Gray", 150, SideJudge::Cut},
        {"one-pass duplex, extended protocol", 125, "ADF Duplex", "Gray", 150, SideJudge::Same, extendedProtocol},
        {"one-pass duplex without the extended protocol", 125, "ADF Duplex", "Gray", 150, SideJudge::Same},
        {"Panasonic grey, scanned in colour", 396, "ADF Front", "Gray", 150, SideJudge::Jpeg},
        {"uneven sensor, calibrated", 57, "ADF Front", "Gray", 150, SideJudge::MeanWithinALevel,
         "--shading --extended-protocol", {"^out 02 280060", "^out 02 280062", "^out 02 2A0082"}},
        {"uneven sensor, Canon DR gain search and shading", 129, "ADF Duplex", "Gray", 300,
         SideJudge::MeanWithinALevel, "--shading", {"^out 02 [0-9A-F]{24}E1", "^out 02 [0-9A-F]{24}FF(FF)?$"}},
    };
    expectEveryPageIsTheModelsSide(cases);
}

// The control-request scanner (row 10) with an uneven sensor asks to be
// calibrated through its own calibration format, and the program's pages
// come out evened as the plain family's do: its format read, its white
// lines and the gains it is sent go over the bus as control requests (the
// 8 setup bytes, then the command), at 150 and at 300 dpi.
TEST(BuiltinDriverInTheApp, TheControlRequestScannerIsCalibratedThroughTheProgram)
{
    const std::vector<const char*> calibration = {"^ctrl 00 [0-9A-F]{16}A8B6EA0060", "^ctrl 00 [0-9A-F]{16}280062",
                                                  "^ctrl 00 [0-9A-F]{16}2A0082"};
    const std::vector<FamilyCase> cases = {
        {"control-request uneven sensor, 150 dpi", 10, "ADF Front", "Gray", 150, SideJudge::MeanWithinALevel,
         "--shading", calibration},
        {"control-request uneven sensor, 300 dpi", 10, "ADF Front", "Gray", 300, SideJudge::MeanWithinALevel,
         "--shading", calibration},
    };
    expectEveryPageIsTheModelsSide(cases);
}

// The rows whose words have the driver pack their lines (feature_word2 bit
// 17; row 129 alone in the device table) send each colour line a channel
// after the other. Row 129 scans at 300 dpi, and its 150 dpi pages are
// scaled in software; in duplex its rear sensor lags 95 lines at 300 dpi,
// 47 1/2 lines of a 150 dpi page, and the rear page starts with the sheet,
// not with a line of the rear's background.
TEST(BuiltinDriverInTheApp, EveryRowWhoseLinesComeAChannelAfterTheOtherScansInColourAsTheModelsSides)
{
    std::vector<int> packed;
    for (std::size_t row = 0; row < kDeviceTableRows; ++row) {
        if (driver_device_table[row].feature_word2 & kWord2PackLines)
            packed.push_back(static_cast<int>(row));
    }
    EXPECT_EQ(packed, std::vector<int>{129}) << "a row whose lines the driver packs wants its cases below";
    const std::vector<FamilyCase> cases = {
        {"planar colour, 300 dpi", 129, "ADF Front", "Color", 300, SideJudge::WithinALevel},
        {"planar colour duplex, 300 dpi", 129, "ADF Duplex", "Color", 300, SideJudge::WithinALevel},
        {"planar colour, 150 dpi", 129, "ADF Front", "Color", 150, SideJudge::ScaledWithinLevels, "", {}, 300},
        {"planar colour duplex, 150 dpi", 129, "ADF Duplex", "Color", 150, SideJudge::ScaledWithinLevels, "", {},
         300},
    };
    expectEveryPageIsTheModelsSide(cases);
}

// A feeder source asked of a plain scanner that does not speak the extended
// protocol, through the program as in the tables above: the sides the
// scanner's window can ask for, or a start refused with why.
struct PlainSidesCase {
    FamilyCase family;
    // What the refusal says, in Scan's answer and on standard error; null
    // when the pages come and are the model's sides.
    const char* refusal = nullptr;
};

// The shorter window of a plain scanner without the extended protocol has
// no place for the feeder's side: such a scanner scans a sheet's front, or
// both its sides in one pass when the window asks for twice its lines. The
// back alone (its second USB device sends nothing then) and a duplex sheet
// of a scanner that turns it for its back (a duplex accessory) are refused
// at their start, before any sheet is fed, and the program names why, in
// Scan's answer and on standard error; no document is written. So is a
// ScanPartner's back alone, whose window names no side even with the
// extended protocol. Every other duplex road of the family gives the
// model's sides: the rear through a second USB device, half lines, groups
// of lines, colour rows apart, and a ScanPartner's one-pass duplex sheet.
TEST(BuiltinDriverInTheApp, APlainScannerWithoutTheExtendedProtocolScansOnlyTheSidesItsWindowCanAskFor)
{
    const char* const noBackAlone = "this scanner cannot scan the back alone without the extended protocol";
    const char* const noTurnedSheet = "this scanner cannot scan both sides without the extended protocol";
    const std::vector<PlainSidesCase> cases = {
        {{"duplex accessory, both sides", 166, "ADF Duplex", "Gray", 100, SideJudge::Same}, noTurnedSheet},
        {{"duplex accessory, the back alone", 166, "ADF Back", "Gray", 100, SideJudge::Same}, noBackAlone},
        {{"second USB device, both sides", 57, "ADF Duplex", "Gray", 100, SideJudge::Same}},
        {{"second USB device, the back alone", 57, "ADF Back", "Color", 100, SideJudge::Same}, noBackAlone},
        {{"Visioneer second USB device, both sides", 341, "ADF Duplex", "Gray", 100, SideJudge::Same}},
        {{"Visioneer second USB device, the back alone", 341, "ADF Back", "Gray", 100, SideJudge::Same},
         noBackAlone},
        {{"one pass, the back alone", kPlainFlatbedRow, "ADF Back", "Gray", 100, SideJudge::Same}, noBackAlone},
        {{"half lines, both sides", 284, "ADF Duplex", "Color", 150, SideJudge::Same}},
        {{"groups of lines, both sides", kPlainFlatbedRow, "ADF Duplex", "Gray", 100, SideJudge::Same}},
        {{"colour rows twelve lines apart, both sides", 33, "ADF Duplex", "Color", 150, SideJudge::Same}},
        {{"ScanPartner, both sides", 190, "ADF Duplex", "Gray", 100, SideJudge::Same}},
        {{"ScanPartner, the back alone, extended protocol", 190, "ADF Back", "Gray", 100, SideJudge::Same,
          "--extended-protocol"},
         "this scanner cannot scan the back alone: choose \"ADF Duplex\" for both sides"},
    };
    std::vector<FamilyCase> families;
    for (const PlainSidesCase& c : cases)
        families.push_back(c.family);
    const std::vector<FamilyRun> runs = runFamilies(families);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!cases[i].refusal) {
            expectThePagesAreTheModelsSides(runs[i]);
            continue;
        }
        const FamilyRun& run = runs[i];
        SCOPED_TRACE(run.family.name);
        const std::string all = everythingOf(run);
        expectASoundProgram(run, all);
        EXPECT_THAT(run.output, testing::Not(testing::HasSubstr("scan: exit 0\n"))) << all;
        EXPECT_THAT(run.answer, testing::HasSubstr("org.ondrel.Error.NothingScanned: the scan wrote no file: ")) << all;
        EXPECT_THAT(run.answer, testing::HasSubstr(cases[i].refusal)) << all;
        const std::string said = "page 1 did not start: unsupported: " + std::string(cases[i].refusal);
        EXPECT_THAT(run.errors, testing::HasSubstr(said)) << all;
        EXPECT_TRUE(run.documents.empty()) << all;
    }
}

// Canon DR colour pages of the uneven sensor come out evened (scanner-sim
// --shading): row 129, whose words have the driver search its gains and
// shade in software, sends its colour lines a channel after the other,
// mirrored in front, and its calibration lines as it sends its pages; row
// 149, whose words leave it uncalibrated, shades itself. Each page is
// within a level and 45 dB of the model's side.
TEST(BuiltinDriverInTheApp, CanonDrColourPagesOfAnUnevenSensorComeOutEvened)
{
    const std::vector<FamilyCase> cases = {
        {"Canon DR gain search and shading, planar colour duplex", 129, "ADF Duplex", "Color", 300,
         SideJudge::EvenedOut, "--shading", {"^out 02 [0-9A-F]{24}E1", "^out 02 [0-9A-F]{24}FF(FF)?$"}},
        {"Canon DR colour, shaded by the device", 149, "ADF Front", "Color", 150, SideJudge::EvenedOut, "--shading"},
    };
    expectEveryPageIsTheModelsSide(cases);
}

// The Canon contact sensors of segment layout I (rows 144 and 148: three
// segments read in parallel, the middle one a quarter short) at every
// resolution the program offers them (its presets between the scanner's
// 100 and 1200 dpi), grey and colour, across the whole width the program
// offers; and, at a resolution where the sensor's segments would end
// inside a pixel, a duplex sheet of layout I and a sensor of layout II
// (row 136, three equal segments). Each page is what the model's sensor
// saw of the side: the same pixels where the page was scanned at its own
// resolution, within 45 dB where it was scaled.
TEST(BuiltinDriverInTheApp, ContactSensorsScanTheirWholeWidthAtEveryResolutionOffered)
{
    struct Scan {
        int row;
        const char* source;
        const char* mode;
        int resolution;
    };
    std::vector<Scan> scans = {{144, "ADF Duplex", "Color", 200}, {136, "ADF Front", "Gray", 200}};
    for (const int row : {144, 148}) {
        for (const char* mode : {"Gray", "Color"}) {
            for (const int resolution : {100, 150, 200, 300, 400, 600, 1200})
                scans.push_back({row, "ADF Front", mode, resolution});
        }
    }
    std::vector<std::string> names;
    for (const Scan& scan : scans)
        names.push_back("row " + std::to_string(scan.row) + ", " + scan.source + ", " + scan.mode + ", " +
                        std::to_string(scan.resolution) + " dpi");
    std::vector<FamilyCase> cases;
    for (std::size_t i = 0; i < scans.size(); ++i)
        cases.push_back({names[i].c_str(), scans[i].row, scans[i].source, scans[i].mode, scans[i].resolution,
                         SideJudge::FullWidth});
    expectEveryPageIsTheModelsSide(cases);
}

// The child's part of TheApplicationScansThroughItsOwnDriver, run only by
// it, under scanner-sim.
TEST(BuiltinDriverInTheApp, DISABLED_ScansOnTheSimulatedBus)
{
    // The questions a found scanner brings take their default answers.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    MainInterface ui = buildMainInterface();
    AppController controller(ui);
    controller.applicationWillFinishLaunching();
    controller.applicationDidFinishLaunching();
    ui.settings.prefFolder->setStringValue(std::string(std::getenv("HOME")) + "/documents");
    ui.settings.prefEditFilename->setState(platform::kStateOff);
    ui.settings.prefShowProgress->setState(platform::kStateOff);

    // The built-in driver is tried first and finds the scanner.
    ASSERT_EQ(controller.scanners().backEnd(), BackEnd::VH);
    ScanController& scanner = *controller.scanners().scanController();
    ASSERT_EQ(scanner.detectStatus(), DetectStatusFound);
    EXPECT_STRNE(scanner.manager()->getDeviceModel(), "");

    ScanDoneCounter client;
    controller.scanFlow().startScanWithDelegate(&client);
    ASSERT_TRUE(testsupport::serveMainUntil([&] { return client.told > 0 && !controller.batch().documentsPending(); },
                                            platform::Application::shared().eventMode(), std::chrono::minutes(2)));
    EXPECT_EQ(client.told, 1);
    controller.scanFlow().stopTimer();
}

}  // namespace
