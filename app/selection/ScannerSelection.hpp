// The chosen scanner: the back-end trio (back-end, scan controller, scan
// interface), replaced as a whole by every selection, and what follows the
// scanner: detection, the calibration prompt, the information window, the
// dock menu, sleep and wake.
//
// The selection tries the four back-ends in their order and keeps the first
// that finds its device, else the last used built-in one, which searches
// every 10 s. The scan-settings model holds the trio without owning it:
// releaseTrio detaches it first. `modelReady` is false from the start of a
// selection until a scanner was found or its cached description restored;
// while it is false the monitor ignores the scanner.
//
// What the selection needs of the rooms above it (the settings window's
// handlers, the monitor, the bridge link, the scan) comes through the hooks
// the application wires. Threads: the main thread.

#ifndef ONDREL_APP_SELECTION_SCANNER_SELECTION_HPP
#define ONDREL_APP_SELECTION_SCANNER_SELECTION_HPP

#include "app/scan/ChosenScanner.hpp"
#include "app/selection/ScannerBackEnds.hpp"
#include "backend/ScannerManager.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/Menu.hpp"

#include <functional>
#include <memory>
#include <vector>

class Preferences;
class Progress;
class ScannerModel;
struct MainInterface;

class ScannerSelection : public ScanControllerDelegate, public ChosenScanner
{
public:
    struct Hooks {
        // The current profile's settings into the settings window's controls.
        std::function<void()> loadPreferences;
        // The controls that depend on the scanner's-own-interface checkbox follow it.
        std::function<void()> showUIChanged;
        // Offers the TWAIN bridge's link, at the end of a selection that
        // found a built-in back-end's device.
        std::function<void()> checkBridgeLink;
        // The monitor: stopped, set up again, and whether a tick is asking
        // the scanner (the sleep handler lets it finish).
        std::function<void()> stopMonitor;
        std::function<void()> startMonitor;
        std::function<bool()> monitorTickRunning;
        // The dock menu's actions: a profile made current, the settings
        // window with its Scan button, a scan.
        std::function<void(int index)> switchToProfile;
        std::function<void()> aquireImage;
        std::function<void()> startScan;
    };

    // `backEnds` makes the back-ends the selection tries; the interface and
    // the model outlive the selection.
    ScannerSelection(MainInterface& interface, ScannerModel& model, ScannerManagerFactory backEnds, Hooks hooks);
    // Releases the trio.
    ~ScannerSelection() override;
    ScannerSelection(const ScannerSelection&) = delete;
    ScannerSelection& operator=(const ScannerSelection&) = delete;

    // Launch: the progress panel the scan interfaces show and the
    // preferences store, both outliving the selection; made before the
    // first selection.
    void attach(Progress& panel, Preferences& store);
    // Launching has finished: what waited for it runs once no selection runs.
    void launchFinished();

    // --- Selection and detection (ScannerSelection.cpp) ---------------------

    // Chooses the back-end: the first of the four that finds its device, else
    // the last used built-in one, searching every 10 s. A program that is
    // quitting tries no further back-end and asks nothing.
    void selectScanner();
    // The menu's "Select Scanner...": the selection, then an alert when it
    // found no scanner (and did not ask to detect one).
    void chooseScanner();
    // Runs `call` on the main loop once launching and any scanner selection
    // have finished: at once (posted) when none runs. A request that would
    // start a scan meanwhile would find no scanner, or a half-made one.
    void whenScannerChosen(std::function<void()> call);
    // A search found the device (sent by the scan controller).
    void scannerDetected() override;
    // The settings window follows the scanner; then `then` runs, when given.
    void detectionCallback(const std::function<void()>& then = {});
    // The calibration menu item, and the end of the calibration prompt.
    void calibrate();
    void calibrationSheetDidEnd(int returnCode);
    // Termination: the back-end closes its device.
    void closeScanner();

    // --- Scanner information window (InfoWindow.cpp) -------------------------

    void getInfo();

    // --- Dock menu (DockMenu.cpp) --------------------------------------------

    std::shared_ptr<platform::Menu> applicationDockMenu();
    void dockAction(int tag);

    // --- Sleep and wake (SleepWake.cpp) ----------------------------------------

    // Observes the workspace's sleep and wake (launch), until
    // stopObservingSleep (termination) or the selection's end.
    void observeSleep();
    void stopObservingSleep();
    void willSleep();
    void didWake();

    // --- The chosen scanner ------------------------------------------------------

    ScannerManager* manager() const { return scannerManager.get(); }
    ScanController* scanController() const override { return scanner.get(); }
    ScanUserInterface* scanUI() const override { return scanUserInterface.get(); }
    BackEnd backEnd() const { return scannerKind; }
    bool isModelReady() const override { return modelReady; }
    bool deliversGammaEncoded() const override
    {
        return scannerKind == BackEnd::TWAIN || scannerKind == BackEnd::ICA;
    }
    // The back-end can only scan through its own user interface.
    bool mustUseOwnUI() const { return mustUseUI; }

private:
    // Creates the trio for `kind` in scannerManager, scanner and scanUI.
    void makeTrio(BackEnd kind);
    // Releases scan interface, scan controller and back-end, in that order.
    void releaseTrio();
    // Posts what waited for the launch and the selection to end.
    void runAfterSelection();

    MainInterface& ui;
    ScannerModel& scannerModel;
    ScannerManagerFactory makeBackEnd;
    Hooks hooks;
    Progress* progress = nullptr;
    Preferences* userdefaults = nullptr;

    // The back-end trio.
    std::unique_ptr<ScannerManager> scannerManager;
    BackEnd scannerKind = BackEnd::VH;
    std::unique_ptr<ScanController> scanner;
    std::unique_ptr<ScanUserInterface> scanUserInterface;

    bool mustUseUI = false;
    bool modelReady = false;
    bool launched = false;
    bool calibrationMenuItemAdded = false;
    // A scanner selection runs, and what waits for its end.
    bool selectingScanner = false;
    std::vector<std::function<void()>> afterSelection;

    platform::ObserverToken sleepObserver;
    platform::ObserverToken wakeObserver;
};

#endif
