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
// localisation pass replaces them at launch and gives the pop-ups of
// PopUpEntries.hpp their entries (the description starts them with the
// English ones, so a window that was never localised still works).
//
// Threads: built and changed in structure on the main thread.

#ifndef ONDREL_APP_INTERFACE_MAIN_INTERFACE_HPP
#define ONDREL_APP_INTERFACE_MAIN_INTERFACE_HPP

#include "app/interface/FilenameTokenController.hpp"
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
    // The six tabs, in this order (the bridge's sessions hide the first). The
    // scanner's tab is empty until the scan-settings panel is placed in it.
    std::shared_ptr<platform::TabViewItem> i18nTabFiling, i18nTabBasicSettings, i18nTabAdvancedSettings, i18nTabOCR,
        i18nTabImprinter, i18nTabScanner;
    // The window's bottom row, left to right: the startup checkbox, Scan
    // (the bridge's sessions aim it at the bridge server) and Preview.
    std::shared_ptr<platform::Button> prefOnStartup;
    std::shared_ptr<platform::Button> scanButton;
    std::shared_ptr<platform::Button> i18nButtonPreview;

    // Profiles: the table of profiles (its name column headed "Profiles"),
    // the new-profile button, the current profile's name and the menu of
    // profile commands.
    std::shared_ptr<platform::TableView> profileTable;
    std::shared_ptr<platform::TableColumn> i18nProfileTableColumn;
    std::shared_ptr<platform::Button> newProfileButton;
    std::shared_ptr<platform::TextField> i18nTextProfileName;
    std::shared_ptr<platform::TextField> profileName;
    std::shared_ptr<platform::Menu> profileMenu;
    // Remove is enabled only for custom profiles.
    std::shared_ptr<platform::MenuItem> i18nMenuDuplicateProfile, i18nMenuRemoveProfile, i18nMenuResetProfile,
        i18nMenuResetAllProfiles, i18nMenuExportProfile, i18nMenuImportProfile;

    // Scanning: how a scan runs.
    std::shared_ptr<platform::Button> prefShowUI;
    std::shared_ptr<platform::Button> prefShowProgress;
    std::shared_ptr<platform::Button> prefShowConfigBeforeScan;
    std::shared_ptr<platform::Button> prefAskForScanningMorePages;
    std::shared_ptr<platform::Button> prefAutoScan;
    std::shared_ptr<platform::TextField> prefAutoScanTime;
    std::shared_ptr<platform::Button> prefOpenSourceOnDocumentPlacement;

    // Page: the image steps of every page.
    std::shared_ptr<platform::TextField> rotateLabel;
    std::shared_ptr<platform::PopUpButton> prefRotate;
    std::shared_ptr<platform::Button> prefRotate2;
    std::shared_ptr<platform::Button> prefDeskew2;
    std::shared_ptr<platform::Button> prefEdgeFill;
    std::shared_ptr<platform::Button> prefMergeSides;
    std::shared_ptr<platform::Button> prefSplitSides;

    // Output: folder, file names, format and documents; each control's
    // label beside it.
    std::shared_ptr<platform::TextField> i18nTextFolderName;
    std::shared_ptr<platform::TextField> prefFolder;
    std::shared_ptr<platform::Button> i18nButtonChooseFolder;
    std::shared_ptr<platform::TextField> i18nTextFileName;
    std::shared_ptr<platform::TokenField> tokenField;
    std::shared_ptr<platform::TextField> i18nTextExample;
    std::shared_ptr<platform::TextField> filenameExample;
    std::shared_ptr<platform::Button> addFilenameToken;
    std::shared_ptr<platform::Button> prefUniqueDatePerFile;
    std::shared_ptr<platform::Button> prefEditFilename;
    std::shared_ptr<platform::TextField> i18nTextOnExistingFiles;
    std::shared_ptr<platform::PopUpButton> prefOnExistingFiles;
    std::shared_ptr<platform::TextField> i18nTextFormat;
    std::shared_ptr<platform::PopUpButton> prefFormat;
    std::shared_ptr<platform::TextField> i18nTextQuality, i18nTextQualityLow, i18nTextQualityOptimal;
    std::shared_ptr<platform::Slider> prefCompressionQuality;
    std::shared_ptr<platform::Button> prefDocumentSeparation;
    std::shared_ptr<platform::TextField> prefSeparationField;
    std::shared_ptr<platform::Stepper> prefSeparationStepper;

    // Barcodes.
    std::shared_ptr<platform::Button> prefBarcode;
    std::shared_ptr<platform::Button> prefBarcodeSplit;
    std::shared_ptr<platform::TextField> i18nTextBarcodeType;
    std::shared_ptr<platform::PopUpButton> prefBarcodeSplitType;
    std::shared_ptr<platform::TextField> i18nTextBarcodeMatch;
    std::shared_ptr<platform::TextField> prefBarcodeMatch;
    std::shared_ptr<platform::Button> prefSplitDiscard;

    // Text recognition.
    std::shared_ptr<platform::Button> prefOCR;
    std::shared_ptr<platform::TextField> i18nTextOCRLanguage;
    std::shared_ptr<platform::PopUpButton> prefOCRLanguage;
    std::shared_ptr<platform::TextField> i18nTextOCRMode;
    std::shared_ptr<platform::PopUpButton> prefOCRMode;
    std::shared_ptr<platform::Button> prefOCRDictSpelling;

    // Imprinter.
    std::shared_ptr<platform::Button> prefImprinter;
    std::shared_ptr<platform::TokenField> imprinterTokenField;
    std::shared_ptr<platform::TextField> imprinterExample;
    std::shared_ptr<platform::Button> addImprinterToken;
    // The labels, top down: font, size, position, its X and Y, rotation,
    // colour, style.
    std::shared_ptr<platform::TextField> i18nTextImprinterFont, i18nTextImprinterSize, i18nTextImprinterPosition,
        i18nTextImprinterPositionX, i18nTextImprinterPositionY, i18nTextImprinterRotation, i18nTextImprinterColor,
        i18nTextImprinterStyle;
    std::shared_ptr<platform::TextField> prefImprinterFont;
    std::shared_ptr<platform::Button> i18nButtonImprinterChangeFont;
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

    // Completion: open with an application (the field shows it, "Choose"
    // picks it), print ("Print with:", the printer's name, "Choose" picks it).
    std::shared_ptr<platform::Button> prefNotifyApplication;
    std::shared_ptr<platform::TextField> prefApplication;
    std::shared_ptr<platform::Button> i18nButtonChooseApp;
    std::shared_ptr<platform::Button> prefNotifyPrinter;
    std::shared_ptr<platform::TextField> prefPrinterName;
    std::shared_ptr<platform::Button> choosePrinterButton;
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

// The menu bar: the application menu, File, Edit, Window and Help. The
// application menu has no Services, Hide, Hide Others or Show All: those are
// the macOS system's, and a Linux desktop offers its own.
struct MainMenu {
    std::shared_ptr<platform::Menu> appMenu;
    std::shared_ptr<platform::MenuItem> i18nMenuAbout, i18nMenuCheckForUpdates;
    std::shared_ptr<platform::MenuItem> preferencesItem;
    std::shared_ptr<platform::MenuItem> selectScannerItem;
    std::shared_ptr<platform::MenuItem> scannerInfoItem;
    std::shared_ptr<platform::MenuItem> quitItem;
    // Made by the localisation pass; not in the menu until the scanner needs
    // calibrating.
    std::shared_ptr<platform::MenuItem> calibrationMenuItem;
    std::shared_ptr<platform::Menu> fileMenu;
    std::shared_ptr<platform::MenuItem> i18nMenuNewScan, scanItem, i18nMenuOpenFile;
    std::shared_ptr<platform::Menu> editMenu;
    std::shared_ptr<platform::MenuItem> i18nMenuUndo, i18nMenuRedo, i18nMenuCut, i18nMenuCopy, i18nMenuPaste,
        i18nMenuDelete, i18nMenuSelectAll;
    std::shared_ptr<platform::Menu> windowMenu;
    std::shared_ptr<platform::MenuItem> i18nMenuClose, i18nMenuMinimize;
    std::shared_ptr<platform::Menu> helpMenu;
    std::shared_ptr<platform::MenuItem> i18nMenuItemHelp;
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
