// The settings window's handlers: dependent controls, the choosers and the
// scripting setters.

#include "SettingsWindowFixture.hpp"
#include "TestSupport.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Strings.hpp"

#include <gmock/gmock.h>

namespace {

using SettingsHandlersTest = SettingsWindowFixture;

}  // namespace

// Each case sets the format and then sends the pop-up's action by hand, so the handler recomputes
// all four controls from the tag. Tag 4 allows both quality and separation, 7 neither, 5 quality
// alone, and 0 and 9 separation alone.
TEST_F(SettingsHandlersTest, TheFormatEnablesQualityAndSeparation)
{
    // Field and stepper need the checkbox on as well as a fitting format. With it on, the format
    // alone decides the results in the table.
    s.prefDocumentSeparation->setState(platform::kStateOn);
    struct Case {
        int tag;
        bool quality;
        bool separation;
    } const cases[] = {{5, true, false}, {4, true, true}, {7, false, false}, {0, false, true}, {9, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        ASSERT_TRUE(s.prefFormat->selectItemWithTag(c.tag));
        s.prefFormat->sendAction();
        EXPECT_EQ(s.prefCompressionQuality->isEnabled(), c.quality);
        EXPECT_EQ(s.prefDocumentSeparation->isEnabled(), c.separation);
        EXPECT_EQ(s.prefSeparationField->isEnabled(), c.separation);
        EXPECT_EQ(s.prefSeparationStepper->isEnabled(), c.separation);
    }
    // The checkbox switched off disables field and stepper with any format.
    s.prefDocumentSeparation->performClick();
    // The last case, tag 9, allows separation and left both controls enabled, so the click on the
    // checkbox is what disables them here.
    EXPECT_FALSE(s.prefSeparationField->isEnabled());
    EXPECT_FALSE(s.prefSeparationStepper->isEnabled());
}

// Tag 4 together with the switched-on checkbox enables the pair before anything is typed. A typed
// 0 is raised to the minimum of 1 in both controls, 7 reaches the stepper, and one click up
// carries 8 back to the field.
TEST_F(SettingsHandlersTest, FieldAndStepperMirrorEachOther)
{
    s.prefFormat->selectItemWithTag(4);
    s.prefDocumentSeparation->setState(platform::kStateOn);
    s.prefFormat->sendAction();
    s.prefSeparationField->typeText("0");
    EXPECT_EQ(s.prefSeparationField->stringValue(), "1");
    EXPECT_EQ(s.prefSeparationStepper->intValue(), 1);
    s.prefSeparationField->typeText("7");
    EXPECT_EQ(s.prefSeparationStepper->intValue(), 7);
    s.prefSeparationStepper->clickUp();
    EXPECT_EQ(s.prefSeparationField->intValue(), 8);
}

TEST_F(SettingsHandlersTest, OpenWithAsksForAnApplicationAndACancelSwitchesItOff)
{
    controller->completion().setApplicationPath("");
    s.prefNotifyApplication->setState(platform::kStateOff);
    // The answer must be queued before the click, because the click opens the dialog. Button 1
    // backs out without an application, and the handler then takes back the checkbox state that
    // the click had just set.
    responder.expect({.title = platform::localizedString("Open with:"), .button = 1});
    s.prefNotifyApplication->performClick();
    EXPECT_FALSE(s.prefNotifyApplication->isOn());

    // With an application set, switching on asks nothing.
    controller->handlers().setApplication("/nowhere/viewer.desktop");
    // The state is reset so that the click switches on again. No answer is queued this time, so a
    // dialog would fail the test through the fixture's responder.
    s.prefNotifyApplication->setState(platform::kStateOff);
    s.prefNotifyApplication->performClick();
    EXPECT_TRUE(s.prefNotifyApplication->isOn());
    EXPECT_EQ(s.prefApplication->stringValue(), "/nowhere/viewer.desktop") << "no display name: the path";
}

TEST_F(SettingsHandlersTest, PrintingWithoutAPrinterAsksForOneAndACancelSwitchesItOff)
{
    // A single blank is no printer, so the field says so and printing goes off.
    controller->completion().printController().setPrinterName(" ");
    // Showing the printer does more than fill the field: it also switches off a print option that
    // has no printer behind it, which is why the option is turned on first.
    s.prefNotifyPrinter->setState(platform::kStateOn);
    controller->handlers().displayChoosenPrinter();
    EXPECT_EQ(s.prefPrinterName->stringValue(), platform::localizedString("no printer selected"));
    EXPECT_FALSE(s.prefNotifyPrinter->isOn());
    EXPECT_FALSE(controller->handlers().getPrinterName());

    responder.expect({.title = "Print", .button = 1});
    s.prefNotifyPrinter->performClick();
    EXPECT_FALSE(s.prefNotifyPrinter->isOn());
}

TEST_F(SettingsHandlersTest, RotationByScriptTakesTheFourRightAngles)
{
    // The menu index is degrees / 90 + 1: -90 gives 0, 0 gives 1, 90 gives 2 and 180 gives 3. The
    // order of the cases counts, since 270 and 45 are expected to keep the index 0 that -90
    // selected before them.
    struct Case {
        int degrees;
        int index;
    } const cases[] = {{0, 1}, {90, 2}, {180, 3}, {-90, 0}, {270, 0}, {45, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        controller->handlers().setRotation(c.degrees);
        EXPECT_EQ(s.prefRotate->indexOfSelectedItem(), c.index) << "270 and 45 leave the menu as it was";
    }
}

TEST_F(SettingsHandlersTest, TheFolderAndFontChoosers)
{
    testsupport::TempDir dir;
    responder.expect({.title = platform::localizedString("Choose destination folder"), .paths = {dir.path()}});
    s.i18nButtonChooseFolder->performClick();
    EXPECT_EQ(s.prefFolder->stringValue(), dir.path());
    EXPECT_TRUE(responder.records().back().buttons == std::vector<std::string>{platform::localizedString("OK")});
    // The English catalogue mends the key's English.
    EXPECT_EQ(responder.records().back().informativeText, "Select the folder where scanned images will be stored");

    // The font's installed name, as fontconfig's own tool resolves it.
    responder.expect({.title = "Fonts", .font = platform::FontSpec{"Courier", 18}});
    s.i18nButtonImprinterChangeFont->performClick();
    // One pass of the main run loop, with no waiting, lets work queued by the font choice run
    // before the field is read.
    platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, std::chrono::seconds(0), false);
    // The format string has no newline at its end, so the tool's whole output can be compared with
    // the field.
    const auto match = testsupport::run("fc-match -f '%{postscriptname}' Courier");
    ASSERT_EQ(match.status, 0);
    EXPECT_EQ(s.prefImprinterFont->stringValue(), match.output);
}

TEST_F(SettingsHandlersTest, TheFileNameByScriptIsOneLiteralToken)
{
    EXPECT_TRUE(controller->handlers().setFileName("invoice"));
    // The script's name replaces the whole token configuration with one pair: the text itself,
    // then its kind, "text".
    EXPECT_EQ(s.tokenController->getConfig(),
              (platform::PlistArray{platform::PlistValue("invoice"), platform::PlistValue("text")}));
    EXPECT_TRUE(controller->handlers().setFolderName("/srv/scans"));
    EXPECT_EQ(s.prefFolder->stringValue(), "/srv/scans");
}
