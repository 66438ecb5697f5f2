// The crash reporter: at launch, offers the newest crash log of an earlier
// run and sends it, with the user's description and the system's details,
// to the report server.
//
// The logs are those the fatal-signal handler writes (CrashLog.hpp): files
// of the crash folder whose names start with the process name. The newest by
// modification time is offered when it is newer than the user default
// "last-crash-report", which then takes its time at once, so each log is
// offered once whether or not a report is sent. Two logs of the same time:
// the first in the folder's sorted order is offered.
//
// The problem-report dialog shows the log's last report and the system's
// details (uname -a, /etc/os-release, lscpu) with personal details taken out
// (PersonalDetails.hpp): what the dialog shows is exactly what is sent.
// Report posts the three texts as multipart form data to
// "<report server>/report.cgi" and waits at most kReportTimeout; only the
// answer "OK" counts as sent, and a failure leaves the dialog open for
// another try.
//
// Opt-in: nothing is offered without a report server in the settings
// (kReportServerKey), nor in a headless run, where nobody could read the
// dialog. Main thread only; the dialog runs modally.

#ifndef ONDREL_APP_SERVICES_CRASH_REPORTER_HPP
#define ONDREL_APP_SERVICES_CRASH_REPORTER_HPP

#include "app/services/CrashLog.hpp"
#include "app/services/PersonalDetails.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/TextViews.hpp"
#include "platform/ui/Window.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

// The user default holding the modification time of the newest log offered.
inline constexpr const char* kLastCrashReportKey = "last-crash-report";
// The component name and version in the User-Agent of the upload.
inline constexpr const char* kCrashReporterAgent = "VeltCrashReporter/0.2";
// The upload blocks the dialog; a silent server cannot hold it longer.
inline constexpr std::chrono::seconds kReportTimeout{30};

class CrashReporter
{
public:
    // The defaults and the bundle must outlive the reporter.
    explicit CrashReporter(platform::UserDefaults& defaults = platform::UserDefaults::standard(),
                           const platform::Bundle& bundle = platform::Bundle::main(),
                           std::string logFolder = crashLogFolder(), std::string processName = crashProcessName(),
                           PersonalDetails personal = currentPersonalDetails());
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    // Offers the newest crash log not offered yet; returns when the dialog
    // is closed, at once when there is nothing to offer.
    void checkForCrashLogs();

    // The newest log and its modification time (whole seconds); nothing
    // when the folder holds none.
    struct Found {
        std::string path;
        long long time = 0;
    };
    std::optional<Found> newestCrashLog() const;

    // The dialog's Report button: sends the three texts.
    void submit();

    // The dialog; made when a log is offered, null before.
    const std::shared_ptr<platform::Window>& dialog() const { return window; }
    const std::shared_ptr<platform::TextView>& commentView() const { return comment; }
    const std::shared_ptr<platform::TextView>& problemDetailsView() const { return problemDetails; }
    const std::shared_ptr<platform::TextView>& systemDetailsView() const { return systemDetails; }
    const std::shared_ptr<platform::TextView>& statementView() const { return i18nTextStatement; }
    const std::shared_ptr<platform::Button>& reportButton() const { return i18nButtonReport; }

private:
    void buildDialog();
    // The log's last report: what follows its last separator line.
    static std::string lastReport(const std::string& path);
    std::string systemDetailsText() const;
    // windowShouldClose: ends the dialog's modal session; the window closes.
    bool windowShouldClose();

    platform::UserDefaults& defaults;
    const platform::Bundle& bundle;
    const std::string logFolder;
    const std::string processName;
    const PersonalDetails personal;

    std::shared_ptr<platform::Window> window;
    std::shared_ptr<platform::TabView> tabs;
    std::shared_ptr<platform::TextField> i18nTextHead;
    std::shared_ptr<platform::TextView> i18nTextStatement;
    std::shared_ptr<platform::Button> i18nButtonReport;
    std::shared_ptr<platform::TextView> comment;
    std::shared_ptr<platform::TextView> problemDetails;
    std::shared_ptr<platform::TextView> systemDetails;
};

#endif
