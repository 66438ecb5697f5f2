// The software updater: asks the update server whether a newer version of
// the application exists, and shows what changed.
//
// The feed is an XML property list at "<update server>/<bundle name>/
// seed-Darwin.xml", fetched over HTTPS: an array of entries, newest first,
// each a dictionary with "Version", "File" (the new version's address) and
// "Changes" (HTML). Versions are never ordered or parsed: an entry is newer
// only by standing before the entry of the running version, so a feed without
// that entry offers nothing.
//
// The updater only checks and notifies. "Install Update" opens the first
// newer entry's file address in the default browser, and only an https
// address; nothing is downloaded, unpacked, moved or restarted here, so no
// code from the network runs unchecked.
//
// Without an update server in the settings (kUpdateServerKey) a check makes
// no request: a verbose check says so, a silent one says nothing. A silent
// check reports nothing but a newer version.
//
// Threads: everything on the main thread. The request itself runs on a
// thread of its own and hands its answer back to the main loop, so launch
// never waits for the server; the updater joins that thread when it is
// destroyed (at most the request's 12 s time-out).

#ifndef ONDREL_APP_SERVICES_SOFTWARE_UPDATER_HPP
#define ONDREL_APP_SERVICES_SOFTWARE_UPDATER_HPP

#include "app/services/HttpsRequest.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/launch/Applications.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/TextViews.hpp"
#include "platform/ui/ValueControls.hpp"
#include "platform/ui/Window.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// The component name and version in the User-Agent of the feed request.
inline constexpr const char* kUpdaterAgent = "VeltSoftwareUpdate/0.4";
// The feed request gives up after this long.
inline constexpr std::chrono::seconds kUpdateCheckTimeout{12};

class SoftwareUpdater
{
public:
    // Opens an address in the browser; platform::openWebAddress unless a
    // test watches.
    using AddressOpener = std::function<platform::LaunchResult(const std::string& address)>;

    // init: builds the update window and the check sheet with their
    // localised texts. The defaults and the bundle must outlive the updater.
    explicit SoftwareUpdater(platform::UserDefaults& defaults = platform::UserDefaults::standard(),
                             const platform::Bundle& bundle = platform::Bundle::main(),
                             AddressOpener opener = platform::openWebAddress);
    ~SoftwareUpdater();
    SoftwareUpdater(const SoftwareUpdater&) = delete;
    SoftwareUpdater& operator=(const SoftwareUpdater&) = delete;

    // Starts a check; `verbose` when the user asked for it (every outcome is
    // shown). A check asked for while one runs is ignored: a running check
    // cannot be interrupted.
    void checkForUpdates(bool verbose);
    // A check waits for the server's answer.
    bool isChecking() const { return request.joinable(); }

    // The feed's answer arrived: evaluates it (or shows the failure).
    void connectionDidFinishLoading(const std::string& data);
    void connectionDidFailWithError(const std::string& description);
    // The "No update information" alert, only on a verbose check.
    void showError(const std::string& text);

    // The update window's "Install Update": opens the first newer entry's
    // file in the default browser when it is an https address.
    void installUpdate();
    // The check sheet's cancel: a running check cannot be interrupted.
    void cancelChecking() {}

    // The outcome of the last feed read; nothing before one was read.
    const std::optional<std::string>& newestVersion() const { return newest_version; }
    const std::optional<std::string>& newestFile() const { return newest_file; }
    // The changes of the newer versions, newest first, as HTML.
    const std::string& changesHtml() const { return changes_html; }

    const std::shared_ptr<platform::Window>& updateWindow() const { return window; }
    const std::shared_ptr<platform::TextField>& headlineField() const { return headline; }
    const std::shared_ptr<platform::TextField>& summaryField() const { return summary; }
    const std::shared_ptr<platform::TextView>& changesView() const { return changes; }
    const std::shared_ptr<platform::Button>& installButton() const { return i18nButtonInstall; }
    const std::shared_ptr<platform::Button>& cancelButton() const { return i18nButtonCancel; }
    const std::shared_ptr<platform::Panel>& checkSheet() const { return checkPanel; }

private:
    // The feed's address: the server's base, "/", the bundle name and
    // "/seed-Darwin.xml", every space written as "%20".
    std::string feedAddress(const std::string& base) const;
    void finishRequest(const HttpsAnswer& answer);
    void endCheckSheet();
    void showNewerVersions();
    // An alert with an "OK" button on the update window, which stays modal
    // until the alert ends and is then ordered out.
    void runAlertAndClose(const std::string& message, const std::string& informative);

    platform::UserDefaults& defaults;
    const platform::Bundle& bundle;
    const AddressOpener openAddress;

    const std::shared_ptr<platform::Window> window;
    const std::shared_ptr<platform::TextField> headline;
    const std::shared_ptr<platform::TextField> summary;
    const std::shared_ptr<platform::TextField> i18nTextChanges;
    const std::shared_ptr<platform::TextView> changes;
    const std::shared_ptr<platform::Button> i18nButtonCancel;
    const std::shared_ptr<platform::Button> i18nButtonInstall;
    const std::shared_ptr<platform::Panel> checkPanel;
    const std::shared_ptr<platform::TextField> checkHeadline;
    const std::shared_ptr<platform::ProgressIndicator> checkProgress;

    bool verbose = false;
    std::string bundleName;
    std::string bundleVersion;
    std::optional<std::string> newest_version;
    std::optional<std::string> newest_file;
    std::string changes_html;

    // The running request, and the handle through which its answer finds the
    // updater on the main loop; reset on destruction, so a late answer finds
    // nobody.
    std::thread request;
    std::shared_ptr<SoftwareUpdater*> self;
};

#endif
