// The application controller's construction and its interface wiring.

#include "app/AppController.hpp"

#include "app/output/DocumentFile.hpp"
#include "app/services/ServerController.hpp"
#include "app/services/SoftwareUpdater.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"
#include "platform/ui/AboutPanel.hpp"
#include "platform/ui/Application.hpp"

std::string appVersion;

AppController::AppController(MainInterface& interface, ScannerManagerFactory backEnds)
    : ui(interface), makeBackEnd(std::move(backEnds))
{
    scannerModel.setScanSource(&source);
    ui.settings.window->setShouldClose([this](platform::Window&) { return windowShouldClose(); });
    ui.menu.i18nMenuCheckForUpdates->setAction([this](platform::MenuItem&) { checkForUpdates(); });
    ui.menu.selectScannerItem->setAction([this](platform::MenuItem&) { chooseScanner(); });
    ui.menu.scannerInfoItem->setAction([this](platform::MenuItem&) { getInfo(); });
    ui.menu.i18nMenuOpenFile->setAction([this](platform::MenuItem&) { openFile(); });
    ui.settings.scanButton->setAction([this](platform::Control&) { startScan(); });
    ui.menu.scanItem->setAction([this](platform::MenuItem&) { startScan(); });
    ui.menu.quitItem->setAction([](platform::MenuItem&) { platform::Application::shared().terminate(); });
    ui.menu.i18nMenuAbout->setAction([](platform::MenuItem&) { platform::orderFrontStandardAboutPanel(); });
    // Close closes the window in front, asking it as its close box does.
    ui.menu.i18nMenuClose->setAction([](platform::MenuItem&) {
        if (const auto front = platform::Application::shared().keyWindow())
            front->performClose();
    });
    const SettingsWindow& s = ui.settings;
    const std::shared_ptr<platform::Control> imprinterControls[] = {
        s.prefImprinter, s.prefImprinterFont, s.prefImprinterSizeField,
        s.prefImprinterSizeStepper, s.prefImprinterSizeUnit, s.prefImprinterGravity, s.prefImprinterPositionXField,
        s.prefImprinterPositionYField, s.prefImprinterRotationField, s.prefImprinterRotationStepper,
        s.prefImprinterStrokeWidth, s.prefImprinterStrokeWidthStepper, s.prefImprinterStrokeWidthUnit,
        s.prefImprinterStyle, s.prefImprinterColor, s.prefImprinterColorFill,
    };
    for (const auto& control : imprinterControls)
        control->setAction([this](platform::Control& sender) { updateImprinter(&sender); });
    // The template's controller tells of every change of the template.
    s.tokenControllerImprinter->setTarget([this](FilenameTokenController&) { updateImprinter(nullptr); });
    wireSettingsWindow();
    wireCompletionControls();
    // The scanner's tab shows the scan-settings panel with its preview.
    scannerModel.panel().placeIn(*s.i18nTabScanner->view);
    s.i18nButtonPreview->setAction([this](platform::Control&) { scannerModel.aquirePreview(); });
}

void AppController::wireSettingsWindow()
{
    const SettingsWindow& s = ui.settings;
    // A control or a menu item that runs one handler.
    const auto act = [this](const auto& sender, void (AppController::*action)()) {
        sender->setAction([this, action](auto&) { (this->*action)(); });
    };
    act(s.prefFormat, &AppController::prefFormatChoosen);
    for (const auto& control : {std::shared_ptr<platform::Control>(s.prefDocumentSeparation),
                                std::shared_ptr<platform::Control>(s.prefSeparationField),
                                std::shared_ptr<platform::Control>(s.prefSeparationStepper)})
        control->setAction([this](platform::Control& sender) { prefChangeSeparation(sender); });
    act(s.prefShowUI, &AppController::prefShowUI);
    act(s.profileName, &AppController::prefChangeProfileName);
    act(s.i18nButtonChooseFolder, &AppController::prefChooseFolder);
    act(s.i18nButtonImprinterChangeFont, &AppController::prefChooseImprinterFont);
    act(s.newProfileButton, &AppController::addProfile);
    act(ui.info.infoWindowButton, &AppController::closeInfo);
    act(s.i18nMenuDuplicateProfile, &AppController::duplicateProfile);
    act(s.i18nMenuRemoveProfile, &AppController::removeProfile);
    act(s.i18nMenuResetProfile, &AppController::resetProfile);
    act(s.i18nMenuResetAllProfiles, &AppController::resetAllProfiles);
    act(s.i18nMenuImportProfile, &AppController::importProfile);
    act(s.i18nMenuExportProfile, &AppController::exportProfile);
    act(ui.menu.preferencesItem, &AppController::showPreferences);
    act(ui.menu.i18nMenuItemHelp, &AppController::help);
}

AppController::~AppController()
{
    // The settings window outlives the controller: its drops go nowhere now.
    if (ui.settings.window->draggingDestination() == this)
        ui.settings.window->setDraggingDestination(nullptr);
    scannerModel.panel().takeOut();
    // The main thread serves nothing more for the workers: one waiting for it
    // goes on at once (the page it names is not written, a batch it ends is
    // not asked about), so the joins below cannot wait on this thread. A
    // running import ends first, while the workers still take its pages;
    // then the workers go: they may still ask the controller for settings.
    workerMainCalls.close();
    fileImport.reset();
    workers.reset();
    stopTimer();
    releaseTrio();
    // After the trio: a bridge scan still delivering talks to the server.
    server.reset();
}

void AppController::makeTrio(BackEnd kind)
{
    scannerKind = kind;
    scannerManager = makeBackEnd(kind);
    scanner = std::make_unique<ScanController>(scannerManager.get(), this);
    scanUserInterface = std::make_unique<ScanUserInterface>(progress.get(), scanner.get());
    scannerModel.setScanner(scanner.get(), scanUserInterface.get(), progress.get());
    scannerModel.setBackEnd(kind);
}

void AppController::releaseTrio()
{
    scannerModel.setScanner(nullptr, nullptr, nullptr);
    scanUserInterface.reset();
    scanner.reset();
    scannerManager.reset();
}

void AppController::storeSettings()
{
    if (!userdefaults)
        return;  // not launched yet: nothing was loaded to store
    savePreferences();
    if (modelReady)
        scannerModel.savePreferences();
    // A run's --profile leaves the stored current profile as it found it.
    const int used = userdefaults->getProfile();
    if (storedProfile)
        userdefaults->setProfile(*storedProfile);
    userdefaults->synchronize();
    userdefaults->setProfile(used);
}
