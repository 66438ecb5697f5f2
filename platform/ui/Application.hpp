// The application object: its delegate's launch and termination hooks, the
// windows on screen, modal sessions and sheets, and the menus.
//
// Modality: runModal() runs a nested main loop in "modal-panel" until
// stopModal() or abortModal() ends that session. A window run modally is a
// dialog like any other: a test's Responder answers it (and may act in it
// first), and a headless run answers OK at once, so no session waits for a
// user who is not there. A sheet begun without a
// parent window is modal to the whole application: while one is up, run()
// serves "modal-panel" instead of "default", so timers scheduled in the
// default mode alone wait (the progress panel relies on that). A sheet on a
// parent window is modal to that window only. endSheet() takes a sheet down
// and calls its completion with the code.
//
// Quitting: terminate() ends every modal session running at that moment and
// every sheet modal to the whole application (each answers
// kModalResponseAbort), so a dialog nobody answers never keeps the program
// from ending. The delegate hears of it when run() has left its loop: not
// inside whatever the main thread was running, such as a dialog another
// thread waits for (its termination may wait for that thread), nor inside
// the launch (its termination sees what the launch set up, such as the
// settings it loaded). Dialogs that open after it are answered as in a
// headless run (Responder.hpp).
//
// Threads: everything here happens on the main thread, except terminate(),
// which may be called from any thread.

#ifndef ONDREL_PLATFORM_UI_APPLICATION_HPP
#define ONDREL_PLATFORM_UI_APPLICATION_HPP

#include "platform/ui/Menu.hpp"
#include "platform/ui/Window.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The answers of modal sessions and panels.
constexpr int kModalResponseOK = 1;
constexpr int kModalResponseCancel = 0;
constexpr int kModalResponseStop = -1000;
constexpr int kModalResponseAbort = -1001;

// What the application tells its delegate; every hook has a default.
class ApplicationDelegate
{
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationWillFinishLaunching() {}
    virtual void applicationDidFinishLaunching() {}
    virtual void applicationWillTerminate() {}
    // The user opens the application again (its icon): true to let the
    // platform show its windows.
    virtual bool applicationShouldHandleReopen(bool /*hasVisibleWindows*/) { return true; }
    virtual std::shared_ptr<Menu> applicationDockMenu() { return nullptr; }
    // Documents opened with the application (file manager, drops on its icon).
    virtual void applicationOpenFiles(const std::vector<std::string>& /*paths*/) {}
};

class Application
{
public:
    static Application& shared();

    // The delegate is not owned; it must outlive its use.
    void setDelegate(ApplicationDelegate* delegate);
    ApplicationDelegate* delegate() const { return appDelegate; }

    // Tells the delegate launching will finish and did finish; once.
    void finishLaunching();
    bool hasFinishedLaunching() const { return launched; }
    // finishLaunching(), then serves the main run loop until terminate(),
    // and tells the delegate that the application terminates.
    void run();
    // Ends the modal sessions and application-modal sheets that run, and
    // makes run() return, telling the delegate. Any thread.
    void terminate();
    bool isTerminating() const { return terminating; }

    // Runs a modal session for the window (ordered front as key) in a
    // nested "modal-panel" run, and answers the code it was stopped with.
    // The window's title names it to the Responder.
    int runModal(const std::shared_ptr<Window>& window);
    // The same session without asking the Responder: for dialogs that have
    // asked it themselves.
    int runModalSession(const std::shared_ptr<Window>& window);
    // Ends the innermost session with `code`, or abortModal's
    // kModalResponseAbort; nothing when no session runs.
    void stopModal(int code = kModalResponseStop);
    void abortModal() { stopModal(kModalResponseAbort); }
    // Ends the session of that window wherever it is in the stack; it
    // returns once the sessions inside it have ended.
    void stopModal(const Window& window, int code);
    // A modal session runs or an application-modal sheet is up.
    bool isModal() const;
    // A modal session runs for that window.
    bool runsModalSession(const Window& window) const;
    // The mode run() serves now: "modal-panel" while modal, else "default".
    std::string_view eventMode() const;

    // Shows `sheet` attached to `parent`, or application-modal without one;
    // the completion gets endSheet()'s code. A sheet already up is left as it is.
    void beginSheet(const std::shared_ptr<Window>& sheet, const std::shared_ptr<Window>& parent,
                    std::function<void(int code)> completion);
    // Takes the sheet down and calls its completion; nothing when it is not up.
    void endSheet(const Window& sheet, int code);
    bool isSheetUp(const Window& sheet) const;
    // The window a sheet that is up is attached to; null for an
    // application-modal sheet, a sheet not up, or a parent already gone.
    std::shared_ptr<Window> sheetParent(const Window& sheet) const;

    // Windows on screen, front first, and the key window (null when none).
    std::vector<std::shared_ptr<Window>> orderedWindows() const;
    std::shared_ptr<Window> keyWindow() const;
    std::shared_ptr<Menu> mainMenu() const { return menuBar; }

    // Whether no window of this process is ever put on a screen (started
    // with --headless, or without a display): what only a window shows need
    // not be made. False by default, so a model without a presenter (a
    // test's) behaves as it does on a screen. Main thread.
    void setHeadless(bool value) { headless = value; }
    bool isHeadless() const { return headless; }

    // Brings the application to the front; counted, so tests can see it.
    void activate(bool ignoringOtherApps);
    int activationCount() const { return activations; }

    // Requests of the platform, passed to the delegate.
    void openFiles(const std::vector<std::string>& paths);
    bool reopen();
    std::shared_ptr<Menu> dockMenu();

private:
    friend class Window;
    struct ModalSession;
    struct Sheet {
        std::shared_ptr<Window> window;  // held while up: its maker may let go
        std::weak_ptr<Window> parent;
        bool applicationModal;
        std::function<void(int code)> completion;
    };

    Application();
    void placeFront(Window& window, bool makeKey);
    void takeOff(Window& window);
    // Makes a run() waiting in the old mode look at the mode again.
    void modeChanged();

    ApplicationDelegate* appDelegate = nullptr;
    bool launched = false;

    bool headless = false;
    std::atomic<bool> terminating{false};
    int activations = 0;
    std::vector<std::weak_ptr<Window>> order;  // front first
    std::weak_ptr<Window> key;
    std::vector<ModalSession*> sessions;  // innermost last
    std::vector<Sheet> sheets;
    const std::shared_ptr<Menu> menuBar;
};

}  // namespace platform

#endif
