// Answers to dialogs: a script, or the default answer of a headless run.

#include "platform/ui/Responder.hpp"

#include "platform/foundation/Contract.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Timer.hpp"
#include "platform/foundation/Verbosity.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Dialogs.hpp"

#include <algorithm>
#include <atomic>

namespace platform {

namespace {

// Not owned: a Responder enters itself in its constructor and clears this in its destructor.
// Atomic, so isInstalled() needs no lock.
std::atomic<Responder*> installed{nullptr};
DialogPresenter* screenPresenter = nullptr;  // main thread

const char* kindName(DialogKind kind)
{
    switch (kind) {
    case DialogKind::Alert:
        return "alert";
    case DialogKind::SavePanel:
        return "save panel";
    case DialogKind::OpenPanel:
        return "open panel";
    case DialogKind::FontPanel:
        return "font panel";
    case DialogKind::Window:
        return "window";
    }
    return "dialog";  // unreachable while every kind is listed above
}

bool isPanel(DialogKind kind)
{
    return kind == DialogKind::SavePanel || kind == DialogKind::OpenPanel;
}

// Dialogs that answer OK or Cancel.
bool answersOkOrCancel(DialogKind kind)
{
    return isPanel(kind) || kind == DialogKind::Window;
}

// How often a dialog kept open until a condition holds looks at it.
constexpr Clock::duration kConditionInterval = std::chrono::milliseconds(10);

// Fills in the answer's result on the record: the code, and for panels the
// paths (the proposed one when the answer names none).
void complete(DialogRecord& dialog, const DialogAnswer& answer)
{
    // Panels and windows turn button 0 into OK and any other into Cancel; an alert adds the index
    // to its base, so button 1 gives 1001. A font panel ends with OK even when no font was chosen.
    if (answersOkOrCancel(dialog.kind)) {
        dialog.code = answer.button == 0 ? kModalResponseOK : kModalResponseCancel;
        // Paths are filled in only on OK. An answer without paths yields a list holding the
        // proposed path, so the list is not empty after OK.
        if (isPanel(dialog.kind) && dialog.code == kModalResponseOK)
            dialog.paths = answer.paths.empty() ? std::vector<std::string>{dialog.proposedPath} : answer.paths;
    } else if (dialog.kind == DialogKind::Alert) {
        dialog.code = kAlertFirstButtonReturn + answer.button;
    } else {
        dialog.code = kModalResponseOK;
    }
    // A ticked box counts only if the dialog shows one.
    dialog.suppressed = answer.suppress && dialog.showsSuppressionButton;
    dialog.font = answer.font;
}

// Everything but the title keeps its initial value: button 0, no paths, no delay and no condition.
// complete() turns that into the first button or OK, and closeWhenDue() closes the dialog at once.
DialogAnswer defaultAnswer(const DialogRecord& dialog)
{
    DialogAnswer answer;
    answer.title = dialog.title;
    return answer;
}

}  // namespace

Responder::Responder(Unexpected handler) : onUnexpected(std::move(handler))
{
    requireMainThread("installing a responder");
    Responder* none = nullptr;
    // The exchange succeeds only while the slot is null, so testing and claiming it are one step.
    require(installed.compare_exchange_strong(none, this), "only one responder can be installed at a time");
}

Responder::~Responder()
{
    installed.store(nullptr);
}

Responder& Responder::expect(DialogAnswer answer)
{
    std::lock_guard guard(lock);
    script.push_back(Entry{std::move(answer)});
    return *this;
}

std::vector<DialogRecord> Responder::records() const
{
    std::lock_guard guard(lock);
    return seen;
}

std::size_t Responder::unused() const
{
    std::lock_guard guard(lock);
    return std::size_t(std::count_if(script.begin(), script.end(), [](const Entry& e) { return !e.used; }));
}

bool Responder::isInstalled()
{
    return installed.load() != nullptr;
}

// Without a responder it takes the default answer and writes a note. With one it uses up the first
// matching script entry, falls back to the default if there is none or its button does not exist,
// then completes and records the dialog. The caller's record is changed in place.
DialogAnswer Responder::answer(DialogRecord& dialog)
{
    requireMainThread("answering a dialog");
    Responder* responder = installed.load();
    if (!responder) {
        DialogAnswer answer = defaultAnswer(dialog);
        complete(dialog, answer);
        std::string taken;
        // front() is valid because complete() has just stored the proposed path for the default
        // OK.
        if (isPanel(dialog.kind))
            taken = "OK with " + dialog.paths.front();
        else if (dialog.kind == DialogKind::Alert)
            taken = "\"" + dialog.buttons.front() + "\"";  // an alert always has a first button
        else if (dialog.kind == DialogKind::Window)
            taken = "OK";
        else
            taken = "no font";
        developerNote(std::string("nobody to answer ") + kindName(dialog.kind) + " \"" + dialog.title + "\": took " +
                      taken);
        return answer;
    }

    std::string problem;
    DialogAnswer answer;
    {
        std::lock_guard guard(responder->lock);
        // Script order matters only among entries with the same title: two of them answer the
        // first and the second such dialog in turn.
        const auto entry = std::find_if(responder->script.begin(), responder->script.end(),
                                        [&](const Entry& e) { return !e.used && e.answer.title == dialog.title; });
        if (entry == responder->script.end()) {
            problem = std::string("unexpected ") + kindName(dialog.kind) + " \"" + dialog.title + "\"";
        } else {
            // Marked before the button is checked, so an entry naming a missing button is used up
            // as well and does not count in unused().
            entry->used = true;
            answer = entry->answer;
            // Buttons count from 0: an alert with two buttons accepts 0 and 1, and an answer of 2
            // becomes a problem.
            const bool alertButtonMissing = dialog.kind == DialogKind::Alert
                                            && (answer.button < 0 || std::size_t(answer.button) >= dialog.buttons.size());
            const bool panelButtonMissing = answersOkOrCancel(dialog.kind) && answer.button != 0 && answer.button != 1;
            if (alertButtonMissing || panelButtonMissing)
                problem = std::string(kindName(dialog.kind)) + " \"" + dialog.title + "\" has no button "
                          + std::to_string(answer.button);
        }
        if (!problem.empty()) {
            // Replaces the whole answer, including any delay, condition or leaveOpen of the faulty
            // entry, so the dialog closes at once.
            answer = defaultAnswer(dialog);
            dialog.expected = false;
        }
        complete(dialog, answer);
        responder->seen.push_back(dialog);
    }
    // Called after the lock is released, since the handler may call records() or unused(), which
    // take it. The dialog is already in the records by then.
    if (!problem.empty() && responder->onUnexpected)
        responder->onUnexpected(problem);
    return answer;
}

}  // namespace platform

namespace platform {

// The first setting that applies decides: leaveOpen, then `when`, then `after`. An answer with
// both a condition and a time therefore waits for the condition alone. Even an immediate close is
// handed to the loop instead of being called here.
void Responder::closeWhenDue(const DialogAnswer& answer, std::function<void()> close)
{
    RunLoop& loop = RunLoop::main();
    if (answer.leaveOpen)
        return;
    if (answer.when) {
        loop.addTimer(Timer::create(kConditionInterval, true,
                                    [when = answer.when, close = std::move(close)](Timer& timer) {
                                        if (when()) {
                                            // Stopped before close() is called, so the repeating
                                            // timer does not fire again if close() runs the loop.
                                            timer.invalidate();
                                            close();
                                        }
                                    }),
                      kCommonRunLoopModes);
    } else if (answer.after > Clock::duration::zero()) {
        // One-shot timer; a zero or negative time goes to the branch below instead.
        loop.addTimer(Timer::create(answer.after, false, [close = std::move(close)](Timer&) { close(); }),
                      kCommonRunLoopModes);
    } else {
        loop.perform(std::move(close), kCommonRunLoopModes);
    }
}

}  // namespace platform

namespace platform {

void Responder::setPresenter(DialogPresenter* presenter)
{
    requireMainThread("setting the dialog presenter");
    screenPresenter = presenter;
}

bool Responder::presents()
{
    // A program that is quitting asks nobody: its user is leaving.
    return screenPresenter && !isInstalled() && !Application::shared().isTerminating();
}

// Takes one of two routes to the same `close`: the presenter, whose callback completes the record
// once the person answers, or answer(), which completes it now and leaves only the closing to the
// loop. `window` is used on the presenter's route alone.
void Responder::ask(DialogRecord dialog, const std::shared_ptr<Window>& window, Close close)
{
    requireMainThread("answering a dialog");
    if (presents()) {
        NotificationCenter::defaultCenter().post(kDialogWillPresentNotification, nullptr, dialog.title);
        // The closure keeps its own copy of the record, as the parameter is gone once this
        // returns; it is mutable because complete() writes the result into that copy.
        screenPresenter->present(dialog, window, [dialog, close = std::move(close)](const DialogAnswer& given) mutable {
            complete(dialog, given);
            close(dialog, given);
        });
        return;
    }
    // Must come before the closure below is built, which copies the record with the code and paths
    // that answer() fills in.
    const DialogAnswer given = answer(dialog);
    closeWhenDue(given, [dialog, given, close = std::move(close)] { close(dialog, given); });
}

}  // namespace platform
