// The settings window's open-with and printer controls: their checkboxes,
// the choosers they run and the fields that show the choice.
//
// The suite's XDG_DATA_DIRS (set by the build) name tests/app/data, which
// holds one desktop entry,
// "Ondrel Test Viewer"; the printer cases run against a private scheduler
// without printers (the chosen printer is judged with printers in
// CompletionPrintTest).

#include "app/AppController.hpp"
#include "app/output/PrintSettingsData.hpp"

#include "platform/launch/ApplicationPanel.hpp"
#include "platform/ui/Responder.hpp"

#include "PrivateScheduler.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>

namespace {

class CompletionChoosersTest : public testing::Test
{
protected:
    static std::string viewerEntry()
    {
        return testsupport::fromEnvironment("ONDREL_SOURCE_DIR") +
               "/tests/app/data/applications/ondrel-test-viewer.desktop";
    }

    MainInterface ui = buildMainInterface();
    AppController controller{ui};
    SettingsWindow& s = ui.settings;
    platform::Responder responder{[](const std::string& what) { ADD_FAILURE() << "unexpected: " << what; }};
};

TEST_F(CompletionChoosersTest, OpenWithAsksForAnApplicationWhenNoneIsSet)
{
    // Cancelled: open-with goes off again, and nothing is chosen.
    responder.expect({.title = "Open with:", .button = 1});
    s.prefNotifyApplication->performClick();
    EXPECT_FALSE(s.prefNotifyApplication->isOn());
    EXPECT_EQ(controller.completion().getApplicationPath(), "");

    responder.expect({.title = "Open with:", .act = [](platform::Window& window) {
                          auto& panel = dynamic_cast<platform::ApplicationPanel&>(window);
                          EXPECT_TRUE(panel.applicationPopUp()->selectItemWithTitle("Ondrel Test Viewer"));
                      }});
    s.prefNotifyApplication->performClick();
    EXPECT_TRUE(s.prefNotifyApplication->isOn());
    EXPECT_EQ(controller.completion().getApplicationPath(), viewerEntry());
    EXPECT_EQ(s.prefApplication->stringValue(), "Ondrel Test Viewer");

    // With an application set, the checkbox asks nothing more.
    s.prefNotifyApplication->performClick();
    s.prefNotifyApplication->performClick();
    EXPECT_TRUE(s.prefNotifyApplication->isOn());
    EXPECT_EQ(responder.records().size(), 2u);
}

TEST_F(CompletionChoosersTest, TheChooseButtonSwitchesOpenWithOnWhenAnApplicationIsChosen)
{
    responder.expect({.title = "Open with:", .button = 1});
    s.i18nButtonChooseApp->performClick();
    EXPECT_FALSE(s.prefNotifyApplication->isOn());

    responder.expect({.title = "Open with:", .act = [](platform::Window& window) {
                          dynamic_cast<platform::ApplicationPanel&>(window).applicationPopUp()->selectItemWithTitle(
                              "Ondrel Test Viewer");
                      }});
    s.i18nButtonChooseApp->performClick();
    EXPECT_TRUE(s.prefNotifyApplication->isOn());
    EXPECT_EQ(controller.completion().getApplicationPath(), viewerEntry());
}

TEST_F(CompletionChoosersTest, TheApplicationFieldShowsTheName)
{
    struct Case {
        std::string application;
        std::string shown;
    };
    const std::string notAnEntry = testsupport::fromEnvironment("ONDREL_SOURCE_DIR") + "/tests/app/data/applications";
    const Case cases[] = {
        {"", "no application specified"},
        {viewerEntry(), "Ondrel Test Viewer"},
        {"ondrel-test-viewer.desktop", "Ondrel Test Viewer"},
        {notAnEntry, notAnEntry},  // no display name: the path itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.application);
        controller.completion().setApplicationPath(c.application);
        controller.handlers().displayChoosenApplication();
        EXPECT_EQ(s.prefApplication->stringValue(), c.shown);
    }
}

TEST_F(CompletionChoosersTest, WithoutAPrinterPrintingGoesOff)
{
    testsupport::PrivateScheduler noPrinters({});
    // A name of one blank is no printer, and there is no default one.
    controller.completion().printController().setPrinterName(" ");
    s.prefNotifyPrinter->setState(platform::kStateOn);
    controller.handlers().displayChoosenPrinter();
    EXPECT_EQ(s.prefPrinterName->stringValue(), "no printer selected");
    EXPECT_FALSE(s.prefNotifyPrinter->isOn());
    EXPECT_EQ(controller.handlers().getPrinterName(), std::nullopt);

    // Switching printing on asks for a printer; with none to choose it
    // stays off.
    responder.expect({.title = "Print"});
    s.prefNotifyPrinter->performClick();
    EXPECT_FALSE(s.prefNotifyPrinter->isOn());
    EXPECT_EQ(responder.records().size(), 1u);
}

// The print settings as the profile keeps them: plistlib reads the bytes as
// a dictionary of strings, and only that form is read back.
TEST(PrintSettingsDataTest, TheSettingsAreAPlainDictionaryOfOptions)
{
    const platform::PrintSettings settings{{"media", "A4"}, {"copies", "2"}, {"job-sheets", "none,none"},
                                           {"document-name", "Scan <1> & \"2\""}};
    const auto data = printSettingsData(settings);
    ASSERT_TRUE(data);
    const testsupport::TempDir dir;
    testsupport::writeFile(dir.file("printInfo.plist"), std::string(data->begin(), data->end()));
    const auto judged = testsupport::run(
        "python3 -c 'import plistlib,sys; d = plistlib.load(open(sys.argv[1], \"rb\")); "
        "print(sorted((k, v) for k, v in d.items() if isinstance(v, str)) == sorted(d.items()), len(d))' " +
        testsupport::quoted(dir.file("printInfo.plist")));
    EXPECT_EQ(judged.output, "True 4\n");
    EXPECT_EQ(printSettingsFromData(*data), settings);
    EXPECT_EQ(printSettingsFromData(*printSettingsData({})), platform::PrintSettings{});

    auto bytes = [](const std::string& text) { return platform::PlistData(text.begin(), text.end()); };
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    struct Case {
        const char* why;
        std::string stored;
    };
    const Case refused[] = {
        {"an option that is not text", head + "<dict><key>copies</key><integer>2</integer></dict></plist>"},
        {"a list, not a dictionary", head + "<array><string>A4</string></array></plist>"},
        {"an object archive", "streamtyped\x81\xe8\x03\x84\x01@\x84\x84\x84\x0dNSPrintInfo"},
        {"a binary property list", std::string("bplist00\xd1\x01\x02", 11)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        testing::internal::CaptureStderr();
        EXPECT_EQ(printSettingsFromData(bytes(c.stored)), std::nullopt);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("printInfo"));
    }
}

}  // namespace
