// The profile's settings into and out of the settings window's controls:
// defaults of an empty profile, stored forms (judged by python3's plistlib),
// the machine-dependent defaults and the printer and open-with rules.

#include "app/settings/ProfileDefaults.hpp"

#include "AppTestSupport.hpp"
#include "SettingsWindowFixture.hpp"
#include "platform/foundation/Strings.hpp"

#include <gmock/gmock.h>

using platform::PlistArray;
using platform::PlistValue;

namespace {

// Wraps each number as an integer value, so a comparison with a stored array checks the element
// type as well as the number. It serves both to build expected colours and to plant them in the
// store.
PlistArray integers(std::initializer_list<int> values)
{
    PlistArray array;
    for (int value : values)
        array.push_back(PlistValue::integer(value));
    return array;
}

using ProfileSettingsTest = SettingsWindowFixture;

}  // namespace

// The window is first put into a state no default produces; adding a profile then makes the new,
// empty one current and loads it into the same controls. What is read afterwards therefore comes
// from the load and not from what the controls held before.
TEST_F(ProfileSettingsTest, AnEmptyProfileLoadsTheDefaults)
{
    // Every checkbox on and the values changed, so the defaults must come from the load.
    const std::shared_ptr<platform::Button> boxes[] = {
        s.prefNotifyApplication, s.prefUniqueDatePerFile, s.prefEditFilename, s.prefDocumentSeparation,
        s.prefShowConfigBeforeScan, s.prefShowProgress, s.prefShowUI, s.prefAskForScanningMorePages, s.prefAutoScan,
        s.prefRotate2, s.prefDeskew2, s.prefNotifyPrinter, s.prefKeepPrintedFile, s.prefEdgeFill, s.prefMergeSides,
        s.prefSplitSides, s.prefOCR, s.prefOCRDictSpelling, s.prefBarcode, s.prefBarcodeSplit, s.prefSplitDiscard,
        s.prefImprinter, s.prefOpenSourceOnDocumentPlacement};
    for (const auto& box : boxes)
        box->setState(platform::kStateOn);
    s.prefFolder->setStringValue("/elsewhere");
    s.prefImprinterFont->setStringValue("Courier");
    // Opaque red, because the expected default is opaque black and an untouched control must not
    // pass for a loaded one.
    s.prefImprinterColor->setColor({1, 0, 0, 1});

    controller->profiles().addProfile();
    // Profiles count from 0, so 9 is the tenth. The test stops here if the new profile is not the
    // current one, since the checks below would then read another profile's values.
    ASSERT_EQ(store().getProfile(), 9);

    EXPECT_EQ(s.prefFolder->stringValue(), "~/Documents");
    EXPECT_EQ(s.prefFormat->selectedTag(), 1);
    EXPECT_FLOAT_EQ(s.prefCompressionQuality->floatValue(), 0.8f);
    EXPECT_EQ(s.prefSeparationField->intValue(), 1);
    EXPECT_EQ(s.prefSeparationStepper->intValue(), 1);
    EXPECT_EQ(s.prefOnExistingFiles->indexOfSelectedItem(), 1);
    EXPECT_EQ(s.prefRotate->indexOfSelectedItem(), 1);
    EXPECT_DOUBLE_EQ(s.prefAutoScanTime->doubleValue(), 1.5);
    EXPECT_EQ(s.prefOCRMode->indexOfSelectedItem(), 0);
    EXPECT_EQ(s.prefImprinterFont->stringValue(), "Helvetica");
    EXPECT_EQ(s.prefImprinterSizeField->intValue(), 72);
    EXPECT_EQ(s.prefImprinterSizeStepper->intValue(), 72);
    EXPECT_EQ(s.prefImprinterGravity->selectedTag(), 11);
    EXPECT_EQ(s.prefImprinterStrokeWidth->intValue(), 1);
    // Line and fill colour are both black by default and differ only in alpha: 1 draws opaque, 0
    // leaves the fill transparent.
    EXPECT_EQ(s.prefImprinterColor->color(), (platform::Color{0, 0, 0, 1}));
    EXPECT_EQ(s.prefImprinterColorFill->color(), (platform::Color{0, 0, 0, 0}));
    EXPECT_EQ(s.prefApplication->stringValue(), platform::localizedString("no application specified"));
    for (const auto& box : boxes) {
        // Boxes are told apart by pointer identity. These three are on by default; the others in
        // the list must have been switched off by the load.
        const bool on = box == s.prefEditFilename || box == s.prefShowProgress || box == s.prefOCRDictSpelling;
        // The boxes carry no name here, so a failure prints the vertical position of the one that
        // is wrong.
        EXPECT_EQ(box->isOn(), on) << box->frame().y;
    }
    // The factory scanner ("No Scanner") starts without its own interface.
    EXPECT_FALSE(s.prefShowUI->isOn());
    // Not in the list above, because this setting is no part of a profile: it is stored at the top
    // level of the defaults, beside the profiles.
    EXPECT_TRUE(s.prefOnStartup->isOn());
}

TEST_F(ProfileSettingsTest, StoredFormsRoundTrip)
{
    // A colour is truncated, not rounded.
    s.prefImprinterColorFill->setColor({0.5, 0.5, 0.5, 1});
    s.prefBarcode->setState(platform::kStateOn);
    controller->profiles().savePreferences();
    EXPECT_EQ(store().arrayForKey("imprinterColorFill"), integers({127, 127, 127, 255}));
    EXPECT_EQ(store().numberForKey("zebrin"), PlistValue::integer(1));

    // Only the control changes, without a save. The store still holds 1, so the load has to switch
    // the box on again.
    s.prefBarcode->setState(platform::kStateOff);
    // Red without an alpha element. An array that is not four long is not filled up but replaced
    // by the default, so none of the red may show.
    store().setArray(integers({255, 0, 0}), "imprinterColor");
    // 2.5 has an exact single-precision form, so it survives the way through a float and can be
    // compared as a double below.
    store().setFloat(2.5f, "autoScanTime");
    controller->profiles().loadPreferences();
    EXPECT_TRUE(s.prefBarcode->isOn());
    EXPECT_EQ(s.prefImprinterColor->color(), (platform::Color{0, 0, 0, 1})) << "three elements: opaque black";
    EXPECT_DOUBLE_EQ(s.prefAutoScanTime->doubleValue(), 2.5);
    // The truncation shows after a round trip: 0.5 comes back as 127 / 255, about 0.498.
    EXPECT_EQ(s.prefImprinterColorFill->color(), (platform::Color{127 / 255.0, 127 / 255.0, 127 / 255.0, 1}));
}

TEST_F(ProfileSettingsTest, PlistlibFindsEveryKeyInItsType)
{
    controller->handlers().setApplication("/usr/share/applications/viewer.desktop");
    controller->profiles().savePreferences();
    // Python reads the file and not the store in memory, so the settings must be on disk before
    // the first query.
    ASSERT_TRUE(store().synchronize());
    // The order matters, as the expected types below are matched by position. 'autoscan' and
    // 'autoScan' differ only in case and are two separate keys.
    const std::string keys =
        "['dirname', 'notifyApplication', 'applicationPath', 'filenametokens', 'uniquedate', 'editfilename', "
        "'onexistingfiles', 'format', 'onefileperpage', 'docseparation', 'quality', 'autoscan', 'showconfig', "
        "'showprogress', 'showui', 'askForScanningMorePages', 'autoScan', 'autoScanTime', 'rotate', 'rotate2', "
        "'deskew2', 'notifyPrinter', 'printerName', 'keepPrintedFile', 'edgeFill', 'mergeSides', 'splitSides', "
        "'printInfo', 'ocr', 'ocrLanguage', 'ocrMode', 'ocrDictSpelling', 'zebrin', 'barcodeMatch', 'barcodeSplit', "
        "'barcodeSplitType', 'barcodeSplitDiscard', 'imprinter', 'imprinterTokens', 'imprinterFont', 'imprinterSize', "
        "'imprinterGravity', 'imprinterOffsetX', 'imprinterOffsetY', 'imprinterRotation', 'imprinterStrokeWidth', "
        "'imprinterStrokeWidthUnit', 'imprinterSizeUnit', 'imprinterStyle', 'imprinterColor', 'imprinterColorFill', "
        "'auto-scan-profile']";
    const std::string profile = "p['profiles'][p['currentProfile']]";
    // A missing key makes the Python expression raise an error instead of printing a type.
    // Checkboxes must read as int: a property list boolean would print bool.
    EXPECT_EQ(apptest::plistlib(defaults.path(), "' '.join(type(" + profile + "[k]).__name__ for k in " + keys + ")"),
              "str int str list int int int int int int float int int int int int int float int int int int str int "
              "int int int bytes int int int int int str int int int int list str int int int int int int int int int "
              "list list int");
    // The quality is stored in single precision; 0.8f widened to a double prints as
    // 0.800000011920929.
    EXPECT_EQ(apptest::plistlib(defaults.path(), profile + "['imprinterColorFill'], " + profile + "['quality']"),
              "([0, 0, 0, 0], 0.800000011920929)");
    EXPECT_EQ(apptest::plistlib(defaults.path(), "type(p['prefOnStartup']).__name__, p['prefOnStartup']"),
              "('int', 1)");
    // The print settings are a property list of strings inside the data.
    EXPECT_EQ(apptest::plistlib(defaults.path(), "plistlib.loads(" + profile + "['printInfo'])"), "{}");
}

TEST_F(ProfileSettingsTest, PrintSettingsAreReadAsDataOnly)
{
    // The settings are a property list serialised into the bytes of another one, with strings as
    // values. The number of copies is thus the text "2".
    const std::string xml = *platform::plistXml(PlistValue(platform::PlistDictionary{{"copies", PlistValue("2")}}));
    store().setObject(PlistValue(platform::PlistData(xml.begin(), xml.end())), "printInfo");
    controller->profiles().loadPreferences();
    const platform::PrintSettings two{{"copies", "2"}};
    EXPECT_EQ(controller->handlers().getPrintSettings(), two);
    EXPECT_EQ(controller->completion().printController().getPrintInfo(), two);

    // Data that is no dictionary of strings leaves the settings as they were.
    for (const std::string& bad : {std::string("\x04\x0bstreamtyped\x81\x03\xe8"),
                                  *platform::plistXml(PlistValue(platform::PlistDictionary{{"copies", PlistValue::integer(2)}}))}) {
        // The second case is a well-formed dictionary, but its value is the integer 2 where a
        // string is required. Either case must leave both copies untouched, neither cleared nor
        // partly replaced.
        store().setObject(PlistValue(platform::PlistData(bad.begin(), bad.end())), "printInfo");
        controller->profiles().loadPreferences();
        EXPECT_EQ(controller->handlers().getPrintSettings(), two);
    }
    // Absent: the shared (empty) settings.
    store().setObject(PlistValue::integer(3), "printInfo");
    controller->profiles().loadPreferences();
    EXPECT_TRUE(controller->handlers().getPrintSettings().empty());
    EXPECT_TRUE(controller->completion().printController().getPrintInfo().empty());
}

TEST_F(ProfileSettingsTest, PrinterNames)
{
    // "default" shows the printer the print controller has.
    controller->completion().printController().setPrinterName("Office");
    store().setString("default", "printerName");
    controller->profiles().loadPreferences();
    EXPECT_EQ(s.prefPrinterName->stringValue(), "Office");
    EXPECT_EQ(controller->handlers().getPrinterName(), "Office");

    // A named printer goes to the print controller.
    store().setString("Laser", "printerName");
    controller->profiles().loadPreferences();
    EXPECT_EQ(s.prefPrinterName->stringValue(), "Laser");
    EXPECT_EQ(controller->completion().printController().getPrinterName(), "Laser");

    // No printer: the field says so, and the save keeps the name empty
    // rather than the field's translated text.
    controller->completion().printController().setPrinterName(" ");
    store().setString(" ", "printerName");
    // A stored 1 asks for printing, yet the box must end up off, since there is no printer to send
    // to.
    store().setInteger(1, "notifyPrinter");
    controller->profiles().loadPreferences();
    EXPECT_EQ(s.prefPrinterName->stringValue(), platform::localizedString("no printer selected"));
    EXPECT_FALSE(s.prefNotifyPrinter->isOn());
    controller->profiles().savePreferences();
    EXPECT_EQ(store().stringForKey("printerName"), "");
}

TEST_F(ProfileSettingsTest, AGlobalOpenWithStaysOutOfTheProfile)
{
    // The profile gets values that differ from the global ones, so a save that let the global
    // application through would change them visibly.
    store().setInteger(0, "notifyApplication");
    store().setString("/profile/app.desktop", "applicationPath");
    controller->handlers().setGlobalOpenWith("/global/app.desktop");
    controller->profiles().savePreferences();
    EXPECT_EQ(store().numberForKey("notifyApplication"), PlistValue::integer(0));
    EXPECT_EQ(store().stringForKey("applicationPath"), "/profile/app.desktop");

    // Switched off so that the load has to turn it on. The global application wins over both the
    // stored 0 and the profile's own path, but only in the window and the completion, not in the
    // store.
    s.prefNotifyApplication->setState(platform::kStateOff);
    controller->profiles().loadPreferences();
    EXPECT_TRUE(s.prefNotifyApplication->isOn());
    EXPECT_EQ(controller->completion().getApplicationPath(), "/global/app.desktop");
    EXPECT_EQ(s.prefApplication->stringValue(), "/global/app.desktop") << "no display name: the path";
}

TEST_F(ProfileSettingsTest, TheRecognitionLanguageFollowsTheUsersLanguage)
{
    // The first language decides and its region is ignored: {"de-CH", "fr"} gives 3 for "de". Both
    // "nb-NO" and "nn" lead to 9, and an empty list gives 1.
    struct Case {
        std::vector<std::string> languages;
        int tag;
    } const cases[] = {{{"fi"}, 1}, {{"nl"}, 25}, {{"de-CH", "fr"}, 3}, {{"nb-NO"}, 9}, {{"nn"}, 9}, {{"pt-BR"}, 5},
                       {{}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.languages.empty() ? "none" : c.languages.front());
        EXPECT_EQ(defaultOcrLanguage(c.languages), c.tag);
    }
    // Through the load, from the locale the program runs in.
    const char* before = std::getenv("LC_ALL");
    // Copied before the variable is changed, since setenv may invalidate the text that getenv
    // pointed to. Afterwards the pointer only tells whether the variable was set.
    const std::string saved = before ? before : "";
    setenv("LC_ALL", "de_CH.UTF-8", 1);
    unsetenv("LANGUAGE");
    controller->profiles().loadPreferences();
    EXPECT_EQ(s.prefOCRLanguage->selectedTag(), 3);
    // LC_ALL still says German, so 25 shows that the list in the defaults goes before the locale.
    // It also shows that the earlier load did not store its 3 as the profile's choice.
    defaults.setObject("AppleLanguages", PlistArray{PlistValue("nl")});
    controller->profiles().loadPreferences();
    EXPECT_EQ(s.prefOCRLanguage->selectedTag(), 25);
    store().setInteger(4, "ocrLanguage");
    controller->profiles().loadPreferences();
    EXPECT_EQ(s.prefOCRLanguage->selectedTag(), 4) << "a stored language wins";
    // The environment belongs to the whole process and would reach later tests. A variable that
    // was unset before is removed again, not left as an empty string.
    if (before)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

TEST_F(ProfileSettingsTest, TheScannersOwnInterfaceByModelName)
{
    // The letters "hp" are not enough: "hp" and "hp5590" give false, while "hp scanjet 5590" and
    // "HPScan Pro" give true, whatever the case of the letters.
    struct Case {
        const char* model;
        bool on;
    } const cases[] = {{"hp scanjet 5590", true}, {"HPScan Pro", true}, {"hp5590", false},
                       {"SceyeX", true},          {"Epson", false},      {"hp", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(prefersOwnInterface(c.model), c.on);
    }
    // A stored choice wins over the model's.
    s.prefShowUI->setHidden(false);
    // The factory scanner starts with this off, so a box that is on after the load can only follow
    // the stored 1.
    store().setInteger(1, "showui");
    controller->profiles().loadPreferences();
    EXPECT_TRUE(s.prefShowUI->isOn());
    EXPECT_FALSE(s.i18nButtonPreview->isEnabled()) << "no preview through the scanner's own interface";
}
