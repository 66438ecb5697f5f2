// The settings of the current profile, into and out of the
// settings window's controls.
//
// Between a load and the next save the controls are the only copy of the
// profile: the scan flow, the workers and the writers read them directly.
// savePreferences writes every key in one fixed order and type (booleans as
// the integers 0 and 1, indexes from 0); loadPreferences reads them back in
// an order of its own, because some handlers run in between and look at
// controls set before them. A key that is absent or of another kind takes
// its default.

#include "app/settings/Profiles.hpp"

#include "app/output/Completion.hpp"
#include "app/output/Imprinter.hpp"
#include "app/output/PrintSettingsData.hpp"
#include "app/page/SaveType.hpp"
#include "app/settings/ProfileDefaults.hpp"
#include "app/settings/SettingsHandlers.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/Strings.hpp"

#include <cctype>
#include <cmath>
#include <string_view>

using platform::PlistArray;
using platform::PlistValue;

namespace {

// Defaults of the keys a profile lacks (the folder: platform::documentsFolder()).
constexpr const char* kDefaultImprinterFont = "Helvetica";
constexpr int kDefaultEditFilename = 1;
// A position in the pop-up, counted from 0, as is kDefaultRotation; reordering the entries of
// those pop-ups changes what these defaults and the stored values select.
constexpr int kDefaultOnExistingFiles = 1;  // "Increase sequence number"
// A tag, not a position: this pop-up is read and saved by tag, so its entries can be reordered
// without touching stored profiles.
constexpr int kDefaultFormat = SaveCompressedPDF;
constexpr int kDefaultSeparation = 1;
// A float, as savePreferences stores the quality with setFloat; it is widened to double when
// passed to ProfileReader::real.
constexpr float kDefaultQuality = 0.8f;
constexpr int kDefaultShowProgress = 1;
constexpr double kDefaultAutoScanTime = 1.5;
constexpr int kDefaultRotation = 1;  // "0°"
constexpr int kDefaultOcrDictSpelling = 1;
constexpr int kDefaultImprinterSize = 72;
// The tag of a cell in the gravity matrix, not a row or column number.
constexpr int kDefaultImprinterGravity = 11;  // the centre cell
constexpr int kDefaultStrokeWidth = 1;
constexpr int kDefaultOnStartup = 1;
// What defaultOcrLanguage returns when the list is empty or the language is not in the table.
constexpr int kEnglishTag = 1;
const platform::Color kDefaultImprinterColor{0, 0, 0, 1};      // opaque black
const platform::Color kDefaultImprinterColorFill{0, 0, 0, 0};  // transparent

// The printer names that mean "none chosen": what older profiles stored for
// an empty field, and the field's own text.
bool namesNoPrinter(const std::string& name)
{
    return name.empty() || name == " " || name == "default" || name == "no printer selected" ||
           name == platform::localizedString("no printer selected");
}

// Tags of the recognition languages a system language selects by default.
struct OcrLanguage {
    // Compared whole and case-sensitively with the language part of the user's setting, so it must
    // be in lower case and without a region.
    std::string_view language;
    int tag;
};
// The tags are those of the recognition language pop-up, which loadPreferences selects by tag.
// They are not positions in this table (Dutch is 25), so rows can be added in any order.
constexpr OcrLanguage kOcrLanguages[] = {{"en", 1}, {"fr", 2}, {"de", 3},  {"it", 4},  {"pt", 5},
                                         {"es", 6}, {"sv", 7}, {"da", 8},  {"no", 9},  {"pl", 10},
                                         {"ru", 11}, {"tr", 12}, {"nl", 25}};

// A colour as stored: red, green, blue, alpha, each 0 to 255, truncated.
PlistArray colorComponents(const platform::Color& color)
{
    PlistArray components;
    // The order of the components must match the order storedColor reads them in. The cast drops
    // the fraction: 0.5 * 255 = 127.5 is stored as 127.
    for (double component : {color.red, color.green, color.blue, color.alpha})
        components.push_back(PlistValue::integer(std::int64_t(component * 255)));
    return components;
}

// A stored colour; anything but four numbers is the default.
platform::Color storedColor(const std::optional<PlistArray>& stored, const platform::Color& fallback)
{
    // The size is checked first, since the loop below indexes the array without further tests.
    if (!stored || stored->size() != 4)
        return fallback;
    double components[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const auto number = (*stored)[i].doubleValue();
        // One bad component rejects the whole colour, so stored and default components are never
        // mixed.
        if (!number || !std::isfinite(*number))
            return fallback;
        // The reverse of colorComponents: 255 becomes 1.0, and 127 becomes about 0.498. Nothing is
        // clamped to the range 0 to 1 here.
        components[i] = *number / 255;
    }
    return platform::Color{components[0], components[1], components[2], components[3]};
}

// Reads typed values of the current profile with their defaults.
class ProfileReader
{
public:
    // Keeps a reference, so the reader must not outlive the store. It holds no profile index
    // either: each read asks the store for its current profile at that moment.
    explicit ProfileReader(const Preferences& profile) : profile(profile) {}

    // An absent key and a number that gives no integer both end in the fallback, so callers need
    // no test of their own.
    int integer(const char* key, int fallback) const
    {
        const auto stored = profile.numberForKey(key);
        const auto value = stored ? stored->integerValue() : std::nullopt;
        return value ? int(*value) : fallback;
    }
    // Works like integer, but keeps fractions such as the 1.5 of the auto-scan time.
    double real(const char* key, double fallback) const
    {
        const auto stored = profile.numberForKey(key);
        return stored ? stored->doubleValue().value_or(fallback) : fallback;
    }
    void checkbox(platform::Button& box, const char* key, int fallback) const
    {
        // Whatever is not zero counts as on, though savePreferences writes only 0 and 1.
        box.setState(integer(key, fallback) ? platform::kStateOn : platform::kStateOff);
    }
    // An index outside the pop-up's entries selects the default entry.
    void index(platform::PopUpButton& popUp, const char* key, int fallback) const
    {
        // The first selection reports whether the entry exists. A stored 9 in a shorter pop-up
        // fails, and the fallback is selected instead, so the previous profile's choice does not
        // stay showing.
        if (!popUp.selectItemAt(integer(key, fallback)))
            popUp.selectItemAt(fallback);
    }
    void tag(platform::PopUpButton& popUp, const char* key, int fallback) const
    {
        // For pop-ups saved by tag. A tag with no entry, such as one for a format the pop-up does
        // not list, selects the fallback's entry.
        if (!popUp.selectItemWithTag(integer(key, fallback)))
            popUp.selectItemWithTag(fallback);
    }

private:
    const Preferences& profile;
};

// Gives the integer form of a check box that ProfileReader::checkbox reads back.
int state(const platform::Button& box)
{
    return box.isOn() ? 1 : 0;
}

}  // namespace

// Takes the name by value because it is put into lower case in place; the caller's string stays as
// it was.
bool prefersOwnInterface(std::string model)
{
    // The cast to unsigned char is needed: std::tolower is undefined for negative values, which
    // bytes above 127 are where char is signed.
    for (char& c : model)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // The name must begin with the prefix. "HP ScanJet" becomes "hp scanjet" and matches "hp ",
    // while a name that merely starts with "hp" and goes on with another letter matches only if it
    // begins "hpscan".
    for (std::string_view prefix : {"sceye", "hp ", "hpscan"})
        if (model.starts_with(prefix))
            return true;
    return false;
}

// Only the first preferred language counts: with "zh-Hans" before "de-CH" the result is English,
// not German.
int defaultOcrLanguage(const std::vector<std::string>& languages)
{
    if (languages.empty())
        return kEnglishTag;
    // Without a "-" find returns npos, and substr then takes the whole string, so "de" and "de-CH"
    // both give "de" and tag 3.
    std::string language = languages.front().substr(0, languages.front().find('-'));
    // The table knows Norwegian only as "no": "nb-NO" is cut to "nb", becomes "no" and gives tag
    // 9.
    if (language == "nb" || language == "nn")
        language = "no";
    for (const OcrLanguage& entry : kOcrLanguages)
        if (entry.language == language)
            return entry.tag;
    return kEnglishTag;
}

// Fills the controls from whichever profile the store has selected, so the caller must select it
// first. The old control values are overwritten; switchToProfile therefore saves them before it
// changes the index.
void Profiles::loadPreferences()
{
    // The store is null until open() creates it.
    if (!userdefaults)
        return;
    Preferences& profile = *userdefaults;
    const ProfileReader read(profile);

    // 1.
    s.profileName->setStringValue(profile.getNameForProfile(profile.getProfile()));
    // Only an absent key gives the documents folder; a stored empty string goes into the field as
    // it is.
    s.prefFolder->setStringValue(profile.stringForKey("dirname").value_or(platform::documentsFolder()));

    // 2. A script's application overrides the profile's choice.
    if (const std::optional<std::string>& globalOpenWith = handlers.globalOpenWith()) {
        // Both halves of the override are set on the controls alone. savePreferences leaves out
        // the two application keys while a script's application is in force, so the profile keeps
        // its own choice.
        s.prefNotifyApplication->setState(platform::kStateOn);
        completed.setApplicationPath(*globalOpenWith);
    } else {
        read.checkbox(*s.prefNotifyApplication, "notifyApplication", 0);
        // An absent key clears the path, so the application of the profile loaded before does not
        // carry over.
        completed.setApplicationPath(profile.stringForKey("applicationPath").value_or(std::string()));
    }
    // Comes after both branches, when the path and the check box already hold their new values.
    handlers.displayChoosenApplication();

    // 3.
    if (const auto tokens = profile.arrayForKey("filenametokens"))
        s.tokenController->setConfig(*tokens);
    else
        s.tokenController->setDefaultConfig();
    // From here to the format handler, the settings that shape the output files are restored
    // together.
    read.checkbox(*s.prefUniqueDatePerFile, "uniquedate", 0);
    read.checkbox(*s.prefEditFilename, "editfilename", kDefaultEditFilename);
    read.index(*s.prefOnExistingFiles, "onexistingfiles", kDefaultOnExistingFiles);
    read.tag(*s.prefFormat, "format", kDefaultFormat);
    read.checkbox(*s.prefDocumentSeparation, "onefileperpage", 0);
    s.prefSeparationField->setIntValue(read.integer("docseparation", kDefaultSeparation));
    // The stepper takes its value from the field, not from the store, so the two start out equal
    // and the first click counts on from the number shown. The size, rotation and stroke width
    // steppers below do the same.
    s.prefSeparationStepper->setDoubleValue(s.prefSeparationField->intValue());
    // Run only after the format and separation controls are set, so that it sees this profile's
    // values and not a mixture with the last one's.
    handlers.prefFormatChoosen();

    // 4.
    s.prefCompressionQuality->setDoubleValue(read.real("quality", kDefaultQuality));
    read.checkbox(*s.prefShowConfigBeforeScan, "showconfig", 0);
    read.checkbox(*s.prefShowProgress, "showprogress", kDefaultShowProgress);

    // 5. A scanner that can only be driven through its own interface keeps it.
    if (scanner.mustUseUI()) {
        // The stored "showui" is not consulted here. The box is forced on and locked, and a later
        // save writes that state into the profile.
        s.prefShowUI->setState(platform::kStateOn);
        s.prefShowUI->setEnabled(false);
    } else {
        // Undoes the lock that an earlier load with another scanner may have left behind.
        s.prefShowUI->setEnabled(true);
        // The model name decides only for a profile without "showui"; a stored 0 wins even for a
        // model that prefers its own interface.
        read.checkbox(*s.prefShowUI, "showui", prefersOwnInterface(scanner.modelName()) ? 1 : 0);
    }
    // Needed after either branch, once the state of the box is settled.
    handlers.prefShowUI();

    // 6.
    read.checkbox(*s.prefAskForScanningMorePages, "askForScanningMorePages", 0);
    read.checkbox(*s.prefAutoScan, "autoScan", 0);
    s.prefAutoScanTime->setDoubleValue(read.real("autoScanTime", kDefaultAutoScanTime));
    // Read by position: with nothing stored, index 1 is the second entry of the pop-up.
    read.index(*s.prefRotate, "rotate", kDefaultRotation);
    read.checkbox(*s.prefRotate2, "rotate2", 0);
    read.checkbox(*s.prefDeskew2, "deskew2", 0);
    read.checkbox(*s.prefNotifyPrinter, "notifyPrinter", 0);
    read.checkbox(*s.prefKeepPrintedFile, "keepPrintedFile", 0);
    read.checkbox(*s.prefEdgeFill, "edgeFill", 0);
    read.checkbox(*s.prefMergeSides, "mergeSides", 0);
    read.checkbox(*s.prefSplitSides, "splitSides", 0);

    // 7.
    const std::string printer = profile.stringForKey("printerName").value_or(std::string());
    // Filters out the stored placeholders too, so that none of them is passed on as a printer's
    // name.
    if (namesNoPrinter(printer)) {
        handlers.displayChoosenPrinter();
    } else {
        // The name goes to three places: the field shows it, the print controller prints with it,
        // and the handlers keep it for savePreferences, which asks them and not the field.
        s.prefPrinterName->setStringValue(printer);
        completed.printController().setPrinterName(printer);
        handlers.setPrinterName(printer);
    }

    // 8. Settings that do not read back as print settings leave the current ones.
    const auto printInfo = profile.objectForKey("printInfo");
    const auto* data = printInfo ? printInfo->asData() : nullptr;
    // No stored data, or a value of another kind, means fresh print settings rather than those of
    // the profile loaded before.
    if (!data) {
        handlers.setPrintSettings(platform::PrintSettings());
        // The controller is given what the handlers now hold, so the handlers must be set first;
        // both then work from the same settings.
        completed.printController().setPrintInfo(handlers.getPrintSettings());
    } else if (const auto settings = printSettingsFromData(*data)) {
        handlers.setPrintSettings(*settings);
        completed.printController().setPrintInfo(handlers.getPrintSettings());
    }

    // 9.
    read.checkbox(*s.prefOCR, "ocr", 0);
    // The user's language is worked out on each load but used only when no tag is stored or the
    // stored one has no entry. A user with "fr-CA" first and no stored tag gets 2.
    read.tag(*s.prefOCRLanguage, "ocrLanguage",
             defaultOcrLanguage(profile.globalDefaults().stringArrayForKey("AppleLanguages").value_or(
                 std::vector<std::string>())));

    // 10.
    read.index(*s.prefOCRMode, "ocrMode", 0);
    read.checkbox(*s.prefOCRDictSpelling, "ocrDictSpelling", kDefaultOcrDictSpelling);
    // The barcode box is stored under "zebrin"; load and save must keep using the same key, or
    // existing profiles lose the setting.
    read.checkbox(*s.prefBarcode, "zebrin", 0);
    s.prefBarcodeMatch->setStringValue(profile.stringForKey("barcodeMatch").value_or(std::string()));
    read.checkbox(*s.prefBarcodeSplit, "barcodeSplit", 0);
    read.index(*s.prefBarcodeSplitType, "barcodeSplitType", 0);
    read.checkbox(*s.prefSplitDiscard, "barcodeSplitDiscard", 0);
    read.checkbox(*s.prefImprinter, "imprinter", 0);
    // The imprinter has its own token controller and its own default, setDefaultConfig2, separate
    // from the one for file names.
    if (const auto tokens = profile.arrayForKey("imprinterTokens"))
        s.tokenControllerImprinter->setConfig(*tokens);
    else
        s.tokenControllerImprinter->setDefaultConfig2();
    s.prefImprinterFont->setStringValue(profile.stringForKey("imprinterFont").value_or(kDefaultImprinterFont));

    // 11.
    s.prefImprinterSizeField->setIntValue(read.integer("imprinterSize", kDefaultImprinterSize));
    s.prefImprinterSizeStepper->setDoubleValue(s.prefImprinterSizeField->intValue());
    // A tag without a cell in the matrix falls back to the default cell, as the pop-ups do.
    if (!s.prefImprinterGravity->selectCellWithTag(read.integer("imprinterGravity", kDefaultImprinterGravity)))
        s.prefImprinterGravity->selectCellWithTag(kDefaultImprinterGravity);
    s.prefImprinterPositionXField->setIntValue(read.integer("imprinterOffsetX", 0));
    s.prefImprinterPositionYField->setIntValue(read.integer("imprinterOffsetY", 0));
    s.prefImprinterRotationField->setIntValue(read.integer("imprinterRotation", 0));
    s.prefImprinterRotationStepper->setDoubleValue(s.prefImprinterRotationField->intValue());
    s.prefImprinterStrokeWidth->setIntValue(read.integer("imprinterStrokeWidth", kDefaultStrokeWidth));
    s.prefImprinterStrokeWidthStepper->setDoubleValue(s.prefImprinterStrokeWidth->intValue());
    read.index(*s.prefImprinterStrokeWidthUnit, "imprinterStrokeWidthUnit", 0);
    read.index(*s.prefImprinterSizeUnit, "imprinterSizeUnit", 0);
    read.index(*s.prefImprinterStyle, "imprinterStyle", 0);

    // 12.
    s.prefImprinterColor->setColor(storedColor(profile.arrayForKey("imprinterColor"), kDefaultImprinterColor));
    s.prefImprinterColorFill->setColor(
        storedColor(profile.arrayForKey("imprinterColorFill"), kDefaultImprinterColorFill));
    // Comes last of the imprinter steps: text tokens, font, size, position, rotation, stroke and
    // both colours are in their controls by now. A new imprinter setting must be loaded above this
    // call.
    imprint.updateImprinter(nullptr);

    // 13.
    read.checkbox(*s.prefOpenSourceOnDocumentPlacement, "auto-scan-profile", 0);

    // 14.
    const auto onStartup = profile.globalDefaults().objectForKey(kPrefOnStartupKey);
    // Read from the global defaults and not from the profile, so this box shows the same value
    // whichever profile is loaded. An absent or non-integer value counts as on.
    const auto onStartupValue = onStartup ? onStartup->integerValue() : std::nullopt;
    s.prefOnStartup->setState(onStartupValue.value_or(kDefaultOnStartup) ? platform::kStateOn : platform::kStateOff);
}

// Writes the controls into the profile the store has selected, so it must run before the index
// changes. removeProfile loads before it saves for the same reason: otherwise the removed
// profile's values would overwrite the one now current. Nothing here writes to disk, which callers
// do with synchronize(), and the profile's name is left to setName.
void Profiles::savePreferences()
{
    if (!userdefaults)
        return;
    Preferences& profile = *userdefaults;

    // A setting added to loadPreferences needs its counterpart here under the same key and in the
    // same form, index or tag, or it is lost at the next switch.
    profile.setString(s.prefFolder->stringValue(), "dirname");
    // A script's application is never written into a profile.
    const std::string application = completed.getApplicationPath();
    if (!application.empty() && !handlers.globalOpenWith()) {
        profile.setInteger(state(*s.prefNotifyApplication), "notifyApplication");
        profile.setString(application, "applicationPath");
    }
    profile.setArray(s.tokenController->getConfig(), "filenametokens");
    profile.setInteger(state(*s.prefUniqueDatePerFile), "uniquedate");
    profile.setInteger(state(*s.prefEditFilename), "editfilename");
    // Saved by position, where the format below is saved by tag; each must match the reader method
    // that loadPreferences uses for it.
    profile.setInteger(s.prefOnExistingFiles->indexOfSelectedItem(), "onexistingfiles");
    profile.setInteger(s.prefFormat->selectedTag(), "format");
    profile.setInteger(state(*s.prefDocumentSeparation), "onefileperpage");
    profile.setInteger(s.prefSeparationField->intValue(), "docseparation");
    profile.setFloat(s.prefCompressionQuality->floatValue(), "quality");
    // "autoscan" and the "autoScan" written below differ only in case but hold different boxes.
    // This one is the document placement box, which is also written as "auto-scan-profile" at the
    // end, the key loadPreferences reads.
    profile.setInteger(state(*s.prefOpenSourceOnDocumentPlacement), "autoscan");
    profile.setInteger(state(*s.prefShowConfigBeforeScan), "showconfig");
    profile.setInteger(state(*s.prefShowProgress), "showprogress");
    profile.setInteger(state(*s.prefShowUI), "showui");
    profile.setInteger(state(*s.prefAskForScanningMorePages), "askForScanningMorePages");
    profile.setInteger(state(*s.prefAutoScan), "autoScan");
    profile.setFloat(s.prefAutoScanTime->floatValue(), "autoScanTime");
    profile.setInteger(s.prefRotate->indexOfSelectedItem(), "rotate");
    profile.setInteger(state(*s.prefRotate2), "rotate2");
    profile.setInteger(state(*s.prefDeskew2), "deskew2");
    profile.setInteger(state(*s.prefNotifyPrinter), "notifyPrinter");
    // The chosen printer, not the field: the field may show the translated
    // "no printer selected", which a load in another language would take
    // for a printer's name.
    profile.setString(handlers.getPrinterName().value_or(std::string()), "printerName");
    profile.setInteger(state(*s.prefKeepPrintedFile), "keepPrintedFile");
    profile.setInteger(state(*s.prefEdgeFill), "edgeFill");
    profile.setInteger(state(*s.prefMergeSides), "mergeSides");
    profile.setInteger(state(*s.prefSplitSides), "splitSides");
    // Settings that cannot be stored (reported) leave the stored ones.
    if (const auto data = printSettingsData(handlers.getPrintSettings()))
        profile.setObject(PlistValue(*data), "printInfo");
    profile.setInteger(state(*s.prefOCR), "ocr");
    // A tag, so it can be compared directly with what defaultOcrLanguage returns; the mode after
    // it is a position.
    profile.setInteger(s.prefOCRLanguage->selectedTag(), "ocrLanguage");
    profile.setInteger(s.prefOCRMode->indexOfSelectedItem(), "ocrMode");
    profile.setInteger(state(*s.prefOCRDictSpelling), "ocrDictSpelling");
    profile.setInteger(state(*s.prefBarcode), "zebrin");
    profile.setString(s.prefBarcodeMatch->stringValue(), "barcodeMatch");
    profile.setInteger(state(*s.prefBarcodeSplit), "barcodeSplit");
    profile.setInteger(s.prefBarcodeSplitType->indexOfSelectedItem(), "barcodeSplitType");
    profile.setInteger(state(*s.prefSplitDiscard), "barcodeSplitDiscard");
    profile.setInteger(state(*s.prefImprinter), "imprinter");
    profile.setArray(s.tokenControllerImprinter->getConfig(), "imprinterTokens");
    profile.setObject(PlistValue(s.prefImprinterFont->stringValue()), "imprinterFont");
    profile.setInteger(s.prefImprinterSizeField->intValue(), "imprinterSize");
    // The tag of the selected cell, which loadPreferences passes to selectCellWithTag.
    profile.setInteger(s.prefImprinterGravity->selectedTag(), "imprinterGravity");
    profile.setInteger(s.prefImprinterPositionXField->intValue(), "imprinterOffsetX");
    profile.setInteger(s.prefImprinterPositionYField->intValue(), "imprinterOffsetY");
    profile.setInteger(s.prefImprinterRotationField->intValue(), "imprinterRotation");
    profile.setInteger(s.prefImprinterStrokeWidth->intValue(), "imprinterStrokeWidth");
    profile.setInteger(s.prefImprinterStrokeWidthUnit->indexOfSelectedItem(), "imprinterStrokeWidthUnit");
    profile.setInteger(s.prefImprinterSizeUnit->indexOfSelectedItem(), "imprinterSizeUnit");
    profile.setInteger(s.prefImprinterStyle->indexOfSelectedItem(), "imprinterStyle");
    // Four integers for each colour, as storedColor expects; an array of another length would load
    // as the default colour.
    profile.setObject(PlistValue(colorComponents(s.prefImprinterColor->color())), "imprinterColor");
    profile.setObject(PlistValue(colorComponents(s.prefImprinterColorFill->color())), "imprinterColorFill");
    profile.setInteger(state(*s.prefOpenSourceOnDocumentPlacement), "auto-scan-profile");

    // Goes to the global defaults, so saving one profile sets it for all of them.
    profile.globalDefaults().setInteger(kPrefOnStartupKey, state(*s.prefOnStartup));
}
