// Windows, panels, drawers, the virtual screen, the application's window
// order and launch hooks; tab, text and token views.

#include "platform/ui/Application.hpp"
#include "platform/ui/TextViews.hpp"
#include "platform/ui/Window.hpp"

#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Pasteboard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace platform;
using testing::ElementsAre;

// Drives windows, panels, drawers, the application object and the text views straight from test
// code and checks the state they report. The shared application, the main run loop and the default
// notification center outlive each test, so windows are taken off the screen again and the
// delegate is cleared after use. A modal session blocks its caller, so whatever is to end it has
// to be queued on the main run loop before the session starts.
TEST(Window, OrderKeyStateAndClosing)
{
    auto settings = std::make_shared<Window>(Rect{0, 0, 600, 400}, "Ondrel");
    auto progress = std::make_shared<Panel>(Rect{0, 0, 448, 150});
    settings->makeKeyAndOrderFront();
    progress->orderFront();
    // The list runs from front to back: the panel was ordered in last and leads it, although the
    // settings window is still the key one.
    EXPECT_THAT(Application::shared().orderedWindows(), ElementsAre(progress, settings));
    EXPECT_TRUE(settings->isKeyWindow());
    progress->makeKeyAndOrderFront();
    EXPECT_TRUE(progress->isKeyWindow());

    // The panel refuses its close box while it runs modal; the settings
    // window closes, posting will-close first.
    bool modal = true;
    // The handler captures the flag by reference, so clearing it further down lets the same panel
    // close without a new handler.
    progress->setShouldClose([&](Window&) { return !modal; });
    EXPECT_FALSE(progress->performClose());
    EXPECT_TRUE(progress->isVisible());
    int willClose = 0;
    // The observer names the settings window as sender, so the panel's own closing later on is not
    // meant for it.
    ObserverToken token = NotificationCenter::defaultCenter().addObserver(
        kWindowWillCloseNotification, settings.get(), [&](const Notification&) {
            ++willClose;
            EXPECT_TRUE(settings->isVisible());  // still on screen while it is told
        });
    EXPECT_TRUE(settings->performClose());
    EXPECT_EQ(willClose, 1);
    EXPECT_FALSE(settings->isVisible());
    modal = false;
    EXPECT_TRUE(progress->performClose());
    EXPECT_TRUE(Application::shared().orderedWindows().empty());
    EXPECT_EQ(Application::shared().keyWindow(), nullptr);
}

TEST(Window, FramesOnTheVirtualScreenAndTheViewTree)
{
    EXPECT_EQ(Screen::frame(), (Rect{0, 0, 1440, 900}));
    auto panel = std::make_shared<Panel>(Rect{0, 0, 448, 150});
    panel->center();
    // Across, (1440 - 448) / 2 gives 496. The expected 364 is 11 less than the exact middle, (900
    // - 150) / 2 = 375, so center() does not simply halve the free height.
    EXPECT_EQ(panel->frame(), (Rect{496, 364, 448, 150}));
    panel->setFrameOrigin({20.5, 30});
    EXPECT_EQ(panel->frame().origin(), (Point{20.5, 30}));

    auto content = std::make_shared<View>(Rect{0, 0, 448, 150});
    auto button = std::make_shared<Button>(ButtonType::Push, "Cancel");
    button->setTag(7);
    content->addSubview(button);
    panel->setContentView(content);
    // The button joined the content view before the panel took that view, so its window cannot
    // have been settled when it was added.
    EXPECT_EQ(button->window(), panel);
    EXPECT_EQ(content->viewWithTag(7), button);
    EXPECT_EQ(button->superview(), content);
    button->removeFromSuperview();
    EXPECT_TRUE(content->subviews().empty());
    // The test still holds the button, so it outlives its removal and must no longer report the
    // panel.
    EXPECT_EQ(button->window(), nullptr);

    auto field = std::make_shared<View>();
    panel->makeFirstResponder(field);
    EXPECT_EQ(panel->firstResponder(), field);
}

TEST(Window, TheContentViewFillsTheWindowAndKeysPressItsButtons)
{
    auto panel = std::make_shared<Panel>(Rect{100, 100, 360, 240}, "Select Source");
    auto content = std::make_shared<View>();  // no frame of its own, as a nib leaves it
    int selected = 0, cancelled = 0, covered = 0;
    // Each handler keeps a reference to its counter, so the counters have to live as long as the
    // buttons can be pressed.
    const auto counting = [](int& count) { return [&count](Control&) { ++count; }; };
    // A default button in a hidden group comes first in the tree but is not shown.
    auto group = std::make_shared<View>(Rect{0, 0, 100, 50});
    auto hidden = std::make_shared<Button>(ButtonType::Push, "Hidden");
    hidden->setKeyEquivalent("\r");
    hidden->setAction(counting(covered));
    group->addSubview(hidden);
    // Only the group is hidden, not the button in it, so the search for a key's button has to pass
    // over hidden parents with everything they hold.
    group->setHidden(true);
    auto select = std::make_shared<Button>(ButtonType::Push, "Select");
    select->setKeyEquivalent("\r");
    select->setAction(counting(selected));
    auto cancel = std::make_shared<Button>(ButtonType::Push, "Cancel");
    cancel->setKeyEquivalent("\x1b");
    cancel->setAction(counting(cancelled));
    for (const auto& view : std::initializer_list<std::shared_ptr<View>>{group, select, cancel})
        content->addSubview(view);
    panel->setContentView(content);
    // The view takes the window's size but not its position: the origin is (0, 0), not (100, 100).
    EXPECT_EQ(content->frame(), (Rect{0, 0, 360, 240}));

    // With Select disabled, the hidden button is the only other one that answers Return. A false
    // result therefore also shows that the hidden one does not step in.
    select->setEnabled(false);
    EXPECT_FALSE(panel->performKeyEquivalent("\r")) << "a disabled button takes no key";
    select->setEnabled(true);
    EXPECT_TRUE(panel->performKeyEquivalent("\r"));
    EXPECT_TRUE(panel->performKeyEquivalent("\x1b"));
    EXPECT_FALSE(panel->performKeyEquivalent("a"));
    EXPECT_FALSE(panel->performKeyEquivalent(""));
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(covered, 0);
}

TEST(Window, DrawersOpenOnlyOnAParent)
{
    Drawer drawer({300, 0}, RectEdge::MinX);
    // Without a parent window, open() leaves the drawer closed.
    drawer.open();
    EXPECT_FALSE(drawer.isOpen());
    auto savePanel = std::make_shared<Panel>();
    drawer.setParentWindow(savePanel);
    drawer.setContentView(std::make_shared<View>());
    drawer.open();
    EXPECT_TRUE(drawer.isOpen());
    drawer.close();
    drawer.setParentWindow(nullptr);
    EXPECT_FALSE(drawer.isOpen());
    EXPECT_EQ(drawer.preferredEdge(), RectEdge::MinX);
}

// Terminating ends the modal session and the application-modal sheet that
// are up (each answers "abort"), and the delegate hears of it only once
// run() has left its loop: after the launch that was under way, outside the
// session. The termination is the process's only one, so one test shows it all.
TEST(Application, LaunchHooksRunAndTerminate)
{
    // Callbacks, the sheet's answer and the session's answer all go into one list, so a single
    // comparison at the end checks their order against each other.
    struct Delegate : ApplicationDelegate {
        std::vector<std::string> calls;
        void applicationWillFinishLaunching() override { calls.push_back("will finish"); }
        void applicationDidFinishLaunching() override
        {
            calls.push_back("did finish");
            Application& app = Application::shared();
            auto sheet = std::make_shared<Panel>();
            // Nothing in this test ends the sheet, so only the termination can call its handler.
            app.beginSheet(sheet, nullptr, [this](int code) { calls.push_back("sheet ended " + std::to_string(code)); });
            // Terminating from the launch's own dialog, as SIGTERM does.
            RunLoop::main().perform([] { Application::shared().terminate(); }, kCommonRunLoopModes);
            auto chooser = std::make_shared<Panel>();
            // This call blocks until the queued terminate() runs inside the session. The argument
            // is evaluated before push_back, so the sheet's entry, added meanwhile, comes ahead of
            // this one.
            calls.push_back("session ended " + std::to_string(app.runModalSession(chooser)));
            chooser->orderOut();
            calls.push_back(app.isModal() ? "still modal" : "launch goes on");
        }
        void applicationWillTerminate() override { calls.push_back("will terminate"); }
        bool applicationShouldHandleReopen(bool visible) override
        {
            calls.push_back(visible ? "reopen with windows" : "reopen without windows");
            return false;
        }
        void applicationOpenFiles(const std::vector<std::string>& paths) override { calls.push_back("open " + paths[0]); }
    } delegate;
    Application& app = Application::shared();
    // A window left on screen by another test would turn the later answer into "reopen with
    // windows".
    for (const auto& window : app.orderedWindows())
        window->orderOut();
    app.setDelegate(&delegate);
    // run() returns after termination instead of ending the process, which lets the checks below
    // look at the application afterwards.
    app.run();
    EXPECT_TRUE(app.hasFinishedLaunching());
    EXPECT_TRUE(app.isTerminating());
    // The false comes from the delegate, whose answer reopen() passes on.
    EXPECT_FALSE(app.reopen());
    app.openFiles({"/tmp/page.tif"});
    app.activate(true);
    EXPECT_EQ(app.activationCount(), 1);
    const std::string abort = std::to_string(kModalResponseAbort);
    EXPECT_THAT(delegate.calls, ElementsAre("will finish", "did finish", "sheet ended " + abort,
                                            "session ended " + abort, "launch goes on", "will terminate",
                                            "reopen without windows", "open /tmp/page.tif"));
    // The delegate is a local object and the application outlives it, so the pointer must be
    // cleared before this scope ends.
    app.setDelegate(nullptr);
}

TEST(Application, ModalSessionsNestAndStopInnermostFirst)
{
    Application& app = Application::shared();
    auto outer = std::make_shared<Panel>();
    auto inner = std::make_shared<Panel>();
    std::vector<std::string> log;
    // Queued before the outer session starts, this block runs inside it and opens the inner
    // session from there.
    RunLoop::main().perform([&] {
        log.push_back(std::string("outer runs in ") + std::string(app.eventMode()));
        RunLoop::main().perform([&] {
            // The outer session is asked to stop first, but ends only after
            // the inner one.
            app.stopModal(*outer, 7);
            // Without a window named, the call stops the innermost session, which returns 3. The
            // outer one then ends with the 7 it was given earlier.
            app.stopModal(3);
        });
        log.push_back("inner answered " + std::to_string(app.runModalSession(inner)));
    });
    EXPECT_FALSE(app.isModal());
    const int code = app.runModalSession(outer);
    EXPECT_EQ(code, 7);
    EXPECT_THAT(log, ElementsAre("outer runs in modal-panel", "inner answered 3"));
    EXPECT_FALSE(app.isModal());
    EXPECT_EQ(app.eventMode(), "default");
    outer->orderOut();
    inner->orderOut();
}

TEST(TextViews, TabsRunsAndTokens)
{
    // The settings window's tabs: the first is taken out while the bridge
    // scans and put back afterwards.
    TabView tabs;
    auto filing = std::make_shared<TabViewItem>(TabViewItem{"filing", "Filing", nullptr});
    auto scanner = std::make_shared<TabViewItem>(TabViewItem{"scanner", "Scanner", nullptr});
    tabs.addItem(filing);
    tabs.addItem(scanner);
    // The first item added becomes the selected one without a call to select it.
    EXPECT_EQ(tabs.indexOfSelectedItem(), 0);
    tabs.removeItem(filing);
    EXPECT_EQ(tabs.itemAt(0), scanner);
    // Removing the selected tab passes the selection to the tab that moves into its place, here
    // the scanner's.
    EXPECT_EQ(tabs.indexOfSelectedItem(), 0);
    tabs.insertItem(filing, 0);
    EXPECT_TRUE(tabs.selectItemAt(0));
    EXPECT_EQ(tabs.itemAt(tabs.indexOfSelectedItem()), filing);
    // With two tabs the valid indexes are 0 and 1, so 2 is refused.
    EXPECT_FALSE(tabs.selectItemAt(2));

    // The scanner information: bold keys and plain values under two tab stops.
    TextView info;
    // In each line the first tab ends the key at 120 and the second starts the value at 120.01.
    // The tiny step keeps the two stops distinct and in rising order.
    info.setContent({{"\tVendor:", FontSpec::boldSystem(11)}, {"\tACME\n", FontSpec::system(11)}},
                    {{TabStop::Alignment::Right, 120}, {TabStop::Alignment::Left, 120.01}});
    EXPECT_EQ(info.string(), "\tVendor:\tACME\n");
    EXPECT_TRUE(info.runs()[0].font.bold);
    EXPECT_EQ(info.tabStops()[1].location, 120.01);

    TokenField field;
    int changes = 0;
    field.setAction([&](Control&) { ++changes; });
    const std::vector<TokenFieldItem> name{{TokenFieldItem::Kind::Text, "Scan-"}, {TokenFieldItem::Kind::Token, "Seq# (001)"}};
    // edit() stores the items and also fires the action, once for the whole list, so the action
    // has to be set beforehand.
    field.edit(name);
    EXPECT_EQ(field.objectValue(), name);
    EXPECT_EQ(changes, 1);
    field.setTokenizingCharacters("\n");
    EXPECT_EQ(field.tokenizingCharacters(), "\n");
}

TEST(Pasteboard, OffersOnlyTheDeclaredTypes)
{
    Pasteboard board;
    board.declareTypes({"VHOndrelTokens", kPasteboardTypeString});
    // The length is given because the data begins with a zero byte, at which a plain C string
    // would end: one zero and five letters make 6.
    EXPECT_TRUE(board.setData("VHOndrelTokens", std::string("\0token", 6)));
    EXPECT_FALSE(board.setData("public.png", "x"));
    EXPECT_EQ(board.data("VHOndrelTokens"), std::string("\0token", 6));
    EXPECT_EQ(board.string(), std::nullopt);  // declared, not set
    // Setting a string replaces the earlier declaration, so the token type and its data are gone
    // afterwards.
    board.setString("Scan-");
    EXPECT_EQ(board.types(), std::vector<std::string>{kPasteboardTypeString});
    EXPECT_EQ(board.string(), "Scan-");
    EXPECT_EQ(board.data("VHOndrelTokens"), std::nullopt);
}

// GoogleTest runs suites whose names end in DeathTest ahead of the others, so the child process
// starts before other tests have changed shared state.
TEST(InterfaceDeathTest, StructureChangesOffTheMainThreadAbort)
{
    auto view = std::make_shared<View>();
    // The thread is started inside the statement, so the abort happens in the death test's child
    // process and the suite carries on.
    EXPECT_DEATH(std::thread([&] { view->addSubview(std::make_shared<View>()); }).join(),
                 "adding a subview happens on the main thread only");
}
