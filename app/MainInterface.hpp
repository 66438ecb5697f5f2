// The main interface description, built in code: the settings window with
// every control the profile settings and the page road read, the scanner
// information window and the application's menus. (The save panel and the
// page drawer are made by the controller at launch.)
//
// The settings window's controls are its outlets: the scan flow, the worker
// threads and the writers read them directly (control values are
// thread-safe), and a profile is their saved copy. Each tab is made by a
// builder of its own below; a part that adds controls adds them to the
// builder of its tab and the outlet here. Titles are the English keys; the
// localisation pass replaces them at launch.
//
// Threads: built and changed in structure on the main thread.

#ifndef ONDREL_APP_MAIN_INTERFACE_HPP
#define ONDREL_APP_MAIN_INTERFACE_HPP

#include "app/output/FilenameTokenController.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Dialogs.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/TableView.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/TextViews.hpp"
#include "platform/ui/ValueControls.hpp"
#include "platform/ui/Window.hpp"

#include <memory>

// The drag type of the profile table's rows.
inline constexpr const char* kProfileDragType = "OndrlTableViewDataType";

struct SettingsWindow {
    std::shared_ptr<platform::Window> window;
    std::shared_ptr<platform::TabView> tabView;
    // Starts a scan (the bridge's sessions aim it at the bridge server).
    std::shared_ptr<platform::Button> scanButton;
    // Previews the scan area; off while the scanner's own interface is used.
    std::shared_ptr<platform::Button> previewButton;

    // Profiles: the table of profiles and the current profile's name.
    std::shared_ptr<platform::TableView> profileTable;
    std::shared_ptr<platform::TextField> profileName;
    std::shared_ptr<platform::Button> prefOnStartup;
    // Profile management; remove is enabled only for custom profiles.
    std::shared_ptr<platform::Button> addProfileButton;
    std::shared_ptr<platform::Button> duplicateProfileButton;
    std::shared_ptr<platform::Button> removeProfileButton;
    std::shared_ptr<platform::Button> resetProfileButton;
    std::shared_ptr<platform::Button> resetAllProfilesButton;
    std::shared_ptr<platform::Button> importProfileButton;
    std::shared_ptr<platform::Button> exportProfileButton;

    // Scanning: how a scan runs.
    std::shared_ptr<platform::Button> prefShowUI;
    std::shared_ptr<platform::Button> prefShowProgress;
    std::shared_ptr<platform::Button> prefShowConfigBeforeScan;
    std::shared_ptr<platform::Button> prefAskForScanningMorePages;
    std::shared_ptr<platform::Button> prefAutoScan;
    std::shared_ptr<platform::TextField> prefAutoScanTime;
    std::shared_ptr<platform::Button> prefOpenSourceOnDocumentPlacement;

    // Page: the image steps of every page.
    std::shared_ptr<platform::PopUpButton> prefRotate;
    std::shared_ptr<platform::Button> prefRotate2;
    std::shared_ptr<platform::Button> prefDeskew2;
    std::shared_ptr<platform::Button> prefEdgeFill;
    std::shared_ptr<platform::Button> prefMergeSides;
    std::shared_ptr<platform::Button> prefSplitSides;

    // Output: folder, file names, format and documents.
    std::shared_ptr<platform::TextField> prefFolder;
    std::shared_ptr<platform::Button> prefChooseFolder;
    std::shared_ptr<platform::TokenField> tokenField;
    std::shared_ptr<platform::TextField> filenameExample;
    std::shared_ptr<platform::Button> addFilenameToken;
    std::shared_ptr<platform::Button> prefUniqueDatePerFile;
    std::shared_ptr<platform::Button> prefEditFilename;
    std::shared_ptr<platform::PopUpButton> prefOnExistingFiles;
    std::shared_ptr<platform::PopUpButton> prefFormat;
    std::shared_ptr<platform::Slider> prefCompressionQuality;
    std::shared_ptr<platform::Button> prefDocumentSeparation;
    std::shared_ptr<platform::TextField> prefSeparationField;
    std::shared_ptr<platform::Stepper> prefSeparationStepper;

    // Barcodes.
    std::shared_ptr<platform::Button> prefBarcode;
    std::shared_ptr<platform::Button> prefBarcodeSplit;
    std::shared_ptr<platform::PopUpButton> prefBarcodeSplitType;
    std::shared_ptr<platform::TextField> prefBarcodeMatch;
    std::shared_ptr<platform::Button> prefSplitDiscard;

    // Text recognition.
    std::shared_ptr<platform::Button> prefOCR;
    std::shared_ptr<platform::PopUpButton> prefOCRLanguage;
    std::shared_ptr<platform::PopUpButton> prefOCRMode;
    std::shared_ptr<platform::Button> prefOCRDictSpelling;

    // Imprinter.
    std::shared_ptr<platform::Button> prefImprinter;
    std::shared_ptr<platform::TokenField> imprinterTokenField;
    std::shared_ptr<platform::TextField> imprinterExample;
    std::shared_ptr<platform::Button> addImprinterToken;
    std::shared_ptr<platform::TextField> prefImprinterFont;
    std::shared_ptr<platform::Button> prefChooseImprinterFont;
    std::shared_ptr<platform::TextField> prefImprinterSizeField;
    std::shared_ptr<platform::Stepper> prefImprinterSizeStepper;
    std::shared_ptr<platform::PopUpButton> prefImprinterSizeUnit;
    std::shared_ptr<platform::Matrix> prefImprinterGravity;
    std::shared_ptr<platform::TextField> prefImprinterPositionXField;
    std::shared_ptr<platform::TextField> prefImprinterPositionYField;
    std::shared_ptr<platform::TextField> prefImprinterRotationField;
    std::shared_ptr<platform::Stepper> prefImprinterRotationStepper;
    std::shared_ptr<platform::TextField> prefImprinterStrokeWidth;
    std::shared_ptr<platform::Stepper> prefImprinterStrokeWidthStepper;
    std::shared_ptr<platform::PopUpButton> prefImprinterStrokeWidthUnit;
    std::shared_ptr<platform::PopUpButton> prefImprinterStyle;
    std::shared_ptr<platform::ColorWell> prefImprinterColor;
    std::shared_ptr<platform::ColorWell> prefImprinterColorFill;

    // Completion: open with an application, print.
    std::shared_ptr<platform::Button> prefNotifyApplication;
    // The chosen application's name (not editable) and its chooser.
    std::shared_ptr<platform::TextField> prefApplication;
    std::shared_ptr<platform::Button> prefChooseApplication;
    std::shared_ptr<platform::Button> prefNotifyPrinter;
    // The chosen printer's name (not editable) and its chooser.
    std::shared_ptr<platform::TextField> prefPrinterName;
    std::shared_ptr<platform::Button> prefChoosePrinter;
    std::shared_ptr<platform::Button> prefKeepPrintedFile;

    // The token menu both template fields share, and their controllers: the
    // file names' and the imprinter's.
    std::shared_ptr<platform::Menu> tokenMenu;
    std::shared_ptr<FilenameTokenController> tokenController;
    std::shared_ptr<FilenameTokenController> tokenControllerImprinter;
};

struct InfoWindow {
    std::shared_ptr<platform::Window> infoWindow;
    std::shared_ptr<platform::TextView> infoTextView;
    std::shared_ptr<platform::Button> infoWindowButton;
};

struct MainMenu {
    std::shared_ptr<platform::Menu> appMenu;
    std::shared_ptr<platform::MenuItem> preferencesItem;
    std::shared_ptr<platform::MenuItem> selectScannerItem;
    std::shared_ptr<platform::MenuItem> scannerInfoItem;
    std::shared_ptr<platform::MenuItem> quitItem;
    // Not in the menu until the scanner needs calibrating.
    std::shared_ptr<platform::MenuItem> calibrationMenuItem;
    std::shared_ptr<platform::Menu> fileMenu;
    std::shared_ptr<platform::MenuItem> scanItem;
    std::shared_ptr<platform::Menu> helpMenu;
    std::shared_ptr<platform::MenuItem> helpItem;
};

struct MainInterface {
    SettingsWindow settings;
    InfoWindow info;
    MainMenu menu;
};

// Builds the whole description; the menus go into the application's menu bar.
// Main thread.
MainInterface buildMainInterface();

#endif
