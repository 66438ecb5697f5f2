// The menus on Linux: no item of the macOS system's own, About shows the
// program's name, version and copyright, Close closes the window in front,
// and Select Scanner... and Preview without a scanner say that none is
// connected instead of doing nothing.

#include "SettingsWindowFixture.hpp"

#include "platform/foundation/Bundle.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/TextField.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using testing::Contains;
using testing::Not;

namespace {

class MenusTest : public SettingsWindowFixture
{
protected:
    // The titles of the items of a menu, separators left out.
    static std::vector<std::string> titles(const platform::Menu& menu)
    {
        std::vector<std::string> all;
        for (const auto& item : menu.items())
            if (!item->isSeparator())
                all.push_back(item->title());
        return all;
    }

    // The texts of the labels in a window's content, top down.
    static std::vector<std::string> labels(const platform::Window& window)
    {
        std::vector<std::string> texts;
        for (const auto& view : window.contentView()->subviews())
            if (const auto field = std::dynamic_pointer_cast<platform::TextField>(view))
                texts.push_back(field->stringValue());
        return texts;
    }
};

}  // namespace

TEST_F(MenusTest, TheApplicationMenuHasNoItemsOfTheMacSystem)
{
    const std::vector<std::string> items = titles(*ui.menu.appMenu);
    for (const char* mac : {"Services", "Hide Ondrel", "Hide Others", "Show All"})
        EXPECT_THAT(items, Not(Contains(std::string(mac))));
    EXPECT_THAT(items, Contains(std::string("About Ondrel")));
    EXPECT_THAT(items, Contains(std::string("Quit Ondrel")));
}

TEST_F(MenusTest, AboutShowsTheNameVersionAndCopyright)
{
    ui.menu.i18nMenuAbout->choose();
    const auto about = platform::Application::shared().keyWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->title(), "About Ondrel");
    const platform::Bundle& bundle = platform::Bundle::main();
    EXPECT_THAT(labels(*about), testing::ElementsAre("Ondrel", "Version " + bundle.infoString("CFBundleShortVersionString"),
                                                      bundle.infoString("NSHumanReadableCopyright")));
    EXPECT_THAT(bundle.infoString("NSHumanReadableCopyright"), testing::StartsWith("Copyright"));
    // Return takes it down again.
    EXPECT_TRUE(about->performKeyEquivalent("\r"));
    EXPECT_FALSE(about->isVisible());
}

TEST_F(MenusTest, CloseClosesTheWindowInFrontAndStoresItsSettings)
{
    s.window->makeKeyAndOrderFront();
    s.prefFolder->setStringValue("/closed/with/the/menu");
    ui.menu.i18nMenuClose->choose();
    EXPECT_FALSE(s.window->isVisible());
    EXPECT_EQ(store().stringForKey("dirname"), "/closed/with/the/menu");
}

TEST_F(MenusTest, WithoutAScannerSelectScannerAndPreviewSaySo)
{
    const struct {
        const char* why;
        std::function<void()> act;
    } cases[] = {
        {"Select Scanner...", [&] { ui.menu.selectScannerItem->choose(); }},
        {"Preview", [&] { s.i18nButtonPreview->performClick(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::size_t before = responder.records().size();
        responder.expect({.title = "Scanner not ready"});
        c.act();
        const auto records = responder.records();
        ASSERT_EQ(records.size(), before + 1);
        EXPECT_THAT(records.back().informativeText, testing::HasSubstr("make sure the scanner is connected"));
    }
}
