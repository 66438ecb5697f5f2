// The launched controller on the fake back-end.

#include "FakeScannerAppTest.hpp"

#include "MainLoop.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/ui/Application.hpp"

#include <cstdlib>

// Launches the controller with a factory that hands out the fake for BackEnd::VH and passes each
// other kind on to makeScannerManager. The settings are changed only after both launch calls.
FakeScannerAppTest::FakeScannerAppTest() : responder([](const std::string& what) { ADD_FAILURE() << what; })
{
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    controller = std::make_unique<AppController>(ui, [this](BackEnd kind) -> std::unique_ptr<ScannerManager> {
        if (kind != BackEnd::VH)
            return makeScannerManager(kind);
        auto made = std::make_unique<fakescanner::FakeScannerManager>();
        // The caller takes ownership; this raw pointer only lets tests reach the fake, and
        // destroyController() clears it.
        fake = made.get();
        return made;
    });
    controller->applicationWillFinishLaunching();
    controller->applicationDidFinishLaunching();
    // Documents go to the test's folder, each under a name of its own, with
    // no file-name dialog (the profile default asks for each name).
    ui.settings.prefFolder->setStringValue(dir.file("documents"));
    ui.settings.prefOnExistingFiles->selectItemAt(1);  // "Increase sequence number"
    ui.settings.prefEditFilename->setState(platform::kStateOff);
}

FakeScannerAppTest::~FakeScannerAppTest()
{
    destroyController();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

void FakeScannerAppTest::destroyController()
{
    if (!controller)
        return;
    controller->scanFlow().stopTimer();
    // The delivery thread calls the delegate that startScan was given, so it is joined while the
    // controller still exists.
    fake->waitForDelivery();
    // Created after the join, so the join's own wait of up to 10 s does not count as destruction
    // time.
    const testsupport::Watchdog watchdog("destroying the application controller");
    controller.reset();
    fake = nullptr;
}

void FakeScannerAppTest::chooseSource(const std::string& title)
{
    platform::PopUpButton& sources = *controller->model().panel().sourceButton;
    const int index = sources.menu()->indexOfItemWithTitle(platform::localizedString(title));
    // A fatal assertion leaves only this helper, before the pick; the calling test goes on.
    ASSERT_GE(index, 0) << title;
    sources.pick(index);
}

void FakeScannerAppTest::serveUntil(const std::function<bool()>& done)
{
    ASSERT_TRUE(testsupport::serveMainUntil(done, platform::Application::shared().eventMode()));
}
