// The settings window's handlers: dependent controls kept consistent, the
// choosers of the folder and the imprint font, the opening of the window,
// and the setters through which scripts change settings. The completion
// controls' choosers are in CompletionChoosers.cpp.

#include "app/settings/SettingsHandlers.hpp"

#include "app/output/Completion.hpp"
#include "app/output/FileNaming.hpp"
#include "app/output/Imprinter.hpp"
#include "app/page/SaveType.hpp"
#include "app/settings/Profiles.hpp"
#include "platform/fonts/Fonts.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/launch/Applications.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Dialogs.hpp"

#include <iostream>

using platform::localizedString;

// Binds its references and moves the callback in, nothing more; the controls get their actions in
// wireControls.
SettingsHandlers::SettingsHandlers(MainInterface& interface, Profiles& profiles, Completion& completion,
                                   Imprinter& imprinter, FileNaming& naming, WhenScannerReady whenScannerReady)
    : ui(interface), profiles(profiles), completed(completion), imprint(imprinter), naming(naming),
      whenScannerReady(std::move(whenScannerReady))
{
}

// The actions capture this object by plain pointer, so it must stay alive for as long as a control
// can still send one.
void SettingsHandlers::wireControls()
{
    const SettingsWindow& s = ui.settings;
    // A control or a menu item that runs one handler.
    const auto act = [this](const auto& sender, void (SettingsHandlers::*action)()) {
        // The sender is dropped here: handlers wired through this helper take no argument and read
        // the controls' state themselves.
        sender->setAction([this, action](auto&) { (this->*action)(); });
    };
    act(s.prefFormat, &SettingsHandlers::prefFormatChoosen);
    // The three controls are converted to one base pointer type so that a single loop can wire
    // them. They share a handler that tells them apart by address, which is why the sender is
    // passed on here.
    for (const auto& control : {std::shared_ptr<platform::Control>(s.prefDocumentSeparation),
                                std::shared_ptr<platform::Control>(s.prefSeparationField),
                                std::shared_ptr<platform::Control>(s.prefSeparationStepper)})
        control->setAction([this](platform::Control& sender) { prefChangeSeparation(sender); });
    act(s.prefShowUI, &SettingsHandlers::prefShowUI);
    act(s.profileName, &SettingsHandlers::prefChangeProfileName);
    act(s.i18nButtonChooseFolder, &SettingsHandlers::prefChooseFolder);
    act(s.i18nButtonImprinterChangeFont, &SettingsHandlers::prefChooseImprinterFont);
    act(ui.info.infoWindowButton, &SettingsHandlers::closeInfo);
    act(ui.menu.preferencesItem, &SettingsHandlers::showPreferences);
    act(ui.menu.i18nMenuItemHelp, &SettingsHandlers::help);
    // The profile menu's items.
    const auto profile = [this](const auto& sender, void (Profiles::*action)()) {
        // Same shape as the helper above, but the method runs on the profiles object instead of on
        // this one.
        sender->setAction([this, action](auto&) { (profiles.*action)(); });
    };
    profile(s.newProfileButton, &Profiles::addProfile);
    profile(s.i18nMenuDuplicateProfile, &Profiles::duplicateProfile);
    profile(s.i18nMenuRemoveProfile, &Profiles::removeProfile);
    profile(s.i18nMenuResetProfile, &Profiles::resetProfile);
    profile(s.i18nMenuResetAllProfiles, &Profiles::resetAllProfiles);
    profile(s.i18nMenuImportProfile, &Profiles::importProfile);
    profile(s.i18nMenuExportProfile, &Profiles::exportProfile);
    wireCompletionControls();
}

void SettingsHandlers::prefFormatChoosen()
{
    const SettingsWindow& s = ui.settings;
    const int format = s.prefFormat->selectedTag();
    // The selected format's tag decides both enabled states; the checkbox's own on or off state is
    // not touched, so it survives a change to a format without multifile support and back.
    s.prefCompressionQuality->setEnabled(formatHasQuality(format));
    s.prefDocumentSeparation->setEnabled(formatHasMultifile(format));
    // Must follow the line that enables or disables the checkbox, because the handler reads that
    // state. With the checkbox on but the format unable to hold several pages, field and stepper
    // end up disabled.
    prefChangeSeparation(*s.prefDocumentSeparation);
}

// The sender is compared by address, and one that is none of the three controls changes nothing.
// The checkbox branch only enables or disables; the other two only copy values.
void SettingsHandlers::prefChangeSeparation(const platform::Control& sender)
{
    const SettingsWindow& s = ui.settings;
    if (&sender == s.prefDocumentSeparation.get()) {
        const bool enabled = s.prefDocumentSeparation->isOn() && s.prefDocumentSeparation->isEnabled();
        s.prefSeparationField->setEnabled(enabled);
        s.prefSeparationStepper->setEnabled(enabled);
    } else if (&sender == s.prefSeparationStepper.get()) {
        s.prefSeparationField->setIntValue(s.prefSeparationStepper->intValue());
    } else if (&sender == s.prefSeparationField.get()) {
        // The field is corrected before it is copied, so both controls agree: 0 typed in becomes 1
        // in the field and then 1 in the stepper, while 5 reaches the stepper unchanged.
        if (s.prefSeparationField->intValue() < 1)
            s.prefSeparationField->setIntValue(1);
        s.prefSeparationStepper->setDoubleValue(s.prefSeparationField->intValue());
    }
}

void SettingsHandlers::prefShowUI()
{
    const SettingsWindow& s = ui.settings;
    // A hidden checkbox counts as off even if its state is on, so a leftover state cannot keep the
    // preview disabled.
    if (!s.prefShowUI->isHidden() && s.prefShowUI->isOn()) {
        s.i18nButtonPreview->setEnabled(false);
        // The drawer is closed when the preview is ruled out; the other branch enables the button
        // again but does not reopen it.
        naming.closeDrawer();
    } else {
        s.i18nButtonPreview->setEnabled(true);
    }
}

void SettingsHandlers::prefChangeProfileName()
{
    // Needs the store, so it may run only after Profiles::open. The name goes straight into the
    // store under the current profile's index, and the reload then makes the table ask for its
    // texts again.
    profiles.preferences()->setName(ui.settings.profileName->stringValue(), profiles.preferences()->getProfile());
    ui.settings.profileTable->reloadData();
}

void SettingsHandlers::prefChooseFolder()
{
    auto panel = std::make_shared<platform::OpenPanel>();
    panel->setTitle(localizedString("Choose destination folder"));
    panel->setPrompt(localizedString("OK"));
    panel->setMessage(localizedString("Select folder where scanned images will be stored in"));
    panel->setCanCreateDirectories(true);
    panel->setCanChooseDirectories(true);
    panel->setCanChooseFiles(false);
    panel->setDirectory(ui.settings.prefFolder->stringValue());
    // Cancelling, or an empty path, leaves the folder field as it was.
    if (panel->runModal() == platform::kModalResponseOK && !panel->path().empty())
        ui.settings.prefFolder->setStringValue(panel->path());
}

void SettingsHandlers::prefChooseImprinterFont()
{
    const auto font = platform::FontPanel::shared();
    // Takes the keyboard focus away from the window's controls before the font panel comes up.
    ui.settings.window->makeFirstResponder(nullptr);
    // The size 12 only completes the font description; the setting holds just a name, and
    // changeFont resolves with the same size.
    font->setPanelFont(platform::FontSpec{ui.settings.prefImprinterFont->stringValue(), 12});
    // The panel is shared, and its choices come back through this handler, which uses this object.
    font->setChangeHandler([this](const platform::FontSpec& chosen) { changeFont(chosen); });
    font->orderFrontPanel();
}

void SettingsHandlers::changeFont(const platform::FontSpec& font)
{
    // The installed font that answers the choice names it, as fontconfig
    // resolves the family; a choice nothing answers keeps its own name.
    const auto resolved = platform::Font::createWithName(font.name, 12);
    ui.settings.prefImprinterFont->setStringValue(resolved ? resolved->name() : font.name);
    // Comes after the field is set, so the new name is already in place when the imprinter
    // updates.
    imprint.updateImprinter(nullptr);
}

// When the scanner is not ready, the same call is handed over to be repeated later with the same
// argument, and nothing in the window changes until then.
void SettingsHandlers::preferences(bool fromController)
{
    // The window follows the scanner, once it is found.
    if (!whenScannerReady([this, fromController] { preferences(fromController); }))
        return;
    const SettingsWindow& s = ui.settings;
    s.scanButton->setHidden(!fromController);
    prefFormatChoosen();
    s.window->makeKeyAndOrderFront();
    // The index is the one already stored as current, so opening the window selects no other
    // profile.
    profiles.switchToProfile(profiles.preferences()->getProfile());
}

void SettingsHandlers::help()
{
    const std::string address = profiles.preferences()->globalDefaults().stringForKey(kHelpAddressKey).value_or(std::string());
    // An absent default and an empty one are treated alike: both lead to the bundled
    // documentation.
    if (!address.empty()) {
        if (const platform::LaunchResult opened = platform::openWebAddress(address); !opened)
            std::cerr << address << ": cannot open the help page: " << opened.message << std::endl;
        // A configured address ends the method either way: a failure to open it is written to
        // standard error, and neither the bundled page nor the alert follows.
        return;
    }
    // The documentation in the bundle, in the viewer the desktop opens its
    // type with, or another that can show it.
    const auto page = platform::Bundle::main().pathForResource("Help/README", "md");
    // A missing page is turned into a failed launch result, so both kinds of failure share the
    // alert below.
    const platform::LaunchResult opened =
        page ? platform::showFile(*page)
             : platform::LaunchResult{platform::kLaunchApplicationNotFound, "the bundle holds no help"};
    if (opened)
        return;
    auto alert = std::make_shared<platform::Alert>();
    alert->setMessageText(localizedString("The help cannot be shown"));
    alert->setInformativeText(page ? platform::printablePath(*page) + ": " + opened.message : opened.message);
    alert->addButton(localizedString("OK"));
    alert->runModal();
}

void SettingsHandlers::closeInfo()
{
    ui.info.infoWindow->orderOut();
}

bool SettingsHandlers::setFolderName(const std::string& path)
{
    // Only the control changes here; the path is not checked, and the answer is true for every
    // input.
    ui.settings.prefFolder->setStringValue(path);
    return true;
}

bool SettingsHandlers::setFileName(const std::string& name)
{
    ui.settings.tokenController->setConfig(platform::PlistArray{platform::PlistValue(name), platform::PlistValue("text")});
    return true;
}

void SettingsHandlers::setRotation(int degrees)
{
    struct Entry {
        int degrees;
        int index;
    };
    // Pairs degrees with the position in the popup, where -90 comes first. Only exact values
    // match: 90 selects item 2, while 270 matches no entry and leaves the selection alone.
    static constexpr Entry kRotations[] = {{0, 1}, {90, 2}, {180, 3}, {-90, 0}};
    for (const Entry& entry : kRotations)
        if (entry.degrees == degrees)
            ui.settings.prefRotate->selectItemAt(entry.index);
}

bool SettingsHandlers::setApplication(const std::string& path)
{
    // The path is set before the display call, which shows the application the completion holds.
    completed.setApplicationPath(path);
    ui.settings.prefNotifyApplication->setState(platform::kStateOn);
    displayChoosenApplication();
    return true;
}

void SettingsHandlers::setGlobalOpenWith(const std::string& path)
{
    // Remembered for globalOpenWith and also applied to the controls at once. An empty path still
    // counts as a value there, since the optional is then set.
    globalApplication = path;
    setApplication(path);
}
