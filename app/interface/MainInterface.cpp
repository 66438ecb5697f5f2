// The main interface description: one builder per settings tab, the
// information window and the menus.
//
// Controls are stacked top down in their tab's view, a label and its control
// on one row. The headless control layer draws nothing; the frames keep the
// relations the localisation pass adjusts (what lies beside what).

#include "app/interface/MainInterface.hpp"

#include "app/interface/InterfaceTexts.hpp"
#include "app/interface/PopUpEntries.hpp"
#include "platform/ui/Application.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

using namespace platform;

namespace {

constexpr double kTabWidth = 700;
constexpr double kTabHeight = 540;
// A tab's page is the tab view less the strip of tabs above it and the
// pane's border (Qt's style leaves 491 of 520 points, with room to spare
// for larger tab titles): a page as high as the whole view would run past
// the pane's lower edge.
constexpr double kTabPageHeight = kTabHeight - 36;
// The window: the bottom row of buttons, the tab view, and a margin above it
// under the menu bar.
constexpr double kBottomRowHeight = 40;
constexpr double kTopMargin = 8;
constexpr double kRowHeight = 26;
// The profile table is this many rows high, so several profiles are seen at once.
constexpr int kProfileTableRows = 5;
// The column where a row's control follows its label, and the right-hand
// column of the "Choose" buttons: room for the longer German and French
// labels and entries.
constexpr double kControlColumn = 210;
constexpr double kChooseColumn = 610;
// A checkbox alone on its row may take the row's whole width.
constexpr double kRowWidth = kTabWidth - 40;
constexpr double kChooseWidth = 70;

// Adds controls to a tab's view: each `add` starts a row below the last,
// `beside` puts a further control on the same row.
class TabBuilder
{
public:
    TabBuilder(std::shared_ptr<TabViewItem>& item, SettingsWindow& settings, std::string identifier, std::string label)
        : view(std::make_shared<View>(Rect{0, 0, kTabWidth, kTabPageHeight}))
    {
        item = std::make_shared<TabViewItem>();
        item->identifier = std::move(identifier);
        item->label = std::move(label);
        item->view = view;
        settings.tabView->addItem(item);
    }

    // Starts a row `rows` rows high with `control`, below everything placed
    // so far.
    template <class T>
    std::shared_ptr<T> add(std::shared_ptr<T> control, double width = 300, int rows = 1)
    {
        rowHeight = kRowHeight * rows;
        top = std::min(top, lowest) - rowHeight;
        return place(std::move(control), Rect{20, top, width, rowHeight - 4});
    }
    // A further control on the row: one row high, at the row's top.
    template <class T>
    std::shared_ptr<T> beside(std::shared_ptr<T> control, double x, double width)
    {
        return place(std::move(control), Rect{x, top + rowHeight - kRowHeight, width, kRowHeight - 4});
    }
    // A further control on the row, as high as the row.
    template <class T>
    std::shared_ptr<T> besideWholeRow(std::shared_ptr<T> control, double x, double width)
    {
        return place(std::move(control), Rect{x, top, width, rowHeight - 4});
    }
    // A push button on the row. It is as high as a fitted push button, taller
    // than a row: its top is the row's, and the next row starts below it.
    std::shared_ptr<Button> pushButton(const std::string& title, double x, double width)
    {
        auto button = std::make_shared<Button>(ButtonType::Push, title);
        button->sizeToFit();
        const double height = button->frame().height;
        return place(std::move(button), Rect{x, top + rowHeight - height, width, height});
    }

    // A row `rows` rows high that starts with a label; the control follows
    // at kControlColumn.
    std::shared_ptr<TextField> label(const std::string& text, int rows = 1)
    {
        auto field = add(std::make_shared<TextField>(text), kControlColumn - 30, rows);
        field->setEditable(false);
        return field;
    }
    std::shared_ptr<TextField> labelBeside(const std::string& text, double x, double width)
    {
        auto field = beside(std::make_shared<TextField>(text), x, width);
        field->setEditable(false);
        return field;
    }

    std::shared_ptr<Button> checkbox(const std::string& title, double width = kRowWidth)
    {
        return add(std::make_shared<Button>(ButtonType::Checkbox, title), width);
    }
    std::shared_ptr<Button> chooseButton() { return pushButton("Choose", kChooseColumn, kChooseWidth); }
    std::shared_ptr<TextField> field(const std::string& text = {}) { return add(std::make_shared<TextField>(text)); }
    std::shared_ptr<TextField> fieldBeside(const std::string& text, double x = kControlColumn, double width = 300)
    {
        return beside(std::make_shared<TextField>(text), x, width);
    }
    // A pop-up after its row's label, with the English entries (the
    // localisation pass fills it again, translated).
    std::shared_ptr<PopUpButton> popUp(std::span<const PopUpEntry> entries, double width = 280)
    {
        auto popUp = beside(std::make_shared<PopUpButton>(), kControlColumn, width);
        InterfaceTexts::english().fill(*popUp, entries);
        return popUp;
    }
    std::shared_ptr<Stepper> stepper(double minimum, double maximum, double x)
    {
        return beside(std::make_shared<Stepper>(minimum, maximum, 1), x, 19);
    }

private:
    template <class T>
    std::shared_ptr<T> place(std::shared_ptr<T> control, const Rect& frame)
    {
        control->setFrame(frame);
        view->addSubview(control);
        lowest = std::min(lowest, frame.y);
        return control;
    }

    std::shared_ptr<View> view;
    double top = kTabPageHeight;
    double rowHeight = kRowHeight;
    double lowest = kTabPageHeight;  // the bottom edge of the lowest control placed
};

// Adds an item titled `title` to `menu`, chosen also by the command key
// `key` when one is given, and answers it.
std::shared_ptr<MenuItem> addItem(Menu& menu, const std::string& title, const std::string& key = {})
{
    auto item = std::make_shared<MenuItem>(title);
    item->setKeyEquivalent(key);
    menu.addItem(item);
    return item;
}

void buildFilingTab(SettingsWindow& s)
{
    TabBuilder tab(s.i18nTabFiling, s, "filing", "Filing");
    s.profileTable = tab.add(std::make_shared<TableView>(), 440, kProfileTableRows);
    s.profileTable->addColumn(std::make_shared<TableColumn>(TableColumn{"number", "#", false}));
    s.i18nProfileTableColumn = std::make_shared<TableColumn>(TableColumn{"name", "Profiles", true});
    s.profileTable->addColumn(s.i18nProfileTableColumn);
    s.newProfileButton = tab.pushButton("New", kChooseColumn, kChooseWidth);
    s.profileMenu = std::make_shared<Menu>();
    s.i18nMenuDuplicateProfile = addItem(*s.profileMenu, "Duplicate Profile");
    s.i18nMenuRemoveProfile = addItem(*s.profileMenu, "Remove Profile");
    s.i18nMenuResetProfile = addItem(*s.profileMenu, "Reset Profile");
    s.i18nMenuResetAllProfiles = addItem(*s.profileMenu, "Reset All");
    s.i18nMenuExportProfile = addItem(*s.profileMenu, "Export Profile");
    s.i18nMenuImportProfile = addItem(*s.profileMenu, "Import Profile");

    s.i18nTextProfileName = tab.label("Profile name:");
    s.profileName = tab.fieldBeside({}, kControlColumn, 330);
    s.i18nTextFolderName = tab.label("Folder name:");
    s.prefFolder = tab.fieldBeside({}, kControlColumn, 330);
    s.i18nButtonChooseFolder = tab.chooseButton();
    s.i18nTextFileName = tab.label("File name:");
    s.tokenField = tab.beside(std::make_shared<TokenField>(), kControlColumn, 300);
    s.addFilenameToken = tab.beside(std::make_shared<Button>(ButtonType::Push, "+"), kChooseColumn, 30);
    s.i18nTextExample = tab.label("Example:");
    s.filenameExample = tab.fieldBeside({});
    s.filenameExample->setEditable(false);
    s.prefUniqueDatePerFile = tab.checkbox("Unique date tag per file");
    s.prefEditFilename = tab.checkbox("Edit each filename");
    s.i18nTextOnExistingFiles = tab.label("On existing files:");
    s.prefOnExistingFiles = tab.popUp(kExistingFilesEntries);
    s.i18nTextFormat = tab.label("Format:");
    s.prefFormat = tab.popUp(kFormatEntries, 330);
    s.i18nTextQuality = tab.label("Quality:");
    s.i18nTextQualityLow = tab.labelBeside("least", kControlColumn, 70);
    s.prefCompressionQuality = tab.beside(std::make_shared<Slider>(0, 1), kControlColumn + 75, 190);
    s.i18nTextQualityOptimal = tab.labelBeside("best", kControlColumn + 270, 70);
    s.prefDocumentSeparation = tab.checkbox("Split on page", 120);
    s.prefSeparationField = tab.fieldBeside("1", 150, 50);
    s.prefSeparationStepper = tab.stepper(1, 9999, 205);
    s.prefNotifyApplication = tab.checkbox("Open with:", kControlColumn - 30);
    s.prefApplication = tab.fieldBeside("no application specified", kControlColumn, 330);
    s.prefApplication->setEditable(false);
    s.i18nButtonChooseApp = tab.chooseButton();
    s.prefNotifyPrinter = tab.checkbox("Print with:", kControlColumn - 30);
    s.prefPrinterName = tab.fieldBeside("no printer selected", kControlColumn, 330);
    s.prefPrinterName->setEditable(false);
    s.choosePrinterButton = tab.chooseButton();
    s.prefKeepPrintedFile = tab.checkbox("Keep printed file");
}

void buildBasicSettingsTab(SettingsWindow& s)
{
    TabBuilder tab(s.i18nTabBasicSettings, s, "basic", "Basic Settings");
    s.prefShowConfigBeforeScan = tab.checkbox("Show configuration before scan");
    s.prefShowProgress = tab.checkbox("Show progress indicator");
    // The timer checkbox and its field end the row of the more-pages question.
    s.prefAskForScanningMorePages = tab.checkbox("Ask for scanning more pages", 340);
    s.prefAutoScan = tab.beside(std::make_shared<Button>(ButtonType::Checkbox, "Timer:"), 480, 70);
    s.prefAutoScanTime = tab.fieldBeside({}, 560, 50);
    s.prefOpenSourceOnDocumentPlacement = tab.checkbox("Scan this profile on document placement");
    s.prefShowUI = tab.checkbox("Use scanner's own user interface");
    s.rotateLabel = tab.label("Rotate:");
    s.prefRotate = tab.popUp(kRotationEntries);
    s.prefRotate->selectItemAt(1);  // "0°": pages stay as scanned until a profile says otherwise
    s.prefRotate2 = tab.checkbox("Rotate every second page by 180°");
    s.prefDeskew2 = tab.checkbox("De-skew based on page content");
}

void buildAdvancedSettingsTab(SettingsWindow& s)
{
    TabBuilder tab(s.i18nTabAdvancedSettings, s, "advanced", "Advanced Settings");
    s.prefEdgeFill = tab.checkbox("Remove page border and shadow");
    s.prefMergeSides = tab.checkbox("Merge front and back image");
    s.prefSplitSides = tab.checkbox("Split in half for book pages");
}

void buildOcrTab(SettingsWindow& s)
{
    TabBuilder tab(s.i18nTabOCR, s, "ocr", "OCR");
    s.prefOCR = tab.checkbox("Create searchable documents");
    s.i18nTextOCRLanguage = tab.label("Language:");
    s.prefOCRLanguage = tab.popUp(kOcrLanguageEntries);
    s.prefOCRLanguage->selectItemWithTag(1);  // English until a profile says otherwise
    s.i18nTextOCRMode = tab.label("Mode:");
    s.prefOCRMode = tab.popUp(kOcrModeEntries);
    s.prefOCRDictSpelling = tab.checkbox("Dictionary-based spelling correction");

    s.prefBarcode = tab.checkbox("Create searchable barcodes");
    s.prefBarcodeSplit = tab.checkbox("Split document on barcode");
    s.i18nTextBarcodeType = tab.label("Type:");
    s.prefBarcodeSplitType = tab.popUp(kBarcodeSplitTypeEntries);
    s.i18nTextBarcodeMatch = tab.label("Matching:");
    s.prefBarcodeMatch = tab.fieldBeside({});
    s.prefSplitDiscard = tab.checkbox("Discard split page");
}

void buildImprinterTab(SettingsWindow& s)
{
    TabBuilder tab(s.i18nTabImprinter, s, "imprinter", "Imprinter");
    s.prefImprinter = tab.checkbox("Imprint text mark");
    s.imprinterTokenField = tab.add(std::make_shared<TokenField>(), kChooseColumn - 30);
    s.addImprinterToken = tab.beside(std::make_shared<Button>(ButtonType::Push, "+"), kChooseColumn, 30);
    s.imprinterExample = tab.field();
    s.imprinterExample->setEditable(false);
    s.i18nTextImprinterFont = tab.label("Font:");
    s.prefImprinterFont = tab.fieldBeside("Helvetica", kControlColumn, 330);
    s.i18nButtonImprinterChangeFont = tab.chooseButton();
    s.i18nTextImprinterSize = tab.label("Size:");
    s.prefImprinterSizeField = tab.fieldBeside("72", kControlColumn, 60);
    s.prefImprinterSizeStepper = tab.stepper(1, 9999, kControlColumn + 65);
    s.prefImprinterSizeUnit = tab.popUp(kImprintSizeUnitEntries);
    s.prefImprinterSizeUnit->setFrameOrigin({kControlColumn + 90, s.prefImprinterSizeUnit->frame().y});
    // Nine positions; a cell's tag is 10 x its column (0 left, 1 centre, 2
    // right) + its row (0 top, 1 middle, 2 bottom). The centre is selected.
    s.i18nTextImprinterPosition = tab.label("Position:", 3);
    s.prefImprinterGravity = tab.besideWholeRow(std::make_shared<Matrix>(3, 3), kControlColumn, 90);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            s.prefImprinterGravity->setCell(row, column, MatrixCell{"", 10 * column + row});
    s.prefImprinterGravity->selectCellWithTag(11);
    s.i18nTextImprinterPositionX = tab.label("X:");
    s.prefImprinterPositionXField = tab.fieldBeside("0", kControlColumn, 60);
    s.i18nTextImprinterPositionY = tab.label("Y:");
    s.prefImprinterPositionYField = tab.fieldBeside("0", kControlColumn, 60);
    s.i18nTextImprinterRotation = tab.label("Rotation:");
    s.prefImprinterRotationField = tab.fieldBeside("0", kControlColumn, 60);
    s.prefImprinterRotationStepper = tab.stepper(-360, 360, kControlColumn + 65);
    s.prefImprinterStrokeWidth = tab.field("1");
    s.prefImprinterStrokeWidthStepper = tab.stepper(0, 999, 325);
    s.prefImprinterStrokeWidthUnit = tab.popUp(kImprintStrokeWidthUnitEntries);
    s.prefImprinterStrokeWidthUnit->setFrameOrigin({350, s.prefImprinterStrokeWidthUnit->frame().y});
    s.i18nTextImprinterStyle = tab.label("Style:");
    s.prefImprinterStyle = tab.popUp(kImprintStyleEntries);
    s.i18nTextImprinterColor = tab.label("Color:");
    s.prefImprinterColor = tab.beside(std::make_shared<ColorWell>(), kControlColumn, 44);
    s.prefImprinterColorFill = tab.beside(std::make_shared<ColorWell>(), kControlColumn + 50, 44);
    s.prefImprinterColorFill->setColor(Color{0, 0, 0, 0});  // no box
}

// The two template controllers over their fields, with the default templates.
void buildTokenControllers(SettingsWindow& s)
{
    s.tokenMenu = buildTokenMenu();
    s.tokenController = std::make_shared<FilenameTokenController>(
        FilenameTokenController::Outlets{s.tokenField, s.filenameExample, s.addFilenameToken, s.tokenMenu},
        BarcodeText::InFileName);
    s.tokenControllerImprinter = std::make_shared<FilenameTokenController>(
        FilenameTokenController::Outlets{s.imprinterTokenField, s.imprinterExample, s.addImprinterToken, s.tokenMenu},
        BarcodeText::AsRead);
    s.tokenController->awakeFromNib();
    s.tokenControllerImprinter->awakeFromNib();
    s.tokenController->setDefaultConfig();
    s.tokenControllerImprinter->setDefaultConfig2();
}

// A window with an empty content view of its size.
std::shared_ptr<Window> windowWithContent(const Rect& frame, const std::string& title)
{
    auto window = std::make_shared<Window>(frame, title);
    window->setContentView(std::make_shared<View>(Rect{0, 0, frame.width, frame.height}));
    return window;
}

SettingsWindow buildSettingsWindow()
{
    SettingsWindow s;
    s.window = windowWithContent(Rect{200, 150, kTabWidth + 40, kBottomRowHeight + kTabHeight + kTopMargin},
                                 "Preferences");
    s.tabView = std::make_shared<TabView>();
    s.tabView->setFrame(Rect{20, kBottomRowHeight, kTabWidth, kTabHeight});
    s.window->contentView()->addSubview(s.tabView);
    // The bottom row: the startup checkbox, then Scan and Preview at the right.
    s.prefOnStartup = std::make_shared<Button>(ButtonType::Checkbox, "Show Preferences on startup");
    s.prefOnStartup->setFrame(Rect{20, 8, 300, 18});
    s.scanButton = std::make_shared<Button>(ButtonType::Push, "Scan");
    s.scanButton->setFrame(Rect{kTabWidth - 190, 0, 100, 32});
    s.i18nButtonPreview = std::make_shared<Button>(ButtonType::Push, "Preview");
    s.i18nButtonPreview->setFrame(Rect{kTabWidth - 80, 0, 100, 32});
    for (const auto& control : {s.prefOnStartup, s.scanButton, s.i18nButtonPreview})
        s.window->contentView()->addSubview(control);
    buildFilingTab(s);
    buildBasicSettingsTab(s);
    buildAdvancedSettingsTab(s);
    buildOcrTab(s);
    buildImprinterTab(s);
    TabBuilder(s.i18nTabScanner, s, "scanner", "Scanner");
    buildTokenControllers(s);
    return s;
}

InfoWindow buildInfoWindow()
{
    InfoWindow info;
    info.infoWindow = windowWithContent(Rect{300, 300, 420, 300}, "Info");
    info.infoTextView = std::make_shared<TextView>(Rect{20, 60, 380, 220});
    info.infoWindowButton = std::make_shared<Button>(ButtonType::Push, "OK");
    info.infoWindowButton->setFrame(Rect{300, 16, 100, 32});
    info.infoWindow->contentView()->addSubview(info.infoTextView);
    info.infoWindow->contentView()->addSubview(info.infoWindowButton);
    return info;
}

MainMenu buildMenus()
{
    MainMenu m;
    m.appMenu = std::make_shared<Menu>("Ondrel");
    Menu& app = *m.appMenu;
    m.i18nMenuAbout = addItem(app, "About %@");
    m.i18nMenuCheckForUpdates = addItem(app, "Check for Updates...");
    app.addItem(MenuItem::separator());
    m.preferencesItem = addItem(app, "Preferences...", ",");
    app.addItem(MenuItem::separator());
    m.selectScannerItem = addItem(app, "Select Scanner...");
    m.scannerInfoItem = addItem(app, "Get Scanner Info");
    app.addItem(MenuItem::separator());
    m.quitItem = addItem(app, "Quit %@", "q");

    m.fileMenu = std::make_shared<Menu>("File");
    m.i18nMenuNewScan = addItem(*m.fileMenu, "New Scan", "n");
    m.scanItem = addItem(*m.fileMenu, "Scan");
    m.i18nMenuOpenFile = addItem(*m.fileMenu, "Open File...", "o");

    m.editMenu = std::make_shared<Menu>("Edit");
    m.i18nMenuUndo = addItem(*m.editMenu, "Undo", "z");
    m.i18nMenuRedo = addItem(*m.editMenu, "Redo", "Z");
    m.editMenu->addItem(MenuItem::separator());
    m.i18nMenuCut = addItem(*m.editMenu, "Cut", "x");
    m.i18nMenuCopy = addItem(*m.editMenu, "Copy", "c");
    m.i18nMenuPaste = addItem(*m.editMenu, "Paste", "v");
    m.i18nMenuDelete = addItem(*m.editMenu, "Delete");
    m.i18nMenuSelectAll = addItem(*m.editMenu, "Select All", "a");

    m.windowMenu = std::make_shared<Menu>("Window");
    m.i18nMenuClose = addItem(*m.windowMenu, "Close", "w");
    m.i18nMenuMinimize = addItem(*m.windowMenu, "Minimize", "m");

    m.helpMenu = std::make_shared<Menu>("Help");
    m.i18nMenuItemHelp = addItem(*m.helpMenu, "%@ Help");

    const auto bar = Application::shared().mainMenu();
    for (const auto& submenu : {m.appMenu, m.fileMenu, m.editMenu, m.windowMenu, m.helpMenu}) {
        auto item = std::make_shared<MenuItem>(submenu->title());
        item->setSubmenu(submenu);
        bar->addItem(item);
    }
    return m;
}

}  // namespace

MainInterface buildMainInterface()
{
    requireMainThread("building the main interface");
    return MainInterface{buildSettingsWindow(), buildInfoWindow(), buildMenus()};
}
