// The interface model on a screen, through Qt 6 Widgets.
//
// While a presenter lives, every window the model has on screen is a Qt
// window (its views as widgets, see ViewWidgets.hpp), ordinary windows carry
// the model's menu bar with its key equivalents, and the dialogs no test's
// responder answers are shown to the person: alerts as message boxes (Return
// presses the first button, Escape the one whose key equivalent is Escape),
// open and save panels as file dialogs, the font panel as a font dialog.
//
// The model stays the one source of truth. Its change notices, from any
// thread, queue one update on the main thread, which brings every shown
// widget to the model's values; the person's clicks, typing and choices run
// the model's own user actions. Closing a window asks the model
// (performClose), so its should-close handler decides.
//
// One loop: the presenter takes over the main run loop's wait, so Qt's
// events are served whenever the main loop waits, in whatever mode it runs.
// A modal session is the model's own nested run in "modal-panel": Qt's
// events go on, and timers of the default mode wait as they should.
//
// Threads: made, used and destroyed on the main thread; one at a time.

#ifndef ONDREL_PLATFORM_UI_QT_QT_PRESENTER_HPP
#define ONDREL_PLATFORM_UI_QT_QT_PRESENTER_HPP

#include "platform/ui/Responder.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/Window.hpp"

#include <memory>

class QMenuBar;
class QWidget;

namespace platform {

class QtPresenter : private DialogPresenter
{
public:
    // Whether there is a screen to present on: a Wayland or X display is
    // named, or QT_QPA_PLATFORM names a platform (offscreen, for tests).
    static bool displayAvailable();

    // Starts Qt (QApplication takes `argc` and `argv`, which must outlive the
    // presenter; a QApplication made before is used as it is) and takes over
    // the main loop's wait, the change notices and the dialogs.
    QtPresenter(int& argc, char** argv);
    // Gives all of it back: the model runs headless again.
    ~QtPresenter() override;
    QtPresenter(const QtPresenter&) = delete;
    QtPresenter& operator=(const QtPresenter&) = delete;

    // Brings the screen to the model now (the queued update does it anyway).
    void update();

    // What shows a model object; null when it is not shown. For tests and
    // the screenshot tool.
    QWidget* widgetFor(const View& view) const;
    QWidget* widgetFor(const Window& window) const;
    QMenuBar* menuBarFor(const Window& window) const;
    // The dialog shown for the model's dialog window (an alert's panel, an
    // open or save panel); null when none is up.
    QWidget* dialogFor(const Window& window) const;

private:
    void present(const DialogRecord& dialog, const std::shared_ptr<Window>& window,
                 std::function<void(const DialogAnswer& answer)> answered) override;

    struct State;
    std::unique_ptr<State> d;
};

}  // namespace platform

#endif
