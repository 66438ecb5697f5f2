// The settings window's handlers: dependent controls kept consistent, the
// choosers of the folder, the imprint font, the application finished files
// open with and the printer they print on (CompletionChoosers.cpp), the
// opening of the window, a few menu actions, and the setters through which
// scripts change settings.
//
// Main thread. Each action takes the control that sent it where that
// matters.

#ifndef ONDREL_APP_SETTINGS_SETTINGS_HANDLERS_HPP
#define ONDREL_APP_SETTINGS_SETTINGS_HANDLERS_HPP

#include "app/interface/MainInterface.hpp"
#include "platform/print/Printing.hpp"
#include "platform/ui/TextMetrics.hpp"

#include <functional>
#include <optional>
#include <string>

class Completion;
class FileNaming;
class Imprinter;
class Profiles;

// The user default holding the address of the online help page ("https://"
// only); empty or absent: the help menu item opens the documentation in the
// bundle (Resources/Help/README.md).
inline constexpr const char* kHelpAddressKey = "help-address";

class SettingsHandlers
{
public:
    // Whether the scanner is ready for the window; when it is not, `then`
    // runs once it is found (never before launch), and the caller waits.
    using WhenScannerReady = std::function<bool(std::function<void()> then)>;
    // Every reference outlives the handlers.
    SettingsHandlers(MainInterface& interface, Profiles& profiles, Completion& completion, Imprinter& imprinter,
                     FileNaming& naming, WhenScannerReady whenScannerReady);
    SettingsHandlers(const SettingsHandlers&) = delete;
    SettingsHandlers& operator=(const SettingsHandlers&) = delete;

    // The settings window's controls and the menu items send their handlers.
    void wireControls();

    // Quality slider and separation controls enabled to match the format.
    void prefFormatChoosen();
    // The separation checkbox enables field and stepper; the stepper and
    // the field (at least 1) mirror each other.
    void prefChangeSeparation(const platform::Control& sender);
    // The scanner's own interface, when on, rules out the preview.
    void prefShowUI();
    void prefChangeProfileName();
    void prefChooseFolder();
    void prefChooseImprinterFont();
    // The font panel's choice: only its name is kept.
    void changeFont(const platform::FontSpec& font);
    // Opens the settings window; with the Scan button when the controller
    // itself asks (aquireImage), without it for the menu.
    void preferences(bool fromController);
    void aquireImage() { preferences(true); }
    void showPreferences() { preferences(false); }
    // Opens the online help page of the "help-address" user default, else the
    // bundle's documentation in the desktop's viewer for it (or, when that
    // cannot start, a plain-text viewer or the browser); an alert says when
    // nothing can show it.
    void help();
    void closeInfo();

    // Setters of the scripting layer.
    bool setFolderName(const std::string& path);
    bool setFileName(const std::string& name);
    void setRotation(int degrees);
    bool setApplication(const std::string& path);
    // An application for every profile until the process ends.
    void setGlobalOpenWith(const std::string& path);
    const std::optional<std::string>& globalOpenWith() const { return globalApplication; }

    // --- Open-with and printer choosers (CompletionChoosers.cpp) ------------

    // The open-with checkbox: switched on with no application chosen, the
    // chooser runs, and a cancel switches the checkbox off again.
    void prefEnableNotification();
    // The application's Choose button: a chosen application switches
    // open-with on.
    void prefChooseApplication();
    // The print checkbox: switched on with no printer, the chooser runs, and
    // a cancel (or still no printer) switches it off again.
    void prefEnableNotificationPrinter();
    // The printer's Choose button: printing is on exactly when a printer is
    // chosen afterwards.
    void prefChoosePrinter();
    // The application panel; true when an application was chosen, which
    // then becomes the completion's application and is shown.
    bool chooseApplication();
    // The application field shows the chosen application's name, its path
    // when it has none, or "no application specified".
    void displayChoosenApplication();
    // The print panel; the chosen printer and settings are kept and shown.
    // True when a printer is now chosen.
    bool choosePrinter();
    // `printerName` becomes the print controller's printer (its default
    // destination when none is chosen) and the printer field shows it; with
    // none, the field shows "no printer selected" and printing goes off.
    void displayChoosenPrinter();
    // The printer and print settings the profile keeps.
    std::optional<std::string> getPrinterName() const { return printerName; }
    const platform::PrintSettings& getPrintSettings() const { return printSettings; }
    void setPrinterName(const std::optional<std::string>& name) { printerName = name; }
    void setPrintSettings(const platform::PrintSettings& settings) { printSettings = settings; }

private:
    // Gives the completion controls their actions.
    void wireCompletionControls();

    MainInterface& ui;
    Profiles& profiles;
    Completion& completed;
    Imprinter& imprint;
    FileNaming& naming;
    WhenScannerReady whenScannerReady;
    // A script's application for every profile.
    std::optional<std::string> globalApplication;
    // The chosen printer and print settings.
    std::optional<std::string> printerName;
    platform::PrintSettings printSettings;
};

#endif
