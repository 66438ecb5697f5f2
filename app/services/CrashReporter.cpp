// The crash reporter: finding the newest log, the problem-report dialog and
// the upload.

#include "app/services/CrashReporter.hpp"

#include "app/output/ProcessStream.hpp"
#include "app/services/HttpsRequest.hpp"
#include "app/services/MultipartForm.hpp"
#include "app/services/ServerSettings.hpp"
#include "app/settings/InterfaceCategories.hpp"
#include "platform/foundation/StringFormat.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Dialogs.hpp"
#include "platform/ui/Responder.hpp"

#include <fstream>
#include <glob.h>
#include <sys/stat.h>

namespace {

using platform::localizedString;
using platform::Rect;

// Each frame lies within its parent's: the window is 560 wide and 420 high, and the tabs end at 14
// + 532 = 546 and 90 + 316 = 406, which leaves 14 on both sides.
constexpr Rect kWindowFrame{0, 0, 560, 420};
constexpr Rect kTabsFrame{14, 90, 532, 316};
constexpr Rect kPageFrame{0, 0, 512, 270};
constexpr Rect kHeadFrame{10, 244, 492, 17};
// The comment field covers 10 to 236 and this heading 244 to 261 of the page's 270, so changing
// the height of one means moving the other.
constexpr Rect kCommentFrame{10, 10, 492, 226};
constexpr Rect kStatementFrame{20, 20, 400, 56};
// The button's right edge, 450 + 96 = 546, lines up with that of the tabs.
constexpr Rect kReportFrame{450, 14, 96, 32};

// The log's own characters are taken literally, not as a pattern.
std::string globEscaped(const std::string& text)
{
    // A folder named "/a[1]" becomes "/a\[1\]"; unescaped, glob would read "[1]" as a set of
    // characters and look in "/a1".
    std::string out;
    for (const char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// The output of a system tool, each line ended by a line feed.
std::string toolOutput(const char* program, const char* argument)
{
    Utility::pistream tool(program, program, argument, static_cast<const char*>(nullptr));
    std::string text;
    std::string line;
    while (std::getline(tool, line))
        text += line + "\n";
    return text;
}

// A file that cannot be opened gives an empty text, since the first getline fails at once; its
// section of the report is then blank and the rest still goes out.
std::string fileText(const std::string& path)
{
    std::ifstream file(path);
    std::string text;
    std::string line;
    while (std::getline(file, line))
        text += line + "\n";
    return text;
}

std::shared_ptr<platform::TabViewItem> makePage(const char* label, std::shared_ptr<platform::View> view)
{
    auto item = std::make_shared<platform::TabViewItem>();
    // The identifier keeps the untranslated label, so it stays the same in every language, while
    // the visible label is looked up from the same string.
    item->identifier = label;
    item->label = localizedString(label);
    item->view = std::move(view);
    return item;
}

}  // namespace

// The parameters share the members' names: inside each pair of parentheses the parameter is meant,
// so the moves empty the arguments and not the members.
CrashReporter::CrashReporter(platform::UserDefaults& defaults, const platform::Bundle& bundle, std::string logFolder,
                             std::string processName, PersonalDetails personal)
    : defaults(defaults),
      bundle(bundle),
      logFolder(std::move(logFolder)),
      processName(std::move(processName)),
      personal(std::move(personal))
{
}

std::optional<CrashReporter::Found> CrashReporter::newestCrashLog() const
{
    // Only the last "*" acts as a pattern. It lets the name be followed by anything, so
    // "<processName>.crash" matches.
    const std::string pattern = globEscaped(logFolder) + "/" + globEscaped(processName) + "*";
    glob_t matches{};
    std::optional<Found> newest;
    // A non-zero answer covers both a failed search and one without matches; either way nothing is
    // returned. glob sorts its paths, which together with the strict comparison below settles
    // ties: of two logs with time 100, the first in order is kept.
    if (glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
        for (std::size_t i = 0; i < matches.gl_pathc; ++i) {
            struct stat info {};
            if (stat(matches.gl_pathv[i], &info) != 0)
                continue;  // gone or unreadable since the search: passed by
            // A later log replaces the kept one only when strictly newer.
            if (!newest || info.st_mtim.tv_sec > newest->time)
                newest = Found{matches.gl_pathv[i], (long long)info.st_mtim.tv_sec};
        }
    }
    // Needed on every path, as glob may have allocated before it failed; the zeroed struct makes
    // the call valid when it allocated nothing.
    globfree(&matches);
    return newest;
}

void CrashReporter::checkForCrashLogs()
{
    // This comes before the search and before the stored time is touched, so a run that may not
    // show the dialog uses up no log: a later run that has a server can still offer it.
    if (serverSetting(defaults, kReportServerKey).empty() || !platform::Responder::isInstalled())
        return;
    const std::optional<Found> newest = newestCrashLog();
    // An equal time means the log was offered before. With 500 stored, a log of time 500 is passed
    // over and one of 501 is offered.
    if (!newest || newest->time <= defaults.integerForKey(kLastCrashReportKey))
        return;
    // Stored before anything is shown, so each log is offered once.
    defaults.setInteger(kLastCrashReportKey, newest->time);
    defaults.synchronize();

    // The views must exist before they are filled. Personal details are taken out here, on the way
    // into the views, and submit() reads the texts back from those same views, so nothing has to
    // be filtered again when sending.
    buildDialog();
    problemDetails->setString(withoutPersonalDetails(lastReport(newest->path), personal));
    systemDetails->setString(withoutPersonalDetails(systemDetailsText(), personal));
    // Blocks until windowShouldClose() stops the session, which happens when the user closes the
    // window or after submit() succeeds. The members keep the window and its views afterwards,
    // until the next buildDialog() replaces them.
    platform::Application::shared().runModal(window);
    window->orderOut();
    window->close();
}

// Reads the log once from front to back and forgets what it has at each separator, so only the
// last report remains. The lines "**********", "A", "**********", "", "B" give "B\n": the blank
// line is skipped because nothing has been collected yet, while blank lines inside a report stay.
// A log without a separator is returned whole.
std::string CrashReporter::lastReport(const std::string& path)
{
    std::ifstream log(path);
    std::string collected;
    std::string line;
    while (std::getline(log, line)) {
        if (line == kCrashReportSeparator)
            collected.clear();
        else if (!line.empty() || !collected.empty())
            collected += line + "\n";
    }
    return collected;
}

// Runs both tools anew at each call and waits for their output; a blank line separates the three
// sections.
std::string CrashReporter::systemDetailsText() const
{
    return toolOutput("uname", "-a") + "\n" + fileText("/etc/os-release") + "\n" +
           toolOutput("lscpu", static_cast<const char*>(nullptr));
}

void CrashReporter::buildDialog()
{
    window = std::make_shared<platform::Window>(kWindowFrame, localizedString("Problem Report"));
    // This callback and the button's action hold a bare `this`, so the reporter must outlive any
    // use of the window, including by those who took a copy of the pointer from dialog().
    window->setShouldClose([this](platform::Window&) { return windowShouldClose(); });
    auto content = std::make_shared<platform::View>(kWindowFrame);

    i18nTextHead = std::make_shared<platform::TextField>(
        localizedString("Please describe any steps needed to trigger the problem:"));
    i18nTextHead->setFrame(kHeadFrame);
    i18nTextHead->setEditable(false);
    comment = std::make_shared<platform::TextView>(kCommentFrame);
    auto commentsPage = std::make_shared<platform::View>(kPageFrame);
    commentsPage->addSubview(i18nTextHead);
    commentsPage->addSubview(comment);
    // These two views serve as whole pages of their own and start empty; checkForCrashLogs() fills
    // them.
    problemDetails = std::make_shared<platform::TextView>(kPageFrame);
    systemDetails = std::make_shared<platform::TextView>(kPageFrame);

    tabs = std::make_shared<platform::TabView>();
    tabs->setFrame(kTabsFrame);
    tabs->addItem(makePage("Comments", commentsPage));
    tabs->addItem(makePage("Problem Details", problemDetails));
    tabs->addItem(makePage("System Configuration", systemDetails));

    std::string statement = localizedString("Your personal information are not sent with this report. You will not "
                                            "be contacted in response to this report.");
    // The support sentence is left out entirely when no address is set, rather than ending in a
    // bare colon.
    const std::string support = serverSetting(defaults, kSupportAddressKey);
    if (!support.empty())
        statement.append(" ").append(localizedString("For product support, please visit: ")).append(support);
    i18nTextStatement = std::make_shared<platform::TextView>(kStatementFrame);
    i18nTextStatement->setContent({{statement, platform::FontSpec::system(9)}}, {});

    i18nButtonReport = std::make_shared<platform::Button>(platform::ButtonType::Push, localizedString("Report"));
    i18nButtonReport->setFrame(kReportFrame);
    sizeToFitRightAligned(*i18nButtonReport);
    i18nButtonReport->setAction([this](platform::Control&) { submit(); });

    content->addSubview(tabs);
    content->addSubview(i18nTextStatement);
    content->addSubview(i18nButtonReport);
    window->setContentView(content);
    window->center();
}

// Runs inside the dialog's modal session, as the button's action. It needs the views buildDialog()
// makes, so it must not be called before a log has been offered.
void CrashReporter::submit()
{
    const FormFields fields = {
        {"comment", comment->string()},
        {"problemDetails", problemDetails->string()},
        {"systemDetails", systemDetails->string()},
    };
    // The boundary is chosen with the fields in view because it must not occur in their texts. The
    // header and the body below must both use this one value, or the server could not split the
    // parts.
    const std::string boundary = chooseFormBoundary(fields);
    HttpsRequest upload =
        serverRequest(defaults, bundle, serverSetting(defaults, kReportServerKey) + "/report.cgi", kCrashReporterAgent);
    upload.headers = {"Content-Type: " + formContentType(boundary)};
    upload.body = generateFormData(fields, boundary);
    upload.timeout = kReportTimeout;
    // The server answers two bytes; more is not an answer of ours.
    upload.maxAnswerBytes = 4096;

    // Blocks the main thread until the answer, an error or the timeout, so the dialog does not
    // react meanwhile.
    const HttpsAnswer answer = performHttpsRequest(upload);
    // Both tests are needed: `ok` is already false for a failed transfer, an oversized answer or a
    // status of 400 and above, but a page with status 200 is `ok` too. The comparison is exact, so
    // "OK" followed by a line feed counts as a failure.
    if (answer.ok && answer.body == "OK") {
        // Takes the same way as closing by hand, so that the modal session is stopped and
        // runModal() in checkForCrashLogs() can return.
        if (windowShouldClose())
            window->close();
        return;
    }
    // These texts are not localised.
    auto alert = std::make_shared<platform::Alert>();
    alert->setStyle(platform::AlertStyle::Critical);
    alert->setMessageText("Submission failed");
    // When the transfer itself went well, `error` is empty, so the unexpected answer gets a
    // wording of its own.
    alert->setInformativeText(platform::stringWithFormat(
        "Your report could not be submitted (%@). Please try again later.",
        {answer.ok ? std::string("unexpected server response") : answer.error}));
    alert->addButton("OK");
    // The dialog's own session is not stopped on this path, so the three texts stay as they are
    // for the next try.
    alert->runModal();
}

// Stops the modal session as a side effect of being asked; the answer is always true, so closing
// is never refused.
bool CrashReporter::windowShouldClose()
{
    platform::Application::shared().stopModal(*window, platform::kModalResponseOK);
    return true;
}
