// Desktop applications: desktop entries made for the test, whose program
// records the arguments it receives, judge what reaches a started program.
//
// GIO reads the XDG directories once per process, so the suite lays out its
// entries and points the XDG variables at them before its first GIO call.

#include "platform/launch/ApplicationPanel.hpp"
#include "platform/launch/Applications.hpp"
#include "platform/ui/Responder.hpp"

#include "FoundationTestSupport.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

using namespace std::chrono_literals;

// The fixture is built once for the whole suite: the tests share one folder of entries and one set
// of variables. They stay independent only because recorded() removes each output it reads, so a
// test that starts a program should collect its output before it ends.
class LaunchTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = new TempDir("/tmp");
        const std::string root = folder->path();
        // A parent comes before its child in this list, since mkdir makes a single level: "/data"
        // has to exist before "/data/applications".
        for (const char* sub : {"/data", "/data/applications", "/sysdata", "/config", "/sysconfig", "/out"})
            mkdir((root + sub).c_str(), 0755);
        // Writes its arguments, one per line, to the file named first.
        writeFile(root + "/record.py", "#!/usr/bin/python3\nimport sys\n"
                                       "open(sys.argv[1] + '.tmp', 'w').write('\\n'.join(sys.argv[2:]))\n"
                                       "import os\nos.rename(sys.argv[1] + '.tmp', sys.argv[1])\n");
        // The entries name this script directly in Exec, so it needs its execute bits; GIO does
        // not load an entry whose program it cannot find as an executable.
        chmod((root + "/record.py").c_str(), 0755);
        // Supplies the group header and the type, so a body starts straight at its Name key.
        auto entry = [&](const std::string& id, const std::string& body) {
            writeFile(root + "/data/applications/" + id, "[Desktop Entry]\nType=Application\n" + body);
        };
        // The first argument is the output file and is not recorded; what %f expands to is.
        // Opening /tmp/x/a.pdf should leave exactly "/tmp/x/a.pdf" in out/viewer. The German name
        // must not show up under the C locale set below.
        entry("ondrel-test-viewer.desktop", "Name=Test Viewer\nName[de]=Testbetrachter\n"
                                            "Exec=" + root + "/record.py " + root + "/out/viewer %f\n");
        entry("ondrel-test-browser.desktop", "Name=Test Browser\nMimeType=x-scheme-handler/https;\n"
                                             "Exec=" + root + "/record.py " + root + "/out/browser %u\n");
        // Its program exists, so NoDisplay alone is what keeps this entry out of the list.
        entry("ondrel-test-hidden.desktop", "Name=Hidden Helper\nNoDisplay=true\nExec=/bin/true %f\n");
        entry("ondrel-test-ghost.desktop", "Name=Ghost\nExec=/nonexistent/ondrel-ghost %f\n");
        // A viewer run in a terminal, and one for plain text.
        entry("ondrel-test-console.desktop", "Name=Test Console\nTerminal=true\nMimeType=text/markdown;application/pdf;\n"
                                             "Exec=" + root + "/record.py " + root + "/out/console %f\n");
        entry("ondrel-test-pager.desktop", "Name=Test Pager\nMimeType=text/plain;\n"
                                           "Exec=" + root + "/record.py " + root + "/out/pager %f\n");
        // The defaults decide which viewer is tried first: Markdown and PDF go to the terminal
        // program, which makes them the cases that need a fallback.
        writeFile(root + "/config/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/https=ondrel-test-browser.desktop\n"
                  "text/markdown=ondrel-test-console.desktop\napplication/pdf=ondrel-test-console.desktop\n"
                  "text/plain=ondrel-test-pager.desktop\n");
        // The types of the files shown, and Markdown as a kind of plain text,
        // as the desktop's type database has them.
        mkdir((root + "/sysdata/mime").c_str(), 0755);
        // Each line is weight, type and pattern, so README.md resolves to text/markdown by its
        // name alone.
        writeFile(root + "/sysdata/mime/globs2", "50:text/markdown:*.md\n50:text/plain:*.txt\n50:application/pdf:*.pdf\n");
        // The first type is a kind of the second. This lets a Markdown file fall back to the
        // plain-text viewer, while a PDF has no such link.
        writeFile(root + "/sysdata/mime/subclasses", "text/markdown text/plain\n");
        // Comes last, when the entries are in place. The c_str() pointers belong to temporaries
        // that live until the end of this statement; moving the list into a named variable first
        // would leave them dangling.
        environment = new foundationtest::ScopedEnvironment(
            {{"XDG_DATA_HOME", (root + "/data").c_str()}, {"XDG_DATA_DIRS", (root + "/sysdata").c_str()},
             {"XDG_CONFIG_HOME", (root + "/config").c_str()}, {"XDG_CONFIG_DIRS", (root + "/sysconfig").c_str()},
             {"LANGUAGE", nullptr}, {"LC_ALL", "C"}, {"GIO_USE_VFS", "local"}});
    }

    static void TearDownTestSuite()
    {
        // Reverse order of creation: the variables' guard goes while the folder they name still
        // exists.
        delete environment;
        delete folder;
    }

    static std::string entryPath(const std::string& id) { return folder->path() + "/data/applications/" + id; }
    static std::string output(const std::string& name) { return folder->path() + "/out/" + name; }

    // The arguments the recorder wrote to `name`, once it has run.
    static std::string recorded(const std::string& name)
    {
        const std::string path = output(name);
        // Waits up to about ten seconds (1000 rounds of 10 ms), because the program runs on its
        // own after the launch call. Seeing the file is enough to read it: the script writes under
        // a .tmp name and renames it, so the final name never holds half an output.
        for (int i = 0; i < 1000 && access(path.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(10ms);
        // A program that never ran yields a text no test expects, so the caller's comparison fails
        // with a readable reason.
        std::string arguments = access(path.c_str(), F_OK) == 0 ? readFile(path) : "(the program never ran)";
        // Without this the next call would find the old file at once and return stale arguments;
        // the first test reads "viewer" eight times.
        unlink(path.c_str());
        return arguments;
    }

    static TempDir* folder;
    static foundationtest::ScopedEnvironment* environment;
};

TempDir* LaunchTest::folder = nullptr;
foundationtest::ScopedEnvironment* LaunchTest::environment = nullptr;

TEST_F(LaunchTest, TheFileReachesTheProgramAsOneArgument)
{
    const TempDir documents("/tmp");
    // Each name holds characters that a shell, the Exec quoting or the field code expansion could
    // split or replace.
    const char* names[] = {
        "My Scan; page 1.pdf",
        "quote ' and \"double\" \\ back.pdf",
        "$(touch pwned) `touch pwned` & touch pwned.pdf",
        "%f %u field codes.pdf",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string file = documents.file(name);
        writeFile(file, "%PDF-1.4\n");
        // An application may be given as the path of its entry or as its desktop id; both must
        // lead to the same launch.
        for (const std::string& application : {entryPath("ondrel-test-viewer.desktop"), std::string("ondrel-test-viewer.desktop")}) {
            const auto result = platform::openFileWithApplication(application, file);
            EXPECT_TRUE(result) << result.message;
            // Arguments are joined by line breaks, so a name split at its blanks or an extra
            // argument would break this equality.
            EXPECT_EQ(recorded("viewer"), file);
        }
    }
    // A shell running the embedded commands would leave "pwned" in the working directory or beside
    // the document; both are checked.
    EXPECT_NE(access("pwned", F_OK), 0);
    EXPECT_NE(access(documents.file("pwned").c_str(), F_OK), 0);
}

TEST_F(LaunchTest, AnApplicationThatCannotStartGivesAFailureCode)
{
    struct Case {
        const char* why;
        std::string application;
        int code;
    };
    const std::string notExecutable = folder->path() + "/plain.desktop";
    // Exec names the output folder, which has execute bits (0755) but is no program, so a look at
    // the permissions alone would accept it.
    writeFile(notExecutable, "[Desktop Entry]\nType=Application\nName=Plain\nExec=" + folder->path() + "/out %f\n");
    const Case cases[] = {
        {"the entry's program is missing", entryPath("ondrel-test-ghost.desktop"), platform::kLaunchApplicationNotFound},
        {"the program is a folder", notExecutable, platform::kLaunchApplicationNotFound},
        {"no such entry file", folder->path() + "/none.desktop", platform::kLaunchApplicationNotFound},
        {"no such desktop id", "ondrel-test-none.desktop", platform::kLaunchApplicationNotFound},
        {"not a desktop entry", folder->path() + "/record.py", platform::kLaunchApplicationNotFound},
        {"nothing chosen", "", platform::kLaunchApplicationNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto result = platform::openFileWithApplication(c.application, "/tmp/scan.pdf");
        EXPECT_EQ(result.code, c.code);
        EXPECT_FALSE(result.message.empty());
    }
}

TEST_F(LaunchTest, InstalledApplicationsAreListedByName)
{
    std::vector<platform::DesktopApplication> ours;
    // Keeps the ids that start with the test's prefix; rfind with position 0 can match only at the
    // beginning.
    for (const auto& application : platform::installedApplications())
        if (application.id.rfind("ondrel-test-", 0) == 0)
            ours.push_back(application);
    // The hidden entry is not offered, nor the one whose program is missing.
    ASSERT_EQ(ours.size(), 4u);
    // The order is by name, not by creation: the viewer's entry was written first and comes last.
    EXPECT_EQ(ours[0].name, "Test Browser");
    EXPECT_EQ(ours[0].id, "ondrel-test-browser.desktop");
    EXPECT_EQ(ours[0].path, entryPath("ondrel-test-browser.desktop"));
    EXPECT_EQ(ours[1].name, "Test Console");
    EXPECT_EQ(ours[2].name, "Test Pager");
    EXPECT_EQ(ours[3].name, "Test Viewer");
    EXPECT_EQ(ours[3].path, entryPath("ondrel-test-viewer.desktop"));

    EXPECT_EQ(platform::applicationDisplayName(entryPath("ondrel-test-viewer.desktop")), "Test Viewer");
    EXPECT_EQ(platform::applicationDisplayName("ondrel-test-browser.desktop"), "Test Browser");
    // An entry that cannot be loaded has an empty name.
    EXPECT_EQ(platform::applicationDisplayName(folder->path() + "/none.desktop"), "");
}

TEST_F(LaunchTest, OnlyHttpsAddressesOpenInTheBrowser)
{
    // The blank, "&" and ";" must arrive unescaped and in one piece.
    const std::string address = "https://updates.example.org/Ondrel 2.0.tar?v=1&x=a;b";
    const auto opened = platform::openWebAddress(address);
    EXPECT_TRUE(opened) << opened.message;
    EXPECT_EQ(recorded("browser"), address);

    // Besides other schemes, the list has one that merely begins with the letters of https, and a
    // proper address spoiled by a leading blank.
    for (const char* refused : {"file:///etc/passwd", "http://updates.example.org/", "javascript:alert(1)",
                                "HTTPS-like://x", " https://leading.blank/"}) {
        SCOPED_TRACE(refused);
        const auto result = platform::openWebAddress(refused);
        EXPECT_EQ(result.code, platform::kLaunchRefusedAddress);
    }
    // A launch would be asynchronous, so a wrongly started browser gets a moment to write. The
    // earlier output was removed by recorded(), so a file found now could only come from a refused
    // address.
    std::this_thread::sleep_for(100ms);
    EXPECT_NE(access(output("browser").c_str(), F_OK), 0) << "a refused address reached the browser";
}

// A file is shown by the desktop's application for its type; where that
// one cannot start (it runs in a terminal, and the desktop has none), by the
// plain-text viewer for a text file, else by the browser.
TEST_F(LaunchTest, AFileIsShownWhereTheDesktopsViewerCannotStart)
{
    const TempDir documents("/tmp");
    struct Case {
        const char* why;
        const char* name;
        const char* shownBy;  // the recorder's output
    };
    const Case cases[] = {
        {"Markdown, whose viewer needs a terminal", "README.md", "pager"},
        {"plain text", "notes.txt", "pager"},
        {"a PDF, whose only viewer needs a terminal", "scan.pdf", "browser"},
    };
    // No terminal anywhere on the path.
    const foundationtest::ScopedEnvironment noTerminal({{"PATH", documents.path().c_str()}});
    // PATH now holds just the documents folder, yet the recorder still starts, since Exec and the
    // script's interpreter line are absolute paths.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string file = documents.file(c.name);
        writeFile(file, "text\n");
        const auto shown = platform::showFile(file);
        EXPECT_TRUE(shown) << shown.message;
        EXPECT_EQ(recorded(c.shownBy), file);
    }
    // Gives a console viewer started by mistake time to leave its output before the check.
    std::this_thread::sleep_for(100ms);
    EXPECT_NE(access(output("console").c_str(), F_OK), 0) << "the terminal's viewer ran without a terminal";
}

TEST_F(LaunchTest, TheApplicationPanelChoosesByName)
{
    const std::string viewer = entryPath("ondrel-test-viewer.desktop");
    auto panel = std::make_shared<platform::ApplicationPanel>("Open with");
    {
        platform::Responder responder([](const std::string& what) { ADD_FAILURE() << what; });
        // The two expectations answer the two runModal calls in turn: the first picks an entry and
        // accepts, the second cancels through button 1.
        responder.expect({.title = "Open with", .act = [](platform::Window& window) {
                              auto& applications = dynamic_cast<platform::ApplicationPanel&>(window);
                              // Nothing was proposed, so no application may be preselected.
                              EXPECT_EQ(applications.applicationPopUp()->indexOfSelectedItem(), -1);
                              EXPECT_TRUE(applications.applicationPopUp()->selectItemWithTitle("Test Viewer"));
                          }});
        responder.expect({.title = "Open with", .button = 1});
        const auto chosen = panel->runModal("");
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->path, viewer);
        EXPECT_EQ(chosen->name, "Test Viewer");
        // Cancelling returns nothing even though an application was proposed.
        EXPECT_FALSE(panel->runModal(viewer));  // cancelled
    }
    // Headless: the proposed application, and none when none was proposed
    // or it is no longer installed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(panel->runModal(viewer)->path, viewer);
    EXPECT_FALSE(panel->runModal(""));
    EXPECT_FALSE(panel->runModal(folder->path() + "/none.desktop"));
    // Ends the capture and drops the text; its wording is not tested.
    testing::internal::GetCapturedStderr();
}

}  // namespace
