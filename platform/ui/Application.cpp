// The application object: delegate hooks, windows on screen, modality.

#include "platform/ui/Application.hpp"

#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/ui/Responder.hpp"

#include <algorithm>

namespace platform {

// Keeps the launch and quit sequence, the front-to-back window order and the modal state, which
// decides the run loop mode that run() serves. A modal session nests a loop of its own and lives
// on that call's stack, with sessions pointing to it; stopping it only sets its code and flag. A
// sheet has no loop: it is a record whose completion is called when it ends. Whatever stops a
// session or changes the sheets then calls modeChanged(), so that a waiting loop tests its
// condition again.
struct Application::ModalSession {
    const Window* window;
    int code = kModalResponseStop;
    bool stopped = false;
};

Application::Application() : menuBar(std::make_shared<Menu>()) {}

Application& Application::shared()
{
    static Application* const application = new Application;  // lives as long as the process
    return *application;
}

// The delegate is not deleted here: it must outlive its use or be replaced by null first.
void Application::setDelegate(ApplicationDelegate* delegate)
{
    requireMainThread("setting the application's delegate");
    appDelegate = delegate;
}

void Application::finishLaunching()
{
    requireMainThread("launching the application");
    if (launched)
        return;
    if (appDelegate)
        appDelegate->applicationWillFinishLaunching();
    // Set before the second hook, so a delegate that calls finishLaunching() or run() from there
    // does not launch twice.
    launched = true;
    if (appDelegate)
        appDelegate->applicationDidFinishLaunching();
}

void Application::run()
{
    // A delegate may call terminate() while launching; the loop is then skipped, but
    // applicationWillTerminate still runs.
    finishLaunching();
    // Each run returns after a handled source, so a change of mode (a modal
    // sheet coming or going) or terminate() is seen at once.
    while (!terminating)
        RunLoop::main().runMode(eventMode(), Clock::duration::max(), true);
    if (appDelegate)
        appDelegate->applicationWillTerminate();
}

void Application::terminate()
{
    // Sessions and sheets are used without a lock, so another thread passes the call on to the
    // main thread.
    if (!isMainThread()) {
        performOnMainThread([this] { terminate(); }, true);
        return;
    }
    // Only the first call goes on; one made from a sheet's completion below returns here.
    if (terminating.exchange(true))
        return;
    for (ModalSession* session : sessions) {
        // A session already stopped, whose loop has not returned yet, keeps its own code.
        if (!session->stopped) {
            session->code = kModalResponseAbort;
            session->stopped = true;
        }
    }
    // Sheets modal to the whole application end too: whoever waits for
    // their answer hears kModalResponseAbort.
    std::vector<std::shared_ptr<Window>> modalSheets;
    // Gathered first because endSheet erases from sheets and its completion may change them
    // further. A sheet that an earlier completion has already ended is ignored by endSheet.
    for (const Sheet& sheet : sheets)
        if (sheet.applicationModal)
            modalSheets.push_back(sheet.window);
    for (const auto& sheet : modalSheets)
        endSheet(*sheet, kModalResponseAbort);
    modeChanged();
}

void Application::modeChanged()
{
    // The empty task is there to be handled: runMode waits without a time limit and returns after
    // a handled source, which lets its caller look at the flags and the mode again.
    RunLoop::main().perform([] {}, kCommonRunLoopModes);
}

int Application::runModal(const std::shared_ptr<Window>& window)
{
    requireMainThread("running a modal session");
    DialogRecord dialog;
    dialog.kind = DialogKind::Window;
    dialog.title = window->title();
    std::weak_ptr<Window> weak = window;
    // The question is put before the loop starts, since runModalSession returns only when the
    // session has stopped. The weak pointer lets an answer that comes after the window is gone be
    // dropped.
    Responder::ask(std::move(dialog), window, [weak](const DialogRecord& done, const DialogAnswer& given) {
        const auto w = weak.lock();
        if (!w)
            return;
        // The act goes first so that it can end the session with its own code. Naming the window
        // below keeps the answer from stopping another window's session nested inside this one.
        if (given.act)
            given.act(*w);
        shared().stopModal(*w, done.code);  // nothing when the act already ended it
    });
    return runModalSession(window);
}

int Application::runModalSession(const std::shared_ptr<Window>& window)
{
    requireMainThread("running a modal session");
    ModalSession session{window.get()};
    // The pointer is to a local, so it must leave sessions before this function returns. Sessions
    // nest: if A runs B and A is stopped first, A's call still returns only after B's loop has
    // ended.
    sessions.push_back(&session);
    window->makeKeyAndOrderFront();
    while (!session.stopped)
        RunLoop::main().runMode(kModalPanelRunLoopMode, Clock::duration::max(), true);
    std::erase(sessions, &session);
    modeChanged();
    return session.code;
}

void Application::stopModal(int code)
{
    requireMainThread("stopping a modal session");
    if (sessions.empty())
        return;
    // Stops the innermost session. A second call before its loop returns replaces the code.
    sessions.back()->code = code;
    sessions.back()->stopped = true;
    modeChanged();
}

void Application::stopModal(const Window& window, int code)
{
    requireMainThread("stopping a modal session");
    for (ModalSession* session : sessions) {
        // Takes the outermost session of this window not yet stopped, and leaves a code already
        // given alone.
        if (session->window == &window && !session->stopped) {
            session->code = code;
            session->stopped = true;
            modeChanged();
            return;
        }
    }
}

bool Application::isModal() const
{
    // A sheet with a parent does not count, so the main loop stays in the default mode for it.
    return !sessions.empty() || std::any_of(sheets.begin(), sheets.end(), [](const Sheet& s) { return s.applicationModal; });
}

bool Application::runsModalSession(const Window& window) const
{
    return std::any_of(sessions.begin(), sessions.end(), [&](const ModalSession* s) { return s->window == &window; });
}

std::string_view Application::eventMode() const
{
    return isModal() ? kModalPanelRunLoopMode : kDefaultRunLoopMode;
}

void Application::beginSheet(const std::shared_ptr<Window>& sheet, const std::shared_ptr<Window>& parent,
                             std::function<void(int)> completion)
{
    requireMainThread("beginning a sheet");
    if (!sheet || isSheetUp(*sheet))
        return;
    // A sheet begun without a parent is modal to the whole application. That is settled here, so a
    // parent destroyed later does not change it.
    sheets.push_back(Sheet{sheet, parent, parent == nullptr, std::move(completion)});
    sheet->makeKeyAndOrderFront();
    modeChanged();
}

void Application::endSheet(const Window& sheet, int code)
{
    requireMainThread("ending a sheet");
    const auto found = std::find_if(sheets.begin(), sheets.end(), [&](const Sheet& s) { return s.window.get() == &sheet; });
    if (found == sheets.end())
        return;
    // Moved out and erased before any other call, since orderOut or the completion may begin or
    // end sheets and invalidate found. A repeated endSheet then finds nothing, so the completion
    // runs once.
    Sheet ended = std::move(*found);
    sheets.erase(found);
    ended.window->orderOut();
    modeChanged();
    if (ended.completion)
        ended.completion(code);
}

bool Application::isSheetUp(const Window& sheet) const
{
    return std::any_of(sheets.begin(), sheets.end(), [&](const Sheet& s) { return s.window.get() == &sheet; });
}

std::shared_ptr<Window> Application::sheetParent(const Window& sheet) const
{
    const auto found = std::find_if(sheets.begin(), sheets.end(), [&](const Sheet& s) { return s.window.get() == &sheet; });
    // Null for a sheet that is not up, one begun without a parent, or one whose parent is gone.
    return found == sheets.end() ? nullptr : found->parent.lock();
}

std::vector<std::shared_ptr<Window>> Application::orderedWindows() const
{
    std::vector<std::shared_ptr<Window>> windows;
    for (const auto& w : order) {
        if (auto window = w.lock())
            windows.push_back(std::move(window));
    }
    return windows;
}

std::shared_ptr<Window> Application::keyWindow() const
{
    return key.lock();
}

void Application::placeFront(Window& window, bool makeKey)
{
    // Removing the window first keeps it in the list once: A, B, C with C placed in front becomes
    // C, A, B. Windows already destroyed are dropped as well.
    std::erase_if(order, [&](const auto& w) { return w.expired() || w.lock().get() == &window; });
    order.insert(order.begin(), window.weak_from_this());
    if (makeKey)
        key = window.weak_from_this();
}

void Application::takeOff(Window& window)
{
    // Destroyed windows go too, so the front entry taken below is a living one.
    std::erase_if(order, [&](const auto& w) { return w.expired() || w.lock().get() == &window; });
    if (key.lock().get() == &window) {
        // The front window that remains becomes key, as on the platform.
        key.reset();
        if (!order.empty())
            key = order.front();
    }
}

void Application::activate(bool /*ignoringOtherApps*/)
{
    requireMainThread("activating the application");
    // Only counted: window order and key window stay as they are.
    ++activations;
}

void Application::openFiles(const std::vector<std::string>& paths)
{
    requireMainThread("opening files");
    if (appDelegate)
        appDelegate->applicationOpenFiles(paths);
}

bool Application::reopen()
{
    requireMainThread("reopening the application");
    const bool hasVisibleWindows = !orderedWindows().empty();
    // Without a delegate the answer is true, whether or not windows are on screen.
    return appDelegate ? appDelegate->applicationShouldHandleReopen(hasVisibleWindows) : true;
}

std::shared_ptr<Menu> Application::dockMenu()
{
    requireMainThread("asking for the dock menu");
    return appDelegate ? appDelegate->applicationDockMenu() : nullptr;
}

}  // namespace platform
