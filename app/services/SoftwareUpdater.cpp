// The update check: the feed request, its evaluation and the update window.

#include "app/services/SoftwareUpdater.hpp"

#include "app/panels/Label.hpp"
#include "app/services/HtmlText.hpp"
#include "app/services/ServerSettings.hpp"
#include "app/settings/InterfaceCategories.hpp"
#include "platform/fonts/Fonts.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/StringFormat.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Dialogs.hpp"

namespace {

using platform::localizedString;
using platform::Rect;

// The layout of the update window and the check sheet, in points.
constexpr Rect kWindowFrame{0, 0, 520, 360};
// Heights count from the bottom edge: the headline ends at 318 + 20 = 338 of the window's 360
// points, and the buttons stand at 14.
constexpr Rect kHeadlineFrame{88, 318, 412, 20};
constexpr Rect kSummaryFrame{88, 250, 412, 60};
constexpr Rect kChangesLabelFrame{88, 226, 412, 17};
constexpr Rect kChangesFrame{88, 60, 412, 160};
constexpr Rect kCancelFrame{290, 14, 96, 32};
// Begins where Cancel ends, at 290 + 96 = 386.
constexpr Rect kInstallFrame{386, 14, 120, 32};
constexpr Rect kCheckFrame{0, 0, 360, 90};
constexpr Rect kCheckHeadlineFrame{20, 52, 320, 17};
constexpr Rect kCheckProgressFrame{20, 20, 320, 20};

// A feed never comes near a property list's limit; one that does is not ours.
constexpr std::size_t kMaxFeedBytes = platform::kMaxPlistBytes;

std::shared_ptr<platform::Button> makeButton(const Rect& frame, const char* title)
{
    auto button = std::make_shared<platform::Button>(platform::ButtonType::Push, localizedString(title));
    button->setFrame(frame);
    return button;
}

// Null when the key is absent or its value is not a string. The result points into the entry, so
// it holds only while the parsed feed lives.
const std::string* entryString(const platform::PlistDictionary& entry, const char* key)
{
    const auto found = entry.find(key);
    return found == entry.end() ? nullptr : found->second.asString();
}

}  // namespace

// `self` owns just a cell holding this object's address, not the updater itself. The request
// thread keeps a weak reference to that cell, so it neither prolongs the updater's life nor
// touches it once it is gone.
SoftwareUpdater::SoftwareUpdater(platform::UserDefaults& defaults, const platform::Bundle& bundle,
                                 AddressOpener opener)
    : defaults(defaults),
      bundle(bundle),
      openAddress(std::move(opener)),
      window(std::make_shared<platform::Window>(kWindowFrame, localizedString("Software Update"))),
      headline(makeLabel(kHeadlineFrame, platform::FontSpec::boldSystem(13))),
      summary(makeLabel(kSummaryFrame, platform::FontSpec::system(11))),
      i18nTextChanges(makeLabel(kChangesLabelFrame, platform::FontSpec::boldSystem(11))),
      changes(std::make_shared<platform::TextView>(kChangesFrame)),
      i18nButtonCancel(makeButton(kCancelFrame, "Cancel")),
      i18nButtonInstall(makeButton(kInstallFrame, "Install Update")),
      checkPanel(std::make_shared<platform::Panel>(kCheckFrame)),
      checkHeadline(makeLabel(kCheckHeadlineFrame, platform::FontSpec::boldSystem(13))),
      checkProgress(std::make_shared<platform::ProgressIndicator>()),
      self(std::make_shared<SoftwareUpdater*>(this))
{
    i18nTextChanges->setStringValue(localizedString("Changes"));
    sizeToFitRightAligned(*i18nButtonInstall);
    // Both actions capture a bare `this`, so the buttons must not be pressed after the updater is
    // destroyed, even though the accessors share them out.
    i18nButtonInstall->setAction([this](platform::Control&) { installUpdate(); });
    i18nButtonCancel->setAction([this](platform::Control&) { window->orderOut(); });
    auto content = std::make_shared<platform::View>(kWindowFrame);
    for (const std::shared_ptr<platform::View>& item : std::initializer_list<std::shared_ptr<platform::View>>{
             headline, summary, i18nTextChanges, changes, i18nButtonCancel, i18nButtonInstall})
        content->addSubview(item);
    window->setContentView(content);
    window->center();

    checkProgress->setFrame(kCheckProgressFrame);
    auto sheet = std::make_shared<platform::View>(kCheckFrame);
    sheet->addSubview(checkHeadline);
    sheet->addSubview(checkProgress);
    checkPanel->setContentView(sheet);
}

SoftwareUpdater::~SoftwareUpdater()
{
    // The handle goes before the join: an answer already queued for the main loop then fails to
    // lock it and is dropped. The join cannot be left out, since destroying a joinable std::thread
    // terminates the program.
    self.reset();
    if (request.joinable())
        request.join();
}

// Needs `bundleName`, which checkForUpdates fills in first. With base "base" and bundle name "My
// App" the result is "base/My%20App/seed-Darwin.xml"; spaces in the base are replaced too, other
// characters stay as they are.
std::string SoftwareUpdater::feedAddress(const std::string& base) const
{
    // The base is joined outside the format string, so a "%" in it is not read as a placeholder.
    std::string address = base + "/" + platform::stringWithFormat("%@/seed-Darwin.xml", {bundleName});
    std::string escaped;
    for (const char c : address)
        escaped += c == ' ' ? std::string("%20") : std::string(1, c);
    return escaped;
}

void SoftwareUpdater::checkForUpdates(bool verboseCheck)
{
    // The thread stays joinable until finishRequest joins it, even when its work is done. Passing
    // this test therefore also guarantees that the assignment to `request` below does not hit a
    // joinable thread, which would terminate the program.
    if (isChecking()) {
        // `verbose` keeps the running check's value: a silent check stays silent although the
        // window comes forward, and endCheckSheet still knows whether a sheet was begun.
        if (verboseCheck)
            window->makeKeyAndOrderFront();
        return;
    }
    // Set before anything can fail, because showError and endCheckSheet both depend on it.
    verbose = verboseCheck;
    // Name and version are kept for the whole check, so the feed address, the comparison with the
    // entries and the window's text agree.
    bundleName = bundle.name();
    bundleVersion = bundle.version();

    const std::string base = serverSetting(defaults, kUpdateServerKey);
    if (base.empty()) {
        // Opt-in: no address, no request.
        showError(localizedString("no update server is set in the settings"));
        return;
    }
    HttpsRequest feed = serverRequest(defaults, bundle, feedAddress(base), kUpdaterAgent);
    feed.timeout = kUpdateCheckTimeout;
    feed.maxAnswerBytes = kMaxFeedBytes;

    // The window comes first because the check sheet is attached to it.
    if (verbose)
        window->makeKeyAndOrderFront();
    checkHeadline->setStringValue(localizedString("Checking for new software ..."));
    checkProgress->startAnimation();
    if (verbose)
        platform::Application::shared().beginSheet(checkPanel, window, {});

    std::weak_ptr<SoftwareUpdater*> handle = self;
    // The thread works on its own copy of the request and uses no member. It must not wait for the
    // main loop to take the answer: finishRequest joins this thread there, and each would wait for
    // the other.
    request = platform::startThread("update check", [feed, handle] {
        HttpsAnswer answer = performHttpsRequest(feed);
        platform::performOnMainThread(
            [handle, answer = std::move(answer)] {
                // Locked on the main thread, where the updater is also destroyed, so it cannot
                // vanish between the lock and the call.
                if (const auto updater = handle.lock())
                    (*updater)->finishRequest(answer);
            },
            false);
    });
}

// Joining comes before the evaluation and makes isChecking false again, so a later check can
// start.
void SoftwareUpdater::finishRequest(const HttpsAnswer& answer)
{
    // The thread's last act was to hand over this answer.
    if (request.joinable())
        request.join();
    checkProgress->stopAnimation();
    if (answer.ok)
        connectionDidFinishLoading(answer.body);
    else
        connectionDidFailWithError(answer.error);
}

void SoftwareUpdater::endCheckSheet()
{
    // Mirrors the condition under which checkForUpdates began the sheet; a silent check has none
    // to end.
    if (verbose) {
        platform::Application::shared().endSheet(*checkPanel, platform::kModalResponseOK);
        checkPanel->orderOut();
    }
}

void SoftwareUpdater::connectionDidFailWithError(const std::string& description)
{
    // The sheet is ended first because the alert returns only once it is answered.
    endCheckSheet();
    showError(description);
}

void SoftwareUpdater::showError(const std::string& text)
{
    // Tested here so that callers can report every failure without asking whether the check is
    // silent.
    if (!verbose)
        return;
    runAlertAndClose(localizedString("No update information"),
                     platform::stringWithFormat(localizedString("There was a problem obtaining software update "
                                                                "information (%@). Please try again later."),
                                                {text}));
}

void SoftwareUpdater::runAlertAndClose(const std::string& message, const std::string& informative)
{
    auto alert = std::make_shared<platform::Alert>();
    alert->setMessageText(message);
    alert->setInformativeText(informative);
    alert->addButton(localizedString("OK"));
    // The update window is modal until the alert ends: an alert run modally
    // holds every other window until it is answered.
    alert->runModal();
    window->orderOut();
}

// Collects entries until the running version turns up. With 2.0 running and a feed of 2.2, 2.1,
// 2.0, 1.9, the version and file come from 2.2, the changes from 2.2 and 2.1, and the window opens
// at 2.0; 1.9 is never looked at.
void SoftwareUpdater::connectionDidFinishLoading(const std::string& data)
{
    const std::optional<platform::PlistValue> feed = platform::parsePlist(data, "update feed");
    endCheckSheet();
    // Null both for data that does not parse and for a feed whose root is not an array. Returning
    // here leaves the results of the previous feed in place, as they are cleared only below.
    const platform::PlistArray* entries = feed ? feed->asArray() : nullptr;
    if (!entries) {
        showError(localizedString("error parsing XML seed"));
        return;
    }
    // `newest_version` doubles as the mark that a newer entry was seen, and `changes_html` is
    // appended to, so neither may carry over from an earlier check.
    newest_version.reset();
    newest_file.reset();
    changes_html.clear();
    const std::string fontName = platform::systemFontName();
    for (const platform::PlistValue& value : *entries) {
        // An entry that is not a dictionary, or names no version, is skipped.
        const platform::PlistDictionary* entry = value.asDictionary();
        const std::string* version = entry ? entryString(*entry, "Version") : nullptr;
        if (!version)
            continue;
        const std::string& v = *version;
        // Plain string equality: "2.0" and "2.0.0" count as different versions.
        if (v == bundleVersion) {
            if (!newest_version)
                break;  // the running version is the newest
            showNewerVersions();
            return;
        }
        const std::string* file = entryString(*entry, "File");
        const std::string* changed = entryString(*entry, "Changes");
        // Only the first usable entry sets version and file. If it has no "File", the file stays
        // empty; a later entry's is not taken instead.
        if (!newest_version) {
            newest_version = v;
            newest_file = file ? *file : std::string();
        }
        changes_html += platform::stringWithFormat(
            "<div style=\"font-size: 11px; font-family: %@, sans-serif;\"><b>%@:</b>\n%@<br></div>",
            {fontName, v, changed ? *changed : std::string()});
    }
    // No newer version: the running one is first, or not in the feed at all.
    newest_version.reset();
    // What the loop gathered was provisional. With 2.0 running and a feed of only 2.2 and 2.1,
    // both were collected but never confirmed as newer, so they must not remain for installUpdate
    // or the accessors.
    newest_file.reset();
    changes_html.clear();
    if (verbose)
        runAlertAndClose(localizedString("You are up to date."),
                         localizedString("There is no newer software update available."));
}

// Requires `newest_version` to be set, which the caller has checked, since it is dereferenced
// here. The window is raised without looking at `verbose`, so a silent check shows it too.
void SoftwareUpdater::showNewerVersions()
{
    window->makeKeyAndOrderFront();
    headline->setStringValue(localizedString("A new software version is available"));
    summary->setStringValue(platform::stringWithFormat(
        localizedString("%@ %@ is available (you have %@). An update may take some time to download and requires an "
                        "application restart. If you are not ready to install now, you can check for updates in the "
                        "application menu later."),
        {bundleName, *newest_version, bundleVersion}));
    changes->setContent(htmlToTextRuns(changes_html, platform::FontSpec::system(11)), {});
}

void SoftwareUpdater::installUpdate()
{
    // Holds the last feed's result, or an empty string when that feed offered nothing newer or
    // none was read.
    const std::string file = newest_file.value_or("");
    // Tested before the opener is called, so an address of another kind never reaches it.
    if (isHttpsAddress(file)) {
        const platform::LaunchResult opened = openAddress(file);
        if (opened) {
            window->orderOut();
            return;
        }
        runAlertAndClose(localizedString("The update could not be opened"), opened.message);
        return;
    }
    runAlertAndClose(localizedString("The update could not be opened"),
                     localizedString("Its address is not a secure web address (https)."));
}
