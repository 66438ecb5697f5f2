// Crash logs and reports: a test child that crashes leaves its log, the next
// launch offers the newest log once, and the report reaches a loopback HTTPS
// server as form data that python3's email parser splits into its parts.

#include "app/services/CrashReporter.hpp"

#include "HttpsTestServer.hpp"
#include "app/services/HttpsRequest.hpp"
#include "app/services/MultipartForm.hpp"
#include "app/services/ServerSettings.hpp"
#include "platform/ui/Responder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testing::HasSubstr;

namespace {

// Plays a user and a server against the crash reporter. A log comes from a forked child that
// crashes or is written by hand, offer() then lets a new reporter look through the log folder, and
// a scripted user reads and answers the dialog. Because offer() builds a new reporter on each
// call, what carries over from one offer to the next lies in the defaults and the log folder,
// chiefly the time of the last offered log. The plain tests at the end need no fixture: they check
// the upload's time-out, the form encoding and the removal of personal details on fixed inputs.
constexpr const char* kProcess = "crashchild";

// Runs a child that installs the handler and dies of SIGSEGV; answers its wait status.
int crashChild(const std::string& folder)
{
    // The child is a copy of the whole test program, so it must end by the signal or by _exit:
    // returning would run the remaining tests a second time, and exit would flush stdio buffers
    // copied from the parent. The two exit codes tell the failures apart in the raw wait status: 3
    // shows as 768 (3 * 256), 4 as 1024.
    const pid_t child = fork();
    if (child == 0) {
        if (!installCrashHandler(folder, kProcess))
            _exit(3);
        raise(SIGSEGV);
        _exit(4);  // the signal must have ended the child
    }
    int status = 0;
    // Waits for the child's end, so the log is complete when the caller reads it and two crashes
    // in a row cannot mix their writes.
    waitpid(child, &status, 0);
    return status;
}

// Sets access and modification time to a whole second. Call it after the last write to the file,
// since a write sets the modification time anew. A failed assertion here leaves just this helper;
// the calling test runs on.
void setTime(const std::string& path, time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The search resumes one character after a match, so overlapping matches would count too. The
// separator cannot overlap itself because its line feed comes last: a line of twelve stars still
// counts once.
std::size_t count(const std::string& text, const std::string& word)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

class CrashReporterTest : public testing::Test
{
protected:
    // The log folder is named here but not made. Tests that write logs by hand call mkdir first;
    // the test that crashes a child does not, and so relies on the handler to make it.
    CrashReporterTest() : defaults(scratch.file("defaults.plist")), logs(scratch.file("crash"))
    {
        defaults.setObject(kReportServerKey, server.address());
        defaults.setObject(kServerCaFileKey, server.caFile());
    }

    CrashReporter reporter()
    {
        return CrashReporter(defaults, platform::Bundle::main(), logs, kProcess, personal);
    }

    struct Offered {
        std::optional<std::string> shown;  // the problem details; nothing when no dialog came
        std::string statement;             // what the dialog says of the report
        std::vector<platform::DialogRecord> dialogs;
    };

    // Offers the logs with a user who does `act` in the dialog and then
    // closes it; `more` answers the dialogs that may come meanwhile.
    Offered offer(const std::function<void(CrashReporter&, platform::Window&)>& act = {},
                  std::vector<platform::DialogAnswer> more = {})
    {
        // Must exist before checkForCrashLogs runs: without a responder the process counts as
        // headless and no dialog comes. It goes away when offer() returns, so code outside offer()
        // is headless again.
        platform::Responder responder([](const std::string& what) { ADD_FAILURE() << "unexpected dialog: " << what; });
        CrashReporter crash = reporter();
        Offered offered;
        // The lambda holds references to locals of offer(). That works because checkForCrashLogs,
        // called below in the same scope, runs the dialog to its end before it returns.
        responder.expect({.title = "Problem Report", .button = 1, .act = [&](platform::Window& window) {
                              // The texts are read before `act`, which may press the report button
                              // and so close the dialog. If no dialog comes, this line does not
                              // run and `shown` stays empty, which is how the tests recognise that
                              // nothing was offered.
                              offered.shown = crash.problemDetailsView()->string();
                              offered.statement = crash.statementView()->string();
                              if (act)
                                  act(crash, window);
                          }});
        for (platform::DialogAnswer& answer : more)
            responder.expect(std::move(answer));
        crash.checkForCrashLogs();
        offered.dialogs = responder.records();
        return offered;
    }

    // The order of these members matters: the constructor takes paths from `scratch` and addresses
    // from `server`, so both must be declared before `defaults` and `logs`. The folder is also
    // destroyed last, after the objects that use files in it.
    testsupport::TempDir scratch;
    HttpsTestServer server;
    platform::UserDefaults defaults;
    const std::string logs;
    // Made-up values instead of this machine's own, so a test can put them in a log and know
    // exactly what must be replaced.
    PersonalDetails personal{"/home/alice", "scanhost", "0123456789abcdef0123456789abcdef"};
};

TEST_F(CrashReporterTest, TwoCrashesLeaveOneLogAndTheLastReportIsOfferedOnce)
{
    for (int i = 0; i < 2; ++i) {
        const int status = crashChild(logs);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    }
    const std::string log = testsupport::readFile(logs + "/crashchild.crash");
    // Two separators mean that the second crash was appended to the log of the first and did not
    // replace it.
    EXPECT_EQ(count(log, "**********\n"), 2u) << log;
    EXPECT_EQ(count(log, "Signal: 11 (SIGSEGV)\n"), 2u) << log;
    EXPECT_THAT(log, HasSubstr("Backtrace:\n"));
    EXPECT_EQ(testsupport::folderEntries(logs), std::vector<std::string>{"crashchild.crash"});

    // The second report only: the text after the last separator.
    const std::string last = log.substr(log.rfind("**********\n") + 11);
    // The expected text begins 11 characters after the last separator's start: ten stars and the
    // line feed.
    const Offered offered = offer();
    EXPECT_EQ(offered.shown, last);
    // In the English the catalogue mends.
    EXPECT_THAT(offered.statement, testing::StartsWith("Your personal information is not sent with this report."));
    struct stat info {};
    ASSERT_EQ(stat((logs + "/crashchild.crash").c_str(), &info), 0);
    // The offered log is remembered by its modification time in whole seconds, not by its name or
    // content.
    EXPECT_EQ(defaults.integerForKey(kLastCrashReportKey), info.st_mtim.tv_sec);
    // Offered once, whether or not it was sent.
    EXPECT_FALSE(offer().shown);
}

TEST_F(CrashReporterTest, TheNewestLogIsOfferedAndTheFirstFoundOfEqualTimes)
{
    mkdir(logs.c_str(), 0700);
    const std::string first = logs + "/crashchild-a.crash";
    const std::string second = logs + "/crashchild-b.crash";
    const std::string other = logs + "/otherprogram.crash";
    // The second name is written first, so the order of creation cannot explain why the first name
    // wins at equal times.
    testsupport::writeFile(second, "**********\nfrom b\n");
    testsupport::writeFile(first, "old\n**********\n\n\nfrom a\n\nend\n");
    testsupport::writeFile(other, "**********\nnot ours\n");
    setTime(first, 2000000000);
    setTime(second, 2000000000);
    // The newest of the three, so it would win if the program's name at the start of the file name
    // did not count.
    setTime(other, 2100000000);
    // Leading empty lines are skipped, later ones kept.
    EXPECT_EQ(offer().shown, "from a\n\nend\n");

    // The first offer stored 2000000000, so this file, with the same time, would no longer count
    // as new. One second more puts it past the stored time, and the offer after that finds nothing
    // newer than 2000000001.
    setTime(second, 2000000001);
    EXPECT_EQ(offer().shown, "from b\n");
    EXPECT_FALSE(offer().shown);
}

TEST_F(CrashReporterTest, NothingIsOfferedWithoutAServerOrHeadless)
{
    mkdir(logs.c_str(), 0700);
    testsupport::writeFile(logs + "/crashchild.crash", "**********\nboom\n");
    defaults.removeObjectForKey(kReportServerKey);
    EXPECT_FALSE(offer().shown);
    defaults.setObject(kReportServerKey, server.address());
    // Headless: no responder, so nobody could answer the dialog.
    reporter().checkForCrashLogs();
    // Zero is what a missing number reads as: neither attempt above marked the log as offered.
    // That is why the same log still comes up below, once there is both a server and a user.
    EXPECT_EQ(defaults.integerForKey(kLastCrashReportKey), 0);
    EXPECT_EQ(offer().shown, "boom\n");
}

// The posted body split by python3's email parser: one file per part, named
// by the part's field name, and the number of parts.
const char* const kSplitForm = R"PY(
import email.parser, email.policy, os, sys
folder = sys.argv[1]
content_type = open(os.path.join(folder, "type")).read()
body = open(os.path.join(folder, "body"), "rb").read()
message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
    b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
parts = list(message.iter_parts())
for part in parts:
    name = part.get_param("name", header="content-disposition")
    with open(os.path.join(folder, "part-" + name), "wb") as f:
        f.write(part.get_payload(decode=True))
print(len(parts), message.defects)
)PY";

TEST_F(CrashReporterTest, TheReportIsPostedAsFormDataThatParsesIntoItsThreeTexts)
{
    mkdir(logs.c_str(), 0700);
    testsupport::writeFile(logs + "/crashchild.crash",
                           "**********\nSignal: 11\nin /home/alice/scans/x.pdf on scanhost\n"
                           "Serial Number: SN-778899\nmachine 0123456789abcdef0123456789abcdef\n");
    // The comment holds the old fixed boundary and bare line feeds.
    const std::string comment = "It crashed.\n--0xKhTmLbOuNdArY\nContent-Disposition: form-data; name=\"x\"\n\n"
                                "--0xKhTmLbOuNdArY--\nÜmlaut";
    std::string systemShown;
    // Starts with the value that fails the test, so a lambda that did not get as far as the button
    // cannot pass for a closed dialog. The test of a refused report starts with false for the same
    // reason.
    bool openAfterReport = true;
    const auto shown = offer([&](CrashReporter& crash, platform::Window& window) {
        systemShown = crash.systemDetailsView()->string();
        crash.commentView()->setString(comment);
        // The upload is over when the click returns, so the window's state can be read on the next
        // line.
        crash.reportButton()->performClick();
        openAfterReport = window.isVisible();
    }).shown;
    ASSERT_TRUE(shown);
    EXPECT_FALSE(openAfterReport) << "a report answered OK closes the dialog";
    // What was shown is what is sent, without the personal details.
    EXPECT_EQ(*shown, "Signal: 11\nin ~/scans/x.pdf on (removed)\nSerial Number: (removed)\nmachine (removed)\n");
    EXPECT_THAT(systemShown, HasSubstr("Linux"));
    EXPECT_THAT(systemShown, HasSubstr("Architecture:"));  // lscpu

    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_THAT(requests[0], testing::StartsWith("POST /report.cgi "));
    EXPECT_THAT(requests[0], testing::EndsWith(" (Linux) VeltCrashReporter/0.2"));
    EXPECT_THAT(server.postedContentType(), testing::StartsWith("multipart/form-data; boundary="));

    const std::string split = scratch.file("split");
    mkdir(split.c_str(), 0700);
    testsupport::writeFile(split + "/type", server.postedContentType());
    testsupport::writeFile(split + "/body", server.postedBody());
    testsupport::writeFile(split + "/split.py", kSplitForm);
    const auto parsed = testsupport::run("python3 " + testsupport::quoted(split + "/split.py") + " " +
                                         testsupport::quoted(split), true);
    ASSERT_EQ(parsed.status, 0) << parsed.output;
    // The script prints the number of parts and the parser's list of defects. Had the boundary
    // been the text inside the comment, the comment would have been cut after its first line and
    // the count would differ.
    EXPECT_EQ(parsed.output, "3 []\n");
    // Compared byte for byte: the bare line feeds must not become CR LF, and the two UTF-8 bytes
    // of the umlaut must arrive unchanged.
    EXPECT_EQ(testsupport::readFile(split + "/part-comment"), comment);
    EXPECT_EQ(testsupport::readFile(split + "/part-problemDetails"), *shown);
    EXPECT_EQ(testsupport::readFile(split + "/part-systemDetails"), systemShown);
}

TEST_F(CrashReporterTest, AnAnswerOtherThanOkLeavesTheDialogOpen)
{
    mkdir(logs.c_str(), 0700);
    testsupport::writeFile(logs + "/crashchild.crash", "**********\nboom\n");
    // One line feed is enough to make the answer differ from OK: the reply is compared whole, not
    // by its beginning.
    server.setAnswer("OK\n");
    bool openAfterReport = false;
    const auto records = offer(
                             [&](CrashReporter& crash, platform::Window& window) {
                                 crash.reportButton()->performClick();
                                 openAfterReport = window.isVisible();
                             },
                             {{.title = "Submission failed"}})
                             .dialogs;
    EXPECT_TRUE(openAfterReport);
    // The records also hold the report dialog itself, so the failure is looked up by title and not
    // by position.
    const auto failed = std::find_if(records.begin(), records.end(),
                                     [](const platform::DialogRecord& r) { return r.title == "Submission failed"; });
    ASSERT_NE(failed, records.end());
    EXPECT_EQ(failed->informativeText,
              "Your report could not be submitted (unexpected server response). Please try again later.");
}

// A server that takes the connection and never answers cannot hold the
// upload longer than its time-out.
TEST(HttpsRequest, ASilentServerTimesOut)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    // The port stays zero from the initialisation, so bind picks a free one and getsockname below
    // reads back which. This keeps parallel test runs from colliding.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    // Nothing ever calls accept. The kernel completes the connection from the backlog by itself,
    // so the client connects and then waits for a TLS answer that does not come.
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    HttpsRequest request;
    request.address = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/report.cgi";
    request.body = "x";
    request.timeout = std::chrono::seconds(1);
    const auto start = std::chrono::steady_clock::now();
    const HttpsAnswer answer = performHttpsRequest(request);
    EXPECT_FALSE(answer.ok);
    EXPECT_THAT(answer.error, HasSubstr("timed out"));
    // Far above the one-second time-out, to leave room for a busy machine, yet low enough to catch
    // a request that ignores it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    close(listener);
}

TEST(MultipartForm, TheBoundaryIsDrawnAgainWhileAValueHoldsIt)
{
    const FormFields fields = {{"a", "x--first-y"}, {"b", "second"}};
    const std::vector<std::string> draws = {"first", "second", "third"};
    std::size_t next = 0;
    // "first" occurs inside the value of a and "second" is the whole value of b, so both are
    // rejected and the third draw is taken. A fourth draw would throw from at() and fail the test.
    EXPECT_EQ(chooseFormBoundary(fields, [&] { return draws.at(next++); }), "third");

    const std::string boundary = randomFormBoundary();
    EXPECT_EQ(boundary.size(), 32u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(boundary, randomFormBoundary());

    // The fields are given as b, a and come out as a, b, in the order of their names. The value
    // "1\n" keeps its own line feed, and the CR LF after it belongs to the delimiter.
    EXPECT_EQ(generateFormData({{"b", "2"}, {"a", "1\n"}}, "B"),
              "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\n\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n--B--\r\n");
}

TEST(PersonalDetails, AreTakenOutOfReportTexts)
{
    const PersonalDetails details{"/home/al", "scanner-pc", "feedface"};
    // The home folder, host name and id match as whole names: "/home/al" leaves "/home/alice"
    // alone, and a hyphen before the host name makes it another name. Serial and UUID lines keep
    // their label up to the colon or equals sign and lose the rest, with one space put between;
    // "serial XY" has no such sign, so the whole line goes. "serialize" is a different word and
    // stays.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"/home/al/x and /home/al", "~/x and ~"},
        {"/home/alice/x stays", "/home/alice/x stays"},
        {"Linux scanner-pc 6.1.0 x86_64", "Linux (removed) 6.1.0 x86_64"},
        {"my-scanner-pc is another", "my-scanner-pc is another"},
        {"Serial Number:  XY12\nUUID: 1-2\nid feedface\n", "Serial Number: (removed)\nUUID: (removed)\nid (removed)\n"},
        {"serial XY", "(removed)"},
        {"Flags: fpu serialize", "Flags: fpu serialize"},
        {"ID_SERIAL=abc", "ID_SERIAL= (removed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(withoutPersonalDetails(c.text, details), c.expected);
    }
}

}  // namespace
