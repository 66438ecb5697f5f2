// The localisation passes over the main interface and the scan-settings
// panel: every control's text by key, the pop-ups' entries with their tags
// and order, the layout of the controls whose width follows their text, and
// the catalogues we ship.
//
// Widths come from metrics that make each byte of a text one point wide, so
// the expected frames below are worked out by hand from the pseudo-locale's
// texts ("[" + text + one "~" per two characters + "]").

#include "app/AppController.hpp"
#include "app/interface/PopUpEntries.hpp"
#include "app/settings/Localisation.hpp"

#include "AppTestSupport.hpp"
#include "TestSupport.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Locale.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/ui/Responder.hpp"
#include "platform/ui/TextMetrics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

using testing::ElementsAre;

namespace {

// The font is ignored and the height is constant, so a frame depends on the text alone. Letters
// outside ASCII count once per byte: "ü" is two points wide.
struct BytePerPoint : platform::TextMetrics {
    platform::Size measure(const std::string& text, const platform::FontSpec&) const override
    {
        return {double(text.size()), 16};
    }
};

// Each test gets an interface and controller of its own, built under the byte metrics. The order
// of the members matters: the metrics come first, the interface before the controller that refers
// to it, and the two references last, since they point into those objects.
class LocalisationTest : public testing::Test
{
protected:
    // install() hands back the metrics it replaces. As the first member's initialiser, it runs
    // before the interface is built, so anything measured during construction already uses one
    // point per byte.
    LocalisationTest() : previousMetrics(platform::TextMetrics::install(std::make_shared<BytePerPoint>())) {}
    // Puts the former metrics back, or later tests in the same process would go on measuring in
    // bytes.
    ~LocalisationTest() override { platform::TextMetrics::install(previousMetrics); }

    // Passes the table and the program's name explicitly, so the results depend neither on the
    // suite's locale nor on the name in the bundle.
    void localise(const platform::StringTable& strings)
    {
        controller.internationalize(InterfaceTexts(strings, "Ondrel"));
    }

    std::shared_ptr<const platform::TextMetrics> previousMetrics;
    // Turns whatever text reaches this responder into a test failure, so an unexpected message
    // cannot pass unnoticed.
    platform::Responder responder{[](const std::string& what) { ADD_FAILURE() << what; }};
    MainInterface ui = buildMainInterface();
    AppController controller{ui};
    SettingsWindow& s = ui.settings;
    ScanSettingsPanel& panel = controller.model().panel();
};

// The text is a function because titles, field values and tab labels are read in different ways.
// It is called only in the checking loop, so a row shows what the control holds at that moment.
struct Shown {
    const char* key;
    std::function<std::string()> text;
};

// A template, since buttons, menus and menu items all answer title(). The lambda holds a shared
// pointer of its own and so keeps the control alive as long as the row.
template <class T>
std::function<std::string()> title(const std::shared_ptr<T>& control)
{
    return [control] { return control->title(); };
}
std::function<std::string()> value(const std::shared_ptr<platform::TextField>& field)
{
    return [field] { return field->stringValue(); };
}
std::function<std::string()> label(const std::shared_ptr<platform::TabViewItem>& tab)
{
    return [tab] { return tab->label; };
}

// Returns a copy, so several frames can be put in one braced list and walked in a loop.
platform::Rect frame(const std::shared_ptr<platform::View>& view)
{
    return view->frame();
}
double rightEdge(const platform::View& view)
{
    return view.frame().x + view.frame().width;
}

// Writes -100 for a separator, so its place shows in the same list as the tags. No entry may use
// that number as its tag; -1 is already taken by "Automatic".
std::vector<int> tags(const platform::PopUpButton& popUp)
{
    std::vector<int> result;
    for (const auto& item : popUp.menu()->items())
        result.push_back(item->isSeparator() ? -100 : item->tag());
    return result;
}

}  // namespace

// Calls internationalize() without texts, unlike the other tests of this fixture. A key changed in
// the program but not here, or a control that was left out of the pass, fails in its own row.
TEST_F(LocalisationTest, WithoutACatalogueEveryControlShowsItsKeyAndTheBundleName)
{
    controller.internationalize();
    const std::string name = platform::Bundle::main().name();
    // With an empty name the checks of "About", "Quit" and "Help" would pass even if nothing were
    // put in for the placeholder.
    ASSERT_FALSE(name.empty());
    const MainMenu& m = ui.menu;
    const SideControls& front = panel.sides[0];
    // Only two of the back side's labels are sampled below; the front side's labels are listed in
    // full.
    const SideControls& back = panel.sides[1];
    // One key may serve several controls: "Choose" stands in four rows and "Size:" in two, once
    // for the imprinter and once for the panel. The trace shows only the key, so such rows look
    // alike in a failure.
    const Shown shown[] = {
        {"Filing", label(s.i18nTabFiling)},
        {"Basic Settings", label(s.i18nTabBasicSettings)},
        {"Advanced Settings", label(s.i18nTabAdvancedSettings)},
        {"OCR", label(s.i18nTabOCR)},
        {"Imprinter", label(s.i18nTabImprinter)},
        {"Show Preferences on startup", title(s.prefOnStartup)},
        {"Preview", title(s.i18nButtonPreview)},
        {"Scan", title(s.scanButton)},
        {"Profile name:", value(s.i18nTextProfileName)},
        {"Folder name:", value(s.i18nTextFolderName)},
        {"File name:", value(s.i18nTextFileName)},
        {"Example:", value(s.i18nTextExample)},
        {"On existing files:", value(s.i18nTextOnExistingFiles)},
        {"Format:", value(s.i18nTextFormat)},
        {"Quality:", value(s.i18nTextQuality)},
        {"least", value(s.i18nTextQualityLow)},
        {"best", value(s.i18nTextQualityOptimal)},
        {"Choose", title(s.i18nButtonChooseFolder)},
        {"Choose", title(s.i18nButtonChooseApp)},
        {"Choose", title(s.i18nButtonImprinterChangeFont)},
        {"Unique date tag per file", title(s.prefUniqueDatePerFile)},
        {"Edit each filename", title(s.prefEditFilename)},
        {"Open with:", title(s.prefNotifyApplication)},
        {"Split on page", title(s.prefDocumentSeparation)},
        {"Show configuration before scan", title(s.prefShowConfigBeforeScan)},
        {"Show progress indicator", title(s.prefShowProgress)},
        {"Scan this profile on document placement", title(s.prefOpenSourceOnDocumentPlacement)},
        {"Timer:", title(s.prefAutoScan)},
        {"Ask for scanning more pages", title(s.prefAskForScanningMorePages)},
        {"Use scanner's own user interface", title(s.prefShowUI)},
        {"Profiles", [&] { return s.i18nProfileTableColumn->title; }},
        {"Create searchable documents", title(s.prefOCR)},
        {"Language:", value(s.i18nTextOCRLanguage)},
        {"Mode:", value(s.i18nTextOCRMode)},
        {"Dictionary-based spelling correction", title(s.prefOCRDictSpelling)},
        {"Create searchable barcodes", title(s.prefBarcode)},
        {"Split document on barcode", title(s.prefBarcodeSplit)},
        {"Type:", value(s.i18nTextBarcodeType)},
        {"Matching:", value(s.i18nTextBarcodeMatch)},
        {"Discard split page", title(s.prefSplitDiscard)},
        {"Imprint text mark", title(s.prefImprinter)},
        {"Font:", value(s.i18nTextImprinterFont)},
        {"Size:", value(s.i18nTextImprinterSize)},
        {"Position:", value(s.i18nTextImprinterPosition)},
        {"X:", value(s.i18nTextImprinterPositionX)},
        {"Y:", value(s.i18nTextImprinterPositionY)},
        {"Rotation:", value(s.i18nTextImprinterRotation)},
        {"Color:", value(s.i18nTextImprinterColor)},
        {"Style:", value(s.i18nTextImprinterStyle)},
        {"Remove page border and shadow", title(s.prefEdgeFill)},
        {"Merge front and back image", title(s.prefMergeSides)},
        {"Split in half for book pages", title(s.prefSplitSides)},
        {"OK", title(ui.info.infoWindowButton)},
        {"Duplicate Profile", title(s.i18nMenuDuplicateProfile)},
        {"Remove Profile", title(s.i18nMenuRemoveProfile)},
        {"Reset Profile", title(s.i18nMenuResetProfile)},
        {"Reset All", title(s.i18nMenuResetAllProfiles)},
        {"Export Profile", title(s.i18nMenuExportProfile)},
        {"Import Profile", title(s.i18nMenuImportProfile)},
        {"File", title(m.fileMenu)},
        {"Edit", title(m.editMenu)},
        {"Window", title(m.windowMenu)},
        {"Help", title(m.helpMenu)},
        {"Check for Updates...", title(m.i18nMenuCheckForUpdates)},
        {"Preferences...", title(m.preferencesItem)},
        {"Get Scanner Info", title(m.scannerInfoItem)},
        {"Select Scanner...", title(m.selectScannerItem)},
        {"New Scan", title(m.i18nMenuNewScan)},
        {"Scan", title(m.scanItem)},
        {"Open File...", title(m.i18nMenuOpenFile)},
        {"Undo", title(m.i18nMenuUndo)},
        {"Redo", title(m.i18nMenuRedo)},
        {"Cut", title(m.i18nMenuCut)},
        {"Copy", title(m.i18nMenuCopy)},
        {"Paste", title(m.i18nMenuPaste)},
        {"Delete", title(m.i18nMenuDelete)},
        {"Select All", title(m.i18nMenuSelectAll)},
        {"Close", title(m.i18nMenuClose)},
        {"Minimize", title(m.i18nMenuMinimize)},
        {"Calibrate Scanner...", title(m.calibrationMenuItem)},
        // The scan-settings panel and its neighbours in the window.
        {"Source:", value(panel.sourceLabel)},
        {"Colors:", value(panel.colorLabel)},
        {"Resolution:", value(panel.resolutionLabel)},
        {"Size:", value(panel.sizeLabel)},
        {"X:", value(panel.xLabel)},
        {"Y:", value(panel.yLabel)},
        {"W:", value(panel.wLabel)},
        {"H:", value(panel.hLabel)},
        {"Rotate:", value(s.rotateLabel)},
        {"Rotate every second page by 180°", title(s.prefRotate2)},
        {"De-skew based on page content", title(s.prefDeskew2)},
        {"Ultrasonic multi-feed detection", title(panel.ultrasonicButton)},
        {"Mechanical de-skew assist", title(panel.hwdeskewButton)},
        {"Media detection:", value(panel.mediaDetectionLabel)},
        {"Blank page detection:", value(panel.emptyPageLabel)},
        {"Sensitivity:", value(panel.sensitivityLabel)},
        {"high", value(panel.sensitivityHighLabel)},
        {"low", value(panel.sensitivityLowLabel)},
        {"Use individual color settings for the back side", title(panel.colorSet2Button)},
        {"Brightness:", value(front.labels[LabelBrightness])},
        {"Contrast:", value(front.labels[LabelContrast])},
        {"Gamma:", value(front.labels[LabelGamma])},
        {"Black point:", value(front.labels[LabelBlackPoint])},
        {"White point:", value(front.labels[LabelWhitePoint])},
        {"Hue:", value(front.labels[LabelHue])},
        {"Saturation:", value(front.labels[LabelSaturation])},
        {"Lightness:", value(front.labels[LabelLightness])},
        {"Color dropout:", value(front.labels[LabelColorDropout])},
        {"Brightness:", value(back.labels[LabelBrightness])},
        {"Color dropout:", value(back.labels[LabelColorDropout])},
        {"De-screen (reduce print moiré patterns)", title(panel.descreenButton)},
        {"Sharpen", title(panel.sharpenButton)},
        {"Automatically optimize to b/w", title(panel.bilevelizeButton)},
        {"Smooth uniform colors", title(panel.smoothColorsButton)},
        {"Invert image", title(panel.invertButton)},
        {"Print with:", title(s.prefNotifyPrinter)},
        {"Choose", title(s.choosePrinterButton)},
        {"no printer selected", value(s.prefPrinterName)},
        {"Keep printed file", title(s.prefKeepPrintedFile)},
        {"New", title(s.newProfileButton)},
        {"Primary", label(panel.frontTab)},
        {"Secondary", label(panel.backTab)},
        {"Front", title(panel.toggleSide)},
    };
    for (const Shown& row : shown) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(row.text(), row.key);
    }
    // "%@" is the bundle's name.
    EXPECT_EQ(m.i18nMenuAbout->title(), "About " + name);
    EXPECT_EQ(m.quitItem->title(), "Quit " + name);
    // Here the name comes first, so the placeholder must also be replaced at the start of a text.
    EXPECT_EQ(m.i18nMenuItemHelp->title(), name + " Help");
    // The calibration item is made here, with its action, and stays out of
    // the menu until a scanner needs it.
    EXPECT_TRUE(m.calibrationMenuItem->hasAction());
    // An index of -1 means that the menu does not hold the item, although the item itself already
    // exists with title and action.
    EXPECT_EQ(m.appMenu->indexOfItem(m.calibrationMenuItem), -1);
}

// The pseudo-locale changes every text it is given, so an entry that bypassed the table would show
// up by its missing brackets.
TEST_F(LocalisationTest, PopUpsHoldTheirEntriesInOrderWithTheirTags)
{
    localise(apptest::pseudoStrings());
    // Format: 12 formats and a separator; the tags are the save types.
    EXPECT_EQ(s.prefFormat->numberOfItems(), 13);
    // Tags do not follow the positions: 11 stands third. Code that stores or selects a format must
    // go by tag, never by index.
    EXPECT_THAT(tags(*s.prefFormat), ElementsAre(0, 1, 11, 2, 3, 4, 5, 6, 7, -100, 8, 9, 10));
    // Fatal, because the next two checks read the selection this call makes. Tag 11 is at index 2
    // in the list above.
    ASSERT_TRUE(s.prefFormat->selectItemWithTag(SaveHighlyCompressedPDF));
    EXPECT_EQ(s.prefFormat->indexOfSelectedItem(), 2);
    EXPECT_EQ(s.prefFormat->titleOfSelectedItem(), "[Highly Compressed PDF~~~~~~~~~~~]");

    // OCR languages: the left column, then the right, "Automatic" last.
    EXPECT_THAT(tags(*s.prefOCRLanguage), ElementsAre(13, 17, 14, 8, 25, 1, 15, 24, 2, 3, 16, 4, 18, 19, 10, 5, 20,
                                                      11, 23, 21, 6, 7, 12, 22, 9, 26, 27, -1));
    EXPECT_EQ(s.prefOCRLanguage->lastItem()->title(), "[Automatic~~~~~]");
    // Index and tag differ here as well: position 24 carries tag 9, while tag 24 stands at
    // position 7.
    EXPECT_EQ(s.prefOCRLanguage->itemAt(24)->title(), "[Norwegian~~~~~]");

    // Barcode split types: the separator at 6 keeps "Data Matrix" at 7.
    EXPECT_EQ(s.prefBarcodeSplitType->numberOfItems(), 11);
    EXPECT_TRUE(s.prefBarcodeSplitType->itemAt(6)->isSeparator());
    EXPECT_EQ(s.prefBarcodeSplitType->itemAt(7)->title(), "[Data Matrix~~~~~~]");
    EXPECT_EQ(s.prefBarcodeSplitType->itemAt(10)->title(), "[PDF 417~~~~]");

    EXPECT_THAT(s.prefOnExistingFiles->itemTitles(),
                ElementsAre("[Ask user~~~~]", "[Increase sequence number~~~~~~~~~~~~]", "[Silently overwrite~~~~~~~~~]",
                            "[Append to file~~~~~~~]", "[Prepend to file~~~~~~~~]"));
    // An odd number of characters rounds up: "Fax" has three and gets two tildes.
    EXPECT_THAT(s.prefOCRMode->itemTitles(), ElementsAre("[Generic~~~~]", "[Dot Matrix~~~~~]", "[Fax~~]"));
    EXPECT_THAT(s.prefImprinterStyle->itemTitles(), ElementsAre("[Filled~~~]", "[Outline~~~~]"));
    // Index 4 exists only for the size unit; the stroke width's list, with four items, ends at
    // index 3.
    EXPECT_EQ(s.prefImprinterSizeUnit->itemAt(4)->title(), "[Percent~~~~]");
    EXPECT_EQ(s.prefImprinterStrokeWidthUnit->numberOfItems(), 4);

    // The panel's pop-ups in the order of their values; "%@ (individual)"
    // takes the entry before it.
    EXPECT_THAT(panel.autocropDeskewButton->itemTitles(),
                ElementsAre("[None~~]", "[Auto crop and de-skew~~~~~~~~~~~]",
                            "[[Auto crop and de-skew~~~~~~~~~~~] (individual)~~~~~~~~]"));
    // Tildes count characters, not bytes: "0°" is two characters in three bytes and gets one. In
    // the last entry they are counted before the placeholder is filled: "%@ (individual)" has 15
    // characters and gets eight, and the inserted entry keeps its own five.
    EXPECT_THAT(s.prefRotate->itemTitles(),
                ElementsAre("[-90° (CW)~~~~~]", "[0°~]", "[90° (CCW)~~~~~]", "[180°~~]", "[Automatic~~~~~]",
                            "[[Automatic~~~~~] (individual)~~~~~~~~]"));
    // Index 1 is 0°. Filling the pop-up must keep the selection; falling back to the first entry
    // would turn pages by -90°.
    EXPECT_EQ(s.prefRotate->indexOfSelectedItem(), 1) << "the description's default stays";
    EXPECT_THAT(panel.emptyPageButton->itemTitles(),
                ElementsAre("[Off~~]", "[Delete blank page~~~~~~~~~]", "[Placeholder~~~~~~]",
                            "[Split document~~~~~~~]"));
    // Each side has a drop-out pop-up of its own, so both must have been filled.
    for (const SideControls& side : panel.sides)
        EXPECT_THAT(side.colorDropout->itemTitles(), ElementsAre("[None~~]", "[Red~~]", "[Green~~~]", "[Blue~~]"));
}

// The count field and its stepper follow the checkbox's right edge. The shift is the new width
// less the old one, with the fraction dropped towards zero: 52 - 21.5 = 30.5 moves them by 30, and
// 52 - 60.5 = -8.5 by -8, where rounding down would give -9.
TEST_F(LocalisationTest, SplitOnPageMovesItsCountByTheWholePointsItGrew)
{
    // "[Split on page~~~~~~~]" is 22 points: the checkbox fits to 22 + 22
    // (box and gap) + 8 = 52 points.
    const struct {
        double widthBefore;
        long moved;
    } cases[] = {{22, 30}, {21.5, 30}, {60.5, -8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.widthBefore);
        // Localising changes the frames, so each case starts from a new interface; otherwise the
        // shift of one case would add to the next.
        MainInterface fresh = buildMainInterface();
        AppController other{fresh};
        SettingsWindow& w = fresh.settings;
        // Must come before the localisation, which takes the growth from the width it finds.
        w.prefDocumentSeparation->setFrame({20, 100, c.widthBefore, 22});
        // Copies, taken before the pass, to compare the moved frames with.
        const platform::Rect field = w.prefSeparationField->frame();
        const platform::Rect stepper = w.prefSeparationStepper->frame();
        other.internationalize(InterfaceTexts(apptest::pseudoStrings(), "Ondrel"));
        // The fitted width depends on the text alone and is the same for all three widths before.
        EXPECT_EQ(w.prefDocumentSeparation->frame().width, 52);
        EXPECT_EQ(w.prefSeparationField->frame().x, field.x + double(c.moved));
        EXPECT_EQ(w.prefSeparationStepper->frame().x, stepper.x + double(c.moved));
        // The controls move sideways only.
        EXPECT_EQ(w.prefSeparationField->frame().y, field.y);
    }
}

// Space is given out from the right: the timer's checkbox is placed against its field first, and
// the question gets what is left. At its full 65 points the question would end at 85 and run over
// the checkbox at 63.
TEST_F(LocalisationTest, TheMorePagesQuestionIsCutBeforeTheTimerCheckbox)
{
    // "[Timer:~~~]" fits to 22 + 11 + 2 = 35 points, ending 2 points before
    // its field. The question, "[Ask for scanning more pages~~~~~~~~~~~~~~]"
    // (43 points), fits to 65 points from x 20.
    s.prefAutoScanTime->setFrame({100, 200, 50, 22});
    localise(apptest::pseudoStrings());
    // 100 - 2 - 35 = 63: the checkbox is placed by its right end, so a longer text moves its left
    // edge.
    EXPECT_EQ(s.prefAutoScan->frame().x, 63);
    EXPECT_EQ(s.prefAutoScan->frame().width, 35);
    EXPECT_EQ(s.prefAskForScanningMorePages->frame().x, 20);
    // 63 - 4 = 59 is the last point allowed, and 59 - 20 leaves 39.
    EXPECT_EQ(s.prefAskForScanningMorePages->frame().width, 39) << "cut to end 4 points before the timer";

    // With room to spare it keeps its fitted width.
    MainInterface fresh = buildMainInterface();
    // This interface keeps the time field where it was built, so the cut does not apply.
    AppController other{fresh};
    other.internationalize(InterfaceTexts(apptest::pseudoStrings(), "Ondrel"));
    EXPECT_EQ(fresh.settings.prefAskForScanningMorePages->frame().width, 65);
}

// Each frame hangs on the one to its right, so the layout has to work from right to left. In the
// bottom row Preview starts at 720 - 49 = 671, Scan ends at 669 and starts at 625, and the startup
// checkbox ends at 621.
TEST_F(LocalisationTest, FittedButtonsMoveTheControlsBesideThem)
{
    localise(apptest::pseudoStrings());
    // Bottom row: "[Preview~~~~]" 13 + 28 + 8 = 49 points, keeping its right
    // edge; "[Scan~~]" 8 + 28 + 8 = 44 points, ending 2 before Preview; the
    // startup checkbox ends 4 before Scan.
    EXPECT_EQ(s.i18nButtonPreview->frame().width, 49);
    EXPECT_EQ(rightEdge(*s.i18nButtonPreview), 720);
    EXPECT_EQ(s.scanButton->frame().width, 44);
    EXPECT_EQ(rightEdge(*s.scanButton), s.i18nButtonPreview->frame().x - 2);
    EXPECT_EQ(rightEdge(*s.prefOnStartup), s.scanButton->frame().x - 4);
    // The left edge stays, so the checkbox gives up width, not position.
    EXPECT_EQ(s.prefOnStartup->frame().x, 20);

    // "[Choose~~~]" 11 + 28 + 8 = 47 points, right edge kept at 680; the
    // three fields end 4 points before the folder's "Choose".
    EXPECT_EQ(s.i18nButtonChooseFolder->frame().x, 633);
    // The same text gives the same width, so the three buttons line up at 680 - 47 = 633.
    EXPECT_EQ(s.i18nButtonChooseApp->frame().x, 633);
    EXPECT_EQ(s.i18nButtonImprinterChangeFont->frame().x, 633);
    // 633 - 4 = 629. The fields differ in kind and left edge but share this right edge.
    for (const auto& view : {frame(s.profileName), frame(s.prefFolder), frame(s.prefFormat)})
        EXPECT_EQ(view.x + view.width, 629);

    // "[Print with:~~~~~~]" fits to 22 + 19 = 41 points from x 20; the
    // printer's label lies 4 points from both buttons.
    EXPECT_EQ(rightEdge(*s.prefNotifyPrinter), 61);
    EXPECT_EQ(s.prefPrinterName->frame().x, 65);
    // The label fills the gap between both buttons, from 65 to 629, and so shrinks when either
    // text grows.
    EXPECT_EQ(rightEdge(*s.prefPrinterName), s.choosePrinterButton->frame().x - 4);
    EXPECT_EQ(s.choosePrinterButton->frame().x, 633);

    // "[New~~]" 35 + 8 = 43 points at the right edge 680 (x 637); the side
    // toggle fits "[Front~~~]" (46 points) 2 points left of it, wider than
    // "[Back~~]" (44).
    EXPECT_EQ(s.newProfileButton->frame().x, 637);
    EXPECT_EQ(panel.toggleSide->frame().width, 46);
    // 637 - 2 - 46 = 589. The toggle depends on the place of "New", which must be fitted first.
    EXPECT_EQ(panel.toggleSide->frame().x, 589);

    // The information window's "OK" keeps its right edge (400).
    EXPECT_EQ(rightEdge(*ui.info.infoWindowButton), 400);
}

// The toggle changes its title in use. Fitted to the shown "Vorn" alone, it would be too narrow
// once it reads "Rückseite", so the wider of both fits must hold from the start.
TEST_F(LocalisationTest, TheSideToggleKeepsTheWiderBackFit)
{
    // German: "Rückseite" (10 bytes) + 28 + 8 = 46 points is wider than
    // "Vorn" (40); "New" is untranslated, 3 + 28 + 8 = 39 points at x 641.
    localise(apptest::germanStrings());
    EXPECT_EQ(s.newProfileButton->frame().x, 641);
    EXPECT_EQ(panel.toggleSide->title(), "Vorn");
    EXPECT_EQ(panel.toggleSide->frame().width, 46);
    // 641 - 2 - 46 = 593: the place also follows from the wider fit.
    EXPECT_EQ(panel.toggleSide->frame().x, 593);
}

// The keys of the program's texts that are not good English, as the program
// writes them, with the text the English catalogue shows instead.
struct TypoKey {
    // Must match the program's text byte for byte, typos and line breaks included, since the
    // lookup is by the whole string. Correcting the spelling here would miss the entry.
    const char* key;
    const char* shown;
};
// Two tests share this table: one reads the catalogue with Python, the other through StringTable.
// A key without an entry comes back unchanged and fails, except "Pixels", whose two texts are
// equal.
const TypoKey kTypoKeys[] = {
    {"Canel", "Cancel"},
    {"Please clear the muti feed in the document feeder and try again.",
     "Please clear the multi feed in the document feeder and try again."},
    {"The device is used by another application, via network or an attached printer. Please try again when the "
     "device ie ready.",
     "The device is used by another application, via network or an attached printer. Please try again when the "
     "device is ready."},
    {"Ondrel comes with a TWAIN Bridge to scan from other TWAIN application.",
     "Ondrel comes with a TWAIN Bridge to scan from other TWAIN applications."},
    {"Your personal information are not sent with this report. You will not be contacted in response to this "
     "report.",
     "Your personal information is not sent with this report. You will not be contacted in response to this "
     "report."},
    {"The Application '%@' failed to launch.\nErrorcode: %d", "The application '%@' failed to launch.\nError code: %d"},
    {"Rumanian", "Romanian"},
    {"Select folder where scanned images will be stored in", "Select the folder where scanned images will be stored"},
    // Looked up by its English name: stays.
    {"Pixels", "Pixels"},
};

// Reading the catalogue with a second, independent reader shows that the file itself is right,
// whatever StringTable makes of it. The test needs python3 on the path.
TEST(ShippedCatalogues, EnglishMendsTypoKeysAndKeepsTheUnitNames)
{
    const std::string mo = platform::Bundle::main().resourcePath() + "/locale/en/LC_MESSAGES/ondrel.mo";
    ASSERT_TRUE(std::filesystem::exists(mo));
    // Python's gettext reads the catalogue: one text per line, newlines escaped.
    std::string keys;
    // Each key becomes one quoted argument, so blanks, apostrophes and line breaks inside it reach
    // Python unchanged.
    for (const TypoKey& t : kTypoKeys)
        keys += " " + testsupport::quoted(t.key);
    // The backslashes are escaped twice, for C++ and for Python: the script replaces a real line
    // break by a backslash and an "n". Without that, a text of two lines would look like two
    // texts.
    const std::string script = "import gettext, sys\n"
                               "t = gettext.GNUTranslations(open(sys.argv[1], 'rb'))\n"
                               "for k in sys.argv[2:]: print(t.gettext(k).replace('\\n', '\\\\n'))\n";
    const auto result =
        testsupport::run("python3 -c " + testsupport::quoted(script) + " " + testsupport::quoted(mo) + keys, true);
    // Stops here when Python fails and shows its output, which says more than the comparison below
    // would.
    ASSERT_EQ(result.status, 0) << result.output;
    std::string expected;
    for (const TypoKey& t : kTypoKeys) {
        std::string line = t.shown;
        // Escapes the expected text in the same way. The search goes on two characters later,
        // behind the inserted pair: in the text about the failed launch the break is at 38, and
        // the search resumes at 40.
        for (std::size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at + 2))
            line.replace(at, 1, "\\n");
        expected += line + "\n";
    }
    // One comparison of the whole output also covers the order and number of the lines.
    EXPECT_EQ(result.output, expected);
}

// English is the fallback for a locale that names no language and for one without a catalogue. It
// matters even to English readers, because the program's own keys contain the typos mended above.
TEST(ShippedCatalogues, WithoutAChosenLanguageTheEnglishCatalogueServes)
{
    struct Case {
        const char* why;
        // Handed over as a value, so a row can describe a locale without touching the variables of
        // the test process.
        platform::LocaleEnvironment env;
    } const cases[] = {
        {"the C locale", {"", "", "", "", "C"}},
        {"the POSIX locale", {"", "POSIX", "", "", ""}},
        {"no locale at all", {"", "", "", "", ""}},
        {"C ends LANGUAGE", {"C:de", "", "", "", "de_DE.UTF-8"}},
        {"a language without a catalogue", {"", "", "", "", "xx_YY.UTF-8"}},
        {"British English", {"", "", "", "", "en_GB.UTF-8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto strings = platform::StringTable::load(platform::Bundle::main(), platform::messageLanguages(c.env));
        // Checks which catalogue was loaded, apart from its texts, so a failure tells a wrong
        // choice from a wrong entry.
        EXPECT_EQ(strings.language(), "en");
        for (const TypoKey& t : kTypoKeys)
            EXPECT_EQ(strings.lookup(t.key), t.shown);
    }
    // And so the program's own table, whatever the suite's locale.
    EXPECT_EQ(platform::localizedString("Canel"), "Cancel");
}

// Goes by number: a filled pop-up must hold as many items as its table has rows. If a translation
// gives two entries the same text and they end up as one item, the count falls short and later
// positions shift.
TEST(ShippedCatalogues, EveryMeaningfulPopUpKeepsDistinctEntries)
{
    // Spans let tables of different lengths share one list. Separators count as rows, as in the 13
    // items of the formats. A new pop-up table is checked only once it is added here.
    const std::span<const PopUpEntry> tables[] = {
        kFormatEntries,        kExistingFilesEntries,   kOcrLanguageEntries,
        kOcrModeEntries,       kBarcodeSplitTypeEntries, kImprintStyleEntries,
        kImprintSizeUnitEntries, kImprintStrokeWidthUnitEntries, kRotationEntries,
        kCropDeskewEntries,    kBlankPageEntries,       kDropoutEntries,
    };
    const std::string locale = platform::Bundle::main().resourcePath() + "/locale";
    std::vector<std::string> languages;
    // The languages come from the directory, so a new catalogue is covered without a change here.
    // Each entry is taken for a language, so a stray file in this directory fails the test.
    for (const auto& entry : std::filesystem::directory_iterator(locale))
        languages.push_back(entry.path().filename());
    // With no languages the loop below would check nothing and still pass.
    ASSERT_FALSE(languages.empty());
    for (const std::string& language : languages) {
        SCOPED_TRACE(language);
        const platform::StringTable strings = platform::StringTable::load(platform::Bundle::main(), {language});
        // Loading falls back to English when a catalogue is not found, so without this check a
        // broken catalogue would pass on English texts. It ends the test, and the languages after
        // it stay unchecked.
        ASSERT_EQ(strings.language(), language);
        for (const auto& table : tables) {
            // A new pop-up for each table, so the count holds no items of the table before.
            platform::PopUpButton popUp;
            InterfaceTexts(strings, "Ondrel").fill(popUp, table);
            // The first key names the table in a failure, so a table must not be empty.
            EXPECT_EQ(popUp.numberOfItems(), int(table.size())) << table.front().key;
        }
    }
}
