// The application controller's launch, scanner selection and sleep handling,
// in process, with the fake back-end standing in where a device is wanted.

#include "app/AppController.hpp"
#include "app/scan/ScanController.hpp"

#include "AppTestSupport.hpp"
#include "FakeScannerManager.hpp"
#include "MainLoop.hpp"
#include "PrivateBus.hpp"
#include "ProcessState.hpp"
#include "TestSupport.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/Responder.hpp"
#include "platform/workspace/Workspace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sched.h>
#include <unistd.h>

using namespace std::chrono_literals;
using fakescanner::FakeScannerManager;
using platform::Responder;
using testing::ElementsAre;

namespace {

// Makes the back-ends: a fake that finds its device for the kinds in
// `present`, the absent stand-in otherwise; remembers what it made and what
// the controller had ready at that moment.
struct BackEndMaker {
    // While this list is empty, each kind the controller asks for comes from makeScannerManager,
    // which is how the tests launch without a scanner.
    std::vector<BackEnd> present;
    // The factory reads through this pointer on each call, so it must be set before the first
    // back-end is asked for; launch() sets it between construction and the launch calls.
    const AppController* controller = nullptr;
    // Kinds in the order they were asked for, repeats included; a kind that is tried and later
    // made again appears twice.
    std::vector<BackEnd> made;
    std::vector<std::string> seenAtSelection;
    // Not owned: the unique_ptr handed to the controller owns the fake, so this pointer is good
    // only while that back-end is kept. It stays null when no kind in `present` was asked for.
    FakeScannerManager* lastFake = nullptr;

    // The function captures `this`, so the maker must outlive the controller that holds it. The
    // tests declare the maker first, and locals are destroyed in reverse order.
    ScannerManagerFactory factory()
    {
        return [this](BackEnd kind) -> std::unique_ptr<ScannerManager> {
            made.push_back(kind);
            // Recorded before the back-end is made, so it shows the controller's state at the time
            // of asking. The bool is promoted to an integer, hence "workers 0 initialized 0" and
            // not "false".
            seenAtSelection.push_back("workers " + std::to_string(controller->batch().workerCount()) + " initialized " +
                                      std::to_string(controller->isInitialized()));
            if (std::find(present.begin(), present.end(), kind) == present.end())
                return makeScannerManager(kind);
            auto fake = std::make_unique<FakeScannerManager>();
            // The raw pointer has to be taken here, before ownership leaves with the return value.
            lastFake = fake.get();
            return fake;
        };
    }
};

class AppControllerTest : public testing::Test
{
protected:
    // Whatever the responder reports through this callback becomes a non-fatal failure of the
    // running test, so the rest of the test still runs.
    AppControllerTest() : responder([](const std::string& what) { ADD_FAILURE() << what; })
    {
        // An address where no bus listens keeps the machine's own system bus, and its real sleep
        // signals, out of the tests. The sleep test puts its private bus here before it launches.
        setBus("unix:path=/nonexistent/bus");
    }
    ~AppControllerTest() override
    {
        // The shared workspace belongs to the process and not to one test, so a watch begun by
        // this test's controller has to be ended here or it would reach into the next test.
        platform::Workspace::shared().stopWatchingSleep();
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    // The last argument lets setenv replace an address that is already set, which the sleep test
    // relies on after the constructor has run.
    void setBus(const std::string& address) { setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1); }

    // Launches a controller over `maker`'s back-ends.
    std::unique_ptr<AppController> launch(BackEndMaker& maker)
    {
        // The order matters: the controller must exist before the maker can point to it, and the
        // maker must point to it before the two launch calls, during which the back-ends are made.
        auto controller = std::make_unique<AppController>(ui, maker.factory());
        maker.controller = controller.get();
        controller->applicationWillFinishLaunching();
        controller->applicationDidFinishLaunching();
        return controller;
    }

    // A controller is a local of its test and so is destroyed before these members, which means
    // the interface it was given is still there while it shuts down.
    Responder responder;
    MainInterface ui = buildMainInterface();
    // One store for the whole process: what a test writes here is still there for the next one, so
    // tests remove or restore the keys they depend on.
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
};

}  // namespace

TEST_F(AppControllerTest, WithoutAScannerTheLastBuiltInBackEndStaysAndWorkersStartAfterTheSelection)
{
    // Each row pairs the remembered driver with the back-end that must remain when nothing is
    // found. "tw", the value remembered for TWAIN, leads to VH, since TWAIN is not kept without a
    // device.
    struct Case {
        const char* lastDriver;
        BackEnd kept;
    } const cases[] = {{"2", BackEnd::VH2}, {"1", BackEnd::VH}, {"tw", BackEnd::VH}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastDriver);
        defaults.setObject(kLastDriverKey, platform::PlistValue(std::string(c.lastDriver)));
        // A damaged cached description is refused: the user is asked to detect.
        defaults.setObject(kScannerKey, platform::PlistValue(platform::PlistDictionary{{"model", platform::PlistValue::integer(5)}}));
        responder.expect({.title = "Scanner Configuration", .button = 1});  // Abort
        BackEndMaker maker;
        auto controller = launch(maker);
        // Four kinds are tried in a fixed order and none finds a device, so a fifth call makes the
        // one to keep. For "2" the list ends VH, VH2, TWAIN, ICA, VH2.
        EXPECT_THAT(maker.made, ElementsAre(BackEnd::VH, BackEnd::VH2, BackEnd::TWAIN, BackEnd::ICA, c.kept));
        // Holds for all five calls: neither the search nor the making of the kept back-end may
        // happen after the workers have started.
        for (const std::string& seen : maker.seenAtSelection)
            EXPECT_EQ(seen, "workers 0 initialized 0");
        EXPECT_EQ(controller->scanners().backEnd(), c.kept);
        // Twice the processors the program may run on: a taskset narrows them.
        cpu_set_t usable;
        // Process number 0 means the caller, so the mask is the one this program really has. With
        // four usable processors the controller must have started eight workers.
        ASSERT_EQ(sched_getaffinity(0, sizeof usable, &usable), 0);
        EXPECT_EQ(controller->batch().workerCount(), 2 * CPU_COUNT(&usable));
        EXPECT_TRUE(controller->isInitialized());
        EXPECT_FALSE(controller->scanners().isModelReady());
        // A launch that finds nothing leaves the remembered driver alone: with "tw" the controller
        // keeps VH, yet "tw" is still stored for the next launch.
        EXPECT_EQ(defaults.stringForKey(kLastDriverKey), c.lastDriver);
        // A zero timeout gives pending main-loop work one turn without waiting, while this round's
        // controller still exists.
        platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, 0s, false);
    }
    // Each round queued one answer, so nothing left over means that the question came up in all
    // three rounds.
    EXPECT_EQ(responder.unused(), 0u);
    // The damaged description would otherwise stay in the shared store and be read by later
    // launches.
    defaults.removeObjectForKey(kScannerKey);
}

TEST_F(AppControllerTest, WithoutAScannerOrACacheTheFactoryDescriptionServesAndTheSearchGoesOn)
{
    // An absent description is a different case from the damaged one above: here the model becomes
    // ready without a question, there it does not.
    defaults.removeObjectForKey(kScannerKey);
    BackEndMaker maker;
    auto controller = launch(maker);
    EXPECT_TRUE(controller->scanners().isModelReady()) << "no sheet asks to detect";
    EXPECT_TRUE(controller->scanners().scanController()->persistentSearch());
    // Compared through the same lookup the program uses, so the check holds whatever language the
    // suite runs in.
    EXPECT_EQ(controller->model().modelName(), platform::localizedString("No Scanner"));
    EXPECT_EQ(ui.settings.window->title(),
              platform::Bundle::main().name() + " - " + controller->model().modelName());
    EXPECT_GT(controller->model().sourceList().getCount(), 0);
    EXPECT_EQ(responder.unused(), 0u);
}

TEST_F(AppControllerTest, TheFirstBackEndThatFindsItsDeviceStaysAndIsRemembered)
{
    BackEndMaker maker;
    maker.present = {BackEnd::TWAIN};
    auto controller = launch(maker);
    // The search ends at TWAIN: ICA is not tried, and there is no further call, because the
    // back-end that found its device is itself the one kept.
    EXPECT_THAT(maker.made, ElementsAre(BackEnd::VH, BackEnd::VH2, BackEnd::TWAIN));
    EXPECT_EQ(controller->scanners().backEnd(), BackEnd::TWAIN);
    EXPECT_EQ(defaults.stringForKey(kLastDriverKey), "tw");
    EXPECT_TRUE(controller->scanners().isModelReady());
    EXPECT_EQ(controller->scanners().scanController()->detectStatus(), DetectStatusFound);
    // With the device found there is nothing left to look for, the opposite of the launch without
    // a scanner.
    EXPECT_FALSE(controller->scanners().scanController()->persistentSearch());
}

TEST_F(AppControllerTest, ANeededCalibrationAddsTheMenuItemAndAsks)
{
    BackEndMaker maker;
    maker.present = {BackEnd::VH};
    // This test needs its own factory because the fake must have its flags before the controller
    // receives it. The maker only holds `lastFake`; its own factory is not used, so its
    // `controller` may stay null.
    auto controller = std::make_unique<AppController>(ui, [&](BackEnd kind) -> std::unique_ptr<ScannerManager> {
        if (kind != BackEnd::VH)
            return makeScannerManager(kind);
        auto fake = std::make_unique<FakeScannerManager>();
        fake->calibrationNeeded = true;
        fake->calibrated = false;
        // Lets the fake accept the list of profile names that the last check of this test looks
        // for.
        fake->profileList = true;
        maker.lastFake = fake.get();
        return fake;
    });
    // Queued before the launch, since the question comes up in the course of it and needs its
    // answer ready.
    responder.expect({.title = "Calibration", .button = 1});  // "Cancel"
    controller->applicationWillFinishLaunching();
    controller->applicationDidFinishLaunching();
    platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, 0s, false);
    const auto items = ui.menu.appMenu->items();
    const int preferences = ui.menu.appMenu->indexOfItem(ui.menu.preferencesItem);
    // The position is taken relative to the preferences item, so the check does not depend on what
    // else the application menu holds.
    EXPECT_EQ(ui.menu.appMenu->itemAt(preferences + 1), ui.menu.calibrationMenuItem);
    // The key "Canel" shows as the English catalogue mends it, in any locale.
    EXPECT_THAT(responder.records().at(0).buttons, ElementsAre("OK", "Cancel"));
    // Cancel must leave the device alone: the question was answered, but no calibration was
    // started.
    EXPECT_EQ(maker.lastFake->count("calibrate"), 0);
    // Every profile's name went to the operator panel, in order.
    std::string names;
    // Joins the names with commas and no trailing one: profiles A, B and C must have reached the
    // fake as the single call "setProfileList A,B,C".
    for (int i = 0; i < controller->profiles().preferences()->getProfileCount(); ++i)
        names += (i ? "," : "") + controller->profiles().preferences()->getNameForProfile(i);
    EXPECT_EQ(maker.lastFake->count("setProfileList " + names), 1);
}

TEST_F(AppControllerTest, TheInfoWindowAlignsKeysAndValues)
{
    BackEndMaker maker;
    maker.present = {BackEnd::VH};
    auto controller = launch(maker);
    // The lines cover the edge cases: an empty line yields nothing, a space after the colon stays
    // in the value, and a line with no colon, or with its colon first, gets an empty key and goes
    // whole into the value column.
    maker.lastFake->info = "Vendor:Fake\n\nModel: Scanner 1\nno colon\n:leading\nFirmware:1";
    controller->scanners().getInfo();
    const auto runs = ui.info.infoTextView->runs();
    std::vector<std::string> texts;
    for (const auto& run : runs)
        texts.push_back(run.text);
    EXPECT_THAT(texts, ElementsAre("\tVendor:", "\tFake\n", "\tModel:", "\t Scanner 1\n", "\t", "\tno colon\n", "\t",
                                   "\t:leading\n", "\tFirmware:", "\t\n"));
    // Runs alternate between key and value, so even places are bold keys and odd places plain
    // values.
    EXPECT_TRUE(runs[0].font.bold);
    EXPECT_FALSE(runs[1].font.bold);
    // K = 10 ("\tFirmware:"), V = 12 ("\t Scanner 1\n"); W = 380.
    const auto stops = ui.info.infoTextView->tabStops();
    ASSERT_EQ(stops.size(), 2u);
    // The width is shared out by the longest key and value, counted with their tabs and line ends:
    // 380 * 10 / 22 is about 172.73. Keys end at that stop, being right-aligned, and values begin
    // 0.01 further on.
    EXPECT_DOUBLE_EQ(stops[0].location, 380.0 * 10 / 22);
    EXPECT_EQ(stops[0].alignment, platform::TabStop::Alignment::Right);
    EXPECT_DOUBLE_EQ(stops[1].location, 380.0 * 10 / 22 + 0.01);
    EXPECT_TRUE(ui.info.infoWindow->isVisible());
    EXPECT_EQ(ui.info.infoWindow->title(), "Scanner 1 Info");  // the fake's model

    // No lines: nothing to align.
    maker.lastFake->info = "\n";
    // The window already has two stops from the first call, so this also shows that old stops are
    // cleared and not kept.
    controller->scanners().getInfo();
    EXPECT_TRUE(ui.info.infoTextView->tabStops().empty());
}

TEST_F(AppControllerTest, TheDockMenuOffersANewScanAndTheNineButtonProfiles)
{
    BackEndMaker maker;
    auto controller = launch(maker);
    const auto menu = controller->applicationDockMenu();
    // One item for a new scan, one separator and nine profiles make eleven.
    ASSERT_EQ(menu->numberOfItems(), 11);
    EXPECT_EQ(menu->itemAt(0)->title(), "New Scan");
    EXPECT_TRUE(menu->itemAt(1)->isSeparator());
    EXPECT_EQ(menu->itemAt(2)->title(), "1: " + controller->profiles().preferences()->getNameForProfile(0));
    EXPECT_EQ(menu->itemAt(10)->title(), "9: " + controller->profiles().preferences()->getNameForProfile(8));
    // Titles count from 1 but tags from 0, so the item titled "9: ..." carries tag 8, the index of
    // its profile.
    EXPECT_EQ(menu->itemAt(10)->tag(), 8);
    // The profiles begin at item 2, after the new-scan item and the separator, so profile 0 is
    // item 2 and the current one must bear the mark.
    EXPECT_EQ(menu->itemAt(2 + controller->profiles().preferences()->getProfile())->state(), platform::kStateOn);
}

TEST_F(AppControllerTest, SleepClosesTheScannerAndWakeSearchesUnlessAScanRuns)
{
    testsupport::PrivateBus bus;
    // Has to come before the launch, so that the controller's watch for sleep finds this bus and
    // not the dead address from the fixture.
    setBus(bus.address());
    BackEndMaker maker;
    maker.present = {BackEnd::VH};
    auto controller = launch(maker);
    FakeScannerManager& fake = *maker.lastFake;
    ScanController& scanner = *controller->scanners().scanController();
    testsupport::LogindStandIn logind(bus.address());
    // The signals come over the bus and are handled on the main loop, so the test has to run that
    // loop until their effect shows. A wait that ends without it is reported as a failure.
    const auto serveUntil = [](const std::function<bool()>& done) {
        EXPECT_TRUE(testsupport::serveMainUntil(done, platform::kDefaultRunLoopMode));
    };

    logind.prepareForSleep(true);
    serveUntil([&] { return fake.count("closeScanner") > 0; });
    // The wait ends at the first call; this check adds that the scanner was closed once and not
    // repeatedly.
    EXPECT_EQ(fake.count("closeScanner"), 1);
    EXPECT_EQ(scanner.detectStatus(), DetectStatusUnknown);
    // A search that went on during sleep would open the scanner again.
    EXPECT_FALSE(scanner.persistentSearch());

    // The launch has already searched, so only a count above this one proves that waking started a
    // new search.
    const int searches = fake.count("scanForScanner");
    logind.prepareForSleep(false);
    serveUntil([&] { return fake.count("scanForScanner") > searches; });
    EXPECT_EQ(scanner.detectStatus(), DetectStatusFound);

    // During a scan neither changes anything.
    scanner.setBusy(true);
    // Emptied after the scan is marked as running, so whatever is recorded from here on could only
    // come from the two signals.
    fake.clearCalls();
    logind.prepareForSleep(true);
    logind.prepareForSleep(false);
    // There is no effect to wait for, so the loop is served for a fixed time, giving both signals
    // a chance to arrive and be ignored.
    ASSERT_TRUE(testsupport::serveMainFor(100ms, platform::kDefaultRunLoopMode));
    EXPECT_TRUE(fake.calls().empty());
    scanner.setBusy(false);
}

TEST_F(AppControllerTest, TheBridgeLinkIsOfferedUntilItServesThisBundleOrIsSilenced)
{
    BackEndMaker maker;
    maker.present = {BackEnd::VH};
    auto controller = launch(maker);
    testsupport::TempDir data;
    // The suite's own data folder, with the bridge linked, comes back after.
    const testsupport::ScopedEnvironment dataHome({{"XDG_DATA_HOME", data.path().c_str()}});
    // An earlier choice to silence the question would hide it here.
    defaults.removeObjectForKey("dontaskagain");
    const std::string link = data.path() + "/ondrel/TWAIN Data Sources/Ondrel Bridge.ds/Contents";

    // A bundle without the bridge offers nothing.
    const std::string bare = data.file("Bare.app");
    std::filesystem::create_directories(bare + "/Contents/Resources");
    controller->bridgeLink().checkBridgeLink(bare);
    EXPECT_TRUE(responder.records().empty());
    // symlink_status looks at the link itself, so even a link that leads nowhere would be noticed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));

    const std::string bundle = data.file("Ondrel.app");
    const std::string bridge = bundle + "/Contents/Resources/Ondrel Bridge.ds/Contents";
    std::filesystem::create_directories(bridge);
    responder.expect({.title = "TWAIN Bridge Installation", .button = 0});  // Yes
    controller->bridgeLink().checkBridgeLink(bundle);
    ASSERT_EQ(responder.records().size(), 1u);
    EXPECT_THAT(responder.records()[0].informativeText,
                testing::EndsWith("\n\nWould you like to install the Ondrel TWAIN Bridge now?"));
    // Answering yes made the link, and it points at the Contents folder inside this very bundle.
    EXPECT_EQ(std::filesystem::read_symlink(link), bridge);
    controller->bridgeLink().checkBridgeLink(bundle);  // it serves this bundle now
    EXPECT_EQ(responder.records().size(), 1u);

    // A link into another copy: offered, declined and silenced for good.
    std::filesystem::remove(link);
    // The target need not exist: the text of the link is enough to show that it belongs to another
    // copy.
    std::filesystem::create_directory_symlink("/opt/Other.app/Contents/Resources/Ondrel Bridge.ds/Contents", link);
    responder.expect({.title = "TWAIN Bridge Installation", .button = 1, .suppress = true});
    controller->bridgeLink().checkBridgeLink(bundle);
    // The link still leads elsewhere, so this second call would ask again if the first had not
    // been silenced; the record count stays at two.
    controller->bridgeLink().checkBridgeLink(bundle);
    ASSERT_EQ(responder.records().size(), 2u);
    EXPECT_THAT(responder.records()[1].informativeText, testing::HasSubstr("already installed by another version"));
    // Declining leaves the other copy's link as it was.
    EXPECT_EQ(std::filesystem::read_symlink(link), "/opt/Other.app/Contents/Resources/Ondrel Bridge.ds/Contents");
}

TEST_F(AppControllerTest, AScannerFoundLaterSetsTheControlsThatFollowItsOwnInterface)
{
    // Declared before the controller and so destroyed after it: the stored values come back once
    // the controller can no longer write over them.
    const apptest::StoredDefaults kept({kProfilesKey, kCurrentProfileKey, kScannerKey});
    defaults.removeObjectForKey(kScannerKey);
    FakeScannerManager* last = nullptr;
    auto controller = std::make_unique<AppController>(ui, [&](BackEnd kind) -> std::unique_ptr<ScannerManager> {
        if (kind != BackEnd::VH)
            return makeScannerManager(kind);
        auto fake = std::make_unique<FakeScannerManager>();
        fake->searchResult = ScanResultError;  // not there at launch
        // Overwritten each time a VH back-end is made, so after a launch that tries one and then
        // makes another to keep, it points at the later one.
        last = fake.get();
        return fake;
    });
    controller->applicationWillFinishLaunching();
    controller->applicationDidFinishLaunching();
    const SettingsWindow& s = ui.settings;
    // The rest of the test makes sense only if the launch found nothing and is still searching, so
    // it stops here otherwise.
    ASSERT_TRUE(controller->scanners().scanController()->persistentSearch());
    EXPECT_TRUE(s.prefShowUI->isHidden());
    EXPECT_TRUE(s.i18nButtonPreview->isEnabled());

    // The profile asks for the scanner's own interface; the scanner that the
    // search then finds has one, and previews through it.
    s.prefShowUI->setState(platform::kStateOn);
    controller->profiles().savePreferences();
    // Both changes go in before the search below, so that the interface is already reported when
    // the scanner is found.
    last->ui = true;
    last->searchResult = ScanResultOK;
    controller->scanners().scanController()->detectScanner();
    ASSERT_TRUE(controller->scanners().isModelReady());
    EXPECT_FALSE(s.prefShowUI->isHidden());
    EXPECT_TRUE(s.prefShowUI->isOn());
    // The same profile now disables the program's own preview button, which was enabled while no
    // scanner interface was known.
    EXPECT_FALSE(s.i18nButtonPreview->isEnabled());
    EXPECT_EQ(responder.unused(), 0u);
}
