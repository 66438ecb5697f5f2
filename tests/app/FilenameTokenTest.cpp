// File-name and imprinter templates: the token texts and what they expand
// to, dates in a named time zone, barcodes from symbols made by zint, the
// stored pairs, the example, the token menu, the pasteboard and the keyword
// panel.

#include "app/interface/FilenameTokenController.hpp"
#include "app/interface/MainInterface.hpp"

#include "OutputTestSupport.hpp"
#include "TestSupport.hpp"
#include "image/ImageCodec.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/ui/Responder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>

using platform::TokenFieldItem;
using testing::ElementsAre;

namespace {

// Shorthand for a template piece that the controller expands. The string has to match a token text
// exactly, because an unknown one such as "Bogus" simply comes out as itself.
TokenFieldItem token(const std::string& text)
{
    return {TokenFieldItem::Kind::Token, text};
}
// A literal piece, which goes into the result as typed, slashes included.
TokenFieldItem text(const std::string& value)
{
    return {TokenFieldItem::Kind::Text, value};
}

// Runs the test with TZ set, restoring the zone afterwards.
class TimeZone
{
public:
    // The old value is copied into a string before setenv, since the pointer from getenv need not
    // survive a change to the environment.
    explicit TimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            saved = old;
        setenv("TZ", zone, 1);
        // localtime_r is not required to read TZ again by itself, so the C library is told of the
        // new zone here and once more after the restore.
        tzset();
    }
    ~TimeZone()
    {
        // An unset TZ is put back by unsetting it. Setting it to an empty string would not be the
        // same, as that selects UTC instead of the system's own zone.
        if (saved)
            setenv("TZ", saved->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved;
};

// Takes seconds since the Unix epoch, so expected dates do not depend on when the test runs.
std::chrono::system_clock::time_point utc(std::time_t seconds)
{
    return std::chrono::system_clock::from_time_t(seconds);
}

// Members are built in the order they are declared: the responder exists before the interface is
// made and outlives it on the way down. Whatever text the responder hands to its callback becomes
// a test failure.
class FilenameTokenTest : public testing::Test
{
protected:
    FilenameTokenTest() : responder([](const std::string& what) { ADD_FAILURE() << what; })
    {
        registerStandardCodecs();
    }

    // Both controllers belong to the same interface and share one token menu, but each has its own
    // field and its own rules for barcode text.
    FilenameTokenController& names() { return *ui.settings.tokenController; }
    FilenameTokenController& imprint() { return *ui.settings.tokenControllerImprinter; }

    // Expands a template for one page. The time is fixed at the epoch, so date tokens need a
    // direct call instead. A null job means that no page stands behind the name, and a null error
    // means that nobody collects messages; both change what barcode and keyword tokens do.
    std::string expand(FilenameTokenController& controller, std::vector<TokenFieldItem> objects, int page, int seq,
                       int sheet, image_job* job = nullptr, std::string* error = nullptr)
    {
        // The controller takes its template from the field, not from an argument, so the field
        // must be filled before the call. What it held before is lost.
        controller.tokenField()->setObjectValue(std::move(objects));
        return controller.getFilenameForPage(page, seq, sheet, utc(0), job, error);
    }

    // A page job whose barcodes are already known (no search runs).
    static image_job jobWithBarcodes(std::vector<Zebrin::scanner_result_t> found)
    {
        image_job job;
        for (auto& result : found)
            job.barcodes[result] = 1;
        // With all bits set, each barcode type counts as searched, so the map filled above is the
        // whole answer even when it is empty. This lets the job go without an image.
        job.barcodeTypesFull = ~0;
        return job;
    }

    platform::Responder responder;
    MainInterface ui = buildMainInterface();
    testsupport::TempDir dir;
};

}  // namespace

// Odd and even tokens compute from the counter before padding: page 4 gives 2 * 4 - 1 = 7, then
// "000007"; sequence 60 gives 2 * 60 = 120. In the rows with a number token, the counter under
// test differs from the other two, so reading the wrong one fails.
TEST_F(FilenameTokenTest, NumberTokensPadAndCountOddAndEvenFromTheirValue)
{
    struct Case {
        const char* token;
        int page, seq, sheet;
        const char* expected;
    } const cases[] = {
        {"Seq# (000001)", 1, 7, 1, "000007"},
        {"Seq# (00[13579])", 1, 7, 1, "013"},         // 2n - 1, three digits
        {"Page# ([24680])", 3, 1, 1, "6"},            // 2p
        {"Sheet# (01)", 1, 1, 2, "02"},
        {"Seq# (01)", 1, 1234, 1, "1234"},            // wider than the token: in full
        {"Page# (00000[13579])", 4, 1, 1, "000007"},
        {"Seq# (0[24680])", 1, 60, 1, "120"},
        {"Bogus", 1, 1, 1, "Bogus"},                   // no token of ours: its text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(expand(names(), {token(c.token)}, c.page, c.seq, c.sheet), c.expected);
    }
}

TEST_F(FilenameTokenTest, TheTokenMenuOffersEachOfTheSeventyTwoTokenTextsOnce)
{
    // A multiset keeps duplicates, so its size is the number of menu entries. The set built from
    // it later must have the same size; a title listed twice while another is absent would pass
    // the first check but not the second.
    std::multiset<std::string> titles;
    // The lambda calls itself for nested menus, which needs a named std::function captured by
    // reference. An item that opens a submenu is not counted, only what lies inside it.
    const std::function<void(const platform::Menu&)> collect = [&](const platform::Menu& menu) {
        for (const auto& item : menu.items()) {
            if (item->submenu())
                collect(*item->submenu());
            else
                titles.insert(item->title());
        }
    };
    collect(*ui.settings.tokenMenu);
    EXPECT_EQ(titles.size(), 72u);
    EXPECT_EQ(std::set<std::string>(titles.begin(), titles.end()).size(), 72u);
    for (const char* title : {"Seq# (1)", "Seq# (00000[24680])", "Page# (0[13579])", "Sheet# (000001)",
                              "Date (DD.MM.YYYY)", "Date (Day)", "Second", "Micro QR Code", "PDF417", "Filename only",
                              "[*]", "Resolution"})
        EXPECT_EQ(titles.count(title), 1u) << title;
}

// The summer rows tell local time from UTC: read as UTC, that moment would give day 01, hour 22
// and Monday.
TEST_F(FilenameTokenTest, DatesAreLocalTimeWithTheCLocalesNames)
{
    const TimeZone berlin("Europe/Berlin");
    // 2024-03-05 06:07:08 UTC is 07:07:08 in Berlin (CET, UTC+1), a Tuesday.
    const auto winter = utc(1709618828);
    // 2024-07-01 22:30:00 UTC is already 2 July, 00:30 in Berlin (CEST, UTC+2).
    const auto summer = utc(1719873000);
    struct Case {
        const char* token;
        std::chrono::system_clock::time_point time;
        const char* expected;
    } const cases[] = {
        {"Date (DD.MM.YYYY)", winter, "05.03.2024"}, {"Date (DD-MM-YYYY)", winter, "05-03-2024"},
        {"Date (YYYY.MM.DD)", winter, "2024.03.05"}, {"Date (YYYY-MM-DD)", winter, "2024-03-05"},
        {"Date (DDMMYYYY)", winter, "05032024"},     {"Date (YYYYMMDD)", winter, "20240305"},
        {"Date (YYYY)", winter, "2024"},             {"Date (YY)", winter, "24"},
        {"Date (Month)", winter, "March"},           {"Date (Mon)", winter, "Mar"},
        {"Date (MM)", winter, "03"},                 {"Date (Weekday)", winter, "Tuesday"},
        {"Date (Day)", winter, "Tue"},               {"Date (DD)", winter, "05"},
        {"Hour", winter, "07"},                      {"Minute", winter, "07"},
        {"Second", winter, "08"},                    {"Date (DD)", summer, "02"},
        {"Hour", summer, "00"},                      {"Date (Weekday)", summer, "Tuesday"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        // The field is set directly here because the expand helper always passes the epoch as the
        // time.
        names().tokenField()->setObjectValue({token(c.token)});
        EXPECT_EQ(names().getFilenameForPage(1, 1, 1, c.time, nullptr, nullptr), c.expected);
    }
}

TEST_F(FilenameTokenTest, TheExampleShowsPlaceholdersForWhatOnlyAPageHas)
{
    names().tokenField()->edit({token("Filename"), text(" "), token("Filename only"), text(" "), token("QR Code"),
                                text(" "), token("[*]"), text(" "), token("Resolution")});
    EXPECT_EQ(ui.settings.filenameExample->stringValue(), "/Path/Filename Filename QR Code [*] 0");
    // Scanned pages have no file behind them; imported ones name theirs.
    image_job scanned = jobWithBarcodes({});
    // A job without a source file turns both tokens into empty text, unlike the example line,
    // which has no job and shows placeholders.
    EXPECT_EQ(expand(names(), {token("Filename"), token("Filename only")}, 1, 1, 1, &scanned), "");
    image_job imported = jobWithBarcodes({});
    imported.sourceFilename = "/in/box/Invoice.2024.tif";
    imported.image = outputtest::whitePage(10, 10);
    // The two values differ so that the expected 300 shows the first one is used. In the names,
    // only the last extension is dropped: "Invoice.2024.tif" keeps its ".2024".
    imported.image->setResolution(300, 200);
    EXPECT_EQ(expand(names(), {token("Filename"), text("|"), token("Filename only"), text("|"), token("Resolution")},
                     1, 1, 1, &imported),
              "/in/box/Invoice.2024|Invoice.2024|300");
}

TEST_F(FilenameTokenTest, OfTwoQrCodesTheHigherOneNamesTheFile)
{
    image_job job;
    job.image = outputtest::whitePage(600, 700);
    // "BOTTOM" comes first in the map's order; "TOP" lies higher.
    outputtest::pasteSymbol(*job.image, dir, "-b QRCODE -d TOP", "QR-Code:TOP", 300, 40);
    // This symbol also lies further left, so a choice by map order or by the left edge would both
    // give "BOTTOM" and fail.
    outputtest::pasteSymbol(*job.image, dir, "-b QRCODE -d BOTTOM", "QR-Code:BOTTOM", 40, 380);
    std::string error;
    EXPECT_EQ(expand(names(), {text("Doc-"), token("QR Code")}, 1, 1, 1, &job, &error), "Doc-TOP");
    EXPECT_EQ(error, "");
    EXPECT_EQ(job.barcodes.size(), 2u);
    // The expansion leaves its findings in the job: both symbols, and a mark for the one type the
    // template asked for.
    EXPECT_EQ(job.barcodeTypesFull, Zebrin::bartype_qrcode);
}

// A missing barcode does not stop the expansion: CODE39 is still filled in beside the untouched
// CODE128. The caller gets a usable proposal together with the message, which the naming dialog
// shows.
TEST_F(FilenameTokenTest, AMissingBarcodeLeavesTheTokenTextAndAsksForTheName)
{
    image_job job = jobWithBarcodes({{true, Zebrin::bartype_code39, "ABC", 5, 5}});
    std::string error;
    EXPECT_EQ(expand(names(), {token("CODE128"), text("-"), token("CODE39")}, 1, 1, 1, &job, &error), "CODE128-ABC");
    EXPECT_EQ(error, "One or more of the configured barcodes could not be found.");
    // Without a collector nothing is noted; without a job nothing is missing.
    EXPECT_EQ(expand(names(), {token("CODE128")}, 1, 1, 1, &job), "CODE128");
    std::string none;
    EXPECT_EQ(expand(names(), {token("CODE128")}, 1, 1, 1, nullptr, &none), "CODE128");
    EXPECT_EQ(none, "");
}

TEST_F(FilenameTokenTest, BarcodeTextsNameNoFolderInFileNamesButImprintAsRead)
{
    // The code is a std::string because one row holds a NUL byte, where a C string would end. The
    // literals are split after \x01 and \x7f because a hex escape would swallow the letters B and
    // C that follow.
    struct Case {
        std::string code;
        const char* inName;
    } const cases[] = {
        {"../../x", ".._.._x"},
        {"..", "__"},
        {".", "_"},
        {"a/b", "a_b"},
        {"A\x01" "B\x7f" "C\n", "A_B_C_"},
        {std::string("x\0y", 3), "x_y"},
        {"...", "..."},  // not a folder name: kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        image_job job = jobWithBarcodes({{true, Zebrin::bartype_code128, c.code, 0, 0}});
        // The slash typed in the template survives while those in the barcode become "_". Dots are
        // replaced only when the whole code is "." or "..": "../../x" turns into ".._.._x", which
        // is no longer a folder step, so its dots stay.
        EXPECT_EQ(expand(names(), {text("in/"), token("CODE128")}, 1, 1, 1, &job), std::string("in/") + c.inName);
        EXPECT_EQ(expand(imprint(), {token("CODE128")}, 1, 1, 1, &job), c.code);
    }
}

TEST_F(FilenameTokenTest, TemplatesAreStoredAsPairsAndUnknownKindsAreSkipped)
{
    names().setDefaultConfig();
    EXPECT_EQ(names().getConfig(), (platform::PlistArray{"Scan-", "text", "Seq# (001)", "token"}));
    imprint().setDefaultConfig2();
    EXPECT_EQ(imprint().getConfig(),
              (platform::PlistArray{"Scanned: ", "text", "Date (YYYYMMDD)", "token", " ", "text", "Hour", "token", ":",
                                    "text", "Minute", "token", ":", "text", "Second", "token"}));

    // Pairs are read two entries at a time, and a bad pair is passed over whole: the unknown kind
    // "picture", then the number where a string belongs. "C" therefore still meets its own "text",
    // and the last entry without a partner is ignored.
    names().setConfig({"A", "text", "Hour", "token", "B", "picture", platform::PlistValue::integer(3), "text",
                       "C", "text", "dangling"});
    EXPECT_THAT(names().tokenField()->objectValue(), ElementsAre(text("A"), token("Hour"), text("C")));
    // The hour comes from the running clock, so only the length is certain: 1 + 2 + 1.
    EXPECT_EQ(ui.settings.filenameExample->stringValue().size(), 4u);  // "A" hh "C"
}

TEST_F(FilenameTokenTest, TheMenuAppendsATokenOrReplacesTheOneWhoseMenuIsOpen)
{
    int told = 0;
    imprint().setTarget([&](FilenameTokenController&) { ++told; });
    imprint().tokenField()->setObjectValue({text("Page "), token("Page# (1)")});
    // This click ties the shared menu to the imprinter field; the choice that follows goes to the
    // field whose button was pressed last.
    ui.settings.addImprinterToken->performClick();
    ui.settings.tokenMenu->findItemWithTitle("Sheet# (001)")->choose();
    EXPECT_THAT(imprint().tokenField()->objectValue(),
                ElementsAre(text("Page "), token("Page# (1)"), token("Sheet# (001)")));
    // Nothing separates neighbouring tokens: "1" and "001" run together as "1001".
    EXPECT_EQ(ui.settings.imprinterExample->stringValue(), "Page 1001");

    // The index counts pieces of the field, text included, so 1 is the page token after "Page ".
    // The choice replaces that piece in place instead of adding one.
    imprint().menuForToken(1)->findItemWithTitle("Page# (0001)")->choose();
    EXPECT_THAT(imprint().tokenField()->objectValue(),
                ElementsAre(text("Page "), token("Page# (0001)"), token("Sheet# (001)")));
    EXPECT_EQ(ui.settings.imprinterExample->stringValue(), "Page 0001001");
    EXPECT_EQ(told, 2);

    // The shared menu follows the field that opened it last.
    ui.settings.addFilenameToken->performClick();
    ui.settings.tokenMenu->findItemWithTitle("Hour")->choose();
    EXPECT_EQ(names().tokenField()->objectValue().back(), token("Hour"));
    EXPECT_EQ(imprint().tokenField()->objectValue().size(), 3u);
    // The imprinter's target heard its own two changes and stays silent when the file-name field
    // changes.
    EXPECT_EQ(told, 2);
}

TEST_F(FilenameTokenTest, PiecesGoThroughThePasteboardAsTokensOrAsPlainText)
{
    platform::Pasteboard pasteboard;
    // The pieces include characters special to markup and an empty text, so the round trip must
    // lose neither.
    const std::vector<TokenFieldItem> pieces{text("Inv <&> "), token("CODE39"), text(""), token("Seq# (01)")};
    ASSERT_TRUE(names().writeToPasteboard(pieces, pasteboard));
    EXPECT_THAT(pasteboard.types(), ElementsAre(kTokenPasteboardType, platform::kPasteboardTypeString));
    EXPECT_EQ(names().readFromPasteboard(pasteboard), pieces);

    // Once a plain string is set, the pieces written earlier must not come back. The comma does
    // not split the string either: it arrives as one text piece.
    pasteboard.setString("Scan, 2024");
    EXPECT_EQ(names().readFromPasteboard(pasteboard), (std::vector<TokenFieldItem>{text("Scan, 2024")}));
    platform::Pasteboard empty;
    // A pasteboard with nothing to read gives no value at all, which differs from an empty list of
    // pieces.
    EXPECT_EQ(names().readFromPasteboard(empty), std::nullopt);
}

TEST_F(FilenameTokenTest, TheKeywordTokenAsksTheUserOnlyForAFileOfAPage)
{
    // The answer is queued before the expansion, which returns only after the panel has been dealt
    // with. The casts are unchecked, so the indexes must follow the panel's order: headline,
    // field, button.
    responder.expect({.title = "", .act = [](platform::Window& panel) {
                          const auto views = panel.contentView()->subviews();
                          std::static_pointer_cast<platform::TextField>(views.at(1))->typeText("ACME");
                          std::static_pointer_cast<platform::Button>(views.at(2))->performClick();
                      }});
    image_job job = jobWithBarcodes({});
    std::string error;
    EXPECT_EQ(expand(names(), {text("K-"), token("[*]")}, 1, 1, 1, &job, &error), "K-ACME");
    const auto records = responder.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, platform::DialogKind::Window);
    EXPECT_FALSE(names().keywordPanel()->isVisible());
    // The headline, and the field keeps its text for the next file.
    const auto views = names().keywordPanel()->contentView()->subviews();
    EXPECT_EQ(std::static_pointer_cast<platform::TextField>(views.at(0))->stringValue(),
              "The configuration requires a manual keyword:");
    EXPECT_EQ(std::static_pointer_cast<platform::TextField>(views.at(1))->stringValue(), "ACME");
    // Without a job or a collector the token stands as itself.
    EXPECT_EQ(expand(names(), {token("[*]")}, 1, 1, 1, &job), "[*]");
    // The queued answer is used up by now, so neither of these two calls may open the panel.
    EXPECT_EQ(expand(names(), {token("[*]")}, 1, 1, 1, nullptr, &error), "[*]");
    EXPECT_EQ(responder.unused(), 0u);
}
