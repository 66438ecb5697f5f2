// The scripting commands on the session bus, with the fake back-end: each
// test serves the application's object on a session bus of its own, started
// by dbus-run-session, and gdbus and busctl drive it as another program
// would while the main loop serves.

#include "app/scan/ScanController.hpp"
#include "app/services/ScriptHandler.hpp"
#include "app/services/ScriptingBus.hpp"

#include "AppTestSupport.hpp"
#include "ChildProcess.hpp"
#include "FakeScannerAppTest.hpp"
#include "MainLoop.hpp"
#include "OutputTestSupport.hpp"
#include "TestSupport.hpp"
#include "app/page/SaveType.hpp"
#include "app/settings/Preferences.hpp"
#include "platform/foundation/Bundle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

constexpr const char* kName = "org.ondrel.Ondrel";
constexpr const char* kPath = "/org/ondrel/Ondrel";

// A session bus of the test's own: dbus-run-session runs a shell that prints
// the bus's address and then waits for its input to close; the daemon ends
// with it (and with this process, whose end closes that input).
class SessionBus
{
public:
    SessionBus()
        : session({"dbus-run-session", "--", "sh", "-c", "echo \"address=$DBUS_SESSION_BUS_ADDRESS;\"; exec cat"})
    {
        // The daemon's own warnings share the output: the address is framed.
        const std::string& output = session.output();
        if (!session.waitForOutput(";\n"))
            throw std::runtime_error("dbus-run-session did not start: " + output);
        const std::size_t from = output.find("address=") + 8, end = output.find(";\n", from);
        setenv("DBUS_SESSION_BUS_ADDRESS", output.substr(from, end - from).c_str(), 1);
    }
    ~SessionBus()
    {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        session.closeInput();
        session.finish();
    }

private:
    ChildProcess session;
};

class ScriptingCommandsTest : public FakeScannerAppTest
{
protected:
    ScriptingCommandsTest()
    {
        ui.settings.prefShowProgress->setState(platform::kStateOff);
        handler = std::make_unique<ScriptHandler>(controller->scriptingLinks());
        std::string error;
        bus = ScriptingBus::serve(*handler, kName, &error);
        EXPECT_TRUE(bus) << error;
    }
    ~ScriptingCommandsTest() override
    {
        bus.reset();
        handler.reset();
    }

    struct Judged {
        int status;
        std::string output;
    };
    // Runs a client to its end while the main loop serves the bus.
    static Judged judge(const std::vector<std::string>& argv)
    {
        ChildProcess child(argv);
        const int status = child.finish();
        return {status, child.output()};
    }
    static std::vector<std::string> scanCall()
    {
        return {"gdbus",         "call", "--session", "--timeout", "120", "--dest", kName, "--object-path", kPath,
                "--method", std::string(kName) + ".Scan"};
    }
    static Judged setProperty(const std::string& name, std::vector<std::string> typeAndValue)
    {
        std::vector<std::string> argv = {"busctl", "--user", "set-property", kName, kPath, kName, name};
        argv.insert(argv.end(), typeAndValue.begin(), typeAndValue.end());
        return judge(argv);
    }
    static Judged getProperty(const std::string& name)
    {
        return judge({"busctl", "--user", "get-property", kName, kPath, kName, name});
    }
    // Puts `count` grey pages, each of its own shade, into the fake scanner.
    void feedPages(int count)
    {
        for (int i = 1; i <= count; ++i) {
            const std::string page = dir.file("page" + std::to_string(i) + ".pgm");
            testsupport::writeFile(page, "P5 40 30 255\n" + std::string(40 * 30, char(60 * i)));
            fake->addPages({page});
        }
    }
    // The page count pdfinfo reads in the PDF file, with its newline.
    static std::string pdfPages(const std::string& path)
    {
        return testsupport::run("pdfinfo " + testsupport::quoted(path) + " | awk '/^Pages:/ {print $2}'").output;
    }

    SessionBus sessionBus;
    // The tests switch and rename profiles.
    apptest::StoredDefaults profiles{{kProfilesKey, kCurrentProfileKey}};
    std::unique_ptr<ScriptHandler> handler;
    std::unique_ptr<ScriptingBus> bus;
};

// The controller's writers, with the completion of the first document held
// on its worker until released: that document is still being written when
// the test goes on. Released and replaced by the controller's own writers
// when it goes.
class HeldCompletion : public DocumentWriters
{
public:
    explicit HeldCompletion(AppController& controller) : controller(controller)
    {
        controller.batch().documentOutput().setWriters(*this);
    }
    ~HeldCompletion() override
    {
        release();
        controller.batch().documentOutput().setWriters(controller.writers());
    }

    void exportLQPDF(image_job& job, const std::string& filename, bool empty) override
    {
        controller.writers().exportLQPDF(job, filename, empty);
    }
    void exportLQBitmap(image_job& job, const std::string& filename, bool empty) override
    {
        controller.writers().exportLQBitmap(job, filename, empty);
    }
    void exportCGBitmap(image_job& job, const std::string& filename, bool empty) override
    {
        controller.writers().exportCGBitmap(job, filename, empty);
    }
    void finishLQPDF(image_job& job, const std::string& filename) override
    {
        holdFirst(filename);
        controller.writers().finishLQPDF(job, filename);
    }
    void finishLQBitmap(image_job& job, const std::string& filename) override
    {
        holdFirst(filename);
        controller.writers().finishLQBitmap(job, filename);
    }

    // The document whose completion waits; none before it is reached.
    std::optional<std::string> holding() const
    {
        std::lock_guard guard(lock);
        return held ? heldDocument : std::nullopt;
    }
    void release()
    {
        std::lock_guard guard(lock);
        held = false;
        released.notify_all();
    }

private:
    void holdFirst(const std::string& filename)
    {
        std::unique_lock guard(lock);
        if (heldDocument)
            return;
        heldDocument = filename;
        EXPECT_TRUE(released.wait_for(guard, testsupport::kWaitLimit, [this] { return !held; }))
            << "the first document was never released";
    }

    AppController& controller;
    mutable std::mutex lock;
    std::condition_variable released;
    bool held = true;
    std::optional<std::string> heldDocument;
};

// The value of `attribute` in the tag that starts at `tag`; empty when the
// tag has none.
std::string attributeOf(const std::string& xml, std::size_t tag, const std::string& attribute)
{
    const std::size_t end = xml.find('>', tag);
    const std::size_t at = xml.find(" " + attribute + "=\"", tag);
    if (at == std::string::npos || at > end)
        return {};
    const std::size_t from = at + attribute.size() + 3;
    return xml.substr(from, xml.find('"', from) - from);
}

// The methods and properties of our interface in an introspection document,
// by name and type, one line each: "method Scan out as", "property Mode s".
std::set<std::string> terminology(const std::string& xml)
{
    std::set<std::string> members;
    const std::size_t start = xml.find(std::string("<interface name=\"") + kName + "\"");
    if (start == std::string::npos)
        return members;
    const std::size_t end = xml.find("</interface>", start);
    for (std::size_t tag = xml.find('<', start + 1); tag < end; tag = xml.find('<', tag + 1)) {
        if (xml.compare(tag, 8, "<method ") == 0) {
            std::string line = "method " + attributeOf(xml, tag, "name");
            const std::size_t closing = xml.find('>', tag);
            if (xml[closing - 1] != '/') {
                const std::size_t methodEnd = xml.find("</method>", tag);
                for (std::size_t arg = xml.find("<arg ", tag); arg < methodEnd; arg = xml.find("<arg ", arg + 1))
                    line += " " + attributeOf(xml, arg, "direction") + " " + attributeOf(xml, arg, "type");
            }
            members.insert(line);
        } else if (xml.compare(tag, 8, "<signal ") == 0) {
            std::string line = "signal " + attributeOf(xml, tag, "name");
            const std::size_t signalEnd = xml.find("</signal>", tag);
            for (std::size_t arg = xml.find("<arg ", tag); arg < signalEnd; arg = xml.find("<arg ", arg + 1))
                line += " " + attributeOf(xml, arg, "type");
            members.insert(line);
        } else if (xml.compare(tag, 10, "<property ") == 0) {
            members.insert("property " + attributeOf(xml, tag, "name") + " " + attributeOf(xml, tag, "type"));
        }
    }
    return members;
}

}  // namespace

TEST_F(ScriptingCommandsTest, AFeederScanAnswersTheCompletePdfItWrote)
{
    feedPages(2);
    ASSERT_TRUE(ui.settings.prefFormat->selectItemWithTag(SaveCompressedPDF));
    // The script picks the feeder: the scan takes every sheet in it.
    const Judged source = setProperty("Source", {"s", "ADF Front"});
    ASSERT_EQ(source.status, 0) << source.output;

    const Judged scanned = judge(scanCall());
    ASSERT_EQ(scanned.status, 0) << scanned.output;
    const std::vector<std::string> files = apptest::printedPaths(scanned.output);
    ASSERT_EQ(files.size(), 1u) << scanned.output;
    EXPECT_EQ(fake->fed(), 2);
    // Answered only once the document is complete: the judges read it whole.
    const auto checked = testsupport::run("qpdf --check " + testsupport::quoted(files[0]), true);
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(pdfPages(files[0]), "2\n");
    EXPECT_FALSE(handler->waitsForScan());

    // An empty feeder writes nothing: no empty success, but the reason.
    responder.expect({.title = "Out of documents"});
    const Judged empty = judge(scanCall());
    EXPECT_NE(empty.status, 0) << empty.output;
    EXPECT_NE(empty.output.find(kNothingScannedError), std::string::npos) << empty.output;
    EXPECT_NE(empty.output.find("Out of documents: There is no paper in the document feeder."), std::string::npos)
        << empty.output;
    EXPECT_TRUE(responder.records().size() == 1 && responder.records()[0].expected);
}

TEST_F(ScriptingCommandsTest, TheScanAnswersTheFilesOfItsOwnBatchAlone)
{
    feedPages(2);
    // A multi-page format: each scan's document is complete at its batch's end.
    ASSERT_TRUE(ui.settings.prefFormat->selectItemWithTag(SavePDF));
    HeldCompletion completion(*controller);

    // The user's scan of the first page has ended, but its document is
    // completed only while the script's scan waits.
    controller->scanFlow().startScan();
    serveUntil([&] { return completion.holding().has_value(); });
    const std::string usersDocument = *completion.holding();
    ASSERT_FALSE(controller->scanFlow().isScanning());
    ChildProcess scan(scanCall());
    serveUntil([&] { return handler->waitsForScan(); });
    completion.release();
    ASSERT_EQ(scan.finish(), 0) << scan.output();

    const std::vector<std::string> files = apptest::printedPaths(scan.output());
    ASSERT_EQ(files.size(), 1u) << scan.output();
    EXPECT_NE(files[0], usersDocument);
    EXPECT_EQ(fake->fed(), 2);
    // Both documents were written, one page each.
    EXPECT_EQ(pdfPages(files[0]), "1\n");
    EXPECT_EQ(pdfPages(usersDocument), "1\n");
}

TEST_F(ScriptingCommandsTest, AScanThatLostAPageFailsNamingTheFileItWrote)
{
    feedPages(3);
    ASSERT_TRUE(ui.settings.prefFormat->selectItemWithTag(SavePDF));
    const Judged source = setProperty("Source", {"s", "ADF Front"});
    ASSERT_EQ(source.status, 0) << source.output;
    outputtest::FailingWriters failing(controller->writers());
    failing.failPages = {2};
    controller->batch().documentOutput().setWriters(failing);

    const Judged scanned = judge(scanCall());
    controller->batch().documentOutput().setWriters(controller->writers());
    EXPECT_NE(scanned.status, 0);
    EXPECT_NE(scanned.output.find(kScanIncompleteError), std::string::npos) << scanned.output;
    // The message names the document the other pages went to, whole.
    const std::string listed = "files written:\n";
    const std::size_t at = scanned.output.find(listed);
    ASSERT_NE(at, std::string::npos) << scanned.output;
    const std::size_t start = at + listed.size();
    const std::string written = scanned.output.substr(start, scanned.output.find('\n', start) - start);
    EXPECT_EQ(pdfPages(written), "2\n") << scanned.output;
    EXPECT_FALSE(handler->waitsForScan());
}

// A batch that a fault ends before its last sheet is no plain success: the
// answer names the page where it ended and the cause, then the files written,
// which hold the pages scanned before it; standard error says the same. A
// feeder that ran empty ends the batch as planned.
TEST_F(ScriptingCommandsTest, ABatchAFaultEndsEarlyIsIncompleteNamingWhereAndWhy)
{
    const std::string cut = "I/O error: command 28 (read): the scanner sent 3 of 32,448 bytes";
    const std::string jam = "Document feeder jammed: sense key 3";
    struct Case {
        const char* why;
        int sheets;
        std::map<int, int> breakOff;
        int endCode;
        std::string endReason;
        const char* alert;  // the one alert's title; empty: none
        std::string said;   // in the answer and on standard error; empty: a plain success
        const char* pages;  // in the document written
    } const cases[] = {
        {"the feeder ran empty", 2, {}, ScanResultNoDocuments, "", "", "", "2\n"},
        {"a jam after the first sheet", 1, {}, ScanResultPaperJam, jam, "Paper jam",
         "the scan ended after page 1: " + jam, "1\n"},
        // Last: the sheet cut short stays in the fake's feeder.
        {"the last sheet cut short", 3, {{3, ScanResultError}}, ScanResultOK, cut, "Unexpected scanner error",
         "page 3 of the scan was lost and the scan ended there: " + cut, "2\n"},
    };
    ASSERT_TRUE(ui.settings.prefFormat->selectItemWithTag(SavePDF));
    const Judged source = setProperty("Source", {"s", "ADF Front"});
    ASSERT_EQ(source.status, 0) << source.output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        feedPages(c.sheets);
        fake->breakOff.clear();
        for (const auto& [page, code] : c.breakOff)
            fake->breakOff[fake->fed() + page] = code;
        fake->endCode = c.endCode;
        fake->endReason = c.endReason;
        // The jam's "Continue" is declined.
        if (*c.alert)
            responder.expect({.title = c.alert, .button = std::string(c.alert) == "Paper jam" ? 1 : 0});
        const std::size_t alerts = responder.records().size();

        testing::internal::CaptureStderr();
        const Judged scanned = judge(scanCall());
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(responder.records().size(), alerts + (*c.alert ? 1 : 0));
        if (c.said.empty()) {
            EXPECT_EQ(scanned.status, 0) << scanned.output;
            const std::vector<std::string> files = apptest::printedPaths(scanned.output);
            ASSERT_EQ(files.size(), 1u) << scanned.output;
            EXPECT_EQ(pdfPages(files[0]), c.pages) << scanned.output;
            EXPECT_EQ(errors, "");
            continue;
        }
        const std::string listed = "files written:\n";
        const std::size_t at = scanned.output.find(listed);
        ASSERT_NE(at, std::string::npos) << scanned.output;
        const std::size_t start = at + listed.size();
        const std::string written = scanned.output.substr(start, scanned.output.find('\n', start) - start);
        EXPECT_EQ(pdfPages(written), c.pages) << scanned.output;
        EXPECT_NE(scanned.status, 0);
        EXPECT_NE(scanned.output.find(std::string(kScanIncompleteError) + ": part of the scan was lost: " + c.said +
                                      "; files written:\n"),
                  std::string::npos)
            << scanned.output;
        EXPECT_EQ(errors, "ondrel: " + c.said + "\n");
    }
    fake->endCode = ScanResultOK;
    fake->endReason.clear();
    EXPECT_EQ(responder.unused(), 0u);
}

TEST_F(ScriptingCommandsTest, ASecondScanWhileOneWaitsIsBusy)
{
    const std::string page = dir.file("page.pgm");
    testsupport::writeFile(page, "P5 20 10 255\n" + std::string(200, '\x80'));
    fake->addPages({page});
    // The page stays in the scanner until the second call has its answer.
    std::atomic<bool> release{false};
    fake->beforePage = [&release](int) {
        while (!release)
            std::this_thread::sleep_for(1ms);
    };

    ChildProcess first(scanCall());
    serveUntil([&] { return handler->waitsForScan(); });
    EXPECT_EQ(getProperty("Scanning").output, "b true\n");
    const Judged second = judge(scanCall());
    EXPECT_NE(second.status, 0);
    EXPECT_NE(second.output.find(kScriptBusyError), std::string::npos) << second.output;
    release = true;
    EXPECT_EQ(first.finish(), 0) << first.output();
    EXPECT_EQ(apptest::printedPaths(first.output()).size(), 1u) << first.output();
    EXPECT_EQ(getProperty("Scanning").output, "b false\n");
    EXPECT_EQ(getProperty("Processing").output, "b false\n");
}

TEST_F(ScriptingCommandsTest, WithoutAScannerTheScanFailsAtOnce)
{
    fake->searchResult = ScanResultError;
    controller->scanners().scanController()->setDetectStatus(DetectStatusNotFound);
    responder.expect({.title = "Scanner not ready"});
    const auto start = std::chrono::steady_clock::now();
    const Judged refused = judge(scanCall());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find(kScanNotStartedError), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("no scanner is connected"), std::string::npos) << refused.output;
    EXPECT_FALSE(handler->waitsForScan());
    EXPECT_FALSE(controller->scanFlow().isScanning());
}

TEST_F(ScriptingCommandsTest, PropertiesReachTheSettings)
{
    Preferences& store = *controller->profiles().preferences();
    ASSERT_GE(store.getProfileCount(), 3);
    const std::string secondName = store.getNameForProfile(1);
    ScanSettingsPanel& panel = controller->model().panel();
    const auto& s = ui.settings;

    struct Case {
        const char* why;
        const char* property;
        std::vector<std::string> value;
        std::function<bool()> holds;
        // Refused with InvalidArgs, and `holds` says nothing changed.
        bool refused = false;
    } const cases[] = {
        {"a profile number counts from 1", "Profile", {"v", "i", "3"}, [&] { return store.getProfile() == 2; }},
        {"the number 1 is the first profile", "Profile", {"v", "u", "1"}, [&] { return store.getProfile() == 0; }},
        {"a number naming no profile", "Profile", {"v", "i", "99"}, [&] { return store.getProfile() == 0; }, true},
        {"a profile's name", "Profile", {"v", "s", secondName}, [&] { return store.getProfile() == 1; }},
        {"a name matching none", "Profile", {"v", "s", "No such profile"}, [&] { return store.getProfile() == 1; }, true},
        {"a boolean", "Profile", {"v", "b", "true"}, [&] { return store.getProfile() == 1; }, true},
        {"a list", "Profile", {"v", "as", "1", "3"}, [&] { return store.getProfile() == 1; }, true},
        {"a number beyond every integer", "Profile", {"v", "d", "1e300"}, [&] { return store.getProfile() == 1; }, true},
        {"a number beyond int", "Profile", {"v", "t", "4294967297"}, [&] { return store.getProfile() == 1; }, true},
        {"a fraction is truncated", "Profile", {"v", "d", "3.7"}, [&] { return store.getProfile() == 2; }},
        {"a byte", "Profile", {"v", "y", "2"}, [&] { return store.getProfile() == 1; }},
        {"renaming the current profile", "ProfileName", {"s", "Invoices"},
         [&] { return store.getNameForProfile(1) == "Invoices"; }},
        {"90 degrees", "Rotation", {"i", "90"}, [&] { return s.prefRotate->indexOfSelectedItem() == 2; }},
        {"270 degrees is refused", "Rotation", {"i", "270"}, [&] { return s.prefRotate->indexOfSelectedItem() == 2; },
         true},
        {"-90 degrees", "Rotation", {"i", "--", "-90"}, [&] { return s.prefRotate->indexOfSelectedItem() == 0; }},
        {"a known mode", "Mode", {"s", "Gray"}, [&] { return panel.colorButton->titleOfSelectedItem() == "Gray"; }},
        {"an unknown mode is refused", "Mode", {"s", "Sepia"},
         [&] { return panel.colorButton->titleOfSelectedItem() == "Gray"; }, true},
        {"a known source", "Source", {"s", "ADF Front"},
         [&] { return panel.sourceButton->titleOfSelectedItem() == "ADF Front"; }},
        {"an unknown source is refused", "Source", {"s", "Tray 9"},
         [&] { return panel.sourceButton->titleOfSelectedItem() == "ADF Front"; }, true},
        {"the resolution", "Resolution", {"i", "150"}, [&] { return panel.resolutionField->intValue() == 150; }},
        {"a resolution past the scanner's highest", "Resolution", {"i", "100000"},
         [&] { return panel.resolutionField->intValue() == 150; }, true},
        {"a negative resolution", "Resolution", {"i", "--", "-300"},
         [&] { return panel.resolutionField->intValue() == 150; }, true},
        {"the folder", "FolderName", {"s", "/srv/My Scans"},
         [&] { return s.prefFolder->stringValue() == "/srv/My Scans"; }},
        {"the file name", "FileName", {"s", "invoice"},
         [&] {
             return s.tokenController->getConfig() ==
                    platform::PlistArray{platform::PlistValue("invoice"), platform::PlistValue("text")};
         }},
        {"open with", "OpenWith", {"s", "/usr/share/applications/viewer.desktop"},
         [&] {
             return s.prefNotifyApplication->isOn() &&
                    controller->completion().getApplicationPath() == "/usr/share/applications/viewer.desktop";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Judged set = setProperty(c.property, c.value);
        if (c.refused) {
            EXPECT_NE(set.status, 0) << set.output;
            EXPECT_NE(set.output.find("nothing was changed"), std::string::npos) << set.output;
        } else {
            EXPECT_EQ(set.status, 0) << set.output;
        }
        EXPECT_TRUE(c.holds());
    }

    // The refusal is the bus's own error for arguments out of range, which
    // gdbus names (busctl shows the message alone).
    for (const char* value : {"<int32 270>", "<<true>>"}) {
        const Judged refused = judge({"gdbus", "call", "--session", "--dest", kName, "--object-path", kPath, "--method",
                                      "org.freedesktop.DBus.Properties.Set", kName,
                                      value[1] == 'i' ? "Rotation" : "Profile", value});
        EXPECT_NE(refused.status, 0);
        EXPECT_NE(refused.output.find("org.freedesktop.DBus.Error.InvalidArgs"), std::string::npos) << refused.output;
    }

    // A refused mode or source is named, with every name the scanner takes.
    const ChoiceProperty& modes = controller->model().colorList();
    ASSERT_GE(modes.getCount(), 2);
    const Judged purple = setProperty("Mode", {"s", "Purple"});
    EXPECT_NE(purple.status, 0);
    EXPECT_NE(purple.output.find("Mode: \"Purple\" is not offered by the scanner"), std::string::npos) << purple.output;
    for (int i = 0; i < modes.getCount(); ++i)
        EXPECT_NE(purple.output.find("\"" + modes.label(i) + "\""), std::string::npos) << purple.output;
    const Judged tray = setProperty("Source", {"s", "Tray 9"});
    EXPECT_NE(tray.output.find("\"" + controller->model().sourceList().label(0) + "\""), std::string::npos)
        << tray.output;
    const Judged refused = judge({"gdbus", "call", "--session", "--dest", kName, "--object-path", kPath, "--method",
                                  "org.freedesktop.DBus.Properties.Set", kName, "Mode", "<'Purple'>"});
    EXPECT_NE(refused.output.find("org.freedesktop.DBus.Error.InvalidArgs"), std::string::npos) << refused.output;

    // A scanner that offers no colour: that mode is refused too.
    panel.colorButton->removeAllItems();
    panel.colorButton->addItems({"Lineart", "Gray"});
    panel.colorButton->selectItemAt(1);
    EXPECT_NE(setProperty("Mode", {"s", "Color"}).status, 0);
    EXPECT_EQ(panel.colorButton->titleOfSelectedItem(), "Gray");
}

TEST_F(ScriptingCommandsTest, ReadingAndShowingTheSettings)
{
    EXPECT_EQ(getProperty("Scanning").output, "b false\n");
    EXPECT_EQ(getProperty("Processing").output, "b false\n");
    const Judged writeOnly = getProperty("FolderName");
    EXPECT_NE(writeOnly.status, 0);
    EXPECT_NE(writeOnly.output.find("the property FolderName can be written, not read"), std::string::npos)
        << writeOnly.output;
    // A read-only property refuses a value.
    EXPECT_NE(setProperty("Scanning", {"b", "true"}).status, 0);
    // A text longer than a path is refused: it would go into the settings
    // file, which must stay within what a start reads back.
    for (const char* property : {"FolderName", "FileName", "ProfileName", "OpenWith"}) {
        SCOPED_TRACE(property);
        const Judged tooLong = setProperty(property, {"s", "/" + std::string(4096, 'x')});
        EXPECT_NE(tooLong.status, 0);
        EXPECT_NE(tooLong.output.find("a text of 4097 bytes; at most 4096 are taken"), std::string::npos)
            << tooLong.output;
    }
    EXPECT_EQ(setProperty("FolderName", {"s", std::string(4096, 'x')}).status, 0);
    EXPECT_EQ(ui.settings.prefFolder->stringValue(), std::string(4096, 'x'));

    ui.settings.window->orderOut();
    const Judged shown = judge({"gdbus", "call", "--session", "--dest", kName, "--object-path", kPath, "--method",
                                std::string(kName) + ".ShowUI"});
    EXPECT_EQ(shown.status, 0) << shown.output;
    serveUntil([&] { return ui.settings.window->isVisible(); });
    EXPECT_FALSE(ui.settings.scanButton->isHidden());
}

// A control character in any text is refused where it enters: the settings
// file could not carry it, and a name, folder, pattern or mode never holds one.
TEST_F(ScriptingCommandsTest, ControlCharactersAreRefusedInEveryText)
{
    Preferences& store = *controller->profiles().preferences();
    const std::string profileName = store.getNameForProfile(store.getProfile());
    const std::string folder = ui.settings.prefFolder->stringValue();
    const platform::PlistArray pattern = ui.settings.tokenController->getConfig();
    const std::string application = controller->completion().getApplicationPath();
    struct Case {
        const char* property;
        std::vector<std::string> type;
    } const cases[] = {
        {"GlobalOpenWith", {"s"}}, {"OpenWith", {"s"}}, {"FolderName", {"s"}},  {"FileName", {"s"}},
        {"Source", {"s"}},         {"Mode", {"s"}},     {"ProfileName", {"s"}}, {"Profile", {"v", "s"}},
    };
    const struct {
        const char* text;
        const char* named;
    } values[] = {{"a\x01" "b", "U+0001"}, {"line\nbreak", "U+000A"}, {"tab\there", "U+0009"},
                  {"del\x7f", "U+007F"},    {"c1 \xc2\x85", "U+0085"}};
    for (const Case& c : cases)
        for (const auto& value : values) {
            SCOPED_TRACE(std::string(c.property) + " " + value.named);
            std::vector<std::string> argv = c.type;
            argv.push_back(value.text);
            const Judged set = setProperty(c.property, argv);
            EXPECT_NE(set.status, 0);
            EXPECT_NE(set.output.find(std::string(c.property) + ": the text holds the control character " +
                                      value.named + "; nothing was changed"),
                      std::string::npos)
                << set.output;
        }
    EXPECT_EQ(store.getNameForProfile(store.getProfile()), profileName);
    EXPECT_EQ(ui.settings.prefFolder->stringValue(), folder);
    EXPECT_EQ(ui.settings.tokenController->getConfig(), pattern);
    EXPECT_EQ(controller->completion().getApplicationPath(), application);
    // Text beyond ASCII that is no control character is taken.
    EXPECT_EQ(setProperty("ProfileName", {"s", "Rechnungen \xc2\xa0\xe2\x80\x94 \xc3\xa4"}).status, 0);
    EXPECT_EQ(store.getNameForProfile(store.getProfile()), "Rechnungen \xc2\xa0\xe2\x80\x94 \xc3\xa4");
}

TEST_F(ScriptingCommandsTest, TheLiveInterfaceIsTheTerminologyTheBundleDescribes)
{
    const Judged live = judge({"gdbus", "introspect", "--session", "--xml", "--dest", kName, "--object-path", kPath});
    ASSERT_EQ(live.status, 0) << live.output;
    const auto file = platform::Bundle::main().pathForResource(kName, "xml");
    ASSERT_TRUE(file);
    const std::set<std::string> expected = {
        "method ShowUI",          "method Scan out as",   "method Open in as out as out b out as", "method Quit",
        "signal Asking s",        "property Scanning b",  "property Processing b",
        "property GlobalOpenWith s", "property OpenWith s", "property FolderName s", "property FileName s",
        "property Source s",      "property Mode s",      "property ProfileName s", "property Rotation i",
        "property Resolution i",  "property Profile v",
    };
    EXPECT_EQ(terminology(testsupport::readFile(*file)), expected);
    EXPECT_EQ(terminology(live.output), expected);
}
