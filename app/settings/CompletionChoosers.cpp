// The settings window's controls of the two hand-overs of a finished file:
// the application it is opened with and the printer it is printed on, each
// with its checkbox, the field that shows the choice and a Choose button.

#include "app/settings/SettingsHandlers.hpp"

#include "app/output/Completion.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/launch/ApplicationPanel.hpp"

void SettingsHandlers::wireCompletionControls()
{
    const SettingsWindow& s = ui.settings;
    s.prefNotifyApplication->setAction([this](platform::Control&) { prefEnableNotification(); });
    s.i18nButtonChooseApp->setAction([this](platform::Control&) { prefChooseApplication(); });
    s.prefNotifyPrinter->setAction([this](platform::Control&) { prefEnableNotificationPrinter(); });
    s.choosePrinterButton->setAction([this](platform::Control&) { prefChoosePrinter(); });
}

void SettingsHandlers::prefEnableNotification()
{
    const auto& checkbox = ui.settings.prefNotifyApplication;
    if (checkbox->isOn() && completed.getApplicationPath().empty() && !chooseApplication())
        checkbox->setState(platform::kStateOff);
}

void SettingsHandlers::prefChooseApplication()
{
    if (chooseApplication())
        ui.settings.prefNotifyApplication->setState(platform::kStateOn);
}

void SettingsHandlers::prefEnableNotificationPrinter()
{
    // As for the application: switching printing on with no printer chosen
    // asks for one, so that printing never runs towards no printer.
    const auto& checkbox = ui.settings.prefNotifyPrinter;
    if (checkbox->isOn() && !printerName.value_or("").empty())
        return;
    if (checkbox->isOn() && !choosePrinter())
        checkbox->setState(platform::kStateOff);
}

void SettingsHandlers::prefChoosePrinter()
{
    ui.settings.prefNotifyPrinter->setState(choosePrinter() ? platform::kStateOn : platform::kStateOff);
}

bool SettingsHandlers::chooseApplication()
{
    auto panel = std::make_shared<platform::ApplicationPanel>(platform::localizedString("Open with:"));
    const auto chosen = panel->runModal(completed.getApplicationPath());
    if (!chosen)
        return false;
    completed.setApplicationPath(chosen->path);
    displayChoosenApplication();
    return true;
}

void SettingsHandlers::displayChoosenApplication()
{
    const std::string application = completed.getApplicationPath();
    if (application.empty()) {
        ui.settings.prefApplication->setStringValue(platform::localizedString("no application specified"));
        return;
    }
    const std::string name = platform::applicationDisplayName(application);
    ui.settings.prefApplication->setStringValue(name.empty() ? application : name);
}

bool SettingsHandlers::choosePrinter()
{
    completed.printController().choosePrinter();
    displayChoosenPrinter();
    completed.printController().setPrinterName(printerName);
    printSettings = completed.printController().getPrintInfo();
    return !printerName.value_or("").empty();
}

void SettingsHandlers::displayChoosenPrinter()
{
    printerName = completed.printController().getPrinterName();
    if (!printerName.value_or("").empty()) {
        ui.settings.prefPrinterName->setStringValue(*printerName);
        return;
    }
    ui.settings.prefPrinterName->setStringValue(platform::localizedString("no printer selected"));
    ui.settings.prefNotifyPrinter->setState(platform::kStateOff);
}
