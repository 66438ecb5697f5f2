// The program `ondrel` as a user starts it: without files or scanner it
// serves until SIGTERM and exits 0, leaving its profiles in its defaults; its
// bridge server serves its own user only.

#include "PrivateBus.hpp"
#include "TestSupport.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/ipc/SocketDirectory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Worker threads of `pid` as the kernel names them: launching has reached them.
int workerThreads(pid_t pid)
{
    int count = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
            std::string name;
            count += std::getline(comm, name) && name.rfind("backgroundThrea", 0) == 0;
        }
        closedir(dir);
    }
    return count;
}

// Starts the program with its settings in `home` and `files` on its command
// line; answers its pid. With `capture`, its standard output goes to the file
// `capture`.out and its standard error to `capture`.err. It has the session
// bus `sessionBus`, or none.
pid_t launch(const testsupport::TempDir& home, const std::vector<std::string>& files = {},
             const std::string& capture = "", const std::string& sessionBus = "")
{
    const std::string program = testsupport::fromEnvironment("ONDREL_PROGRAM");
    std::vector<char*> argv{const_cast<char*>("ondrel")};
    for (const std::string& file : files)
        argv.push_back(const_cast<char*>(file.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
        setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
        setenv("HOME", home.path().c_str(), 1);  // documents go to its Documents, not the user's
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + home.file("no-bus")).c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS",
               (sessionBus.empty() ? "unix:path=" + home.file("no-session-bus") : sessionBus).c_str(), 1);
        unsetenv("ONDREL_BUNDLE");  // the program finds its own bundle
        if (!capture.empty()) {
            const int out = open((capture + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open((capture + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0)
                _exit(126);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// The profile names of a defaults file, as plistutil reads it.
std::vector<std::string> profileNames(const std::string& file, std::optional<std::int64_t>* current)
{
    const std::string xml = file + ".judged.xml";
    const auto judged = testsupport::run("plistutil -i " + testsupport::quoted(file) + " -o " +
                                         testsupport::quoted(xml) + " -f xml");
    EXPECT_EQ(judged.status, 0) << judged.output;
    const auto root = platform::readPlistFile(xml);
    std::vector<std::string> names;
    if (!root || !root->asDictionary())
        return names;
    const auto& top = *root->asDictionary();
    const auto currentEntry = top.find("currentProfile");
    *current = currentEntry == top.end() ? std::nullopt : currentEntry->second.asInteger();
    const auto profiles = top.find("profiles");
    if (profiles == top.end() || !profiles->second.asArray())
        return names;
    for (const auto& profile : *profiles->second.asArray()) {
        std::string name;
        if (const auto* fields = profile.asDictionary()) {
            const auto entry = fields->find("profileName");
            if (entry != fields->end() && entry->second.asString())
                name = *entry->second.asString();
        }
        names.push_back(name);
    }
    return names;
}

// The names of the factory profiles (English: the keys themselves).
std::vector<std::string> factoryNames()
{
    const auto list = platform::readPlistFile(testsupport::fromEnvironment("ONDREL_SOURCE_DIR") +
                                              "/resources/Profiles.plist");
    std::vector<std::string> names;
    for (const auto& profile : *list->asDictionary()->at("profiles").asArray())
        names.push_back(*profile.asDictionary()->at("profileName").asString());
    return names;
}

}  // namespace

TEST(Program, WithoutFilesOrScannerItServesUntilSigtermAndKeepsItsProfiles)
{
    testsupport::TempDir home;
    const testsupport::PrivateBus bus;
    const std::string defaults = home.file("config") + "/ondrel/org.ondrel.Ondrel.plist";
    std::vector<std::string> first;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first launch" : "second launch");
        const pid_t pid = launch(home, {}, "", bus.address());
        ASSERT_GT(pid, 0);
        // Still serving once launching has started the workers.
        for (int tries = 0; tries < 2000 && workerThreads(pid) < 2; ++tries)
            std::this_thread::sleep_for(10ms);
        EXPECT_GE(workerThreads(pid), 2);
        std::this_thread::sleep_for(100ms);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program ended by itself";
        kill(pid, SIGTERM);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);

        std::optional<std::int64_t> current;
        const auto names = profileNames(defaults, &current);
        EXPECT_EQ(names.size(), 9u);
        EXPECT_EQ(names, factoryNames());
        EXPECT_EQ(current, 0);
        if (run == 0)
            first = names;
        else
            EXPECT_EQ(names, first);
    }
}

TEST(Program, RunOnceWithAPageItLeavesProfilesThatPlistlibReads)
{
    testsupport::TempDir home;
    const std::string page = home.file("page.png");
    ASSERT_EQ(testsupport::run("convert -size 100x100 xc:white " + testsupport::quoted(page)).status, 0);
    const pid_t pid = launch(home, {page});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program quits once its files are done";

    const std::string defaults = home.file("config") + "/ondrel/org.ondrel.Ondrel.plist";
    const auto judged = testsupport::run(
        "python3 -c 'import plistlib, sys; p = plistlib.load(open(sys.argv[1], \"rb\")); "
        "c = p[\"profiles\"][p[\"currentProfile\"]]; "
        "print(len(p[\"profiles\"]), type(p[\"currentProfile\"]).__name__, "
        "*(type(c[k]).__name__ for k in (\"resolution\", \"source\", \"color\", \"tlx\", \"bry\", \"gamma2\")), "
        "*(type(e).__name__ for e in c[\"white-point2\"]))' " + testsupport::quoted(defaults),
        true);
    EXPECT_EQ(judged.status, 0) << judged.output;
    // Without a scanner the factory description stands in, and the
    // scan-settings model's keys are stored with the profile's.
    EXPECT_EQ(judged.output, "9 int int int int float float float int int int\n");
}

// A run over file arguments of which some were lost: it writes what it
// could, exits 1 and names the lost files on standard error; standard output
// lists the document it wrote.
TEST(Program, FilesItCannotReadFailTheRunAndAreNamed)
{
    testsupport::TempDir home;
    const std::string page = home.file("page.png");
    // A name that would forge a line and clear the screen is printed escaped.
    const std::string junk = home.file("junk\n\x1b[2Jondrel: forged \xff.png");
    ASSERT_EQ(testsupport::run("convert -size 100x100 xc:white " + testsupport::quoted(page)).status, 0);
    testsupport::writeFile(junk, "not an image");
    // A PDF whose one page is missing: pdfinfo counts it, nothing renders it.
    const std::string noPage = home.file("nopage.pdf");
    testsupport::writeFile(noPage, "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                   "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                                   "trailer << /Root 1 0 R >>\n%%EOF\n");
    const std::string capture = home.file("run");
    const pid_t pid = launch(home, {page, junk, noPage}, capture);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string errors = testsupport::readFile(capture + ".err");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << errors;
    EXPECT_THAT(errors, testing::HasSubstr(home.path() + "/junk\\n\\x1b[2Jondrel: forged \\xff.png: "
                                                         "no image in it can be read")) << errors;
    EXPECT_THAT(errors, testing::Not(testing::HasSubstr("\nondrel: forged"))) << errors;
    EXPECT_THAT(errors, testing::HasSubstr(noPage + ", image 1: the page has no pixels")) << errors;
    const std::string printed = testsupport::readFile(capture + ".out");
    ASSERT_FALSE(printed.empty()) << errors;
    const std::string document = printed.substr(0, printed.find('\n'));
    EXPECT_EQ(printed, document + "\n");
    EXPECT_THAT(testsupport::run("pdfinfo " + testsupport::quoted(document)).output,
                testing::ContainsRegex("Pages: +1\n"));
}

// Run as user nobody, the program registers its bundle's path in nobody's
// socket directory. Our client (root, whom the directory's permissions do
// not stop) reaches the socket, and the server closes the connection before
// it serves anything.
TEST(Program, ItsBridgeServerClosesConnectionsOfOtherUsers)
{
    constexpr uid_t kNobody = 65534;
    testsupport::TempDir home;
    ASSERT_EQ(chown(home.path().c_str(), kNobody, kNobody), 0);
    // Started without files, the program serves on nobody's session bus.
    const testsupport::PrivateBus bus("setpriv --reuid=65534 --regid=65534 --clear-groups");
    const std::string program = testsupport::fromEnvironment("ONDREL_PROGRAM");
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
        setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
        setenv("HOME", home.path().c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + home.file("no-bus")).c_str(), 1);
        unsetenv("ONDREL_BUNDLE");
        unsetenv("XDG_RUNTIME_DIR");
        // Nobody may read and search anything (the build tree), but is nobody.
        execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
               "--inh-caps=+dac_read_search", "--ambient-caps=+dac_read_search", program.c_str(), nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    char socketName[40];
    std::snprintf(socketName, sizeof socketName, "/%016llx.sock",
                  static_cast<unsigned long long>(platform::ipcNameHash(testsupport::fromEnvironment("ONDREL_BUNDLE"))));
    const std::string directory = "/tmp/ondrel-65534";
    const std::string socketPath = directory + socketName;
    struct stat info{};
    for (int tries = 0; tries < 2000 && lstat(socketPath.c_str(), &info) != 0; ++tries)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(lstat(socketPath.c_str(), &info), 0) << "no server at " << socketPath;
    ASSERT_EQ(lstat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, kNobody);

    // isScanning, framed by hand: an 8-byte length and the name with its NUL.
    const std::string frame = "0b00000000000000" + std::string("69735363616e6e696e6700");
    const auto client = testsupport::run("python3 " +
                                         testsupport::quoted(testsupport::fromEnvironment("ONDREL_SOURCE_DIR") +
                                                             "/tests/platform/ipc/ipc_client.py") +
                                         " --socket " + testsupport::quoted(socketPath) + " name raw:" + frame +
                                         " expect-closed", true);
    EXPECT_EQ(client.status, 0) << client.output;
    EXPECT_EQ(client.output, "closed\n");

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(lstat(socketPath.c_str(), &info), 0);  // the server removed its socket
}
