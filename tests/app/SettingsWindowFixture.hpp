// A launched application controller over the settings window, for the tests
// of the profile settings, the window's handlers and profile management.
//
// Every test starts from the factory profiles with the first one current,
// and without a cached scanner, so the factory description serves and the
// scanner model is ready. Dialogs are answered by the test's responder.

#ifndef ONDREL_TESTS_APP_SETTINGS_WINDOW_FIXTURE_HPP
#define ONDREL_TESTS_APP_SETTINGS_WINDOW_FIXTURE_HPP

#include "app/AppController.hpp"

#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/Responder.hpp"
#include "platform/workspace/Workspace.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

class SettingsWindowFixture : public testing::Test
{
protected:
    SettingsWindowFixture()
    {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        for (const char* key : kKeys) {
            stored.push_back(defaults.objectForKey(key));
            defaults.removeObjectForKey(key);
        }
        // The recognition languages by their tags, until the localisation
        // pass fills the pop-up.
        if (s.prefOCRLanguage->numberOfItems() == 0)
            for (int tag : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 25})
                s.prefOCRLanguage->addItem("language " + std::to_string(tag), tag);
        controller = std::make_unique<AppController>(ui);
        controller->applicationWillFinishLaunching();
        controller->applicationDidFinishLaunching();
    }
    ~SettingsWindowFixture() override
    {
        controller.reset();
        // The user defaults are shared by the suite's tests: they go back as they were.
        for (std::size_t i = 0; i < std::size(kKeys); ++i) {
            if (stored[i])
                defaults.setObject(kKeys[i], *stored[i]);
            else
                defaults.removeObjectForKey(kKeys[i]);
        }
        defaults.synchronize();
        platform::Workspace::shared().stopWatchingSleep();
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        EXPECT_EQ(responder.unused(), 0u);
    }

    Preferences& store() { return *controller->profiles().preferences(); }

    platform::Responder responder{[](const std::string& what) { ADD_FAILURE() << "unexpected dialog: " << what; }};
    MainInterface ui = buildMainInterface();
    SettingsWindow& s = ui.settings;
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    std::unique_ptr<AppController> controller;

private:
    static constexpr const char* kKeys[] = {kScannerKey, kProfilesKey, kCurrentProfileKey, kPrefOnStartupKey,
                                            "AppleLanguages"};
    std::vector<std::optional<platform::PlistValue>> stored;
};

#endif
