// The localisation pass over the main interface, in the order the interface
// description's layout needs: a control is fitted before the controls placed
// against it are moved.

#include "app/settings/Localisation.hpp"

#include "app/settings/InterfaceCategories.hpp"

namespace {

using platform::Button;
using platform::Rect;
using platform::TextField;
using platform::View;

// Widens or narrows the view so that it ends `gap` points before `limit`.
void endBefore(View& view, const View& limit, double gap)
{
    // The left edge stays put and only the right edge moves: with the view at x 20, the limit at x
    // 300 and a gap of 4, the width becomes 276. The two x values are compared directly, with no
    // conversion, so both views must be laid out in the same coordinate space. The limit must also
    // start further right than the view's own x plus the gap, because nothing here keeps the width
    // from falling below zero.
    Rect frame = view.frame();
    frame.width = limit.frame().x - gap - frame.x;
    view.setFrame(frame);
}

// Step 3: the window's bottom row.
void localiseBottomRow(SettingsWindow& s, const InterfaceTexts& texts)
{
    s.prefOnStartup->setTitle(texts("Show Preferences on startup"));
    s.i18nButtonPreview->setTitle(texts("Preview"));
    // The three controls of this row form a chain from right to left. Preview is fitted first,
    // Scan is then placed 8 points from it, and the checkbox takes the room that remains.
    sizeToFitRightAligned(*s.i18nButtonPreview);
    s.scanButton->setTitle(texts("Scan"));
    sizeToFitLeftOf(*s.scanButton, *s.i18nButtonPreview, 8);
    // This comes last because endBefore reads Scan's frame as it stands. Called earlier, it would
    // measure against the place Scan had before its title was translated.
    endBefore(*s.prefOnStartup, *s.scanButton, kLocalisedGap);
}

// Steps 4 to 10: the filing and scanning controls.
void localiseFiling(SettingsWindow& s, const InterfaceTexts& texts)
{
    // 4.
    texts.setTexts<TextField>({{s.i18nTextProfileName, "Profile name:"},
                               {s.i18nTextFolderName, "Folder name:"},
                               {s.i18nTextFileName, "File name:"},
                               {s.i18nTextExample, "Example:"},
                               {s.i18nTextOnExistingFiles, "On existing files:"},
                               {s.i18nTextFormat, "Format:"},
                               {s.i18nTextQuality, "Quality:"},
                               {s.i18nTextQualityLow, "least"},
                               {s.i18nTextQualityOptimal, "best"}});
    // 5.
    for (const auto& choose : {s.i18nButtonChooseFolder, s.i18nButtonChooseApp}) {
        // The title is set before the fit, since the fit measures the title. Of the two buttons,
        // only the folder's serves as a limit for the fields below, so it has to have its final
        // frame when this loop ends.
        choose->setTitle(texts("Choose"));
        sizeToFitRightAligned(*choose);
    }
    // The three controls are of different classes, so each pointer is converted to View to let
    // them share one list. All three end 4 points before the folder button and therefore line up
    // on the right, whatever their left edges are.
    for (const std::shared_ptr<View>& view : {std::shared_ptr<View>(s.profileName), std::shared_ptr<View>(s.prefFolder),
                                              std::shared_ptr<View>(s.prefFormat)})
        endBefore(*view, *s.i18nButtonChooseFolder, kLocalisedGap);
    // 6.
    texts.setTexts<Button>({{s.prefUniqueDatePerFile, "Unique date tag per file"},
                            {s.prefEditFilename, "Edit each filename"},
                            {s.prefNotifyApplication, "Open with:"}});
    // 7. The page count follows its checkbox, moved by whole points.
    const double oldWidth = s.prefDocumentSeparation->frame().width;
    // The old width has to be read before this title is set and fitted, as the difference between
    // the two widths is what moves the page count.
    s.prefDocumentSeparation->setTitle(texts("Split on page"));
    sizeToFitLeftAligned(*s.prefDocumentSeparation);
    // The conversion drops the fraction towards zero: a width growing from 120 to 133.6 gives 13,
    // and one shrinking by 5.5 gives -5. The field and its stepper move by the same amount, so the
    // distance between them does not change.
    const long dx = long(s.prefDocumentSeparation->frame().width - oldWidth);
    setFrameMovedBy(*s.prefSeparationField, dx);
    setFrameMovedBy(*s.prefSeparationStepper, dx);
    // 8.
    texts.setTexts<Button>({{s.prefShowConfigBeforeScan, "Show configuration before scan"},
                            {s.prefShowProgress, "Show progress indicator"},
                            {s.prefOpenSourceOnDocumentPlacement, "Scan this profile on document placement"}});
    s.prefAutoScan->setTitle(texts("Timer:"));
    // Step 9 compares against this checkbox's left edge, so the checkbox must be in its final
    // place before the question is fitted.
    sizeToFitLeftOf(*s.prefAutoScan, *s.prefAutoScanTime, 2);
    // 9. The question may not run into the timer checkbox on its row.
    Button& ask = *s.prefAskForScanningMorePages;
    ask.setTitle(texts("Ask for scanning more pages"));
    ask.sizeToFit();
    // The question keeps its natural width unless its right edge passes the timer's left edge.
    // With the question at x 20 and 300 wide and the timer at x 310, 320 is past 310, so the width
    // is cut to 310 - 4 - 20 = 286. The gap is not part of the test: a question ending at 308
    // stays as it is, although only 2 points remain.
    if (ask.frame().x + ask.frame().width > s.prefAutoScan->frame().x)
        endBefore(ask, *s.prefAutoScan, kLocalisedGap);
    // 10.
    s.prefShowUI->setTitle(texts("Use scanner's own user interface"));
    texts.fill(*s.prefOnExistingFiles, kExistingFilesEntries);
    s.i18nProfileTableColumn->title = texts("Profiles");
    // The element type is written out because a nested braced list gives the compiler nothing to
    // deduce it from. An entry whose pointer does not convert to that type fails to compile.
    texts.setTexts<platform::MenuItem>({{s.i18nMenuDuplicateProfile, "Duplicate Profile"},
                                        {s.i18nMenuRemoveProfile, "Remove Profile"},
                                        {s.i18nMenuResetProfile, "Reset Profile"},
                                        {s.i18nMenuResetAllProfiles, "Reset All"},
                                        {s.i18nMenuExportProfile, "Export Profile"},
                                        {s.i18nMenuImportProfile, "Import Profile"}});
}

// Steps 11 and 12: text recognition and barcodes.
void localiseRecognition(SettingsWindow& s, const InterfaceTexts& texts)
{
    // Unlike the filing controls, none of these is placed against a neighbour by this function, so
    // no frame has to be settled before another is read.
    s.prefOCR->setTitle(texts("Create searchable documents"));
    s.i18nTextOCRLanguage->setStringValue(texts("Language:"));
    texts.fill(*s.prefOCRLanguage, kOcrLanguageEntries);
    s.i18nTextOCRMode->setStringValue(texts("Mode:"));
    texts.fill(*s.prefOCRMode, kOcrModeEntries);
    s.prefOCRDictSpelling->setTitle(texts("Dictionary-based spelling correction"));

    texts.setTexts<Button>(
        {{s.prefBarcode, "Create searchable barcodes"}, {s.prefBarcodeSplit, "Split document on barcode"}});
    texts.setTexts<TextField>({{s.i18nTextBarcodeType, "Type:"}, {s.i18nTextBarcodeMatch, "Matching:"}});
    texts.fill(*s.prefBarcodeSplitType, kBarcodeSplitTypeEntries);
    s.prefSplitDiscard->setTitle(texts("Discard split page"));
}

// Step 13: the imprinter.
void localiseImprinter(SettingsWindow& s, const InterfaceTexts& texts)
{
    s.prefImprinter->setTitle(texts("Imprint text mark"));
    s.i18nButtonImprinterChangeFont->setTitle(texts("Choose"));
    // This button uses the same key, "Choose", as the folder and application buttons of step 5, so
    // one translation serves all three. It is fitted separately because no other control here is
    // measured against it.
    sizeToFitRightAligned(*s.i18nButtonImprinterChangeFont);
    texts.setTexts<TextField>({{s.i18nTextImprinterFont, "Font:"},
                               {s.i18nTextImprinterSize, "Size:"},
                               {s.i18nTextImprinterPosition, "Position:"},
                               {s.i18nTextImprinterPositionX, "X:"},
                               {s.i18nTextImprinterPositionY, "Y:"},
                               {s.i18nTextImprinterRotation, "Rotation:"},
                               {s.i18nTextImprinterColor, "Color:"},
                               {s.i18nTextImprinterStyle, "Style:"}});
    // The style, the text size unit and the stroke width unit each have an entry table of their
    // own, so a unit added to one pop-up does not appear in the other.
    texts.fill(*s.prefImprinterStyle, kImprintStyleEntries);
    texts.fill(*s.prefImprinterSizeUnit, kImprintSizeUnitEntries);
    texts.fill(*s.prefImprinterStrokeWidthUnit, kImprintStrokeWidthUnitEntries);
}

// Step 14: the menus, the information window and the page checkboxes.
void localiseMenus(MainInterface& ui, const InterfaceTexts& texts)
{
    MainMenu& m = ui.menu;
    texts.setTexts<platform::Menu>(
        {{m.fileMenu, "File"}, {m.editMenu, "Edit"}, {m.windowMenu, "Window"}, {m.helpMenu, "Help"}});
    // These strings are lookup keys, so dots and placeholders belong to them, and a changed
    // spelling here needs the same change in the string table. The "%@" is passed on as part of
    // the key; this function does not fill it in.
    texts.setTexts<platform::MenuItem>({{m.i18nMenuAbout, "About %@"},
                                        {m.i18nMenuCheckForUpdates, "Check for Updates..."},
                                        {m.preferencesItem, "Preferences..."},
                                        {m.scannerInfoItem, "Get Scanner Info"},
                                        {m.selectScannerItem, "Select Scanner..."},
                                        {m.quitItem, "Quit %@"},
                                        {m.i18nMenuNewScan, "New Scan"},
                                        {m.scanItem, "Scan"},
                                        {m.i18nMenuOpenFile, "Open File..."},
                                        {m.i18nMenuUndo, "Undo"},
                                        {m.i18nMenuRedo, "Redo"},
                                        {m.i18nMenuCut, "Cut"},
                                        {m.i18nMenuCopy, "Copy"},
                                        {m.i18nMenuPaste, "Paste"},
                                        {m.i18nMenuDelete, "Delete"},
                                        {m.i18nMenuSelectAll, "Select All"},
                                        {m.i18nMenuClose, "Close"},
                                        {m.i18nMenuMinimize, "Minimize"},
                                        {m.i18nMenuItemHelp, "%@ Help"}});
    ui.info.infoWindowButton->setTitle(texts("OK"));
    sizeToFitRightAligned(*ui.info.infoWindowButton);
    SettingsWindow& s = ui.settings;
    // These checkboxes belong to the settings window, while the texts above go to the menus and
    // the information window. That is why this step takes the whole interface and not just one
    // window.
    texts.setTexts<Button>({{s.prefEdgeFill, "Remove page border and shadow"},
                            {s.prefMergeSides, "Merge front and back image"},
                            {s.prefSplitSides, "Split in half for book pages"}});
}

}  // namespace

// Runs the numbered steps one after another. The steps pass nothing to each other except the
// frames they leave behind, and every control that is placed against another finds that other
// control fitted within the same helper. The order of lines inside localiseBottomRow and
// localiseFiling therefore matters for the layout, while the order of the helpers does not. A new
// control that is measured against one from another helper would end that independence.
void localiseMainInterface(MainInterface& ui, const InterfaceTexts& texts)
{
    SettingsWindow& s = ui.settings;
    // 1.
    texts.fill(*s.prefFormat, kFormatEntries);
    // 2.
    texts.setTexts<platform::TabViewItem>({{s.i18nTabFiling, "Filing"},
                                           {s.i18nTabBasicSettings, "Basic Settings"},
                                           {s.i18nTabAdvancedSettings, "Advanced Settings"},
                                           {s.i18nTabOCR, "OCR"},
                                           {s.i18nTabImprinter, "Imprinter"},
                                           {s.i18nTabScanner, "Scanner"}});
    localiseBottomRow(s, texts);
    localiseFiling(s, texts);
    localiseRecognition(s, texts);
    localiseImprinter(s, texts);
    localiseMenus(ui, texts);
}
