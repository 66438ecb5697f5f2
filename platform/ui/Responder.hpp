// Who answers dialogs: the script of a test's Responder, or nobody.
//
// Every alert, panel and window run modally describes itself as a
// DialogRecord and asks for its answer here when it opens. A Responder installed by a test answers from its
// script: the first entry not yet used whose title is the dialog's title
// (an alert's message text, a panel's title). It records every dialog with
// its texts and the answer given. A dialog the script has no entry for is
// unexpected: the responder's unexpected-handler hears of it (a test makes
// that a failure) and the dialog takes its default answer.
//
// Without a responder (a headless run) every dialog takes its default answer
// at once (an alert its first button, a panel OK with its proposed path, a
// window run modally OK) and one line on stderr says so, so that no modal
// session waits for a user who is not there. So does every dialog that opens
// once the program is quitting, with a screen or not.
//
// An entry also says how long the dialog stays open: at once, `after` a
// time on the clock, `when` a condition holds (looked at every 10 ms of the
// loop), or, for sheets, until the program ends it itself (`leaveOpen`).
// Meanwhile the main loop runs as it would under a real dialog.
//
// With a screen, a presenter shows the dialogs that no installed responder
// answers to the person at it (DialogPresenter below), and each dialog closes
// with the answer the person gives. Each dialog shown to the person is
// posted first as kDialogWillPresentNotification (userInfo: its title as a
// std::string) on the default notification centre, so that a program that
// others wait for can tell them a question waits for its user.
//
// Threads: install, script and read on the main thread; dialogs ask on the
// main thread (they move there themselves).

#ifndef ONDREL_PLATFORM_UI_RESPONDER_HPP
#define ONDREL_PLATFORM_UI_RESPONDER_HPP

#include "platform/foundation/Clock.hpp"
#include "platform/ui/TextMetrics.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class View;
class Window;

constexpr const char* kDialogWillPresentNotification = "dialog-will-present";

enum class DialogKind { Alert, SavePanel, OpenPanel, FontPanel, Window };

struct DialogRecord {
    DialogKind kind = DialogKind::Alert;
    std::string title;                 // an alert's message text, a panel's or window's title
    std::string informativeText;       // an alert's informative text, a panel's message
    std::vector<std::string> buttons;  // an alert's buttons in order; a panel's prompt
    int escapeButton = -1;             // an alert's button that Escape presses; -1 none
    bool showsSuppressionButton = false;
    std::shared_ptr<View> accessoryView;  // alerts and panels: the program's view among the dialog's own
    bool sheet = false;
    std::weak_ptr<Window> parent;      // a sheet's window, which it holds alone; none: the whole application
    std::string proposedPath;          // panels: folder and proposed name
    // Open panels: what may be chosen; the extensions offered (none: any file).
    bool choosesFiles = true;
    bool choosesDirectories = false;
    bool multipleSelection = false;
    std::vector<std::string> fileTypes;

    // The answer given.
    int code = 0;  // alerts 1000 + the button's index; panels and windows kModalResponseOK or Cancel
    bool suppressed = false;
    std::vector<std::string> paths;
    std::optional<FontSpec> font;
    bool expected = true;  // false: no entry of the script answered it
};

// Every member has an initializer, so a test names only what it needs:
// {.title = "Paper jam", .button = 1}.
struct DialogAnswer {
    std::string title{};  // the dialog it answers
    // Alerts: the index of the button pressed (0 is the first, code 1000).
    // Panels and windows: 0 OK, 1 Cancel.
    int button = 0;
    bool suppress = false;            // the suppression checkbox is ticked
    std::vector<std::string> paths{};  // panels: the choice; empty takes the proposed path
    std::optional<FontSpec> font{};    // the font panel: the font chosen
    // A window run modally: what the user does in it (type into its fields,
    // press its buttons) before the session ends with the code above, unless
    // that already ended it.
    std::function<void(Window& window)> act{};
    Clock::duration after{0};          // stays open this long
    std::function<bool()> when{};      // or until this holds
    bool leaveOpen = false;           // sheets: the program ends it
};

// Shows dialogs to a person. present() returns at once; `answered` is
// called on the main thread with what the person chose (an alert's button,
// 0 OK or 1 Cancel with the paths of a panel, a font), and not at all for a
// dialog that closes otherwise (a window run modally whose own buttons end
// its session).
class DialogPresenter
{
public:
    virtual ~DialogPresenter() = default;
    virtual void present(const DialogRecord& dialog, const std::shared_ptr<Window>& window,
                         std::function<void(const DialogAnswer& answer)> answered) = 0;
};

class Responder
{
public:
    using Unexpected = std::function<void(const std::string& what)>;

    // Installs the responder; one at a time (a second aborts). Main thread.
    explicit Responder(Unexpected onUnexpected = {});
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // Adds an entry to the script.
    Responder& expect(DialogAnswer answer);
    std::vector<DialogRecord> records() const;
    // Entries no dialog has used yet.
    std::size_t unused() const;

    // Whether a responder is installed; false in a headless run, where every
    // dialog takes its default answer.
    static bool isInstalled();

    // The answer for a dialog opening now, from the installed responder or
    // by default; completes `dialog` with the answer and records it.
    static DialogAnswer answer(DialogRecord& dialog);
    // Calls `close` on the main loop, in its common modes, when the answer
    // says the dialog closes: at once, after its time, or once its condition
    // holds; never for an answer that leaves the dialog open.
    static void closeWhenDue(const DialogAnswer& answer, std::function<void()> close);

    // The presenter of a screen; null when there is none. Not owned. Main thread.
    static void setPresenter(DialogPresenter* presenter);
    // Whether a dialog opening now is shown to a person: a presenter is set,
    // no responder is installed and the program is not quitting.
    static bool presents();
    using Close = std::function<void(const DialogRecord& dialog, const DialogAnswer& answer)>;
    // Asks for the answer of a dialog opening now: from the person through
    // the presenter, or as answer() gives it. `close` gets the completed
    // record when the dialog closes (timed as closeWhenDue() says).
    // `window` is the dialog's window, or the window run modally.
    static void ask(DialogRecord dialog, const std::shared_ptr<Window>& window, Close close);

private:
    struct Entry {
        DialogAnswer answer;
        bool used = false;
    };

    mutable std::mutex lock;
    Unexpected onUnexpected;
    std::vector<Entry> script;
    std::vector<DialogRecord> seen;
};

}  // namespace platform

#endif
