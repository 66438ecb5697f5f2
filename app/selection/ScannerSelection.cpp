// Choosing the scanner back-end, learning that a scanner appeared, and the
// calibration prompt.

#include "app/selection/ScannerSelection.hpp"

#include "app/interface/MainInterface.hpp"
#include "app/panels/Progress.hpp"
#include "app/scan/ScanController.hpp"
#include "app/scan/ScanUserInterface.hpp"
#include "app/scanner/ScannerModel.hpp"
#include "app/settings/Preferences.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/StringFormat.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Dialogs.hpp"

#include <string>
#include <utility>

using platform::localizedString;

ScannerSelection::ScannerSelection(MainInterface& interface, ScannerModel& model, ScannerManagerFactory backEnds,
                                   Hooks wired)
    : ui(interface), scannerModel(model), makeBackEnd(std::move(backEnds)), hooks(std::move(wired))
{
}

ScannerSelection::~ScannerSelection()
{
    releaseTrio();
}

void ScannerSelection::attach(Progress& panel, Preferences& store)
{
    progress = &panel;
    userdefaults = &store;
}

void ScannerSelection::launchFinished()
{
    launched = true;
    runAfterSelection();
}

void ScannerSelection::makeTrio(BackEnd kind)
{
    scannerKind = kind;
    scannerManager = makeBackEnd(kind);
    scanner = std::make_unique<ScanController>(scannerManager.get(), this);
    scanUserInterface = std::make_unique<ScanUserInterface>(progress, scanner.get());
    scannerModel.setScanner(scanner.get(), scanUserInterface.get(), progress);
    scannerModel.setBackEnd(kind);
}

void ScannerSelection::releaseTrio()
{
    scannerModel.setScanner(nullptr, nullptr, nullptr);
    scanUserInterface.reset();
    scanner.reset();
    scannerManager.reset();
}

void ScannerSelection::closeScanner()
{
    if (scannerManager)
        scannerManager->closeScanner();
}

void ScannerSelection::selectScanner()
{
    selectingScanner = true;
    const platform::Application& application = platform::Application::shared();
    // 1.
    hooks.stopMonitor();
    modelReady = false;
    if (scanner)
        scanner->abortPersistentSearch();
    releaseTrio();

    // 2. The first back-end that finds its device stays.
    platform::UserDefaults& defaults = userdefaults->globalDefaults();
    bool found = false;
    std::string notFound;  // the first cause a back-end gave for finding none
    for (BackEnd kind : kBackEndOrder) {
        if (application.isTerminating())
            break;
        makeTrio(kind);
        if (scanUserInterface->detectDevice(false)) {
            defaults.setObject(kLastDriverKey, platform::PlistValue(std::string(lastDriverValue(kind))));
            found = true;
            break;
        }
        if (notFound.empty())
            notFound = scanner->detectProblem();
        releaseTrio();
    }

    // 3. None did: the last used built-in back-end searches every 10 s; the
    //    cause stays with it, to say why no scanner is connected.
    if (!found) {
        makeTrio(defaults.stringForKey(kLastDriverKey) == std::string("2") ? BackEnd::VH2 : BackEnd::VH);
        scanner->setDetectProblem(notFound);
        // Without a cached description the user is asked to detect.
        modelReady = scannerModel.invokeCachedModel(*userdefaults);
        if (modelReady) {
            scanner->enterPersistentSearch();
            detectionCallback();
        } else if (!application.isTerminating()) {
            scanUserInterface->enforceDetectionAndCallbackTarget([this] { detectionCallback(); });
        }
    }

    // 4. The current profile's settings, the scan-settings model's first; the
    //    imprinter preview follows, then the monitor starts (scan flow).
    scannerModel.loadPreferences();
    hooks.loadPreferences();
    hooks.startMonitor();

    // 5.
    if (scanner->detectStatus() == DetectStatusFound && scannerKind != BackEnd::TWAIN && scannerKind != BackEnd::ICA &&
        !application.isTerminating())
        hooks.checkBridgeLink();
    selectingScanner = false;
    runAfterSelection();
}

void ScannerSelection::chooseScanner()
{
    selectScanner();
    // Without a cached description the detection sheet has asked already.
    if (scanner->detectStatus() != DetectStatusFound && modelReady && !platform::Application::shared().isTerminating())
        scanUserInterface->indicateScannerNotReady();
}

void ScannerSelection::whenScannerChosen(std::function<void()> call)
{
    afterSelection.push_back(std::move(call));
    runAfterSelection();
}

void ScannerSelection::runAfterSelection()
{
    if (!launched || selectingScanner)
        return;  // the launch or the selection posts them when it ends
    for (std::function<void()>& call : std::exchange(afterSelection, {}))
        platform::RunLoop::main().perform(std::move(call), platform::kDefaultRunLoopMode);
}

void ScannerSelection::scannerDetected()
{
    // 1.
    mustUseUI = scannerManager->mustUseUI();
    // 2. A scanner the model cannot describe is not used.
    if (!scannerModel.createCachedModel(*userdefaults))
        return;
    // 3.
    modelReady = true;
    scannerModel.loadPreferences();
    hooks.loadPreferences();
    // 4. Calibration.
    const auto& appMenu = ui.menu.appMenu;
    if (scannerModel.needsCalibration()) {
        if (!calibrationMenuItemAdded) {
            const int preferences = appMenu->indexOfItem(ui.menu.preferencesItem);
            appMenu->insertItem(ui.menu.calibrationMenuItem, preferences + 1);
            calibrationMenuItemAdded = true;
        }
        if (!scannerManager->isCalibrated()) {
            auto alert = std::make_shared<platform::Alert>();
            alert->setMessageText(localizedString("Calibration"));
            alert->setInformativeText(localizedString(
                "The scanner needs to be calibrated. Please insert the calibration page which shipped with the "
                "scanner. If you are not ready to calibrate now, you can run it from the application menu later."));
            alert->addButton(localizedString("OK"));
            alert->addButton(localizedString("Canel"));
            alert->beginSheet(nullptr, [this](int code) { calibrationSheetDidEnd(code); });
        }
    } else if (calibrationMenuItemAdded) {
        appMenu->removeItem(ui.menu.calibrationMenuItem);
        calibrationMenuItemAdded = false;
    }
    // 5. The profile names for the scanner's operator panel: each name and
    //    its zero byte, and one more zero byte at the end.
    if (scannerManager->haveProfileList()) {
        std::string names;
        for (int i = 0; i < userdefaults->getProfileCount(); ++i) {
            names += userdefaults->getNameForProfile(i);
            names += '\0';
        }
        names += '\0';
        scannerManager->setProfileList(names.c_str());
    }
    // 6.
    detectionCallback();
}

void ScannerSelection::detectionCallback(const std::function<void()>& then)
{
    ui.settings.window->setTitle(
        platform::stringWithFormat("%@ - %@", {platform::Bundle::main().name(), scannerModel.modelName()}));
    ui.settings.prefShowUI->setHidden(!scannerManager->hasUI());
    // The controls that depend on the checkbox follow it.
    hooks.showUIChanged();
    if (then)
        then();
}

void ScannerSelection::calibrate()
{
    scanUserInterface->calibrate();
}

void ScannerSelection::calibrationSheetDidEnd(int returnCode)
{
    if (returnCode == platform::kAlertFirstButtonReturn)
        platform::performOnMainThread([this] { calibrate(); }, false);
}
