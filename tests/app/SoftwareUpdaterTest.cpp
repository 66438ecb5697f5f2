// The update check against a loopback HTTPS server: what each feed offers,
// the request the server sees, feeds that try to reach further, and the
// failures the user is shown.

#include "app/services/SoftwareUpdater.hpp"

#include "HttpsTestServer.hpp"
#include "MainLoop.hpp"
#include "app/services/HtmlText.hpp"
#include "app/services/ServerSettings.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/ui/Responder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace std::chrono_literals;
using testing::HasSubstr;

namespace {

// The running application of these tests: a name with a space.
constexpr const char* kBundleName = "Ondrel Test";
// The version goes into the test bundle's Info.plist and into the feeds. The updater looks for the
// entry carrying it to tell newer entries from the rest.
constexpr const char* kVersion = "2.1";
// The path is registered with a plain space, although the request arrives with %20 in its place.
constexpr const char* kFeedPath = "/Ondrel Test/seed-Darwin.xml";

struct Entry {
    std::string version;
    std::string file;
    std::string changes;
};

// Change notes are HTML carried as text inside a property list, so their markup must survive one
// round of XML parsing. Escaping the opening bracket and the ampersand is enough for element text,
// and an entity already in the notes comes back as that entity, not as its character.
std::string xmlEscaped(const std::string& text)
{
    std::string out;
    for (const char c : text)
        out += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    return out;
}

// The entries keep the order given, which matters because the updater goes by position. Only the
// changes are escaped, so a version or file passed here must hold neither an opening bracket nor
// an ampersand.
std::string feed(const std::vector<Entry>& entries)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>";
    for (const Entry& e : entries)
        xml += "<dict><key>Version</key><string>" + e.version + "</string><key>File</key><string>" + e.file +
               "</string><key>Changes</key><string>" + xmlEscaped(e.changes) + "</string></dict>";
    return xml + "</array></plist>\n";
}

// Each test gets its own bundle, defaults file and HTTPS server. The order of the members matters:
// the scratch folder comes before the defaults stored in it, and the updater comes last so that it
// is destroyed before the objects it was built from.
class SoftwareUpdaterTest : public testing::Test
{
protected:
    SoftwareUpdaterTest() : defaults(scratch.file("defaults.plist"))
    {
        const std::string contents = scratch.file("Test.app/Contents");
        // mkdir creates one level at a time, so the bundle's folder has to exist before its
        // Contents.
        mkdir(scratch.file("Test.app").c_str(), 0700);
        mkdir(contents.c_str(), 0700);
        platform::writePlistFile(contents + "/Info.plist",
                                 platform::PlistValue(platform::PlistDictionary{
                                     {"CFBundleName", kBundleName}, {"CFBundleVersion", kVersion}}));
        // The bundle is optional because it can be opened only after its Info.plist has been
        // written, which is too late for the initialiser list.
        bundle.emplace(*platform::Bundle::atPath(scratch.file("Test.app")));
        // The address ends in a slash, yet the request expected below has a single slash before
        // the bundle's name, so the updater must not double it when it joins the two.
        defaults.setObject(kUpdateServerKey, server.address() + "/");
        // The test server's certificate is accepted through this CA file. One test swaps the
        // setting to make the connection fail.
        defaults.setObject(kServerCaFileKey, server.caFile());
        // Instead of launching anything, the opener notes the address and returns a default
        // result, so tests can see exactly what would have been opened.
        updater = std::make_unique<SoftwareUpdater>(defaults, *bundle, [this](const std::string& address) {
            opened.push_back(address);
            return platform::LaunchResult{};
        });
    }

    // Checks and serves the main loop until the answer has been evaluated.
    void check(bool verbose)
    {
        // The check only starts here, and its answer arrives through the main loop. If it never
        // ends, the assertion leaves this helper, not the test that called it.
        updater->checkForUpdates(verbose);
        ASSERT_TRUE(testsupport::serveMainUntil([&] { return !updater->isChecking(); }, platform::kDefaultRunLoopMode))
            << "the check did not end";
    }

    // The records add up over a test, so a second alert is expected at a count of 2 and index 1.
    std::vector<platform::DialogRecord> alerts() const { return responder.records(); }

    testsupport::TempDir scratch;
    HttpsTestServer server;
    platform::UserDefaults defaults;
    std::optional<platform::Bundle> bundle;
    // Answers must be queued with expect before the step that opens the dialog. A dialog without
    // one fails the test, which is how silent checks are held to their silence.
    platform::Responder responder{[](const std::string& what) { ADD_FAILURE() << "unexpected dialog: " << what; }};
    std::vector<std::string> opened;
    std::unique_ptr<SoftwareUpdater> updater;
};

TEST_F(SoftwareUpdaterTest, RunningVersionFirstIsUpToDate)
{
    // The running version stands first, so nothing precedes it and nothing is newer. The 2.0 entry
    // after it is ignored.
    server.serve(kFeedPath, feed({{kVersion, "https://example.invalid/2.1.tar", "this one"},
                                  {"2.0", "https://example.invalid/2.0.tar", "older"}}));
    check(false);
    EXPECT_TRUE(alerts().empty()) << "a silent check reports no update";
    EXPECT_FALSE(updater->updateWindow()->isVisible());

    responder.expect({.title = "You are up to date."});
    check(true);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].informativeText, "There is no newer software update available.");
    EXPECT_FALSE(updater->newestVersion());
    EXPECT_FALSE(updater->updateWindow()->isVisible());

    // The feed's address has the space as %20, and the User-Agent names the
    // bundle, its version and the system.
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "GET /Ondrel%20Test/seed-Darwin.xml Ondrel Test/2.1 (Linux) VeltSoftwareUpdate/0.4");
}

// Both entries have higher numbers than 2.1, but without the running version in the list there is
// no point up to which entries count as newer. The user is told the same as when up to date, not
// shown an error.
TEST_F(SoftwareUpdaterTest, FeedWithoutTheRunningVersionOffersNothing)
{
    server.serve(kFeedPath, feed({{"3.0", "https://example.invalid/3.0.tar", "a"},
                                  {"2.5", "https://example.invalid/2.5.tar", "b"}}));
    responder.expect({.title = "You are up to date."});
    check(true);
    EXPECT_EQ(alerts().size(), 1u);
    EXPECT_FALSE(updater->newestVersion());
    EXPECT_FALSE(updater->updateWindow()->isVisible());
}

TEST_F(SoftwareUpdaterTest, NewerEntriesAreShownNewestFirstAndTheFirstFileIsOffered)
{
    // The entries before 2.1 are the newer ones, here 3.0 and 2.5. The running entry and those
    // after it must leave no trace in the window.
    server.serve(kFeedPath, feed({{"3.0", "https://example.invalid/Ondrel 3.0.tar", "New <i>scan</i> &amp; more"},
                                  {"2.5", "https://example.invalid/2.5.tar", "Fixes"},
                                  {kVersion, "https://example.invalid/2.1.tar", "running"},
                                  {"2.0", "https://example.invalid/2.0.tar", "old"}}));
    check(false);  // a silent check shows a newer version too
    EXPECT_TRUE(alerts().empty());
    EXPECT_TRUE(updater->updateWindow()->isVisible());
    EXPECT_EQ(updater->newestVersion(), "3.0");
    // The file's address keeps its space, and the install button below hands it to the opener
    // unchanged.
    EXPECT_EQ(updater->newestFile(), "https://example.invalid/Ondrel 3.0.tar");
    EXPECT_EQ(updater->headlineField()->stringValue(), "A new software version is available");
    EXPECT_THAT(updater->summaryField()->stringValue(), HasSubstr("Ondrel Test 3.0 is available (you have 2.1)."));

    const std::string& html = updater->changesHtml();
    const std::size_t newest = html.find("<b>3.0:</b>\nNew <i>scan</i> &amp; more<br></div>");
    const std::size_t next = html.find("<b>2.5:</b>\nFixes<br></div>");
    ASSERT_NE(newest, std::string::npos) << html;
    ASSERT_NE(next, std::string::npos) << html;
    EXPECT_LT(newest, next);
    // "running" is the note of the 2.1 entry, so its absence shows that the list was cut before
    // that entry.
    EXPECT_EQ(html.find("running"), std::string::npos);
    // In the view the line break after the bold version becomes a space, the ampersand entity
    // becomes its character, and each entry ends in a single newline although a break and a
    // closing block follow each other.
    EXPECT_EQ(updater->changesView()->string(), "3.0: New scan & more\n2.5: Fixes\n");

    updater->installButton()->performClick();
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.invalid/Ondrel 3.0.tar"});
    EXPECT_FALSE(updater->updateWindow()->isVisible());
}

TEST_F(SoftwareUpdaterTest, AnUpdateNotOnHttpsIsNotOpened)
{
    // The update is still offered, since the address is judged only when it is to be opened. The
    // running entry needs no file or notes to mark the end of the newer ones.
    server.serve(kFeedPath, feed({{"3.0", "file:///tmp/Ondrel.tar", "x"}, {kVersion, "", ""}}));
    check(true);
    ASSERT_EQ(updater->newestVersion(), "3.0");
    responder.expect({.title = "The update could not be opened"});
    updater->installUpdate();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(alerts().size(), 1u);
}

TEST_F(SoftwareUpdaterTest, FeedsThatReachFurtherFetchNothingAndExpandNothing)
{
    const std::string dtd = server.address() + "/evil.dtd";
    const std::string secret = server.address() + "/secret";
    // Both targets really exist on the server, so a parser that followed a reference would succeed
    // and show up in the list of requests.
    server.serve("/evil.dtd", "<!ENTITY leak \"LEAKED\">");
    server.serve("/secret", "LEAKED");
    // Apart from the references, these entries would offer 3.0 over the running 2.1. Finding no
    // newest version therefore means that the whole feed was refused, not just its notes.
    const std::string entries = "<dict><key>Version</key><string>3.0</string><key>Changes</key><string>&leak;&ext;"
                                "</string></dict><dict><key>Version</key><string>2.1</string></dict>";
    // The three feeds reach outside by different ways: a DTD named in the document type, a general
    // entity used in the notes, and a parameter entity that pulls in the DTD while the internal
    // subset is read.
    const struct {
        const char* why;
        std::string xml;
    } cases[] = {
        {"external DTD", "<?xml version=\"1.0\"?><!DOCTYPE plist SYSTEM \"" + dtd + "\"><plist><array>" + entries +
                             "</array></plist>"},
        {"external entity", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY ext SYSTEM \"" + secret +
                                "\"><!ENTITY leak \"x\">]><plist><array>" + entries + "</array></plist>"},
        {"parameter entity", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY % p SYSTEM \"" + dtd +
                                 "\"> %p;]><plist><array>" + entries + "</array></plist>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        server.serve(kFeedPath, c.xml);
        responder.expect({.title = "No update information"});
        check(true);
        EXPECT_FALSE(updater->newestVersion());
        EXPECT_EQ(updater->changesHtml().find("LEAKED"), std::string::npos);
    }
    // The server keeps the requests of all three rounds, so one pass after the loop covers every
    // case.
    for (const std::string& request : server.requests())
        EXPECT_THAT(request, HasSubstr("seed-Darwin.xml")) << "a feed made us fetch " << request;
    for (const auto& record : alerts())
        EXPECT_THAT(record.informativeText, HasSubstr("(error parsing XML seed)"));
}

TEST_F(SoftwareUpdaterTest, FailuresAreShownOnlyOnVerboseChecks)
{
    // This feed is well-formed XML, but its root is a dictionary where a list of entries is
    // needed. It is reported with the same words as a feed that cannot be parsed.
    server.serve(kFeedPath, "<?xml version=\"1.0\"?><plist><dict><key>Version</key><string>3.0</string></dict>"
                            "</plist>");
    check(false);
    EXPECT_TRUE(alerts().empty());
    responder.expect({.title = "No update information"});
    check(true);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].informativeText, "There was a problem obtaining software update information (error "
                                           "parsing XML seed). Please try again later.");

    // A server whose certificate we do not trust gets no request.
    const std::size_t before = server.requests().size();
    // With another CA file the TLS handshake fails before any HTTP is sent, so the server's count
    // of requests must stay where it was.
    defaults.setObject(kServerCaFileKey, server.otherCaFile());
    check(false);
    EXPECT_EQ(alerts().size(), 1u);
    responder.expect({.title = "No update information"});
    check(true);
    ASSERT_EQ(alerts().size(), 2u);
    EXPECT_THAT(alerts()[1].informativeText, HasSubstr("There was a problem obtaining software update information ("));
    // A failed connection gives its own reason in the brackets and must not pass for a faulty
    // feed.
    EXPECT_THAT(alerts()[1].informativeText, testing::Not(HasSubstr("error parsing XML seed")));
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(SoftwareUpdaterTest, NoAddressNoRequest)
{
    // The feed would offer 3.0 if it were fetched, so the missing version at the end comes from
    // the address settings and not from an empty server.
    server.serve(kFeedPath, feed({{"3.0", "https://example.invalid/3.0.tar", "a"}, {kVersion, "", ""}}));
    defaults.removeObjectForKey(kUpdateServerKey);
    check(false);
    EXPECT_TRUE(alerts().empty());
    responder.expect({.title = "No update information"});
    check(true);
    EXPECT_EQ(alerts().size(), 1u);
    // An address that is not https is not asked either.
    defaults.setObject(kUpdateServerKey, "http://127.0.0.1:1");
    responder.expect({.title = "No update information"});
    check(true);
    EXPECT_EQ(alerts().size(), 2u);
    // All three checks ended without reaching the server, whether the address was missing or had
    // the wrong scheme.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(updater->newestVersion());
}

TEST(HtmlText, ChangeNotesBecomeRuns)
{
    const platform::FontSpec font = platform::FontSpec::system(11);
    platform::FontSpec bold = font;
    bold.bold = true;
    // The input packs the edge cases together: white space that shrinks to one blank, named,
    // decimal and hexadecimal entities, a script whose content must vanish, a paragraph that needs
    // its own line, and an unknown entity and a lone ampersand that stay as written.
    const auto runs = htmlToTextRuns("<div style=\"x\"><b>3.0:</b>\n  Faster&nbsp;&lt;scans&gt; &#233;&#x4E2D;<br>"
                                     "<script>alert(1)</script>two<p>para</p></div>&bogus; & end",
                                     font);
    // Neighbouring text in the same font is joined, so two runs are left. The ends of the
    // paragraph and of the block around it give one newline between them, not two.
    const std::vector<platform::TextRun> expected = {
        {"3.0:", bold}, {" Faster\u00A0<scans> \u00E9\u4E2D\ntwo\npara\n&bogus; & end", font}};
    EXPECT_EQ(runs, expected);
}

}  // namespace
