// The main interface description: one builder per settings tab, the
// information window and the menus.
//
// Controls are stacked top down in their tab's view; the headless control
// layer draws nothing, so the frames only keep the order readable.

#include "app/MainInterface.hpp"

#include "app/output/SaveType.hpp"
#include "platform/ui/Application.hpp"

#include <string>
#include <utility>
#include <vector>

using namespace platform;

namespace {

// Builds the settings window, the information window and the menus, and returns them as structs of
// shared outlets. Control starts in buildMainInterface, which checks the thread and then runs the
// three builders. buildSettingsWindow passes one SettingsWindow by reference through the tab
// builders; each puts its tab into s.tabView and stores its controls in s. The tab view must
// therefore exist before the first tab builder runs, and the token controllers come last because
// they take fields that the output and imprinter tabs made. Rows follow the order of the add
// calls, and tabs the order of the builders.
constexpr double kTabWidth = 560;
constexpr double kTabHeight = 420;
// Rows are 26 apart and a control is 22 high, which leaves a gap of 4. A tab has space for 16
// whole rows (16 x 26 = 416 of 420); row 17 starts at 420 - 442 = -22, and the order of the rows
// still holds there.
constexpr double kRowHeight = 26;

// Adds controls to a tab's view, one row each, from the top.
class TabBuilder
{
public:
    // Puts the view into the window's tab view while it is still empty; add() fills the same view
    // afterwards. settings.tabView must already be set. The reference to settings is used only
    // here, so the builder can go away once its tab is filled.
    TabBuilder(SettingsWindow& settings, std::string identifier, std::string label)
        : view(std::make_shared<View>(Rect{0, 0, kTabWidth, kTabHeight}))
    {
        auto item = std::make_shared<TabViewItem>();
        item->identifier = std::move(identifier);
        item->label = std::move(label);
        item->view = view;
        settings.tabView->addItem(item);
    }

    // Returns the control with its own type, so a caller can create it, place it and store it in a
    // typed outlet in one statement. Each call uses up one row, whatever the width.
    template <class T>
    std::shared_ptr<T> add(std::shared_ptr<T> control, double width = 300)
    {
        // Lowered before the frame is made, because a frame is placed by its lower edge: the first
        // control gets 420 - 26 = 394 and reaches up to 416, the second gets 368.
        top -= kRowHeight;
        control->setFrame(Rect{20, top, width, kRowHeight - 4});
        view->addSubview(control);
        return control;
    }

    std::shared_ptr<Button> checkbox(const std::string& title)
    {
        return add(std::make_shared<Button>(ButtonType::Checkbox, title));
    }
    std::shared_ptr<TextField> field(const std::string& text = {}) { return add(std::make_shared<TextField>(text)); }
    // Each item's tag is its index in titles, so selecting by index and by tag agree until a
    // separator or an item with a tag of its own is added.
    std::shared_ptr<PopUpButton> popUp(const std::vector<std::string>& titles)
    {
        auto popUp = add(std::make_shared<PopUpButton>());
        for (std::size_t i = 0; i < titles.size(); ++i)
            popUp->addItem(titles[i], int(i));
        return popUp;
    }
    // A stepper takes a row of its own below the text field it goes with. Nothing in this builder
    // ties the two together; they are paired only through their outlets.
    std::shared_ptr<Stepper> stepper(double minimum, double maximum)
    {
        return add(std::make_shared<Stepper>(minimum, maximum, 1), 19);
    }

private:
    std::shared_ptr<View> view;
    double top = kTabHeight;
};

// Shared by the imprinter's size and stroke width pop-ups, where the position becomes the item's
// tag: Pixel 0, Point 1, mm 2, Inch 3. Reordering the list changes the meaning of those tags in
// both.
const std::vector<std::string> kUnits = {"Pixel", "Point", "mm", "Inch"};

void buildProfilesTab(SettingsWindow& s)
{
    TabBuilder tab(s, "profiles", "Profiles");
    s.profileTable = tab.add(std::make_shared<TableView>(), 520);
    s.profileTable->addColumn(std::make_shared<TableColumn>(TableColumn{"number", "#", false}));
    s.profileTable->addColumn(std::make_shared<TableColumn>(TableColumn{"name", "Name", true}));
    s.profileName = tab.field();
    s.prefOnStartup = tab.checkbox("Show Preferences on startup");
    // Every call takes the next row of the captured tab, so the order of the calls below is the
    // order of the buttons.
    const auto button = [&tab](const char* title) {
        return tab.add(std::make_shared<Button>(ButtonType::Push, title), 120);
    };
    s.addProfileButton = button("Add");
    s.duplicateProfileButton = button("Duplicate");
    s.removeProfileButton = button("Remove");
    s.resetProfileButton = button("Reset");
    s.resetAllProfilesButton = button("Reset All");
    s.importProfileButton = button("Import...");
    s.exportProfileButton = button("Export...");
}

void buildScanningTab(SettingsWindow& s)
{
    TabBuilder tab(s, "scanning", "Scanning");
    s.prefShowUI = tab.checkbox("Use scanner's own user interface");
    s.prefShowProgress = tab.checkbox("Show progress indicator");
    s.prefShowConfigBeforeScan = tab.checkbox("Show configuration before scan");
    s.prefAskForScanningMorePages = tab.checkbox("Ask for scanning more pages");
    s.prefAutoScan = tab.checkbox("Timer:");
    // Holds the value for the "Timer:" checkbox in the row above. It starts empty, unlike the
    // number fields of the output and imprinter tabs.
    s.prefAutoScanTime = tab.field();
    s.prefOpenSourceOnDocumentPlacement = tab.checkbox("Scan this profile on document placement");
}

void buildPageTab(SettingsWindow& s)
{
    TabBuilder tab(s, "page", "Page");
    // For the first four items the angle is 90 x (index - 1): index 0 is -90°, index 3 is 180°.
    // The two automatic modes follow at 4 and 5, outside that rule. As "0°" is not the first item,
    // it has to be selected explicitly.
    s.prefRotate = tab.popUp({"-90° (CW)", "0°", "90° (CCW)", "180°", "Automatic", "Automatic (individual)"});
    s.prefRotate->selectItemAt(1);  // "0°": pages stay as scanned until a profile says otherwise
    s.prefRotate2 = tab.checkbox("Rotate every second page by 180°");
    s.prefDeskew2 = tab.checkbox("De-skew based on page content");
    s.prefEdgeFill = tab.checkbox("Remove page border and shadow");
    s.prefMergeSides = tab.checkbox("Merge front and back image");
    s.prefSplitSides = tab.checkbox("Split in half for book pages");
}

void buildOutputTab(SettingsWindow& s)
{
    TabBuilder tab(s, "output", "Output");
    s.prefFolder = tab.field();
    s.prefChooseFolder = tab.add(std::make_shared<Button>(ButtonType::Push, "Choose..."), 100);
    s.tokenField = tab.add(std::make_shared<TokenField>());
    s.filenameExample = tab.field();
    // The example is for display only; the token controller receives it as an outlet together with
    // tokenField.
    s.filenameExample->setEditable(false);
    s.addFilenameToken = tab.add(std::make_shared<Button>(ButtonType::Push, "+"), 30);
    s.prefUniqueDatePerFile = tab.checkbox("Unique date tag per file");
    s.prefEditFilename = tab.checkbox("Edit each filename");
    // The position is the item's tag, 0 for "Ask user" up to 4 for "Prepend to file". A new choice
    // put between the others would renumber those after it.
    s.prefOnExistingFiles = tab.popUp(
        {"Ask user", "Increase sequence number", "Silently overwrite", "Append to file", "Prepend to file"});
    // The item tags are the save_type codes; the text formats follow a separator.
    s.prefFormat = tab.add(std::make_shared<PopUpButton>());
    // The tags are given explicitly, so the titles can be reordered without changing a format's
    // code.
    for (const auto& [title, tag] : std::vector<std::pair<std::string, int>>{{"PDF", SavePDF},
                                                                             {"Compressed PDF", SaveCompressedPDF},
                                                                             {"Highly Compressed PDF", SaveHighlyCompressedPDF},
                                                                             {"JPEG", SaveJPEG},
                                                                             {"JPEG-2000", SaveJPEG2000},
                                                                             {"TIFF", SaveTIFF},
                                                                             {"PNG", SavePNG},
                                                                             {"Microsoft BMP", SaveBMP},
                                                                             {"PNM", SavePNM}})
        s.prefFormat->addItem(title, tag);
    // The separator takes an index too: the nine formats above have 0 to 8, the separator 9 and
    // "RTF" 10. Index and tag are separate things in this pop-up, so a format has to be identified
    // by its tag.
    s.prefFormat->addSeparator();
    s.prefFormat->addItem("RTF", SaveRTF);
    s.prefFormat->addItem("HTML", SaveHTML);
    s.prefFormat->addItem("Plain Text (UTF-8)", SavePlainText);
    s.prefCompressionQuality = tab.add(std::make_shared<Slider>(0, 1));
    s.prefDocumentSeparation = tab.checkbox("Split on page");
    // The starting text equals the stepper's minimum, so field and stepper begin in agreement.
    s.prefSeparationField = tab.field("1");
    s.prefSeparationStepper = tab.stepper(1, 9999);
}

void buildBarcodeTab(SettingsWindow& s)
{
    TabBuilder tab(s, "barcodes", "Barcodes");
    s.prefBarcode = tab.checkbox("Create searchable barcodes");
    s.prefBarcodeSplit = tab.checkbox("Split document on barcode");
    // Index 6 is a separator: the indexes after it keep their barcode types.
    s.prefBarcodeSplitType = tab.popUp({"UPC", "EAN", "Interleaved 2 of 5", "Code 39", "Code 128", "Patch Code"});
    s.prefBarcodeSplitType->addSeparator();
    // numberOfItems() is read before the item is added and so gives the index the item is about to
    // get. Six types and the separator make 7 for "Data Matrix", and "PDF417" gets 10. The
    // separator must be in place first, or these tags would start at 6.
    for (const char* title : {"Data Matrix", "QR Code", "Micro QR Code", "PDF417"})
        s.prefBarcodeSplitType->addItem(title, s.prefBarcodeSplitType->numberOfItems());
    s.prefBarcodeMatch = tab.field();
    s.prefSplitDiscard = tab.checkbox("Discard split page");
}

void buildOcrTab(SettingsWindow& s)
{
    TabBuilder tab(s, "ocr", "Text Recognition");
    s.prefOCR = tab.checkbox("Create searchable documents");
    // The localisation pass fills the languages with their tags.
    s.prefOCRLanguage = tab.add(std::make_shared<PopUpButton>());
    s.prefOCRMode = tab.popUp({"Generic", "Dot Matrix", "Fax"});
    s.prefOCRDictSpelling = tab.checkbox("Dictionary-based spelling correction");
}

void buildImprinterTab(SettingsWindow& s)
{
    TabBuilder tab(s, "imprinter", "Imprinter");
    s.prefImprinter = tab.checkbox("Imprint text mark");
    s.imprinterTokenField = tab.add(std::make_shared<TokenField>());
    s.imprinterExample = tab.field();
    s.imprinterExample->setEditable(false);
    s.addImprinterToken = tab.add(std::make_shared<Button>(ButtonType::Push, "+"), 30);
    s.prefImprinterFont = tab.field("Helvetica");
    s.prefChooseImprinterFont = tab.add(std::make_shared<Button>(ButtonType::Push, "Choose..."), 100);
    s.prefImprinterSizeField = tab.field("72");
    s.prefImprinterSizeStepper = tab.stepper(1, 9999);
    // Works on a copy because the stroke width pop-up uses kUnits without "Percent". Appending it
    // keeps tags 0 to 3 the same in both pop-ups and gives "Percent" tag 4; a unit added to kUnits
    // would move it.
    std::vector<std::string> sizeUnits = kUnits;
    sizeUnits.push_back("Percent");
    s.prefImprinterSizeUnit = tab.popUp(sizeUnits);
    // Nine positions; a cell's tag is 10 x its column (0 left, 1 centre, 2
    // right) + its row (0 top, 1 middle, 2 bottom). The centre is selected.
    s.prefImprinterGravity = tab.add(std::make_shared<Matrix>(3, 3), 90);
    // setCell takes the row first, but the tag has the column in its tens: the top right cell (row
    // 0, column 2) gets 20, the bottom left one (row 2, column 0) gets 2.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            s.prefImprinterGravity->setCell(row, column, MatrixCell{"", 10 * column + row});
    // 11 is column 1, row 1. The cells must have their tags before this selection can find one.
    s.prefImprinterGravity->selectCellWithTag(11);
    s.prefImprinterPositionXField = tab.field("0");
    s.prefImprinterPositionYField = tab.field("0");
    s.prefImprinterRotationField = tab.field("0");
    s.prefImprinterRotationStepper = tab.stepper(-360, 360);
    s.prefImprinterStrokeWidth = tab.field("1");
    // Starts at 0, while the size stepper starts at 1: a stroke may have no width, but the imprint
    // needs a size.
    s.prefImprinterStrokeWidthStepper = tab.stepper(0, 999);
    s.prefImprinterStrokeWidthUnit = tab.popUp(kUnits);
    s.prefImprinterStyle = tab.popUp({"Filled", "Outline"});
    s.prefImprinterColor = tab.add(std::make_shared<ColorWell>(), 44);
    s.prefImprinterColorFill = tab.add(std::make_shared<ColorWell>(), 44);
    // Only the fill gets a colour here; prefImprinterColor keeps the one a new ColorWell starts
    // with.
    s.prefImprinterColorFill->setColor(Color{0, 0, 0, 0});  // no box
}

void buildCompletionTab(SettingsWindow& s)
{
    TabBuilder tab(s, "completion", "Completion");
    s.prefNotifyApplication = tab.checkbox("Open with:");
    s.prefApplication = tab.field();
    s.prefApplication->setEditable(false);
    s.prefChooseApplication = tab.add(std::make_shared<Button>(ButtonType::Push, "Choose..."), 100);
    s.prefNotifyPrinter = tab.checkbox("Print");
    s.prefPrinterName = tab.field();
    s.prefPrinterName->setEditable(false);
    s.prefChoosePrinter = tab.add(std::make_shared<Button>(ButtonType::Push, "Choose..."), 100);
    s.prefKeepPrintedFile = tab.checkbox("Keep printed file");
}

// The two template controllers over their fields, with the default templates.
void buildTokenControllers(SettingsWindow& s)
{
    // One menu object serves both controllers, so a change to its items shows for the file name
    // and the imprinter alike.
    s.tokenMenu = buildTokenMenu();
    // The outlets are matched by position: token field, example, add button, menu. The fields must
    // already be set in s, so the output and imprinter tabs have to be built before this runs.
    s.tokenController = std::make_shared<FilenameTokenController>(
        FilenameTokenController::Outlets{s.tokenField, s.filenameExample, s.addFilenameToken, s.tokenMenu},
        BarcodeText::InFileName);
    s.tokenControllerImprinter = std::make_shared<FilenameTokenController>(
        FilenameTokenController::Outlets{s.imprinterTokenField, s.imprinterExample, s.addImprinterToken, s.tokenMenu},
        BarcodeText::AsRead);
    // Loading a nib would make this call once the outlets are connected. The interface is built in
    // code, so it is made by hand, and before the default templates are set.
    s.tokenController->awakeFromNib();
    s.tokenControllerImprinter->awakeFromNib();
    s.tokenController->setDefaultConfig();
    s.tokenControllerImprinter->setDefaultConfig2();
}

// A window with an empty content view of its size.
std::shared_ptr<Window> windowWithContent(const Rect& frame, const std::string& title)
{
    // The content view starts at 0, 0 because it has the window's own coordinates; only the size
    // of the frame is passed on, not its place on the screen.
    auto window = std::make_shared<Window>(frame, title);
    window->setContentView(std::make_shared<View>(Rect{0, 0, frame.width, frame.height}));
    return window;
}

SettingsWindow buildSettingsWindow()
{
    SettingsWindow s;
    // The window is 600 x 500. The tab view at 20, 20 leaves 20 at each side, 60 above it and a
    // strip of 20 below it for the two buttons.
    s.window = windowWithContent(Rect{200, 150, kTabWidth + 40, kTabHeight + 80}, "Preferences");
    s.tabView = std::make_shared<TabView>();
    s.tabView->setFrame(Rect{20, 20, kTabWidth, kTabHeight});
    s.window->contentView()->addSubview(s.tabView);
    s.scanButton = std::make_shared<Button>(ButtonType::Push, "Scan");
    // Spans 480 to 580, flush with the tab view's right edge. Preview spans 370 to 470, which
    // leaves 10 between them.
    s.scanButton->setFrame(Rect{kTabWidth - 80, 0, 100, 20});
    s.window->contentView()->addSubview(s.scanButton);
    s.previewButton = std::make_shared<Button>(ButtonType::Push, "Preview");
    s.previewButton->setFrame(Rect{kTabWidth - 190, 0, 100, 20});
    s.window->contentView()->addSubview(s.previewButton);
    buildProfilesTab(s);
    buildScanningTab(s);
    buildPageTab(s);
    buildOutputTab(s);
    buildBarcodeTab(s);
    buildOcrTab(s);
    buildImprinterTab(s);
    buildCompletionTab(s);
    buildTokenControllers(s);
    return s;
}

InfoWindow buildInfoWindow()
{
    InfoWindow info;
    info.infoWindow = windowWithContent(Rect{300, 300, 420, 300}, "Info");
    // Covers 60 to 280 of the window's height of 300. The button below ends at 16 + 32 = 48, and
    // both share the right edge at 400.
    info.infoTextView = std::make_shared<TextView>(Rect{20, 60, 380, 220});
    info.infoWindowButton = std::make_shared<Button>(ButtonType::Push, "Close");
    info.infoWindowButton->setFrame(Rect{300, 16, 100, 32});
    info.infoWindow->contentView()->addSubview(info.infoTextView);
    info.infoWindow->contentView()->addSubview(info.infoWindowButton);
    return info;
}

MainMenu buildMenus()
{
    MainMenu menu;
    menu.appMenu = std::make_shared<Menu>("Ondrel");
    // No outlet is kept for this item; it can be reached only through appMenu.
    menu.appMenu->addItem(std::make_shared<MenuItem>("About Ondrel"));
    menu.preferencesItem = std::make_shared<MenuItem>("Preferences");
    menu.appMenu->addItem(menu.preferencesItem);
    menu.appMenu->addItem(MenuItem::separator());
    menu.selectScannerItem = std::make_shared<MenuItem>("Select Scanner");
    menu.appMenu->addItem(menu.selectScannerItem);
    menu.scannerInfoItem = std::make_shared<MenuItem>("Scanner Info");
    menu.appMenu->addItem(menu.scannerInfoItem);
    menu.appMenu->addItem(MenuItem::separator());
    menu.quitItem = std::make_shared<MenuItem>("Quit Ondrel");
    menu.appMenu->addItem(menu.quitItem);
    // No menu holds this item yet, so the returned struct is what keeps it alive until it is
    // added.
    menu.calibrationMenuItem = std::make_shared<MenuItem>("Calibrate Scanner");

    menu.fileMenu = std::make_shared<Menu>("File");
    menu.scanItem = std::make_shared<MenuItem>("Scan");
    menu.fileMenu->addItem(menu.scanItem);

    menu.helpMenu = std::make_shared<Menu>("Help");
    menu.helpItem = std::make_shared<MenuItem>("Ondrel Help");
    menu.helpMenu->addItem(menu.helpItem);

    // This changes the running application, not just the returned struct: the three menus are
    // appended to the shared menu bar. Nothing is removed first, so a second call would add them
    // again.
    const auto bar = Application::shared().mainMenu();
    for (const auto& submenu : {menu.appMenu, menu.fileMenu, menu.helpMenu}) {
        auto item = std::make_shared<MenuItem>(submenu->title());
        item->setSubmenu(submenu);
        bar->addItem(item);
    }
    return menu;
}

}  // namespace

MainInterface buildMainInterface()
{
    // Comes before any control is made, so a call from a wrong thread is caught with nothing half
    // built.
    requireMainThread("building the main interface");
    // A braced list is evaluated from left to right, so the menu bar is changed last, after both
    // windows have been built.
    return MainInterface{buildSettingsWindow(), buildInfoWindow(), buildMenus()};
}
