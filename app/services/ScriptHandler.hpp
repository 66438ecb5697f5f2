// The scripting commands: what other programs may ask of the running
// application (ScriptingBus.hpp carries them over the session bus).
//
// Two commands, showing the scan settings and scanning, and a handful of
// properties. Every property forwards to the object of the application
// that keeps it (the settings window's handlers, the profiles, the
// scan-settings model); the only logic of the handler's own is the scan
// command's wait. The scan command does not block: it starts the scan and
// calls its completion once the scan flow reports the end of the scan's
// batch, with the paths of the files written meanwhile.
//
// Ownership and threads: main thread. The handler outlives every scan it
// started: the scan flow keeps it as the batch's client until the batch
// ends.

#ifndef ONDREL_APP_SERVICES_SCRIPT_HANDLER_HPP
#define ONDREL_APP_SERVICES_SCRIPT_HANDLER_HPP

#include "app/jobs/ScanDoneDelegate.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Completion;
class OpenRequests;
class Profiles;
class ScanController;
class ScannerModel;
class ScanUserInterface;
class SettingsHandlers;

class ScriptHandler : public ScanDoneDelegate
{
public:
    // What the commands reach of the application: the objects that keep
    // the settings and the files, and the scan road, which reports to the
    // handler as a batch's client. Every reference outlives the handler.
    struct Links {
        OpenRequests& requests;
        Completion& completion;
        SettingsHandlers& handlers;
        Profiles& profiles;
        ScannerModel& model;
        // A scan runs; pages wait in the job queue.
        std::function<bool()> isScanning;
        std::function<bool()> processing;
        // Starts a scan whose batch tells `client` when it is over.
        std::function<void(ScanDoneDelegate* client)> startScan;
        // The chosen back-end's scan controller and scan interface (null
        // before one is chosen).
        std::function<const ScanController*()> scanController;
        std::function<const ScanUserInterface*()> scanUI;
        // Runs `call` once launching and any scanner selection are over.
        std::function<void(std::function<void()> call)> whenScannerChosen;
    };
    explicit ScriptHandler(Links links);
    ~ScriptHandler() override;
    ScriptHandler(const ScriptHandler&) = delete;
    ScriptHandler& operator=(const ScriptHandler&) = delete;

    // --- Commands ----------------------------------------------------------

    // Opens the scan-settings window with its Scan button.
    void handleShowUIScriptCommand();

    enum class ScanStart {
        Started,     // `finished` follows once, when the scan's batch is over
        Busy,        // a scan command already waits, or a scan runs
        NotStarted,  // the scan could not start (the scanner not ready)
        NoScanner,   // the scan could not start: no scanner is connected
    };
    // What a command's batch came to.
    struct BatchOutcome {
        // The paths of the documents the batch wrote, complete.
        std::vector<std::string> files;
        // False when the batch lost something on the way: a file or page
        // that could not be read or processed, a document that failed to write.
        bool complete = true;
        // What was lost, where a line names it (a file the import skipped).
        std::vector<std::string> lost;
        // Why a scan wrote nothing or ended before its last page: the alert
        // its run showed ("Paper jam: ..."); empty when it showed none.
        std::string problem;
    };
    using ScanFinished = std::function<void(const BatchOutcome& outcome)>;
    // Scans with the current settings, as the window's Scan button does.
    // `finished` gets what the scan's batch came to. It is not called
    // unless Started.
    ScanStart handleDoScanScriptCommand(ScanFinished finished);
    // Why no scanner is connected (NoScanner), in the back-end's words ("the
    // device did not answer within 30 s"); empty when the search said no more.
    std::string noScannerCause() const;
    // Runs `call` once the scanner search at launch, or one the user started,
    // is over: a scan command that came meanwhile starts then.
    void whenScannerChosen(std::function<void()> call);
    // A scan command waits for its scan.
    bool waitsForScan() const { return scanCommandWaiting; }

    // Imports the files as one batch, as files opened with the program are;
    // `finished` gets what the batch came to. Open requests run one after
    // another, each its own batch.
    void handleOpenCommand(const std::vector<std::string>& paths, ScanFinished finished);
    // Open requests whose batch has not ended.
    std::size_t waitingOpens() const { return opens.size(); }

    // --- Properties --------------------------------------------------------

    // A scan runs.
    bool scanning() const;
    // Pages wait in the job queue.
    bool processing() const;
    // An application for every profile, and the one finished files open with.
    void setGlobalOpenWith(const std::string& path);
    // Finished files open with that application; open-with is switched on.
    void setOpenWith(const std::string& path);
    void setFolderName(const std::string& path);
    // The file-name pattern becomes that one literal text.
    void setFileName(const std::string& name);
    // The source entry of that name (its English name or its title in the
    // window); false, and nothing changed, for one the scanner does not offer.
    bool setSource(const std::string& name);
    // The colour mode of that name, as setSource.
    bool setMode(const std::string& name);
    // The names of the sources and colour modes the scanner offers.
    std::vector<std::string> sourceNames() const;
    std::vector<std::string> modeNames() const;
    // 0, 90, 180 and -90 degrees; any other value changes nothing and
    // answers false.
    bool setRotation(int degrees);
    // A resolution within the scanner's limits; any other changes nothing
    // and answers false.
    bool setResolution(int dpi);
    // The lowest and highest resolution the scanner takes.
    std::pair<int, int> resolutionLimits() const;
    // Renames the current profile.
    void setProfileName(const std::string& name);
    // Profile `number`, counting from 1; a number naming none changes
    // nothing and answers false.
    bool setProfile(std::int64_t number);
    // The first profile of that name; false, and nothing, when none has it.
    bool setProfile(const std::string& name);

    // --- Scan delegate -----------------------------------------------------

    void scanFileDone(const std::string& path);
    // A page or document of the scan's batch was lost (`what` names it when
    // not empty).
    void scanFileFailed(const std::string& what);
    void scanDone() override;

private:
    // The batch of one Open request.
    struct OpenBatch : ScanDoneDelegate {
        ScriptHandler* handler = nullptr;
        BatchOutcome outcome;
        ScanFinished finished;
        void scanDone() override;
    };
    // Listens to the completion's reports while a command waits, and hands
    // each to the command whose batch it is.
    void listenWhileWaiting();
    void report(const std::optional<std::string>& path, const ScanDoneDelegate* batch, const std::string& lost);

    Links app;
    std::vector<std::unique_ptr<OpenBatch>> opens;
    // YES from the scan command's start to its scan's end.
    bool scanCommandWaiting = false;
    // The scan command's outcome: filenameList and what was lost.
    BatchOutcome scanOutcome;
    ScanFinished finished;
    // scanDone arriving while the scan is being started: it did not start.
    bool starting = false;
    bool startRefused = false;
};

#endif
