// The scripting commands on the D-Bus session bus.
//
// The running application owns its bundle identifier ("org.ondrel.Ondrel")
// as a well-known name and serves one object at the identifier's path
// ("/org/ondrel/Ondrel") with one interface of the same name, described for
// clients by the bundle's resource "org.ondrel.Ondrel.xml":
//
//   ShowUI()                 opens the scan-settings window
//   Scan() -> as             scans; answers the paths of the files written
//   Open(as) -> as, b, as    imports the files as one batch; answers, once
//                            its documents are complete, their paths,
//                            whether nothing was lost, and a line for each
//                            file or page that could not be read
//   Quit()                   ends the program as SIGTERM does
//   Asking(s)                signal: a window asks its user the question
//                            of that title (a document's name, say)
//   Scanning, Processing     b, read-only
//   GlobalOpenWith, OpenWith, FolderName, FileName, Source, Mode,
//   ProfileName              s, write-only
//   Rotation, Resolution     i, write-only
//   Profile                  v, write-only: a number counts from 1, a string
//                            is a profile's name
//
// A value a setting cannot take (a rotation other than 0, 90, 180 and -90,
// a resolution outside the scanner's limits, a Source or Mode the scanner
// does not offer, a profile no number or name names, a Profile of another
// type) is refused with org.freedesktop.DBus.Error.InvalidArgs and changes
// nothing; the message names the value and what is taken.
// Reading a write-only property answers kDBusWriteOnlyError. Scan answers
// once its scan's batch is over, from the stored call; it fails at once with
// kScriptBusyError while another Scan waits or a scan runs, and with
// kScanNotStartedError when the scan cannot start (its message says when no
// scanner is connected). A scan whose batch lost a page or a document
// answers kScanIncompleteError, its message naming what was lost where it
// can (a page the scan went on past, with its number and cause) and the
// files that were written; one that wrote no file answers
// kNothingScannedError, its message saying why (the scan's alert, such as a
// paper jam): an empty list is never an answer. Both commands run in the
// next turn of the main loop's default mode, outside the bus's handler, so
// the alerts and panels they may open never hold the bus; while the scanner
// is searched for (at launch, or from the menu) they wait for its end. Quit
// runs in the loop's next turn in any mode, as SIGTERM does: a running scan
// is cancelled, not waited for, and a Scan still waiting when the program
// leaves is answered then (kScanNotStartedError when it never started).
//
// Ownership and threads: main thread; it uses the handler, which outlives it.

#ifndef ONDREL_APP_SERVICES_SCRIPTING_BUS_HPP
#define ONDREL_APP_SERVICES_SCRIPTING_BUS_HPP

#include "app/services/ScriptHandler.hpp"
#include "platform/dbus/Bus.hpp"
#include "platform/dbus/Object.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/Application.hpp"

#include <functional>
#include <memory>
#include <string>

inline constexpr const char* kScriptBusyError = "org.ondrel.Error.Busy";
inline constexpr const char* kScanNotStartedError = "org.ondrel.Error.ScanNotStarted";
inline constexpr const char* kScanIncompleteError = "org.ondrel.Error.ScanIncomplete";
inline constexpr const char* kNothingScannedError = "org.ondrel.Error.NothingScanned";
// The signal sent while a window of the program asks its user a question,
// with the question's title.
inline constexpr const char* kAskingSignal = "Asking";

// The object path of a bus name: "/" and its elements, "org.ondrel.Ondrel"
// giving "/org/ondrel/Ondrel".
std::string scriptingObjectPath(const std::string& busName);

class ScriptingBus
{
public:
    // Connects to the session bus, serves the object and takes `busName`
    // (the bundle identifier). Null with the reason in `error` when there is
    // no session bus or another program owns the name.
    static std::unique_ptr<ScriptingBus> serve(ScriptHandler& handler, const std::string& busName,
                                               std::string* error = nullptr);
    // What Quit does, in the loop's next turn after its answer; by default
    // the application terminates.
    void setQuitAction(std::function<void()> action) { quitAction = std::move(action); }
    // The program leaves the bus: a Scan still waiting is answered now (one
    // that waited for the scanner search, whose chooser the quit closed, was
    // never started). Called once the application's run is over.
    void leave();
    // Whether a Quit has come that the loop has not handled yet, read ahead
    // off the bus for the main thread while a wait on the scanner holds it:
    // the wait then ends as for SIGTERM (platform::setMainThreadStopTest).
    // Every call read stays for the loop, in order.
    bool quitWaiting();
    ~ScriptingBus();
    ScriptingBus(const ScriptingBus&) = delete;
    ScriptingBus& operator=(const ScriptingBus&) = delete;

private:
    ScriptingBus(ScriptHandler& handler, std::unique_ptr<platform::DBusConnection> connection);
    bool publish(const std::string& busName, std::string* error);
    // The stored Scan call's start, in the loop's next turn.
    void startScan();

    ScriptHandler& handler;
    std::unique_ptr<platform::DBusConnection> connection;
    std::unique_ptr<platform::DBusObject> object;
    std::string servedName;  // the bus name, the interface's name too
    std::unique_ptr<platform::DBusDeferredReply> waitingScan;
    platform::ObserverToken askingObserver;
    std::function<void()> quitAction = [] { platform::Application::shared().terminate(); };
    // Calls queued for the loop's next turn, and the scan's completion, are
    // dropped once the object is gone.
    const std::shared_ptr<int> lifetime = std::make_shared<int>(0);
};

#endif
