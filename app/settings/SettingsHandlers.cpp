// The settings window's handlers: dependent controls kept consistent, the
// choosers of the folder and the imprint font, the opening of the window,
// and the setters through which scripts change settings. The completion
// controls' choosers are in CompletionChoosers.cpp.

#include "app/AppController.hpp"

#include "app/output/SaveType.hpp"
#include "platform/fonts/Fonts.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/launch/Applications.hpp"
#include "platform/ui/Dialogs.hpp"

#include <iostream>

using platform::localizedString;

void AppController::prefFormatChoosen()
{
    const SettingsWindow& s = ui.settings;
    const int format = s.prefFormat->selectedTag();
    s.prefCompressionQuality->setEnabled(formatHasQuality(format));
    s.prefDocumentSeparation->setEnabled(formatHasMultifile(format));
    prefChangeSeparation(*s.prefDocumentSeparation);
}

void AppController::prefChangeSeparation(const platform::Control& sender)
{
    const SettingsWindow& s = ui.settings;
    if (&sender == s.prefDocumentSeparation.get()) {
        const bool enabled = s.prefDocumentSeparation->isOn() && s.prefDocumentSeparation->isEnabled();
        s.prefSeparationField->setEnabled(enabled);
        s.prefSeparationStepper->setEnabled(enabled);
    } else if (&sender == s.prefSeparationStepper.get()) {
        s.prefSeparationField->setIntValue(s.prefSeparationStepper->intValue());
    } else if (&sender == s.prefSeparationField.get()) {
        if (s.prefSeparationField->intValue() < 1)
            s.prefSeparationField->setIntValue(1);
        s.prefSeparationStepper->setDoubleValue(s.prefSeparationField->intValue());
    }
}

void AppController::prefShowUI()
{
    const SettingsWindow& s = ui.settings;
    if (!s.prefShowUI->isHidden() && s.prefShowUI->isOn()) {
        s.i18nButtonPreview->setEnabled(false);
        if (drawer)
            drawer->close();
    } else {
        s.i18nButtonPreview->setEnabled(true);
    }
}

void AppController::prefChangeProfileName()
{
    userdefaults->setName(ui.settings.profileName->stringValue(), userdefaults->getProfile());
    ui.settings.profileTable->reloadData();
}

void AppController::prefChooseFolder()
{
    auto panel = std::make_shared<platform::OpenPanel>();
    panel->setTitle(localizedString("Choose destination folder"));
    panel->setPrompt(localizedString("OK"));
    panel->setMessage(localizedString("Select folder where scanned images will be stored in"));
    panel->setCanCreateDirectories(true);
    panel->setCanChooseDirectories(true);
    panel->setCanChooseFiles(false);
    panel->setDirectory(ui.settings.prefFolder->stringValue());
    if (panel->runModal() == platform::kModalResponseOK && !panel->path().empty())
        ui.settings.prefFolder->setStringValue(panel->path());
}

void AppController::prefChooseImprinterFont()
{
    const auto font = platform::FontPanel::shared();
    ui.settings.window->makeFirstResponder(nullptr);
    font->setPanelFont(platform::FontSpec{ui.settings.prefImprinterFont->stringValue(), 12});
    font->setChangeHandler([this](const platform::FontSpec& chosen) { changeFont(chosen); });
    font->orderFrontPanel();
}

void AppController::changeFont(const platform::FontSpec& font)
{
    // The installed font that answers the choice names it, as fontconfig
    // resolves the family; a choice nothing answers keeps its own name.
    const auto resolved = platform::Font::createWithName(font.name, 12);
    ui.settings.prefImprinterFont->setStringValue(resolved ? resolved->name() : font.name);
    updateImprinter(nullptr);
}

void AppController::preferences(bool fromController)
{
    if (!modelReady) {
        if (!scanUserInterface)
            return;  // not launched yet
        // The window follows the scanner, once it is found.
        auto then = fromController ? &AppController::aquireImage : &AppController::showPreferences;
        scanUserInterface->enforceDetectionAndCallbackTarget([this, then] { detectionCallback(then); });
        return;
    }
    const SettingsWindow& s = ui.settings;
    s.scanButton->setHidden(!fromController);
    prefFormatChoosen();
    s.window->makeKeyAndOrderFront();
    switchToProfile(userdefaults->getProfile());
}

void AppController::aquireImage()
{
    preferences(true);
}

void AppController::help()
{
    const std::string address = userdefaults->globalDefaults().stringForKey(kHelpAddressKey).value_or(std::string());
    if (!address.empty()) {
        if (const platform::LaunchResult opened = platform::openWebAddress(address); !opened)
            std::cerr << address << ": cannot open the help page: " << opened.message << std::endl;
        return;
    }
    // The documentation in the bundle, in the viewer the desktop opens its type with.
    const auto page = platform::Bundle::main().pathForResource("Help/README", "md");
    const platform::LaunchResult opened =
        page ? platform::openFileWithDefaultApplication(*page)
             : platform::LaunchResult{platform::kLaunchApplicationNotFound, "the bundle holds no help"};
    if (opened)
        return;
    auto alert = std::make_shared<platform::Alert>();
    alert->setMessageText(localizedString("The help cannot be shown"));
    alert->setInformativeText(page ? platform::printablePath(*page) + ": " + opened.message : opened.message);
    alert->addButton(localizedString("OK"));
    alert->runModal();
}

void AppController::closeInfo()
{
    ui.info.infoWindow->orderOut();
}

bool AppController::setFolderName(const std::string& path)
{
    ui.settings.prefFolder->setStringValue(path);
    return true;
}

bool AppController::setFileName(const std::string& name)
{
    ui.settings.tokenController->setConfig(platform::PlistArray{platform::PlistValue(name), platform::PlistValue("text")});
    return true;
}

void AppController::setRotation(int degrees)
{
    struct Entry {
        int degrees;
        int index;
    };
    static constexpr Entry kRotations[] = {{0, 1}, {90, 2}, {180, 3}, {-90, 0}};
    for (const Entry& entry : kRotations)
        if (entry.degrees == degrees)
            ui.settings.prefRotate->selectItemAt(entry.index);
}

bool AppController::setApplication(const std::string& path)
{
    setApplicationPath(path);
    ui.settings.prefNotifyApplication->setState(platform::kStateOn);
    displayChoosenApplication();
    return true;
}

void AppController::setGlobalOpenWith(const std::string& path)
{
    globalOpenWith = path;
    setApplication(path);
}
