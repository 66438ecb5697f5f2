// The application controller: the delegate of the application object, and
// the composition root that makes and wires the objects every concern of
// the application lives in, in the launch order.
//
// The concern objects it composes:
//   - the chosen scanner (selection/ScannerSelection): the back-end trio,
//     detection, calibration, the information window, the dock menu, sleep
//     and wake;
//   - the scan road (scan/ScanFlow): a scan's start and end, "Add"/"Stop",
//     the scanner monitor;
//   - the batch (jobs/BatchJobs): the batch gate, the job queue, the
//     workers and the per-page steps;
//   - the documents (output/): the naming of files (FileNaming), the
//     imprinter (Imprinter), the completion of documents (Completion), the
//     document writers (DocumentExport);
//   - the settings (settings/): the profiles (Profiles) and the settings
//     window's handlers (SettingsHandlers);
//   - the requests to import files (scan/OpenRequests) and the file import;
//   - the bridge link (services/BridgeLink) and the bridge server
//     (services/ServerController).
// Each reaches the others through the references and hooks this controller
// gives it: AppController.cpp makes and wires them, AppLaunch.cpp launches,
// localises and terminates. Threads: the main thread; the concern objects
// say where they differ.

#ifndef ONDREL_APP_APP_CONTROLLER_HPP
#define ONDREL_APP_APP_CONTROLLER_HPP

#include "app/interface/InterfaceTexts.hpp"
#include "app/interface/MainInterface.hpp"
#include "app/jobs/BatchJobs.hpp"
#include "app/output/Completion.hpp"
#include "app/output/DocumentExport.hpp"
#include "app/output/FileNaming.hpp"
#include "app/output/Imprinter.hpp"
#include "app/panels/Progress.hpp"
#include "app/scan/FileImport.hpp"
#include "app/scan/OpenRequests.hpp"
#include "app/scan/ScanFlow.hpp"
#include "app/scan/ScanSource.hpp"
#include "app/scanner/ScannerModel.hpp"
#include "app/selection/ScannerBackEnds.hpp"
#include "app/selection/ScannerSelection.hpp"
#include "app/services/BridgeLink.hpp"
#include "app/services/ScriptHandler.hpp"
#include "app/settings/Profiles.hpp"
#include "app/settings/SettingsHandlers.hpp"
#include "platform/ui/Application.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ServerController;
class SoftwareUpdater;

class AppController : public platform::ApplicationDelegate, public SelectionDelegate
{
public:
    // init: makes the concern objects and wires the interface's actions to
    // them. The interface outlives the controller; `backEnds` makes the
    // back-ends the selection tries.
    explicit AppController(MainInterface& interface, ScannerManagerFactory backEnds = makeScannerManager);
    ~AppController() override;
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // --- Launch and termination (AppLaunch.cpp) ----------------------------

    void applicationWillFinishLaunching() override;
    // The launch in its order; see AppLaunch.cpp.
    void applicationDidFinishLaunching() override;
    // Stops taking pages, lets the pages in work be written and their
    // document finished (a bounded wait), stores the settings, closes the
    // scanner and stops the workers.
    void applicationWillTerminate() override;
    // The program's run over its file arguments (set before launch): it
    // serves no bridge to other programs.
    void setBatchRun(bool batch) { batchRun = batch; }
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    // Documents to import; refused until launching has finished.
    void applicationOpenFiles(const std::vector<std::string>& paths) override
    {
        requests.applicationOpenFiles(paths);
    }
    std::shared_ptr<platform::Menu> applicationDockMenu() override { return selection->applicationDockMenu(); }
    // The settings window's close box: the settings are stored first.
    bool windowShouldClose();
    // The menu's "Check for Updates...": a check the user asked for, which
    // shows every outcome.
    void checkForUpdates();
    // Localises every label, menu and pop-up of the interface and the
    // scan-settings panel, and makes the calibration menu item. Once, before
    // any profile is loaded; the texts come from the main bundle's table
    // unless given.
    void internationalize();
    void internationalize(const InterfaceTexts& texts);
    // The scan area changed (the scan-settings model's selection delegate).
    void updateImprinter(ScannerModel&) override { imprint.updateImprinter(nullptr); }

    // --- The concern objects -------------------------------------------------

    ScannerSelection& scanners() const { return *selection; }
    ScanFlow& scanFlow() const { return *flow; }
    BatchJobs& batch() const { return *jobs; }
    FileNaming& fileNaming() { return naming; }
    Imprinter& imprinter() { return imprint; }
    DocumentExport& writers() { return exporter; }
    Completion& completion() { return completed; }
    Profiles& profiles() { return profileStore; }
    SettingsHandlers& handlers() { return settingsHandlers; }
    OpenRequests& openRequests() { return requests; }
    BridgeLink& bridgeLink() { return bridge; }
    // What the scripting commands reach of the application.
    ScriptHandler::Links scriptingLinks();

    // --- What the concerns share ---------------------------------------------

    bool isInitialized() const { return initialized; }
    ScannerModel& model() { return scannerModel; }
    // The scan-settings model's source choice, as the scan flow asks about it.
    ScanSource& scanSource() { return source; }
    Progress* progressPanel() const { return progress.get(); }
    platform::Window& window() const { return *ui.settings.window; }
    SettingsWindow& settings() const { return ui.settings; }
    // The bridge server; null before launch.
    ServerController* bridgeServer() const { return server.get(); }
    // The software updater; null before launch.
    SoftwareUpdater* updater() const { return softwareUpdater.get(); }

private:
    // The silent update check at launch when none is recorded or the last
    // is 30 days old or more.
    void checkForUpdatesWhenDue();
    // At termination: stops the import or scan in progress and waits
    // (serving the main thread) until its pages and document are done.
    void finishPendingDocuments();
    // Turns the main run loop until no batch is open and no page in work;
    // false when `limit` passed first.
    bool waitForPendingDocuments(std::chrono::steady_clock::duration limit);
    // Whether the scan-settings model is ready for the settings window; else
    // `then` runs once the scanner is found (never before launch).
    bool scannerReady(std::function<void()> then);

    MainInterface& ui;

    // The scan-settings model's source choice, and the model, which holds
    // the selection's trio without owning it.
    ScanSource source;
    ScannerModel scannerModel;
    std::unique_ptr<Progress> progress;
    std::unique_ptr<ServerController> server;
    BridgeLink bridge;
    std::unique_ptr<SoftwareUpdater> softwareUpdater;

    bool batchRun = false;
    bool initialized = false;

    // --- Documents (output/): the naming, the imprinter and the completion,
    // and the writers that use the three; they show their steps on the
    // batch's progress line.
    PageStepReport reportStep = [this](const std::string& step, const image_job& job, PageStage stage) {
        jobs->updateInfo2(step, job, stage);
    };
    FileNaming naming{ui.settings};
    Imprinter imprint{ui.settings, *scannerModel.panel().preview, reportStep};
    Completion completed{ui.settings};
    DocumentExport exporter{
        {ui.settings, naming, imprint, completed, reportStep, [this] { return source.modeIsManualDuplex(); }}};

    // --- Profiles and the settings window's handlers (settings/).
    SettingsHandlers settingsHandlers{ui, profileStore, completed, imprint, naming,
                                      [this](std::function<void()> then) { return scannerReady(std::move(then)); }};
    Profiles profileStore{ui.settings, settingsHandlers, completed, imprint,
                          {[this] { return selection->isModelReady(); }, [this] { scannerModel.loadPreferences(); },
                           [this] { scannerModel.savePreferences(); }, [this] { return selection->mustUseOwnUI(); },
                           [this] { return scannerModel.modelName(); }}};

    // The batch, the chosen scanner and the scan road, made by the
    // constructor in that order (each takes the ones before it) and taken
    // down by the destructor in its own; the batch's writers above outlive it.
    std::unique_ptr<BatchJobs> jobs;
    std::unique_ptr<ScannerSelection> selection;
    std::unique_ptr<ScanFlow> flow;

    // Made at launch, after the progress panel; goes before the workers.
    std::unique_ptr<FileImport> fileImport;
    // The requests to import files, refused until launching has finished.
    OpenRequests requests{[this] { return initialized; }, [this] { return fileImport.get(); }};
};

#endif
